/* Generic data from the conference member as a joined room reads it: the first byte picks the type
   name and the sender, the rest is the payload. Whatever arrives, a shown message comes from a
   member, nothing is sent back, and every member keeps a "User_" or "Guest_" id. */
#include "portal/ZelPortalMembership.h"
#include "signaling/ZelCmcpMember.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

const ZelString* ZelChatMessageGetSenderId(const ZelSharedPtr* handle);

static int shown_ = 0;
static int sent_ = 0;
// Holds the sender of the last shown message and isn't cleared between inputs, so it means
// something only while shown_ is above zero.
static std::string sender_;

// Aborting is what makes the fuzzer record the input as a failure, so each broken rule has to end
// here and not in a return.
static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_portal_generic_data: %s\n", what);
        abort();
    }
}

static const ZelSignalingMembershipListenerTable kListener_ = []
{
    ZelSignalingMembershipListenerTable t{};
    t.MessageReceived = [](ZelSignalingMembershipListener*, ZelSignalingMembership*, const ZelChatMessage* message,
                           ZelBool, ZelBool*)
    {
        ++shown_;
        sender_ = ZelStringCStr(ZelChatMessageGetSenderId(reinterpret_cast<const ZelSharedPtr*>(message)));
    };
    return t;
}();

static const ZelCmcpMemberOps kMemberOps_ = []
{
    ZelCmcpMemberOps t{};
    t.sendGenericData = [](ZelCmcpMember*, const char*, const char*, const char*, const char*) -> ZelBool
    {
        ++sent_;
        return ZEL_TRUE;
    };
    return t;
}();

// The room must hold its member beyond this call, since the local one is destructed right after
// the insert. A member that can't be constructed is left out.
static void AddMember_(ZelPortalMembershipRoomMembership* r, const char* id, const char* uri)
{
    ZelPortalMembershipMember m;
    if (ZelPortalMembershipMemberConstruct(&m, id, "", uri, "", r->allocator) == NULL)
        return;
    ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry = {m.id, m};
    ZelHashMapInsert(&r->members, &entry);
    ZelPortalMembershipMemberDestruct(&m);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte is read as the selector, so empty input has to be turned away; input above 1
    // MiB is skipped too.
    if (size == 0 || size > 1u << 20)
        return 0;
    static ZelRefCounted memberCount;
    // The static initialiser runs the construct once for the process; the callback does nothing,
    // as the member it counts for is static.
    static bool counted = (ZelRefCountedConstruct(&memberCount, [](ZelRefCounted*) {}), true);
    (void)counted;
    static ZelCmcpMember member = {&memberCount, &kMemberOps_};
    static ZelSignalingMembershipListener listener = {&kListener_};
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    /* The room's join timer needs its owner's timer manager; no thread runs it, nothing starts it. */
    static ZelTimerManager timers;
    static ZelPortalMembership* owner = []
    {
        ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetDefault());
        ZelPortalMembership* o = static_cast<ZelPortalMembership*>(calloc(1, sizeof(ZelPortalMembership)));
        o->timerManager = &timers;
        return o;
    }();
    ZelString roomId;
    ZelStringConstructCStr(&roomId, "r-1", allocator);
    ZelPortalMembershipRoomMembership* r = ZelPortalMembershipRoomMembershipCreate(NULL, &roomId, owner, allocator);
    // Destructed before the null check so that both ways out release it.
    ZelStringDestruct(&roomId);
    if (r == NULL)
        return 0;
    r->state = ZEL_PORTALROOM_InConference;
    ZelStringAssignCStr(&r->participantUri, "scip:me@x");
    r->listener = &listener;
    // Each input takes a fresh reference for the room it builds, because the member outlives them
    // all.
    ZelRefCountedAcquire(&memberCount);
    r->member = &member;
    AddMember_(r, "User_41", "scip:me@x");
    AddMember_(r, "User_2", "scip:u2@x");

    static const char* const kTypes[] = {"ConfData", "CONFMSG", "ConfMsg", "Other"};
    static const char* const kSenders[] = {NULL, "scip:u2@x", "scip:me@x", "scip:stranger@x"};
    ZelString type, payload, from;
    // Bits 0 and 1 pick the type and bits 2 and 3 the sender: a first byte of 6 gives "ConfMsg"
    // from "scip:u2@x".
    ZelStringConstructCStr(&type, kTypes[data[0] & 3], allocator);
    ZelStringConstructCStrLen(&payload, reinterpret_cast<const char*>(data + 1), (uint32_t)(size - 1), allocator);
    const char* sender = kSenders[(data[0] >> 2) & 3];
    ZelStringConstructCStr(&from, sender != NULL ? sender : "", allocator);
    shown_ = sent_ = 0;
    // The call enters through the listener embedded in the room, as the member itself would call
    // it. The case without a sender passes NULL, although from is constructed as an empty string
    // so that its destruct needs no condition.
    ZelPortalMembershipGenericDataReceived(reinterpret_cast<ZelCmcpMemberListener*>(&r->memberEvents), &member,
                                           sender != NULL ? &from : NULL, NULL, &type, &payload);
    ZelStringDestruct(&from);
    ZelStringDestruct(&payload);
    ZelStringDestruct(&type);

    Check_(sent_ == 0, "received data sent something");
    Check_(shown_ <= 1, "more than one message shown");
    // shown_ is tested first because sender_ may still carry the id from an earlier input.
    Check_(shown_ == 0 || sender_ == "User_41" || sender_ == "User_2", "a message from no member");
    Check_(ZelHashMapSize(&r->members) >= 2, "a member went");
    for (ZelHashMapNode<ZelString, ZelPortalMembershipMember>* n = ZelHashMapBegin(&r->members);
         n != ZelHashMapEnd(&r->members); n = n->next)
    {
        const char* id = ZelStringCStr(&n->element.value.id);
        Check_(strncmp(id, "User_", 5) == 0 || strncmp(id, "Guest_", 6) == 0, "a member id of no kind");
    }
    ZelPortalMembershipRoomMembershipRelease(r);
    return 0;
}
