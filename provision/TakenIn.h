#pragma once

#include "World.h"

#include <string>
#include <string_view>

namespace tarvik::provision {

// What a reader took in of a shared file, to notice the file rewritten under it: copies of the
// first and the last bytes taken. Platform-free, over the file's reads.
class TakenIn {
  public:
    // `bytes` taken in, after everything before.
    void Took(std::string_view bytes);
    // Whether the file of `size` bytes still holds the `taken` bytes taken in, as far as the
    // copies show, and the `tail` after them read but not taken (a last line without its end):
    // not when it is shorter than both, or its first or last bytes taken changed (saved over in
    // place, emptied, rewritten).
    FileStatus StillThere(LogFile& file, unsigned long long taken, unsigned long long tail,
                          unsigned long long size, bool& there) const;

  private:
    std::string head_, last_;
};

} // namespace tarvik::provision
