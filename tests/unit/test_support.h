// Small helpers shared by the library's tests.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/packet_service.h"
#include "runtime/logout.h"

// Fixture base of the library's tests: the run-time settings are process-wide, so whatever a test
// sets (the reply wait, the log switch) is given back here, also after a failed assertion.
class SettingsRestored : public ::testing::Test {
protected:
    void TearDown() override
    {
        Pro_WaitTimeout = reply_wait_;
        PRODLL_DEBUG = log_switch_;
    }

private:
    const unsigned int reply_wait_ = Pro_WaitTimeout;
    const int log_switch_ = PRODLL_DEBUG;
};

// Captures what the library prints on standard output while it lives.
class StdoutCapture {
public:
    StdoutCapture()
    {
        fflush(stdout);
        saved_ = dup(1);
        file_ = tmpfile();
        dup2(fileno(file_), 1);
    }
    ~StdoutCapture() { restore(); }
    std::string take()
    {
        restore();
        std::string text;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
            text.append(buf, n);
        return text;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
        }
    }
    int saved_ = -1;
    FILE *file_ = nullptr;
};

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Upper-case hex of bytes, as the simulator's control commands take them.
template <typename Bytes> std::string hex_of(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes)
        hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

// The frame of the protocol around a payload, built independently of the library.
inline std::vector<unsigned char> frame_of(unsigned char type, unsigned char cmd,
                                           const std::vector<unsigned char> &payload, bool with_preamble = true)
{
    std::vector<unsigned char> f;
    if (with_preamble)
        f.assign(8, 0x55);
    f.push_back(0x04);
    const unsigned len = static_cast<unsigned>(payload.size()) + 5;
    std::vector<unsigned char> covered = {static_cast<unsigned char>(len & 0xff), static_cast<unsigned char>(len >> 8),
                                          0x00, type, cmd};
    for (unsigned char b : payload)
        covered.push_back(b);
    unsigned crc = 0;  // bitwise CRC-16/XMODEM
    for (unsigned char b : covered) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
    }
    for (unsigned char b : covered)
        f.push_back(b);
    f.push_back(static_cast<unsigned char>(crc & 0xff));
    f.push_back(static_cast<unsigned char>(crc >> 8));
    f.push_back(0x06);
    return f;
}
