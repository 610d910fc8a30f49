#include "TakenIn.h"

namespace tarvik::provision {

namespace {
// The copies kept of the first and the last bytes taken in.
constexpr std::size_t kWindow = 4096;
} // namespace

void TakenIn::Took(std::string_view bytes) {
    if (head_.size() < kWindow) head_ += bytes.substr(0, kWindow - head_.size());
    last_ += bytes.substr(bytes.size() > kWindow ? bytes.size() - kWindow : 0);
    if (last_.size() > kWindow) last_.erase(0, last_.size() - kWindow);
}

FileStatus TakenIn::StillThere(LogFile& file, unsigned long long taken, unsigned long long tail,
                               unsigned long long size, bool& there) const {
    // (a last line without its end that is gone: a save took it away, and the next line written
    // where it ended would leave a hole of zeros before it)
    there = size >= taken + tail;
    std::string bytes;
    if (there && head_.size() < taken) {
        if (const FileStatus err = file.ReadAt(0, head_.size(), bytes)) return err;
        there = bytes == head_;
    }
    if (there) {
        if (const FileStatus err = file.ReadAt(taken - last_.size(), last_.size(), bytes))
            return err;
        there = bytes == last_;
    }
    return {};
}

} // namespace tarvik::provision
