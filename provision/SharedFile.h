#pragma once
// provision's log as a real file that several stations share, on one PC or on several through a
// shared folder (fcntl and stat; LockFileEx and GetFileInformationByHandle).

#include "World.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvik::provision {

class SharedFile : public LogFile {
  public:
    // `reason`: the system's words for its error number.
    explicit SharedFile(std::function<std::string(int)> reason) : reason_(std::move(reason)) {}
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile() override;

    // Anything but a regular file (a device, a pipe, a folder) is refused with kNotAFile, a file
    // on a share whose locks stay on this PC with kLocksStayHere.
    FileStatus Open(const std::string& path, IfMissing missing) override;
    void Close();
    FileStatus TryLock(bool& taken, long* holder) override;
    void Unlock() override;
    FileStatus Size(unsigned long long& size) override;
    FileStatus ReadAt(unsigned long long offset, std::size_t max, std::string& bytes) override;
    // A share's client may hold an older idea of the end than its server (a CIFS client's
    // cached size), so Linux writes at `end`; a Windows handle opened only to append writes
    // where the server says the file ends.
    FileStatus Append(const std::string& bytes, unsigned long long end) override;
    FileStatus CheckPath(const std::string& path, PathNames& names) override;
    FileStatus HoldStation(std::uint64_t station) override;
    FileStatus StationHeld(std::uint64_t station, bool& held) override;
    std::string Reason(const FileStatus& status) const override;

    // The kind of a system error number: the file held lost (ESTALE; a restarted server that
    // did not take the handle back), the server away for a while, another program holding the
    // file (Windows' sharing modes), the disk full.
    static FileStatus Status(int error);

  private:
    std::function<std::string(int)> reason_;
    long long handle_ = -1;
    // Linux: the file lies on a CIFS share (read and written past the client's cache; its
    // server names no process holding the lock).
    bool onSmb_ = false;
    // The station's own byte held (0: none), taken again on every file opened.
    unsigned long long station_ = 0;
    void TakeStationByte();
};

// The one byte every station locks, far beyond any log's end: the same lock for stations on
// Linux and on Windows. Windows' and an SMB server's byte-range locks bar reading and writing
// what they cover: one on the text itself would keep the other stations, a spreadsheet or a
// viewer from reading the log meanwhile.
inline constexpr unsigned long long kLockByte = 0x7FFFFFFF00000000ULL;

// A running station's own byte, beside the lock's: the low 31 bits of its number after it.
inline constexpr unsigned long long StationByte(std::uint64_t station) {
    return kLockByte + 1 + (station & 0x7FFFFFFFULL);
}

} // namespace tarvik::provision
