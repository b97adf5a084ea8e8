/*
 * Runs media connections against real loopback sockets and checks what they negotiate, send,
 * receive and free. A Description supplies the local or remote side, a Sink stands at the far end
 * as a bare UDP socket, and a Peer pairs a connection with the packets its session delivered. The
 * usual path is construct, start, load the local description with its bound ports, connect to the
 * other side, then send. RTP and RTCP that reach a socket are parsed with GStreamer, so the
 * connection's own code is not its only judge. One fixture uses plain UDP and the other runs the
 * connections over ICE sessions, with and without RTCP multiplexing.
 */
#include "Zel/Ice/ZelMediaConnection.h"

#include "Zel/Ice/ZelAba.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelRtpPacketCache.h"
#include "Zel/Ice/ZelUlpFecPacket.h"
#include "Zel/Ice/tests/FecTestSupport.h"
#include "Zel/Ice/tests/IceTestAgent.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Video/Common/ZelUlpFecXorKernels.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelUdpTransport.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMillisecond = 1000000LL;

struct Format
{
    const char* name;
    uint32_t clockRate;
};

ZelSharedPtr MakeFormat(const Format& f, uint32_t mediaType)
{
    // The returned handle holds a share that the caller has to give back with
    // ZelSharedPtrDestruct, also after pushing it into a list.
    ZelSharedPtr handle;
    ZelSharedPtr_ZelMediaConstruct(&handle, mediaType, f.name, ZelAllocatorGetDefault());
    ZelSharedPtr_ZelMediaGet(&handle)->clockRate = f.clockRate;
    return handle;
}

/* A connection description with an RTP and an RTCP component of one candidate each. */
struct Description
{
    ZelConnection c;
    // A null address text still makes the component, but with no candidate in it. Port 0 leaves
    // the choice of port to the system, and the real number shows up only in a description loaded
    // after the start. Multiplexing is off here; a test that wants it sets c.rtcpMux before using
    // the description.
    Description(ZelTransport* transport, const char* rtp, const char* rtcp, const std::vector<Format>& formats = {},
                int32_t profile = ZEL_CONNECTION_PROFILE_AVPF, uint32_t mediaType = ZEL_MEDIA_TYPE_Video,
                uint32_t id = 7)
    {
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        ZelConnectionConstruct(&c, id, mediaType, profile, allocator);
        c.rtcpMux = 0;
        const char* texts[2] = {rtp, rtcp};
        for (uint32_t i = 0; i < 2; ++i)
        {
            ZelVector<ZelTransportAddress> candidates;
            ZelVectorConstructDefault(&candidates, allocator);
            if (texts[i] != nullptr)
            {
                ZelSocketAddress socketAddress;
                ZelSocketAddressConstructFromString(&socketAddress, texts[i]);
                ZelTransportAddress a;
                ZelTransportAddressConstructFromSocketAddress(&a, transport, &socketAddress);
                ZelVector_ZelTransportAddressPushBack(&candidates, &a);
                ZelTransportAddressDestruct(&a);
            }
            ZelConnectionComponent component;
            ZelConnectionComponentConstruct(&component, i, &candidates, allocator);
            ZelVectorPushBack(&c.components, &component);
            ZelConnectionComponentDestruct(&component);
            ZelVectorDestruct(&candidates);
        }
        ZelVector<ZelSharedPtr> list;
        ZelVectorConstructDefault(&list, allocator);
        for (const Format& f : formats)
        {
            ZelSharedPtr handle = MakeFormat(f, mediaType);
            ZelVectorPushBack(&list, &handle);
            ZelSharedPtrDestruct(&handle);
        }
        // With no formats the call is skipped, so such a description has no payload types of its
        // own.
        if (!formats.empty())
            ZelConnectionSetPayloadFormats(&c, &list);
        ZelVectorDestruct(&list);
    }
    Description() { ZelConnectionConstruct(&c, 0, 0, 0, ZelAllocatorGetDefault()); }
    /* Replaces the description with a copy of the connection's local one. */
    bool Load(ZelMediaConnection* mc)
    {
        // The old connection is destructed first because the call fills c anew. If that fails, an
        // empty one is constructed in its place, so the destructor finds a constructed object in
        // either case.
        ZelConnectionDestruct(&c);
        if (ZelMediaConnectionGetLocalConnection(mc, &c))
            return true;
        ZelConnectionConstruct(&c, 0, 0, 0, ZelAllocatorGetDefault());
        return false;
    }
    // The component must exist and hold at least one candidate; nothing is checked here.
    uint16_t Port(uint32_t component) const { return c.components.begin[component].candidates.begin[0].socketAddress.port; }
    ~Description() { ZelConnectionDestruct(&c); }
    // Copying would leave two objects destructing the same connection.
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;
    uint32_t NumberOf(const char* name) const
    {
        // The comparison is exact, including case, and the first match wins when a format is
        // listed under several numbers.
        for (const ZelConnectionPayloadType* p = c.payloadTypes.begin; p != c.payloadTypes.end; ++p)
            if (strcmp(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&p->format)->encodingName), name) == 0)
                return p->number;
        // 255 means absent. It cannot be mistaken for a real number, since an RTP payload type has
        // 7 bits and ends at 127.
        return 255;
    }
    // Lists the connection-level messages only, in their stored order. Feedback tied to a single
    // format sits in that format and is checked separately.
    std::vector<std::string> FeedbackTypes() const
    {
        std::vector<std::string> out;
        for (const ZelFeedbackMessage* m = c.feedbackMessages.begin; m != c.feedbackMessages.end; ++m)
            out.push_back(ZelStringCStr(&m->type));
        return out;
    }
};

/* A plain UDP socket that records what reaches it: what goes "on the wire". */
struct Sink
{
    int fd = -1;
    uint16_t port = 0;
    Sink()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        // The zeroed address has port 0, so bind picks a free port and getsockname reads back
        // which one it was. Parallel runs therefore do not compete for a fixed number.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd, (sockaddr*)&a, &length);
        port = ntohs(a.sin_port);
    }
    ~Sink() { close(fd); }
    void SendTo(uint16_t to, const std::string& bytes) const
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, bytes.data(), bytes.size(), 0, (sockaddr*)&a, sizeof a);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    /* The next datagram, or empty after the limit. */
    std::string Receive(int milliseconds = 30000)
    {
        // A timeout, a poll error and an empty datagram all come back as an empty string, so
        // callers check for emptiness or size. A datagram longer than the buffer would be cut to
        // 2048 bytes.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, milliseconds) != 1)
            return {};
        char buffer[2048];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, (size_t)n) : std::string();
    }
};

/* What GStreamer reads from one RTP packet. */
struct GstRtp
{
    bool valid = false;
    uint8_t payloadType = 0;
    uint32_t ssrc = 0;
    uint32_t payloadLength = 0;
    std::vector<std::pair<uint8_t, std::string>> elements; /* of ids 1 to 14 */
};

GstRtp ParseRtp(const std::string& bytes)
{
    GstRtp out;
    // GStreamer works on its own copy of the bytes. If it cannot map them as RTP, valid stays
    // false and the other fields keep their defaults.
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
    {
        out.valid = true;
        out.payloadType = gst_rtp_buffer_get_payload_type(&rtp);
        out.ssrc = gst_rtp_buffer_get_ssrc(&rtp);
        out.payloadLength = gst_rtp_buffer_get_payload_len(&rtp);
        // In the one-byte extension form, id 0 is padding and id 15 is reserved. Elements are
        // collected by rising id, whatever their order on the wire, and only the first element of
        // each id is taken.
        for (guint8 id = 1; id <= 14; ++id)
        {
            gpointer data;
            guint size;
            if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, id, 0, &data, &size))
                out.elements.emplace_back(id, std::string((const char*)data, size));
        }
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_buffer_unref(buffer);
    return out;
}

uint32_t Be(const std::string& s, size_t offset, size_t n)
{
    // Reads n bytes, at most 4, in network order; offset + n must lie inside the string. The cast
    // to uint8_t matters where char is signed: a byte such as 0x85 would otherwise be
    // sign-extended and overwrite the higher bytes.
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | (uint8_t)s[offset + i];
    return v;
}

/* One side: its connection and what its RTP session received. */
struct Peer
{
    ZelMediaConnection mc = {nullptr};
    // Guards packets and sessionSeqs, which the session's callback fills while the test's thread
    // waits or reads. Both grow together, so the same index names the same packet in each.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> packets; /* as received: header written back, then the payload */
    std::vector<uint32_t> sessionSeqs;

    // Goes from the session to its connection and on to the owner given at construction. A
    // connection that receives RTP through these callbacks must therefore have been constructed
    // with its Peer as owner, because OnRtp uses the result without a check.
    static Peer* Of(ZelRtpSession* s) { return static_cast<Peer*>(static_cast<ZelMediaConnectionImpl*>(s->owner)->owner); }
    static void OnRtp(ZelRtpSession* s, const ZelRtpHeader* h, const ZelDataBuffer* payload, ZelBool,
                      const ZelTransportAddress*, const ZelSocketPacketInfo*)
    {
        ZelMediaConnectionImpl* impl = static_cast<ZelMediaConnectionImpl*>(s->owner);
        Peer* p = Of(s);
        // The session hands over the header already parsed. Writing it back in front of the
        // payload gives bytes that ParseRtp can read like a datagram.
        std::string bytes(ZelRtpHeaderGetSize(h), '\0');
        ZelRtpHeaderWrite(h, (uint8_t*)&bytes[0]);
        bytes.append((const char*)payload->data, payload->size);
        /* The connection's own receive handlers read the elements the remote negotiated. */
        uint32_t seq = UINT32_MAX;
        ZelMediaPayload items;
        ZelMediaPayloadConstruct(&items, ZelAllocatorGetDefault());
        if (h->extension && ZelRtpExtensionHeaderParserParseExtension(&impl->extensionHandlers, &h->extensionData, &items))
        {
            // When the element is absent or has another size, seq keeps UINT32_MAX, which no
            // 24-bit session number can equal. The value is copied out with memcpy, so the item's
            // data needs no particular alignment.
            const ZelMediaPayloadItem* item = ZelMediaPayloadFind(&items, ZEL_MEDIAPAYLOAD_SESSION_SEQ);
            if (item != nullptr && item->buffer.size == sizeof(ZelRtpExtensionSessionSeq))
            {
                ZelRtpExtensionSessionSeq value;
                memcpy(&value, item->buffer.data, sizeof value);
                seq = value.value;
            }
        }
        ZelMediaPayloadDestruct(&items);
        // The count needs a handle, and the callback has only the raw connection. The handle taken
        // here is given back at once; if none can be had, the packet is recorded but not counted.
        ZelMediaConnection handle;
        if (ZelMediaConnectionAcquire(&handle, impl))
        {
            // This call is what makes packetsReceived rise in the statistics that a later test
            // compares with the number of packets sent.
            ZelMediaConnectionCountPacketReceived(&handle);
            ZelMediaConnectionRelease(&handle);
        }
        // Taken only after the calls into the connection are done, so the peer's lock is not held
        // while they run.
        std::lock_guard<std::mutex> hold(p->m);
        p->packets.push_back(bytes);
        p->sessionSeqs.push_back(seq);
        p->cv.notify_all();
    }
    bool WaitPackets(size_t n)
    {
        // Returns at once if enough packets are already there, since the condition is tested
        // before waiting. More than n also satisfies it; false means that 60 seconds went by.
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return packets.size() >= n; });
    }
};

/* RTP goes to the peer, the rest is ignored; RTCP every 100 ms. */
ZelRtpSessionCallbacks Parameters(ZelTimerManager* timers)
{
    ZelRtpSessionCallbacks parameters = {};
    parameters.rtcpMode = 1;
    parameters.onRtpReceived = Peer::OnRtp;
    // The events that no test looks at get empty functions, so these callbacks are set rather than
    // null.
    parameters.onRtcpReceived = [](ZelRtpSession*, const ZelRtcpSubpacket*) {};
    parameters.onTransportError = [](ZelRtpSession*, ZelStatusCode, uint32_t, uint32_t) {};
    parameters.onStartupProgress = [](ZelRtpSession*, void*, ZelBool, ZelBool) {};
    parameters.onSetDestinationComplete = [](ZelRtpSession*, void*, ZelBool) {};
    parameters.timerManager = timers;
    parameters.rtcpRegularInterval = 100 * kMillisecond;
    parameters.rtcpReducedSize = ZEL_TRUE;
    parameters.allocator = ZelAllocatorGetDefault();
    return parameters;
}

/* One packet without a caller's extension block; the bytes the connection reports. */
uint32_t SendPacket(Peer* from, ZelAba* aba, uint32_t ssrc, uint16_t seq, uint8_t payloadType, uint32_t payloadSize,
                    uint32_t sendType)
{
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.ssrc = ssrc;
    h.sequenceNumber = seq;
    // 3000 ticks for each sequence number are 1/30 of a second on the 90000 Hz clock of the video
    // formats.
    h.timestamp = 3000u * seq;
    h.payloadType = payloadType;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, payloadSize, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, payloadSize);
    memset(payload.data, 0x5A, payloadSize);
    // sendType selects the entry of the precedence table that a test may have set. The final null
    // says that no FEC packet protects this one, so there is no stored header to bring up to date.
    uint32_t bytes =
        ZelMediaConnectionSendRtp(&from->mc, &h, nullptr, &payload, ZEL_TIME_INFINITE, sendType, aba, nullptr);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
    return bytes;
}

// Each test gets its own timer loop, UDP transport and bandwidth estimator, while the module
// itself is started once for the suite. A test builds one or both peers as it needs; a peer that
// is not built keeps a null connection.
class MediaConnection : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(ZelMediaConnectionInitialize());
    }
    static void TearDownTestSuite() { ZelMediaConnectionUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "MediaConnection", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        transport = ZelUdpTransportGetTransport(&udp);
        ASSERT_NE(ZelAbaConstruct(&aba, nullptr, "aba", nullptr, ZelAllocatorGetDefault()), nullptr);
        // Has to follow the loop's construction, because the session parameters carry the loop's
        // timer manager.
        parameters = Parameters(ZelSocketTimerLoopGetTimerManager(&loop));
    }
    void TearDown() override
    {
        // The connections go first, while the loop, the transport and the estimator they use still
        // exist. Releasing a peer that was never built, or one a test already released, does
        // nothing as its handle is null.
        ZelMediaConnectionRelease(&b.mc);
        ZelMediaConnectionRelease(&a.mc);
        // A count above zero here means that a test or a callback kept a handle.
        EXPECT_EQ(ZelMediaConnectionGetCount(), 0);
        ZelAbaDestruct(&aba);
        ZelSocketTimerLoopStop(&loop);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
    }

    /* A video description offering the own extensions and feedback, on loopback. */
    void Offer(Description* d, const std::vector<Format>& formats)
    {
        // The flag is set before the call that adds the extension headers, as the other tests do
        // too.
        d->c.ownExtensionHeadersWanted = 1;
        ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(&d->c, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelConnectionAddOwnFeedback(&d->c, ZelAllocatorGetDefault()));
        (void)formats;
    }
    void Build(Peer* p, const ZelConnection* local, const ZelConnection* remote, uint32_t ssrc)
    {
        // A failed ASSERT only leaves this function, not the test that called it. Callers that
        // cannot go on without the connection wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(ZelMediaConnectionConstruct(&p->mc, &parameters, local, remote, "cname@loopback", "Name", ssrc,
                                              nullptr, nullptr, p, ZelAllocatorGetDefault()),
                  nullptr);
        ZelBool pending = ZEL_TRUE;
        ASSERT_TRUE(ZelMediaConnectionStart(&p->mc, &pending));
        // The start may complete later on the loop. The ports are taken from the local description
        // afterwards, so the test waits until the session reports that it has started.
        if (pending)
            ASSERT_TRUE(e2e::PollUntil([&] { return p->mc.impl->session.started != 0; }));
    }
    /* A, with the own extensions and feedback negotiated on both sides, connected to remote. */
    void ConnectWithExtensions(Description* local, Description* remote)
    {
        Offer(local, {});
        ASSERT_NO_FATAL_FAILURE(Build(&a, &local->c, nullptr, 1));
        Offer(remote, {});
        ASSERT_TRUE(ZelMediaConnectionConnect(&a.mc, &remote->c, ZEL_FALSE, nullptr, nullptr));
    }
    /* A offers, B answers; both connect and derive. */
    void OfferAndAnswer(const std::vector<Format>& formats)
    {
        // The order matters. A has to be started before its description is loaded, since the bound
        // ports are known only then. B's answer is built from that loaded description, and A
        // connects last, to what B loaded after its own start.
        Description offer(transport, "127.0.0.1:0", "127.0.0.1:0", formats);
        Offer(&offer, formats);
        Build(&a, &offer.c, nullptr, 0xA0A0A0A0);
        Description aLocal;
        ASSERT_TRUE(aLocal.Load(&a.mc));

        Description answer(transport, "127.0.0.1:0", "127.0.0.1:0", formats);
        ASSERT_TRUE(ZelMediaConnectionAnswerExtensionHeaders(&answer.c, &aLocal.c));
        ASSERT_TRUE(ZelMediaConnectionAnswerFeedback(&answer.c, &aLocal.c));
        // B receives A's description already at construction, as the remote side, so its payload
        // numbers can follow the offer's.
        Build(&b, &answer.c, &aLocal.c, 0xB0B0B0B0);
        Description bLocal;
        ASSERT_TRUE(bLocal.Load(&b.mc));

        ZelBool connected = ZEL_FALSE;
        ASSERT_TRUE(ZelMediaConnectionConnect(&b.mc, &aLocal.c, ZEL_TRUE, nullptr, &connected));
        EXPECT_TRUE(connected);
        ASSERT_TRUE(ZelMediaConnectionConnect(&a.mc, &bLocal.c, ZEL_TRUE, nullptr, &connected));
        EXPECT_TRUE(connected);
    }
    // The default send type 3 has no precedence entry that changes the marking, so ordinary sends
    // leave the socket's DSCP as it is.
    uint32_t Send(Peer* from, uint32_t ssrc, uint16_t seq, uint8_t payloadType, uint32_t payloadSize = 100,
                  uint32_t sendType = 3)
    {
        return SendPacket(from, &aba, ssrc, seq, payloadType, payloadSize, sendType);
    }

    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTransport* transport = nullptr;
    ZelAba aba;
    ZelRtpSessionCallbacks parameters;
    Peer a, b;
};

TEST_F(MediaConnection, ModuleStartsItsDependenciesAndCountsConnections)
{
    /* The suite's start ran the whole table: the categories and the FEC kernel are in place. */
    EXPECT_GE(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_Fec), 0);
    EXPECT_NE(ZelVideoKernelGetFormName(&ZelUlpFecXor_Forms, ZelUlpFecXor_), nullptr);
    /* The packet cache's table starts this module again, which only counts. */
    ASSERT_TRUE(ZelPacketCacheInitialize());
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
    ZelMediaConnection c;
    // The owner is null here. That is fine as long as no RTP reaches this connection, because the
    // receive callback would follow the owner.
    ASSERT_NE(ZelMediaConnectionConstruct(&c, &parameters, &local.c, nullptr, "c", "n", 1, nullptr, nullptr, nullptr,
                                          ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(ZelMediaConnectionGetCount(), 1);
    ZelMediaConnection copy, other;
    // A copy is a second handle on the same connection. The count is of connections, not handles:
    // it is 1 with both handles and still 1 after c is released, and reaches 0 with the last
    // release.
    ZelMediaConnectionConstructCopy(&copy, &c);
    ZelMediaConnectionConstructEmpty(&other);
    EXPECT_TRUE(ZelMediaConnectionEqual(&copy, &c));
    // An empty handle equals nothing, not even itself.
    EXPECT_FALSE(ZelMediaConnectionEqual(&other, &other));
    ZelMediaConnectionRelease(&c);
    EXPECT_EQ(ZelMediaConnectionGetCount(), 1);
    // The raw pointer stays valid because copy still holds the connection. Acquire turns it into
    // one more handle, which needs its own release.
    ZelMediaConnectionImpl* raw = copy.impl;
    EXPECT_TRUE(ZelMediaConnectionAcquire(&other, raw));
    ZelMediaConnectionRelease(&other);
    ZelMediaConnectionRelease(&copy);
    // Release also clears the handle, which is what lets the fixture release a handle a second
    // time.
    EXPECT_EQ(copy.impl, nullptr);
    EXPECT_EQ(ZelMediaConnectionGetCount(), 0);
    ZelPacketCacheUninitialize();
    // The matching uninitialize only takes back the nested start; the suite's own start still
    // keeps the log categories registered.
    EXPECT_GE(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_Fec), 0);
}

TEST_F(MediaConnection, FailedConstructionLeavesNothingBehind)
{
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}, {"ulpfec", 90000}});
    local.c.ownExtensionHeadersWanted = 1;
    ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(&local.c, ZelAllocatorGetDefault()));
    // Each round lets one more allocation succeed before the failure, until a round gets through
    // to the end. So every allocation step of the construction fails in some round, and the undo
    // path behind it runs.
    for (int n = 0;; ++n)
    {
        // Ends the test should construction never succeed, instead of looping for good.
        ASSERT_LT(n, 1000);
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        ZelMediaConnection c;
        if (ZelMediaConnectionConstruct(&c, &parameters, &local.c, nullptr, "c", "n", 1, nullptr, nullptr, nullptr,
                                        allocator.get()) != nullptr)
        {
            EXPECT_GT(n, 10); /* every step that allocates was made to fail once */
            EXPECT_EQ(ZelMediaConnectionGetCount(), 1);
            allocator.Heal();
            ZelMediaConnectionRelease(&c);
            break;
        }
        // A failed construction leaves a null handle, so there is nothing to release. Every block
        // taken before the failure must be back in the allocator, and the count of connections
        // must not have moved.
        EXPECT_EQ(c.impl, nullptr);
        EXPECT_EQ(allocator.LiveCount(), 0u) << "after failing at allocation " << n;
        EXPECT_EQ(ZelMediaConnectionGetCount(), 0);
    }
}

TEST_F(MediaConnection, OfferCarriesOwnExtensionsAndFeedback)
{
    Description offer(transport, "127.0.0.1:0", "127.0.0.1:0", {{"H264", 90000}, {"opus", 48000}});
    Offer(&offer, {});
    const ZelVector<ZelExtensionHeaderDescription>* list = ZelConnectionGetExtensionHeaders(&offer.c);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(ZelVectorSize(list), 5u);
    // The five own extensions take consecutive ids, 6 to 10, all with direction 0.
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(list->begin[i].id, 6 + i);
        EXPECT_EQ(list->begin[i].direction, 0u);
    }
    EXPECT_STREQ(ZelStringCStr(&list->begin[0].uri), ZelRtpExtensionTfrcGetUri());
    EXPECT_STREQ(ZelStringCStr(&list->begin[1].uri), ZelRtpExtensionSessionSeqGetUri());
    EXPECT_EQ(offer.FeedbackTypes(), (std::vector<std::string>{"abafb", "albr"}));
    for (const ZelFeedbackMessage* m = offer.c.feedbackMessages.begin; m != offer.c.feedbackMessages.end; ++m)
    {
        ASSERT_EQ(ZelVectorSize(&m->parameters), 1u);
        EXPECT_STREQ(ZelStringCStr(&m->parameters.begin[0].first), "app");
        EXPECT_STREQ(ZelStringCStr(&m->parameters.begin[0].second), ZelMediaConnectionGetFeedbackApp());
    }
    // Format-level feedback goes to video alone: H264 carries two messages, the second being "ccm
    // fir", and opus carries none although it is in the same description.
    for (const ZelConnectionPayloadType* p = offer.c.payloadTypes.begin; p != offer.c.payloadTypes.end; ++p)
    {
        const ZelMedia* f = ZelSharedPtr_ZelMediaGet(&p->format);
        bool video = strcmp(ZelStringCStr(&f->encodingName), "H264") == 0;
        ASSERT_EQ(ZelVectorSize(&f->feedbackMessages), video ? 2u : 0u);
        if (video)
            EXPECT_STREQ(ZelStringCStr(&f->feedbackMessages.begin[1].type), "ccm fir");
    }

    /* One format under two numbers keeps both: the formats change in place, so the number map stays
       as it was. */
    Description twice(transport, "127.0.0.1:0", "127.0.0.1:0");
    {
        // The pairs are built by hand because the constructor's format list leaves the numbering
        // to the connection and cannot put one format under two chosen numbers.
        ZelVector<ZelConnectionPayloadType> pairs;
        ZelVectorConstructDefault(&pairs, ZelAllocatorGetDefault());
        for (uint32_t number : {96u, 97u})
        {
            ZelConnectionPayloadType pair = {number, MakeFormat({"VP8", 90000}, ZEL_MEDIA_TYPE_Video)};
            ASSERT_TRUE(ZelVectorPushBack(&pairs, &pair));
            ZelSharedPtrDestruct(&pair.format);
        }
        ASSERT_TRUE(ZelConnectionSetPayloadTypes(&twice.c, &pairs));
        ZelVectorDestruct(&pairs);
    }
    ASSERT_TRUE(ZelConnectionAddOwnFeedback(&twice.c, ZelAllocatorGetDefault()));
    ASSERT_EQ(ZelVectorSize(&twice.c.payloadTypes), 2u);
    EXPECT_EQ(twice.c.payloadTypes.begin[0].number, 96u);
    EXPECT_EQ(twice.c.payloadTypes.begin[1].number, 97u);
    for (const ZelConnectionPayloadType* p = twice.c.payloadTypes.begin; p != twice.c.payloadTypes.end; ++p)
        EXPECT_EQ(ZelVectorSize(&ZelSharedPtr_ZelMediaGet(&p->format)->feedbackMessages), 2u);

    /* AVP offers no feedback at all. */
    Description avp(transport, "127.0.0.1:0", "127.0.0.1:0", {{"H264", 90000}}, ZEL_CONNECTION_PROFILE_AVP);
    ASSERT_TRUE(ZelConnectionAddOwnFeedback(&avp.c, ZelAllocatorGetDefault()));
    EXPECT_EQ(avp.c.feedbackPresent, 0);
    EXPECT_TRUE(avp.FeedbackTypes().empty());
    EXPECT_EQ(ZelVectorSize(&ZelSharedPtr_ZelMediaGet(&avp.c.payloadTypes.begin[0].format)->feedbackMessages), 0u);

    /* The answer keeps three of the five extensions and the feedback both sides know. */
    Description answer(transport, "127.0.0.1:0", "127.0.0.1:0", {{"H264", 90000}});
    // The extensions come from the offer, while the feedback of a format is attached to the
    // answer's own H264, which ends with the same two messages as in the offer.
    ASSERT_TRUE(ZelMediaConnectionAnswerExtensionHeaders(&answer.c, &offer.c));
    ASSERT_TRUE(ZelMediaConnectionAnswerFeedback(&answer.c, &offer.c));
    list = ZelConnectionGetExtensionHeaders(&answer.c);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ZelVectorSize(list), 3u);
    EXPECT_EQ(answer.FeedbackTypes(), (std::vector<std::string>{"abafb", "albr"}));
    EXPECT_EQ(ZelVectorSize(&ZelSharedPtr_ZelMediaGet(&answer.c.payloadTypes.begin[0].format)->feedbackMessages), 2u);
    /* Answering an AVP offer drops the connection-level feedback. */
    ASSERT_TRUE(ZelMediaConnectionAnswerFeedback(&answer.c, &avp.c));
    EXPECT_TRUE(answer.FeedbackTypes().empty());
    // The list is now empty but still marked present. That differs from the AVP description above,
    // whose flag stays 0 because feedback was never added to it.
    EXPECT_EQ(answer.c.feedbackPresent, 1);
}

TEST_F(MediaConnection, ConnectTakesValidExtensionIdsAndSurvivesABadRemote)
{
    Sink rtp, rtcp;
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"H264", 90000}, {"VP8", 90000}, {"ulpfec", 90000}, {"rtx", 90000}});
    Build(&a, &local.c, nullptr, 0xA0A0A0A0);
    Description numbered;
    ASSERT_TRUE(numbered.Load(&a.mc));
    // The media formats are numbered upwards from 96 in list order, whereas ulpfec and rtx get the
    // low numbers 3 and 4 and do not use up a place in that run.
    EXPECT_EQ(numbered.NumberOf("H264"), 96u);
    EXPECT_EQ(numbered.NumberOf("VP8"), 97u);
    EXPECT_EQ(numbered.NumberOf("ulpfec"), 3u);
    EXPECT_EQ(numbered.NumberOf("rtx"), 4u);
    /* Start refreshed the candidates with the bound ports. */
    ASSERT_EQ(ZelVectorSize(&numbered.c.components.begin[0].candidates), 1u);
    EXPECT_NE(numbered.c.components.begin[0].candidates.begin[0].socketAddress.port, 0);

    /* Without an RTCP component nothing changes. */
    Description broken(transport, rtp.Address().c_str(), nullptr);
    // The constructor builds both components, so the RTCP one is erased to get a remote with RTP
    // alone.
    ZelVectorErase(&broken.c.components, broken.c.components.begin + 1);
    EXPECT_FALSE(ZelMediaConnectionConnect(&a.mc, &broken.c, ZEL_FALSE, nullptr, nullptr));
    EXPECT_FALSE(a.mc.impl->connected);

    Description remote(transport, rtp.Address().c_str(), rtcp.Address().c_str());
    ZelVector<ZelExtensionHeaderDescription> extensions;
    ZelVectorConstructDefault(&extensions, ZelAllocatorGetDefault());
    // Covers both edges of the valid range 1 to 14. Ids 15 and 0 lie just outside and must be
    // dropped, 14 and 1 just inside and must be kept, and an unknown URI with a good id must not
    // disturb the rest.
    struct
    {
        const char* uri;
        int32_t id;
    } offered[] = {{ZelRtpExtensionTfrcGetUri(), 15},
                   {ZelRtpExtensionSessionSeqGetUri(), 0},
                   {ZelRtpExtensionEnergyGetUri(), 14},
                   {"urn:example:unknown", 3},
                   {ZelRtpExtensionSelSourceIdentifierGetUri(), 1}};
    for (const auto& o : offered)
    {
        ZelExtensionHeaderDescription e;
        ZelExtensionHeaderDescriptionConstruct(&e, o.uri, o.id, ZelAllocatorGetDefault());
        ZelVectorPushBack(&extensions, &e);
        ZelExtensionHeaderDescriptionDestruct(&e);
    }
    ZelConnectionSetExtensionHeaders(&remote.c, &extensions);
    ZelVectorDestruct(&extensions);
    ZelBool connected = ZEL_FALSE;
    ASSERT_TRUE(ZelMediaConnectionConnect(&a.mc, &remote.c, ZEL_TRUE, nullptr, &connected));
    EXPECT_TRUE(connected);
    EXPECT_TRUE(a.mc.impl->connected);
    // 15 is also the answer for "no id". It comes back for Tfrc, offered as 15, for SessionSeq,
    // offered as 0, and for SelSourceGeneration, which was not offered at all.
    EXPECT_EQ(ZelMediaConnectionGetExtensionId(&a.mc, ZEL_MEDIACONNECTION_EXT_Tfrc), 15);
    EXPECT_EQ(ZelMediaConnectionGetExtensionId(&a.mc, ZEL_MEDIACONNECTION_EXT_SessionSeq), 15);
    EXPECT_EQ(ZelMediaConnectionGetExtensionId(&a.mc, ZEL_MEDIACONNECTION_EXT_Energy), 14);
    EXPECT_EQ(ZelMediaConnectionGetExtensionId(&a.mc, ZEL_MEDIACONNECTION_EXT_SelSourceIdentifier), 1);
    EXPECT_EQ(ZelMediaConnectionGetExtensionId(&a.mc, ZEL_MEDIACONNECTION_EXT_SelSourceGeneration), 15);

    /* A failed connect keeps the flag it found. */
    EXPECT_FALSE(ZelMediaConnectionConnect(&a.mc, &broken.c, ZEL_FALSE, nullptr, nullptr));
    EXPECT_TRUE(a.mc.impl->connected);
}

TEST_F(MediaConnection, StartDrawsAMasterKeyForTheFirstProtectedComponent)
{
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
    // Only the RTCP component is protected; the RTP component at index 0 stays plain. This shows
    // that the start looks beyond the first component when it decides whether a key is needed.
    ASSERT_TRUE(ZelConnectionComponentSetEncryption(&local.c.components.begin[1], "AES", "CM", 256));
    ASSERT_TRUE(ZelConnectionComponentSetAuthentication(&local.c.components.begin[1], "SHA-1", "HMAC", 160, 80));
    // The capture has to be in place before Build, since the key is drawn during the start, and it
    // listens at four levels so that debug lines are searched too.
    ZelLogCapture log(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaConnection),
                      {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    Build(&a, &local.c, nullptr, 1);
    Description started;
    ASSERT_TRUE(started.Load(&a.mc));
    ASSERT_NE(started.c.masterKeys, nullptr);
    ASSERT_EQ(ZelVectorSize(&started.c.masterKeys->keys), 1u);
    const ZelMasterKey* key = started.c.masterKeys->keys.begin;
    // Lengths are in bytes: the 256 bits asked for above give a key of 32, next to a salt of 14.
    EXPECT_EQ(key->saltLength, 14u);
    EXPECT_EQ(key->keyLength, 32u);
    /* Keys never reach the log. */
    std::string salt(ZelStringCStr(&key->salt), key->saltLength);
    for (const std::string& line : log.Messages())
        EXPECT_EQ(line.find(salt), std::string::npos) << line;
}

TEST_F(MediaConnection, RtpBothWaysWithNegotiatedExtensions)
{
    OfferAndAnswer({{"H264", 90000}, {"VP8", 90000}});
    EXPECT_EQ(ZelMediaConnectionGetExtensionId(&a.mc, ZEL_MEDIACONNECTION_EXT_Tfrc), 6);
    EXPECT_EQ(ZelMediaConnectionGetExtensionId(&b.mc, ZEL_MEDIACONNECTION_EXT_SessionSeq), 7);
    /* Only the first three are answered. */
    EXPECT_EQ(ZelMediaConnectionGetExtensionId(&a.mc, ZEL_MEDIACONNECTION_EXT_SelSourceIdentifier), 15);
    Description aLocal, bLocal;
    ASSERT_TRUE(aLocal.Load(&a.mc));
    ASSERT_TRUE(bLocal.Load(&b.mc));
    uint8_t vp8 = (uint8_t)aLocal.NumberOf("VP8");
    EXPECT_EQ(vp8, 97);
    EXPECT_EQ(bLocal.NumberOf("VP8"), 97u);

    // The estimator is shared with the connections, so its fields are written under its lock. The
    // counter is raised before use: 0xFFFFFE makes 0xFFFFFF the first number sent and 0 the next.
    ZelMutexLock(&aba.lock);
    aba.roundTripTime = 54321;
    aba.sessionSendCounter = 0xFFFFFE;
    ZelMutexUnlock(&aba.lock);
    for (uint16_t seq = 1; seq <= 3; ++seq)
    {
        // Without extensions the result would be exactly 140: 12 of header, 100 of payload and 28
        // for the IPv4 and UDP headers. Anything above that comes from the negotiated elements.
        EXPECT_GT(Send(&a, 0xA0A0A0A0, seq, vp8), 140u);
        EXPECT_GT(Send(&b, 0xB0B0B0B0, seq, vp8), 140u);
    }
    ASSERT_TRUE(b.WaitPackets(3));
    ASSERT_TRUE(a.WaitPackets(3));
    for (Peer* p : {&a, &b})
    {
        std::lock_guard<std::mutex> hold(p->m);
        for (const std::string& bytes : p->packets)
        {
            GstRtp rtp = ParseRtp(bytes);
            ASSERT_TRUE(rtp.valid);
            EXPECT_EQ(rtp.payloadType, vp8);
            EXPECT_EQ(rtp.payloadLength, 100u);
            // Exactly two elements must arrive. Id 6 is 7 bytes long and starts with the round
            // trip in 3 bytes, and id 7 is the 3-byte session number.
            ASSERT_EQ(rtp.elements.size(), 2u);
            EXPECT_EQ(rtp.elements[0].first, 6);
            ASSERT_EQ(rtp.elements[0].second.size(), 7u);
            EXPECT_EQ(Be(rtp.elements[0].second, 0, 3), 54321u);
            EXPECT_EQ(rtp.elements[1].first, 7);
            EXPECT_EQ(rtp.elements[1].second.size(), 3u);
        }
    }
    /* Both sides draw from one estimator here: six numbers from 0xFFFFFF on, wrapping to 0. */
    std::vector<uint32_t> all;
    for (Peer* p : {&a, &b})
    {
        std::lock_guard<std::mutex> hold(p->m);
        all.insert(all.end(), p->sessionSeqs.begin(), p->sessionSeqs.end());
    }
    // The two directions draw from one counter but arrive independently, so the numbers are sorted
    // before comparing. Sorting also moves 0xFFFFFF, the first one sent, to the end.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0xFFFFFF}));

    ZelMediaConnectionStatistics stats;
    ASSERT_TRUE(ZelMediaConnectionGetStatistics(&b.mc, &stats));
    EXPECT_EQ(stats.connectionId, 7u);
    EXPECT_EQ(stats.mediaType, (uint32_t)ZEL_MEDIA_TYPE_Video);
    EXPECT_EQ(stats.packetsReceived, 3u);
    EXPECT_EQ(stats.sendAttempts, 3u);
    EXPECT_GT(stats.sendRate, 0u);
    // This round trip is not the 54321 that was written to the estimator; the statistics keep a
    // value of their own.
    EXPECT_EQ(stats.roundTripTime, 100000u);
}

TEST_F(MediaConnection, PlainSocketsOnTheWire)
{
    Sink rtp, rtcp;
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
    Build(&a, &local.c, nullptr, 0xA0A0A0A0);
    /* No extension negotiated: the header goes out bare. */
    Description remote(transport, rtp.Address().c_str(), rtcp.Address().c_str(), {{"VP8", 90000}});
    ASSERT_TRUE(ZelMediaConnectionConnect(&a.mc, &remote.c, ZEL_TRUE, nullptr, nullptr));

    // One entry for each send type, with -1 meaning that the type brings no marking. Here only
    // type 1 has one, 46.
    const int32_t precedences[4] = {-1, 46, -1, -1};
    ASSERT_TRUE(ZelMediaConnectionSetPrecedences(&a.mc, precedences));
    // 12 of header, 100 of payload and 28 for the IPv4 and UDP headers make 140, with nothing
    // added for extensions.
    EXPECT_EQ(Send(&a, 0xA0A0A0A0, 1, 97, 100, 1), 140u);
    EXPECT_EQ(Send(&a, 0xA0A0A0A0, 2, 97, 100, 3), 140u);
    int32_t dscp = -1;
    ASSERT_TRUE(ZelRtpSessionGetRtpDscp(&a.mc.impl->session, &dscp));
    // Still 46 after the type 3 packet: a type without a marking keeps the last one instead of
    // clearing it.
    EXPECT_EQ(dscp, 46);
    /* Send type 0 has none here and 3 has none at all: the marking stays; type 2 applies its own. */
    const int32_t others[4] = {-1, 46, 10, -1};
    ASSERT_TRUE(ZelMediaConnectionSetPrecedences(&a.mc, others));
    for (uint32_t sendType : {0u, 3u, 2u})
    {
        EXPECT_EQ(Send(&a, 0xA0A0A0A0, 3, 97, 100, sendType), 140u);
        ASSERT_TRUE(ZelRtpSessionGetRtpDscp(&a.mc.impl->session, &dscp));
        EXPECT_EQ(dscp, sendType == 2 ? 10 : 46) << sendType;
    }
    // The two sends before the table was changed and the three after it all arrive. Each datagram
    // is 112 bytes, the reported 140 less the 28 for IPv4 and UDP.
    for (int i = 0; i < 5; ++i)
    {
        std::string bytes = rtp.Receive();
        ASSERT_EQ(bytes.size(), 112u);
        GstRtp parsed = ParseRtp(bytes);
        ASSERT_TRUE(parsed.valid);
        EXPECT_EQ(parsed.payloadType, 97);
        // Bit 0x10 of the first byte is the X bit of RTP, which announces a header extension.
        EXPECT_EQ((uint8_t)bytes[0] & 0x10, 0) << "extension bit";
        EXPECT_TRUE(parsed.elements.empty());
    }

    ZelVector<ZelNetworkConnectionStats> records;
    ZelVectorConstructDefault(&records, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelMediaConnectionGetNetworkStatistics(&a.mc, &records));
    ASSERT_EQ(ZelVectorSize(&records), 2u);
    Description started;
    ASSERT_TRUE(started.Load(&a.mc));
    std::string texts[2] = {rtp.Address(), rtcp.Address()};
    for (uint32_t i = 0; i < 2; ++i)
    {
        // Record i belongs to component i. The remote text is the sink's address, and the base is
        // the local address with the port the socket was really bound to, taken from the loaded
        // description.
        const ZelNetworkConnectionStats* r = records.begin + i;
        EXPECT_EQ(r->component, i);
        EXPECT_EQ(r->connectionId, 7u);
        EXPECT_TRUE(r->active);
        EXPECT_EQ(std::string(ZelStringCStr(&r->remoteText)), texts[i]);
        EXPECT_STREQ(ZelStringCStr(&r->interfaceName), "lo");
        std::string base = "127.0.0.1:" +
                           std::to_string(started.c.components.begin[i].candidates.begin[0].socketAddress.port);
        EXPECT_EQ(std::string(ZelStringCStr(&r->baseText)), base);
    }
    ZelVectorDestruct(&records);

    ZelString name;
    ZelStringConstructDefault(&name, ZelAllocatorGetDefault());
    ZelSocketAddress loopback;
    ZelSocketAddressConstructFromString(&loopback, "127.0.0.1:0");
    EXPECT_NE(ZelMediaConnectionFindLocalInterface(&loopback, &name, ZelAllocatorGetDefault()), 6u);
    EXPECT_STREQ(ZelStringCStr(&name), "lo");
    ZelSocketAddressConstructFromString(&loopback, "192.0.2.1:0");
    EXPECT_EQ(ZelMediaConnectionFindLocalInterface(&loopback, &name, ZelAllocatorGetDefault()), 6u);
    ZelStringDestruct(&name);

    ZelMediaConnectionEnable(&a.mc);
    EXPECT_TRUE(a.mc.impl->enabled);
    ZelMediaConnectionStop(&a.mc);
    EXPECT_FALSE(a.mc.impl->enabled);
    // After the stop a send reports 0 bytes instead of failing harder.
    EXPECT_EQ(Send(&a, 0xA0A0A0A0, 4, 97), 0u);
    ZelMediaConnectionStatistics stats;
    ASSERT_TRUE(ZelMediaConnectionGetStatistics(&a.mc, &stats));
    // Two sends, then three, then the one after the stop: a refused packet still counts as an
    // attempt.
    EXPECT_EQ(stats.sendAttempts, 6u);
}

TEST_F(MediaConnection, MuxedRtcpTravelsAndCountsOnTheRtpPath)
{
    Sink rtp;
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
    local.c.rtcpMux = 1;
    Build(&a, &local.c, nullptr, 0xA0A0A0A0);
    // The separate RTCP address is a decoy. With multiplexing on both sides the reports have to
    // ignore it and go to the RTP sink.
    Description remote(transport, rtp.Address().c_str(), "127.0.0.1:9", {{"VP8", 90000}});
    remote.c.rtcpMux = 1;
    ASSERT_TRUE(ZelMediaConnectionConnect(&a.mc, &remote.c, ZEL_TRUE, nullptr, nullptr));
    /* Reports reach the RTP port. */
    std::string bytes = rtp.Receive();
    // No media is sent in this test, so the first datagram is a report. The second byte of an RTCP
    // packet is its type, and the range 200 to 206 cannot be a plain RTP packet with payload type
    // 97 here.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_GE((uint8_t)bytes[1], 200);
    EXPECT_LE((uint8_t)bytes[1], 206);

    ZelVector<ZelNetworkConnectionStats> records;
    ZelVectorConstructDefault(&records, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelMediaConnectionGetNetworkStatistics(&a.mc, &records));
    ASSERT_EQ(ZelVectorSize(&records), 2u);
    // RTCP still has a record of its own, but it shows the RTP path: the same remote address and
    // the same local base.
    EXPECT_EQ(records.begin[1].component, 1u);
    EXPECT_EQ(std::string(ZelStringCStr(&records.begin[1].remoteText)), rtp.Address());
    EXPECT_EQ(std::string(ZelStringCStr(&records.begin[1].baseText)),
              std::string(ZelStringCStr(&records.begin[0].baseText)));
    ZelVectorDestruct(&records);
}

/* FIR and NACK leave as RTCP that GStreamer reads. */
TEST_F(MediaConnection, FeedbackReachesTheWire)
{
    Sink rtp, rtcp;
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
    Build(&a, &local.c, nullptr, 0xA0A0A0A0);
    Description remote(transport, rtp.Address().c_str(), rtcp.Address().c_str(), {{"VP8", 90000}});
    ASSERT_TRUE(ZelMediaConnectionConnect(&a.mc, &remote.c, ZEL_TRUE, nullptr, nullptr));

    const uint32_t source = 0x12345678;
    /* The remote source is heard from, with gaps at 1000 and 1003. */
    Description started;
    // The packets below go to the port that the RTP socket was bound to, which only the started
    // connection can tell.
    ASSERT_TRUE(started.Load(&a.mc));
    for (uint16_t seq : {998, 999, 1001, 1002, 1004})
    {
        // 0x80 is RTP version 2 without padding, extension or contributing sources. Then follow
        // payload type 97, the sequence number in network order, timestamp 1 and the source id
        // 0x12345678.
        std::string packet = {'\x80', 97, (char)(seq >> 8), (char)seq, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78};
        packet.append(20, 'x');
        rtp.SendTo(started.Port(0), packet);
    }
    // The datagrams are handled on the loop's thread, so the test waits until the source is a
    // known member before it asks for feedback about it. The session's lock protects the member
    // table during each look.
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexLock(&a.mc.impl->session.lock);
            bool known = ZelRtcpSessionFindRemoteMember(&a.mc.impl->session.rtcp, source) != nullptr;
            ZelMutexUnlock(&a.mc.impl->session.lock);
            return known;
        }));
    ZelLogCapture log(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaConnection), {ZEL_LOGLEVEL_DEBUG});
    ASSERT_TRUE(ZelMediaConnectionSendFir(&a.mc, source));
    EXPECT_TRUE(ZelMediaConnectionIsFirPending(&a.mc, source));
    // A repeated request succeeds but is not queued a second time; the single debug line names the
    // source in decimal, where 0x12345678 is 305419896.
    ASSERT_TRUE(ZelMediaConnectionSendFir(&a.mc, source));
    EXPECT_EQ(log.Messages().size(), 1u);
    EXPECT_NE(log.Messages().front().find("Already sending FIR for source 305419896"), std::string::npos);
    ASSERT_TRUE(ZelMediaConnectionSetNackWindow(&a.mc, source, 64));
    ASSERT_TRUE(ZelMediaConnectionSendNack(&a.mc, source, 1000));
    ASSERT_TRUE(ZelMediaConnectionSendNack(&a.mc, source, 1003));
    EXPECT_TRUE(ZelMediaConnectionIsNackPending(&a.mc, source, 1003));

    bool sawFir = false, sawNack = false;
    std::vector<uint16_t> nacked;
    // FIR and NACK may leave in different datagrams, with ordinary reports in between, so
    // datagrams are read until both were seen. The limit of 200 ends the test if one of them never
    // comes.
    for (int datagram = 0; datagram < 200 && !(sawFir && sawNack); ++datagram)
    {
        std::string bytes = rtcp.Receive();
        ASSERT_FALSE(bytes.empty()) << "no RTCP";
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        GstRTCPBuffer compound = GST_RTCP_BUFFER_INIT;
        ASSERT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READ, &compound));
        GstRTCPPacket packet;
        for (gboolean more = gst_rtcp_buffer_get_first_packet(&compound, &packet); more;
             more = gst_rtcp_packet_move_to_next(&packet))
        {
            GstRTCPType type = gst_rtcp_packet_get_type(&packet);
            // Sender reports, receiver reports and the like share the compound packet and are
            // skipped. The continue still reaches the step to the next packet in the loop header.
            if (type != GST_RTCP_TYPE_PSFB && type != GST_RTCP_TYPE_RTPFB)
                continue;
            EXPECT_EQ(gst_rtcp_packet_fb_get_sender_ssrc(&packet), 0xA0A0A0A0u);
            guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
            guint16 words = gst_rtcp_packet_fb_get_fci_length(&packet);
            if (type == GST_RTCP_TYPE_PSFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_PSFB_TYPE_FIR)
            {
                // One FIR entry takes two 32-bit words, and its first word is the source that is
                // asked for a full picture.
                ASSERT_GE(words, 2);
                EXPECT_EQ(GST_READ_UINT32_BE(fci), source);
                sawFir = true;
            }
            if (type == GST_RTCP_TYPE_RTPFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_RTPFB_TYPE_NACK)
            {
                EXPECT_EQ(gst_rtcp_packet_fb_get_media_ssrc(&packet), source);
                for (guint16 w = 0; w < words; ++w)
                {
                    // A NACK word names one lost packet and holds a mask for the 16 that follow
                    // it, where bit n stands for pid + n + 1. With pid 1000, bit 2 gives 1003, so
                    // both losses can travel in a single word.
                    uint16_t pid = GST_READ_UINT16_BE(fci + 4 * w);
                    uint16_t blp = GST_READ_UINT16_BE(fci + 4 * w + 2);
                    nacked.push_back(pid);
                    for (int bit = 0; bit < 16; ++bit)
                        if (blp & (1u << bit))
                            nacked.push_back((uint16_t)(pid + bit + 1));
                }
                sawNack = true;
            }
        }
        gst_rtcp_buffer_unmap(&compound);
        gst_buffer_unref(buffer);
    }
    EXPECT_TRUE(sawFir);
    ASSERT_TRUE(sawNack);
    EXPECT_NE(std::find(nacked.begin(), nacked.end(), 1000), nacked.end());
    EXPECT_NE(std::find(nacked.begin(), nacked.end(), 1003), nacked.end());

    ASSERT_TRUE(ZelMediaConnectionClearFir(&a.mc, source));
    EXPECT_FALSE(ZelMediaConnectionIsFirPending(&a.mc, source));
    ASSERT_TRUE(ZelMediaConnectionClearNack(&a.mc, source, 1003));
    EXPECT_FALSE(ZelMediaConnectionIsNackPending(&a.mc, source, 1003));
    // Clearing 1003 must leave the other pending number alone.
    EXPECT_TRUE(ZelMediaConnectionIsNackPending(&a.mc, source, 1000));
    ASSERT_TRUE(ZelMediaConnectionSendFir(&a.mc, source));
    // Drops what is still pending for this source in one go: NACK 1000 and the FIR that was just
    // requested again.
    EXPECT_TRUE(ZelMediaConnectionClearSourceState(&a.mc, source));
    EXPECT_FALSE(ZelMediaConnectionIsNackPending(&a.mc, source, 1000));
    EXPECT_FALSE(ZelMediaConnectionIsFirPending(&a.mc, source));
    /* This session's mode has no periodic per-source feedback: a heard source is never active in it. */
    EXPECT_FALSE(ZelMediaConnectionSetSourceFeedback(&a.mc, source, 1));
    EXPECT_FALSE(ZelMediaConnectionSetSourceFeedback(&a.mc, source, 0));
    EXPECT_EQ(ZelMediaConnectionGetSourceValue(&a.mc, source), 0u);
    EXPECT_EQ(ZelMediaConnectionGetSourceRate(&a.mc, source), 0u);
    /* The receiver member stays while it is alone. */
    EXPECT_TRUE(ZelMediaConnectionRemoveLocalSource(&a.mc, 0xA0A0A0A0, "bye"));
    uint32_t receiver = 0;
    EXPECT_TRUE(ZelRtcpSessionGetLocalReceiver(&a.mc.impl->session.rtcp, &receiver));
    EXPECT_EQ(receiver, 0xA0A0A0A0u);
}

TEST_F(MediaConnection, DummyExtensionsAndQueuedPackets)
{
    Sink rtp, rtcp;
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
    Description remote(transport, rtp.Address().c_str(), rtcp.Address().c_str(), {{"VP8", 90000}});
    ASSERT_NO_FATAL_FAILURE(ConnectWithExtensions(&local, &remote));

    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    /* A caller's block gets the negotiated elements after its own. */
    ZelDataBuffer block;
    ZelDataBufferConstruct(&block, 0, nullptr);
    ASSERT_TRUE(ZelMediaConnectionAppendEnergyExtension(0x85, ZEL_TRUE, &block, 8));
    // 15 is not a usable id in the one-byte form, so the call is refused; the byte checks below
    // show that the block still holds the first element alone.
    EXPECT_FALSE(ZelMediaConnectionAppendEnergyExtension(1, ZEL_FALSE, &block, 15));
    ASSERT_TRUE(ZelMediaConnectionAddDummyExtensionHeaders(&a.mc, &h, &block));
    ASSERT_TRUE(h.extension);
    // 0xBEDE marks the one-byte form, in which the upper half of an element's first byte is the id
    // and the lower half its length less one. So 0x66 is id 6 with 7 bytes, and 0x72 is id 7 with
    // 3.
    EXPECT_EQ(h.extensionProfile, 0xBEDE);
    const uint8_t* d = h.extensionData.data;
    /* energy: id 8, one byte (level 5 with voice), then TFRC id 6 of 7 zero bytes, then id 7 of 3. */
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(d[1], 0x85);
    EXPECT_EQ(d[2], 0x66);
    EXPECT_EQ(d[10], 0x72);
    // The elements take 2 + 8 + 4 = 14 bytes and are padded to 16, as an RTP extension is counted
    // in whole 32-bit words.
    EXPECT_EQ(h.extensionData.size % 4, 0u);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(d[i], 0) << i;

    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 4, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, 4);
    memcpy(payload.data, "abcd", 4);

    /* FEC protects the packet with placeholder values; sending swaps in the real header, so that
       what FEC recovers is what went on the wire. */
    h.sequenceNumber = 5;
    h.ssrc = 0x01020304;
    h.payloadType = 97;
    ZelUlpFecEncoder encoder;
    ZelUlpFecEncoderConstruct(&encoder, ZelAllocatorGetDefault());
    ZelList<ZelSharedPtr> protecting, completed;
    ZelListConstructDefault(&protecting, ZelAllocatorGetDefault());
    ZelListConstructDefault(&completed, ZelAllocatorGetDefault());
    // The encoder takes in the header as it is now, with zeros in the TFRC and session number
    // elements. protecting receives the FEC packet that covers this one; the next line makes sure
    // that there is exactly one.
    ASSERT_TRUE(ZelUlpFecEncoderAddPacket(&encoder, &h, &payload, ZEL_FALSE, &protecting, &completed));
    ASSERT_TRUE(!ZelListEmpty(&protecting) && protecting.first == protecting.last);
    {
        ZelLogCapture warnings(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaConnection),
                               {ZEL_LOGLEVEL_WARNING});
        ZelMutexLock(&aba.lock);
        // A round trip other than zero makes the header that goes out differ from the one the
        // encoder saw, so a missing update would show in the comparison.
        aba.roundTripTime = 777;
        ZelMutexUnlock(&aba.lock);
        // The sum is the fixed header of 12, the 16 bytes of elements, the 4-byte extension
        // header, the payload of 4, and 28 for IPv4 and UDP: 64 in all.
        EXPECT_EQ(ZelMediaConnectionSendRtp(&a.mc, &h, &block, &payload, ZEL_TIME_INFINITE, 0, &aba, &protecting),
                  12u + 16u + 4u + 4u + 28u);
        EXPECT_TRUE(warnings.Messages().empty());
        std::string wire = rtp.Receive();
        ZelRtpHeader recovered;
        ZelDataBuffer recoveredPayload;
        // The FEC packet covers this single packet, so it can rebuild it without any other media
        // packet.
        ASSERT_TRUE(ZelUlpFecPacketRecover(static_cast<ZelUlpFecPacket*>(protecting.first->element.object),
                                           h.ssrc, &recovered, &recoveredPayload));
        std::string bytes(ZelRtpHeaderGetSize(&recovered), '\0');
        ZelRtpHeaderWrite(&recovered, (uint8_t*)&bytes[0]);
        bytes.append((const char*)recoveredPayload.data, recoveredPayload.size);
        EXPECT_EQ(bytes, wire);
        // 12 bytes of header and 4 of extension header put the elements at 16. Two bytes of energy
        // and the first byte of the TFRC element come before the value, which therefore starts at
        // 19.
        EXPECT_EQ(Be(wire, 16 + 3, 3), 777u) << "round trip in the TFRC element";
        ZelDataBufferDestruct(&recoveredPayload);
        ZelRtpHeaderDestruct(&recovered);

        /* A header of another size cannot be swapped in: the packet still goes. */
        ZelRtpHeader bare;
        ZelRtpHeaderConstructCopy(&bare, &h);
        // The encoder saw 12 + 4 + 16 = 32 bytes of header, and without the caller's energy
        // element this one comes out shorter.
        bare.extension = 0;
        EXPECT_GT(ZelMediaConnectionSendRtp(&a.mc, &bare, nullptr, &payload, ZEL_TIME_INFINITE, 0, &aba, &protecting),
                  0u);
        EXPECT_EQ(warnings.Messages(), std::vector<std::string>{"Unable to update media header for FEC packet"});
        ZelRtpHeaderDestruct(&bare);
    }
    ZelListClear(&completed);
    ZelListClear(&protecting);
    ZelUlpFecEncoderDestruct(&encoder);

    ZelList<ZelSharedPtr> fec;
    ZelListConstructDefault(&fec, ZelAllocatorGetDefault());
    // The queued packet is only constructed and inspected here, never sent. Passing the test
    // object as the first argument gives it a pointer that is not null.
    ZelMediaConnectionQueuedPacket* q = ZelMediaConnectionQueuedPacketConstruct(
        this, &h, &block, &payload, nullptr, nullptr, 9, ZEL_TIME_INFINITE, 1, ZEL_TRUE, ZEL_FALSE, &fec, 0,
        ZelAllocatorGetDefault());
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->extensionPresent);
    EXPECT_TRUE(q->fecPresent);
    // The flags follow the arguments: a block and an FEC list were given, and the two null
    // pointers leave the source absent.
    EXPECT_FALSE(q->sourcePresent);
    // The payload's memory is shared, not copied, so the packet and the local buffer each have to
    // be destructed.
    EXPECT_EQ(q->payload.block, payload.block);
    ZelMediaConnectionQueuedPacketDestruct(q);
    ZelDataBufferDestruct(&payload);
    ZelDataBufferDestruct(&block);
    ZelRtpHeaderDestruct(&h);
}

/* A media packet may sit in more than one FEC packet: every one of them takes the header it went
   out with, or what it rebuilds differs from the wire. */
TEST_F(MediaConnection, EveryFecPacketOfTheListTakesTheFinalHeader)
{
    Sink rtp, rtcp;
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
    Description remote(transport, rtp.Address().c_str(), rtcp.Address().c_str(), {{"VP8", 90000}});
    ASSERT_NO_FATAL_FAILURE(ConnectWithExtensions(&local, &remote));

    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    // With no block from the caller the extension consists of the negotiated elements alone, still
    // holding zeros.
    ASSERT_TRUE(ZelMediaConnectionAddDummyExtensionHeaders(&a.mc, &h, nullptr));
    h.sequenceNumber = 7;
    h.ssrc = 0x01020304;
    h.payloadType = 97;
    ZelDataBuffer payload = BufferOf({'w', 'x', 'y', 'z', '!'}, ZelAllocatorGetDefault());
    ZelUlpFecEncoder encoders[2];
    ZelList<ZelSharedPtr> protecting, completed;
    ZelListConstructDefault(&protecting, ZelAllocatorGetDefault());
    ZelListConstructDefault(&completed, ZelAllocatorGetDefault());
    // Two separate encoders take in the same media packet, and each adds its own FEC packet to the
    // one list.
    for (ZelUlpFecEncoder& e : encoders)
    {
        ZelUlpFecEncoderConstruct(&e, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelUlpFecEncoderAddPacket(&e, &h, &payload, ZEL_FALSE, &protecting, &completed));
    }
    std::vector<void*> fec = ObjectsOf(&protecting);
    // Both must be there, in the order of the encoders. The pointers are kept in fec so that each
    // packet can be rebuilt after the send.
    ASSERT_EQ(fec, (std::vector<void*>{encoders[0].current.object, encoders[1].current.object}));
    {
        ZelMutexHold hold(&aba.lock);
        // The packets were encoded with a zero round trip. Had the send updated just the first of
        // the list, the second would rebuild the old header and differ from the wire.
        aba.roundTripTime = 555;
    }
    ZelLogCapture warnings(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaConnection),
                           {ZEL_LOGLEVEL_WARNING});
    EXPECT_GT(
        ZelMediaConnectionSendRtp(&a.mc, &h, nullptr, &payload, ZEL_TIME_INFINITE, 0, &aba, &protecting), 0u);
    EXPECT_TRUE(warnings.Messages().empty());
    std::string wire = rtp.Receive();
    ASSERT_FALSE(wire.empty());
    for (size_t i = 0; i < fec.size(); ++i)
    {
        ZelRtpHeader recovered;
        ZelDataBuffer recoveredPayload;
        // Each FEC packet is tried by itself and must yield the bytes that the sink received,
        // header and payload alike.
        ASSERT_TRUE(ZelUlpFecPacketRecover(static_cast<ZelUlpFecPacket*>(fec[i]), h.ssrc, &recovered,
                                           &recoveredPayload));
        std::string bytes(ZelRtpHeaderGetSize(&recovered), '\0');
        ZelRtpHeaderWrite(&recovered, (uint8_t*)&bytes[0]);
        bytes.append((const char*)recoveredPayload.data, recoveredPayload.size);
        EXPECT_EQ(bytes, wire) << "FEC packet " << i;
        ZelDataBufferDestruct(&recoveredPayload);
        ZelRtpHeaderDestruct(&recovered);
    }
    ZelListClear(&completed);
    ZelListClear(&protecting);
    for (ZelUlpFecEncoder& e : encoders)
        ZelUlpFecEncoderDestruct(&e);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
}

/* Refuses the n-th list node it is asked for (counting from 0) and serves every other block
   through a counting allocator, so the test sees what a failed copy leaves behind. */
struct NodeRefusingAllocator
{
    ZelTestAllocator inner;
    ZelAllocator base;
    // How many nodes are still served before the refusal. With 1, the first node takes it to 0 and
    // the second is refused, which takes it to -1; from there on nothing is refused.
    int nodesBeforeRefusal = -1;

    // The object itself is handed to base as user data, so it must stay at its address while
    // blocks are outstanding.
    NodeRefusingAllocator() { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        NodeRefusingAllocator* self = static_cast<NodeRefusingAllocator*>(a->userData);
        // Nodes are recognised by size alone. The size is tested first, so requests of other sizes
        // do not use up the count.
        if (bytes == sizeof(ZelListNode<ZelSharedPtr>) && self->nodesBeforeRefusal >= 0 &&
            self->nodesBeforeRefusal-- == 0)
            return nullptr;
        return ZelTestAllocator::Allocate(self->inner.get(), bytes);
    }
    static void Deallocate(ZelAllocator* a, void* p, size_t bytes)
    {
        // Goes to the inner allocator that served the block, or its live count would not return to
        // zero.
        ZelTestAllocator::Deallocate(static_cast<NodeRefusingAllocator*>(a->userData)->inner.get(), p, bytes);
    }
};

void DeleteInt_(void* object, ZelAllocator* allocator)
{
    // Must match the allocation in the test below: the same allocator and the size of one int.
    ZelAllocatorDeallocate(allocator, object, sizeof(int));
}

/* A queued packet keeps its own shares of the FEC packets, in the caller's order, for as long as
   it waits; a copy that runs out of memory half-way leaves no share behind and no packet. */
TEST(MediaConnectionQueuedPacket, SharesTheFecListInOrderOrNotAtAll)
{
    ZelAllocator* heap = ZelAllocatorGetDefault();
    ZelSharedPtr fec[2];
    ZelList<ZelSharedPtr> list;
    ZelListConstructDefault(&list, heap);
    for (ZelSharedPtr& f : fec)
    {
        ASSERT_NE(ZelSharedPtrConstruct(&f, ZelAllocatorAllocate(heap, sizeof(int)), DeleteInt_, heap),
                  nullptr);
        ASSERT_TRUE(ZelListPushBack(&list, &f));
    }
    // Reads the share counts of both objects, so that each step can state who holds them.
    auto uses = [&] {
        return std::vector<int>{fec[0].refCount->useCount.load(), fec[1].refCount->useCount.load()};
    };
    // One share belongs to the array and one to the caller's list. The queued packet brings it to
    // 3, clearing the list back to 2, and destructing the packet to 1.
    ASSERT_EQ(uses(), (std::vector<int>{2, 2}));
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, heap);
    ZelDataBuffer payload = BufferOf({1, 2, 3}, heap);

    NodeRefusingAllocator allocator;
    ZelMediaConnectionQueuedPacket* q = ZelMediaConnectionQueuedPacketConstruct(
        nullptr, &h, nullptr, &payload, nullptr, nullptr, 9, ZEL_TIME_INFINITE, 1, ZEL_FALSE, ZEL_FALSE,
        &list, 0, &allocator.base);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->fecPresent);
    EXPECT_EQ(ObjectsOf(&q->fecPackets), (std::vector<void*>{fec[0].object, fec[1].object}));
    EXPECT_EQ(uses(), (std::vector<int>{3, 3}));
    ZelListClear(&list); /* the caller's list may go before the packet leaves */
    EXPECT_EQ(uses(), (std::vector<int>{2, 2}));
    ZelMediaConnectionQueuedPacketDestruct(q);
    EXPECT_EQ(uses(), (std::vector<int>{1, 1}));
    EXPECT_EQ(allocator.inner.LiveCount(), 0u);

    for (ZelSharedPtr& f : fec)
        ASSERT_TRUE(ZelListPushBack(&list, &f));
    // The first node of the copy is served and the second refused, so the construction fails with
    // one share already taken and has to give it back.
    allocator.nodesBeforeRefusal = 1;
    EXPECT_EQ(ZelMediaConnectionQueuedPacketConstruct(nullptr, &h, nullptr, &payload, nullptr, nullptr, 9,
                                                      ZEL_TIME_INFINITE, 1, ZEL_FALSE, ZEL_FALSE, &list, 0,
                                                      &allocator.base),
              nullptr);
    // -1 is reached only by refusing a node. A construction that failed earlier for another reason
    // would have left 1 or 0.
    EXPECT_EQ(allocator.nodesBeforeRefusal, -1) << "the second node was not asked for";
    EXPECT_EQ(uses(), (std::vector<int>{2, 2})) << "only the caller's list holds them";
    EXPECT_EQ(allocator.inner.LiveCount(), 0u);

    ZelListClear(&list);
    for (ZelSharedPtr& f : fec)
        ZelSharedPtrDestruct(&f);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
}

TEST_F(MediaConnection, LocalReceiveMediaKeepsNumbers)
{
    Description local(transport, "127.0.0.1:0", "127.0.0.1:0", {{"H264", 90000}});
    Build(&a, &local.c, nullptr, 1);
    ZelVector<ZelSharedPtr> formats;
    ZelVectorConstructDefault(&formats, ZelAllocatorGetDefault());
    // The new list puts VP8 in front of H264. Still, H264 keeps the 96 it got at the start, and
    // VP8 takes the next free number, 97.
    for (const Format& f : std::vector<Format>{{"VP8", 90000}, {"H264", 90000}})
    {
        ZelSharedPtr handle = MakeFormat(f, ZEL_MEDIA_TYPE_Video);
        ZelVectorPushBack(&formats, &handle);
        ZelSharedPtrDestruct(&handle);
    }
    // The result tells whether anything changed, which is why the same call with the same list
    // gives false further down.
    EXPECT_TRUE(ZelMediaConnectionUpdateLocalReceiveMedia(&a.mc, &formats));
    Description now;
    ASSERT_TRUE(now.Load(&a.mc));
    EXPECT_EQ(now.NumberOf("H264"), 96u);
    EXPECT_EQ(now.NumberOf("VP8"), 97u);
    /* The same formats again change nothing. */
    EXPECT_FALSE(ZelMediaConnectionUpdateLocalReceiveMedia(&a.mc, &formats));
    ZelVectorDestruct(&formats);
    EXPECT_EQ(ZelMediaConnectionGetProfile(&a.mc), ZEL_CONNECTION_PROFILE_AVPF);
}

/* The same two connections over ICE agents on loopback. */
class MediaConnectionIce : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // Runs before each test here; GStreamer allows the call to be repeated.
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(ZelMediaConnectionInitialize());
        ASSERT_TRUE(loop.Start("MediaIce"));
        ASSERT_NE(ZelAbaConstruct(&aba, nullptr, "aba", nullptr, ZelAllocatorGetDefault()), nullptr);
        parameters = Parameters(loop.Timers());
        // Each side has an ICE session of its own, driven by the timers of the one loop, so the
        // two agents really have to find each other over loopback.
        for (ZelSharedPtr* ice : {&iceA, &iceB})
            ASSERT_NE(ZelIceMultimediaSessionCreate(ice, loop.Timers(), ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        // The connections are released before the ICE sessions they were built on, and the loop
        // stops only after both. A test that released them earlier has left null handles here.
        ZelMediaConnectionRelease(&b.mc);
        ZelMediaConnectionRelease(&a.mc);
        EXPECT_EQ(ZelMediaConnectionGetCount(), 0);
        ZelSharedPtrDestruct(&iceB);
        ZelSharedPtrDestruct(&iceA);
        ZelAbaDestruct(&aba);
        loop.Stop();
        ZelMediaConnectionUninitialize();
    }
    void Build(Peer* p, const ZelSharedPtr* ice, const ZelConnection* local, const ZelConnection* remote,
               uint32_t ssrc)
    {
        ASSERT_NE(ZelMediaConnectionConstruct(&p->mc, &parameters, local, remote, "cname@loopback", "Name", ssrc, ice,
                                              nullptr, p, ZelAllocatorGetDefault()),
                  nullptr);
        ZelBool pending = ZEL_TRUE;
        ASSERT_TRUE(ZelMediaConnectionStart(&p->mc, &pending));
        EXPECT_FALSE(pending); /* host candidates only: gathered at once */
    }
    static bool ChecksSucceeded(Peer* p)
    {
        // The loop's thread sets the flag while the test polls it, so it is read under the
        // session's lock.
        ZelMutexLock(&p->mc.impl->session.lock);
        bool done = p->mc.impl->session.iceChecksSucceeded != 0;
        ZelMutexUnlock(&p->mc.impl->session.lock);
        return done;
    }
    uint32_t Send(Peer* from, uint32_t ssrc, uint16_t seq, uint8_t payloadType)
    {
        return SendPacket(from, &aba, ssrc, seq, payloadType, 100, 3);
    }
    static void Protect(Description* d)
    {
        // Both components get the same protection. This has to be done before Build, because the
        // start draws the key for what the description asks.
        for (uint32_t i = 0; i < 2; ++i)
        {
            ASSERT_TRUE(ZelConnectionComponentSetEncryption(&d->c.components.begin[i], "AES", "CM", 128));
            ASSERT_TRUE(ZelConnectionComponentSetAuthentication(&d->c.components.begin[i], "SHA-1", "HMAC", 160, 80));
        }
    }
    /* A offers, B answers with the same formats; both wait for their checks. */
    void ConnectBoth(bool mux)
    {
        ZelTransport* udp = loop.Udp();
        Description offer(udp, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
        offer.c.rtcpMux = mux;
        Protect(&offer);
        Build(&a, &iceA, &offer.c, nullptr, 0xA0A0A0A0);
        Description aLocal;
        ASSERT_TRUE(aLocal.Load(&a.mc));
        Description answer(udp, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}});
        answer.c.rtcpMux = mux;
        Protect(&answer);
        Build(&b, &iceB, &answer.c, &aLocal.c, 0xB0B0B0B0);
        Description bLocal;
        ASSERT_TRUE(bLocal.Load(&b.mc));
        ASSERT_TRUE(ZelMediaConnectionConnect(&b.mc, &aLocal.c, ZEL_TRUE, nullptr, nullptr));
        ASSERT_TRUE(ZelMediaConnectionConnect(&a.mc, &bLocal.c, ZEL_TRUE, (void*)1, nullptr));
        // Connecting only starts the connectivity checks. They must have succeeded on both sides
        // before a test sends media.
        ASSERT_TRUE(e2e::PollUntil([&] { return ChecksSucceeded(&a) && ChecksSucceeded(&b); }));
    }

    IceLoop loop;
    ZelSharedPtr iceA, iceB;
    ZelAba aba;
    ZelRtpSessionCallbacks parameters;
    Peer a, b;
};

TEST_P(MediaConnectionIce, OfferAnswerAndRtpBothWays)
{
    const bool mux = GetParam();
    ZelTransport* udp = loop.Udp();
    Description offer(udp, "127.0.0.1:0", "127.0.0.1:0", {{"H264", 90000}, {"VP8", 90000}});
    offer.c.rtcpMux = mux;
    offer.c.ownExtensionHeadersWanted = 1;
    ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(&offer.c, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelConnectionAddOwnFeedback(&offer.c, ZelAllocatorGetDefault()));
    Build(&a, &iceA, &offer.c, nullptr, 0xA0A0A0A0);
    Description aLocal;
    ASSERT_TRUE(aLocal.Load(&a.mc));
    /* The offer carries the stream's credentials and gathered candidates. */
    EXPECT_TRUE(aLocal.c.ufragPresent);
    EXPECT_NE(ZelStringLength(&aLocal.c.iceUfrag), 0u);
    ASSERT_GE(ZelVectorSize(&aLocal.c.components.begin[0].candidates), 1u);
    EXPECT_TRUE(aLocal.c.components.begin[0].candidates.begin[0].flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION);

    // The formats are listed in the opposite order to the offer. Numbered by itself this side
    // would give VP8 96, so the comparisons below show that it took over A's numbers.
    Description answer(udp, "127.0.0.1:0", "127.0.0.1:0", {{"VP8", 90000}, {"H264", 90000}});
    answer.c.rtcpMux = mux;
    ASSERT_TRUE(ZelMediaConnectionAnswerExtensionHeaders(&answer.c, &aLocal.c));
    ASSERT_TRUE(ZelMediaConnectionAnswerFeedback(&answer.c, &aLocal.c));
    Build(&b, &iceB, &answer.c, &aLocal.c, 0xB0B0B0B0);
    Description bLocal;
    ASSERT_TRUE(bLocal.Load(&b.mc));
    /* The answer echoes the offer's numbers. */
    EXPECT_EQ(bLocal.NumberOf("H264"), aLocal.NumberOf("H264"));
    EXPECT_EQ(bLocal.NumberOf("VP8"), aLocal.NumberOf("VP8"));

    // Starts as true, so that reading false below proves the call wrote it.
    ZelBool connected = ZEL_TRUE;
    ASSERT_TRUE(ZelMediaConnectionConnect(&b.mc, &aLocal.c, ZEL_TRUE, nullptr, &connected));
    EXPECT_FALSE(connected); /* checks run */
    ASSERT_TRUE(ZelMediaConnectionConnect(&a.mc, &bLocal.c, ZEL_TRUE, (void*)1, &connected));
    EXPECT_FALSE(connected);
    ASSERT_TRUE(e2e::PollUntil([&] { return ChecksSucceeded(&a) && ChecksSucceeded(&b); }));

    ZelMutexLock(&aba.lock);
    aba.roundTripTime = 4242;
    aba.sessionSendCounter = 0xFFFFFE;
    ZelMutexUnlock(&aba.lock);
    uint8_t vp8 = (uint8_t)aLocal.NumberOf("VP8");
    for (uint16_t seq = 1; seq <= 2; ++seq)
    {
        // 12 of header, 4 of extension header, 12 of elements (8 for TFRC, 4 for the session
        // number), 100 of payload and 28 for IPv4 and UDP: 156.
        EXPECT_EQ(Send(&a, 0xA0A0A0A0, seq, vp8), 12u + 4u + 12u + 100u + 28u);
        EXPECT_GT(Send(&b, 0xB0B0B0B0, seq, vp8), 0u);
    }
    ASSERT_TRUE(a.WaitPackets(2));
    ASSERT_TRUE(b.WaitPackets(2));
    std::vector<uint32_t> seqs;
    for (Peer* p : {&a, &b})
    {
        std::lock_guard<std::mutex> hold(p->m);
        for (const std::string& bytes : p->packets)
        {
            GstRtp rtp = ParseRtp(bytes);
            ASSERT_TRUE(rtp.valid);
            EXPECT_EQ(rtp.payloadType, vp8);
            ASSERT_EQ(rtp.elements.size(), 2u);
            EXPECT_EQ(rtp.elements[0].first, 6);
            EXPECT_EQ(Be(rtp.elements[0].second, 0, 3), 4242u);
            EXPECT_EQ(rtp.elements[1].first, 7);
        }
        seqs.insert(seqs.end(), p->sessionSeqs.begin(), p->sessionSeqs.end());
    }
    std::sort(seqs.begin(), seqs.end());
    // Four packets were sent from one counter, starting at 0xFFFFFF and going on with 0, 1 and 2
    // after the wrap.
    EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 2, 0xFFFFFF}));

    /* The statistics name the selected pair of each component. */
    ZelVector<ZelNetworkConnectionStats> records;
    ZelVectorConstructDefault(&records, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelMediaConnectionGetNetworkStatistics(&a.mc, &records));
    ASSERT_EQ(ZelVectorSize(&records), 2u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        const ZelNetworkConnectionStats* r = records.begin + i;
        EXPECT_EQ(r->component, i);
        EXPECT_TRUE(r->active);
        EXPECT_TRUE(r->addressesKnown);
        EXPECT_STREQ(ZelStringCStr(&r->interfaceName), "lo");
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the port open.
        EXPECT_EQ(std::string(ZelStringCStr(&r->baseText)).rfind("127.0.0.1:", 0), 0u) << ZelStringCStr(&r->baseText);
        EXPECT_EQ(std::string(ZelStringCStr(&r->remoteText)).rfind("127.0.0.1:", 0), 0u);
        EXPECT_EQ(ZelStringLength(&r->localCandidateText) != 0, true);
    }
    // With multiplexing both components use one selected pair. Without it each has its own, and on
    // a single loopback address they can differ only in the port.
    if (mux)
        EXPECT_EQ(std::string(ZelStringCStr(&records.begin[1].remoteText)),
                  std::string(ZelStringCStr(&records.begin[0].remoteText)));
    else
        EXPECT_NE(std::string(ZelStringCStr(&records.begin[1].remoteText)),
                  std::string(ZelStringCStr(&records.begin[0].remoteText)));
    ZelVectorDestruct(&records);
}

/* A stop repeated, as an owner's teardown may do after an earlier stop, leaves the connections to
   their last release (counted here; LeakSanitizer sees the rest): connected legs that carried
   protected media, and a leg of the same ICE session that never connected. At debug level each stop
   also names the selected remote address. */
TEST_P(MediaConnectionIce, ConnectionsStoppedTwiceAreFreedByTheirLastRelease)
{
    ZelLogCapture debug(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaConnection),
                        {ZEL_LOGLEVEL_DEBUG});
    // Protected by SRTP settings on both components and fully checked, so the stops below meet
    // connections that have really carried media.
    ConnectBoth(GetParam());
    /* A third leg on A's session, started but never connected. */
    Peer c;
    {
        Description third(loop.Udp(), "127.0.0.1:0", "127.0.0.1:0", {{"opus", 48000}});
        // Built on A's ICE session next to A itself. The description may go out of scope here, as
        // the leg is never connected.
        Build(&c, &iceA, &third.c, nullptr, 0xC0C0C0C0);
    }
    ZelMediaConnectionEnable(&a.mc);
    ZelMediaConnectionEnable(&b.mc);
    for (uint16_t seq = 1; seq <= 3; ++seq)
    {
        EXPECT_GT(Send(&a, 0xA0A0A0A0, seq, 96), 0u);
        EXPECT_GT(Send(&b, 0xB0B0B0B0, seq, 96), 0u);
    }
    ASSERT_TRUE(a.WaitPackets(3));
    ASSERT_TRUE(b.WaitPackets(3));
    // The second round stops connections that are already stopped, including the one that never
    // connected.
    for (int i = 0; i < 2; ++i)
    {
        ZelMediaConnectionStop(&a.mc);
        ZelMediaConnectionStop(&b.mc);
        ZelMediaConnectionStop(&c.mc);
    }
    // c is local and its Peer does not release the connection, so this has to be done by hand; the
    // fixture knows only a and b.
    ZelMediaConnectionRelease(&c.mc);
    EXPECT_GT(debug.Messages().size(), 0u);
    EXPECT_EQ(Send(&a, 0xA0A0A0A0, 1, 96), 0u);
    ZelMediaConnectionRelease(&b.mc);
    // The last handles go here rather than in TearDown, so the count can be checked within the
    // test. TearDown then finds null handles.
    ZelMediaConnectionRelease(&a.mc);
    EXPECT_EQ(ZelMediaConnectionGetCount(), 0);
}

// Runs each test of the ICE fixture with RTCP on its own component and again sharing the RTP one;
// the name function makes the suffix NoMux or Mux.
INSTANTIATE_TEST_SUITE_P(Mux, MediaConnectionIce, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Mux" : "NoMux"; });

} // namespace QUILO_UNITY_ID
} // namespace
