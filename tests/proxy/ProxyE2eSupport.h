/*
 * Callbacks from logging and transport code are turned into mutex-guarded state that a test can
 * examine from its own thread. LogCapture registers itself on construction and unregisters on
 * destruction, so its scope sets the span of capture. Events fills a receiver table whose
 * callbacks store what they are told under m and signal cv, while the test blocks in WaitFor. Both
 * hand out pointers into themselves, so an instance must stay in place and outlive its use.
 */
#ifndef TESTS_PROXY_PROXYE2ESUPPORT_H
#define TESTS_PROXY_PROXYE2ESUPPORT_H

/* What the proxy end-to-end tests share beyond the common support: the log lines of the process,
 * and a receiver that records what a transport reports. */

#include "tests/support/E2eSupport.h"

#include "Zel/Os/ZelLog.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace proxytest
{

/* Every log line of the process while it lives. */
struct LogCapture
{
    ZelLogListener listener;
    std::mutex m;
    std::vector<std::string> lines;

    LogCapture()
    {
        ZelLogListenerConstruct(&listener, Capture_, this, ZelAllocatorGetDefault());
        // Set before the listener is added, so no record arrives ahead of the filter.
        ZelLogListenerApplyFilter(&listener, "all", ZEL_FALSE);
        ZelLogAddListener(&listener);
    }
    ~LogCapture()
    {
        // Unregister first, so the log never holds a listener that is already destructed.
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Capture_(ZelLogListener* l, const ZelLogRecord* record)
    {
        LogCapture* self = static_cast<LogCapture*>(l->userData);
        std::lock_guard<std::mutex> lock(self->m);
        // A null message becomes an empty line, because a std::string must not be built from a
        // null pointer.
        self->lines.push_back(record->message != nullptr ? record->message : "");
    }
    // Matches within one line only: with lines "ab" and "cd", "bc" is not found.
    bool Contains(const std::string& needle)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const std::string& line : lines)
            if (line.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

/* What a transport reports to its user. */
struct Events
{
    // Must stay the first member: the callbacks cast the receiver pointer straight to Events.
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    // Counts each result, while connected and connectStatus keep just the latest one.
    int connectResults = 0;
    bool connected = false;
    ZelStatusCode connectStatus = -1;
    bool closed = false;
    // Chunks are joined without boundaries: "ab" then "cd" reads "abcd".
    std::string received;
    std::vector<std::pair<std::string, std::string>> packets; /* source text, datagram */
    std::function<void()> onPacket; /* runs after a packet is recorded, outside the lock */

    Events()
    {
        ZelTransportReceiverPlugInConstruct(
            &table, NULL, NULL, NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status)
            {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                ++e->connectResults;
                e->connected = success != 0;
                e->connectStatus = status;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode)
            {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->closed = true;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t* data, size_t length,
               uint8_t, const ZelSocketPacketInfo*)
            {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->received.append((const char*)data, length);
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportSocket*, const uint8_t* data, size_t length,
               ZelTransport*, const ZelTransportAddress* source, const ZelSocketPacketInfo*)
            {
                Events* e = reinterpret_cast<Events*>(r);
                char text[256] = "";
                ZelTransportAddressGetAddressAsStr(source, text, sizeof text);
                std::function<void()> call;
                {
                    std::lock_guard<std::mutex> lock(e->m);
                    e->packets.emplace_back(text, std::string((const char*)data, length));
                    e->cv.notify_all();
                    // Copied under the lock and called after its release, so the handler can lock
                    // m or use WaitFor without deadlocking.
                    call = e->onPacket;
                }
                if (call)
                    call();
            });
        head.plugIn = &table;
    }

    template <typename F>
    bool WaitFor(F condition, int seconds = 60)
    {
        return e2e::WaitFor(m, cv, condition, seconds);
    }
};

} // namespace proxytest

#endif
