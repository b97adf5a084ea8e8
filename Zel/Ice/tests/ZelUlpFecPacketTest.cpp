/*
 * Exercises the ULP FEC packet, the encoder that fills such packets and the XOR kernels under
 * them. Most tests follow one path: media packets are added to the parity, the ones that arrived
 * are subtracted, and the single one left is rebuilt and compared with its original bytes. The
 * rest pin the wire format, the 48-packet span, refusals that must leave the parity as it was, and
 * header updates racing with adds on another thread. The fixture holds one packet, constructed
 * before each test and destructed after it, so a test that wants a fresh one must destruct and
 * construct it in pairs.
 */
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelUlpFecPacket.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelUlpFecXorKernels.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Ice/tests/FecTestSupport.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

const uint32_t kSsrc = 0x11223344;

class UlpFecPacket : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Tests here look up the media connection's log category to capture messages, so both
        // layers are started before the first of them runs.
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    void SetUp() override { ZelUlpFecPacketConstruct(&fec_, allocator_.get()); }
    void TearDown() override { ZelUlpFecPacketDestruct(&fec_); }

    // The built packet lives only for this call, while later checks read the parity after it is
    // gone. Whatever the FEC packet needs from it must be taken in before the return.
    ZelBool Add(const MediaPacket& m)
    {
        BuiltPacket p(m, kSsrc, allocator_.get());
        return ZelUlpFecPacketAddMedia(&fec_, &p.header, &p.payload);
    }
    ZelBool Subtract(const MediaPacket& m)
    {
        BuiltPacket p(m, kSsrc, allocator_.get());
        return ZelUlpFecPacketSubtractMedia(&fec_, &p.header, &p.payload);
    }
    // Writing does not use the packet up: tests call this between adds to compare the parity
    // before and after a step.
    Bytes Written()
    {
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, NULL);
        EXPECT_TRUE(ZelUlpFecPacketWrite(&fec_, &out, allocator_.get()));
        Bytes bytes = BytesOf(&out);
        ZelDataBufferDestruct(&out);
        return bytes;
    }

    ZelTestAllocator allocator_;
    ZelUlpFecPacket fec_;
};

TEST_F(UlpFecPacket, MaskWidthFollowsTheSpan)
{
    // 1000 to 1015 are offsets 0 to 15 and fill the 16-bit mask exactly. The mask starts at byte
    // 12, so the headers take 14 bytes, and ten bytes of payload parity follow.
    for (uint16_t s = 1000; s < 1016; ++s)
        ASSERT_TRUE(Add(SimplePacket(s, 10)));
    Bytes shortMask = Written();
    ASSERT_EQ(shortMask.size(), 14u + 10u);
    EXPECT_EQ(shortMask[0] & 0x40, 0); // L clear
    EXPECT_EQ(shortMask[12], 0xFF);
    EXPECT_EQ(shortMask[13], 0xFF);
    EXPECT_EQ(ZelUlpFecPacketGetSize(&fec_), shortMask.size());

    // Offset 16 is the first that a 16-bit mask cannot hold, so the mask grows to 48 bits and the
    // headers from 14 to 18 bytes. Seventeen leading ones give FF FF 80, then three zero bytes.
    ASSERT_TRUE(Add(SimplePacket(1016, 10)));
    Bytes longMask = Written();
    ASSERT_EQ(longMask.size(), 18u + 10u);
    EXPECT_EQ(longMask[0] & 0x40, 0x40);
    EXPECT_EQ(Bytes(longMask.begin() + 12, longMask.begin() + 18), (Bytes{0xFF, 0xFF, 0x80, 0, 0, 0}));

    // Both widths parse back to the same packet.
    for (const Bytes& wire : {shortMask, longMask})
    {
        ZelDataBuffer in = BufferOf(wire, allocator_.get());
        ZelUlpFecPacket parsed;
        ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&parsed, &in), nullptr);
        EXPECT_EQ(parsed.snBase, 1000);
        EXPECT_EQ(ZelUlpFecPacketFirstSeq(&parsed), 1000);
        // The size tells the two forms apart: 14 + 10 = 24 is the short one, whose last packet is
        // 1015.
        EXPECT_EQ(ZelUlpFecPacketLastSeq(&parsed), wire.size() == 24 ? 1015 : 1016);
        EXPECT_EQ(parsed.data.size, 10u);
        ZelUlpFecPacketDestruct(&parsed);
        ZelDataBufferDestruct(&in);
    }
}

TEST_F(UlpFecPacket, SpanAndRepeatLimits)
{
    struct Case
    {
        // These are added first, then seq is tried against them. The mask has 48 bits, so the
        // newest packet may lie at most 47 after the oldest, counted modulo 65536.
        std::vector<uint16_t> have;
        uint16_t seq;
        bool accepted;
    } cases[] = {
        {{60}, 107, true},   // offset 47
        {{60}, 108, false},  // offset 48
        {{60}, 13, true},    // the base moves back to 13
        {{60}, 12, false},
        {{100}, 100, false}, // a repeat
        {{65530}, 5, true},  // across the wrap
        {{65530, 5}, 65494, true},  // 5 - 65494 = 47
        {{65530, 5}, 65493, false},
    };
    for (const Case& c : cases)
    {
        ZelUlpFecPacketDestruct(&fec_);
        ZelUlpFecPacketConstruct(&fec_, allocator_.get());
        for (uint16_t s : c.have)
            ASSERT_TRUE(Add(SimplePacket(s, 4)));
        // CanAdd has to be asked before Add: once the packet is in, its number is a repeat and
        // would be refused.
        EXPECT_EQ(ZelUlpFecPacketCanAdd(&fec_, c.seq), c.accepted) << c.seq;
        EXPECT_EQ(Add(SimplePacket(c.seq, 4)), c.accepted) << c.seq;
        if (c.accepted)
        {
            EXPECT_TRUE(ZelUlpFecPacketProtects(&fec_, c.seq));
            EXPECT_EQ(fec_.snBase, ZelUlpFecPacketFirstSeq(&fec_)); // the sender's base is its first packet
        }
    }
}

TEST_F(UlpFecPacket, AddingAfterASubtractionKeepsTheSpanFromTheFirstProtectedPacket)
{
    ASSERT_TRUE(Add(SimplePacket(10, 4)));
    ASSERT_TRUE(Add(SimplePacket(11, 4)));
    ASSERT_TRUE(Subtract(SimplePacket(10, 4)));
    // Counted from 10, which is no longer protected, 58 would be at offset 48 and refused. The
    // span has to be measured from the first packet still in the mask, not from the first ever
    // added.
    ASSERT_TRUE(ZelUlpFecPacketCanAdd(&fec_, 58)); // 47 after 11, the first still protected
    ASSERT_TRUE(Add(SimplePacket(58, 4)));
    EXPECT_TRUE(ZelUlpFecPacketProtects(&fec_, 11));
    EXPECT_TRUE(ZelUlpFecPacketProtects(&fec_, 58));
    EXPECT_FALSE(ZelUlpFecPacketProtects(&fec_, 10));
    EXPECT_EQ(ZelUlpFecPacketFirstSeq(&fec_), 11);
    EXPECT_EQ(ZelUlpFecPacketLastSeq(&fec_), 58);
}

TEST_F(UlpFecPacket, RecoversTheOneMissingPacketExactly)
{
    // The three differ in length and in header fields, so a mistake in any recovery field or in
    // the padding of shorter packets shows up in the rebuilt bytes.
    MediaPacket a = SimplePacket(10, 40);
    MediaPacket b = SimplePacket(11, 7);
    b.csrcs = {0xAABBCCDD, 0x01020304};
    b.extension = true;
    b.extensionBody = {0x10, 0xAB, 0x00, 0x00};
    b.marker = 1;
    b.payloadType = 111;
    MediaPacket c = SimplePacket(12, 120);
    c.padding = 1;
    for (const MediaPacket* m : {&a, &b, &c})
        ASSERT_TRUE(Add(*m));
    // Recovery needs exactly one packet left in the parity. With three in it, the XOR is a mix of
    // all of them.
    EXPECT_FALSE(ZelUlpFecPacketCanRecover(&fec_));
    ASSERT_TRUE(Subtract(a));
    ASSERT_TRUE(Subtract(c));
    // XOR is its own inverse, so a second subtraction would put c back into the parity. The
    // cleared mask bit is what lets the call refuse it.
    EXPECT_FALSE(Subtract(c)); // no longer protected
    ASSERT_TRUE(ZelUlpFecPacketCanRecover(&fec_));

    ZelRtpHeader header;
    ZelDataBuffer payload;
    // The caller supplies the SSRC, as the parity does not carry it. The length left over is b's
    // alone: 8 bytes of CSRCs, 4 of extension header, 4 of extension body and 7 of payload make
    // 23, and taking off the 16 header bytes leaves the 7 checked below.
    ASSERT_TRUE(ZelUlpFecPacketRecover(&fec_, kSsrc, &header, &payload));
    BuiltPacket original(b, kSsrc, allocator_.get());
    EXPECT_EQ(WireOf(&header, &payload), WireOf(&original.header, &original.payload));
    EXPECT_EQ(payload.size, 7u); // from the length recovery, not the longer protected data
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
}

TEST_F(UlpFecPacket, RecoveryChecksWhatTheDataAnnounces)
{
    // Each case: CC, X, length recovery and protected bytes of a packet missing seq 7.
    struct Case
    {
        const char* name;
        uint8_t cc;
        uint8_t x;
        uint16_t length;
        Bytes data;
        bool ok;
    } cases[] = {
        {"plain", 0, 0, 3, {1, 2, 3, 4}, true},
        {"data shorter than length", 0, 0, 5, {1, 2, 3, 4}, false},
        {"csrcs beyond length", 2, 0, 4, {1, 2, 3, 4, 5, 6, 7, 8}, false},
        {"extension header beyond length", 0, 1, 2, {0xBE, 0xDE, 0, 0}, false},
        {"extension body beyond length", 0, 1, 8, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}, false},
        {"extension exact", 0, 1, 8, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4}, true},
    };
    // The last two cases differ in the extension's word count. Two words need 4 + 8 = 12 bytes,
    // more than the announced 8; one word needs 4 + 4 = 8 and fits with an empty payload. In the
    // CSRC case the data does hold the 8 bytes, but the announced length of 4 does not, and the
    // length decides.
    for (const Case& c : cases)
    {
        ZelUlpFecPacket f;
        ZelUlpFecPacketConstruct(&f, allocator_.get());
        f.snBase = 7;
        // The top bit of the 48-bit mask stands for snBase itself, so the one missing packet is 7.
        f.mask = 1ull << 47;
        f.ccRecovery = c.cc;
        f.xRecovery = c.x;
        f.lengthRecovery = c.length;
        // The packet owns this buffer from here on; destructing f releases it.
        f.data = BufferOf(c.data, allocator_.get());
        ZelRtpHeader header;
        ZelDataBuffer payload;
        ZelBool ok = ZelUlpFecPacketRecover(&f, kSsrc, &header, &payload);
        EXPECT_EQ(ok, c.ok) << c.name;
        // The outputs are destructed only after a successful recovery; a refused one hands nothing
        // over.
        if (ok)
        {
            EXPECT_EQ(header.sequenceNumber, 7);
            // The length recovery counts what follows the fixed 12 header bytes. In the plain case
            // that is 3, so the fourth protected byte must not reach the payload.
            EXPECT_EQ(ZelRtpHeaderGetSize(&header) - 12 + payload.size, c.length) << c.name;
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&header);
        }
        ZelUlpFecPacketDestruct(&f);
    }
}

TEST_F(UlpFecPacket, ParsesLevelZeroAndRefusesTruncation)
{
    // Protection length 8, 16-bit mask protecting snBase 0x0102 and the packet after it.
    Bytes wire = {0x00, 0x60, 0x01, 0x02, 0, 0, 0x0B, 0xB8, 0x00, 0x08, 0x00, 0x08, 0xC0, 0x00,
                  1,    2,    3,    4,    5, 6, 7,    8};
    {
        ZelLogCapture log(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_Fec), {ZEL_LOGLEVEL_INFO});
        // Bytes past the protection length are skipped, not refused. They must not end up in the
        // parsed data either, which is compared with the 8 protected bytes in both rounds.
        for (size_t extra : {0, 2})
        {
            Bytes w = wire;
            w.resize(wire.size() + extra, 0xEE);
            ZelDataBuffer in = BufferOf(w, allocator_.get());
            ZelUlpFecPacket parsed;
            ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&parsed, &in), nullptr);
            EXPECT_EQ(parsed.ptRecovery, 0x60);
            EXPECT_EQ(parsed.tsRecovery, 3000u);
            EXPECT_EQ(parsed.lengthRecovery, 8);
            EXPECT_EQ(ZelUlpFecPacketFirstSeq(&parsed), 0x0102);
            EXPECT_EQ(ZelUlpFecPacketLastSeq(&parsed), 0x0103);
            EXPECT_EQ(BytesOf(&parsed.data), Bytes(wire.begin() + 14, wire.end()));
            ZelUlpFecPacketDestruct(&parsed);
            ZelDataBufferDestruct(&in);
        }
        // One message for two parses: the round without extra bytes must stay silent.
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Ignoring FEC layers 1+ (2 extra bytes) in ULP FEC packet"});
    }
    Bytes longMask = wire;
    longMask[0] |= 0x40; // now the mask needs 6 bytes and the data runs short
    // The complete wire is 14 + 8 = 22 bytes. The first bad form is one byte short of the headers,
    // the second one byte short of the data, and the third would need 18 + 8 = 26.
    for (const Bytes& bad : {Bytes(wire.begin(), wire.begin() + 13), Bytes(wire.begin(), wire.end() - 1), longMask})
    {
        ZelDataBuffer in = BufferOf(bad, allocator_.get());
        ZelUlpFecPacket parsed;
        EXPECT_EQ(ZelUlpFecPacketConstructFromPayload(&parsed, &in), nullptr) << bad.size();
        // A refused parse must still leave the packet in a state that can be destructed.
        ZelUlpFecPacketDestruct(&parsed);
        ZelDataBufferDestruct(&in);
    }
}

TEST_F(UlpFecPacket, UpdateHeaderMatchesAddingTheNewHeader)
{
    MediaPacket before = SimplePacket(20, 30);
    before.extension = true;
    before.extensionBody = {0x10, 0, 0, 0};
    MediaPacket after = before;
    after.extensionBody = {0x10, 0x7F, 0, 0};
    ASSERT_TRUE(Add(SimplePacket(19, 50)));
    ASSERT_TRUE(Add(before));
    {
        BuiltPacket o(before, kSsrc, allocator_.get());
        BuiltPacket n(after, kSsrc, allocator_.get());
        // Only headers are passed: the payload is the same before and after, so its share of the
        // parity does not change.
        EXPECT_TRUE(ZelUlpFecPacketUpdateHeader(&fec_, &o.header, &n.header));
        MediaPacket other = after;
        // The mask bit belongs to the old number, so a header with another number cannot take its
        // place.
        other.seq = 21;
        BuiltPacket wrongSeq(other, kSsrc, allocator_.get());
        EXPECT_FALSE(ZelUlpFecPacketUpdateHeader(&fec_, &o.header, &wrongSeq.header));
        MediaPacket longer = after;
        // One CSRC makes the header four bytes longer, which would shift the payload within the
        // protected bytes, so the parity could not be corrected from the headers alone.
        longer.csrcs = {1};
        BuiltPacket wrongSize(longer, kSsrc, allocator_.get());
        EXPECT_FALSE(ZelUlpFecPacketUpdateHeader(&fec_, &o.header, &wrongSize.header));
    }
    // Compared with parity built from the final header from the start. This also shows that the
    // two refused updates changed nothing.
    EXPECT_EQ(Written(), FecPayloadOf({SimplePacket(19, 50), after}, kSsrc, allocator_.get()));
}

TEST_F(UlpFecPacket, RefusesAPacketTheLengthRecoveryCannotHold)
{
    // The protected length is the header after its fixed 12 bytes plus the payload.
    struct Case
    {
        const char* name;
        std::vector<uint32_t> csrcs;
        size_t payload;
        // The length field has 16 bits, so 0xFFFF is the limit. One CSRC takes 4 bytes: 4 + 0xFFFC
        // = 0x10000 is one too many, while 4 + 0xFFFB = 0xFFFF just fits.
        bool accepted;
    } cases[] = {
        {"payload of 0x10000", {}, 0x10000, false},
        {"a csrc and a payload of 0xFFFC", {0xCAFE}, 0xFFFC, false},
        {"payload of 0xFFFF", {}, 0xFFFF, true},
        {"a csrc and a payload of 0xFFFB", {0xCAFE}, 0xFFFB, true},
    };
    const MediaPacket first = SimplePacket(40, 100);
    for (const Case& c : cases)
    {
        ZelUlpFecPacketDestruct(&fec_);
        ZelUlpFecPacketConstruct(&fec_, allocator_.get());
        ASSERT_TRUE(Add(first));
        // A refusal must come before anything is changed, so the bytes, mask and base are kept for
        // comparison. 41 directly follows 40, which rules out the span as the cause.
        const Bytes before = Written();
        const uint64_t mask = fec_.mask;
        const uint16_t base = fec_.snBase;
        MediaPacket big = SimplePacket(41, c.payload);
        big.csrcs = c.csrcs;
        ASSERT_EQ(Add(big), c.accepted) << c.name;
        if (!c.accepted)
        {
            EXPECT_EQ(Written(), before) << c.name;
            EXPECT_EQ(fec_.mask, mask) << c.name;
            EXPECT_EQ(fec_.snBase, base) << c.name;
            EXPECT_FALSE(ZelUlpFecPacketProtects(&fec_, 41)) << c.name;
            continue;
        }
        // The longest packet taken is still rebuilt whole.
        ASSERT_TRUE(Subtract(first));
        ZelRtpHeader header;
        ZelDataBuffer payload;
        ASSERT_TRUE(ZelUlpFecPacketRecover(&fec_, kSsrc, &header, &payload)) << c.name;
        BuiltPacket original(big, kSsrc, allocator_.get());
        EXPECT_EQ(WireOf(&header, &payload), WireOf(&original.header, &original.payload)) << c.name;
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
}

TEST_F(UlpFecPacket, HeadersUpdatedOnTheShaperThreadWhileMediaIsAddedKeepTheParity)
{
    // As in the sender: each packet goes in with placeholder extensions, and its final header is
    // swapped in on the shaper's thread while the encoder thread adds the packets after it. Growing
    // payloads make each add move the protected bytes.
    std::vector<MediaPacket> sent, leaving;
    std::vector<std::unique_ptr<BuiltPacket>> sentBuilt, leavingBuilt;
    for (uint16_t i = 0; i < ZEL_ULPFEC_MAX_SPAN; ++i)
    {
        MediaPacket m = SimplePacket((uint16_t)(3000 + i), 20 + 9 * i);
        m.extension = true;
        m.extensionBody = Bytes(8, 0);
        MediaPacket f = m;
        f.extensionBody = {0x10, (uint8_t)i, 0x21, (uint8_t)(i * 3), (uint8_t)(i * 5), 0, 0, 0};
        // The marker changes too, so an update has to correct the fixed header fields as well as
        // the extension bytes.
        f.marker = !m.marker;
        sent.push_back(m);
        leaving.push_back(f);
        sentBuilt.push_back(std::make_unique<BuiltPacket>(m, kSsrc, allocator_.get()));
        leavingBuilt.push_back(std::make_unique<BuiltPacket>(f, kSsrc, allocator_.get()));
    }
    const Bytes expected = FecPayloadOf(leaving, kSsrc, allocator_.get());
    // Repeated because the overlap of the two threads differs from round to round.
    for (int round = 0; round < 200; ++round)
    {
        ZelUlpFecPacketDestruct(&fec_);
        ZelUlpFecPacketConstruct(&fec_, allocator_.get());
        std::atomic<size_t> added{0};
        // Each vector is written by one thread and read only after the join, so neither needs a
        // lock. Results are collected rather than asserted on the spot: an ASSERT that returned
        // from the test while the thread was still joinable would end the process through
        // std::terminate.
        std::vector<char> addedOk(sent.size()), updatedOk(sent.size());
        std::thread shaper(
            [&]
            {
                for (size_t i = 0; i < sent.size(); ++i)
                {
                    // Header i may be swapped only once packet i is in the parity. The acquire
                    // load pairs with the release store after each add. Nothing holds back the
                    // adds after i, so they can run during the update, and that overlap is what is
                    // tested.
                    while (added.load(std::memory_order_acquire) <= i)
                        std::this_thread::yield();
                    updatedOk[i] =
                        ZelUlpFecPacketUpdateHeader(&fec_, &sentBuilt[i]->header, &leavingBuilt[i]->header);
                }
            });
        for (size_t i = 0; i < sent.size(); ++i)
        {
            addedOk[i] = ZelUlpFecPacketAddMedia(&fec_, &sentBuilt[i]->header, &sentBuilt[i]->payload);
            added.store(i + 1, std::memory_order_release);
        }
        shaper.join();
        ASSERT_EQ(addedOk, std::vector<char>(sent.size(), 1)) << round;
        ASSERT_EQ(updatedOk, std::vector<char>(sent.size(), 1)) << round;
        ASSERT_EQ(Written(), expected) << round;
    }
}

TEST_F(UlpFecPacket, EncoderClosesPacketsAtTheSpanAndOnFlush)
{
    ZelUlpFecEncoder encoder;
    ZelUlpFecEncoderConstruct(&encoder, allocator_.get());
    ZelList<ZelSharedPtr> completed;
    ZelListConstructDefault(&completed, allocator_.get());
    ZelList<ZelSharedPtr> protecting;
    ZelListConstructDefault(&protecting, allocator_.get());
    // The numbers wrap on the way, 65500 + 50 becoming 14, so the loop ends on equality; a
    // less-than test would stop it at once.
    for (uint16_t s = 65500; s != (uint16_t)(65500 + 50); ++s) // 48 fill one packet; 49 starts the next
    {
        BuiltPacket p(SimplePacket(s, 16 + s % 5), kSsrc, allocator_.get());
        ZelListClear(&protecting);
        // The flag that ends the block is set only for the last packet. The first FEC packet must
        // therefore close because its span is full, the second because of the flush.
        ASSERT_TRUE(ZelUlpFecEncoderAddPacket(&encoder, &p.header, &p.payload, s == (uint16_t)(65500 + 49), &protecting,
                                              &completed));
        ASSERT_EQ(ObjectsOf(&protecting).size(), 1u);
    }
    ASSERT_EQ(ObjectsOf(&completed).size(), 2u);
    // These are borrowed pointers: the list's shared pointers keep the packets alive, so a and b
    // are valid only until the list is cleared.
    const ZelUlpFecPacket* a = static_cast<const ZelUlpFecPacket*>(ObjectsOf(&completed)[0]);
    const ZelUlpFecPacket* b = static_cast<const ZelUlpFecPacket*>(ObjectsOf(&completed)[1]);
    EXPECT_EQ(ZelUlpFecPacketFirstSeq(a), 65500);
    EXPECT_EQ(ZelUlpFecPacketLastSeq(a), (uint16_t)(65500 + 47));
    // All 48 bits are set: 65500 up to 11, which is 65547 modulo 65536, with no gap. The second
    // packet then covers 12 and 13.
    EXPECT_EQ(a->mask, 0xFFFFFFFFFFFFull);
    EXPECT_EQ(ZelUlpFecPacketFirstSeq(b), (uint16_t)(65500 + 48));
    EXPECT_EQ(ZelUlpFecPacketLastSeq(b), (uint16_t)(65500 + 49));
    EXPECT_EQ(ObjectsOf(&protecting)[0], b); // the last packet went into the flushed one
    EXPECT_EQ(encoder.current.object, nullptr);
    ZelListClear(&protecting);
    ZelListClear(&completed);
    ZelUlpFecEncoderDestruct(&encoder);
}

TEST_F(UlpFecPacket, FailedAllocationsReportFalseAndLeakNothing)
{
    // Built before the allocator starts to fail, since building it takes allocations of its own.
    BuiltPacket p(SimplePacket(5, 64), kSsrc, allocator_.get());
    allocator_.FailNow();
    EXPECT_FALSE(ZelUlpFecPacketAddMedia(&fec_, &p.header, &p.payload));
    ZelUlpFecEncoder encoder;
    ZelUlpFecEncoderConstruct(&encoder, allocator_.get());
    ZelList<ZelSharedPtr> completed;
    ZelListConstructDefault(&completed, allocator_.get());
    // The encoder is asked to close a packet it could not even start. The call must report false
    // and leave both the encoder and the list fit for the cleanup below.
    EXPECT_FALSE(ZelUlpFecEncoderAddPacket(&encoder, &p.header, &p.payload, ZEL_TRUE, NULL, &completed));
    allocator_.Heal();
    ZelListClear(&completed);
    ZelUlpFecEncoderDestruct(&encoder);
}

TEST(UlpFecXor, EveryFormMatchesThePortableOne)
{
    /* Its start reads the processor's features and fills the slot. */
    ASSERT_TRUE(ZelVideoCommonInitialize());
    const ZelVideoKernelForms<ZelUlpFecXorKernel>& forms = ZelUlpFecXor_Forms;
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    EXPECT_EQ(ZelUlpFecXor_, ZelVideoKernelSelect(&forms, features));
    // The fixed seed gives the same lengths and offsets on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    // The furthest byte a round touches is 63 + 1499 = 1562, well inside the buffer. Random
    // offsets cover unaligned starts, and n may be 0.
    std::vector<uint8_t> src(4200), dst(4200);
    for (int round = 0; round < 400; ++round)
    {
        size_t n = random() % 1500;
        size_t srcOffset = random() % 64, dstOffset = random() % 64;
        for (auto& b : src)
            b = (uint8_t)random();
        for (auto& b : dst)
            b = (uint8_t)random();
        // The whole buffer is compared, not just the n bytes, so a kernel that writes before its
        // start or past its end fails as well.
        std::vector<uint8_t> expected = dst;
        for (size_t i = 0; i < n; ++i)
            expected[dstOffset + i] ^= src[srcOffset + i];
        std::vector<uint8_t> out = dst;
        forms.portable(out.data() + dstOffset, src.data() + srcOffset, n);
        ASSERT_EQ(out, expected) << "C n=" << n;
        for (uint32_t i = 0; i < forms.variantCount; ++i)
        {
            // A form is run only if the processor has every feature it asks for; otherwise it
            // could stop on an illegal instruction.
            if ((forms.variants[i].features & features) != forms.variants[i].features)
                continue;
            out = dst;
            forms.variants[i].function(out.data() + dstOffset, src.data() + srcOffset, n);
            ASSERT_EQ(out, expected) << forms.variants[i].form << " n=" << n;
        }
    }
    std::vector<uint8_t> out = dst;
    ZelUlpFecXor(out.data(), src.data(), 100);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(out[i], (uint8_t)(dst[i] ^ src[i]));
    ZelVideoCommonUninitialize();
}

TEST(UlpFecXor, TheMediaConnectionStartChoosesTheKernelWithoutTheVideoModule)
{
    const ZelVideoKernelForms<ZelUlpFecXorKernel>& forms = ZelUlpFecXor_Forms;
    ZelUlpFecXorKernel* const before = ZelUlpFecXor_;
    // An earlier test may have left the chosen kernel in this process-wide slot. Starting from the
    // portable form shows that the media connection's own start makes the choice; the old value is
    // put back at the end for the tests that follow.
    ZelUlpFecXor_ = forms.portable;
    ASSERT_TRUE(ZelMediaConnectionInitialize());
    EXPECT_EQ(ZelUlpFecXor_, ZelVideoKernelSelect(&forms, ZelVideoKernelGetFeatures(ZelProcessorGetCurrent())));
    ZelMediaConnectionUninitialize();
    ZelUlpFecXor_ = before;
}

} // namespace QUILO_UNITY_ID
} // namespace
