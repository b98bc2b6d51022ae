// shadercopy run inside the simulator's storage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox_files.h"
#include "talvo/host_log.h"

namespace hl = talvo::host_log;
using namespace sandbox;

namespace {

const std::string kLSrc = "/system/data/lshaders";
const std::string kBSrc = "/system/data/bshaders";
const std::string kLDst = "/data/lshaders";
const std::string kBDst = "/data/bshaders";
const std::string kMarker = "/data/app/copyfilesforfb.txt";

class ShaderCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(exists("/data") && exists("/system")) << "run inside talvo-sim run";
        makeDirs("/data/app");
        makeDirs(kLSrc);
        makeDirs(kBSrc);
    }
    // Destination folders made beforehand spare the program's 2-second wait per folder.
    void makeDestinations()
    {
        makeDirs(kLDst);
        makeDirs(kBDst);
    }

    // Runs the program; its log lines (priority ERROR, null tag) land in lines_.
    int run(const std::vector<std::string> &env = {})
    {
        Outcome r = sandbox::run(SHADERCOPY, env);
        lines_.clear();
        for (auto &rec : hl::parse(r.err)) {
            EXPECT_EQ(rec.priority, 'E') << rec.message;
            EXPECT_EQ(rec.tag, "shadercopy") << rec.message;
            lines_.push_back(rec.message);
        }
        return r.status;
    }
    bool logged(const std::string &line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }

    std::vector<std::string> lines_;
};

TEST_F(ShaderCopy, MarkerPresentDoesNothing)
{
    writeFile(kMarker, "");
    writeFile(kLSrc + "/vd_bl1", "shader");
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[0], "cpy(205):main on");
    EXPECT_EQ(lines_[1].rfind("cpy(208):cpcheck = ", 0), 0u);
    EXPECT_GE(std::stoi(lines_[1].substr(19)), 1);
    EXPECT_EQ(lines_[2], "cpy(210): alrealy exit return");
    EXPECT_FALSE(exists(kLDst));
}

TEST_F(ShaderCopy, FirstRunCopiesBothTreesAtAnyDepthAndLeavesTheMarker)
{
    writeFile(kLSrc + "/vd_bl1", "bl1");
    writeFile(kLSrc + "/one/two/deep", "deep");
    writeFile(kBSrc + "/vd_st1", "st1");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(readFile(kLDst + "/vd_bl1"), "bl1");
    EXPECT_EQ(readFile(kLDst + "/one/two/deep"), "deep");
    EXPECT_EQ(readFile(kBDst + "/vd_st1"), "st1");
    EXPECT_EQ(mode(kLDst), 0777u);
    EXPECT_EQ(mode(kBDst), 0777u);
    EXPECT_EQ(mode(kLDst + "/vd_bl1"), 0777u);
    EXPECT_EQ(mode(kBDst + "/vd_st1"), 0777u);
    ASSERT_TRUE(exists(kMarker));
    EXPECT_EQ(readFile(kMarker), "");

    EXPECT_TRUE(logged("cpy(165):copyList not exist make des_dir=/data/lshaders/"));
    EXPECT_TRUE(logged("cpy(162):copyList des_dir=/data/lshaders/ exist"));
    EXPECT_TRUE(logged("cpy(165):copyList not exist make des_dir=/data/lshaders//one/two"));
    EXPECT_TRUE(logged("cpy(193):count(--),des_path:/data/lshaders//one/two/deep"));
    EXPECT_TRUE(logged("cpy(192):count(3),src_path:/system/data/bshaders//vd_st1"));
    EXPECT_FALSE(logged("cpy(237):qev_morlan main on3"));
    EXPECT_EQ(lines_.back(), "cpy(301):main off");
}

struct FileCase {
    const char *source;
    const char *content;
    const char *existing;  // destination content before the run, or nullptr; the copy replaces it
    const char *copy;      // name of the copy, or nullptr when no copy is expected
    const char *expected;
};

const FileCase kFiles[] = {
    {"a.xml.err", "<xml/>", nullptr, "a.xml", "<xml/>"},
    {"a.err", "err", nullptr, "a.err", "err"},
    {".xml.err", "dot", nullptr, ".xml", "dot"},
    {"vd_r1", "short", "much longer old content", "vd_r1", "short"},
};

TEST_F(ShaderCopy, FileNamesAndExistingCopies)
{
    makeDestinations();
    writeFile(kLSrc + "/vd_bl1", "x");
    for (const FileCase &c : kFiles) {
        writeFile(kLSrc + "/" + c.source, c.content);
        if (c.existing != nullptr)
            writeFile(kLDst + "/" + c.copy, c.existing);
    }
    EXPECT_EQ(run(), 0);
    for (const FileCase &c : kFiles) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(readFile(kLDst + "/" + c.copy), c.expected);
    }
    EXPECT_FALSE(exists(kLDst + "/a.xml.err"));
    EXPECT_TRUE(logged("cpy(106):copy_file ERROR_EXT=.xml.err on"));
    EXPECT_TRUE(logged("cpy(109):copy_file new dst =/data/lshaders//a.xml on"));
    EXPECT_TRUE(logged("cpy(104):copy_file ext =s//a.err on"));
}

TEST_F(ShaderCopy, SourceLinkIsCopiedAsARegularFile)
{
    makeDestinations();
    writeFile(kLSrc + "/vd_bl1", "x");
    writeFile("/system/elsewhere", "through the link");
    ASSERT_EQ(symlink("/system/elsewhere", (kLSrc + "/linked").c_str()), 0);
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(isLink(kLDst + "/linked"));
    EXPECT_EQ(readFile(kLDst + "/linked"), "through the link");
}

// Read through the link, a folder has no bytes, and its read fails alike at every boot: it must
// not fail the run, or no boot would ever write the marker.
TEST_F(ShaderCopy, SourceLinkToAFolderIsSkippedAndTheRunCompletes)
{
    makeDestinations();
    writeFile(kLSrc + "/vd_bl1", "x");
    writeFile("/system/elsewhere/inner", "inner");
    ASSERT_EQ(symlink("/system/elsewhere", (kLSrc + "/linked").c_str()), 0);
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(exists(kLDst + "/linked"));
    EXPECT_EQ(names(kLDst), std::vector<std::string>{"vd_bl1"});
    EXPECT_TRUE(exists(kMarker));
}

TEST_F(ShaderCopy, NoMarkerWithoutVdBl1)
{
    makeDestinations();
    writeFile(kLSrc + "/vd_bl2", "x");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readFile(kLDst + "/vd_bl2"), "x");
    EXPECT_TRUE(logged("cpy(237):qev_morlan main on3"));
    EXPECT_FALSE(exists(kMarker));
}

TEST_F(ShaderCopy, MissingSourceTreeEndsWithStatusOne)
{
    makeDestinations();
    rmdir(kLSrc.c_str());
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(logged("cpy(173):open dir error:/system/data/lshaders/"));
    EXPECT_FALSE(logged("cpy(301):main off"));
    EXPECT_FALSE(exists(kMarker));
}

// Every user may write into the copies' folders: a planted link must not make
// the copier write into, or open the permissions of, what it points to.
TEST_F(ShaderCopy, PlantedLinksAreLeftAlone)
{
    makeDestinations();
    writeFile(kLSrc + "/vd_bl1", "x");
    writeFile(kLSrc + "/vd_bl2", "payload");
    writeFile(kLSrc + "/sub/vd_w1", "payload");
    writeFile("/data/victim", "secret");
    chmod("/data/victim", 0600);
    makeDirs("/data/victim_dir");
    ASSERT_EQ(symlink("/data/victim", (kLDst + "/vd_bl2").c_str()), 0);
    ASSERT_EQ(symlink("/data/victim_dir", (kLDst + "/sub").c_str()), 0);
    ASSERT_EQ(symlink("/data/victim_dir", (kBDst + "/vd_st2").c_str()), 0);

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readFile("/data/victim"), "secret");
    EXPECT_EQ(mode("/data/victim"), 0600u);
    EXPECT_EQ(mode("/data/victim_dir"), 0755u);
    EXPECT_FALSE(exists("/data/victim_dir/vd_w1"));
    EXPECT_TRUE(isLink(kLDst + "/vd_bl2"));
    EXPECT_EQ(readFile(kLDst + "/vd_bl1"), "x") << "the rest of the tree is still copied";
}

TEST_F(ShaderCopy, PlantedFifoIsSkippedWithoutBlocking)
{
    makeDestinations();
    writeFile(kLSrc + "/vd_bl1", "x");
    writeFile(kLSrc + "/vd_bl2", "payload");
    ASSERT_EQ(mkfifo((kLDst + "/vd_bl2").c_str(), 0666), 0);

    EXPECT_EQ(run(), 0);  // nobody ever opens the FIFO for reading: a blocking open would hang here
    EXPECT_EQ(readFile(kLDst + "/vd_bl1"), "x");
    EXPECT_TRUE(exists(kMarker));
}

TEST_F(ShaderCopy, OverlongPathIsSkippedAndLogged)
{
    makeDestinations();
    writeFile(kLSrc + "/vd_bl1", "x");
    const std::string folder(250, 'd');
    const std::string file(250, 'f');
    writeFile(kLSrc + "/" + folder + "/" + file, "too deep");
    writeFile(kLSrc + "/" + folder + "/short", "fits");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(logged("cpy(190):path too long, skipped:" + file));
    EXPECT_FALSE(exists(kLDst + "/" + folder + "/" + file));
    EXPECT_EQ(readFile(kLDst + "/" + folder + "/short"), "fits");
    EXPECT_TRUE(exists(kMarker));
}

TEST_F(ShaderCopy, FullStorageKeepsNoCutCopyNorTheMarker)
{
    makeDestinations();
    ASSERT_EQ(mountStorage(kLDst, "512k"), "");
    const std::string bl1 = content(300000, 'b');
    const std::string w1 = content(300000, 'w');
    writeFile(kLSrc + "/vd_bl1", bl1);
    writeFile(kLSrc + "/vd_w1", w1);

    EXPECT_EQ(run(), 1);
    // The folder yields them in its own order: the first fits, the second does not.
    const std::vector<std::string> kept = names(kLDst);
    ASSERT_EQ(kept.size(), 1u);
    const std::string lost = kept[0] == "vd_bl1" ? "vd_w1" : "vd_bl1";
    EXPECT_TRUE(holds(kLDst + "/" + kept[0], kept[0] == "vd_bl1" ? bl1 : w1));
    EXPECT_TRUE(logged("cpy(120):copy_file failed:/data/lshaders//" + lost + " error=No space left on device"));
    EXPECT_FALSE(exists(kMarker));

    ASSERT_EQ(resizeStorage(kLDst, "2m"), "");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(holds(kLDst + "/vd_bl1", bl1));
    EXPECT_TRUE(holds(kLDst + "/vd_w1", w1));
    EXPECT_TRUE(exists(kMarker));
}

class ShaderCopyFault : public ShaderCopy, public ::testing::WithParamInterface<Fault> {};

// A run that fails or is killed mid-copy leaves neither a cut copy nor the marker; the next
// boot, on sound storage, copies the file whole.
TEST_P(ShaderCopyFault, LeavesNoCutCopyAndTheNextBootCompletes)
{
    const Fault &f = GetParam();
    makeDestinations();
    const std::string bl1 = content(300000, 'b');
    writeFile(kLSrc + "/vd_bl1", bl1);

    EXPECT_EQ(run(faultEnv(f, kLSrc, kLDst)), killed(f) ? 128 + SIGKILL : 1);
    EXPECT_FALSE(exists(kLDst + "/vd_bl1"));
    EXPECT_FALSE(exists(kMarker));
    if (!killed(f)) {
        EXPECT_TRUE(logged("cpy(120):copy_file failed:/data/lshaders//vd_bl1 error=Input/output error"));
        EXPECT_TRUE(logged("cpy(300):main copy not complete, no marker"));
        EXPECT_EQ(names(kLDst), std::vector<std::string>{});
    }

    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(holds(kLDst + "/vd_bl1", bl1));
    EXPECT_EQ(names(kLDst), std::vector<std::string>{"vd_bl1"});
    EXPECT_TRUE(exists(kMarker));
}

INSTANTIATE_TEST_SUITE_P(Storage, ShaderCopyFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &i) { return std::string(i.param.op); });

// Any name may be preloaded, even one shaped like an unfinished copy: such a file is copied,
// and a leftover of that name is copied over.
TEST_F(ShaderCopy, NamesLikeAnUnfinishedCopyAreCopied)
{
    makeDestinations();
    writeFile(kLSrc + "/vd_bl1", "x");
    writeFile(kLSrc + "/partial-copy-1-0", "real");
    writeFile(kLDst + "/partial-copy-1-0", "left over, longer than the real one");
    writeFile(kLSrc + "/partial-copy-2-0", "real too");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readFile(kLDst + "/partial-copy-1-0"), "real");
    EXPECT_EQ(readFile(kLDst + "/partial-copy-2-0"), "real too");
    EXPECT_EQ(names(kLDst), (std::vector<std::string>{"partial-copy-1-0", "partial-copy-2-0", "vd_bl1"}));
}

}  // namespace
