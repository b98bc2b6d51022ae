// The library as a JVM holds it: loaded, used, and unloaded when its class loader goes. The
// link's threads used to run their last steps after the close returned, in code that the unload
// had already unmapped; and an unload with a channel still open unmapped the code its threads run.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "talvosim/client.h"

namespace {

TEST(Unload, LoadOpenCloseUnloadInALoop)
{
    // Other threads keep the cores busy, so the link's threads are preempted where they can be.
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&] {
            while (!stop)
                std::this_thread::yield();
        });
    for (int round = 0; round < 40; ++round) {
        void *lib = dlopen(TALVO_MID_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto open = reinterpret_cast<int (*)()>(dlsym(lib, "_Z18Mini_handshake_midv"));
        auto close = reinterpret_cast<int (*)()>(dlsym(lib, "_Z26Mini_handshake_release_midv"));
        ASSERT_TRUE(open && close);
        EXPECT_EQ(open(), 0) << "round " << round;
        close();
        ASSERT_EQ(dlclose(lib), 0);
        // Never unmapped: a thread the application left running must always find its code.
        void *still = dlopen(TALVO_MID_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(still, nullptr) << "round " << round;
        dlclose(still);
    }
    stop = true;
    for (auto &t : load)
        t.join();
}

// An application that unloads the library with a channel open: its threads keep receiving.
TEST(Unload, AChannelLeftOpenKeepsRunningAfterTheUnload)
{
    const struct {
        const char *name;
        const char *open_symbol;
        bool ps2;
    } cases[] = {
        {"microcontroller link", "_Z18Mini_handshake_midv", false},
        {"PS2 channel", "_Z17Mini_ps2_init_midmmmm", true},
    };
    for (const auto &c : cases) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            talvosim::Client sim;
            void *lib = dlopen(TALVO_MID_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (!sim.connect() || !lib)
                _exit(10);
            const int opened = c.ps2 ? reinterpret_cast<int (*)(unsigned long, unsigned long, unsigned long,
                                                                 unsigned long)>(dlsym(lib, c.open_symbol))(
                                           115200, 8, 1, 0)
                                     : reinterpret_cast<int (*)()>(dlsym(lib, c.open_symbol))();
            if (opened != 0 || dlclose(lib) != 0)
                _exit(11);
            // A second of traffic for the threads to handle.
            for (int i = 0; i < 20; ++i) {
                if (!(c.ps2 ? sim.ok("ps2 line CODE" + std::to_string(i)) : sim.send(0x00, 0x04, {0x01, 0x00, 0x20})))
                    _exit(12);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.name << ": " << (WIFSIGNALED(status) ? "killed by signal " : "status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}

}  // namespace
