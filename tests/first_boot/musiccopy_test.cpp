// musiccopy run inside the simulator's storage; its lines are read back from the
// run's kernel log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox_files.h"

using namespace sandbox;

namespace {

const std::string kSrc = "/system/media/Cool_Music";
const std::string kDst = "/mnt/sdcard/Cool_Music";
const std::string kMarker = "/data/app/copyfiles.txt";
const std::string kPrefix = "<3>cryptfs: pelvorane_PB, ";

class MusicCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(exists("/dev/kmsg") && exists("/mnt/sdcard")) << "run inside talvo-sim run";
        makeDirs("/data/app");
        makeDirs(kSrc);
    }

    // Runs the program; the kernel-log lines it wrote, without their prefix, land in lines_.
    int run(const std::vector<std::string> &env = {})
    {
        size_t before = readFile("/dev/kmsg").size();
        Outcome r = sandbox::run(MUSICCOPY, env);
        lines_.clear();
        for (auto &line : lines(readFile("/dev/kmsg").substr(before))) {
            EXPECT_EQ(line.rfind(kPrefix, 0), 0u) << line;
            lines_.push_back(line.substr(std::min(kPrefix.size(), line.size())));
        }
        return r.status;
    }
    bool logged(const std::string &line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }
    size_t indexOf(const std::string &line) const
    {
        return static_cast<size_t>(std::find(lines_.begin(), lines_.end(), line) - lines_.begin());
    }

    std::vector<std::string> lines_;
};

TEST_F(MusicCopy, MarkerPresentLeavesTheStorageAlone)
{
    writeFile(kMarker, "");
    writeFile(kSrc + "/a.mp3", "a");
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], "copy files main");
    EXPECT_EQ(lines_[1].rfind("cpcheck = ", 0), 0u);
    EXPECT_FALSE(exists(kDst));
}

TEST_F(MusicCopy, CopiesDottedEntriesInOrderAndLeavesTheMarker)
{
    writeFile(kSrc + "/c.ogg", "ccc");
    writeFile(kSrc + "/b", "bbb");
    writeFile(kSrc + "/a.mp3", "aaaa");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readFile(kDst + "/a.mp3"), "aaaa");
    EXPECT_EQ(readFile(kDst + "/c.ogg"), "ccc");
    EXPECT_FALSE(exists(kDst + "/b"));
    EXPECT_TRUE(exists(kMarker));

    EXPECT_TRUE(logged("222 folder status = 0"));
    EXPECT_TRUE(logged("folder_file_num = 5"));
    size_t a = indexOf("dst_folder_name = " + kDst + "/a.mp3");
    size_t b = indexOf("folder_name_list[3]->d_name = b");
    size_t c = indexOf("dst_folder_name = " + kDst + "/c.ogg");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, lines_.size());
    EXPECT_FALSE(logged("dst_folder_name = " + kDst + "/b"));
    EXPECT_TRUE(logged("bytes_read =  4"));
    EXPECT_EQ(lines_.back(), "create file /data/app/copyfiles.txt complate!!!");
}

TEST_F(MusicCopy, ExistingFileIsNotOverwritten)
{
    writeFile(kSrc + "/a.mp3", "new");
    writeFile(kDst + "/a.mp3", "old content");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readFile(kDst + "/a.mp3"), "old content");
    EXPECT_TRUE(logged("create directory " + kDst + " error!"));
    EXPECT_TRUE(logged("111 folder status = 0"));
    EXPECT_TRUE(logged("apk_exist = 0"));
    EXPECT_FALSE(logged("copy files begin!"));
    EXPECT_TRUE(exists(kMarker));
}

TEST_F(MusicCopy, EmptySourceCreatesTheMarker)
{
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged("folder_file_num = 2"));
    EXPECT_FALSE(logged("copy files begin!"));
    EXPECT_TRUE(exists(kMarker));
}

TEST_F(MusicCopy, MissingSourceEndsWith255AndNoMarker)
{
    rmdir(kSrc.c_str());
    EXPECT_EQ(run(), 255);
    EXPECT_EQ(lines_.back(), "directory " + kSrc + " not found!");
    EXPECT_FALSE(exists(kMarker));
}

TEST_F(MusicCopy, UnreadableSourceFileEndsWith255AndKeepsEarlierCopies)
{
    writeFile(kSrc + "/a.mp3", "a");
    writeFile(kSrc + "/b.mp3", "b");
    // A dangling link in the source cannot be opened.
    ASSERT_EQ(symlink("/system/nowhere", (kSrc + "/c.mp3").c_str()), 0);
    writeFile(kSrc + "/d.mp3", "d");
    EXPECT_EQ(run(), 255);
    EXPECT_EQ(readFile(kDst + "/b.mp3"), "b");
    EXPECT_FALSE(exists(kDst + "/d.mp3"));
    EXPECT_TRUE(logged("open " + kSrc + "/c.mp3 error"));
    EXPECT_EQ(lines_.back(), "copy files error!!!");
    EXPECT_FALSE(exists(kMarker));
}

// The shared storage is writable by every user: a planted link must not make the
// copier write through it, nor stop the run.
TEST_F(MusicCopy, PlantedLinksAreLeftAlone)
{
    makeDirs(kDst);
    writeFile(kSrc + "/a.mp3", "payload");
    writeFile(kSrc + "/b.mp3", "payload");
    writeFile(kSrc + "/c.mp3", "c");
    writeFile("/data/victim", "secret");
    ASSERT_EQ(symlink("/data/victim", (kDst + "/a.mp3").c_str()), 0);
    ASSERT_EQ(symlink("/data/created_through_link", (kDst + "/b.mp3").c_str()), 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readFile("/data/victim"), "secret");
    EXPECT_FALSE(exists("/data/created_through_link"));
    EXPECT_TRUE(isLink(kDst + "/a.mp3"));
    EXPECT_TRUE(isLink(kDst + "/b.mp3"));
    EXPECT_EQ(readFile(kDst + "/c.mp3"), "c");
    EXPECT_TRUE(exists(kMarker));
}

TEST_F(MusicCopy, PlantedFolderLinkIsRefused)
{
    makeDirs("/data/victim_dir");
    ASSERT_EQ(symlink("/data/victim_dir", kDst.c_str()), 0);
    writeFile(kSrc + "/a.mp3", "payload");
    EXPECT_EQ(run(), 255);
    EXPECT_FALSE(exists("/data/victim_dir/a.mp3"));
    EXPECT_TRUE(logged("open " + kDst + " error"));
    EXPECT_FALSE(exists(kMarker));
}

TEST_F(MusicCopy, OverlongPathIsSkippedAndLogged)
{
    const std::string name = std::string(240, 'm') + ".mp3";
    writeFile(kSrc + "/" + name, "long");
    writeFile(kSrc + "/z.mp3", "z");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged("path of " + name + " too long, skipped"));
    EXPECT_FALSE(exists(kDst + "/" + name));
    EXPECT_EQ(readFile(kDst + "/z.mp3"), "z");
    EXPECT_TRUE(exists(kMarker));
}

// A folder has nothing to copy: its read error is the same at every boot, so it must neither fail
// the run nor leave anything under its name, or no boot would ever write the marker.
TEST_F(MusicCopy, DottedFolderIsSkippedAndTheRunCompletes)
{
    writeFile(kSrc + "/a.mp3", "a");
    writeFile(kSrc + "/Album.2020/x.mp3", "inner");
    writeFile(kSrc + "/c.ogg", "c");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged("read " + kSrc + "/Album.2020 error"));
    EXPECT_EQ(names(kDst), (std::vector<std::string>{"a.mp3", "c.ogg"}));
    EXPECT_TRUE(exists(kMarker));
    EXPECT_EQ(lines_.back(), "create file /data/app/copyfiles.txt complate!!!");
}

// A cut copy must never stand under its final name: the existence test takes it as complete.
TEST_F(MusicCopy, FullStorageKeepsNoCutCopyAndTriesAgainNextBoot)
{
    ASSERT_EQ(mountStorage("/mnt/sdcard", "512k"), "");
    const std::string a = content(300000, 'a');
    const std::string b = content(300000, 'b');
    writeFile(kSrc + "/a.mp3", a);
    writeFile(kSrc + "/b.mp3", b);

    EXPECT_EQ(run(), 255);
    EXPECT_TRUE(holds(kDst + "/a.mp3", a));
    EXPECT_EQ(names(kDst), std::vector<std::string>{"a.mp3"});
    EXPECT_TRUE(logged("write " + kDst + "/b.mp3 error"));
    EXPECT_TRUE(logged("copy of " + kDst + "/b.mp3 failed: No space left on device"));
    EXPECT_EQ(lines_.back(), "copy files error!!!");
    EXPECT_FALSE(exists(kMarker));

    ASSERT_EQ(resizeStorage("/mnt/sdcard", "2m"), "");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(holds(kDst + "/a.mp3", a));
    EXPECT_TRUE(holds(kDst + "/b.mp3", b));
    EXPECT_TRUE(exists(kMarker));
}

class MusicCopyFault : public MusicCopy, public ::testing::WithParamInterface<Fault> {};

// A run that fails or is killed mid-copy leaves neither the copy nor the marker; the next boot,
// on sound storage, copies the file whole.
TEST_P(MusicCopyFault, LeavesNoCutCopyAndTheNextBootCompletes)
{
    const Fault &f = GetParam();
    const std::string a = content(300000, 'a');
    writeFile(kSrc + "/a.mp3", a);

    EXPECT_EQ(run(faultEnv(f, kSrc, kDst)), killed(f) ? 128 + SIGKILL : 255);
    EXPECT_FALSE(exists(kDst + "/a.mp3"));
    EXPECT_FALSE(exists(kMarker));
    if (!killed(f)) {
        EXPECT_TRUE(logged("copy of " + kDst + "/a.mp3 failed: Input/output error"));
        EXPECT_EQ(lines_.back(), "copy files error!!!");
        EXPECT_EQ(names(kDst), std::vector<std::string>{});
    }

    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(holds(kDst + "/a.mp3", a));
    EXPECT_EQ(names(kDst), std::vector<std::string>{"a.mp3"});
    EXPECT_TRUE(exists(kMarker));
}

INSTANTIATE_TEST_SUITE_P(Storage, MusicCopyFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &i) { return std::string(i.param.op); });

// The marker is synced like the copies it stands for, and a failed sync is said.
TEST_F(MusicCopy, MarkerThatCannotBeSyncedIsReported)
{
    writeFile(kSrc + "/a.mp3", "a");
    EXPECT_EQ(run(faultEnv(Fault{"fsync", false}, kSrc, "/data/app")), 0);
    EXPECT_EQ(readFile(kDst + "/a.mp3"), "a");
    EXPECT_EQ(lines_.back(), "create file /data/app/copyfiles.txt error!!!!");
}

// What an unfinished copy is named never names a copy, so a real file is neither removed as
// one nor skipped because of one.
TEST_F(MusicCopy, NamesLikeAnUnfinishedCopyAreRealFiles)
{
    writeFile(kSrc + "/partial-copy-1-0.mp3", "real");
    writeFile(kSrc + "/partial-copy-2-0", "no dot, never copied");
    writeFile(kDst + "/partial-copy-3-0.ogg", "an earlier copy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readFile(kDst + "/partial-copy-1-0.mp3"), "real");
    EXPECT_EQ(readFile(kDst + "/partial-copy-3-0.ogg"), "an earlier copy");
    EXPECT_EQ(names(kDst), (std::vector<std::string>{"partial-copy-1-0.mp3", "partial-copy-3-0.ogg"}));
}

}  // namespace
