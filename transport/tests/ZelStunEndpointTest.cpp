/*
 * Drives a STUN endpoint over a fake transport and timers fired by hand, and checks when requests
 * are sent, resent, answered, refused and ended. EndpointFixture connects the fakes to one
 * endpoint and records its callbacks: received for messages, finished for requests that end
 * without an answer, nonStun for other data. Time passes when a test calls FireNext, so long
 * schedules need no sleeping. The threaded tests hook named points in the endpoint's code to hold
 * one thread there while another stops or destroys the endpoint.
 */
#include "transport/ZelStunEndpoint.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "transport/tests/FakeTransport.h"
#include "transport/tests/StunTestUtil.h"

#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// Times are in nanoseconds, so this is one millisecond and 200 * kMs is 200 ms.
const ZelTime kMs = 1000 * 1000;

// The STUN module is set up once for the whole suite and taken down after its last test, not
// around each test.
class ZelStunEndpointTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelStunModuleInitialize()); }
    static void TearDownTestSuite() { ZelStunModuleUninitialize(); }
};

// What one message callback was given. requestUserData is the pointer passed to
// ZelStunEndpointSendRequest when the message answers a request, and null for an incoming request
// or indication.
struct Received
{
    uint16_t type;
    void* requestUserData;
    void* connectionUser;
};

// The end of a request that got no accepted answer: a time-out, a stop, a failed resend or too
// many bad answers. An accepted response goes to Received and adds nothing here.
struct Finished
{
    int32_t status;
    void* requestUserData;
};

struct EndpointFixture
{
    // Declared before holder, which takes its address during construction; members are built in
    // the order they are declared.
    FakeTransport transport;
    FakeSocketHolder holder;
    ManualTimers timers;
    ZelStunEndpoint endpoint;
    std::vector<Received> received;
    std::vector<Finished> finished;
    std::vector<std::vector<uint8_t>> nonStun;
    // Makes MessageReceived close the connection that the message came on, from inside the
    // callback.
    bool closeInCallback = false;
    /* When set, the request's end closes this connection and lets the endpoint go, as a TURN client's
       last reference may. */
    ZelStunEndpointConnection* goneWithRequest = nullptr;
    // Set once a test or a callback has destructed the endpoint. The fixture's destructor then
    // does not stop or destruct it again.
    bool destroyed = false;

    // Builds and starts the endpoint, so a test can open connections at once. stream chooses
    // between a byte stream and datagrams, which changes the resend schedule and how answers are
    // read.
    explicit EndpointFixture(bool stream) : transport(stream), holder(&transport)
    {
        // Passing this makes the fixture the endpoint's user data, which is how the static
        // callbacks find it through Of.
        EXPECT_TRUE(ZelStunEndpointConstruct(&endpoint, &transport.base, &holder.socket.base, ZEL_TRUE, NULL, 0,
                                             MessageReceived, NonStun, RequestFinished, NULL, NULL, NULL, NULL, NULL,
                                             &timers.manager, this, ZelAllocatorGetDefault()));
        // Starts at -1 so that the check for 0 shows Start wrote the status.
        ZelStatusCode status = -1;
        EXPECT_TRUE(ZelStunEndpointStart(&endpoint, NULL, &status));
        EXPECT_EQ(0, status);
        // Tells the fake socket which lock to watch for. Its sendsUnderLock count is checked when
        // the fixture ends.
        holder.socket.heldNever = {&endpoint.lock};
    }
    ~EndpointFixture()
    {
        /* Requests, resends, answers and error responses all go out after the lock is released. */
        EXPECT_EQ(0, holder.socket.sendsUnderLock);
        if (destroyed)
        {
            // The fixture is a local of its test, so the poison has to come off before this memory
            // is used for something else.
            ASAN_UNPOISON_MEMORY_REGION(&endpoint, sizeof(endpoint));
            return;
        }
        // This may be a second stop: one test stops the endpoint itself and leaves the destruct to
        // the fixture.
        ZelStunEndpointStop(&endpoint);
        ZelStunEndpointDestruct(&endpoint);
    }

    static EndpointFixture* Of(ZelStunEndpoint* ep) { return static_cast<EndpointFixture*>(ep->userData); }
    static void MessageReceived(ZelStunEndpoint* ep, ZelStunMessage* message, const ZelDataBuffer*,
                                ZelStunEndpointConnection* connection, void* user, void* requestUserData,
                                const ZelSocketPacketInfo*)
    {
        Of(ep)->received.push_back({message->type, requestUserData, user});
        if (Of(ep)->closeInCallback)
        {
            ZelStunEndpointCloseConnection(ep, connection);
            /* Still usable until the callback returns. */
            EXPECT_EQ(user, connection->user);
        }
    }
    static void NonStun(ZelStunEndpoint* ep, const uint8_t* data, uint32_t length, ZelStunEndpointConnection*, void*,
                        const ZelSocketPacketInfo*)
    {
        Of(ep)->nonStun.emplace_back(data, data + length);
    }
    static void RequestFinished(ZelStunEndpoint* ep, int32_t status, void* requestUserData)
    {
        // Read from the endpoint first, because the fill below overwrites its userData; the later
        // steps go through f.
        EndpointFixture* f = Of(ep);
        f->finished.push_back({status, requestUserData});
        if (f->goneWithRequest != nullptr && !f->destroyed)
        {
            // The connection is closed while its endpoint still exists, and the destruct comes
            // last. All three calls run inside the endpoint's own callback.
            ZelStunEndpointCloseConnection(ep, f->goneWithRequest);
            ZelStunEndpointStop(ep);
            ZelStunEndpointDestruct(ep);
            f->destroyed = true;
            /* Gone, as freed storage would be: nothing may read it once this returns. */
            memset(static_cast<void*>(ep), 0xA5, sizeof(*ep));
            // The fill turns a late read into wrong values, and the poison makes AddressSanitizer
            // report such a read or write where it happens. In a build without AddressSanitizer
            // the macro does nothing.
            ASAN_POISON_MEMORY_REGION(ep, sizeof(*ep));
        }
    }

    // Returns null when the endpoint refuses or the transport cannot connect. The transport
    // address is needed for the call alone and is destructed right after it; state and status are
    // not passed on to the test.
    ZelStunEndpointConnection* Open(const char* to, void* user = NULL)
    {
        ZelSocketAddress a = FakeAddress(to);
        ZelTransportAddress remote;
        ZelTransportAddressConstructFromSocketAddress(&remote, &transport.base, &a);
        int32_t state = -1;
        ZelStatusCode status = -1;
        ZelStunEndpointConnection* c = ZelStunEndpointOpenConnection(&endpoint, &remote, NULL, user, &state, &status);
        ZelTransportAddressDestruct(&remote);
        return c;
    }
};

// Owns a ZelStunMessage for the length of a scope. By default it is a Binding request, and two
// such messages carry different transaction IDs, which the tests with unknown or foreign
// transactions rely on.
struct Message
{
    ZelStunMessage m;
    explicit Message(uint16_t method = ZEL_STUN_METHOD_BINDING, uint16_t cls = ZEL_STUN_CLASS_REQUEST)
    {
        ZelStunMessageConstruct(&m, method, cls, ZelAllocatorGetDefault());
    }
    // Not a copy: this builds a response of class cls to request. It carries the request's
    // transaction ID, by which the endpoint matches it.
    Message(const Message& request, uint16_t cls)
    {
        ZelStunMessageConstructResponse(&m, cls, &request.m, ZelAllocatorGetDefault());
    }
    ~Message() { ZelStunMessageDestruct(&m); }
    // Leaves the message as it is, so a test can serialize it again later and compare the result
    // with what was sent.
    std::vector<uint8_t> Bytes() const
    {
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, 0, NULL);
        EXPECT_TRUE(ZelStunMessageSerialize(&m, &b, ZelAllocatorGetDefault()));
        std::vector<uint8_t> v(b.data, b.data + b.size);
        ZelDataBufferDestruct(&b);
        return v;
    }
};

TEST_F(ZelStunEndpointTest, UnansweredRequestFollowsTheScheduleOfItsTransport)
{
    struct Case
    {
        bool stream;
        std::vector<ZelTime> gaps; /* between expiries, after the first at 100 ms or 7.9 s */
        ZelTime first;
        size_t sends;
    };
    // The datagram expiries fall at 100, 300, 700, 1500, 3100, 6300 and 7900 ms. The gaps double
    // up to 3200 ms and the last is cut to 1600, so the request ends after the same 7.9 s as on a
    // stream. The first send and six resends make 7; a stream sends once and leaves delivery to
    // the transport.
    const Case cases[] = {
        {false, {200 * kMs, 400 * kMs, 800 * kMs, 1600 * kMs, 3200 * kMs, 1600 * kMs}, 100 * kMs, 7},
        {true, {}, 7900 * kMs, 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.stream ? "stream" : "datagram");
        EndpointFixture f(k.stream);
        ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
        ASSERT_NE(nullptr, c);
        Message request;
        int32_t status = -1;
        // The clock is read before and after the send, because the endpoint reads it somewhere in
        // between. The first expiry must lie between the two readings, each moved on by first.
        ZelTime before = ZelTimeGetCurrentMonotonicTime();
        ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, &f, &status));
        ZelTime after = ZelTimeGetCurrentMonotonicTime();
        EXPECT_EQ(0, status);
        ZelTime expiry = f.timers.NextExpiry();
        EXPECT_GE(expiry, before + k.first);
        EXPECT_LE(expiry, after + k.first);
        for (ZelTime gap : k.gaps)
        {
            ASSERT_TRUE(f.timers.FireNext());
            // Compared with the expiry before it, not with the clock: a resend is timed from the
            // planned moment, so the gaps are exact even though the timers fire here with no
            // delay.
            EXPECT_EQ(expiry + gap, f.timers.NextExpiry());
            expiry = f.timers.NextExpiry();
        }
        EXPECT_EQ(k.sends, f.holder.socket.sent.size());
        EXPECT_TRUE(f.finished.empty());
        // The last expiry sends nothing more and ends the request, so the count of sends below
        // stays the same.
        ASSERT_TRUE(f.timers.FireNext());
        ASSERT_EQ(1u, f.finished.size());
        EXPECT_EQ(ZEL_STUN_REQUEST_TIMED_OUT, f.finished[0].status);
        EXPECT_EQ(&f, f.finished[0].requestUserData);
        EXPECT_EQ(k.sends, f.holder.socket.sent.size());
        EXPECT_EQ(0u, f.timers.Count());
        // Resends carry the same bytes as the first send, transaction ID included, so an answer to
        // any of them can be matched.
        for (const FakeSent& s : f.holder.socket.sent)
            EXPECT_EQ(request.Bytes(), s.bytes);
        ZelStunEndpointCloseConnection(&f.endpoint, c);
    }
}

/* Its owner may let the endpoint go in the callback that ends a request, whether the request timed
   out or was stopped: the endpoint touches nothing of its own after that callback. */
/* A success to the request whose one attribute runs past the message's end. */
std::vector<uint8_t> UnreadableAnswerTo(const Message& request)
{
    std::vector<uint8_t> answer = Message(request, ZEL_STUN_CLASS_SUCCESS_RESPONSE).Bytes();
    // Keeps just the 20-byte header, whose transaction ID still ties the answer to the request.
    answer.resize(20);
    // Sets the message length to 8, which is right for the 8 bytes added below. The message as a
    // whole is well formed and only its attribute is not.
    answer[2] = 0;
    answer[3] = 8;
    // The attribute's length field says 0x40, which is 64 bytes, but 4 follow.
    answer.insert(answer.end(), {0x00, 0x16, 0x00, 0x40, 1, 2, 3, 4});
    return answer;
}

/* Its owner may let the endpoint go in the callback that ends a request, whether the request timed
   out, was stopped, or had its own answers come unreadable on a datagram or on a stream: the endpoint
   touches nothing of its own after that callback. */
TEST_F(ZelStunEndpointTest, TheEndpointMayGoInTheCallbackThatEndsARequest)
{
    enum End
    {
        TIMED_OUT,
        STOPPED,
        UNREADABLE_DATAGRAMS,
        UNREADABLE_ON_STREAM
    };
    for (End end : {TIMED_OUT, STOPPED, UNREADABLE_DATAGRAMS, UNREADABLE_ON_STREAM})
    {
        SCOPED_TRACE(end);
        // TIMED_OUT and STOPPED use the stream kind, where the first expiry already ends the
        // request and no resends have to be fired first.
        EndpointFixture f(end != UNREADABLE_DATAGRAMS);
        ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
        ASSERT_NE(nullptr, c);
        Message request;
        ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, &f, NULL));
        // From now on the end of this request closes c and destructs the endpoint, so no later
        // step may use either.
        f.goneWithRequest = c;
        if (end == TIMED_OUT)
            ASSERT_TRUE(f.timers.FireNext());
        else if (end == STOPPED)
            ASSERT_TRUE(ZelStunEndpointStopRequest(&f.endpoint, &request.m.transactionId));
        else
        {
            // Stream answers arrive on the transport connection that Open made, while datagrams
            // are given with the address they come from.
            FakeConnection* stream = end == UNREADABLE_ON_STREAM ? f.holder.socket.Connections().at(0) : nullptr;
            // A single unreadable answer is not enough: the request ends at number
            // ZEL_STUN_MAX_MALFORMED_ANSWERS. Checking destroyed keeps another delivery from
            // reaching the endpoint after that.
            for (int i = 0; i < ZEL_STUN_MAX_MALFORMED_ANSWERS && !f.destroyed; ++i)
            {
                if (stream)
                    f.holder.DeliverData(stream, UnreadableAnswerTo(request));
                else
                    f.holder.Deliver(UnreadableAnswerTo(request), "127.0.0.1:3478");
            }
        }
        // Shows that the callback really ran its destruct; without it the test would say nothing
        // about what happens afterwards.
        ASSERT_TRUE(f.destroyed);
        ASSERT_EQ(1u, f.finished.size());
        EXPECT_EQ(end == TIMED_OUT ? ZEL_STUN_REQUEST_TIMED_OUT
                  : end == STOPPED ? ZEL_STUN_REQUEST_STOPPED
                                   : ZEL_STUN_REQUEST_MALFORMED_ANSWERS,
                  f.finished[0].status);
        EXPECT_EQ(&f, f.finished[0].requestUserData);
    }
}

/* A destroy on another thread waits for a receive or a timer on its last step, which may be telling a
   request's end: the endpoint is there until that step has left. */
TEST_F(ZelStunEndpointTest, AnotherThreadsDestroyWaitsForTheLastStepOfAReceiveOrATimer)
{
    ZEL_TEST_NEEDS_HOOKS();
    // The step on which the second thread is held. PLAIN_DATAGRAM ends no request by itself, so
    // there the request is still pending when the destroy comes.
    enum Path
    {
        PLAIN_DATAGRAM,
        UNREADABLE_DATAGRAMS,
        UNREADABLE_ON_STREAM,
        TIMED_OUT
    };
    for (Path path : {PLAIN_DATAGRAM, UNREADABLE_DATAGRAMS, UNREADABLE_ON_STREAM, TIMED_OUT})
    {
        SCOPED_TRACE(path);
        EndpointFixture f(path == UNREADABLE_ON_STREAM);
        ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
        ASSERT_NE(nullptr, c);
        Message request;
        ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, &f, NULL));
        FakeConnection* stream = path == UNREADABLE_ON_STREAM ? f.holder.socket.Connections().at(0) : nullptr;
        auto deliver = [&](const std::vector<uint8_t>& bytes)
        {
            if (stream)
                f.holder.DeliverData(stream, bytes);
            else
                f.holder.Deliver(bytes, "127.0.0.1:3478");
        };
        /* All but the answer that ends the request come before the window opens. */
        if (path == UNREADABLE_DATAGRAMS || path == UNREADABLE_ON_STREAM)
            for (int i = 1; i < ZEL_STUN_MAX_MALFORMED_ANSWERS; ++i)
                deliver(UnreadableAnswerTo(request));

        // atLastStep is set by the hook once the second thread has reached its last step. gone is
        // set by this thread once the destroy has returned.
        std::atomic<bool> atLastStep{false}, gone{false};
        // A time-out reports its end through one function and the receive paths through another,
        // so the hook's name depends on the path.
        ZelTestHookScope hooks(path == TIMED_OUT ? "ZelStunReportFinished_" : "ZelStunReportEnded_",
                               [&]
                               {
                                   atLastStep = true;
                                   // Holds the last step open until the destroying thread waits on
                                   // the endpoint's guard. If the destroy returned without
                                   // waiting, gone ends the loop, so the test fails on the
                                   // poisoned storage instead of hanging.
                                   while (!gone && ZelCallbackGuardGetWaiterCount(&f.endpoint.guard) == 0)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               });
        std::thread last(
            [&]
            {
                // Three bytes are no STUN message, so the plain path goes through the receive code
                // without touching the request. The time-out path fires six resends and then the
                // expiry that ends the request; atLastStep stops the loop after that one.
                if (path == PLAIN_DATAGRAM)
                    deliver({1, 2, 3});
                else if (path == TIMED_OUT)
                    while (!atLastStep && f.timers.FireNext())
                        ;
                else
                    deliver(UnreadableAnswerTo(request));
            });
        // The destroy may start only when the other thread is held in the hook. Any earlier, it
        // could stop the request before the path under test had ended it.
        while (!atLastStep)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The endpoint goes by the same three steps as in RequestFinished, but here from a thread
        // that is not inside a callback and so has to wait.
        ZelStunEndpointCloseConnection(&f.endpoint, c);
        ZelStunEndpointStop(&f.endpoint);
        ZelStunEndpointDestruct(&f.endpoint);
        f.destroyed = true;
        memset(static_cast<void*>(&f.endpoint), 0xA5, sizeof(f.endpoint));
        ASAN_POISON_MEMORY_REGION(&f.endpoint, sizeof(f.endpoint));
        // Set after the poisoning, so that a thread released by it meets poisoned storage if it
        // still touches the endpoint.
        gone = true;
        last.join();
        /* A request still in flight is stopped by the destroy. */
        ASSERT_EQ(1u, f.finished.size());
        EXPECT_EQ(path == PLAIN_DATAGRAM ? ZEL_STUN_REQUEST_STOPPED
                  : path == TIMED_OUT    ? ZEL_STUN_REQUEST_TIMED_OUT
                                         : ZEL_STUN_REQUEST_MALFORMED_ANSWERS,
                  f.finished[0].status);
    }
}

TEST_F(ZelStunEndpointTest, RetransmitSendsAtOnceWithoutMovingTheScheduleUntilTheLastSend)
{
    EndpointFixture f(false);
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
    Message request;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, NULL, NULL));
    // Kept to show that sending by hand leaves the timer where it was.
    ZelTime expiry = f.timers.NextExpiry();
    EXPECT_TRUE(ZelStunEndpointRetransmitRequest(&f.endpoint, &request.m.transactionId));
    EXPECT_EQ(2u, f.holder.socket.sent.size());
    EXPECT_EQ(expiry, f.timers.NextExpiry());
    /* Sends that fail use up none of the request's transmissions. */
    f.holder.socket.failSends = true;
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(ZelStunEndpointRetransmitRequest(&f.endpoint, &request.m.transactionId));
    f.holder.socket.failSends = false;
    // The first send, the resend above and these five make 7, all that a datagram request may use.
    // The next call is therefore refused although the socket works again.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(ZelStunEndpointRetransmitRequest(&f.endpoint, &request.m.transactionId));
    EXPECT_FALSE(ZelStunEndpointRetransmitRequest(&f.endpoint, &request.m.transactionId));
    EXPECT_EQ(7u, f.holder.socket.sent.size());
    /* The next expiry finds every send made and ends the request. */
    ASSERT_TRUE(f.timers.FireNext());
    ASSERT_EQ(1u, f.finished.size());
    EXPECT_EQ(ZEL_STUN_REQUEST_TIMED_OUT, f.finished[0].status);
    // This message was never sent, so its transaction ID matches no pending request.
    Message unknown;
    EXPECT_FALSE(ZelStunEndpointRetransmitRequest(&f.endpoint, &unknown.m.transactionId));
    ZelStunEndpointCloseConnection(&f.endpoint, c);
}

TEST_F(ZelStunEndpointTest, RefusedAndFailedRequests)
{
    EndpointFixture f(false);
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
    Message request;
    int32_t status = -1;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, NULL, &status));
    // The transaction ID is already pending, so the second request is refused and the first goes
    // on undisturbed.
    EXPECT_FALSE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, NULL, &status));
    EXPECT_EQ(ZEL_STUN_SEND_STATUS_REFUSED, status);
    // An indication gets no response, so there would be nothing for a request to wait for.
    Message indication(ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_INDICATION);
    EXPECT_FALSE(ZelStunEndpointSendRequest(&f.endpoint, &indication.m, c, NULL, 0, ZEL_FALSE, NULL, &status));
    EXPECT_EQ(ZEL_STUN_SEND_STATUS_REFUSED, status);

    f.holder.socket.failSends = true;
    Message second;
    EXPECT_FALSE(ZelStunEndpointSendRequest(&f.endpoint, &second.m, c, NULL, 0, ZEL_FALSE, NULL, &status));
    EXPECT_EQ(ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED, status);
    // The caller learns of a failed first send from the return value and the status. Reporting it
    // through RequestFinished as well would tell of the same end twice.
    EXPECT_TRUE(f.finished.empty());
    /* A failed retransmission ends the pending request with status 1. */
    ASSERT_TRUE(f.timers.FireNext());
    ASSERT_EQ(1u, f.finished.size());
    EXPECT_EQ(ZEL_STUN_REQUEST_SEND_FAILED, f.finished[0].status);
    ZelStunEndpointCloseConnection(&f.endpoint, c);
}

TEST_F(ZelStunEndpointTest, StopRequestReportsOnceAndStopAllReportsEveryPendingRequest)
{
    EndpointFixture f(false);
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
    Message a, b, d;
    // Just their addresses matter: each marks the user data of one request.
    int tagA, tagB, tagD;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &a.m, c, NULL, 0, ZEL_FALSE, &tagA, NULL));
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &b.m, c, NULL, 0, ZEL_FALSE, &tagB, NULL));
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &d.m, c, NULL, 0, ZEL_FALSE, &tagD, NULL));
    EXPECT_TRUE(ZelStunEndpointStopRequest(&f.endpoint, &a.m.transactionId));
    // The request is gone after its first stop, so this finds nothing and reports nothing, and the
    // count below stays at 1.
    EXPECT_FALSE(ZelStunEndpointStopRequest(&f.endpoint, &a.m.transactionId));
    ASSERT_EQ(1u, f.finished.size());
    EXPECT_EQ(ZEL_STUN_REQUEST_STOPPED, f.finished[0].status);
    EXPECT_EQ(&tagA, f.finished[0].requestUserData);
    EXPECT_TRUE(ZelStunEndpointStopAllRequests(&f.endpoint));
    // a has been reported already, so stopping all adds two entries, for b and d.
    ASSERT_EQ(3u, f.finished.size());
    EXPECT_EQ(ZEL_STUN_REQUEST_STOPPED, f.finished[1].status);
    EXPECT_EQ(ZEL_STUN_REQUEST_STOPPED, f.finished[2].status);
    EXPECT_EQ(0u, f.timers.Count());
    // Returns false when no request was pending.
    EXPECT_FALSE(ZelStunEndpointStopAllRequests(&f.endpoint));
    ZelStunEndpointCloseConnection(&f.endpoint, c);
}

/* While a stop of all requests waits for one timer without the lock, another request's last expiry
   must not end it too: each is reported once, as stopped, and none is touched after it is gone. */
TEST_F(ZelStunEndpointTest, StopAllReportsEachRequestOnceWhileTheirTimersFire)
{
    ZEL_TEST_NEEDS_HOOKS();
    EndpointFixture f(false);
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
    Message a, b;
    int tagA, tagB;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &a.m, c, NULL, 0, ZEL_FALSE, &tagA, NULL));
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &b.m, c, NULL, 0, ZEL_FALSE, &tagB, NULL));
    /* Six resends each: the next expiry of either ends it. */
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(f.timers.FireNext());
    // Both requests have used their 7 sends but are still pending, with one timer each.
    ASSERT_EQ(2u, f.timers.Count());
    ASSERT_TRUE(f.finished.empty());
    // The hook can be reached again while the stop goes through its requests; the timers are fired
    // from the first time alone.
    bool fired = false;
    // Fires the remaining timers from inside the stop, on the same thread. This can work because
    // the endpoint's lock is not held at that point.
    ZelTestHookScope hook("ZelStunEndpointStopAllRequests",
                          [&]
                          {
                              if (fired)
                                  return;
                              fired = true;
                              while (f.timers.FireNext())
                                  ;
                          });
    EXPECT_TRUE(ZelStunEndpointStopAllRequests(&f.endpoint));
    ASSERT_EQ(2u, f.finished.size());
    EXPECT_EQ(ZEL_STUN_REQUEST_STOPPED, f.finished[0].status);
    EXPECT_EQ(ZEL_STUN_REQUEST_STOPPED, f.finished[1].status);
    // Two entries with different user data mean that each request was reported once, not one of
    // them twice.
    EXPECT_NE(f.finished[0].requestUserData, f.finished[1].requestUserData);
    ZelStunEndpointCloseConnection(&f.endpoint, c);
}

/* A request that times out while another thread stops all requests is ended by one of them only. */
TEST_F(ZelStunEndpointTest, ARequestEndingOnItsTimerIsNotStoppedAgain)
{
    ZEL_TEST_NEEDS_HOOKS();
    EndpointFixture f(false);
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
    Message a;
    int tagA;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &a.m, c, NULL, 0, ZEL_FALSE, &tagA, NULL));
    // Six expiries make the six resends, so the one fired below is the last and ends the request.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(f.timers.FireNext());
    std::atomic<bool> stopAllDone{false};
    std::thread stopAll;
    // The first hook runs once the timer has fired and starts the stop on another thread. The
    // second has an empty body and is listed so that Reached can tell when the stop gets there.
    // hooks is captured by reference and read only when a timer fires, after its construction has
    // finished.
    ZelTestHookScope hooks({{"ZelStunTimerFired_",
                             [&]
                             {
                                 stopAll = std::thread(
                                     [&]
                                     {
                                         ZelStunEndpointStopAllRequests(&f.endpoint);
                                         stopAllDone = true;
                                     });
                                 /* Until the stop has done what it does before it waits for this timer. */
                                 while (!stopAllDone && !hooks.Reached("ZelStunEndpointStopAllRequests"))
                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             }},
                            {"ZelStunEndpointStopAllRequests", [] {}}});
    ASSERT_TRUE(f.timers.FireNext());
    // Joined before the results are read, because the stop may still be running when FireNext
    // returns.
    stopAll.join();
    ASSERT_EQ(1u, f.finished.size());
    EXPECT_EQ(ZEL_STUN_REQUEST_TIMED_OUT, f.finished[0].status);
    EXPECT_EQ(&tagA, f.finished[0].requestUserData);
    ZelStunEndpointCloseConnection(&f.endpoint, c);
}

TEST_F(ZelStunEndpointTest, ResponseIsMatchedOnlyFromTheRequestDestinationAndWithItsIntegrity)
{
    // Sixteen characters, the length passed with it below; the closing zero is not part of the
    // key.
    const char key[] = "0123456789abcdef";
    struct Case
    {
        const char* name;
        const char* from;
        // When set, the request is sent with key, and its answers are then checked for integrity.
        bool withKey;
        // Lets an error response through without MESSAGE-INTEGRITY, as a server that rejects the
        // credentials may send one. It covers neither a success response without it, as in
        // "missing", nor one with a wrong key.
        bool acceptErrorWithout;
        uint16_t responseClass;
        const char* responseKey; /* NULL: no MESSAGE-INTEGRITY */
        bool accepted;
    };
    const Case cases[] = {
        {"plain", "127.0.0.1:3478", false, false, ZEL_STUN_CLASS_SUCCESS_RESPONSE, NULL, true},
        {"other port", "127.0.0.1:3479", false, false, ZEL_STUN_CLASS_SUCCESS_RESPONSE, NULL, false},
        {"other host", "127.0.0.2:3478", false, false, ZEL_STUN_CLASS_SUCCESS_RESPONSE, NULL, false},
        {"integrity", "127.0.0.1:3478", true, false, ZEL_STUN_CLASS_SUCCESS_RESPONSE, key, true},
        {"wrong key", "127.0.0.1:3478", true, true, ZEL_STUN_CLASS_SUCCESS_RESPONSE, "another key", false},
        {"missing", "127.0.0.1:3478", true, true, ZEL_STUN_CLASS_SUCCESS_RESPONSE, NULL, false},
        {"error without", "127.0.0.1:3478", true, true, ZEL_STUN_CLASS_ERROR_RESPONSE, NULL, true},
        {"error refused", "127.0.0.1:3478", true, false, ZEL_STUN_CLASS_ERROR_RESPONSE, NULL, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EndpointFixture f(false);
        int connectionTag;
        ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478", &connectionTag);
        Message request;
        int tag;
        ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, k.withKey ? key : NULL,
                                               k.withKey ? 16 : 0, k.acceptErrorWithout, &tag, NULL));
        Message response(request, k.responseClass);
        // The error code goes in before the integrity step below, because MESSAGE-INTEGRITY covers
        // the attributes that precede it.
        if (k.responseClass == ZEL_STUN_CLASS_ERROR_RESPONSE)
        {
            ZelStunAttribute error;
            ZelStunAttributeConstructErrorCode(&error, 401, NULL, 0, ZelAllocatorGetDefault());
            ZelVector_ZelStunAttributePushBack(&response.m.attributes, &error);
            ZelStunAttributeDestruct(&error);
        }
        if (k.responseKey)
        {
            ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&response.m, k.responseKey,
                                                          (uint32_t)strlen(k.responseKey), ZelAllocatorGetDefault()));
        }
        f.holder.Deliver(response.Bytes(), k.from);
        if (k.accepted)
        {
            ASSERT_EQ(1u, f.received.size());
            // The answer is tied to its request by this pointer, and the request's timer is gone
            // with it.
            EXPECT_EQ(&tag, f.received[0].requestUserData);
            EXPECT_EQ(0u, f.timers.Count());
            /* The transaction has ended: the same response again matches nothing. */
            f.holder.Deliver(response.Bytes(), k.from);
            EXPECT_EQ(1u, f.received.size());
        }
        else
        {
            // A rejected answer is not delivered, and by itself it does not end the request: its
            // timer is still running.
            EXPECT_TRUE(f.received.empty());
            EXPECT_EQ(1u, f.timers.Count());
        }
        EXPECT_TRUE(f.finished.empty());
        /* Temporary connections for datagrams do not outlive their packet. */
        EXPECT_EQ(1u, f.holder.socket.Connections().size());
        /* Answers from the destination that keep failing their check end the request; what comes from
           elsewhere never does. */
        if (!k.accepted)
        {
            // Starts at 1 because the delivery above was the first, so the last one here brings
            // the total to ZEL_STUN_MAX_MALFORMED_ANSWERS.
            for (int i = 1; i < ZEL_STUN_MAX_MALFORMED_ANSWERS; ++i)
                f.holder.Deliver(response.Bytes(), k.from);
            // Answers from the other port or host are not counted against the request, so it stays
            // pending with its one timer.
            const bool fromDestination = strcmp(k.from, "127.0.0.1:3478") == 0;
            ASSERT_EQ(fromDestination ? 1u : 0u, f.finished.size());
            if (fromDestination)
            {
                EXPECT_EQ(ZEL_STUN_REQUEST_MALFORMED_ANSWERS, f.finished[0].status);
                EXPECT_EQ(&tag, f.finished[0].requestUserData);
            }
            EXPECT_EQ(fromDestination ? 0u : 1u, f.timers.Count());
            EXPECT_TRUE(f.received.empty());
        }
        ZelStunEndpointCloseConnection(&f.endpoint, c);
    }
}

/* Anyone who can forge the destination's address can send answers with transaction IDs of their own:
   however many come, and of whatever method, they end nothing; the request gets its real answer. */
TEST_F(ZelStunEndpointTest, AnswersWithAnotherTransactionIdAreDropped)
{
    EndpointFixture f(false);
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
    Message request;
    int tag;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, &tag, NULL));
    // Each delivery is a new message with its own transaction ID. Four times the limit for both
    // methods would have ended the request long before if such answers were counted.
    for (uint16_t method : {ZEL_STUN_METHOD_BINDING, ZEL_STUN_METHOD_ALLOCATE})
        for (int i = 0; i < 4 * ZEL_STUN_MAX_MALFORMED_ANSWERS; ++i)
            f.holder.Deliver(Message(method, ZEL_STUN_CLASS_SUCCESS_RESPONSE).Bytes(), "127.0.0.1:3478");
    EXPECT_TRUE(f.received.empty());
    EXPECT_TRUE(f.finished.empty());
    EXPECT_EQ(1u, f.timers.Count());
    f.holder.Deliver(Message(request, ZEL_STUN_CLASS_SUCCESS_RESPONSE).Bytes(), "127.0.0.1:3478");
    // The request was still open to its own answer after all of those.
    ASSERT_EQ(1u, f.received.size());
    EXPECT_EQ(&tag, f.received[0].requestUserData);
    EXPECT_TRUE(f.finished.empty());
    ZelStunEndpointCloseConnection(&f.endpoint, c);
}

TEST_F(ZelStunEndpointTest, DatagramsThatAreNotForTheEndpointToAnswer)
{
    EndpointFixture f(false);
    /* RTP reaches the owner unchanged. */
    std::vector<uint8_t> rtp = {0x80, 0x60, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The first byte 80 has the top bits 10, where a STUN message has 00, so the datagram goes to
    // NonStun.
    f.holder.Deliver(rtp, "127.0.0.1:5004");
    ASSERT_EQ(1u, f.nonStun.size());
    EXPECT_EQ(rtp, f.nonStun[0]);

    /* A request with a malformed attribute is answered with an error response and not delivered. */
    Message request;
    ZelStunAttribute odd;
    // PRIORITY holds a 32-bit value, so 2 bytes make it malformed while the message around it
    // stays readable.
    ZelStunAttributeConstruct(&odd, ZEL_STUN_ATTRIBUTE_PRIORITY, "xy", 2, ZelAllocatorGetDefault());
    ZelVector_ZelStunAttributePushBack(&request.m.attributes, &odd);
    ZelStunAttributeDestruct(&odd);
    f.holder.Deliver(request.Bytes(), "127.0.0.1:5005");
    EXPECT_TRUE(f.received.empty());
    ASSERT_EQ(1u, f.holder.socket.sent.size());
    // The error goes back to the port that the request came from.
    EXPECT_EQ(5005, f.holder.socket.sent[0].to.port);
    TestPacket answer(f.holder.socket.sent[0].bytes);
    ZelStunMessage reply;
    ASSERT_TRUE(ZelStunMessageConstructFromBuffer(&reply, &answer.buffer, ZEL_TRUE, NULL, ZelAllocatorGetDefault()));
    EXPECT_EQ(ZEL_STUN_CLASS_ERROR_RESPONSE, ZelStunMessageGetClass(&reply));
    ASSERT_EQ(1u, ZelVectorSize(&reply.attributes));
    // 400 is Bad Request. The transaction ID checked next is what lets the sender match the error
    // to its request.
    EXPECT_EQ(400, ZelStunAttributeGetErrorCode(reply.attributes.begin)->code);
    EXPECT_TRUE(ZelDataBufferEqual(&reply.transactionId, &request.m.transactionId));
    ZelStunMessageDestruct(&reply);

    /* A well-formed request and an indication go to the owner with no request data. */
    Message binding;
    Message indication(ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_INDICATION);
    f.holder.Deliver(binding.Bytes(), "127.0.0.1:5006");
    f.holder.Deliver(indication.Bytes(), "127.0.0.1:5006");
    ASSERT_EQ(2u, f.received.size());
    EXPECT_EQ(nullptr, f.received[0].requestUserData);
    EXPECT_EQ(ZEL_STUN_CLASS_INDICATION, f.received[1].type & ZEL_STUN_CLASS_MASK);
    // This test opened no connection, so any left here would be one made for a datagram and not
    // removed again.
    EXPECT_TRUE(f.holder.socket.Connections().empty());
}

TEST_F(ZelStunEndpointTest, StreamResponseInPiecesAndCloseFromItsOwnCallback)
{
    EndpointFixture f(true);
    int user;
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478", &user);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(1u, f.holder.socket.Connections().size());
    // The fake's side of the connection, on which the test delivers bytes as if the peer had sent
    // them.
    FakeConnection* fc = f.holder.socket.Connections()[0];
    Message request;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, &f, NULL));
    ASSERT_EQ(1u, f.holder.socket.sent.size());
    EXPECT_EQ(request.Bytes(), f.holder.socket.sent[0].bytes);
    /* Only STUN goes through the endpoint's own framer. */
    EXPECT_FALSE(ZelStunEndpointSend(&f.endpoint, "x", 1, c));

    Message response(request, ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    std::vector<uint8_t> bytes = response.Bytes();
    // The message callback will close c itself, so the test does not close it at the end.
    f.closeInCallback = true;
    // Seven bytes do not even fill the 20-byte header, so the endpoint has to keep them and wait
    // for the rest.
    f.holder.DeliverData(fc, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7));
    EXPECT_TRUE(f.received.empty());
    f.holder.DeliverData(fc, std::vector<uint8_t>(bytes.begin() + 7, bytes.end()));
    ASSERT_EQ(1u, f.received.size());
    EXPECT_EQ(&f, f.received[0].requestUserData);
    EXPECT_EQ(&user, f.received[0].connectionUser);
    /* Closed from inside its callback: the transport connection is gone and the record freed afterwards. */
    EXPECT_TRUE(f.holder.socket.Connections().empty());
}

/* Where the transport keeps message boundaries, pieces that never end a message are dropped once
   they pass the bound, with one warning, and the next message reads whole. */
TEST_F(ZelStunEndpointTest, PiecesThatNeverEndAMessageAreDroppedPastTheBound)
{
    EndpointFixture f(false);
    int user;
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478", &user);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(1u, f.holder.socket.Connections().size());
    FakeConnection* fc = f.holder.socket.Connections()[0];
    ZelLogCapture log(ZelLogFindCategory("ZelStun"), {ZEL_LOGLEVEL_WARNING});
    // Five pieces of 65536 bytes make 327680, against a bound of 262144. Four fill it exactly and
    // the fifth goes past it. The 0 passed with each piece says that the message has not ended;
    // the 1 with the response below ends it.
    const std::vector<uint8_t> piece(64 * 1024, 0);
    for (int i = 0; i < 5; ++i)
        f.holder.DeliverData(fc, piece, 0);
    // What is kept may reach the bound but not pass it.
    EXPECT_LE(c->reassembly.size, 256u * 1024);
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_NE(std::string::npos,
              log.Messages()[0].find("dropping a received packet of more than 262144 bytes"));

    Message request;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, &f, NULL));
    Message response(request, ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    // Delivered on the connection whose pieces were dropped: had any of them been kept, they would
    // stand before this response and spoil it.
    f.holder.DeliverData(fc, response.Bytes(), 1);
    ASSERT_EQ(1u, f.received.size());
    EXPECT_EQ(&f, f.received[0].requestUserData);
    ZelStunEndpointCloseConnection(&f.endpoint, c);
}

TEST_F(ZelStunEndpointTest, OpenIsRefusedForAnotherAddressTypeAndAfterStop)
{
    EndpointFixture f(false);
    FakeTransport other(false);
    // The address below is built on this transport, so it has another type than the endpoint's own
    // although its host and port are fine.
    other.type = "TCP";
    ZelSocketAddress a = FakeAddress("127.0.0.1:3478");
    ZelTransportAddress remote;
    ZelTransportAddressConstructFromSocketAddress(&remote, &other.base, &a);
    EXPECT_EQ(nullptr, ZelStunEndpointOpenConnection(&f.endpoint, &remote, NULL, NULL, NULL, NULL));
    ZelTransportAddressDestruct(&remote);
    // A transport connection that cannot be made gives null as well, and the endpoint stays
    // usable: the next Open succeeds.
    f.holder.socket.failConnections = true;
    EXPECT_EQ(nullptr, f.Open("127.0.0.1:3478"));
    f.holder.socket.failConnections = false;
    ZelStunEndpointConnection* c = f.Open("127.0.0.1:3478");
    ASSERT_NE(nullptr, c);
    // c was opened before the stop and outlives it, so it can still be used for the refused
    // request below and has to be closed at the end.
    ZelStunEndpointStop(&f.endpoint);
    EXPECT_TRUE(f.holder.socket.stopped);
    EXPECT_EQ(nullptr, f.Open("127.0.0.1:3478"));
    ZelStatusCode status = -1;
    // A stop is final: Start does not bring the endpoint back.
    EXPECT_FALSE(ZelStunEndpointStart(&f.endpoint, NULL, &status));
    /* A request after the stop is refused: nothing would ever report it. */
    Message request;
    int32_t sendStatus = -1;
    EXPECT_FALSE(
        ZelStunEndpointSendRequest(&f.endpoint, &request.m, c, NULL, 0, ZEL_FALSE, NULL, &sendStatus));
    EXPECT_EQ(ZEL_STUN_SEND_STATUS_REFUSED, sendStatus);
    // No timer may be left behind, either by the stop or by the refused request.
    EXPECT_FALSE(f.timers.FireNext());
    EXPECT_TRUE(f.finished.empty());
    ZelStunEndpointCloseConnection(&f.endpoint, c);
}

} // namespace QUILO_UNITY_ID
} // namespace
