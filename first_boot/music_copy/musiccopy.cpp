// musiccopy: until it has once completed, copies the preloaded music from the
// system partition to the shared storage, never overwriting a file there, and
// leaves a marker so that later boots do nothing.
//
// It runs as root and the shared storage is writable by every user, so the
// destination folder is held by descriptor and no destination is reached
// through a symbolic link.
#include <cutils/klog.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define PB_LOG(fmt, ...) klog_write(3, "<3>cryptfs: pelvorane_PB, " fmt, ##__VA_ARGS__)

namespace {

constexpr size_t kPathSize = 256;
constexpr size_t kChunkSize = 1024;
constexpr const char *kSrcFolder = "/system/media/Cool_Music";
constexpr const char *kDstFolder = "/mnt/sdcard/Cool_Music";
constexpr const char *kMarker = "/data/app/copyfiles.txt";
constexpr int kFailed = -1;  // the exit status 255

void copyData(int in, int out, const char *src, const char *dst)
{
    char buf[kChunkSize];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return;
        if (n < 0) {
            PB_LOG("read %s error\n", src);
            return;
        }
        PB_LOG("bytes_read =  %d\n", static_cast<int>(n));
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                PB_LOG("write %s error\n", dst);
                PB_LOG("write %s error, %d\n", dst, 81);
                return;
            }
            done += w;
            if (done < n)
                PB_LOG("copying!\n");
        }
    }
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

// Copies one entry; false when a file could not be opened, which ends the run.
bool copyEntry(int dstDir, int index, const char *name)
{
    char src[kPathSize];
    char dst[kPathSize];
    snprintf(src, sizeof src, "%s", kSrcFolder);
    snprintf(dst, sizeof dst, "%s", kDstFolder);
    PB_LOG("src_folder_name = %s\n", src);
    PB_LOG("dst_folder_name = %s\n", dst);
    PB_LOG("folder_name_list[%d]->d_name = %s\n", index, name);
    if (strchr(name, '.') == nullptr)
        return true;

    int ns = snprintf(src, sizeof src, "%s/%s", kSrcFolder, name);
    int nd = snprintf(dst, sizeof dst, "%s/%s", kDstFolder, name);
    if (ns < 0 || nd < 0 || static_cast<size_t>(ns) >= sizeof src || static_cast<size_t>(nd) >= sizeof dst) {
        PB_LOG("path of %s too long, skipped\n", name);
        return true;
    }
    PB_LOG("src_folder_name = %s\n", src);
    PB_LOG("dst_folder_name = %s\n", dst);

    struct stat st;
    int exist = fstatat(dstDir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
    PB_LOG("apk_exist = %d\n", exist);
    if (exist == 0)
        return true;

    PB_LOG("copy files begin!\n");
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        PB_LOG("open %s error\n", src);
        return false;
    }
    // Created here or not at all: a file another user put there since the check is never written,
    // and a FIFO there cannot block the run.
    int out = openat(dstDir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (out < 0 && errno == EEXIST) {
        close(in);
        return true;
    }
    if (out < 0 || fcntl(out, F_SETFL, O_WRONLY) != 0) {
        PB_LOG("open %s error\n", dst);
        if (out >= 0)
            close(out);
        close(in);
        return false;
    }
    copyData(in, out, src, dst);
    close(in);
    close(out);
    PB_LOG("copy files end!\n");
    return true;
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
    }
    for (int i = 0; i < count && status == 0; ++i) {
        if (!copyEntry(dstDir, i, entries[i]->d_name))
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

    int created = open(kMarker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (created >= 1) {
        close(created);
        PB_LOG("create file %s complate!!!\n", kMarker);
    } else {
        PB_LOG("create file %s error!!!!\n", kMarker);
    }
    return 0;
}
