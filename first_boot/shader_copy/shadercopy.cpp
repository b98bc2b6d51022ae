// shadercopy: on the first boot, copies the preloaded shader trees from the system
// partition into /data and leaves a marker so that later boots do nothing.
//
// It runs as root and writes into folders that every user may write to, so no
// destination is reached through a symbolic link: destination folders are walked
// by descriptor, every copy is written into a new file of its own and renamed over
// nothing but a regular file.
#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "partial_copy.h"

#define CPY_LOG(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

namespace {

constexpr size_t kPathSize = 512;
constexpr const char *kMarker = "/data/app/copyfilesforfb.txt";
constexpr const char *kErrExt = ".xml.err";

int fileCount = 0;

// Builds "dir/name" into a path buffer; false when it does not fit.
bool joinPath(char (&out)[kPathSize], const char *dir, const char *name)
{
    int n = snprintf(out, sizeof out, "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

// The path without its trailing slashes, so that O_NOFOLLOW applies to its last part.
bool withoutTrailingSlash(char (&out)[kPathSize], const char *path)
{
    int n = snprintf(out, sizeof out, "%s", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out)
        return false;
    for (size_t len = static_cast<size_t>(n); len > 1 && out[len - 1] == '/'; --len)
        out[len - 1] = '\0';
    return true;
}

// chmod that never follows a link at the last part of the path.
int chmodNoFollow(const char *path, mode_t mode)
{
    char p[kPathSize];
    if (!withoutTrailingSlash(p, path))
        return -1;
    int fd = open(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r = fchmod(fd, mode);
    close(fd);
    return r;
}

}  // namespace

// Copies one file; the destination is the entry `name` of the folder open at `dstDir`. False
// when the copy failed: nothing cut stands under its name then, and the run must not end as done.
bool copy_file(const char *src, const char *dst, int dstDir, const char *name)
{
    CPY_LOG("cpy(%d):copy_file on", 99);
    size_t len = strlen(dst);
    CPY_LOG("cpy(%d):copy_file len=%d on", 102, static_cast<int>(len));

    char dstPath[kPathSize];
    char dstName[kPathSize];
    snprintf(dstPath, sizeof dstPath, "%s", dst);
    snprintf(dstName, sizeof dstName, "%s", name);
    if (len >= 9) {
        const char *ext = dst + len - 8;
        CPY_LOG("cpy(%d):copy_file ext =%s on", 104, ext);
        size_t nameLen = strlen(dstName);
        // The extension lies within the name: it holds no slash.
        if (strcmp(ext, kErrExt) == 0 && nameLen >= 8) {
            CPY_LOG("cpy(%d):copy_file ERROR_EXT=%s on", 106, kErrExt);
            dstPath[len - 4] = '\0';
            dstName[nameLen - 4] = '\0';
        }
        CPY_LOG("cpy(%d):copy_file new dst =%s on", 109, dstPath);
    }

    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return true;
    struct stat st;
    // A folder behind a source link has nothing to copy, and its read would fail at every boot.
    if (fstat(in, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(in);
        return true;
    }
    // A link, FIFO or folder someone put in its place is left alone, not replaced.
    if (fstatat(dstDir, dstName, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        close(in);
        return true;
    }
    auto quiet = [](auto...) {};
    first_boot::PartialFile part;
    bool ok = first_boot::createPartial(dstDir, part);
    if (ok && first_boot::copyBytes(in, part.fd, quiet, quiet) != first_boot::CopyEnd::Done) {
        first_boot::discardPartial(dstDir, part);
        ok = false;
    } else if (ok) {
        ok = first_boot::commitPartial(dstDir, part, dstName, true);
    }
    int err = errno;
    close(in);
    if (!ok)
        CPY_LOG("cpy(%d):copy_file failed:%s error=%s", 120, dstPath, strerror(err));
    return ok;
}

namespace {

// Copies the tree at src into the entry `name` of the folder at `parent`; dst is
// the same destination as a path, for the log and the names below it. False when a copy failed.
bool copyTree(const char *src, const char *dst, int parent, const char *name)
{
    DIR *dir = opendir(src);
    struct stat st;
    // A link at the destination counts as present: it is refused below, not replaced.
    while (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        CPY_LOG("cpy(%d):copyList not exist make des_dir=%s", 165, dst);
        mkdirat(parent, name, 0777);
        sleep(2);
    }
    CPY_LOG("cpy(%d):copyList des_dir=%s exist", 162, dst);
    if (dir == nullptr) {
        CPY_LOG("cpy(%d):open dir error:%s", 173, src);
        exit(1);
    }
    int dstDir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dstDir < 0) {
        closedir(dir);
        return true;
    }
    first_boot::removeLeftovers(dstDir, [dst](const char *leftover) {
        CPY_LOG("cpy(%d):copyList removed unfinished copy:%s/%s", 167, dst, leftover);
    });

    bool complete = true;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        char srcPath[kPathSize];
        char dstPath[kPathSize];
        if (!joinPath(srcPath, src, e->d_name) || !joinPath(dstPath, dst, e->d_name)) {
            CPY_LOG("cpy(%d):path too long, skipped:%s", 190, e->d_name);
            continue;
        }
        struct stat s;
        if (lstat(srcPath, &s) == 0 && S_ISDIR(s.st_mode)) {
            complete = copyTree(srcPath, dstPath, dstDir, e->d_name) && complete;
            continue;
        }
        ++fileCount;
        CPY_LOG("cpy(%d):count(%d),src_path:%s", 192, fileCount, srcPath);
        CPY_LOG("cpy(%d):count(--),des_path:%s", 193, dstPath);
        complete = copy_file(srcPath, dstPath, dstDir, e->d_name) && complete;
    }
    close(dstDir);
    closedir(dir);
    return complete;
}

}  // namespace

// False when a copy in the tree failed.
bool copyList(const char *src, const char *dst)
{
    char top[kPathSize];
    if (!withoutTrailingSlash(top, dst))
        return false;
    return copyTree(src, dst, AT_FDCWD, top);
}

int main()
{
    CPY_LOG("cpy(%d):main on", 205);
    int marker = open(kMarker, O_RDONLY | O_CLOEXEC);
    CPY_LOG("cpy(%d):cpcheck = %d", 208, marker);
    if (marker >= 1) {
        CPY_LOG("cpy(%d): alrealy exit return", 210);
        close(marker);
        return 0;
    }

    CPY_LOG("cpy(%d):main crcrcr copy on:%s", 216, "/system/data/lshaders/");
    bool complete = copyList("/system/data/lshaders/", "/data/lshaders/");
    CPY_LOG("cpy(%d):main crcrcr copy on:%s", 218, "/data/lshaders/");
    chmodNoFollow("/data/lshaders/", 0777);

    CPY_LOG("cpy(%d):main crcrcr copy on1:%s", 231, "/system/data/bshaders/");
    complete = copyList("/system/data/bshaders/", "/data/bshaders/") && complete;
    CPY_LOG("cpy(%d):main crcrcr copy on:%s", 233, "/data/bshaders/");

    if (chmodNoFollow("/data/lshaders/vd_bl1", 0777) != 0)
        CPY_LOG("cpy(%d):qev_morlan main on3", 237);

    static const char *const kOpened[] = {
        "/data/bshaders/",          "/data/lshaders/vd_bl1",    "/data/lshaders/vd_bl2",    "/data/lshaders/vd_convr1",
        "/data/lshaders/vd_convr2", "/data/lshaders/vd_convr3", "/data/lshaders/vd_r1",     "/data/lshaders/vd_r2",
        "/data/lshaders/vd_r3",     "/data/lshaders/vd_w1",     "/data/lshaders/vd_w14",    "/data/lshaders/vd_w15",
        "/data/lshaders/vd_w17",    "/data/lshaders/vd_w8",     "/data/lshaders/vd_w20",    "/data/lshaders/vd_w21",
        "/data/lshaders/vd_w22",    "/data/lshaders/vd_w23",    "/data/lshaders/vd_w24",    "/data/bshaders/vd_convr1",
        "/data/bshaders/vd_convr2", "/data/bshaders/vd_convr3", "/data/bshaders/vd_gmmar1", "/data/bshaders/vd_sinkr1",
        "/data/bshaders/vd_st1",    "/data/bshaders/vd_st2",    "/data/bshaders/vd_st3",    "/data/bshaders/vd_st4",
        "/data/bshaders/vd_st5",    "/data/bshaders/vd_st6",    "/data/bshaders/vd_st7",    "/data/bshaders/vd_st8",
        "/data/bshaders/vd_st9",    "/data/bshaders/vd_st10",   "/data/bshaders/vd_st11",   "/data/bshaders/vd_st12",
        "/data/bshaders/vd_st14",   "/data/bshaders/vd_st16",   "/data/bshaders/vd_st17",   "/data/bshaders/vd_st18",
        "/data/bshaders/vd_st19",   "/data/bshaders/vd_st20",   "/data/bshaders/vd_st21",
    };
    for (const char *path : kOpened)
        chmodNoFollow(path, 0777);

    // A failed copy leaves no marker, so that the next boot copies again.
    int check = complete ? open("/data/lshaders/vd_bl1", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (check >= 1) {
        close(check);
        first_boot::writeMarker(kMarker);
    }
    if (!complete)
        CPY_LOG("cpy(%d):main copy not complete, no marker", 300);

    CPY_LOG("cpy(%d):main off", 301);
    return complete ? 0 : 1;
}
