#pragma once
// Fibers on one thread: a station's code, written to block, runs on a stack of its own and
// gives the thread back at each wait, so that a whole line of stations runs in one thread, in
// an order the simulation alone decides.

#include <cstddef>
#include <functional>
#include <memory>

namespace tarvik::sim {

class Fiber {
  public:
    // `body` must not let an exception out.
    explicit Fiber(std::function<void()> body, std::size_t stackBytes = 256 * 1024);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // From the thread's own stack: runs the fiber until it yields or its body ends.
    void Resume();
    // From inside the fiber: back to whoever resumed it.
    void Yield();

    // (the first code a fiber runs, on its own stack)
    static void Enter(Fiber* fiber);

  private:
    struct Context;
    std::function<void()> body_;
    std::size_t size_;
    std::unique_ptr<char[]> stack_;
    std::unique_ptr<Context> self_, caller_;
    bool done_ = false;
    // What AddressSanitizer must be told of the stacks switched between.
    void* fakeStack_ = nullptr;
    const void* callerBottom_ = nullptr;
    std::size_t callerSize_ = 0;
};

} // namespace tarvik::sim
