// The settings file on POSIX files: read whole, replaced atomically through a temporary file in
// its folder, links followed.

#include "IniFileIO.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::ini {

const char* const kNewLineEnd = "\n";

std::string ReadAll(const std::string& path) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return content;
    struct stat st {};
    // Only a regular file is read: a FIFO or a device named like the settings file is not ours.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Sized once, so a large file costs its own size and no more.
        content.reserve(static_cast<std::size_t>(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                content.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    close(fd);
    return content;
}

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path stands for, following symbolic links one by one, so that a link whose
// target does not exist yet still names that target instead of being replaced itself.
int ResolveLinks(std::string path, std::string* target) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return 0;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        link.resize(static_cast<std::size_t>(n));
        path = link.starts_with('/') ? link : FolderOf(path) + "/" + link;
    }
    return ELOOP;
}

int WriteAllTo(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// A folder that refuses new files (a read-only folder holding a writable settings file) leaves
// rewriting the file where it is: not atomic, but the user's settings are kept.
int RewriteInPlace(const std::string& target, const std::string& content) {
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    int err = WriteAllTo(fd, content);
    if (err == 0 && ftruncate(fd, static_cast<off_t>(content.size())) != 0) err = errno;
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    return err;
}

} // namespace

// The target of a symbolic link is replaced, not the link; the file keeps its permission bits
// and owner.
int ReplaceContent(const std::string& path, const std::string& content) {
    std::string target;
    if (int err = ResolveLinks(path, &target)) return err;
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return EISDIR;
        // A read-only file refuses the store, for root too, whom access() would let through.
        if (access(target.c_str(), W_OK) != 0) return errno;
        if ((st.st_mode & 0222) == 0) return EACCES;
    } else if (errno != ENOENT) {
        return errno;
    }
    const std::string dir = FolderOf(target);
    const std::string base =
        target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = dir + (dir.back() == '/' ? "" : "/") + "." + base + "." + std::to_string(getpid()) +
               "." + std::to_string(attempt) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            const int err = errno;
            if (exists && (err == EACCES || err == EPERM || err == EROFS))
                return RewriteInPlace(target, content);
            return err;
        }
    }
    if (fd < 0) return EEXIST;
    int err = WriteAllTo(fd, content);
    if (err == 0 && exists) {
        if (fchmod(fd, st.st_mode & 07777) != 0)
            err = errno;
        else if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
            err = errno;
    }
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        return err;
    }
    // The rename itself reaches the disk only with its folder.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return 0;
}

} // namespace tarvik::ini
