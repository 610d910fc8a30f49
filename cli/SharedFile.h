#pragma once
// provision's log as a file that several stations share, on one PC or on several through a
// shared folder: opened, locked, read from where it was read to, appended to, and checked
// against what its path names now. Calls give 0 or the system's error number.

#include <functional>
#include <string>
#include <string_view>

namespace tarvik::cli {

// Each change is made under the system's lock on the file (held across a network share) and is
// on the disk before the lock is let go.
class SharedFile {
  public:
    SharedFile() = default;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    // Opens the file (a UTF-8 name) for reading and appending, making it when missing if asked;
    // the file held so far is let go once it is open, and kept when it cannot be.
    // Anything but a regular file (a device, a pipe, a folder) is refused with kNotAFile, a file
    // on a share whose locks stay on this PC with kLocksStayHere.
    enum class IfMissing { kMake, kFail };
    int Open(const std::string& path, IfMissing missing);
    void Close();
    // Whether an error of Open means that another program holds the file so that no one else
    // may write it (Windows' sharing modes: a spreadsheet that has it open); such a file is
    // waited for.
    static bool HeldByAnotherProgram(int error);
    // Whether an error of a call on the open file means that the file held is lost to this PC
    // (its server no longer has it, or a restarted server did not take the handle back): the
    // file at the path is then opened again.
    static bool HandleLost(int error);
    // Whether the call may succeed when made again a moment later: the file's server is away (a
    // CIFS client says so while it connects again), or the call was cut short.
    static bool Transient(int error);
    // Waits for the lock. When another holds it for long, `slow` is told once, with the process
    // on this PC that holds it (0 when the system does not say). A Ctrl+C ends the wait with an
    // error.
    int Lock(const std::function<void(long holder)>& slow);
    void Unlock();
    // The size as the file's own disk or server has it now, not as this PC last saw it.
    int Size(unsigned long long& size);
    // Up to `max` bytes from `offset` on, as they are now.
    int ReadAt(unsigned long long offset, std::size_t max, std::string& bytes);
    // Writes at the end, `end` being where it was read to end under the lock, then puts the file
    // on the disk. A share's client may hold an older idea of the end than its server (a CIFS
    // client's cached size), so Linux writes at `end`; a Windows handle opened only to append
    // writes where the server says the file ends.
    int Append(const std::string& bytes, unsigned long long end);

    // What the path names now, against the file held open.
    enum class PathNames { kThisFile, kAnotherFile, kNothing };
    int CheckPath(const std::string& path, PathNames& names);

  private:
    long long handle_ = -1;
    // Linux: the file lies on a CIFS share, whose client waits for a lock in a call no signal
    // ends; there the lock is tried again and again instead (Windows always does so).
    bool pollLock_ = false;
};

// What a reader took in of a shared file, to notice the file rewritten under it: copies of the
// first and the last bytes taken. Platform-free, over SharedFile's reads.
class TakenIn {
  public:
    // `bytes` taken in, after everything before.
    void Took(std::string_view bytes);
    // Whether the file of `size` bytes still holds the `taken` bytes taken in, as far as the
    // copies show: not when it is shorter, or its first or last bytes taken changed (saved over
    // in place, emptied, rewritten). Gives 0 or the system's error number.
    int StillThere(SharedFile& file, unsigned long long taken, unsigned long long size,
                   bool& there) const;

  private:
    std::string head_, last_;
};

// SharedFile::Open's error for what is not a regular file.
inline constexpr int kNotAFile = -2;
// SharedFile::Open's error for a share mounted so that its locks never leave this PC (CIFS
// `nobrl`, NFS `nolock` or `local_lock`): stations on other PCs would give the same addresses.
inline constexpr int kLocksStayHere = -3;

// The one byte every station locks, far beyond any log's end: the same lock for stations on
// Linux and on Windows. Windows' and an SMB server's byte-range locks bar reading and writing
// what they cover: one on the text itself would keep the other stations, a spreadsheet or a
// viewer from reading the log meanwhile.
inline constexpr unsigned long long kLockByte = 0x7FFFFFFF00000000ULL;

} // namespace tarvik::cli
