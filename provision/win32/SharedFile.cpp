/*
 * Keeps one Windows handle on a file shared between stations, and locks, reads, appends to and
 * identifies the file through it. Open must succeed first, because the other operations work on
 * the handle_ it stores. Two separate byte-range locks live on that handle: kLockByte, taken and
 * given back by TryLock and Unlock, and a station's own byte, which HoldStation remembers in
 * station_ so that a later Open can take it again. ReadAt and Append do not check for either lock,
 * so holding one is up to the caller. Win32 errors pass through Status, which sorts them into
 * kinds and keeps the number.
 */
#include "SharedFile.h"

#include "LongPath.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace tarvik::provision {

namespace {
// Goes through intptr_t so that the stored -1 becomes INVALID_HANDLE_VALUE whatever the pointer
// width.
HANDLE AsHandle(long long h) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
}
} // namespace

SharedFile::~SharedFile() {
    Close();
}

// A handle whose share's server went away and came back without it, or whose file the server
// no longer has, is lost; a spreadsheet that has the file open holds it (sharing modes).
FileStatus SharedFile::Status(int error) {
    // A code not listed below stays kOther, and its number is still returned for Reason to put
    // into words.
    FileError kind = FileError::kOther;
    switch (error) {
    case 0:
        return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        kind = FileError::kNotFound;
        break;
    // A lock violation gets here from HoldStation or ReadAt, for example; TryLock and StationHeld
    // take it as an answer and not as an error.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        kind = FileError::kHeld;
        break;
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_INVALID:
        kind = FileError::kHandleLost;
        break;
    case ERROR_BAD_NETPATH:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_CONNECTION_ABORTED:
        kind = FileError::kAway;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        kind = FileError::kNoSpace;
        break;
    case ERROR_OPERATION_ABORTED:
        kind = FileError::kStopped;
        break;
    default:
        break;
    }
    return {kind, error};
}

std::string SharedFile::Reason(const FileStatus& status) const {
    // This kind carries number 0, which Status treats as success, so its words cannot come from
    // the number.
    if (status.kind == FileError::kNotAFile) return "not a regular file";
    return reason_(status.number);
}

// May be called again, since -1 marks a closed handle. Closing also releases the byte locks taken
// through the handle, but station_ stays set for the next Open.
void SharedFile::Close() {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

FileStatus SharedFile::Open(const std::string& path, IfMissing missing) {
    // Only appending rights: every write goes to the end, whatever another station added. The
    // others may read, write, rename and delete it meanwhile, as people do.
    const HANDLE h = CreateFileW(
        LongPath(path).c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        missing == IfMissing::kMake ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Status(static_cast<int>(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    // Opening can also succeed on something that is no disk file, such as the NUL device or a
    // pipe, where sizes and offsets mean nothing.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return {FileError::kNotAFile, 0};
    }
    // The old handle goes only once the new one has passed its checks, so a failed Open leaves the
    // former file and its locks in place. It must go before TakeStationByte: if both handles are
    // on the same file, the old one's lock would refuse the new one.
    Close();
    handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(h));
    TakeStationByte();
    return {};
}

// Tried, never waited for: a byte-range lock cannot be waited for with a Ctrl+C in between on a
// handle that is not overlapped.
FileStatus SharedFile::TryLock(bool& taken, long* holder) {
    taken = false;
    if (holder) *holder = 0; // (Windows names no holder of a byte-range lock)
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockByte);
    at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
    if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
        taken = true;
        return {};
    }
    const DWORD err = GetLastError();
    // A busy byte is no error: the status is then good and taken stays false, so callers must look
    // at both.
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING)
        return Status(static_cast<int>(err));
    return {};
}

namespace {
// A lock's position is given as two 32-bit halves: byte 0x100000005 becomes Offset 5 and
// OffsetHigh 1.
OVERLAPPED At(unsigned long long byte) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(byte);
    at.OffsetHigh = static_cast<DWORD>(byte >> 32);
    return at;
}
} // namespace

FileStatus SharedFile::HoldStation(std::uint64_t station) {
    // Remembered before the attempt, so even after a failure here the next Open tries for this
    // byte.
    station_ = StationByte(station);
    OVERLAPPED at = At(station_);
    if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
        return {};
    return Status(static_cast<int>(GetLastError()));
}

void SharedFile::TakeStationByte() {
    // Zero means that no station was ever asked for through HoldStation.
    if (!station_) return;
    OVERLAPPED at = At(station_);
    LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
               &at);
}

// Windows has no question for a lock's holder: the byte is taken for a moment, and whoever
// holds it makes that fail.
FileStatus SharedFile::StationHeld(std::uint64_t station, bool& held) {
    // This object's own station counts as held too: an exclusive lock may not overlap another one,
    // even on the same handle.
    OVERLAPPED at = At(StationByte(station));
    if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
        // Given back at once, or other stations would find the byte taken and believe this station
        // is in use.
        OVERLAPPED again = At(StationByte(station));
        UnlockFileEx(AsHandle(handle_), 0, 1, 0, &again);
        held = false;
        return {};
    }
    const DWORD err = GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING)
        return Status(static_cast<int>(err));
    held = true;
    return {};
}

void SharedFile::Unlock() {
    // The range must be exactly the one TryLock took; the station's byte is a separate lock and
    // stays held.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockByte);
    at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
    UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
}

FileStatus SharedFile::Size(unsigned long long& size) {
    LARGE_INTEGER n{};
    if (!GetFileSizeEx(AsHandle(handle_), &n)) return Status(static_cast<int>(GetLastError()));
    size = static_cast<unsigned long long>(n.QuadPart);
    return {};
}

FileStatus SharedFile::ReadAt(unsigned long long offset, std::size_t max, std::string& bytes) {
    bytes.clear();
    bytes.resize(max);
    std::size_t got = 0;
    while (got < max) {
        OVERLAPPED at{};
        const unsigned long long from = offset + got;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD n = 0;
        // ReadFile counts in 32 bits, so large reads go in pieces of at most 1 MiB: a max of
        // 2,500,000 is asked for as 1,048,576, again 1,048,576, then 402,848.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(max - got, 1 << 20));
        if (!ReadFile(AsHandle(handle_), bytes.data() + got, want, &n, &at)) {
            const DWORD err = GetLastError();
            // Reading at or past the end with an explicit offset reports this code. It ends the
            // loop normally, and the resize below trims bytes to what came, possibly nothing.
            if (err == ERROR_HANDLE_EOF) break;
            bytes.clear();
            return Status(static_cast<int>(err));
        }
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return {};
}

// The end offset goes unused because the handle has only appending rights, so the system places
// each write at the end. Success means the flush worked too; after an error, a first part of the
// bytes may already be in the file.
FileStatus SharedFile::Append(const std::string& bytes, unsigned long long) {
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD n = 0;
        if (!WriteFile(AsHandle(handle_), bytes.data() + done,
                       static_cast<DWORD>(bytes.size() - done), &n, nullptr))
            return Status(static_cast<int>(GetLastError()));
        done += n;
    }
    return FlushFileBuffers(AsHandle(handle_)) ? FileStatus{}
                                               : Status(static_cast<int>(GetLastError()));
}

FileStatus SharedFile::CheckPath(const std::string& path, PathNames& names) {
    BY_HANDLE_FILE_INFORMATION held{}, named{};
    if (!GetFileInformationByHandle(AsHandle(handle_), &held))
        return Status(static_cast<int>(GetLastError()));
    FILE_STANDARD_INFO standard{};
    // A file marked for deletion can still be read through this handle, so the mark is asked for
    // separately and weighed in both outcomes below.
    const bool deleting = GetFileInformationByHandleEx(AsHandle(handle_), FileStandardInfo,
                                                       &standard, sizeof standard) &&
                          standard.DeletePending;
    // No rights asked for: only what the file is.
    const HANDLE h = CreateFileW(LongPath(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // (a file being deleted refuses every open until its last handle goes)
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND &&
            !(err == ERROR_ACCESS_DENIED && deleting))
            return Status(static_cast<int>(err));
        names = PathNames::kNothing;
        return {};
    }
    const bool got = GetFileInformationByHandle(h, &named);
    // Fetched before CloseHandle, which may change the last error. Closing h does not disturb the
    // locks, which belong to handle_.
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (!got) return Status(static_cast<int>(err));
    // A file index is unique only within its volume, so the serial number has to match as well.
    const bool same = named.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                      named.nFileIndexHigh == held.nFileIndexHigh &&
                      named.nFileIndexLow == held.nFileIndexLow;
    // Even the same file counts as another one once it is being deleted or has no links left,
    // since lines added to it would vanish with it.
    names = !same || deleting || held.nNumberOfLinks == 0 ? PathNames::kAnotherFile
                                                          : PathNames::kThisFile;
    return {};
}

} // namespace tarvik::provision
