#include "SystemClock.h"

#include "StallWatch.h"

#include <ctime>
#include <random>
#include <thread>

namespace tarvik::provision {

Clock::Time SystemClock::Now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::Sleep(std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
}

std::string SystemClock::UtcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    if (const std::tm* t = std::gmtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", t);
    return text;
}

// Drawn once a run from the system's randomness and the time: two stations started in the same
// second on two PCs draw apart.
std::uint64_t SystemClock::Unique() {
    std::random_device device;
    std::seed_seq seed{
        device(), device(),
        static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count())};
    std::mt19937_64 random(seed);
    return random();
}

std::unique_ptr<CallWatch> SystemClock::WatchCalls(std::chrono::milliseconds after) {
    return std::make_unique<StallWatch>(after);
}

} // namespace tarvik::provision
