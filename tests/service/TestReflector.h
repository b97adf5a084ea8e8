#ifndef TESTS_SERVICE_TESTREFLECTOR_H
#define TESTS_SERVICE_TESTREFLECTOR_H

/* The reflector of the local conference service for tests: the room host's component itself. It
   accepts every Jingle session offered to it, answering without media of its own, and a conference
   join only from an occupant of the conference's room. Each member's roster holds the conference's
   members by occupant nickname, with display name and the sources their session offered; members
   hear who joins and who leaves. With its media started, each session's contents become legs that relay the members' media
   (TestReflectorMedia.h). */
#include "tests/service/TestReflectorMedia.h"
#include "tests/support/CmcpServerMemberEnd.h"
#include "tests/xmpp/JingleSessionListeners.h"

#include "model/session/ZelParticipant.h"
#include "model/session/ZelSessionDescription.h"
#include "signaling/ZelSignaling.h"

#include <algorithm>

namespace service
{

/* What the reflector knows of an accepted member; the member stays referenced by the join handler. */
struct TestReflectorMember
{
    ZelCmcpServerMemberInterface* member;
    std::string conference;
    std::string jid; /* the full JID its commands came from */
    std::string nick;
    std::string name; /* the occupant's display name, empty when it gave none */
};

/* A join's refusal when its sender is no occupant of the room: sent as 403. */
inline constexpr int32_t kNotAnOccupant = 5;

struct TestReflector
{
    jingletest::Offers sessions;     /* each offered session, one reference held */
    cmcptest::ServerListener members; /* what the joined members do, one line per call */
    cmcptest::ServerHandler joins;    /* every member that asked to join, one reference held */
    /* The nickname and display name of the occupant with that full JID in the conference's room;
       false when it is none. Set by the room host. */
    std::function<bool(const std::string& conference, const std::string& jid, std::string* nick, std::string* name)>
        occupant;
    std::mutex lock;
    std::vector<TestReflectorMember> accepted; /* in join order */
    std::vector<std::string> refused;         /* the JIDs of refused joins */
    TestReflectorMedia media;                 /* the sessions' legs, once started */

    TestReflector()
    {
        sessions.head.table = &jingletest::kOffersTable_;
        sessions.accept = true;
        joins.listener = &members;
        joins.decide = [this](ZelCmcpServerMemberInterface* m, const std::string& conference)
        { return Decide_(m, conference); };
        members.rosterOf = [this](ZelCmcpServerMemberInterface* m, ZelVector<ZelParticipantInfo>* out)
        { return Roster_(m, out, true); };
        members.selectionOf = [this](ZelCmcpServerMemberInterface* m, ZelVector<ZelParticipantInfo>* out)
        { return Roster_(m, out, false); };
        members.gone = [this](ZelCmcpServerMemberInterface* m) { Gone_(m); };
        media.offers = &sessions;
        media.conferenceOf = [this](const std::string& jid) {
            std::lock_guard<std::mutex> hold(lock);
            for (const TestReflectorMember& e : accepted)
                if (e.jid == jid)
                    return e.conference;
            return std::string();
        };
        media.changed = [this](const std::string& jid) { SourcesChanged_(jid); };
    }
    ~TestReflector() { Release(); }

    /* Lets go of the sessions and members: before the service stops, whose stack they live in. */
    void Release()
    {
        media.Stop();
        sessions.Release();
        {
            std::lock_guard<std::mutex> hold(lock);
            accepted.clear();
        }
        std::vector<ZelCmcpServerMemberInterface*> held;
        {
            std::lock_guard<std::mutex> hold(joins.lock);
            held.swap(joins.members);
        }
        for (ZelCmcpServerMemberInterface* m : held)
            ZelRefCountedRelease(m->refCount);
    }

    /* Before the service starts. */
    void Attach(ZelSignalingUser* user)
    {
        user->table->SetSessionListener(user, media.started ? &media.head : &sessions.head);
        user->table->SetCmcpJoinListener(user, &joins.base);
    }

    /* The occupant with that full JID left the conference's room: its membership of the conference
       ends, and its media sessions with it. */
    void OccupantLeft(const std::string& conference, const std::string& jid)
    {
        ZelCmcpServerMemberInterface* member = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (const TestReflectorMember& e : accepted)
                if (e.conference == conference && e.jid == jid)
                    member = e.member;
        }
        if (member != nullptr)
            member->ops->terminate(member);
        media.EndSessionsOf(jid);
    }

    /* The members that asked to join so far, refused ones included. */
    size_t Joined()
    {
        std::lock_guard<std::mutex> hold(joins.lock);
        return joins.members.size();
    }

    size_t Refused()
    {
        std::lock_guard<std::mutex> hold(lock);
        return refused.size();
    }

  private:
    /* The address the member's commands came from, as the server stamped it: the member's own peer
       URI is the name its join claims. */
    static std::string Peer_(ZelCmcpServerMemberInterface* m)
    {
        ZelCmcpPeerTransport* peer = ZelCmcpServerMemberFromInterface(m)->dialog.peer;
        const ZelString* name = peer != nullptr ? peer->ops->getPeerName(peer) : nullptr;
        return name != nullptr ? TestText(name) : "";
    }

    /* The sources the last session offered from that JID announced. */
    void AddSources_(const std::string& jid, ZelParticipantInfo* info)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        for (size_t i = sessions.Count(); i-- > 0;)
        {
            ZelSignalingSession* s = sessions.AcquireAt(i);
            if (s == nullptr)
                continue;
            ZelString peer;
            ZelStringConstructDefault(&peer, a);
            const bool same = s->table->GetPeer(s, &peer) && TestText(&peer) == jid;
            ZelStringDestruct(&peer);
            if (same)
            {
                ZelSessionDescription d;
                ZelSessionDescriptionConstruct(&d, a);
                if (s->table->GetRemoteDescription(s, &d))
                    for (const ZelSource* source = d.sources.begin; source != d.sources.end; ++source)
                        ZelVectorPushBack(&info->sources, source);
                ZelSessionDescriptionDestruct(&d);
            }
            ZelRefCountedRelease(static_cast<ZelRefCounted*>(s->refs));
            if (same)
                return;
        }
    }

    void Append_(const TestReflectorMember& e, ZelVector<ZelParticipantInfo>* out)
    {
        ZelParticipantInfo info;
        if (ZelParticipantInfoConstruct(&info, e.nick.c_str(), ZelAllocatorGetDefault()) == nullptr)
            return;
        ZelStringAssignCStr(&info.label, e.name.c_str());
        info.selectable = 1;
        AddSources_(e.jid, &info);
        ZelVectorPushBack(out, &info);
        ZelParticipantInfoDestruct(&info);
    }

    /* The records of the member's conference: all of them for the roster, the others for the
       selection. False for a member the reflector did not accept. */
    bool Roster_(ZelCmcpServerMemberInterface* m, ZelVector<ZelParticipantInfo>* out, bool withSelf)
    {
        std::lock_guard<std::mutex> hold(lock);
        auto self = std::find_if(accepted.begin(), accepted.end(),
                                 [&](const TestReflectorMember& e) { return e.member == m; });
        if (self == accepted.end())
            return false;
        for (const TestReflectorMember& e : accepted)
            if (e.conference == self->conference && (withSelf || e.member != m))
                Append_(e, out);
        return true;
    }

    /* Tells the conference's other members, that still hold a reference of the join handler's, of
       one record joined, changed or left. */
    enum Change_
    {
        kJoined_,
        kUpdated_,
        kLeft_
    };
    void Tell_(const TestReflectorMember& changed, Change_ change)
    {
        ZelVector<ZelParticipantInfo> one, none;
        ZelVectorConstructDefault(&one, ZelAllocatorGetDefault());
        ZelVectorConstructDefault(&none, ZelAllocatorGetDefault());
        std::vector<ZelCmcpServerMemberInterface*> others;
        {
            std::lock_guard<std::mutex> hold(lock);
            Append_(changed, &one);
            for (const TestReflectorMember& e : accepted)
                if (e.conference == changed.conference && e.member != changed.member)
                    others.push_back(e.member);
        }
        for (ZelCmcpServerMemberInterface* o : others)
        {
            o->ops->notifyRosterChange(o, change == kJoined_ ? &one : &none, change == kUpdated_ ? &one : &none,
                                       change == kLeft_ ? &one : &none);
            /* A member's selection holds on to whom it names: one that left must leave it too, or
               the others never see it go. */
            if (change != kUpdated_)
                TellSelection_(o);
        }
        ZelVectorDestruct(&none);
        ZelVectorDestruct(&one);
    }

    struct Selection_
    {
        ZelCmcpSelectionEnumerator base;
        const ZelVector<ZelParticipantInfo>* list;
    };

    /* The member's selection anew: the conference's other members, as on its subscription. */
    void TellSelection_(ZelCmcpServerMemberInterface* m)
    {
        static const ZelCmcpSelectionEnumeratorOps ops = {
            [](ZelCmcpSelectionEnumerator* e) -> uint32_t
            { return static_cast<uint32_t>(ZelVectorSize(reinterpret_cast<Selection_*>(e)->list)); },
            [](ZelCmcpSelectionEnumerator* e, uint32_t i) -> const ZelParticipantInfo*
            { return reinterpret_cast<Selection_*>(e)->list->begin + i; },
        };
        ZelVector<ZelParticipantInfo> list;
        ZelVectorConstructDefault(&list, ZelAllocatorGetDefault());
        if (Roster_(m, &list, false))
        {
            Selection_ selection = {{&ops}, &list};
            m->ops->notifySelectedParticipants(m, &selection.base);
        }
        ZelVectorDestruct(&list);
    }

    int32_t Decide_(ZelCmcpServerMemberInterface* m, const std::string& conference)
    {
        TestReflectorMember e{m, conference, Peer_(m), "", ""};
        if (!occupant || !occupant(conference, e.jid, &e.nick, &e.name))
        {
            std::lock_guard<std::mutex> hold(lock);
            refused.push_back(e.jid);
            return kNotAnOccupant;
        }
        /* The room knows its occupants by nickname alone, which it gives as their name too; the
           member's display name comes with its join. */
        const ZelString* text = m->ops->getDisplayText(m);
        if (text != nullptr && ZelStringLength(text) != 0)
            e.name = TestText(text);
        {
            std::lock_guard<std::mutex> hold(lock);
            accepted.push_back(e);
        }
        Tell_(e, kJoined_);
        /* taken while still authorizing, the accept goes out once the join is answered */
        m->ops->accept(m);
        return 0;
    }

    /* The member's session offered other sources: the others' rosters hear of its record. */
    void SourcesChanged_(const std::string& jid)
    {
        TestReflectorMember e{};
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = std::find_if(accepted.begin(), accepted.end(),
                                   [&](const TestReflectorMember& a) { return a.jid == jid; });
            if (it == accepted.end())
                return;
            e = *it;
        }
        Tell_(e, kUpdated_);
    }

    void Gone_(ZelCmcpServerMemberInterface* m)
    {
        TestReflectorMember e{};
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = std::find_if(accepted.begin(), accepted.end(),
                                   [&](const TestReflectorMember& a) { return a.member == m; });
            if (it == accepted.end())
                return;
            e = *it;
            accepted.erase(it);
        }
        Tell_(e, kLeft_);
    }
};

} // namespace service

#endif
