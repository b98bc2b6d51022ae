// Fixture for tests of the device layer against the run's simulated driver.
#pragma once

#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "talvo/host_log.h"
#include "talvosim/flash_torch.h"
#include "torch_flash_dev.h"

namespace ft = talvosim::flash_torch;
namespace hl = talvo::host_log;

// A line shorter than the prefix does not match. The prefix "open " counts both "open flags=" and
// "open refused" lines, so tests that tell them apart pass the longer text.
inline size_t countStarting(const std::vector<std::string> &lines, const std::string &prefix)
{
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string &l) { return l.compare(0, prefix.size(), prefix) == 0; }));
}

inline std::string hex(unsigned long request)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%lx", request);
    return buf;
}

class DeviceLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several tests look for debug lines, which a higher minimum priority would drop.
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        ASSERT_EQ(access(ft::kStateDir, F_OK) == 0 || mkdir(ft::kStateDir, 0777) == 0, true)
            << "run inside talvo-sim run";
        capture_ = std::make_unique<hl::StderrCapture>();
    }
    void TearDown() override
    {
        // Gives back each open the test left over, so the device layer's user count, which
        // outlives a test in one process, does not leak into the next.
        while (opened_-- > 0)
            torch_flash_close_dev(fbHandle);
    }

    int open()
    {
        // A refused open adds no user and must not be closed by TearDown.
        int fd = torch_flash_open_dev();
        if (fd >= 0)
            ++opened_;
        return fd;
    }
    // Pair each call with a successful open(): the count drops whatever the layer does with the
    // descriptor.
    void close(int fd)
    {
        torch_flash_close_dev(fd);
        --opened_;
    }

    // Log records of the device layer, which logs with a null tag.
    std::vector<hl::Record> logged()
    {
        std::vector<hl::Record> mine;
        for (auto &r : hl::parse(capture_->text()))
            if (r.tag == hl::nullTag(program_invocation_name))
                mine.push_back(r);
        return mine;
    }
    bool logged(char prio, const std::string &message)
    {
        // The message must match whole, including a trailing newline.
        auto records = logged();
        return std::any_of(records.begin(), records.end(),
                           [&](const hl::Record &r) { return r.priority == prio && r.message == message; });
    }

    // Replacing it in mid-test makes logged() start again from no lines.
    std::unique_ptr<hl::StderrCapture> capture_;
    int opened_ = 0;
};
