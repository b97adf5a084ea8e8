/*
 * Answers a client member's questions with fixed values and turns its callbacks into strings that
 * a test can compare. Callbacks that need state cast the base pointer back to the enclosing
 * struct, so base has to stay first in MemberUser and MemberEvents. Event lists pass through
 * ParticipantsText, IdsText or FociText, and the finished line goes to MemberEvents::Add. Add runs
 * the inside hook, then stores the line under the lock and wakes WaitFor; All returns a copy of
 * what was stored.
 */
#ifndef SIGNALING_TESTS_CMCPMEMBEREVENTS_H
#define SIGNALING_TESTS_CMCPMEMBEREVENTS_H

/* A client member's user and a listener that writes each event as a line of text. */

#include "model/session/ZelParticipant.h"
#include "schemas/ZelMeshPackage/ZelFocusInfo.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/tests/CmcpHarness.h"

namespace cmcptest
{

/* The media session the member is built for. */
struct MemberUser
{
    ZelCmcpMemberUser base;
    ZelRefCounted record;

    MemberUser()
    {
        // The table is static, so one copy serves all instances and outlives them. Its entries are
        // positional and must keep the field order of ZelCmcpMemberUserOps.
        static const ZelCmcpMemberUserOps ops = {
            [](ZelCmcpMemberUser*, ZelString* session) -> ZelBool
            { return ZelStringAssignCStr(session, "s-1") != NULL; },
            [](ZelCmcpMemberUser* u)
            {
                ZelRefCounted* record = &reinterpret_cast<MemberUser*>(u)->record;
                // The reference is taken before the record is handed out, so whoever receives it
                // holds one of its own, and References() rises by one until that is released.
                ZelRefCountedAcquire(record);
                return record;
            },
            [](ZelCmcpMemberUser*, ZelString* name) -> ZelBool
            { return ZelStringAssignCStr(name, "alice@example") != NULL; },
            nullptr,
            nullptr,
            [](ZelCmcpMemberUser*, ZelString* address) -> ZelBool
            { return ZelStringAssignCStr(address, "bob") != NULL; },
        };
        base.ops = &ops;
        // The callback does nothing because record is embedded here and has no memory of its own
        // to free. The struct must therefore outlive the references taken on it.
        ZelRefCountedConstruct(&record, [](ZelRefCounted*) {});
    }
    // Leaves one reference out of the count: a count of 3 reads as 2.
    int32_t References() { return record.count.load() - 1; }
};
static_assert(offsetof(MemberUser, base) == 0);

// Joins entries with commas, leaving out an empty secondary id, unset flags and a zero source
// count. A local, selectable participant with id a, secondary id b, label Al and two sources gives
// a(b)'Al'LS#2.
inline std::string ParticipantsText(const ZelVector<ZelParticipantInfo>* list)
{
    std::string text;
    for (const ZelParticipantInfo* p = list->begin; p != list->end; ++p)
    {
        text += (text.empty() ? "" : ",") + TestText(&p->id);
        if (ZelStringLength(&p->secondaryId) > 0)
            text += "(" + TestText(&p->secondaryId) + ")";
        text += "'" + TestText(&p->label) + "'";
        text += std::string(p->isLocal ? "L" : "") + (p->recording ? "R" : "") + (p->hidden ? "H" : "") +
                (p->selectable ? "S" : "");
        if (ZelVectorSize(&p->sources) > 0)
            text += "#" + std::to_string(ZelVectorSize(&p->sources));
    }
    return text;
}

// With a count of 0, ids is not read and the result is empty.
inline std::string IdsText(const ZelString* ids, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + TestText(&ids[i]);
    return text;
}

// Each mesh and each departed id ends with a semicolon inside the brackets. Focus f with gateway
// g, mesh m1 and departed m0 gives f@g[m1'Mesh m1'>ref-m1<sip:m1@x;-m0;] when the mesh has that
// text, reference and contact.
inline std::string FociText(const ZelVector<ZelFocusInfo>* list)
{
    std::string text;
    for (const ZelFocusInfo* f = list->begin; f != list->end; ++f)
    {
        text += (text.empty() ? "" : ",") + TestText(&f->id);
        // Tests the flag, not the text, so a gateway that is present but empty still shows as a
        // bare @.
        if (f->hasGateway)
            text += "@" + TestText(&f->gateway);
        text += "[";
        for (const ZelMeshInfo* m = f->meshes.begin; m != f->meshes.end; ++m)
            text += TestText(&m->id) + "'" + TestText(&m->displayText) + "'>" + TestText(&m->reference) +
                    (ZelStringLength(&m->contactUri.text) > 0 ? "<" + TestText(&m->contactUri.text) : "") +
                    ";";
        for (const ZelString* d = f->departed.begin; d != f->departed.end; ++d)
            text += "-" + TestText(d) + ";";
        text += "]";
    }
    return text;
}

/* Records every event as a line of text. */
struct MemberEvents
{
    ZelCmcpMemberListener base;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::function<void(ZelCmcpMember*, const std::string&)> inside; /* runs within each call */

    MemberEvents()
    {
        static const ZelCmcpMemberListenerOps ops = {
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, int32_t result)
            { Of(l)->Add(m, "join " + std::to_string(result)); },
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, ZelBool clean)
            { Of(l)->Add(m, std::string("left ") + (clean ? "1" : "0")); },
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, int32_t reason)
            { Of(l)->Add(m, "removed " + std::to_string(reason)); },
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, const ZelVector<ZelParticipantInfo>* list)
            { Of(l)->Add(m, "roster " + ParticipantsText(list)); },
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, const ZelVector<ZelParticipantInfo>* joined,
               const ZelVector<ZelParticipantInfo>* updated, const ZelVector<ZelParticipantInfo>* left)
            {
                // The three markers are written even for empty lists, so a change with nothing in
                // it reads "change + ~ -".
                Of(l)->Add(m, "change +" + ParticipantsText(joined) + " ~" + ParticipantsText(updated) +
                                  " -" + ParticipantsText(left));
            },
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, const ZelString* ids, uint32_t count)
            { Of(l)->Add(m, "selection " + IdsText(ids, count)); },
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, const ZelVector<ZelFocusInfo>* foci)
            { Of(l)->Add(m, "mesh " + FociText(foci)); },
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, const ZelVector<ZelFocusInfo>* added,
               const ZelVector<ZelFocusInfo>* updated, const ZelVector<ZelString>* removed)
            {
                Of(l)->Add(m, "meshChange +" + FociText(added) + " ~" + FociText(updated) + " -" +
                                  IdsText(removed->begin, ZelVectorSize(removed)));
            },
            [](ZelCmcpMemberListener* l, ZelCmcpMember* m, const ZelString* source,
               const ZelString* destination, const ZelString* protocol, const ZelString* content)
            {
                // A null source or destination is written as "-", which keeps the number of fields
                // the same.
                Of(l)->Add(m, "generic " + (source ? TestText(source) : "-") + " " +
                                  (destination ? TestText(destination) : "-") + " " + TestText(protocol) +
                                  " " + TestText(content));
            },
            nullptr,
        };
        base.ops = &ops;
    }
    static MemberEvents* Of(ZelCmcpMemberListener* l) { return reinterpret_cast<MemberEvents*>(l); }
    void Add(ZelCmcpMember* m, const std::string& event)
    {
        // The hook runs before the lock is taken, so it may call All() without deadlocking. The
        // event is not stored yet at that point: the hook won't find it in the list, and waiters
        // see it only after the hook returns.
        if (inside)
            inside(m, event);
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
        changed.notify_all();
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    // Counts all events since construction, not just new ones: after two events, wait for 3 to
    // catch the next. Returns at once if enough are already stored, and false if kPatience runs
    // out first.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kPatience, [&] { return events.size() >= count; });
    }
};
/* The listener's callbacks cast from base: it must come first. GCC warns that offsetof outside
   standard layout is conditionally supported; both compilers support it. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(MemberEvents, base) == 0);
#pragma GCC diagnostic pop

} // namespace cmcptest

#endif
