// PSAM and SIM calls from several threads at once: each operation is one unit on the shared
// channel, so every caller gets its own correct result and an APDU's three frames stay together.
#include <atomic>
#include <thread>
#include <vector>

#include "services/psam.h"
#include "services/sim.h"
#include "sim_fixture.h"

namespace {

TEST_F(SimTest, PsamAndSimCallersOnSeveralThreadsEachGetTheirOwnResult)
{
    ASSERT_EQ(Mini_handshake_mid(), 0);
    Mini_wait_timeout_set_mid(3000);
    unsigned char item[] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(Mini_sim_info_write_mid(1, 1, sizeof item, item, 0), 0);
    ASSERT_TRUE(sim.clear_journal());
    constexpr int ROUNDS = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (unsigned char slot : {1, 2})
        callers.emplace_back([&, slot] {
            for (int i = 0; i < ROUNDS; ++i) {
                unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08}, response[PSAM_APDU_RESPONSE_SIZE];
                unsigned short n = 0;
                if (Mini_psam_apdu_mid(apdu, sizeof apdu, slot, response, &n) != 0 || n != 10 || response[8] != 0x90)
                    ++failures;
            }
        });
    callers.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            unsigned char count = 0, data[255] = {};
            if (Mini_sim_info_read_mid(1, 1, &count, data, 0) != 0 || count != 4 || data[3] != 0x44)
                ++failures;
            unsigned char mask = 0;
            if (Mini_psam_slotidx_get_mid(&mask) != 0 || mask != 3 || Pro_PsamSel != 1)
                ++failures;
        }
    });
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(failures, 0);

    // Each APDU sits between its own slot's power-up and power-down.
    const auto journal = sim.journal();
    size_t apdus = 0;
    for (size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].cmd != 0x04)
            continue;
        ++apdus;
        ASSERT_TRUE(i > 0 && i + 1 < journal.size());
        EXPECT_EQ(journal[i - 1].cmd, 0x02);
        EXPECT_EQ(journal[i + 1].cmd, 0x03);
        EXPECT_EQ(journal[i - 1].payload[0], journal[i].payload[0]);
        EXPECT_EQ(journal[i + 1].payload[0], journal[i].payload[0]);
    }
    EXPECT_EQ(apdus, 2u * ROUNDS);
}

}  // namespace
