// The library as a JVM holds it: loaded, used, and unloaded when its class loader goes. The
// link's threads used to run their last steps after the close returned, in code that the unload
// had already unmapped.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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
        // Really gone, or the test proves nothing.
        ASSERT_EQ(dlopen(TALVO_MID_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "round " << round;
    }
    stop = true;
    for (auto &t : load)
        t.join();
}

}  // namespace
