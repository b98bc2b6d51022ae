/*
 * Runs protocol exchanges from several threads on one link to the simulated device while the link
 * is used, closed and reopened. Two tests depend on many rounds to hit the bad moments. The other
 * two use HeldCaller to stop a caller between its write and its wait, then close the link or reset
 * the buffers at that exact point. The hook and the pointer behind HeldCaller are shared by the
 * whole process, so only one may exist at a time.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <condition_variable>
#include <mutex>

#include "protocol/codec_system.h"
#include "protocol/packet_service.h"
#include "services/indicators.h"
#include "sim_fixture.h"

namespace {

// The decoded state and value are thrown away; callers look only at the result, where 0 means that
// a reply came and could be unpacked.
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
            // Thread 0 repeats the handshake and the other two ask for the battery, so 120
            // exchanges of two kinds compete for the channel.
            for (int i = 0; i < 40; ++i)
                if ((t == 0 ? Mini_handshake_mid() : battery_exchange()) != 0)
                    ++failures;
        });
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(failures, 0);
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
                // A close may cut an exchange short, so 246 and 247 are accepted beside 0. Any
                // other code is an error.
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
    // Leaves time for late replies to come in, because the last two calls accept nothing but 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Mini_handshake_mid(), 0);
    EXPECT_EQ(battery_exchange(), 0);
}

// Holds a caller between its write and its wait until the test lets it go: the window in which a
// close or a reopening used to strand its exchange.
class HeldCaller {
public:
    HeldCaller()
    {
        exchange_pause_hook = [] { held->hold(); };
        // Both pointers must be set before the caller's thread starts, since its exchange goes
        // through the hook to this object.
        held = this;
    }
    ~HeldCaller()
    {
        // Join the caller before this runs. The hook goes first so that later exchanges do not
        // follow a null held.
        exchange_pause_hook = nullptr;
        held = nullptr;
    }
    void wait_until_held()
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return holding_; });
    }
    void let_go()
    {
        std::lock_guard<std::mutex> lock(m_);
        // Neither flag is reset, so an object holds once: later calls to hold() return at once.
        // The flag also covers a release that comes before the wait.
        released_ = true;
        cv_.notify_all();
    }

private:
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_);
        holding_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
    }
    static HeldCaller *held;
    std::mutex m_;
    std::condition_variable cv_;
    bool holding_ = false, released_ = false;
};
HeldCaller *HeldCaller::held = nullptr;

TEST_F(SimTest, CloseBetweenWriteAndWaitEndsTheExchangeAtOnce)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    ASSERT_TRUE(sim.fault("0004 silent"));
    // Thirty times the 500 ms allowed below, so an early end can only come from the close and not
    // from the timeout.
    Mini_wait_timeout_set_mid(15000);
    HeldCaller window;
    int result = 0;
    std::chrono::steady_clock::time_point ended;
    std::thread caller([&] {
        result = battery_exchange();
        ended = std::chrono::steady_clock::now();
    });
    window.wait_until_held();
    Mini_handshake_release_mid();
    const auto closed = std::chrono::steady_clock::now();
    window.let_go();
    caller.join();
    // result and ended are written by the caller's thread without a lock; the join makes them
    // readable here.
    EXPECT_EQ(result, 246);
    EXPECT_LT(ended - closed, std::chrono::milliseconds(500));
    ASSERT_TRUE(sim.clear_faults());
    // The reopening's handshake no longer waits behind a stranded caller.
    EXPECT_LT(timed_ms([] { EXPECT_EQ(Mini_handshake_mid(), 0); }), 500);
}

TEST_F(SimTest, ReopeningNeverEmptiesAChannelUnderAnExchangeUnderWay)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    Mini_handshake_release_mid();
    Mini_wait_timeout_set_mid(1000);
    // The reopening's steps one by one, with an LED exchange of the new opening between them.
    ASSERT_EQ(myCom.ProcComInit(), 1);
    HeldCaller window;
    int result = -1;
    std::thread caller([&] { result = Mini_led_switch_mid(2, 1, 127, 100); });
    window.wait_until_held();
    const auto reply_in = [] {
        pthread_mutex_lock(&hMutLed);
        const bool in = ledbuf_cnt > 0;
        pthread_mutex_unlock(&hMutLed);
        return in;
    };
    // Waits up to about one second, 200 times 5 ms, for the reply to be buffered while its caller
    // is still held.
    for (int i = 0; i < 200 && !reply_in(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reply_in());
    // Resets the buffers while the reply lies unread. The caller's result of 0 then shows that the
    // reply survived.
    Pro_BufInit();
    window.let_go();
    caller.join();
    EXPECT_EQ(result, 0);
}

}  // namespace
