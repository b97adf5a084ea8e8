#ifndef SIGNALING_TESTS_CMCPCONFERENCEEND_H
#define SIGNALING_TESTS_CMCPCONFERENCEEND_H

/* Both ends of conference control as the tests see them: a listener of a client conference that
   records what it hears, and a conference handler that records its calls and answers from a table. */

#include "signaling/tests/CmcpHarness.h"

#include "signaling/ZelCmcpClientConference.h"
#include "signaling/ZelCmcpServerConference.h"

#include <map>

namespace cmcptest
{

inline constexpr ZelSourceControlMode kOn = ZEL_SOURCECONTROLMODE_AlwaysOn;
inline constexpr ZelSourceControlMode kOff = ZEL_SOURCECONTROLMODE_AlwaysOff;
inline constexpr ZelSourceControlMode kDef = ZEL_SOURCECONTROLMODE_Default;

inline std::string ModesText(const ZelSourceControlMode modes[6])
{
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += std::to_string((int)modes[i]);
    return text;
}

inline std::string Text(const ZelString* s)
{
    return s != nullptr ? TestText(s) : "null";
}

inline std::string UserText(const ZelSharedPtr* user)
{
    auto* a = static_cast<const ZelCmcpUserAttrsBody*>(
        static_cast<const ZelCmcpUserBody*>(user->object)->attrs.object);
    return TestText(&a->conf) + "/" + TestText(&a->resource) + "/" + TestText(&a->id);
}

/* Records what the client conference reports. */
struct ConferenceListener
{
    ZelCmcpClientConferenceListener base;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
        changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kPatience, [&] { return events.size() >= count; });
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }
    static ConferenceListener* Of(ZelCmcpClientConferenceListener* l)
    {
        return reinterpret_cast<ConferenceListener*>(l);
    }
    static std::string Five(const ZelString* a, const ZelString* b, const ZelString* c, const ZelString* d,
                            const ZelString* e)
    {
        return Text(a) + "," + Text(b) + "," + Text(c) + "," + Text(d) + "," + Text(e);
    }

    ConferenceListener()
    {
        static const ZelCmcpClientConferenceListenerOps ops = {
            [](ZelCmcpClientConferenceListener* l, ZelCmcpClientConferenceInterface*, int32_t result,
               const ZelCmcpConferenceCreateParams* params, const ZelString* name) {
                Of(l)->Add("created " + std::to_string(result) + " " + TestText(&params->name) + " " +
                           Text(name));
            },
            [](ZelCmcpClientConferenceListener* l, ZelCmcpClientConferenceInterface*, int32_t result,
               const ZelString* id) { Of(l)->Add("modified " + std::to_string(result) + " " + Text(id)); },
            [](ZelCmcpClientConferenceListener* l, ZelCmcpClientConferenceInterface*, const ZelString* conf)
            { Of(l)->Add("destroyed " + Text(conf)); },
            [](ZelCmcpClientConferenceListener* l, ZelCmcpClientConferenceInterface*, int32_t result,
               const ZelString* a, const ZelString* b, const ZelString* c, const ZelString* d,
               const ZelString* e)
            { Of(l)->Add("meshed " + std::to_string(result) + " " + Five(a, b, c, d, e)); },
            [](ZelCmcpClientConferenceListener* l, ZelCmcpClientConferenceInterface*, int32_t result,
               const ZelString* a, const ZelString* b, const ZelString* c, const ZelString* d,
               const ZelString* e)
            { Of(l)->Add("unmeshed " + std::to_string(result) + " " + Five(a, b, c, d, e)); },
            [](ZelCmcpClientConferenceListener* l, ZelCmcpClientConferenceInterface*, int32_t result,
               const ZelSharedPtr* user)
            { Of(l)->Add("userAdded " + std::to_string(result) + " " + UserText(user)); },
            [](ZelCmcpClientConferenceListener* l, ZelCmcpClientConferenceInterface*, const ZelSharedPtr*,
               const ZelSharedPtr* attrs)
            {
                auto* a = static_cast<const ZelCmcpJoinedAttrsBody*>(attrs->object);
                Of(l)->Add("joined " + TestText(&a->conf) + "/" + TestText(&a->resource));
            },
            [](ZelCmcpClientConferenceListener* l, ZelCmcpClientConferenceInterface*, const ZelSharedPtr*,
               const ZelSharedPtr* attrs)
            {
                auto* a = static_cast<const ZelCmcpLeftAttrsBody*>(attrs->object);
                Of(l)->Add("left " + TestText(&a->conf) + "/" + TestText(&a->resource));
            },
        };
        base.ops = &ops;
    }
};

/* A conference handler that records its calls and answers with `result` (by call name, 0 when
   absent); create names the conference `name` unless it is empty, and keeps the conference. */
struct ConferenceHandler
{
    ZelCmcpConferenceHandler base;
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<std::string, int32_t> result;
    std::string name = "conf-1";
    ZelCmcpServerConferenceInterface* kept = nullptr;
    void* owner = nullptr;

    static ConferenceHandler* Of(ZelCmcpConferenceHandler* h)
    {
        return reinterpret_cast<ConferenceHandler*>(h);
    }
    int32_t Add(const std::string& call, const std::string& args)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call + " " + args);
        auto it = result.find(call);
        return it != result.end() ? it->second : 0;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
    ~ConferenceHandler()
    {
        if (kept != nullptr)
            ZelRefCountedRelease(kept->refCount);
    }

    ConferenceHandler()
    {
        static const ZelCmcpConferenceHandlerOps ops = {
            [](ZelCmcpConferenceHandler* h, ZelCmcpConferenceCreateParams* params,
               ZelCmcpServerConferenceInterface* conference) -> int32_t
            {
                ConferenceHandler* self = Of(h);
                std::string args =
                    TestText(&params->name) + " id=" + (params->hasId ? TestText(&params->id) : "-");
                if (params->hasProfile)
                    args += " modes=" + ModesText(params->profile.defaults);
                int32_t r =
                    self->Add("create", args + " from=" + Text(conference->ops->peerName(conference)));
                if (r == 0 && !self->name.empty())
                {
                    ZelStringAssignCStr(&params->id, self->name.c_str());
                    params->hasId = 1;
                }
                if (r == 0 && self->kept == nullptr)
                {
                    ZelRefCountedAcquire(conference->refCount);
                    self->kept = conference;
                }
                return r;
            },
            [](ZelCmcpConferenceHandler* h, const ZelSharedPtr* command,
               const ZelCmcpConferenceProfile* modes) -> int32_t
            {
                auto* c = static_cast<const ZelCmcpConferenceModifyContentBody*>(
                    static_cast<const ZelCmcpConferenceModifyBody*>(command->object)->content.object);
                return Of(h)->Add("modify",
                                  TestText(&c->id) + "/" + TestText(&c->name) +
                                      (modes != nullptr ? " modes=" + ModesText(modes->defaults) : ""));
            },
            [](ZelCmcpConferenceHandler* h, const ZelSharedPtr* command) -> int32_t
            {
                auto* c = static_cast<const ZelCmcpConferenceDestroyContentBody*>(
                    static_cast<const ZelCmcpConferenceDestroyBody*>(command->object)->content.object);
                return Of(h)->Add("destroy", TestText(&c->id));
            },
            [](ZelCmcpConferenceHandler* h, void* owner, const ZelString* a, const ZelString* b,
               const ZelString* c, const ZelString* d, const ZelString* e) -> int32_t
            {
                return Of(h)->Add("mesh", std::string(owner == Of(h)->owner ? "owner " : "stranger ") +
                                              ConferenceListener::Five(a, b, c, d, e));
            },
            [](ZelCmcpConferenceHandler* h, const ZelString* a, const ZelString* b, const ZelString* c,
               const ZelString* d, const ZelString* e) -> int32_t
            { return Of(h)->Add("unmesh", ConferenceListener::Five(a, b, c, d, e)); },
            [](ZelCmcpConferenceHandler* h, const ZelString* conf, const ZelString* resource,
               const ZelString* id) -> int32_t
            { return Of(h)->Add("addUser:" + TestText(&*id), TestText(conf) + "/" + TestText(resource)); },
        };
        base.ops = &ops;
    }
};

} // namespace cmcptest

#endif
