// A sheet's PNG is complete or absent: a later run trusts the sheets it finds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "paper_png.h"

namespace {

// Writes a small PNG, then lets a forked child try a far larger one at the same path under a file
// size limit that applies to the child alone. The parent reads the first image back and compares
// it byte for byte. The listing skips "." and ".." but keeps hidden names such as ".tmp", so a
// partial file left behind fails the test too.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.'))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(PaperPng, AWriteThatFailsLeavesTheEarlierSheetWholeAndNothingElse)
{
    char tmpl[] = "/tmp/paper-png-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/receipt-1.png";
    const std::vector<uint8_t> earlier(16 * 8, 0x80);
    std::string err;
    ASSERT_TRUE(talvosim::write_gray_png(path, 16, 8, earlier, err)) << err;

    // A sheet of noise, far larger than the file size the writer is allowed.
    std::vector<uint8_t> noise(384 * 2000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const pid_t child = fork();
    if (child == 0) {
        // By default this signal kills the process; ignored, it lets the write past 4096 bytes
        // fail with EFBIG, so the writer's own error path runs.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &small);
        std::string why;
        // Status 0 means the write failed as wanted.
        _exit(talvosim::write_gray_png(path, 384, 2000, noise, why) ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the write did not fail";

    int w = 0, h = 0;
    std::vector<uint8_t> got;
    EXPECT_TRUE(talvosim::read_gray_png(path, w, h, got, err)) << err;
    EXPECT_EQ(got, earlier);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"receipt-1.png"});
    ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
