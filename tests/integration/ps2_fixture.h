// Tests of the PS2 channel over the simulated terminal's second port, whose far end is the
// scanner model driven by `ps2 ...` control commands.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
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

    // Open descriptors ("fd"), or the threads that have not ended ("task"; a joined thread's
    // entry can outlive the join by a moment).
    static int count_of(const char *what)
    {
        const std::string dir = std::string("/proc/self/") + what;
        const bool threads = dir == "/proc/self/task";
        DIR *d = opendir(dir.c_str());
        int n = 0;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            if (threads) {
                std::ifstream stat(dir + "/" + e->d_name + "/stat");
                std::string line;
                std::getline(stat, line);
                const size_t paren = line.rfind(')');
                if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z' ||
                    line[paren + 2] == 'X')
                    continue;
            }
            ++n;
        }
        closedir(d);
        return n;
    }

    talvosim::Client sim;
};
