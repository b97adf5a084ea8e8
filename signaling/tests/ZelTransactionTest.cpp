/* Transactions of one remote over a scripted datagram peer: retransmission timing, duplicates,
   acknowledgement and linger, the application's answer time, deferral and shutdown. */
#include "signaling/tests/StackFixture.h"

#include <thread>

using namespace stacktest;

namespace
{
namespace QUILO_UNITY_ID
{

// Adds nothing to StackTest, but gives these tests a suite of their own. The clock gNow, the
// timers, the recorded packets and the log come with the base.
class TransactionTest : public StackTest
{
};

// Works on the bare statistics record and needs no stack, hence a plain TEST without the fixture.
TEST(TransactionStatisticsTest, EstimatorFiguresAndBackOff)
{
    ZelTransactionStatistics s;
    ZelTransactionStatisticsConstruct(&s);
    // The first sample becomes the average as it is, and half of it becomes the deviation.
    ZelTransactionStatisticsResponseReceived(&s, ZEL_TRUE, 100 * kMs);
    EXPECT_EQ(s.rttAverage, 100 * kMs);
    EXPECT_EQ(s.rttDeviation, 50 * kMs);
    // Both figures move by an eighth of the difference. The average goes from 100 to 100 + 100/8 =
    // 112.5 ms. The deviation uses the new average: |200 - 112.5| = 87.5, and 50 + (87.5 - 50)/8 =
    // 54.6875 ms.
    ZelTransactionStatisticsResponseReceived(&s, ZEL_TRUE, 200 * kMs);
    EXPECT_EQ(s.rttAverage, 112500000);
    EXPECT_EQ(s.rttDeviation, 54687500);
    /* A response to a resent request counts, but is no sample. */
    ZelTransactionStatisticsResponseReceived(&s, ZEL_FALSE, 900 * kMs);
    EXPECT_EQ(s.responsesReceived, 3u);
    EXPECT_EQ(s.rttAverage, 112500000);

    ZelProtocolStackConfig config;
    ZelProtocolStackConfigConstructDatagram(&config);
    // The configured ceiling is raised far above the values in play, so that it cannot hide the
    // limit on the doubling itself.
    config.maxRetransTimeout = 1000 * kS;
    s.rttAverage = 50 * kS;
    s.rttDeviation = 0;
    // The call is more than a getter: with ZEL_FALSE it also doubles the stored average. 50 s
    // would become 100 s and is held at 60 s.
    ZelTime timeout = ZelTransactionStatisticsGetRetransTimeout(&s, &config, ZEL_FALSE);
    EXPECT_EQ(s.rttAverage, 60 * kS); /* doubling stops at 60 s */
    // The timeout is checked as a range, since it is not one fixed value for a given estimate.
    EXPECT_GE(timeout, 50 * kS);
    EXPECT_LE(timeout, 60 * kS);
}

// Follows one unanswered request through its whole life on a datagram transport: one sending,
// three resends, then expiry 30 s after creation. The clock moves only when the test moves it, so
// times can be compared exactly.
TEST_F(TransactionTest, DatagramScheduleBacksOffThenExpires)
{
    Build();
    ZelRemoteEntity* remote = Remote();
    envelope::Message request(true, "hello");
    // Taken before sending, because both the first timeout and the final expiry are measured from
    // this moment.
    ZelTime created = gNow;
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(timers.NextExpiry() - created, 2 * kS);

    /* Each expiry resends; the timeouts are drawn from the doubled estimate and clamped to 5 s. */
    struct
    {
        ZelTime low, high;
    } bounds[] = {{2 * kS, 4 * kS}, {4 * kS, 5 * kS}};
    // FireNext returns the time at which the timer fired, and the difference to the next expiry is
    // the new timeout. The first lies between 2 and 4 s, the second between 4 and 5 s.
    for (auto b : bounds)
    {
        ZelTime fired = FireNext();
        ZelTime next = timers.NextExpiry() - fired;
        EXPECT_GE(next, b.low);
        EXPECT_LE(next, b.high);
    }
    FireNext();
    ASSERT_EQ(Sent().size(), 4u);
    // Resends repeat the same number and body, which is what lets the receiver recognise them as
    // duplicates.
    for (const std::string& s : Sent())
        EXPECT_NE(s.find("<request id=\"1\">hello</request>"), std::string::npos) << s;
    /* The third resend arms only the expiry. */
    EXPECT_EQ(timers.NextExpiry() - created, 30 * kS);
    FireNext();
    // The callback ran once without a response, which is recorded as an empty string. A real
    // response is recorded with "got:" in front.
    EXPECT_EQ(done.responses, std::vector<std::string>{""});
    EXPECT_TRUE(Logged("No response received for request #1"));
    EXPECT_EQ(timers.Count(), 0u);

    /* The backed-off estimate (8 s) carries over to the remote's next request, clamped. */
    created = gNow;
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    // A fresh remote started with 2 s, while this request starts at the 5 s limit because the 8 s
    // estimate is above it.
    EXPECT_EQ(timers.NextExpiry() - created, 5 * kS);
    // The second request is still open at this point and ends with its remote.
    ZelRemoteEntityDelete(remote);
}

TEST_F(TransactionTest, ResponseCompletesOnceAndIsAcknowledged)
{
    Build();
    ZelRemoteEntity* remote = Remote();
    envelope::Message request(true, "q");
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    // This step is the round trip: the response arrives 100 ms after the sending, and the average
    // below must equal it.
    gNow += 100 * kMs;
    Datagram(Packet(Response(1, "a")));
    Datagram(Packet(Response(1, "a"))); /* a repeat finds nothing */
    EXPECT_EQ(done.responses, std::vector<std::string>{"got:a"});
    EXPECT_TRUE(Logged("Received response to unknown request #1 from test:peer"));
    EXPECT_EQ(timers.Count(), 0u);
    ZelTransactionStatistics s;
    // The figures are fetched again after each further step, as s holds those of the last call.
    ZelTransactionManagerGetStatistics(&remote->manager, &s);
    EXPECT_EQ(s.rttAverage, 100 * kMs);

    /* The acknowledgement waits in the buffer and leaves with the next packet. */
    ASSERT_EQ(Sent().size(), 1u);
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    ASSERT_EQ(Sent().size(), 2u);
    // The acknowledgement stands before the new request in one packet. The count of 1 above shows
    // that no datagram was spent on it alone.
    EXPECT_NE(Sent()[1].find("<ack>1</ack><request id=\"2\">"), std::string::npos) << Sent()[1];

    /* A response after a resend counts, but leaves the (backed-off) estimate alone. */
    FireNext();
    ZelTransactionManagerGetStatistics(&remote->manager, &s);
    ZelTime backedOff = s.rttAverage;
    // One timeout doubled the 100 ms measured before.
    EXPECT_EQ(backedOff, 200 * kMs);
    // After a resend it cannot be told which copy the response answers, so its delay would be a
    // misleading sample. The received count goes up and the estimate stays at 200 ms.
    Datagram(Packet(Response(2, "b")));
    ZelTransactionManagerGetStatistics(&remote->manager, &s);
    EXPECT_EQ(s.responsesReceived, 2u);
    EXPECT_EQ(s.requestsResent, 1u);
    EXPECT_EQ(s.rttAverage, backedOff);
    ZelRemoteEntityDelete(remote);
}

// Drives a transaction by hand, without ZelRemoteEntitySendRequest, to reach a state in which a
// response arrives although nothing was recorded as sent. Any duration computed there would have
// no valid starting point.
TEST_F(TransactionTest, AnAnswerToARequestThatNeverLeftTakesNoRoundTrip)
{
    Build();
    ZelRemoteEntity* remote = Remote();
    ZelTransaction* t = ZelTransactionManagerGetTransaction(&remote->manager, 7, ZEL_TRUE, ZEL_TRUE);
    ASSERT_NE(t, nullptr);
    ZelTransactionSetCallback(t, Completions::Callback, &done);
    // The transaction waits for a connection and ZelTransactionSent is not called, so it has no
    // sending time.
    ZelTransactionWaitConnected(t);
    gNow += 10 * kS; /* past the slow-response warning, counted from nothing sent */
    envelope::Message response(false, "r");
    ZelTransactionOnRcvdResponse(t, &response.base);
    EXPECT_EQ(done.responses, std::vector<std::string>{"got:r"});
    // A slow-response line would mean that the elapsed time was counted from an unset start.
    for (const std::string& line : log->Messages())
        EXPECT_EQ(line.find("Response took"), std::string::npos) << line;
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&remote->manager, &s);
    EXPECT_EQ(s.responsesReceived, 1u);
    EXPECT_EQ(s.rttAverage, 0) << "no sample from a request that was never sent";
    // Gives back the reference obtained with the transaction, and does so before the remote that
    // manages it is deleted.
    ZelTransactionRemoveReference(t);
    ZelRemoteEntityDelete(remote);
}

// Covers the receiving side. No onRequest handler is set, so the fixture answers at once with
// "re:" and the body. Dispatches are counted in requests and packets in Sent, which separates a
// repeated answer from a repeated dispatch.
TEST_F(TransactionTest, RepeatsAcksAndLingerOfReceivedRequests)
{
    Build();
    Datagram(Packet(Request(7, "x")));
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_NE(Sent()[0].find("<response id=\"7\">re:x</response>"), std::string::npos);

    /* A repeat while the response is held makes it go again, without a second dispatch. */
    Datagram(Packet(Request(7, "x")));
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(Sent().size(), 2u);

    /* Acknowledged: the number is remembered as dead, so a late repeat is ignored. */
    Datagram(Packet("<ack>7</ack>"));
    Datagram(Packet(Request(7, "x")));
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_TRUE(Logged("Ignoring duplicate request #7 from test:peer. Response already acked."));

    /* After the linger the number is forgotten and may come again as new. */
    gNow += 31 * kS;
    Datagram(Packet(Request(7, "y")));
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(Sent().size(), 3u);
}

// Three ways in which an application can leave a request without a response: declining it, holding
// it, and exceeding the time allowed. In none of them does a packet leave.
TEST_F(TransactionTest, DeclineApplicationSilenceAndRepeatWhileHeld)
{
    Build();
    std::vector<ZelTransaction*> held;
    // A null response declines the request. The other branch merely keeps the transaction, so the
    // handler returns with the request unanswered.
    onRequest = [&](const Received& r) {
        if (r.body == "decline")
            ZelRemoteEntitySendResponse(r.remote, nullptr, r.transaction);
        else
            held.push_back(r.transaction);
    };
    /* Declined: the number leaves the table, so a repeat is a new request. */
    Datagram(Packet(Request(1, "decline")));
    Datagram(Packet(Request(1, "decline")));
    // Both arrivals of number 1 were dispatched, unlike the repeats of an answered request in the
    // test above.
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(Sent().empty());

    /* Held by the application: a repeat only warns about state 7. */
    Datagram(Packet(Request(2, "hold")));
    // The first arrival is still with the application, so the repeat adds no dispatch: the total
    // is 3, two declined and one held.
    Datagram(Packet(Request(2, "hold")));
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_TRUE(Logged("Unexpected state 7 in ZelTransactionOnRcvdRequest. ID=2"));

    /* Unanswered for 29 s: it ends with nothing sent; the late answer is only a decline. */
    ZelTime arrived = gNow;
    // 29 s is one second less than the 30 s after which the sending side gives up in the datagram
    // schedule test.
    EXPECT_EQ(FireNext() - arrived, 29 * kS);
    EXPECT_TRUE(Logged("Application did not respond to request #2"));
    ASSERT_EQ(held.size(), 1u);
    // The transaction has already ended, yet the application still holds it and may answer late.
    // The call has to accept that and send nothing.
    ZelRemoteEntitySendResponse(requests.back().remote, nullptr, held[0]);
    EXPECT_TRUE(Sent().empty());
}

// A request started on the handler's own thread is held back until the handler returns, while a
// response and a request from another thread go out directly. The numbers 1 and 2 are given at
// creation, so the wire order differs from the number order.
TEST_F(TransactionTest, RequestsStartedInsideAHandlerLeaveAfterIt)
{
    Build();
    std::vector<ZelTransaction*> fromOtherThread;
    onRequest = [&](const Received& r) {
        envelope::Message inner(true, "inner");
        ZelTransaction* deferred = ZelRemoteEntitySendRequest(r.remote, &inner.base, Completions::Callback, &done);
        // Inside the lambda a failed assertion leaves just the handler, and the test body goes on
        // after the datagram.
        ASSERT_NE(deferred, nullptr);
        EXPECT_EQ(ZelTransactionGetState(deferred), ZEL_TRANSACTION_REQUEST_DEFERRED);
        /* Another thread is not inside the handler: its request leaves at once. */
        std::thread other([&] {
            envelope::Message m(true, "other");
            fromOtherThread.push_back(ZelRemoteEntitySendRequest(r.remote, &m.base, Completions::Callback, &done));
        });
        // Joining here fixes the order: the other thread's packet is out before the count is
        // checked, and no two threads touch the shared vectors at once.
        other.join();
        EXPECT_EQ(Sent().size(), 1u);
        envelope::Message response(false, "answer");
        ZelRemoteEntitySendResponse(r.remote, &response.base, r.transaction);
        // The response is the second packet although the deferred request was started earlier.
        EXPECT_EQ(Sent().size(), 2u);
    };
    Datagram(Packet(Request(5, "outer")));
    std::vector<std::string> sent = Sent();
    // The third packet appeared between the end of the handler and the return of Datagram.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find("<request id=\"2\">other</request>"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("<response id=\"5\">answer</response>"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find("<request id=\"1\">inner</request>"), std::string::npos) << sent[2];
}

// Stopping must not leave a caller waiting: the three open requests are each called back once
// without a response, and their timers are gone.
TEST_F(TransactionTest, StoppingCallsEveryRequestBackWithNothing)
{
    Build();
    ZelRemoteEntity* remote = Remote();
    envelope::Message request(true, "q");
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    ZelProtocolStackStop(&stack);
    EXPECT_EQ(done.responses, std::vector<std::string>(3, ""));
    EXPECT_EQ(timers.Count(), 0u);
    /* A stopped remote takes nothing more. */
    EXPECT_EQ(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    EXPECT_EQ(done.responses.size(), 3u);
    ZelRemoteEntityDelete(remote);
}

// Requests and plain texts may be handed over before the link is up. The three parts below cover a
// connection that succeeds, one that fails, and a text with no request to travel with.
TEST_F(TransactionTest, RequestWaitsForItsConnectionAndFailsWithIt)
{
    // Set before the remote sends anything, so that its connection is found in the connecting
    // state.
    gLinkState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    Build();
    ZelRemoteEntity* remote = Remote();
    envelope::Message request(true, "q");
    // True means that the text was accepted, not that it was sent. It stays in the buffer until a
    // packet can leave.
    ASSERT_TRUE(ZelRemoteEntitySendMessage(remote, "<note/>"));
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Logged("Request #1 waiting for connection"));

    /* Connected: the request leaves, carrying the text that waited with it. */
    gLinkState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    FakeConnection* c = holder->socket.Connections().at(0);
    // The last two arguments are the result and the error code: 1 and 0 for success here, 0 and a
    // non-zero code for the failure below.
    holder->socket.receiver->plugIn->ConnectComplete(holder->socket.receiver, &c->base, c->userData, 1, 0);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_NE(Sent()[0].find("<note/><request id=\"1\">q</request>"), std::string::npos) << Sent()[0];
    ZelRemoteEntityDelete(remote);

    /* A failed connect fails the waiting request through its callback. */
    gLinkState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    // A second remote with another address gets a connection of its own, which is why the newest
    // entry is taken below.
    remote = Remote("test:other", "127.0.0.1:5001");
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    c = holder->socket.Connections().back();
    holder->socket.receiver->plugIn->ConnectComplete(holder->socket.receiver, &c->base, c->userData, 0, 111);
    // Exactly one entry: the failed request. Deleting the first remote while its request was still
    // open added no callback.
    EXPECT_EQ(done.responses, std::vector<std::string>{""});
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&remote->manager, &s);
    EXPECT_EQ(s.connectionFailures, 1u);
    ZelRemoteEntityDelete(remote);

    /* A text alone waits for the connection and leaves when it is up. */
    remote = Remote("test:third", "127.0.0.1:5002");
    ASSERT_TRUE(ZelRemoteEntitySendMessage(remote, "<alone/>"));
    // Earlier parts have already sent packets, so the check needs this starting count.
    size_t sent = Sent().size();
    gLinkState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    c = holder->socket.Connections().back();
    holder->socket.receiver->plugIn->ConnectComplete(holder->socket.receiver, &c->base, c->userData, 1, 0);
    ASSERT_EQ(Sent().size(), sent + 1);
    // The start tag ends right before the text and the end tag follows at once, so nothing else is
    // in the packet.
    EXPECT_NE(Sent().back().find("><alone/></packet>"), std::string::npos) << Sent().back();
    ZelRemoteEntityDelete(remote);
}

// Events that can reach a transaction. The switch in EventTable turns each into one call, and
// Timer also moves the clock first.
enum class Step
{
    Defer,
    Queued,
    Sent,
    SendFailed,
    Delivered,
    Lost,
    WaitConnected,
    ConnectOk,
    ConnectFail,
    Response,
    Request,
    Ack,
    Ignore,
    Shutdown,
    Timer
};

// A sequence of events and what it must lead to. With request true the transaction is one that
// this side sends, otherwise one that it received.
struct EventCase
{
    const char* name;
    bool request;
    std::vector<Step> steps;
    int32_t state;
    // Callbacks added by this case alone. The received transactions in the table expect 0.
    size_t callbacks;
    bool warns;
};

// Feeds event sequences directly into transactions, including orders that are hard to produce
// through the stack, such as a delivery report before the sending is recorded.
TEST_F(TransactionTest, EventTable)
{
    Build();
    ZelRemoteEntity* remote = Remote();
    // State 13 is the end. A send failure as the first event gives no callback, while after a
    // deferral it gives one. Lost followed by Sent stays at 13 with one callback and no warning,
    // so a late Sent is tolerated. Queued after a failure is not: the state stays 13, but a
    // warning is logged.
    const EventCase cases[] = {
        {"answered before its send was reported", true, {Step::Response}, 13, 1, false},
        {"answered while deferred", true, {Step::Defer, Step::Response}, 13, 1, false},
        {"never left: no callback", true, {Step::SendFailed}, 13, 0, false},
        {"deferred then failed", true, {Step::Defer, Step::SendFailed}, 13, 1, false},
        {"connected after waiting: resent", true, {Step::WaitConnected, Step::ConnectOk}, 4, 0, false},
        {"connect failed", true, {Step::WaitConnected, Step::ConnectFail}, 13, 1, false},
        {"connect timed out", true, {Step::WaitConnected, Step::Timer}, 13, 1, false},
        {"tunnel delivered: still awaits", true, {Step::Sent, Step::Delivered}, 4, 0, false},
        {"tunnel lost", true, {Step::Sent, Step::Lost}, 13, 1, false},
        {"tunnel lost before its send was recorded", true, {Step::Lost, Step::Sent}, 13, 1, false},
        {"tunnel delivered before its send was recorded", true, {Step::Delivered, Step::Sent}, 4, 0, false},
        {"sent, then timed out", true, {Step::Sent, Step::Timer}, 13, 1, false},
        {"sent, then stopped", true, {Step::Sent, Step::Shutdown}, 13, 1, false},
        {"stopped before it left", true, {Step::Shutdown}, 13, 0, true},
        {"deferring twice", true, {Step::Defer, Step::Defer}, 1, 0, true},
        {"reported queued once it had failed", true, {Step::SendFailed, Step::Queued}, 13, 0, true},
        {"reported waiting once it had failed", true, {Step::SendFailed, Step::WaitConnected}, 13, 0, true},
        {"dispatched", false, {Step::Request}, 7, 0, false},
        {"declined", false, {Step::Request, Step::Ignore}, 13, 0, false},
        {"declined before dispatch: quietly nothing", false, {Step::Ignore}, 6, 0, false},
        {"queued", false, {Step::Request, Step::Queued}, 9, 0, false},
        {"sent, awaits its ack", false, {Step::Request, Step::Sent}, 10, 0, false},
        {"acknowledged", false, {Step::Request, Step::Sent, Step::Ack}, 12, 0, false},
        {"delivered by a tunnel", false, {Step::Request, Step::Queued, Step::Delivered}, 12, 0, false},
        {"connect failed with linger: waits for its timer", false, {Step::Request, Step::WaitConnected, Step::ConnectFail}, 8, 0, false},
        {"never acknowledged", false, {Step::Request, Step::Sent, Step::Timer}, 13, 0, false},
        {"application silent", false, {Step::Request, Step::Timer}, 13, 0, false},
        {"ack before sending", false, {Step::Request, Step::Ack}, 7, 0, true},
    };
    // Counted up before use, so the cases get 101, 102 and so on. A number of its own keeps a case
    // from meeting a transaction that an earlier one left lingering.
    uint32_t number = 100;
    for (const EventCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The responses and the log grow over the whole table. These two starting sizes let each
        // case be judged by what it added.
        size_t before = done.responses.size();
        size_t warnings = log->Messages().size();
        ZelTransaction* t = ZelTransactionManagerGetTransaction(&remote->manager, ++number, c.request, ZEL_TRUE);
        ASSERT_NE(t, nullptr);
        ZelTransactionSetCallback(t, Completions::Callback, &done);
        envelope::Message response(false, "r");
        for (Step step : c.steps)
        {
            switch (step)
            {
            case Step::Defer: ZelTransactionDefer(t); break;
            case Step::Queued: ZelTransactionQueued(t); break;
            case Step::Sent: ZelTransactionSent(t); break;
            case Step::SendFailed: ZelTransactionSendFailed(t); break;
            case Step::Delivered: ZelTransactionSendAcked(t, ZEL_TRUE); break;
            case Step::Lost: ZelTransactionSendAcked(t, ZEL_FALSE); break;
            case Step::WaitConnected: ZelTransactionWaitConnected(t); break;
            case Step::ConnectOk: ZelTransactionOnConnectComplete(t, ZEL_TRUE); break;
            case Step::ConnectFail: ZelTransactionOnConnectComplete(t, ZEL_FALSE); break;
            case Step::Response: ZelTransactionOnRcvdResponse(t, &response.base); break;
            case Step::Request: ZelTransactionOnRcvdRequest(t); break;
            case Step::Ack: ZelTransactionOnRcvdResponseAck(t); break;
            case Step::Ignore: ZelTransactionIgnore(t); break;
            case Step::Shutdown: ZelTransactionOnManagerShutdown(t); break;
            case Step::Timer:
                // The clock is not set back, so later cases start at a later time.
                gNow += 60 * kS; /* past every timeout of the transaction */
                // Requires that an earlier step armed a timer, so a Timer step cannot come first
                // in a sequence.
                ASSERT_NE(t->timer, nullptr);
                // Called directly instead of through FireNext, which could pick the timer of a
                // lingering transaction from an earlier case.
                ZelTransactionProcessTimer(t->timer, t);
                break;
            }
        }
        EXPECT_EQ(ZelTransactionGetState(t), c.state);
        EXPECT_EQ(done.responses.size() - before, c.callbacks);
        bool warned = false;
        std::vector<std::string> lines = log->Messages();
        for (size_t i = warnings; i < lines.size(); ++i)
            warned = warned || lines[i].find("Unexpected state") != std::string::npos;
        // Compared in both directions: a missing warning fails, and so does one in a case that
        // should pass quietly.
        EXPECT_EQ(warned, c.warns);
        /* Whatever is still live ends with the remote. */
        ZelTransactionRemoveReference(t);
    }
    // Deleted after the loop, since all the transactions above belong to this remote's manager.
    ZelRemoteEntityDelete(remote);
}

} // namespace QUILO_UNITY_ID
} // namespace
