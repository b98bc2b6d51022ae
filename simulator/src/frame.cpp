/*
 * Builds outgoing frames and picks incoming ones out of a byte stream cut into arbitrary chunks.
 * Each byte goes through step, which hunts for a preamble and start byte, reads the length and
 * counts off the body. finish delivers a frame whose end byte is in place; fail delivers a damaged
 * one and hands bytes back for feed to search again. The state lasts between calls, so a parser
 * must see its line's bytes in order.
 */
#include "frame.h"

#include <algorithm>
#include <cstddef>

namespace talvosim {

// Works from the top bit down. The single byte 0x01 enters as 0x0100, reaches 0x8000 after seven
// shifts and becomes 0x1021 on the eighth; no input gives 0.
uint16_t crc16_xmodem(const uint8_t *data, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::vector<uint8_t> build_frame(uint8_t type, uint8_t cmd, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> f(kPreambleLen, kPreambleByte);
    // Counts reserved, type, cmd, payload and the two CRC bytes, so an empty payload gives 5. The
    // CRC covers equally many bytes, but starts at the length field and stops before itself, so
    // len serves for both.
    const size_t len = payload.size() + 5;
    f.push_back(kStartByte);
    f.push_back(static_cast<uint8_t>(len & 0xFF));
    f.push_back(static_cast<uint8_t>((len >> 8) & 0xFF));
    f.push_back(0x00);
    f.push_back(type);
    f.push_back(cmd);
    f.insert(f.end(), payload.begin(), payload.end());
    const uint16_t crc = crc16_xmodem(f.data() + kPreambleLen + 1, len);
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(kEndByte);
    return f;
}

void FrameParser::feed(const uint8_t *data, size_t n, std::vector<Frame> &out)
{
    std::vector<uint8_t> replay, again;
    for (size_t i = 0; i < n; ++i) {
        step(data[i], out, replay);
        // Bytes given back by a failed frame are searched again before the rest of the input; a
        // frame failing among them gives nothing back (see fail), so this runs once.
        if (replay.empty())
            continue;
        again.swap(replay);
        replaying_ = true;
        for (uint8_t b : again)
            step(b, out, replay);
        replaying_ = false;
        replay.clear();
    }
}

void FrameParser::step(uint8_t b, std::vector<Frame> &out, std::vector<uint8_t> &replay)
{
    switch (state_) {
    case State::kHunt:
        if (b == kStartByte && run_ >= kPreambleLen) {
            // However long the preamble ran, cur_ starts with exactly eight of its bytes. That
            // fixes the offsets used below: length at 9 and 10, type at 12, cmd at 13, payload
            // from 14.
            cur_.assign(kPreambleLen, kPreambleByte);
            cur_.push_back(b);
            cur_searched_ = 0;
            state_ = State::kLength;
            need_ = 2;
        }
        run_ = (b == kPreambleByte) ? run_ + 1 : 0;
        return;
    case State::kLength:
        cur_.push_back(b);
        if (replaying_)
            cur_searched_ = cur_.size();
        if (--need_ > 0)
            return;
        {
            const size_t len = cur_[9] | (cur_[10] << 8);
            // Judged before the body is awaited: a claimed length of 0xFFFF fails here instead of
            // swallowing the next 65536 bytes.
            if (len < 5 || len - 5 > kMaxRequestPayload) {
                fail(out, replay);
                return;
            }
            // reserved, type, cmd and payload (len - 2), then CRC (2) and end byte (1)
            need_ = len + 1;
            state_ = State::kBody;
        }
        return;
    case State::kBody:
        cur_.push_back(b);
        if (replaying_)
            cur_searched_ = cur_.size();
        if (--need_ == 0)
            finish(out, replay);
        return;
    }
}

void FrameParser::finish(std::vector<Frame> &out, std::vector<uint8_t> &replay)
{
    if (cur_.back() != kEndByte) {
        fail(out, replay);
        return;
    }
    Frame f;
    const size_t len = cur_[9] | (cur_[10] << 8);
    f.type = cur_[12];
    f.cmd = cur_[13];
    f.payload.assign(cur_.begin() + 14, cur_.begin() + 14 + (len - 5));
    const uint16_t crc = crc16_xmodem(cur_.data() + 9, len);
    // A wrong CRC is only flagged. The end byte was in place, so the frame is delivered and none
    // of its bytes are searched again.
    f.crc_ok = cur_[9 + len] == (crc & 0xFF) && cur_[10 + len] == (crc >> 8);
    f.length_ok = true;
    f.raw.swap(cur_);
    out.push_back(std::move(f));
    cur_.clear();
    state_ = State::kHunt;
    run_ = 0;
}

void FrameParser::fail(std::vector<Frame> &out, std::vector<uint8_t> &replay)
{
    Frame f;
    if (cur_.size() > 12)
        f.type = cur_[12];
    if (cur_.size() > 13)
        f.cmd = cur_[13];
    const size_t len = cur_.size() >= 11 ? (cur_[9] | (cur_[10] << 8)) : 0;
    if (cur_.size() > 14) {
        size_t end = cur_.size();
        // Keeps the CRC and end byte out of the payload: with length 7 and 19 bytes collected, end
        // is 16 and two bytes are taken.
        if (len >= 5 && 14 + (len - 5) < end)
            end = 14 + (len - 5);
        f.payload.assign(cur_.begin() + 14, cur_.begin() + end);
    }
    if (cur_.size() >= 11) {
        const size_t have = cur_.size() - 9;
        // The size test comes first because the CRC may not have arrived; it keeps the lambda from
        // reading past cur_.
        f.crc_ok = have >= len + 2 && [&] {
            const uint16_t crc = crc16_xmodem(cur_.data() + 9, len);
            return cur_[9 + len] == (crc & 0xFF) && cur_[10 + len] == (crc >> 8);
        }();
    }
    f.length_ok = false;
    // A frame that began among given-back bytes started during a replay: all of cur_ was searched.
    if (replaying_)
        cur_searched_ = cur_.size();
    // If the first 20 bytes of a frame were searched before and it fails at 50, only bytes 20 to
    // 49 go back. This must precede the swap, which empties cur_.
    const size_t from = std::max(kPreambleLen + 1, cur_searched_);
    if (from < cur_.size())
        replay.assign(cur_.begin() + static_cast<std::ptrdiff_t>(from), cur_.end());
    f.raw.swap(cur_);
    out.push_back(std::move(f));
    cur_.clear();
    state_ = State::kHunt;
    run_ = 0;
}

void FrameParser::abandon(std::vector<Frame> &out)
{
    if (state_ == State::kHunt)
        return;
    std::vector<uint8_t> stale;  // the bytes of a frame that stopped arriving are not searched again
    fail(out, stale);
}

}  // namespace talvosim
