/*
 * Fills the session's endpoint client call table with functions that report to one process-wide
 * recorder. Calls leave short text lines such as "join yes" or "start", so a test compares strings
 * in the order the session made the calls. Answers go the other way, through three atomics the
 * test sets before it drives the session. The recorder outlives a single test, so Reset has to run
 * between tests, or the lines and answers of one show up in the next.
 */
#ifndef PORTAL_TESTS_PORTALEPCLIENTFAKE_H
#define PORTAL_TESTS_PORTALEPCLIENTFAKE_H

/* An endpoint client the portal session's tests script: it records what the session asks of it
   and answers construct, start and state reads as the test says. */

#include "Zel/Os/ZelDataBuffer.h"
#include "portal/ZelPortalSession.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace portaltest
{

// The mutex guards the two vectors, which session threads append to while the test reads them. The
// three answers are atomics because the table's functions read them without the mutex.
struct FakeEpClient
{
    std::mutex m;
    std::vector<std::string> calls;
    std::vector<std::string> appEvents; /* the bytes of each AppEvent sent */
    std::atomic<bool> constructs{true};
    std::atomic<bool> starts{true};
    std::atomic<int32_t> state{4}; /* Running */

    static FakeEpClient& Get()
    {
        // A static inside an inline function is one object for the whole program, so the table and
        // the test reach the same recorder whichever source file they are in.
        static FakeEpClient fake;
        return fake;
    }
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(m);
        calls.push_back(call);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(m);
        // Returns a copy made under the lock; a reference would let the test walk the vector while
        // another thread appends to it.
        return calls;
    }
    std::vector<std::string> AppEvents()
    {
        std::lock_guard<std::mutex> hold(m);
        return appEvents;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> hold(m);
        calls.clear();
        appEvents.clear();
        // These must equal the member initialisers above, so that a test after Reset starts like
        // the first one.
        constructs = true;
        starts = true;
        state = 4;
    }
};

inline const ZelPortalSessionEpClientCalls& FakeEpClientCalls()
{
    // Entries bind to the table's slots by position. Neighbours with the same signature, such as
    // join and alert or stop and destruct, could be swapped and still compile, so the order must
    // follow the declaration of ZelPortalSessionEpClientCalls. The lambdas capture nothing, which
    // is what lets them convert to plain function pointers.
    static const ZelPortalSessionEpClientCalls calls = {
        [](ZelCsEpClient*, ZelString* id) -> ZelBool { return ZelStringAssignCStr(id, "pid7") != nullptr; },
        [](ZelCsEpClient*, const ZelCsEmcpClientCommand*, ZelBool accept) -> ZelBool
        {
            FakeEpClient::Get().Add(accept ? "join yes" : "join no");
            return ZEL_TRUE;
        },
        [](ZelCsEpClient*, const ZelCsEmcpClientCommand*, ZelBool accept) -> ZelBool
        {
            FakeEpClient::Get().Add(accept ? "alert yes" : "alert no");
            return ZEL_TRUE;
        },
        [](ZelCsEpClient*, void*, const ZelString*, const ZelString*, ZelBool ringing, uint32_t lastRing,
           ZelBool alerting, uint32_t lastAlert) -> ZelBool
        {
            // The four numbers are joined without separators: ringing 1, last ring 2, alerting 0,
            // last alert 3 gives "changed 1203".
            FakeEpClient::Get().Add("changed " + std::to_string(ringing) + std::to_string(lastRing) +
                                    std::to_string(alerting) + std::to_string(lastAlert));
            return ZEL_TRUE;
        },
        [](ZelCsEpClient*) { FakeEpClient::Get().Add("stop"); },
        [](ZelCsEpClient*) { FakeEpClient::Get().Add("destruct"); },
        [](ZelCsEpClient* client, const ZelString* endpointId, const ZelString* name, const ZelString*,
           const ZelCsEpClientCallbacks*, void*) -> ZelCsEpClient*
        {
            // Recorded before the answer is chosen, so a refused construct leaves its line too.
            FakeEpClient::Get().Add(std::string("construct ") + ZelStringCStr(endpointId) + " " +
                                    ZelStringCStr(name));
            return FakeEpClient::Get().constructs ? client : nullptr;
        },
        [](ZelCsEpClient*, const ZelString* identity, const ZelString* address) -> ZelBool
        {
            // A null identity is written as "-", which gives "address -@host" for an anonymous
            // call.
            FakeEpClient::Get().Add(std::string("address ") + (identity ? ZelStringCStr(identity) : "-") +
                                    "@" + ZelStringCStr(address));
            return ZEL_TRUE;
        },
        [](ZelCsEpClient*, const ZelString* identity, const ZelString* address, const ZelString*) -> ZelBool
        {
            FakeEpClient::Get().Add(std::string("secure ") + (identity ? ZelStringCStr(identity) : "-") +
                                    "@" + ZelStringCStr(address));
            return ZEL_TRUE;
        },
        [](ZelCsEpClient*) -> ZelBool
        {
            FakeEpClient::Get().Add("start");
            return FakeEpClient::Get().starts ? ZEL_TRUE : ZEL_FALSE;
        },
        [](ZelCsEpClient*, int32_t* state) -> int32_t
        {
            *state = FakeEpClient::Get().state;
            // State reads add no line, so the recorded sequence does not depend on how often the
            // session polls.
            return 0;
        },
        [](ZelCsEpClient*) -> ZelBool
        {
            FakeEpClient::Get().Add("exit");
            return ZEL_TRUE;
        },
        [](ZelCsEpClient*, void*, const ZelDataBuffer* data) -> ZelBool
        {
            FakeEpClient& f = FakeEpClient::Get();
            // Locks directly because it writes appEvents. Calling Add from here would lock the
            // same non-recursive mutex twice.
            std::lock_guard<std::mutex> hold(f.m);
            // An empty event still adds an entry, without touching its data pointer. Otherwise the
            // explicit size keeps zero bytes inside the payload.
            f.appEvents.push_back(data->size == 0
                                      ? std::string()
                                      : std::string(reinterpret_cast<const char*>(data->data), data->size));
            return ZEL_TRUE;
        },
        [](ZelCsEpClient*, const ZelCsEmcpClientCommand*, ZelBool accept) -> ZelBool
        {
            FakeEpClient::Get().Add(accept ? "ring yes" : "ring no");
            return ZEL_TRUE;
        },
    };
    return calls;
}

} // namespace portaltest

#endif
