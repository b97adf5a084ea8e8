#ifndef TESTS_XMPP_JINGLESESSIONLISTENERS_H
#define TESTS_XMPP_JINGLESESSIONLISTENERS_H

/* Listeners of Jingle sessions for tests: every call becomes one line of text. */

#include "schemas/Protocol/ZelSignalingSession.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppSignalingStack.h"
#include "xmpp/Jingle/PlugIn/ZelJingleSession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace jingletest
{

/* The modules a session needs: signaling, and the XMPP module for the session's log category and
   the transports its candidates name. Stops what it started. */
struct JingleModules
{
    bool signaling = false;
    bool xmpp = false;

    bool Start() { return (signaling = ZelSignalingInitialize()) && (xmpp = ZelXmppInitialize()); }
    void Stop()
    {
        if (xmpp)
            ZelXmppUninitialize();
        if (signaling)
            ZelSignalingUninitialize();
        xmpp = signaling = false;
    }
};

/* Releases the references a test holds. */
inline void ReleaseAll(std::vector<ZelSignalingSession*>* sessions)
{
    for (ZelSignalingSession* s : *sessions)
        ZelRefCountedRelease(static_cast<ZelRefCounted*>(s->refs));
    sessions->clear();
}

/* What the session told its listener, one line per call. */
struct Recorder
{
    ZelSignalingSessionListener head;

    void Add(ZelSignalingSession* session, const std::string& call)
    {
        std::function<void(ZelSignalingSession*)> run;
        {
            std::lock_guard<std::mutex> lock(m_);
            calls_.push_back(call);
            run = during_;
        }
        if (run)
            run(session);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    bool Has(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_);
        for (const std::string& c : calls_)
            if (c == call)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_);
        calls_.clear();
    }
    /* Runs inside every later call. */
    void During(std::function<void(ZelSignalingSession*)> run)
    {
        std::lock_guard<std::mutex> lock(m_);
        during_ = std::move(run);
    }
    static Recorder* Of(ZelSignalingSessionListener* l) { return reinterpret_cast<Recorder*>(l); }

  private:
    std::mutex m_;
    std::vector<std::string> calls_;
    std::function<void(ZelSignalingSession*)> during_;
};

inline std::string Text_(const ZelString* s)
{
    return s != NULL && s->data != NULL ? std::string(s->data, s->size) : std::string();
}

inline const ZelSignalingSessionListenerTable kRecorderTable_ = {
    [](ZelSignalingSessionListener* l, ZelSignalingSession* s) { Recorder::Of(l)->Add(s, "accepted"); },
    [](ZelSignalingSessionListener* l, ZelSignalingSession* s, int32_t reason)
    {
        Recorder::Of(l)->Add(s, std::string("terminated ") + ZelSignalingSessionTerminationReasonGetName(reason));
    },
    [](ZelSignalingSessionListener* l, ZelSignalingSession* s) { Recorder::Of(l)->Add(s, "stopped"); },
    [](ZelSignalingSessionListener* l, ZelSignalingSession* s, ZelBool offer)
    { Recorder::Of(l)->Add(s, "updated " + std::to_string(offer)); },
    [](ZelSignalingSessionListener* l, ZelSignalingSession* s, ZelBool accepted)
    { Recorder::Of(l)->Add(s, "description " + std::to_string(accepted)); },
    [](ZelSignalingSessionListener* l, ZelSignalingSession* s, const ZelString* id,
       const ZelViewParameters* p)
    {
        Recorder::Of(l)->Add(s, "show " + Text_(id) + " " + std::to_string(p->flags) + " " + std::to_string(p->width) +
                                    "x" + std::to_string(p->height) + " " + std::to_string(p->tsto));
    },
    [](ZelSignalingSessionListener* l, ZelSignalingSession* s, const ZelString* id)
    { Recorder::Of(l)->Add(s, "hide " + Text_(id)); },
    [](ZelSignalingSessionListener*, ZelSignalingSession*, int32_t, int32_t, const char*,
       const char*) -> ZelBool { return ZEL_FALSE; },
    [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*) -> int64_t { return 0; },
};

/* The incoming-session listener: answers a set code and keeps what it was offered, with a reference. */
struct Offers
{
    ZelSignalingIncomingSessionListener head;
    std::atomic<int32_t> code{0};
    std::atomic<bool> accept{false}; /* accept each offer from inside the call */

    void Add(ZelSignalingSession* session, ZelBool focus)
    {
        std::function<void(ZelSignalingSession*)> run;
        {
            std::lock_guard<std::mutex> lock(m_);
            ZelRefCountedAcquire(static_cast<ZelRefCounted*>(session->refs));
            offered_.push_back(session);
            focus_.push_back(focus ? 1 : 0);
            run = inspect_;
        }
        if (run)
            run(session);
    }
    /* Runs on every later offer, before it is answered. */
    void Inspect(std::function<void(ZelSignalingSession*)> run)
    {
        std::lock_guard<std::mutex> lock(m_);
        inspect_ = std::move(run);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_);
        return offered_.size();
    }
    ZelSignalingSession* At(size_t i)
    {
        std::lock_guard<std::mutex> lock(m_);
        return i < offered_.size() ? offered_[i] : nullptr;
    }
    /* The i-th offer with a reference of the caller's own, or null once gone: the offers can be
       released while another thread looks through them. */
    ZelSignalingSession* AcquireAt(size_t i)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (i >= offered_.size())
            return nullptr;
        ZelRefCountedAcquire(static_cast<ZelRefCounted*>(offered_[i]->refs));
        return offered_[i];
    }
    ZelSignalingSession* Last()
    {
        std::lock_guard<std::mutex> lock(m_);
        return offered_.empty() ? nullptr : offered_.back();
    }
    int FocusAt(size_t i)
    {
        std::lock_guard<std::mutex> lock(m_);
        return i < focus_.size() ? focus_[i] : -1;
    }
    /* Drops the references it holds. */
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_);
        for (ZelSignalingSession* s : offered_)
            ZelRefCountedRelease(static_cast<ZelRefCounted*>(s->refs));
        offered_.clear();
        focus_.clear();
    }

  private:
    std::mutex m_;
    std::vector<ZelSignalingSession*> offered_;
    std::vector<int> focus_;
    std::function<void(ZelSignalingSession*)> inspect_;
};

inline const ZelSignalingIncomingSessionListenerTable kOffersTable_ = {
    [](ZelSignalingIncomingSessionListener* l, ZelSignalingSession* session, ZelBool focus) -> int32_t {
        Offers* o = reinterpret_cast<Offers*>(l);
        o->Add(session, focus);
        if (o->accept.load())
            session->table->Accept(session);
        return o->code.load();
    }};

/* A description of sources only, each {id, source type, SSRC}. */
struct SourceEntry
{
    const char* id;
    int32_t type;
    uint32_t ssrc;
};

inline ZelSessionDescription* Capabilities(ZelSessionDescription* d, const std::vector<SourceEntry>& specs,
                                           bool focus = false)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelVector<ZelSource> sources;
    ZelVectorConstructDefault(&sources, a);
    for (const SourceEntry& spec : specs)
    {
        ZelString id;
        ZelSource source;
        ZelStringConstructCStr(&id, spec.id, a);
        if (ZelSourceConstruct(&source, spec.type, &id, a) != NULL)
        {
            ZelSourceSetSsrc(&source, spec.ssrc);
            ZelVectorPushBack(&sources, &source);
            ZelSourceDestruct(&source);
        }
        ZelStringDestruct(&id);
    }
    ZelSessionDescription* made =
        ZelSessionDescriptionConstructWithMedia(d, &sources, NULL, 0, focus ? ZEL_TRUE : ZEL_FALSE, a);
    ZelVectorDestruct(&sources);
    return made;
}

/* The ids of a description's sources, in order. */
inline std::vector<std::string> SourceIds(const ZelSessionDescription* d)
{
    std::vector<std::string> ids;
    for (const ZelSource* s = d->sources.begin; s != d->sources.end; ++s)
        ids.push_back(Text_(&s->id));
    return ids;
}

} // namespace jingletest

#endif
