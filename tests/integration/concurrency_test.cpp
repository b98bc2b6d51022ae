#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "protocol/codec_system.h"
#include "protocol/packet_service.h"
#include "sim_fixture.h"

namespace {

int battery_exchange()
{
    return Pro_Service_Exchange(0x00, 0x04, Pro_WaitTimeout, Pro_0004_Pack, [](_protocol_pdu_out *r) {
        unsigned char state;
        unsigned short value;
        return Pro_0004_Unpack(r, &state, &value);
    });
}

TEST_F(SimTest, ConcurrentExchangesOnOneChannelEachGetTheirReply)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    Mini_wait_timeout_set_mid(2000);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i)
                if ((t == 0 ? Mini_handshake_mid() : battery_exchange()) != 0)
                    ++failures;
        });
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(failures, 0);
    Mini_wait_timeout_set_mid(15000);
}

TEST_F(SimTest, ClosingRacesExchangesOnOtherThreads)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    Mini_wait_timeout_set_mid(200);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&] {
            while (!stop) {
                const int r = battery_exchange();
                EXPECT_TRUE(r == 0 || r == 246 || r == 247) << r;
            }
        });
    for (int i = 0; i < 15; ++i) {
        Mini_handshake_release_mid();
        // A reply to a request of the closed opening may still come in and be taken for this one.
        const int r = Mini_handshake_mid();
        EXPECT_TRUE(r == 0 || r == 246) << r;
    }
    stop = true;
    for (auto &c : callers)
        c.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Mini_handshake_mid(), 0);
    EXPECT_EQ(battery_exchange(), 0);
    Mini_wait_timeout_set_mid(15000);
}

}  // namespace
