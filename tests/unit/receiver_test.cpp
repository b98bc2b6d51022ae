/*
 * Feeds raw bytes to the receiver and checks which replies come out of the packet service.
 * OnDataRecv puts a chunk into the link's receive ring, rxbuf_proc then runs the state machine
 * over it, and delivered() collects the finished replies from the system channel. Both steps run
 * on the test's own thread, so nothing has to be waited for and every read uses a timeout of 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/proc_com.h"
#include "protocol/packet_service.h"
#include "runtime/events.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Drives the frame state machine directly, without a port or a processing thread.
class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A second Pro_BufInit keeps what the rings hold, so the channels are closed first to keep
        // replies of an earlier test out.
        Pro_BufDeinit();
        Pro_BufInit();
    }
    void TearDown() override { Pro_BufDeinit(); }

    // A chunk of 0 sends everything at once. Otherwise a processing pass follows each chunk, so a
    // frame cut between chunks arrives only if the state machine keeps its place from pass to
    // pass.
    void receive(const Bytes &bytes, size_t chunk = 0)
    {
        if (chunk == 0)
            chunk = bytes.size();
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            CProcCom::OnDataRecv(&link, reinterpret_cast<char *>(const_cast<unsigned char *>(&bytes[at])),
                                 static_cast<unsigned short>(n));
            link.rxbuf_proc();
        }
    }

    // The payloads of the system replies that reached the packet service, in order.
    std::vector<Bytes> delivered()
    {
        std::vector<Bytes> all;
        _protocol_pdu_out out;
        // A reply without payload still counts and adds an empty entry, which differs from no
        // reply at all.
        while (Pro_Service_GetPacket(0, 0x02, 0, &out))
            all.emplace_back(out.data, out.data + out.len);
        return all;
    }

    CProcCom link;
};

TEST_F(ReceiverTest, ExampleFrameInOneChunkOrByteByByte)
{
    for (size_t chunk : {0u, 1u}) {
        receive(frame_of(0, 2, {}), chunk);
        EXPECT_EQ(delivered(), std::vector<Bytes>{Bytes{}}) << chunk;
    }
}

TEST_F(ReceiverTest, PreambleMustBeExactlyEight)
{
    Bytes nine = frame_of(0, 2, {7});
    nine.insert(nine.begin(), 0x55);
    receive(nine);
    EXPECT_TRUE(delivered().empty());
    // The good frame shows that the state machine recovers after refusing the one with nine
    // preamble bytes.
    receive(frame_of(0, 2, {7}));
    EXPECT_EQ(delivered(), std::vector<Bytes>{Bytes{7}});
}

TEST_F(ReceiverTest, PreambleBytesInsideThePayload)
{
    const Bytes three = {0x01, 0x55, 0x55, 0x55, 0x02};
    receive(frame_of(0, 2, three));
    EXPECT_EQ(delivered(), std::vector<Bytes>{three});

    // Eight 0x55 in a row look like a new preamble, so a frame with such a payload does not
    // arrive.
    Bytes eight = {0x01};
    eight.insert(eight.end(), 8, 0x55);
    eight.push_back(0x02);
    receive(frame_of(0, 2, eight));
    EXPECT_TRUE(delivered().empty());
}

TEST_F(ReceiverTest, EndByteInsideThePayloadDoesNotEndTheFrame)
{
    const Bytes payload = {0x01, 0x06, 0x02, 0x06};
    receive(frame_of(0, 2, payload), 3);
    EXPECT_EQ(delivered(), std::vector<Bytes>{payload});
}

TEST_F(ReceiverTest, LongestFrameAcceptedOneMoreAbandonsAndEmptiesTheRing)
{
    // Replies this long only fit the PSAM ring.
    auto psam_delivered = [] {
        _protocol_pdu_out out;
        return Pro_Service_GetPacket(3, 1, 0, &out) ? int(out.len) : -1;
    };
    // With the six bytes before the payload and three after it, 1015 bytes make 1024 without the
    // preamble, the longest frame accepted.
    receive(frame_of(3, 1, Bytes(1015, 0x11)));
    EXPECT_EQ(psam_delivered(), 1015);

    // The rest of the chunk after an abandoned frame is discarded with it.
    Bytes stream = frame_of(3, 1, Bytes(1016, 0x11));
    const Bytes next = frame_of(3, 1, {1});
    stream.insert(stream.end(), next.begin(), next.end());
    receive(stream);
    EXPECT_EQ(psam_delivered(), -1);
    EXPECT_EQ(link.rxbuf_cnt, 0);
    receive(next);
    EXPECT_EQ(psam_delivered(), 1);
}

TEST_F(ReceiverTest, TwoFramesBackToBack)
{
    Bytes both = frame_of(0, 2, {1});
    const Bytes second = frame_of(0, 2, {2});
    both.insert(both.end(), second.begin(), second.end());
    receive(both);
    EXPECT_EQ(delivered(), (std::vector<Bytes>{{1}, {2}}));
}

TEST_F(ReceiverTest, GarbageAndBrokenFramesBeforeTheRealOne)
{
    Bytes stream = {0x00, 0x13, 0x55, 0x04, 0x99};
    Bytes broken = frame_of(0, 2, {5});
    // This is the second CRC byte, just ahead of the end byte, so the frame keeps its shape and
    // fails only on the CRC.
    broken[broken.size() - 2] ^= 0xff;  // CRC
    stream.insert(stream.end(), broken.begin(), broken.end());
    const Bytes real = frame_of(0, 2, {6});
    stream.insert(stream.end(), real.begin(), real.end());
    receive(stream, 5);
    EXPECT_EQ(delivered(), std::vector<Bytes>{Bytes{6}});
}

TEST_F(ReceiverTest, ReceiveRingDropsWhatDoesNotFit)
{
    // 2048 bytes of noise fill the ring before the processing pass; the frame after them is lost.
    Bytes stream(2048, 0x00);
    const Bytes f = frame_of(0, 2, {1});
    stream.insert(stream.end(), f.begin(), f.end());
    // All bytes come in one call with no pass between, so the ring keeps the first 2048 and drops
    // the later ones, here the whole frame.
    CProcCom::OnDataRecv(&link, reinterpret_cast<char *>(stream.data()), static_cast<unsigned short>(stream.size()));
    EXPECT_EQ(link.rxbuf_cnt, 2048);
    link.rxbuf_proc();
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(link.rxbuf_cnt, 0);
}

}  // namespace
