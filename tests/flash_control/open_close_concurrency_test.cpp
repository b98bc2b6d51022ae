// Opens and closes from several threads at once.
#include <thread>

#include "device_fixture.h"

namespace {

TEST_F(DeviceLayer, ConcurrentOpensOpenTheDeviceOnce)
{
    // A slow open widens the window between the user test and the open.
    ASSERT_TRUE(ft::write("open-delay-ms", "30"));
    constexpr int kThreads = 6;
    std::vector<int> fds(kThreads, -2);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&fds, i] { fds[i] = torch_flash_open_dev(); });
    for (auto &t : threads)
        t.join();
    opened_ += kThreads;
    EXPECT_GE(fds[0], 0);
    EXPECT_TRUE(std::all_of(fds.begin(), fds.end(), [&](int fd) { return fd == fds[0]; }));
    EXPECT_EQ(countStarting(ft::journal(), "open "), 1u);

    threads.clear();
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&fds, i] { torch_flash_close_dev(fds[i]); });
    for (auto &t : threads)
        t.join();
    opened_ = 0;
    EXPECT_EQ(countStarting(ft::journal(), "close "), 1u);
    EXPECT_EQ(fbHandle, -1);
}

}  // namespace
