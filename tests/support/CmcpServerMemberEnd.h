#ifndef TESTS_SUPPORT_CMCPSERVERMEMBEREND_H
#define TESTS_SUPPORT_CMCPSERVERMEMBEREND_H

/* The owner of a manager's server members in tests: a member handler that keeps every member it
   authorizes and answers joins with the result the test sets, and a member listener that writes each
   call as a line of text and answers as the test says. The conference-control tests and the tests'
   reflector share them. */

#include "Zel/Os/ZelVector.h"
#include "signaling/ZelCmcpServerMember.h"
#include "tests/support/SchemaTestSupport.h"

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cmcptest
{

inline constexpr auto kServerEndPatience = std::chrono::seconds(60);

inline std::string OptionalText(const ZelString* text)
{
    return text != nullptr ? TestText(text) : "-";
}

inline std::string JoinTexts(const ZelVector<ZelString>* list)
{
    std::string text;
    for (const ZelString* s = list->begin; s != list->end; ++s)
    {
        if (s != list->begin)
            text += ',';
        text += TestText(s);
    }
    return text;
}

struct ServerListener
{
    ZelCmcpServerMemberListener base;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::atomic<int32_t> showResult{0};
    std::atomic<bool> selectResult{true};
    /* The current data slots 11 to 13 give; unset answers false. */
    std::function<bool(ZelVector<ZelParticipantInfo>*)> roster, selection;
    std::function<bool(ZelVector<ZelFocusInfo>*)> foci;
    /* The same per member; when set they stand before the two above. */
    std::function<bool(ZelCmcpServerMemberInterface*, ZelVector<ZelParticipantInfo>*)> rosterOf, selectionOf;
    /* Runs after the line of a member's termination or leave. */
    std::function<void(ZelCmcpServerMemberInterface*)> gone;

    static ServerListener* Of(ZelCmcpServerMemberListener* l) { return reinterpret_cast<ServerListener*>(l); }

    static const ZelCmcpServerMemberListenerOps* Ops()
    {
        using M = ZelCmcpServerMemberInterface;
        using L = ZelCmcpServerMemberListener;
        static const ZelCmcpServerMemberListenerOps ops = {
            [](L* l, M* m, int32_t reason)
            {
                Of(l)->Add("terminated " + std::to_string(reason));
                if (Of(l)->gone)
                    Of(l)->gone(m);
            },
            [](L* l, M* m)
            {
                Of(l)->Add("left");
                if (Of(l)->gone)
                    Of(l)->gone(m);
            },
            [](L* l, M* m)
            {
                Of(l)->Add("updated " + std::to_string(m->ops->getRecording(m)) +
                           std::to_string(m->ops->getHidden(m)) + std::to_string(m->ops->getSelectable(m)));
            },
            [](L* l, M*, const ZelSharedPtr*, const ZelShowParameters* p)
            {
                Of(l)->Add("show on " + std::to_string(p->presence) + "/" + std::to_string(p->bandwidth));
                return Of(l)->showResult.load();
            },
            [](L* l, M*, const ZelCmcpServerSelection* s, uint32_t count)
            {
                std::string text = "select";
                for (uint32_t i = 0; i < count; ++i)
                {
                    text += ' ';
                    text += std::to_string(s[i].id);
                    text += s[i].shown ? '+' : '-';
                    text += std::to_string(s[i].parameters.framesPerSec);
                }
                Of(l)->Add(text);
                return Of(l)->selectResult.load() ? ZEL_TRUE : ZEL_FALSE;
            },
            [](L* l, M*, uint32_t count) { Of(l)->Add("speakers " + std::to_string(count)); },
            [](L* l, M*, const ZelSharedPtr*)
            {
                Of(l)->Add("show auto");
                return Of(l)->showResult.load();
            },
            [](L* l, M*, const ZelSharedPtr*)
            {
                Of(l)->Add("show off");
                return Of(l)->showResult.load();
            },
            [](L* l, M*, int32_t policy) { Of(l)->Add("selfView " + std::to_string(policy)); },
            [](L* l, M*, ZelBool flag) { Of(l)->Add("dynamicView " + std::to_string(flag)); },
            [](L* l, M*, const ZelVector<ZelString>* shown, const ZelVector<ZelString>* hidden)
            { Of(l)->Add("visibility " + JoinTexts(shown) + "/" + JoinTexts(hidden)); },
            [](L* l, M* m, ZelVector<ZelParticipantInfo>* out) -> ZelBool
            {
                if (Of(l)->rosterOf)
                    return Of(l)->rosterOf(m, out) ? ZEL_TRUE : ZEL_FALSE;
                return Of(l)->roster && Of(l)->roster(out) ? ZEL_TRUE : ZEL_FALSE;
            },
            [](L* l, M* m, ZelVector<ZelParticipantInfo>* out) -> ZelBool
            {
                if (Of(l)->selectionOf)
                    return Of(l)->selectionOf(m, out) ? ZEL_TRUE : ZEL_FALSE;
                return Of(l)->selection && Of(l)->selection(out) ? ZEL_TRUE : ZEL_FALSE;
            },
            [](L* l, M*, ZelVector<ZelFocusInfo>* out) -> ZelBool
            { return Of(l)->foci && Of(l)->foci(out) ? ZEL_TRUE : ZEL_FALSE; },
            [](L* l, M*, const ZelString* source, const ZelString* destination, const ZelString* protocol,
               const ZelString* content)
            {
                Of(l)->Add("generic " + OptionalText(source) + " " + OptionalText(destination) + " " +
                           TestText(protocol) + " " + TestText(content));
            },
        };
        return &ops;
    }

    explicit ServerListener(const ZelCmcpServerMemberListenerOps* ops = Ops()) { base.ops = ops; }

    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
        changed.notify_all();
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kServerEndPatience, [&] { return calls.size() >= count; });
    }
};
/* The listener's callbacks cast from base: it must come first. GCC warns that offsetof outside
   standard layout is conditionally supported; both compilers support it. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(ServerListener, base) == 0);
#pragma GCC diagnostic pop

/* Authorizes joins with the result the test sets, keeping a reference to every member it sees. */
struct ServerHandler
{
    ZelCmcpServerMemberHandler base;
    std::atomic<int32_t> result{0};
    ServerListener* listener = nullptr;
    std::function<void(ZelCmcpServerMemberInterface*)> during; /* runs inside authorize */
    /* When set, runs inside authorize after during, and its answer stands for result. */
    std::function<int32_t(ZelCmcpServerMemberInterface*, const std::string& conference)> decide;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZelCmcpServerMemberInterface*> members;
    std::vector<std::string> conferences;

    ServerHandler()
    {
        static const ZelCmcpServerMemberHandlerOps ops = {
            [](ZelCmcpServerMemberHandler* h, ZelCmcpServerMemberInterface* m, const ZelString* conference,
               ZelCmcpServerMemberListener** out)
            {
                ServerHandler* self = reinterpret_cast<ServerHandler*>(h);
                ZelRefCountedAcquire(m->refCount);
                {
                    std::lock_guard<std::mutex> hold(self->lock);
                    self->members.push_back(m);
                    self->conferences.push_back(TestText(conference));
                }
                self->changed.notify_all();
                *out = self->listener != nullptr ? &self->listener->base : nullptr;
                if (self->during)
                    self->during(m);
                if (self->decide)
                    return self->decide(m, TestText(conference));
                return self->result.load();
            },
        };
        base.ops = &ops;
    }
    ~ServerHandler()
    {
        for (ZelCmcpServerMemberInterface* m : members)
            ZelRefCountedRelease(m->refCount);
    }
    ZelCmcpServerMemberInterface* WaitMember(size_t index = 0)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, kServerEndPatience, [&] { return members.size() > index; }))
            return nullptr;
        return members[index];
    }
};
/* The listener's callbacks cast from base: it must come first. GCC warns that offsetof outside
   standard layout is conditionally supported; both compilers support it. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(ServerHandler, base) == 0);
#pragma GCC diagnostic pop

} // namespace cmcptest

#endif
