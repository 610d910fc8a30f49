#include "SharedFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvik::provision {

SharedFile::~SharedFile() {
    Close();
}

// An NFS server answers ESTALE for a file that is no longer on it (saved over, removed); after a
// restart a CIFS or NFS client that could not take its handle or lock back answers EBADF, EIO
// or ENOLCK. A CIFS call waiting for its server may also end with EINTR when the process is
// stopped and continued, and with EAGAIN while its session is set up again. (No sharing modes
// here: every program may open every file it may write.)
FileStatus SharedFile::Status(int error) {
    FileError kind = FileError::kOther;
    switch (error) {
    case 0:
        return {};
    case ENOENT:
    case ENOTDIR:
        kind = FileError::kNotFound;
        break;
    case ESTALE:
    case EBADF:
    case EIO:
    case ENOLCK:
        kind = FileError::kHandleLost;
        break;
    case EINTR:
    case EAGAIN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENOTCONN:
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case ETIMEDOUT:
        kind = FileError::kAway;
        break;
    case ENOSPC:
    case EDQUOT:
        kind = FileError::kNoSpace;
        break;
    default:
        break;
    }
    return {kind, error};
}

std::string SharedFile::Reason(const FileStatus& status) const {
    switch (status.kind) {
    case FileError::kNotAFile:
        return "not a regular file";
    case FileError::kLocksStayHere:
        return "the share is mounted with nobrl, nolock or local_lock, so its locks stay on this "
               "PC and stations on other PCs would give the same addresses; mount it without them";
    case FileError::kStopped:
        return "stopped";
    default:
        return reason_(status.number);
    }
}

void SharedFile::Close() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
    onSmb_ = false;
}

namespace {
// The CIFS client's cache serves reads and places appends by what it last saw of the file,
// even while another station's lock on the server is what this one waits for: on a Windows or
// Samba share the log is read and written past the cache.
bool OnSmbShare(int fd) {
    struct statfs fs {};
    return fstatfs(fd, &fs) == 0 && (static_cast<unsigned long>(fs.f_type) == 0xFF534D42UL ||
                                     static_cast<unsigned long>(fs.f_type) == 0xFE534D42UL);
}

// An NFS client revalidates its cache of a file when a lock on it is taken, and of the journal,
// which no station locks (the log's lock covers both), it keeps what it last read: a read then
// gives zeros where another station appended since, and a write of a line is sent as the whole
// cached page, those zeros over the other station's lines. Both files are read and written
// past the cache there too.
bool OnNfs(int fd) {
    struct statfs fs {};
    return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x6969UL;
}

// Whether the file's mount keeps record locks on this PC, as its options in
// /proc/self/mountinfo say (the mount's own, then the file system's after " - ").
bool LocksStayHere(const struct stat& st) {
    std::ifstream info("/proc/self/mountinfo");
    const std::string device =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, options, word;
        fields >> id >> parent >> dev >> root >> point >> options;
        if (dev != device) continue;
        while (fields >> word && word != "-") {
        }
        std::string type, source, super;
        fields >> type >> source >> super;
        std::istringstream all(options + "," + super);
        for (std::string o; std::getline(all, o, ',');)
            if (o == "nobrl" || o == "nolock" || o == "local_lock=all" || o == "local_lock=posix")
                return true;
    }
    return false;
}
} // namespace

namespace {
// The folder a path lies in, and its last part.
std::pair<std::string, std::string> Split(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file a path names, as the file's server has it now: 0 with `ino` 0 when it names
// nothing. A network client may answer a path from what it last saw: an NFS client until it
// looks again, a CIFS client for as long as it holds a lease on the file it last saw there,
// whatever the server did to the path since. The folder's listing always comes from the server
// (and puts the client's idea of the path right).
int PathIdentity(const std::string& path, bool onSmb, ino_t& ino) {
    ino = 0;
    if (onSmb) {
        const auto [folder, name] = Split(path);
        if (DIR* dir = opendir(folder.c_str())) {
            // (a Windows or Samba share finds a name in any case: one written in another case
            // names the file too, unless one in the very case is there)
            int err = 0;
            for (;;) {
                errno = 0;
                const dirent* entry = readdir(dir);
                if (!entry) {
                    err = errno;
                    break;
                }
                if (name == entry->d_name) {
                    ino = entry->d_ino;
                    break;
                }
                if (strcasecmp(name.c_str(), entry->d_name) == 0) ino = entry->d_ino;
            }
            closedir(dir);
            return err;
        }
        // (a folder that may not be listed: what the client says of the path, below)
    }
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_INO, &sx) == 0) {
        ino = static_cast<ino_t>(sx.stx_ino);
        return 0;
    }
    return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
}

// The folder a path lies in listed, so that its network client learns what the server has at
// the path now.
void LookAtFolder(const std::string& path) {
    ino_t ignored = 0;
    PathIdentity(path, true, ignored);
}

// A CIFS client hands a new open of a path a handle it already has to that path (one open, or
// one closed a moment ago and kept) when the flags are the same, even when the server has
// another file at the path by now: each open on a share asks with flags of its own, in turn.
int SmbFlags() {
    static std::atomic<unsigned> turn{static_cast<unsigned>(getpid())};
    static const int kFlags[] = {0, O_DSYNC, O_SYNC};
    return kFlags[turn++ % 3];
}
} // namespace

FileStatus SharedFile::Open(const std::string& path, IfMissing missing) {
    // Not blocking: a named pipe given as the log must not hang the open. Not O_APPEND: writes
    // go where the end was read under the lock.
    const int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    // An NFS client that still knows the path as a file the server no longer has says so
    // (ESTALE) until it looks again; the folder's listing makes it look.
    for (int tries = 0; tries < 3; ++tries) {
        fd = open(path.c_str(), flags | (missing == IfMissing::kMake ? O_CREAT : 0), 0666);
        if (fd >= 0 || errno != ESTALE) break;
        LookAtFolder(path);
    }
    if (fd < 0) return Status(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return Status(err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return {FileError::kNotAFile, 0};
    }
    if (LocksStayHere(st)) {
        close(fd);
        return {FileError::kLocksStayHere, 0};
    }
    const bool onSmb = OnSmbShare(fd);
    if (onSmb || OnNfs(fd)) {
        if (onSmb) LookAtFolder(path);
        const int direct =
            open(path.c_str(), (flags & ~O_NONBLOCK) | O_DIRECT | (onSmb ? SmbFlags() : 0));
        const int err = errno;
        close(fd);
        if (direct < 0) return Status(err);
        fd = direct;
    }
    Close();
    handle_ = fd;
    onSmb_ = onSmb;
    // (every close above let go of the process's locks on the file)
    TakeStationByte();
    return {};
}

namespace {
struct flock LockByte(short type, unsigned long long byte = kLockByte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(byte);
    lock.l_len = 1;
    return lock;
}

} // namespace

// fcntl's record locks rather than flock: they are the ones NFS and CIFS carry to the other
// stations. They belong to the process and go with any close of the file, so this is its only
// descriptor. Tried, never waited for in the kernel: a wait in F_SETLKW ends only by a signal,
// and a library has no business installing one (nor a CIFS client's wait, which no signal ends).
FileStatus SharedFile::TryLock(bool& taken, long* holder) {
    taken = false;
    if (holder) *holder = 0;
    const int fd = static_cast<int>(handle_);
    struct flock lock = LockByte(F_WRLCK);
    if (fcntl(fd, F_SETLK, &lock) == 0) {
        taken = true;
        return {};
    }
    if (errno != EAGAIN && errno != EACCES) return Status(errno);
    // (on this PC or over NFS the holder is named; a share's server knows no process of ours)
    struct flock held = lock;
    if (holder && !onSmb_ && fcntl(fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK)
        *holder = static_cast<long>(held.l_pid);
    return {};
}

FileStatus SharedFile::HoldStation(std::uint64_t station) {
    station_ = StationByte(station);
    struct flock lock = LockByte(F_WRLCK, station_);
    return fcntl(static_cast<int>(handle_), F_SETLK, &lock) == 0 ? FileStatus{} : Status(errno);
}

void SharedFile::TakeStationByte() {
    if (!station_) return;
    struct flock lock = LockByte(F_WRLCK, station_);
    fcntl(static_cast<int>(handle_), F_SETLK, &lock);
}

FileStatus SharedFile::StationHeld(std::uint64_t station, bool& held) {
    struct flock lock = LockByte(F_WRLCK, StationByte(station));
    if (fcntl(static_cast<int>(handle_), F_GETLK, &lock) != 0) return Status(errno);
    held = lock.l_type != F_UNLCK;
    return {};
}

void SharedFile::Unlock() {
    struct flock lock = LockByte(F_UNLCK);
    fcntl(static_cast<int>(handle_), F_SETLK, &lock);
}

FileStatus SharedFile::Size(unsigned long long& size) {
    // A network file system's client answers from what it last heard unless told to ask.
    struct statx sx {};
    if (statx(static_cast<int>(handle_), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE,
              &sx) == 0) {
        size = sx.stx_size;
        return {};
    }
    if (errno != ENOSYS) return Status(errno);
    struct stat st {};
    if (fstat(static_cast<int>(handle_), &st) != 0) return Status(errno);
    size = static_cast<unsigned long long>(st.st_size);
    return {};
}

FileStatus SharedFile::ReadAt(unsigned long long offset, std::size_t max, std::string& bytes) {
    bytes.clear();
    bytes.resize(max);
    std::size_t got = 0;
    while (got < max) {
        const ssize_t n = pread(static_cast<int>(handle_), bytes.data() + got, max - got,
                                static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return Status(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return {};
}

FileStatus SharedFile::Append(const std::string& bytes, unsigned long long end) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = pwrite(static_cast<int>(handle_), bytes.data() + done,
                                 bytes.size() - done, static_cast<off_t>(end + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status(errno);
        done += static_cast<std::size_t>(n);
    }
    return fsync(static_cast<int>(handle_)) == 0 ? FileStatus{} : Status(errno);
}

FileStatus SharedFile::CheckPath(const std::string& path, PathNames& names) {
    // The file held as its server has it now: one it no longer has (ESTALE) or has under no
    // name (no links) is not at the path, whatever is there.
    struct statx held {};
    bool gone = false;
    if (statx(static_cast<int>(handle_), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC,
              STATX_INO | STATX_NLINK, &held) != 0) {
        if (errno != ESTALE) return Status(errno);
        gone = true;
    }
    ino_t named = 0;
    if (const int err = PathIdentity(path, onSmb_, named)) return Status(err);
    struct stat there {};
    if (named == 0)
        names = PathNames::kNothing;
    else if (gone || held.stx_nlink == 0 || named != static_cast<ino_t>(held.stx_ino) ||
             (stat(path.c_str(), &there) == 0 &&
              there.st_dev != makedev(held.stx_dev_major, held.stx_dev_minor)))
        names = PathNames::kAnotherFile;
    else
        names = PathNames::kThisFile;
    return {};
}

} // namespace tarvik::provision
