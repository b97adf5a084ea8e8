#include "transport/ZelAsyncSender.h"
#include "transport/ZelTransport.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;

/* Keeps the sender's log lines so that tests can check what it reported. */
struct LogLines
{
    std::mutex mutex;
    std::vector<std::string> lines;
    ZelLogListener listener;

    LogLines()
    {
        ZelLogListenerConstruct(&listener, Capture, this, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelLogListenerApplyFilter(&listener, "debug@ZelAsyncSender sent@ZelAsyncSender", ZEL_FALSE));
        EXPECT_TRUE(ZelLogAddListener(&listener));
    }
    ~LogLines()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Capture(ZelLogListener* l, const ZelLogRecord* record)
    {
        LogLines* self = static_cast<LogLines*>(l->userData);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back(record->message);
    }
    int Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : lines)
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    std::vector<std::string> Matching(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
};

struct Closes
{
    std::vector<ZelStatusCode> statuses;
    static void OnClose(ZelAsyncSender* sender, ZelStatusCode status)
    {
        static_cast<Closes*>(sender->userData)->statuses.push_back(status);
    }
};

/* A sender on one end of a loopback TCP pair; the test drives the engine pass by pass, so every
 * callback runs on the test's thread at a known moment. */
class AsyncSenderTest : public ::testing::Test
{
protected:
    ZelSocketEngine engine_;
    ZelSocket pair_[2];
    ZelSocketListener listener_;
    ZelAsyncSender sender_;
    Closes closes_;
    LogLines* log_ = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(ZelTransportInitialize());
        log_ = new LogLines();
        ASSERT_NE(ZelSocketEngineConstruct(&engine_, ZelAllocatorGetDefault()), nullptr);
        ASSERT_EQ(ZelSocketConstructPair(pair_), ZEL_SOCKET_STATUS_OK);
        ASSERT_EQ(ZelSocketSetNonBlocking(&pair_[0]), ZEL_SOCKET_STATUS_OK);
        ZelSocketListenerConstruct(&listener_, &pair_[0]);
        ASSERT_TRUE(ZelSocketEngineAddListener(&engine_, &listener_));
        ASSERT_NE(ZelAsyncSenderConstruct(&sender_, &listener_, Closes::OnClose, &closes_, ZelAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        ZelSocketEngineRemoveListener(&engine_, &listener_);
        ZelAsyncSenderDestruct(&sender_);
        ZelSocketClose(&pair_[0]);
        if (pair_[1].handle >= 0)
            ZelSocketClose(&pair_[1]);
        ZelSocketEngineDestruct(&engine_);
        delete log_;
        ZelTransportUninitialize();
    }

    void Pass(ZelTime wait = 20 * kMs) { ZelSocketEngineExecute(&engine_, ZelTimeGetCurrentMonotonicTime() + wait); }

    ZelBool Send(const std::string& bytes)
    {
        ZelTransportBuffer buffer = {bytes.data(), bytes.size()};
        return ZelAsyncSenderSendMsg(&sender_, &buffer, 1);
    }

    std::string ReadAvailable()
    {
        std::string out;
        char chunk[65536];
        for (;;)
        {
            ssize_t n = recv(pair_[1].handle, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0)
                return out;
            out.append(chunk, (size_t)n);
        }
    }
};

TEST_F(AsyncSenderTest, RoomIsCheckedAgainstTheWholeRequest)
{
    ZelAsyncSender detached;
    Closes closes;
    ASSERT_NE(ZelAsyncSenderConstruct(&detached, nullptr, Closes::OnClose, &closes, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(ZelAsyncSenderSetMaxBufferSize(&detached, 10));
    std::string six(6, 'a'), four(4, 'b');
    ZelTransportBuffer two[2] = {{six.data(), 6}, {four.data(), 4}};
    ZelTransportBuffer one = {"c", 1};
    ZelTransportBuffer huge = {"d", (size_t)-1};
    ZelTransportBuffer over[2] = {{six.data(), 6}, {six.data(), 6}};

    /* The line gives the sizes as asked, whatever their sum. */
    EXPECT_FALSE(ZelAsyncSenderSendMsg(&detached, over, 2));
    EXPECT_TRUE(ZelAsyncSenderSendMsg(&detached, two, 2)); /* exactly the room */
    EXPECT_FALSE(ZelAsyncSenderSendMsg(&detached, &one, 1));
    EXPECT_FALSE(ZelAsyncSenderSendMsg(&detached, &huge, 1));
    EXPECT_EQ(ZelAsyncSenderGetBufferedSize(&detached), 10u);
    EXPECT_EQ(std::string(detached.buffer.data, 10), "aaaaaabbbb");
    std::vector<std::string> full = log_->Matching("Send failed. Send buffer for async sender");
    ASSERT_EQ(full.size(), 3u);
    const char* sizes[] = {
        "requested send capacity 12 (0 old + 12 new) > max buffer size 10.",
        "requested send capacity 11 (10 old + 1 new) > max buffer size 10.",
        "requested send capacity 18446744073709551615 (10 old + 18446744073709551615 new)"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(full[i].find(sizes[i]), std::string::npos) << full[i];

    ZelAsyncSenderDestruct(&detached);
    EXPECT_EQ(closes.statuses, std::vector<ZelStatusCode>{ZEL_SOCKET_STATUS_OK});
    EXPECT_EQ(log_->Count("Async sender being destructed."), 0) << "nothing was armed without a listener";
}

TEST_F(AsyncSenderTest, SendsQueuedBeforeTheSocketIsServedGoOutInOneWrite)
{
    EXPECT_TRUE(Send("hello "));
    EXPECT_TRUE(Send("world"));
    for (int i = 0; i < 4 && log_->Count("Send ready called") == 0; ++i)
        Pass();
    auto ready = log_->Matching("Send ready called");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_NE(ready[0].find("Bytes sent: 11, remaining: 0"), std::string::npos) << ready[0];
    EXPECT_EQ(ReadAvailable(), "hello world");
    EXPECT_EQ(ZelAsyncSenderGetBufferedSize(&sender_), 0u);

    /* Nothing buffered: the writable callback was removed, so further passes write nothing. */
    Pass();
    EXPECT_EQ(log_->Count("Send ready called"), 1);

    /* An empty send into an empty buffer still arms writing, once. */
    EXPECT_TRUE(Send(""));
    for (int i = 0; i < 4 && log_->Count("Send ready called") == 1; ++i)
        Pass();
    ready = log_->Matching("Send ready called");
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_NE(ready[1].find("Bytes sent: 0, remaining: 0"), std::string::npos) << ready[1];
    Pass();
    EXPECT_EQ(log_->Count("Send ready called"), 2);
}

TEST_F(AsyncSenderTest, ShutDownClosesAfterTheLastByteAndRefusesLaterSends)
{
    EXPECT_TRUE(Send("last words"));
    ZelAsyncSenderShutDown(&sender_);
    EXPECT_TRUE(closes_.statuses.empty());
    EXPECT_FALSE(Send("more"));
    for (int i = 0; i < 4 && closes_.statuses.empty(); ++i)
        Pass();
    EXPECT_EQ(closes_.statuses, std::vector<ZelStatusCode>{ZEL_SOCKET_STATUS_OK});
    EXPECT_EQ(ReadAvailable(), "last words");

    ZelAsyncSenderClose(&sender_); /* already closed: no second callback */
    EXPECT_EQ(closes_.statuses.size(), 1u);
}

TEST_F(AsyncSenderTest, ShutDownWithNothingBufferedClosesAtOnce)
{
    ZelAsyncSenderShutDown(&sender_);
    EXPECT_EQ(closes_.statuses, std::vector<ZelStatusCode>{ZEL_SOCKET_STATUS_OK});
    ZelAsyncSenderShutDown(&sender_);
    EXPECT_EQ(closes_.statuses.size(), 1u);
}

TEST_F(AsyncSenderTest, SlowReaderFillsTheBufferCongestionIsReportedOnceThenCleared)
{
    const uint32_t max = 1024 * 1024;
    ASSERT_TRUE(ZelAsyncSenderSetMaxBufferSize(&sender_, max));

    std::string sent;
    std::string chunk(65536, 0);
    uint32_t refused = 0;
    for (uint32_t i = 0; refused < 3 && i < 10000; ++i)
    {
        for (size_t j = 0; j < chunk.size(); ++j)
            chunk[j] = (char)(i * 31 + j);
        if (Send(chunk))
            sent += chunk;
        else
            ++refused;
        EXPECT_LE(ZelAsyncSenderGetBufferedSize(&sender_), max);
        Pass(kMs);
    }
    ASSERT_EQ(refused, 3u) << "the reader never pushed back";
    EXPECT_GE(log_->Count("Socket ") - log_->Count("Socket congestion cleared"), 1);
    EXPECT_FALSE(closes_.statuses.size());

    std::string received;
    for (int i = 0; i < 100000 && received.size() < sent.size(); ++i)
    {
        received += ReadAvailable();
        Pass(kMs);
    }
    received += ReadAvailable();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost or reordered";
    /* Congestion is reported once until a write clears it, and every report is cleared in the end. */
    std::vector<std::string> events = log_->Matching("Socket ");
    ASSERT_GE(events.size(), 2u);
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].find("congestion cleared after") != std::string::npos, i % 2 == 1) << events[i];
    EXPECT_EQ(events.size() % 2, 0u);
    EXPECT_TRUE(closes_.statuses.empty());
}

/* The engine finds the socket writable, but before the sender writes, another writer on the same
 * socket takes all its room, so the sender's write is refused with "Would block". The connection is
 * healthy: the bytes wait and go out once the reader drains. */
TEST_F(AsyncSenderTest, AWriteRefusedOnAWritableSocketWaitsAndDeliversLater)
{
    struct Filler
    {
        std::string bytes;
        static void Fill(ZelSocketListener* listener, void* userData)
        {
            Filler* self = static_cast<Filler*>(userData);
            char byte;
            EXPECT_EQ(recv(listener->socket->handle, &byte, 1, MSG_DONTWAIT), 1);
            std::string chunk(4096, 0);
            for (;;)
            {
                for (size_t j = 0; j < chunk.size(); ++j)
                    chunk[j] = (char)(self->bytes.size() * 7 + j);
                ssize_t n =
                    send(listener->socket->handle, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0)
                    break;
                self->bytes.append(chunk, 0, (size_t)n);
            }
            EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
            ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Readable, NULL);
        }
    } filler;
    int small = 16384; /* keeps the fill short */
    ASSERT_EQ(setsockopt(pair_[0].handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(setsockopt(pair_[1].handle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    /* The readable slot runs before the writable one in a pass, so the fill comes between the
     * engine's finding and the sender's write. */
    ASSERT_TRUE(ZelSocketListenerSetCallback(&listener_, Filler::Fill, ZEL_SOCKETLISTENER_CONDITION_Readable,
                                             &filler));
    ASSERT_EQ(send(pair_[1].handle, "r", 1, MSG_NOSIGNAL), 1);
    pollfd readable = {pair_[0].handle, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 10000), 1);

    const std::string payload = "after the refusal";
    ASSERT_TRUE(Send(payload));
    Pass();
    ASSERT_FALSE(filler.bytes.empty());
    auto ready = log_->Matching("Send ready called");
    ASSERT_EQ(ready.size(), 1u);
    ASSERT_NE(ready[0].find("Bytes sent: 0, remaining: " + std::to_string(payload.size())), std::string::npos)
        << ready[0];
    EXPECT_TRUE(closes_.statuses.empty()) << "closed with " << closes_.statuses[0];
    EXPECT_EQ(log_->Count("Send " + std::to_string(payload.size()) + " bytes to socket"), 0);

    std::string received;
    const size_t whole = filler.bytes.size() + payload.size();
    for (int i = 0; i < 10000 && received.size() < whole; ++i)
    {
        received += ReadAvailable();
        Pass(kMs);
    }
    EXPECT_EQ(received.size(), whole);
    EXPECT_TRUE(received == filler.bytes + payload) << "bytes lost or reordered";
    EXPECT_EQ(ZelAsyncSenderGetBufferedSize(&sender_), 0u);

    /* Still open: a later send goes out too. */
    ASSERT_TRUE(Send("and more"));
    for (int i = 0; i < 100 && received.size() < whole + 8; ++i)
    {
        Pass(kMs);
        received += ReadAvailable();
    }
    EXPECT_EQ(received.substr(whole), "and more");
    EXPECT_TRUE(closes_.statuses.empty());
}

/* A close from another thread can land while the engine is about to run the writable callback;
 * the callback then finds the sender closed with nothing buffered, writes nothing and disarms. */
TEST_F(AsyncSenderTest, AWritableCallbackThatFindsTheSenderClosedWritesNothingAndDisarms)
{
    ASSERT_TRUE(Send("dropped by the close"));
    ZelMutexLock(&sender_.lock);
    sender_.state = ZEL_ASYNCSENDER_STATE_Closed;
    ZelStringClear(&sender_.buffer);
    ZelMutexUnlock(&sender_.lock);
    for (int i = 0; i < 4 && log_->Count("Send ready called") == 0; ++i)
        Pass();
    auto ready = log_->Matching("Send ready called");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_NE(ready[0].find("Bytes sent: 0, remaining: 0"), std::string::npos) << ready[0];
    EXPECT_EQ(log_->Count("Sent 0 bytes (of 0 buffered) on async sender to socket"), 1);
    EXPECT_EQ(listener_.slots[ZEL_SOCKETLISTENER_CONDITION_Writable].callback.plain, nullptr);
    Pass();
    EXPECT_EQ(log_->Count("Send ready called"), 1);
    EXPECT_EQ(ReadAvailable(), "");
    EXPECT_TRUE(closes_.statuses.empty()) << "the closer reports the close, not the callback";
}

TEST_F(AsyncSenderTest, WriteErrorClosesWithTheSocketStatus)
{
    /* The peer resets the connection: abortive close with unread data. */
    struct linger abort = {1, 0};
    ASSERT_EQ(setsockopt(pair_[1].handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ZelSocketClose(&pair_[1]);
    pair_[1].handle = -1;
    std::string chunk(65536, 'x');
    for (int i = 0; i < 200 && closes_.statuses.empty(); ++i)
    {
        Send(chunk);
        Pass();
    }
    ASSERT_EQ(closes_.statuses.size(), 1u);
    EXPECT_NE(closes_.statuses[0], ZEL_SOCKET_STATUS_OK);
    EXPECT_FALSE(Send("after"));

    /* The bytes the write could not deliver are still reported when the sender goes away. */
    ZelSocketEngineRemoveListener(&engine_, &listener_);
    ZelAsyncSenderDestruct(&sender_);
    EXPECT_EQ(log_->Count("Async sender being destructed. Waited for "), 1);
    ASSERT_NE(ZelAsyncSenderConstruct(&sender_, NULL, Closes::OnClose, &closes_, ZelAllocatorGetDefault()),
              nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
