// A copy is complete or absent: it is written under a name of its own in the folder of its
// final name and renamed to it only once every byte is on the storage, so a later boot may take
// any file under a final name as whole. A run cut off by a full card, an I/O error or a power cut
// leaves at most a partial file, which the next run removes before it copies that folder again.
//
// Header only: each copier compiles it into itself, and the two programs link nothing of each other.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace first_boot {

constexpr size_t kChunkSize = 1024;

// "partial-copy-PID-N". It holds no dot, and every music copy's name has one; a preloaded shader
// of such a name is removed with the leftovers and copied again in the same pass.
constexpr const char *kPartialPrefix = "partial-copy-";

inline bool isPartialName(const char *name)
{
    size_t n = strlen(kPartialPrefix);
    if (strncmp(name, kPartialPrefix, n) != 0)
        return false;
    const char *p = name + n;
    auto digits = [&p] {
        const char *start = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        return p > start;
    };
    return digits() && *p++ == '-' && digits() && *p == '\0';
}

// Removes the partial files a cut-off run left in the folder open at dir, calling
// removed(name) for each; a concurrent run's file goes too, and that run then fails its rename.
template <typename Removed> void removeLeftovers(int dir, Removed removed)
{
    int scan = dup(dir);
    DIR *d = scan < 0 ? nullptr : fdopendir(scan);
    if (d == nullptr) {
        if (scan >= 0)
            close(scan);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        struct stat st;
        if (isPartialName(e->d_name) && fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            unlinkat(dir, e->d_name, 0) == 0)
            removed(e->d_name);
    }
    closedir(d);
}

struct PartialFile {
    int fd = -1;
    char name[48] = "";
};

// Creates a new partial file in the folder open at dir, with the mode a copy gets; never opens
// what is there already (a link, a FIFO, someone's file). False with errno set.
inline bool createPartial(int dir, PartialFile &f)
{
    for (int n = 0; n < 100; ++n) {
        snprintf(f.name, sizeof f.name, "%s%ld-%d", kPartialPrefix, static_cast<long>(getpid()), n);
        f.fd = openat(dir, f.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (f.fd >= 0 || errno != EEXIST)
            return f.fd >= 0;
    }
    return false;
}

// Gives up a partial file; errno is kept for the caller's log.
inline void discardPartial(int dir, PartialFile &f)
{
    int err = errno;
    if (f.fd >= 0)
        close(f.fd);
    f.fd = -1;
    unlinkat(dir, f.name, 0);
    errno = err;
}

// A storage that cannot sync a folder (EINVAL) is taken as it is, or no run could ever finish there.
inline bool syncFolder(int dir)
{
    return fsync(dir) == 0 || errno == EINVAL;
}

// Renames within one folder; with replace false an existing `to` is kept (EEXIST).
inline bool renameInto(int dir, const char *from, const char *to, bool replace)
{
    if (replace)
        return renameat(dir, from, dir, to) == 0;
    // Through the system call: Android's C library wraps renameat2 only from API 30.
    if (syscall(SYS_renameat2, dir, from, dir, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // Storage without the flag: test first, at the risk of losing a race to another writer.
    struct stat st;
    if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(dir, from, dir, to) == 0;
}

// Makes the partial file the copy `name`: its bytes synced, renamed, then the folder synced so
// that the new name survives a power cut. With replace false a file that appeared at `name`
// meanwhile is kept (EEXIST). False with errno set; the partial file is gone then.
inline bool commitPartial(int dir, PartialFile &f, const char *name, bool replace)
{
    int fd = f.fd;
    f.fd = -1;
    bool written = fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written || !renameInto(dir, f.name, name, replace)) {
        if (written)
            err = errno;
        unlinkat(dir, f.name, 0);
        errno = err;
        return false;
    }
    return syncFolder(dir);
}

enum class CopyEnd { Done, ReadFailed, WriteFailed };

// Copies in to out to the end, repeating calls a signal broke and writing the rest of partial
// writes; read(n) follows each read, shortWrite() each partial write. errno tells a failure.
template <typename Read, typename ShortWrite> CopyEnd copyBytes(int in, int out, Read read, ShortWrite shortWrite)
{
    char buf[kChunkSize];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return CopyEnd::Done;
        if (n < 0)
            return CopyEnd::ReadFailed;
        read(n);
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w == 0)
                errno = EIO;
            if (w <= 0)
                return CopyEnd::WriteFailed;
            done += w;
            if (done < n)
                shortWrite();
        }
    }
}

// Creates the empty marker that tells later boots the copy is done, synced with its folder so
// that it survives a power cut as the copies synced before it do.
inline bool writeMarker(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    char folder[256];
    snprintf(folder, sizeof folder, "%s", path);
    if (char *slash = strrchr(folder, '/'))
        slash[slash == folder ? 1 : 0] = '\0';
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    ok = syncFolder(dir) && ok;
    close(dir);
    return ok;
}

}  // namespace first_boot
