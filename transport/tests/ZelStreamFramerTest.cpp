/*
 * Feeds byte streams to the STUN, TURN, packet and RTP stream framers and checks the packets that
 * come out, then frames outgoing pieces and checks the bytes given to the send function. Framer
 * builds one framer of a chosen kind, Collector joins delivered chunks back into packets, and Sent
 * records the send calls. StreamCases pairs a stream with its expected packets for each kind, and
 * several tests run over that table. Other tests cover broken headers, a framer destructed during
 * its own parse, and TURN passthrough.
 */
#include "transport/ZelPacketStreamFramer.h"
#include "transport/ZelRtpStreamFramer.h"
#include "transport/ZelStunStreamFramer.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTurnStreamFramer.h"

#include "CryptoTestUtil.h"

#include "Zel/Os/ZelLog.h"
#include "tests/support/AwaitWaiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The Complete and Partial kinds of a framer share one type and differ in a flag given at
// construction. Complete holds a packet until it is whole; Partial hands on its bytes as they
// arrive.
enum class Kind
{
    Stun,
    Turn,
    PacketComplete,
    PacketPartial,
    RtpComplete,
    RtpPartial
};

/* One framer of any kind, driven through its common header. */
struct Framer
{
    // Picks which of the four framers below is constructed. The other three stay raw storage and
    // must be neither used nor destructed.
    Kind kind;
    ZelStunStreamFramer stun;
    ZelTurnStreamFramer turn;
    ZelPacketStreamFramer packet;
    ZelRtpStreamFramer rtp;
    // Points into the constructed member, so a Framer has to stay where it was built: a copy would
    // keep pointing into the old object.
    ZelStreamFramer* header = nullptr;
    // True from construction until the first Destroy, so that a framer already ended by a callback
    // is not destructed again.
    bool live = false;

    explicit Framer(Kind k) : kind(k)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        switch (kind)
        {
        case Kind::Stun:
            header = &ZelStunStreamFramerConstruct(&stun, a)->header;
            break;
        case Kind::Turn:
            header = &ZelTurnStreamFramerConstruct(&turn, a)->header;
            break;
        case Kind::PacketComplete:
        case Kind::PacketPartial:
            // The second argument is true only for PacketComplete, so both packet kinds run the
            // same code in a different delivery mode.
            header = &ZelPacketStreamFramerConstruct(&packet, kind == Kind::PacketComplete, a)->header;
            break;
        case Kind::RtpComplete:
        case Kind::RtpPartial:
            header = &ZelRtpStreamFramerConstruct(&rtp, kind == Kind::RtpComplete, a)->header;
            break;
        }
        live = true;
    }
    ~Framer() { Destroy(); }
    // May run twice for one framer: from the packet callback through Collector::destroyOnCall, and
    // again from the destructor, where it returns at once.
    void Destroy()
    {
        if (!live)
            return;
        live = false;
        switch (kind)
        {
        case Kind::Stun:
            ZelStunStreamFramerDestruct(&stun);
            break;
        case Kind::Turn:
            ZelTurnStreamFramerDestruct(&turn);
            break;
        case Kind::PacketComplete:
        case Kind::PacketPartial:
            ZelPacketStreamFramerDestruct(&packet);
            break;
        case Kind::RtpComplete:
        case Kind::RtpPartial:
            ZelRtpStreamFramerDestruct(&rtp);
            break;
        }
    }
};

/* What the packet callback saw: chunks joined until one is marked complete. */
struct Collector
{
    std::vector<std::string> packets;
    // Bytes of a packet whose last chunk has not come yet. A test that finds this empty at the end
    // knows no packet was cut short.
    std::string pending;
    // Counts callbacks, not packets: in partial mode a packet that arrives as 4 + 6 bytes adds 2
    // here and one entry to packets.
    size_t calls = 0;
    // When set, the callback destructs this framer while its Parse is still on the stack.
    Framer* destroyOnCall = nullptr;
    // Set by Parse before any bytes go in, because OnPacket compares the user data it receives
    // with the header's.
    ZelStreamFramer* header = nullptr;

    static void OnPacket(void* userData, const uint8_t* packet, uint32_t length, ZelBool complete,
                         const ZelSocketPacketInfo* info, void* data)
    {
        Collector* c = static_cast<Collector*>(data);
        // Parse passes NULL as the packet info, and the framer must hand that on unchanged.
        EXPECT_EQ(info, nullptr);
        // Checked before destroyOnCall runs, while the framer that header points into is still
        // constructed.
        EXPECT_EQ(userData, c->header->userData);
        ++c->calls;
        // The length is passed because a packet may hold zero bytes, at which an append by pointer
        // alone would stop.
        c->pending.append(reinterpret_cast<const char*>(packet), length);
        if (complete)
        {
            c->packets.push_back(c->pending);
            c->pending.clear();
        }
        // Comes last, so that the chunk is already copied and counted when the framer goes.
        if (c->destroyOnCall)
            c->destroyOnCall->Destroy();
    }
};

// Hands bytes to the framer as one read. True means the stream can go on, false that it is broken.
// An empty string is a valid read, which the split test makes at both ends of a stream.
bool Parse(Framer* f, Collector* c, const std::string& bytes)
{
    c->header = f->header;
    return f->header->Parse(f->header, f->header->userData, bytes.data(), static_cast<uint32_t>(bytes.size()), NULL,
                            Collector::OnPacket, c) != 0;
}

// Gives raw bytes that may include zeros: "0005" becomes the two bytes 0 and 5. Adjacent literals
// in a call are joined into one, so the gaps between them just mark the fields.
std::string Hex(const std::string& hex)
{
    std::vector<uint8_t> bytes = FromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

/* What the send function saw, one string per call. */
struct Sent
{
    std::vector<std::string> calls;
    // What Send reports back to the framer. The call is recorded either way, so a refused send
    // still counts in calls.
    bool accept = true;

    static ZelBool Send(void*, const ZelTransportBuffer* buffers, uint32_t count, void* data)
    {
        Sent* s = static_cast<Sent*>(data);
        std::string call;
        // Joins the ranges of one call, so that a header and a payload passed as separate buffers
        // compare as one string.
        for (uint32_t i = 0; i < count; ++i)
            call.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
        s->calls.push_back(call);
        return s->accept;
    }
};

// Passes the pieces as the ranges of a single Frame call; last says whether the message ends with
// them. The ranges point into the strings of pieces, which stay alive for the whole call.
ZelBool Frame(Framer* f, Sent* s, std::initializer_list<std::string> pieces, bool last)
{
    std::vector<ZelTransportBuffer> ranges;
    for (const std::string& p : pieces)
        ranges.push_back({p.data(), p.size()});
    return f->header->Frame(f->header, f->header->userData, ranges.data(), static_cast<uint32_t>(ranges.size()),
                            last, Sent::Send, s);
}

// A STUN header without attributes, 20 bytes: type, length 0, magic cookie and a 12-byte
// transaction ID.
const std::string kStunHeaderOnly = Hex("000100002112a442" "000102030405060708090a0b");
// The length 8 covers one attribute, 4 bytes of type and length and 4 of value, so the whole
// message takes 28 bytes.
const std::string kStunWithUsername = Hex("010100082112a442" "0c0d0e0f1011121314151617" "0006000461626364");

// stream is what goes in, and packets is what must come out however the stream is cut into reads.
struct StreamCase
{
    const char* name;
    Kind kind;
    std::string stream;
    std::vector<std::string> packets;
};

// Holds one case for each Kind. DeliveriesAreLoggedByMode depends on that, as it looks up its
// stream by kind.
std::vector<StreamCase> StreamCases()
{
    // Builds an 8-byte header and the payload: Z, E, a zero, then 1 when more fragments follow or
    // 0 on the last, then the payload length with its high byte first. A payload of 4 bytes gives
    // 00 00 00 04.
    auto fragment = [](bool more, const std::string& payload) {
        // The count 3 is needed because the literal contains a zero, where the string would
        // otherwise end.
        std::string h("ZE\x00", 3);
        h += more ? '\x01' : '\x00';
        uint32_t n = static_cast<uint32_t>(payload.size());
        h += static_cast<char>(n >> 24);
        h += static_cast<char>(n >> 16);
        h += static_cast<char>(n >> 8);
        h += static_cast<char>(n);
        return h + payload;
    };
    // The second fragment is empty but says that more follow, so it must not end the packet: abc
    // and defg join, while xy stands alone behind its own final header.
    std::string packetStream = fragment(true, "abc") + fragment(true, "") + fragment(false, "defg") +
                               fragment(false, "xy");
    // A 2-byte length goes before each packet. The first length is 0 and yields no packet, so
    // hello must come out first.
    std::string rtpStream = Hex("0000") + Hex("0005") + "hello" + Hex("0003") + "rtp";
    // In the TURN case the second ChannelData holds 4 bytes, already a multiple of 4, so no
    // padding follows it and the next message starts at once.
    return {
        {"STUN messages back to back", Kind::Stun, kStunHeaderOnly + kStunWithUsername,
         {kStunHeaderOnly, kStunWithUsername}},
        /* ChannelData of 5 bytes takes 12 on the stream and arrives as 9. */
        {"TURN STUN and padded ChannelData", Kind::Turn,
         kStunWithUsername + Hex("40000005" "0102030405" "000000") + Hex("40010004" "0a0b0c0d") + kStunHeaderOnly,
         {kStunWithUsername, Hex("400000050102030405"), Hex("400100040a0b0c0d"), kStunHeaderOnly}},
        {"packet fragments 3, 0 and 4 make one packet", Kind::PacketComplete, packetStream, {"abcdefg", "xy"}},
        {"packet fragments delivered as they arrive", Kind::PacketPartial, packetStream, {"abcdefg", "xy"}},
        {"RTP lengths, the empty one skipped", Kind::RtpComplete, rtpStream, {"hello", "rtp"}},
        {"RTP bytes delivered as they arrive", Kind::RtpPartial, rtpStream, {"hello", "rtp"}},
    };
}

// A read can end anywhere, inside a header as well as a payload. The stream is therefore cut in
// two at each position, and then fed one byte at a time.
TEST(ZelStreamFramer, EverySplitOfAStreamGivesTheSamePackets)
{
    for (const StreamCase& c : StreamCases())
    {
        SCOPED_TRACE(c.name);
        for (size_t split = 0; split <= c.stream.size(); ++split)
        {
            // A new framer for each split, so that bytes left from one run cannot make up for a
            // loss in the next.
            Framer f(c.kind);
            Collector got;
            ASSERT_TRUE(Parse(&f, &got, c.stream.substr(0, split)));
            ASSERT_TRUE(Parse(&f, &got, c.stream.substr(split)));
            EXPECT_EQ(got.packets, c.packets) << "split at " << split;
            EXPECT_EQ(got.pending, "");
        }
        Framer f(c.kind);
        Collector got;
        for (char byte : c.stream)
            ASSERT_TRUE(Parse(&f, &got, std::string(1, byte)));
        EXPECT_EQ(got.packets, c.packets) << "byte by byte";
        /* Whole-packet framers deliver each packet once; partial ones one chunk per byte here. */
        if (c.kind != Kind::PacketPartial && c.kind != Kind::RtpPartial)
        {
            EXPECT_EQ(got.calls, c.packets.size());
        }
    }
}

/* Each delivery is logged with its mode's text; the STUN and TURN lines carry the parse's own name. */
TEST(ZelStreamFramer, DeliveriesAreLoggedByMode)
{
    struct Heard
    {
        ZelLogListener listener;
        std::vector<std::pair<std::string, std::string>> lines; /* (function, message) */
        static void On(ZelLogListener* l, const ZelLogRecord* r)
        {
            // Records of other levels are dropped, since the loop at the end holds every kept line
            // to the delivery text.
            if (r->level == ZEL_LOGLEVEL_RECEIVED)
                static_cast<Heard*>(l->userData)->lines.emplace_back(r->function, r->message);
        }
    };
    const char* whole = "Calling callback for complete packet received, ";
    const char* partial = "Calling callback for partial packet received, ";
    struct Expect
    {
        Kind kind;
        const char* function; /* NULL: any */
        const char* text;
    } expects[] = {
        {Kind::Stun, "ParsePackets", whole},       {Kind::Turn, "ParsePackets", whole},
        {Kind::PacketComplete, NULL, whole},       {Kind::PacketPartial, NULL, partial},
        {Kind::RtpComplete, NULL, whole},          {Kind::RtpPartial, NULL, partial},
    };
    ASSERT_TRUE(ZelTransportInitialize());
    std::vector<StreamCase> cases = StreamCases();
    /* A first run registers the framers' categories, so that the listener below can name them. */
    for (const StreamCase& c : cases)
    {
        Framer f(c.kind);
        Collector got;
        ASSERT_TRUE(Parse(&f, &got, c.stream));
    }
    for (const Expect& e : expects)
    {
        const StreamCase* c = nullptr;
        for (const StreamCase& candidate : cases)
            if (candidate.kind == e.kind)
                c = &candidate;
        ASSERT_NE(c, nullptr);
        SCOPED_TRACE(c->name);
        Heard heard;
        ZelLogListenerConstruct(&heard.listener, Heard::On, &heard, ZelAllocatorGetDefault());
        // Filled with the categories registered so far, which is why the first run above has to
        // come before it.
        ZelBitVector set;
        ZelLogCategorySetConstructEmpty(&set, ZelAllocatorGetDefault());
        ZelLogCategorySetAssignRegistered(&set);
        ZelLogListenerSetCategoriesForLevel(&heard.listener, &set, ZEL_LOGLEVEL_RECEIVED);
        ZelBitVectorDestruct(&set);
        ZelLogAddListener(&heard.listener);
        {
            // The inner scope ends the framer while the listener is still on, so a line its
            // destruct logged at this level would be held to the expected text too.
            Framer f(e.kind);
            Collector got;
            ASSERT_TRUE(Parse(&f, &got, c->stream));
        }
        // Removed before it is destructed and before heard goes out of scope, because the callback
        // writes into heard.lines.
        ZelLogRemoveListener(&heard.listener);
        ZelLogListenerDestruct(&heard.listener);
        // Without this check the loop below would pass when nothing was logged at all.
        ASSERT_FALSE(heard.lines.empty());
        for (const auto& [function, message] : heard.lines)
        {
            if (e.function)
                EXPECT_EQ(function, e.function);
            // A search that starts at 0 and runs backwards can match only at position 0, so this
            // tests how the message begins.
            EXPECT_EQ(message.rfind(e.text, 0), 0u) << message;
        }
    }
    ZelTransportUninitialize();
}

TEST(ZelStreamFramer, PartialModesMarkOnlyTheLastChunkComplete)
{
    /* A 10-byte final fragment arriving as 4 + 6. */
    Framer f(Kind::PacketPartial);
    Collector got;
    // The header announces 10 bytes and no further fragment. The 4 that came with it go out at
    // once, without the complete mark.
    ASSERT_TRUE(Parse(&f, &got, std::string("ZE\x00\x00\x00\x00\x00\x0a", 8) + "0123"));
    EXPECT_TRUE(got.packets.empty());
    EXPECT_EQ(got.pending, "0123");
    ASSERT_TRUE(Parse(&f, &got, "456789"));
    EXPECT_EQ(got.calls, 2u);
    EXPECT_EQ(got.packets, std::vector<std::string>{"0123456789"});

    /* Complete-only: an incomplete final fragment delivers nothing and keeps its bytes. */
    Framer whole(Kind::PacketComplete);
    Collector waiting;
    ASSERT_TRUE(Parse(&whole, &waiting, std::string("ZE\x00\x01\x00\x00\x00\x01", 8) + "a" +
                                          std::string("ZE\x00\x00\x00\x00\x00\x03", 8) + "bc"));
    EXPECT_EQ(waiting.calls, 0u);
    // 8 + 1 bytes of the first fragment and 8 + 2 of the second make 19: the headers stay in the
    // buffer with the payload until the packet is whole.
    EXPECT_EQ(whole.packet.receiveBuffer.size, 19u);
    ASSERT_TRUE(Parse(&whole, &waiting, "d"));
    EXPECT_EQ(waiting.packets, std::vector<std::string>{"abcd"});
    EXPECT_EQ(whole.packet.receiveBuffer.size, 0u);
}

TEST(ZelStreamFramer, MalformedHeadersBreakTheStream)
{
    struct Case
    {
        Kind kind;
        std::string stream;
    };
    // The top two bits of the first byte decide for STUN and TURN: 00 is a STUN message, and the
    // TURN framer also takes 01 as ChannelData. So 40 breaks the STUN kind, and 80 and c0 break
    // TURN. The packet cases have a wrong second letter, a third byte other than 0, and a fourth
    // byte that is neither 0 nor 1.
    const Case cases[] = {
        {Kind::Stun, Hex("40010000")},
        {Kind::Stun, Hex("ff010000")},
        {Kind::Turn, Hex("80000000")},
        {Kind::Turn, Hex("c0000000")},
        {Kind::PacketComplete, std::string("ZF\x00\x00\x00\x00\x00\x00", 8)},
        {Kind::PacketPartial, std::string("ZE\x01\x00\x00\x00\x00\x00", 8)},
        {Kind::PacketComplete, std::string("ZE\x00\x02\x00\x00\x00\x00", 8)},
        /* More than a complete-only framer may hold for one packet. */
        {Kind::PacketComplete, std::string("ZE\x00\x00\xff\xff\xff\xff", 8)},
    };
    for (const Case& c : cases)
    {
        Framer f(c.kind);
        Collector got;
        EXPECT_FALSE(Parse(&f, &got, c.stream)) << ToHex(reinterpret_cast<const uint8_t*>(c.stream.data()), 8);
        // The header alone breaks the stream, so the callback must not have run.
        EXPECT_EQ(got.calls, 0u);
    }
    /* Partial packet mode delivers a huge fragment's bytes as they come rather than holding them. */
    Framer partial(Kind::PacketPartial);
    Collector got;
    EXPECT_TRUE(Parse(&partial, &got, std::string("ZE\x00\x00\xff\xff\xff\xff", 8) + "ab"));
    EXPECT_EQ(got.pending, "ab");
}

// The streams used here hold at least two packets, so a parse that went on after the destruct
// would call back again and raise calls above 1.
TEST(ZelStreamFramer, DestroyingTheFramerFromItsCallbackEndsParse)
{
    for (Kind kind : {Kind::Stun, Kind::Turn, Kind::RtpComplete, Kind::PacketComplete, Kind::PacketPartial})
    {
        for (const StreamCase& c : StreamCases())
        {
            if (c.kind != kind)
                continue;
            Framer f(kind);
            Collector got;
            got.destroyOnCall = &f;
            // Parse still returns true: a framer that goes in its own callback does not count as a
            // broken stream.
            EXPECT_TRUE(Parse(&f, &got, c.stream));
            EXPECT_EQ(got.calls, 1u);
            EXPECT_FALSE(f.live);
        }
    }
}

/* A TURN connection's owner may be freed on another thread as soon as a packet has told it the
   connection ended: destructing the framer then waits until the parse has left it. */
TEST(ZelStreamFramer, TurnFramerDestructedElsewhereWaitsForTheParse)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::atomic<int> calls{0};
        // The framer's parseGuard, through which the callback sees whether the destruct is
        // waiting.
        ZelCallbackGuard* guard;
        std::atomic<bool> sawWaiter{false};
    } shared;
    // On the heap, and freed only after the parser thread has been joined, so the storage outlives
    // the destruct.
    auto* framer = new ZelTurnStreamFramer;
    ASSERT_NE(ZelTurnStreamFramerConstruct(framer, ZelAllocatorGetDefault()), nullptr);
    shared.guard = &framer->parseGuard;
    /* Two STUN messages in one read: the parse goes on to the second after the first callback. */
    std::string header = Hex("000100002112a442" "000000000000000000000000");
    std::string bytes = header + header;
    std::thread parser([&] {
        auto onPacket = [](void*, const uint8_t*, uint32_t, ZelBool, const ZelSocketPacketInfo*, void* data) {
            Shared* s = static_cast<Shared*>(data);
            // fetch_add returns the count from before this call, so the first callback goes on to
            // wait and the second returns here.
            if (s->calls.fetch_add(1) > 0)
                return;
            {
                // The count is raised outside the mutex. Taking the lock before the notify means
                // the main thread has either not checked the count yet or is already waiting, so
                // the wakeup cannot be lost.
                std::lock_guard<std::mutex> lock(s->mutex);
                s->changed.notify_all();
            }
            /* Returns only once the destructor waits for this parse. */
            s->sawWaiter = AwaitWaiter([s] { return ZelCallbackGuardGetWaiterCount(s->guard); });
        };
        framer->header.Parse(&framer->header, framer->header.userData, bytes.data(), (uint32_t)bytes.size(), NULL,
                             onPacket, &shared);
    });
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.calls.load() > 0; });
    }
    // Starts while the parser is inside the first callback, so there is a parse to wait for.
    ZelTurnStreamFramerDestruct(framer);
    EXPECT_TRUE(shared.sawWaiter.load());
    // The waiting destruct let the parse finish: the second message was delivered before it
    // returned.
    EXPECT_EQ(2, shared.calls.load());
    parser.join();
    delete framer;
}

TEST(ZelStreamFramer, TurnPassthroughHandsOnRawBytes)
{
    Framer f(Kind::Turn);
    Collector got;
    // From here on no header is read. A first byte of 80 breaks a TURN stream in the malformed
    // test above, but here each read comes out as one packet.
    f.turn.passthrough = ZEL_TRUE;
    ASSERT_TRUE(Parse(&f, &got, Hex("8000")));
    ASSERT_TRUE(Parse(&f, &got, Hex("ff")));
    EXPECT_EQ(got.packets, (std::vector<std::string>{Hex("8000"), Hex("ff")}));
    /* Reset keeps passthrough: only the owner turns it on, and nothing turns it off. */
    f.header->Reset(f.header, f.header->userData);
    EXPECT_TRUE(f.turn.passthrough);

    /* Raw relayed bytes that start like ChannelData go out as they are, never padded. */
    Sent sent;
    EXPECT_TRUE(Frame(&f, &sent, {Hex("4000000501")}, true));
    EXPECT_EQ(sent.calls, std::vector<std::string>{Hex("4000000501")});
}

TEST(ZelStreamFramer, FramingOnSend)
{
    Sent sent;
    {
        Framer f(Kind::Stun);
        // STUN needs no framing of its own: both pieces go out in one call with nothing added.
        EXPECT_TRUE(Frame(&f, &sent, {kStunHeaderOnly.substr(0, 4), kStunHeaderOnly.substr(4)}, false));
        EXPECT_EQ(sent.calls, std::vector<std::string>{kStunHeaderOnly});
    }
    {
        /* ChannelData of 5 bytes in two pieces: the 3 zero bytes follow in a second call. */
        sent.calls.clear();
        Framer f(Kind::Turn);
        // The length arrives in this piece but matters at the last one: 4 + 5 bytes make 9, and 3
        // zeros bring that to 12.
        EXPECT_TRUE(Frame(&f, &sent, {Hex("40000005")}, false));
        EXPECT_TRUE(Frame(&f, &sent, {Hex("0102030405")}, true));
        EXPECT_EQ(sent.calls, (std::vector<std::string>{Hex("40000005"), Hex("0102030405"), Hex("000000")}));
        /* A STUN message in pieces takes no padding, even when a piece starts like ChannelData. */
        sent.calls.clear();
        EXPECT_TRUE(Frame(&f, &sent, {kStunHeaderOnly.substr(0, 3)}, false));
        // A message's first piece settles what it is. Judged by itself, this one would look like
        // ChannelData because of its leading 40.
        EXPECT_TRUE(Frame(&f, &sent, {Hex("40") + kStunHeaderOnly.substr(4)}, true));
        EXPECT_EQ(sent.calls.size(), 2u);
        sent.accept = false;
        EXPECT_FALSE(Frame(&f, &sent, {Hex("40000001" "aa")}, true));
        EXPECT_EQ(sent.calls.size(), 3u); /* no padding after a refused send */
        sent.accept = true;
    }
    {
        sent.calls.clear();
        Framer f(Kind::PacketComplete);
        // As this is not the last piece, the fourth header byte is 1, and the length 3 covers both
        // ranges together.
        EXPECT_TRUE(Frame(&f, &sent, {"ab", "c"}, false));
        EXPECT_TRUE(ZelStreamFramerFrameBuffer(f.header, "defg", 4, ZEL_TRUE, Sent::Send, &sent));
        std::vector<std::string> expected = {std::string("ZE\x00\x01\x00\x00\x00\x03", 8) + "abc",
                                             std::string("ZE\x00\x00\x00\x00\x00\x04", 8) + "defg"};
        EXPECT_EQ(sent.calls, expected);
        /* More ranges than the stack holds. */
        sent.calls.clear();
        std::vector<std::string> many(40, "x");
        std::vector<ZelTransportBuffer> ranges;
        for (const std::string& p : many)
            ranges.push_back({p.data(), p.size()});
        EXPECT_TRUE(f.header->Frame(f.header, f.header->userData, ranges.data(), 40, ZEL_TRUE, Sent::Send, &sent));
        // Forty ranges of one byte still make a single send behind one header, whose length 28 in
        // hex is 40.
        EXPECT_EQ(sent.calls, std::vector<std::string>{std::string("ZE\x00\x00\x00\x00\x00\x28", 8) + std::string(40, 'x')});
    }
    {
        /* RTP: pieces gather until the last, then go out behind one length. */
        sent.calls.clear();
        Framer f(Kind::RtpComplete);
        EXPECT_TRUE(Frame(&f, &sent, {"ab"}, false));
        EXPECT_TRUE(Frame(&f, &sent, {"cd"}, false));
        EXPECT_TRUE(sent.calls.empty());
        EXPECT_TRUE(Frame(&f, &sent, {"e"}, true));
        EXPECT_EQ(sent.calls, std::vector<std::string>{Hex("0005") + "abcde"});
        /* Over 65535 bytes: refused, and the gathered bytes go with it. */
        sent.calls.clear();
        // 65535 is the most a 2-byte length can hold, so this piece is still gathered. One byte
        // more is refused, and the z after it goes out behind length 1, with nothing left of the
        // refused packet.
        EXPECT_TRUE(Frame(&f, &sent, {std::string(65535, 'x')}, false));
        EXPECT_FALSE(Frame(&f, &sent, {"y"}, true));
        EXPECT_TRUE(Frame(&f, &sent, {"z"}, true));
        EXPECT_EQ(sent.calls, std::vector<std::string>{Hex("0001") + "z"});
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
