// Tests of the PS2 channel over the simulated terminal's second port, whose far end is the
// scanner model driven by `ps2 ...` control commands.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "link/proc_ps2.h"
#include "services/ps2.h"
#include "talvosim/client.h"

struct Read {
    int result;
    unsigned short len;
    std::string line;
};

class Ps2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.connect()) << "not inside talvo-sim run?";
        ASSERT_EQ(Mini_ps2_init_mid(115200, 8, 1, 0), 0);
    }
    void TearDown() override { Mini_ps2_deinit_mid(); }

    static constexpr unsigned short UNTOUCHED = 0xBEEF;

    static Read read_line(unsigned long timeout_ms)
    {
        char buffer[PS2_LINE_MAX];
        Read r{0, UNTOUCHED, ""};
        r.result = Mini_ps2_read_mid(buffer, &r.len, timeout_ms);
        if (r.result == 0 && r.len <= PS2_LINE_MAX)
            r.line.assign(buffer, r.len);
        return r;
    }

    // Entries of a /proc/self directory: open descriptors ("fd") or threads ("task").
    static int count_of(const char *what)
    {
        DIR *d = opendir((std::string("/proc/self/") + what).c_str());
        int n = 0;
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }

    talvosim::Client sim;
};
