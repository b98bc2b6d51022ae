#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sandbox.h"

namespace {

// Field 22 read the plain way, after the last ')' that ends the command name.
std::string start_field(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        rest >> field;
    return field;
}

}  // namespace

// A run's owner is its pid and start time; a value that changes while the process lives (its
// size, say) would make a live run look dead to the next one, which would remove its directory.
TEST(RunOwner, StartTimeStaysWhileTheProcessLivesWhateverItsName)
{
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
        char c = 0;
        (void)!write(ready[1], "1", 1);
        (void)!read(go[0], &c, 1);
        const size_t grow = 64 << 20;
        char *p = static_cast<char *>(malloc(grow));
        if (p)
            memset(p, 1, grow);
        (void)!write(ready[1], "2", 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const std::string before = talvosim::process_start(child);
    EXPECT_EQ(before, start_field(child));
    EXPECT_FALSE(before.empty());
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(talvosim::process_start(child), before);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(talvosim::process_start(child), "");
}
