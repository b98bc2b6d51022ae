// Tests that run inside `talvo-sim run`: the library opens "/dev/tcc-uart1" for real and logs to
// "/mnt/sdcard/mylog.txt" of the run's own storage.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "link/proc_com.h"
#include "runtime/logout.h"
#include "services/link.h"
#include "talvosim/client.h"
#include "test_support.h"

class SimTest : public SettingsRestored {
protected:
    void SetUp() override { ASSERT_TRUE(sim.connect()) << "not inside talvo-sim run?"; }
    void TearDown() override
    {
        Mini_handshake_release_mid();
        SettingsRestored::TearDown();
    }

    // The log file as it stands once the link is closed (closing flushes it).
    static std::string closed_log()
    {
        Mini_handshake_release_mid();
        std::ifstream in(LOG_PATH, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    template <typename F> static long long timed_ms(F &&f)
    {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }

    talvosim::Client sim;
};
