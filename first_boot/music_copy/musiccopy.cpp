// musiccopy: until it has once completed, copies the preloaded music from the
// system partition to the shared storage, never overwriting a file there, and
// leaves a marker so that later boots do nothing.
//
// It runs as root and the shared storage is writable by every user, so the
// destination folder is held by descriptor and no destination is reached
// through a symbolic link. A copy is complete or absent, since a file present
// there is never copied again.
#include <cutils/klog.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "partial_copy.h"

#define PB_LOG(fmt, ...) klog_write(3, "<3>cryptfs: pelvorane_PB, " fmt, ##__VA_ARGS__)

namespace {

constexpr size_t kPathSize = 256;
constexpr const char *kSrcFolder = "/system/media/Cool_Music";
constexpr const char *kDstFolder = "/mnt/sdcard/Cool_Music";
constexpr const char *kMarker = "/data/app/copyfiles.txt";
constexpr int kFailed = -1;  // the exit status 255

// Copies in to out, with a line for each read, partial write and error; true when all of it was.
bool copyData(int in, int out, const char *src, const char *dst)
{
    first_boot::CopyEnd end = first_boot::copyBytes(
        in, out, [](ssize_t n) { PB_LOG("bytes_read =  %d\n", static_cast<int>(n)); }, [] { PB_LOG("copying!\n"); });
    if (end == first_boot::CopyEnd::ReadFailed) {
        PB_LOG("read %s error\n", src);
    } else if (end == first_boot::CopyEnd::WriteFailed) {
        int err = errno;
        PB_LOG("write %s error\n", dst);
        PB_LOG("write %s error, %d\n", dst, 81);
        errno = err;
    }
    return end == first_boot::CopyEnd::Done;
}

void waitForDestinationFolder()
{
    struct stat st;
    for (;;) {
        PB_LOG("folder status = %d\n", 1);
        if (mkdir(kDstFolder, 0777) == 0) {
            PB_LOG("222 folder status = %d\n", 0);
            return;
        }
        PB_LOG("create directory %s error!\n", kDstFolder);
        sleep(2);
        // A link in its place counts as present; it is refused when the folder is opened.
        if (lstat(kDstFolder, &st) == 0) {
            PB_LOG("111 folder status = %d\n", 0);
            return;
        }
    }
}

enum class Entry { Done, CopyFailed, EndRun };

// Copies one entry. A copy that failed leaves nothing under its name, and the run goes on without
// a marker at its end; a file that cannot be opened ends the run.
Entry copyEntry(int dstDir, int index, const char *name)
{
    char src[kPathSize];
    char dst[kPathSize];
    snprintf(src, sizeof src, "%s", kSrcFolder);
    snprintf(dst, sizeof dst, "%s", kDstFolder);
    PB_LOG("src_folder_name = %s\n", src);
    PB_LOG("dst_folder_name = %s\n", dst);
    PB_LOG("folder_name_list[%d]->d_name = %s\n", index, name);
    if (strchr(name, '.') == nullptr)
        return Entry::Done;

    int ns = snprintf(src, sizeof src, "%s/%s", kSrcFolder, name);
    int nd = snprintf(dst, sizeof dst, "%s/%s", kDstFolder, name);
    if (ns < 0 || nd < 0 || static_cast<size_t>(ns) >= sizeof src || static_cast<size_t>(nd) >= sizeof dst) {
        PB_LOG("path of %s too long, skipped\n", name);
        return Entry::Done;
    }
    PB_LOG("src_folder_name = %s\n", src);
    PB_LOG("dst_folder_name = %s\n", dst);

    struct stat st;
    int exist = fstatat(dstDir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
    PB_LOG("apk_exist = %d\n", exist);
    if (exist == 0)
        return Entry::Done;

    PB_LOG("copy files begin!\n");
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        PB_LOG("open %s error\n", src);
        return Entry::EndRun;
    }
    // A folder's read fails at every boot alike: taken as a failed copy, no run would ever end.
    if (fstat(in, &st) == 0 && S_ISDIR(st.st_mode)) {
        PB_LOG("read %s error\n", src);
        close(in);
        PB_LOG("copy files end!\n");
        return Entry::Done;
    }
    first_boot::PartialFile part;
    if (!first_boot::createPartial(dstDir, part)) {
        PB_LOG("open %s error\n", dst);
        close(in);
        return Entry::EndRun;
    }
    bool ok = copyData(in, part.fd, src, dst);
    if (!ok)
        first_boot::discardPartial(dstDir, part);
    // Never over a file: one another user put there since the check is kept as it is.
    else if (!first_boot::commitPartial(dstDir, part, name, false))
        ok = errno == EEXIST;
    int err = errno;
    close(in);
    if (!ok)
        PB_LOG("copy of %s failed: %s\n", dst, strerror(err));
    PB_LOG("copy files end!\n");
    return ok ? Entry::Done : Entry::CopyFailed;
}

}  // namespace

int main()
{
    PB_LOG("copy files main\n");
    int marker = open(kMarker, O_RDONLY | O_CLOEXEC);
    PB_LOG("cpcheck = %d\n", marker);
    if (marker >= 1) {
        close(marker);
        return 0;
    }

    waitForDestinationFolder();

    struct dirent **entries = nullptr;
    int count = scandir(kSrcFolder, &entries, nullptr, alphasort);
    if (count < 0) {
        PB_LOG("directory %s not found!\n", kSrcFolder);
        return kFailed & 0xff;
    }
    PB_LOG("folder_file_num = %d\n", count);

    int status = 0;
    int dstDir = open(kDstFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dstDir < 0) {
        PB_LOG("open %s error\n", kDstFolder);
        status = kFailed;
    } else {
        first_boot::removeLeftovers(
            dstDir, [](const char *name) { PB_LOG("removed unfinished copy %s/%s\n", kDstFolder, name); });
    }
    bool ended = status != 0;
    for (int i = 0; i < count && !ended; ++i) {
        Entry e = copyEntry(dstDir, i, entries[i]->d_name);
        ended = e == Entry::EndRun;
        if (e != Entry::Done)
            status = kFailed;
    }
    for (int i = 0; i < count; ++i)
        free(entries[i]);
    free(entries);
    if (dstDir >= 0)
        close(dstDir);
    if (status != 0) {
        PB_LOG("copy files error!!!\n");
        return status & 0xff;
    }

    if (first_boot::writeMarker(kMarker)) {
        PB_LOG("create file %s complate!!!\n", kMarker);
    } else {
        PB_LOG("create file %s error!!!!\n", kMarker);
    }
    return 0;
}
