#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelUlpFecReceiver.h"
#include "Zel/Ice/tests/FecTestSupport.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

const uint32_t kSsrc = 0xCAFE0001;

class UlpFecReceiver : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(ZelUlpFecReceiverConstruct(&receiver_, kSsrc, 16, Recovered, this, allocator_.get()), nullptr);
    }
    void TearDown() override { ZelUlpFecReceiverDestruct(&receiver_); }

    static void Recovered(ZelUlpFecReceiver*, void* userData, const ZelRtpHeader* header, const ZelDataBuffer* payload)
    {
        UlpFecReceiver* self = static_cast<UlpFecReceiver*>(userData);
        self->recoveredSeqs_.push_back(header->sequenceNumber);
        self->recoveredWire_.push_back(WireOf(header, payload));
    }

    /* Media packets differ in length so that the length recovery matters. */
    static MediaPacket Packet(uint16_t seq) { return SimplePacket(seq, 20 + seq % 13); }

    static std::vector<MediaPacket> Range(uint16_t first, uint16_t last)
    {
        std::vector<MediaPacket> out;
        for (uint16_t s = first;; ++s)
        {
            out.push_back(Packet(s));
            if (s == last)
                break;
        }
        return out;
    }

    ZelBool Media(uint16_t seq)
    {
        BuiltPacket p(Packet(seq), kSsrc, allocator_.get());
        return ZelUlpFecReceiverMediaPacketReceived(&receiver_, &p.header, &p.payload);
    }
    void MediaRange(uint16_t first, uint16_t last, std::vector<uint16_t> skip = {})
    {
        for (uint16_t s = first;; ++s)
        {
            if (std::find(skip.begin(), skip.end(), s) == skip.end())
            {
                ASSERT_TRUE(Media(s));
            }
            if (s == last)
                break;
        }
    }
    ZelBool Fec(const Bytes& wire)
    {
        ZelDataBuffer in = BufferOf(wire, allocator_.get());
        ZelBool ok = ZelUlpFecReceiverFecPacketReceived(&receiver_, &in);
        ZelDataBufferDestruct(&in);
        return ok;
    }
    ZelBool Fec(uint16_t first, uint16_t last) { return Fec(FecPayloadOf(Range(first, last), kSsrc, allocator_.get())); }
    Bytes Original(uint16_t seq)
    {
        BuiltPacket p(Packet(seq), kSsrc, allocator_.get());
        return WireOf(&p.header, &p.payload);
    }
    std::vector<std::string> Log(int32_t level, std::function<void()> work)
    {
        ZelLogCapture log(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_Fec), {level});
        work();
        return log.Messages();
    }
    const ZelUlpFecReceiverSlot* Slot(uint16_t seq) { return receiver_.window.begin + ZelUlpFecReceiverSlotIndex(&receiver_, seq); }
    size_t Waiting(uint16_t seq) { return ZelVectorSize(&Slot(seq)->waiting); }

    ZelTestAllocator allocator_;
    ZelUlpFecReceiver receiver_;
    std::vector<uint16_t> recoveredSeqs_;
    std::vector<Bytes> recoveredWire_;
};

TEST_F(UlpFecReceiver, RebuildsTheOneLostPacket)
{
    MediaRange(1, 10, {5});
    ASSERT_TRUE(Fec(1, 10));
    EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{5});
    ASSERT_EQ(recoveredWire_.size(), 1u);
    EXPECT_EQ(recoveredWire_[0], Original(5));
    EXPECT_EQ(receiver_.recoveredCount, 1u);
    // The rebuilt packet now sits in the window: a second FEC packet over it finds nothing missing.
    ASSERT_TRUE(Fec(1, 10));
    EXPECT_EQ(receiver_.recoveredCount, 1u);
}

/* A relay that writes its own values over an extension element of each packet, in place, leaves
   the protected payloads recoverable: only the element's bytes of the rebuilt packet differ. */
TEST_F(UlpFecReceiver, RebuildsThePayloadOfPacketsWhoseExtensionARelayRewrote)
{
    std::vector<MediaPacket> sent;
    for (uint16_t s = 1; s <= 6; ++s)
    {
        MediaPacket m = Packet(s);
        m.extension = true;
        m.extensionBody = {0x66, 0, 0, 1, 0, 0, 0, (uint8_t)s, 0x72, 0, 0, (uint8_t)s};
        sent.push_back(m);
    }
    const Bytes fec = FecPayloadOf(sent, kSsrc, allocator_.get());
    for (MediaPacket m : sent)
    {
        if (m.seq == 4)
            continue;
        m.extensionBody[7] ^= 0x5A;
        m.extensionBody[11] ^= 0xA5;
        BuiltPacket p(m, kSsrc, allocator_.get());
        ASSERT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver_, &p.header, &p.payload));
    }
    ASSERT_TRUE(Fec(fec));
    ASSERT_EQ(recoveredSeqs_, std::vector<uint16_t>{4});
    BuiltPacket original(sent[3], kSsrc, allocator_.get());
    const Bytes wire = WireOf(&original.header, &original.payload);
    ASSERT_EQ(recoveredWire_[0].size(), wire.size());
    const size_t body = 12 + 4; /* the fixed header and the extension's own */
    EXPECT_TRUE(std::equal(wire.begin(), wire.begin() + body, recoveredWire_[0].begin()));
    EXPECT_TRUE(std::equal(wire.begin() + body + 12, wire.end(), recoveredWire_[0].begin() + body + 12))
        << "the payload after the rewritten elements";
}

TEST_F(UlpFecReceiver, WaitsAndRecoversInCascade)
{
    // Two lost: the FEC packet waits on both slots until 4 arrives.
    MediaRange(1, 10, {4, 5});
    ASSERT_TRUE(Fec(1, 10));
    EXPECT_TRUE(recoveredSeqs_.empty());
    EXPECT_EQ(Waiting(4), 1u);
    EXPECT_EQ(Waiting(5), 1u);
    ASSERT_TRUE(Media(4));
    EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{5});
    EXPECT_EQ(recoveredWire_[0], Original(5));
    EXPECT_EQ(Waiting(5), 0u);

    // Rebuilding 24 through one FEC packet completes another that was waiting for 24 and 25.
    MediaRange(20, 30, {24, 25});
    ASSERT_TRUE(Fec(20, 30)); // waits on 24 and 25
    ASSERT_TRUE(Fec(23, 24)); // recovers 24, which lets the first recover 25
    EXPECT_EQ(recoveredSeqs_, (std::vector<uint16_t>{5, 24, 25}));
    EXPECT_EQ(recoveredWire_[2], Original(25));
    EXPECT_EQ(receiver_.recoveredCount, 3u);
    EXPECT_EQ(Waiting(24) + Waiting(25), 0u);

    // Two FEC packets over the same two losses: rebuilding 45 leaves the second with 44 alone to
    // rebuild, which has arrived.
    MediaRange(40, 46, {44, 45});
    ASSERT_TRUE(Fec(40, 46));
    ASSERT_TRUE(Fec(40, 46));
    ASSERT_TRUE(Media(44));
    EXPECT_EQ(recoveredSeqs_, (std::vector<uint16_t>{5, 24, 25, 45}));
    EXPECT_EQ(recoveredWire_[3], Original(45));
    EXPECT_EQ(Waiting(44) + Waiting(45), 0u);
}

TEST_F(UlpFecReceiver, RefusesOrIgnoresUnusableFecPackets)
{
    MediaRange(25, 40);
    std::vector<std::string> info = Log(ZEL_LOGLEVEL_INFO, [&] { EXPECT_TRUE(Fec(1, 10)); });
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find("Ignoring ULP FEC packet protecting seqs 1 - 10."), std::string::npos);
    EXPECT_NE(info[0].find("has earliest seq 25."), std::string::npos);

    // A span that reaches into the window but starts before it.
    info = Log(ZEL_LOGLEVEL_INFO, [&] { EXPECT_TRUE(Fec(20, 30)); });
    EXPECT_EQ(info.size(), 1u);

    Bytes empty = FecPayloadOf(Range(38, 39), kSsrc, allocator_.get());
    empty[12] = empty[13] = 0;
    std::vector<std::string> errors = Log(ZEL_LOGLEVEL_ERROR, [&] {
        EXPECT_FALSE(Fec(empty));
        EXPECT_FALSE(Fec(Bytes(13, 0)));
    });
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("protects no packets!"), std::string::npos);
    EXPECT_NE(errors[1].find("Error decoding ULP FEC packet"), std::string::npos);
    EXPECT_TRUE(recoveredSeqs_.empty());
}

TEST_F(UlpFecReceiver, DuplicatesAndForeignSsrcs)
{
    MediaRange(1, 3);
    std::vector<std::string> info = Log(ZEL_LOGLEVEL_INFO, [&] {
        BuiltPacket other(SimplePacket(2, 5), kSsrc, allocator_.get());
        EXPECT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver_, &other.header, &other.payload));
    });
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find("received duplicate media packet seq=2"), std::string::npos);
    EXPECT_EQ(BytesOf(&Slot(2)->payload), Packet(2).payload); // the first copy stays

    std::vector<std::string> warnings = Log(ZEL_LOGLEVEL_WARNING, [&] {
        BuiltPacket foreign(Packet(4), 0x999, allocator_.get());
        EXPECT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver_, &foreign.header, &foreign.payload));
    });
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("but media packet (seq 4) has ssrc 2457"), std::string::npos);
    EXPECT_TRUE(Slot(4)->have); // still used
}

TEST_F(UlpFecReceiver, ResizingKeepsTheNewestSlots)
{
    MediaRange(1, 20, {14, 19});
    ASSERT_TRUE(Fec(13, 19)); // waits on 14 and 19
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver_, 8));
    EXPECT_EQ(ZelVectorSize(&receiver_.window), 8u);
    EXPECT_EQ(receiver_.latestSeqSeen, 20);
    // 13 to 20 survive with their waiting list: 14 arriving rebuilds 19.
    ASSERT_TRUE(Media(14));
    EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{19});
    EXPECT_EQ(recoveredWire_[0], Original(19));
    // 12 did not survive: a FEC packet reaching back to it is too old.
    EXPECT_TRUE(Fec(12, 14));
    EXPECT_EQ(recoveredSeqs_.size(), 1u);

    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver_, 0));
    EXPECT_FALSE(receiver_.sawSomething);
    EXPECT_TRUE(Media(21)); // nowhere to keep it, not an error
    EXPECT_FALSE(Fec(20, 21));
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver_, 16));
    MediaRange(100, 104, {102});
    ASSERT_TRUE(Fec(100, 104));
    EXPECT_EQ(recoveredSeqs_.back(), 102);
}

TEST_F(UlpFecReceiver, JumpingBackAFullWindowForgetsTheOldPackets)
{
    MediaRange(85, 100);
    MediaRange(50, 50);
    EXPECT_EQ(receiver_.latestSeqSeen, 50);
    // 40 maps to the slot that held 88; it must be stored, not taken for a duplicate.
    ASSERT_TRUE(Media(40));
    EXPECT_TRUE(Slot(40)->have && Slot(40)->header.sequenceNumber == 40);
    ASSERT_TRUE(Fec(39, 40));
    EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{39});
    EXPECT_EQ(recoveredWire_[0], Original(39));
}

TEST_F(UlpFecReceiver, SequenceNumbersWrap)
{
    MediaRange(65530, 4, {65535});
    ASSERT_TRUE(Fec(65530, 4));
    EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{65535});
    EXPECT_EQ(recoveredWire_[0], Original(65535));
}

TEST_F(UlpFecReceiver, WindowsOfAnySizeWrapWithoutSharingSlots)
{
    // 65536 is no multiple of 10: taken modulo 10, 65531 and 1 would share a slot here.
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver_, 10));
    MediaRange(65531, 4, {65533});
    ASSERT_TRUE(Fec(65531, 4));
    EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{65533});
    EXPECT_EQ(recoveredWire_[0], Original(65533));
    // Resizing across the wrap keeps each packet findable under its own number.
    MediaRange(5, 7, {6});
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver_, 13));
    ASSERT_TRUE(Fec(65534, 7));
    EXPECT_EQ(recoveredSeqs_.back(), 6);
    EXPECT_EQ(recoveredWire_.back(), Original(6));
}

TEST_F(UlpFecReceiver, WaitingListsAreBoundedAndStillRecover)
{
    const uint32_t max = ZEL_ULPFEC_MAX_WAITING;
    const struct
    {
        const char* name;
        uint32_t fecPackets;
    } cases[] = {{"under", max - 1}, {"at", max}, {"one past", max + 1}, {"far past", 3 * max + 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelUlpFecReceiverReset(&receiver_);
        recoveredSeqs_.clear(), recoveredWire_.clear();
        MediaRange(1, 10, {4, 5});
        // Each waits on 4 and 5; a full slot forgets its oldest, counted once, logged once for the burst.
        std::vector<std::string> warnings = Log(ZEL_LOGLEVEL_WARNING, [&] {
            for (uint32_t i = 0; i < c.fecPackets; ++i)
                ASSERT_TRUE(Fec(1, 10));
        });
        const uint32_t dropped = c.fecPackets > max ? c.fecPackets - max : 0;
        EXPECT_EQ(Waiting(4), std::min(c.fecPackets, max));
        EXPECT_EQ(Waiting(5), std::min(c.fecPackets, max));
        EXPECT_EQ(receiver_.droppedCount, dropped);
        ASSERT_EQ(warnings.size(), dropped ? 1u : 0u);
        if (dropped)
            EXPECT_NE(warnings[0].find("dropping the oldest"), std::string::npos);

        ASSERT_TRUE(Media(4));
        EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{5});
        EXPECT_EQ(recoveredWire_[0], Original(5));
        EXPECT_EQ(Waiting(4) + Waiting(5), 0u);
    }

    // A burst ends with a FEC packet held without a drop; the next one is logged again.
    ZelUlpFecReceiverReset(&receiver_);
    MediaRange(1, 10, {4, 5});
    MediaRange(11, 14, {12, 13});
    for (uint32_t i = 0; i < max; ++i)
        ASSERT_TRUE(Fec(1, 10));
    std::vector<std::string> warnings = Log(ZEL_LOGLEVEL_WARNING, [&] {
        ASSERT_TRUE(Fec(1, 10));
        ASSERT_TRUE(Fec(1, 10));
        ASSERT_TRUE(Fec(11, 14));
        ASSERT_TRUE(Fec(1, 10));
    });
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(receiver_.droppedCount, 3u);
}

TEST_F(UlpFecReceiver, DroppedFecPacketIsForgottenInEverySlot)
{
    // 3, 4 and 5 lost. Slot 4 fills with packets over 4-5; one over 2-4 then pushes the oldest out.
    MediaRange(1, 10, {3, 4, 5});
    for (uint32_t i = 0; i < ZEL_ULPFEC_MAX_WAITING; ++i)
        ASSERT_TRUE(Fec(4, 5));
    ASSERT_TRUE(Fec(2, 4));
    EXPECT_EQ(receiver_.droppedCount, 1u);
    EXPECT_EQ(Waiting(4), ZEL_ULPFEC_MAX_WAITING);
    EXPECT_EQ(Waiting(5), ZEL_ULPFEC_MAX_WAITING - 1u);
    // What was lost comes back, each packet once.
    ASSERT_TRUE(Media(4));
    EXPECT_EQ(recoveredSeqs_, (std::vector<uint16_t>{5, 3}));
    EXPECT_EQ(recoveredWire_[0], Original(5));
    EXPECT_EQ(recoveredWire_[1], Original(3));
    EXPECT_EQ(Waiting(3) + Waiting(4) + Waiting(5), 0u);
}

/* A waiting list that cannot grow drops the FEC packet whole: its shared pointer frees it once, and
   no slot that did take it keeps a pointer to it. */
TEST_F(UlpFecReceiver, AFecPacketThatCannotWaitInEverySlotIsFreedOnceAndWaitsNowhere)
{
    auto fresh = [&]
    {
        ZelUlpFecReceiverDestruct(&receiver_);
        ASSERT_NE(ZelUlpFecReceiverConstruct(&receiver_, kSsrc, 16, Recovered, this, allocator_.get()),
                  nullptr);
        MediaRange(1, 10, {4, 5});
    };
    // The blocks a FEC packet waiting on 4 and 5 takes: the last two start the two lists.
    fresh();
    const int before = allocator_.allocations;
    ASSERT_TRUE(Fec(1, 10));
    const int taken = allocator_.allocations - before;
    ASSERT_EQ(Waiting(4) + Waiting(5), 2u);
    const struct
    {
        const char* name;
        int granted;
    } cases[] = {{"no slot takes it", taken - 2}, {"slot 4 takes it", taken - 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fresh();
        allocator_.FailAfter(c.granted);
        EXPECT_FALSE(Fec(1, 10));
        allocator_.Heal();
        EXPECT_EQ(Waiting(4) + Waiting(5), 0u);
        ASSERT_TRUE(Media(4));
        ASSERT_TRUE(Media(5));
        EXPECT_TRUE(recoveredSeqs_.empty());
        MediaRange(11, 20, {14, 15});
        ASSERT_TRUE(Fec(11, 20));
        ASSERT_TRUE(Media(14));
        EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{15});
        recoveredSeqs_.clear(), recoveredWire_.clear();
    }
}

/* The first FEC packet of a stream, or the first after a reset, has no window to be late for: one
   over a single packet rebuilds it at once, whatever its number. */
TEST_F(UlpFecReceiver, TheFirstFecPacketIsNeverTooOld)
{
    for (const char* when : {"fresh", "after a reset"})
    {
        SCOPED_TRACE(when);
        ASSERT_TRUE(Fec(40000, 40000));
        EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{40000});
        EXPECT_EQ(recoveredWire_, std::vector<Bytes>{Original(40000)});
        EXPECT_EQ(receiver_.latestSeqSeen, 40000);
        recoveredSeqs_.clear(), recoveredWire_.clear();
        ZelUlpFecReceiverReset(&receiver_);
        MediaRange(1, 10);
        ZelUlpFecReceiverReset(&receiver_); // latestSeqSeen stays 10
    }
}

/* A packet rebuilt after the window has moved past it reaches the callback, but the window stays
   where the newest packet put it: fed back, it would jump a full window back and forget the rest. */
TEST_F(UlpFecReceiver, APacketRebuiltBehindTheWindowLeavesTheWindowAlone)
{
    MediaRange(1, 20, {5, 19});
    ASSERT_TRUE(Fec(5, 19)); // waits on 5 and 19
    ASSERT_TRUE(Media(21));  // the window starts at 6 now
    ASSERT_TRUE(Media(19));  // rebuilds 5
    EXPECT_EQ(recoveredSeqs_, std::vector<uint16_t>{5});
    ASSERT_EQ(recoveredWire_.size(), 1u);
    EXPECT_EQ(recoveredWire_[0], Original(5));
    EXPECT_EQ(receiver_.latestSeqSeen, 21);
    // 18 to 21 are still there to rebuild a lost 22.
    ASSERT_TRUE(Fec(18, 22));
    EXPECT_EQ(recoveredSeqs_, (std::vector<uint16_t>{5, 22}));
}

TEST_F(UlpFecReceiver, ResetForgetsEverything)
{
    MediaRange(1, 10, {5});
    ASSERT_TRUE(Fec(1, 10));
    MediaRange(11, 20, {12, 13});
    ASSERT_TRUE(Fec(11, 20));
    ZelUlpFecReceiverReset(&receiver_);
    EXPECT_EQ(receiver_.recoveredCount, 0u);
    EXPECT_FALSE(receiver_.sawSomething);
    for (const ZelUlpFecReceiverSlot* s = receiver_.window.begin; s != receiver_.window.end; ++s)
        EXPECT_TRUE(!s->have && ZelVectorSize(&s->waiting) == 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
