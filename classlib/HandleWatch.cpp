/*
 * Keeps one process-wide factory pointer: installing swaps it and returns the old one, making a
 * watch forwards to it or gives null.
 */
#include "HandleWatch.h"

#include <utility>

namespace tarvik {

namespace {
HandleWatchFactory g_factory = nullptr;
} // namespace

HandleWatchFactory SetHandleWatchFactory(HandleWatchFactory factory) {
    return std::exchange(g_factory, factory);
}

std::unique_ptr<THandleWatch> MakeHandleWatch(std::intptr_t handle, std::function<void()> onReady) {
    return g_factory ? g_factory(handle, std::move(onReady)) : nullptr;
}

} // namespace tarvik
