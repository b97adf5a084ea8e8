/*
 * Tests the rooms of a portal membership from the client's side down to the conference. Most tests
 * build a membership whose portal never answers, then call the room's function table and deliver
 * the portal's, the session's or the conference member's callbacks by hand, comparing the lines a
 * recording listener wrote. Others use a scripted portal server, a SCIP conference router and a
 * played manager, where answers arrive on other threads and have to be polled for. Rooms are
 * reference counted: the membership's map holds one reference and each creating call hands out
 * another, which the fixture gives back before the membership goes. Room state is guarded by the
 * room's lock, and the tests take it wherever another thread may be writing.
 */
#include "portal/tests/PortalMembershipTestSupport.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "model/room/ZelRoomProperties.h"
#include "model/session/ZelParticipant.h"
#include "portal/ZelPortalMembershipContacts.h"
#include "portal/ZelPortalSessionEntry.h"
#include "portal/ZelPortalSessionEvent.h"
#include "portal/ZelPortalSessionSoap.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelScipSignalingStack.h"
#include "signaling/cs/ZelCsEmcp.h"
#include "tests/support/PlayedPortalManager.h"
#include "tests/support/ScipConferenceRouter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <limits>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The model's chat accessors, named by the handle type the signaling tables leave opaque. */
const ZelString* ZelChatMessageGetSenderId(const ZelSharedPtr* handle);
const ZelString* ZelChatMessageGetBody(const ZelSharedPtr* handle);
// These take the shared handle, so the listener below has to cast the opaque message pointer
// before it calls them.
ZelBool ZelChatMessageIsFromSelf(const ZelSharedPtr* handle);

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

/* The client room's listener: what it heard, one line per call. */
struct RoomHook
{
    // Has to stay the first member: the room is given the address of base alone, and Of_ turns
    // that address back into the whole hook.
    ZelSignalingMembershipListener base;
    // Borrowed from the fixture and set in its Build, so a hook must not be handed to a room
    // before that.
    RecordingListener* record;
};

// Valid only for a listener that is the base of a RoomHook; any other listener passed here would
// be read beyond its end.
RecordingListener& Of_(ZelSignalingMembershipListener* l)
{
    return *reinterpret_cast<RoomHook*>(l)->record;
}

/* Ids (with a "*" for the self flag, and the name of a record after "=") of a list, "-" for none. */
std::string Ids_(const ZelSignalingParticipants_* list)
{
    // A null list and an empty list are told apart, "-" against an empty text, because the room
    // passes null for a kind of change it does not report and an empty list for one that happened
    // to no one.
    if (list == nullptr)
        return "-";
    std::string ids;
    // A local record with id User_2 and name Dos becomes "User_2=Dos*"; records are joined by
    // commas in the order of the list.
    for (const ZelMembershipParticipant* p = list->begin; p != list->end; ++p)
        ids += std::string(ids.empty() ? "" : ",") + ZelStringCStr(&p->id) + "=" + ZelStringCStr(&p->name) +
               (p->isLocal ? "*" : "");
    return ids;
}

// Source lists carry no names in the text, so the same participant is "User_2*" here. A
// participant no member matches shows under the id the conference gave it.
std::string Ids_(const ZelVector<ZelParticipantInfo>* list)
{
    if (list == nullptr)
        return "-";
    std::string ids;
    for (const ZelParticipantInfo* p = list->begin; p != list->end; ++p)
        ids += std::string(ids.empty() ? "" : ",") + ZelStringCStr(&p->id) + (p->isLocal ? "*" : "");
    return ids;
}

/* " <user>=<mic>/<camera>" for each participant profile (one profile at most in these tests). */
std::string ProfilesText_(const ZelRoomProperties* properties)
{
    // The text starts with a blank when there is a profile and is empty otherwise, so callers can
    // append it straight to a word. Entry 0 of the modes is the microphone and entry 2 the camera,
    // as the Profiles helper further down fills them.
    std::string text;
    const auto* profiles = &properties->profiles.participantProfiles;
    for (auto* n = ZelHashMapBegin(profiles); n != ZelHashMapEnd(profiles); n = n->next)
        text += std::string(" ") + ZelStringCStr(&n->element.key) + "=" +
                std::to_string(n->element.value.profile.sourceModes.modes[0]) + "/" +
                std::to_string(n->element.value.profile.sourceModes.modes[2]);
    return text;
}

// Entries are set by name, so the order of the table's fields does not matter here.
ZelSignalingMembershipListenerTable MakeRoomTable_()
{
    // Cleared first, so that an entry without a function below is null instead of random. A new
    // callback that the room starts to call needs an entry here before any of these tests can run
    // through it.
    ZelSignalingMembershipListenerTable t{};
    t.RoomCreated = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t code)
    { Of_(l).Add("created " + std::to_string(code)); };
    t.RoomEntered = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t code)
    { Of_(l).Add("entered " + std::to_string(code)); };
    t.RoomExited = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t value)
    { Of_(l).Add("exited " + std::to_string(value)); };
    t.ParticipantsChanged =
        [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelSignalingParticipants_* added,
           const ZelSignalingParticipants_* updated, const ZelSignalingParticipants_* left)
    {
        // Two shapes on purpose: a call with only an added list, as on entering, is written as its
        // size ("participants 0"), while a change is written as three id lists in the order added,
        // updated, left.
        if (updated == nullptr && left == nullptr)
            Of_(l).Add("participants " + std::to_string(added != nullptr ? ZelVectorSize(added) : 0));
        else
            Of_(l).Add("participants " + Ids_(added) + "|" + Ids_(updated) + "|" + Ids_(left));
    };
    t.SourcesChanged = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const void* added,
                          const void* updated, const void* removed)
    {
        // The table passes the source lists untyped; all three are vectors of participant infos,
        // and a wrong cast here would not be noticed by the compiler.
        Of_(l).Add("sources " + Ids_(static_cast<const ZelVector<ZelParticipantInfo>*>(added)) + "|" +
                   Ids_(static_cast<const ZelVector<ZelParticipantInfo>*>(updated)) + "|" +
                   Ids_(static_cast<const ZelVector<ZelParticipantInfo>*>(removed)));
    };
    t.SelectedParticipantsChanged =
        [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const void* list, uint32_t count)
    {
        // Null is written out as a word so that it differs from an empty selection. The loop reads
        // count entries regardless, so a null list has to come with a count of 0.
        std::string ids = list == nullptr ? "null" : "";
        for (uint32_t i = 0; i < count; ++i)
            ids += std::string(i ? "," : "") + ZelStringCStr(&static_cast<const ZelString*>(list)[i]);
        Of_(l).Add("selected " + ids);
    };
    // An arbitrary but recognisable value: the time-out test knows by it that the answer came from
    // the listener and not from the room's own default.
    t.GetSessionTimeout = [](ZelSignalingMembershipListener*, ZelSignalingMembership*) -> int64_t
    { return 42; };
    // The two alive calls write nothing, because their number would otherwise upset the tests that
    // compare the complete list of calls.
    t.SessionAlive = [](ZelSignalingMembershipListener*, ZelSignalingMembership*) {};
    t.MembershipAlive = [](ZelSignalingMembershipListener*, ZelSignalingMembership*) {};
    t.FavoriteResult =
        [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, ZelBool flag, int32_t result)
    { Of_(l).Add("favorite " + std::to_string(flag) + " " + std::to_string(result)); };
    t.RoomDeleted = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t result)
    { Of_(l).Add("deleted " + std::to_string(result)); };
    t.PropertiesChanged =
        [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, const ZelRoomProperties* properties)
    { Of_(l).Add("properties" + ProfilesText_(properties)); };
    t.MediaEnabled = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*)
    { Of_(l).Add("media on"); };
    t.MediaEnableFailed = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t reason)
    { Of_(l).Add("media failed " + std::to_string(reason)); };
    t.MediaDisabled = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*, int32_t reason)
    { Of_(l).Add("media off " + std::to_string(reason)); };
    t.RemoteDescriptionReceived = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                                     const ZelSessionDescription*) { Of_(l).Add("remote description"); };
    t.LocalDescriptionRequested = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*)
    { Of_(l).Add("local description"); };
    t.MessageReceived = [](ZelSignalingMembershipListener* l, ZelSignalingMembership*,
                           const ZelChatMessage* message, ZelBool, ZelBool*)
    {
        // A message of User_2 reads "message User_2: text", and the user's own gets " self" after
        // the id. The two flags that follow the message in the call are not recorded.
        const ZelSharedPtr* chat = reinterpret_cast<const ZelSharedPtr*>(message);
        Of_(l).Add(std::string("message ") + ZelStringCStr(ZelChatMessageGetSenderId(chat)) +
                   (ZelChatMessageIsFromSelf(chat) ? " self" : "") + ": " +
                   ZelStringCStr(ZelChatMessageGetBody(chat)));
    };
    return t;
}

// Lives at namespace scope because each hook points to it; it must outlast the rooms that call
// through it.
const ZelSignalingMembershipListenerTable kRoomTable_ = MakeRoomTable_();

// Owns the hook, the listener and one reference for each room a test was given, and undoes them in
// a fixed order at the end. Tests call Build first, since user and the hook's record are null
// until then.
class ZelPortalMembershipRoom_ : public MembershipTest
{
  protected:
    /* Without a scripted portal the session's own requests go to a listener that never accepts,
       so they stay pending and cannot answer before the callbacks a test delivers itself. */
    ZelPortalMembership* Build(int32_t port = 0)
    {
        if (port == 0)
            port = SilentPort();
        ZelPortalMembership* m = Create("https://127.0.0.1", port);
        if (m == nullptr)
            return nullptr;
        user = ZelPortalMembershipGetUser(m);
        // The hook starts without a record because the listener is a sibling member; it is joined
        // up here, before any room can be given the hook.
        hook.record = &listener;
        ZelPortalSessionRecord* s = m->session.session;
        ZelStringAssignCStr(&s->portalHost, "127.0.0.1");
        s->portalPort = port;
        // The URL is made from the host and port just stored, so it has to come after both. The
        // interface is not ready at once: tests that send requests poll for HasValidInterface
        // first.
        GeneratePortalUrl_(s, nullptr);
        return m;
    }
    void TearDown() override
    {
        // One release per entry, not per room: a room obtained twice is in the list twice and
        // holds two references. This runs while the membership still exists, since the rooms point
        // back to it.
        for (ZelSignalingMembership* r : rooms)
            ZelPortalMembershipRoomMembershipRelease(
                static_cast<ZelPortalMembershipRoomMembership*>(r->owner));
        /* Closing the listener resets the connections it holds, so the session ends without waiting
           for its requests to time out. */
        if (silent >= 0)
            close(silent);
        MembershipTest::TearDown();
    }
    int32_t SilentPort()
    {
        // The socket is bound and listens, but nothing calls accept. The kernel still completes
        // incoming connections up to the backlog, so a client connects, sends its request and then
        // waits.
        silent = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        // Port 0 in the cleared address lets the kernel choose a free port, and getsockname reads
        // back which one it was. A failure at any step gives 0; the descriptor stays in silent, so
        // the fixture closes it either way.
        if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(silent, 16) != 0 ||
            getsockname(silent, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return 0;
        return ntohs(a.sin_port);
    }
    // Takes over the reference the creating call returned, and passes the pointer through so that
    // it can wrap the call. A null is not stored, and the test asserts on it.
    ZelSignalingMembership* Keep(ZelSignalingMembership* r)
    {
        if (r != nullptr)
            rooms.push_back(r);
        return r;
    }
    // The interface the client sees is only the front; its owner field leads to the record with
    // the state, the members and the lock.
    static ZelPortalMembershipRoomMembership* Room(ZelSignalingMembership* r)
    {
        return static_cast<ZelPortalMembershipRoomMembership*>(r->owner);
    }
    // Installs the listener without entering, so the room's state stays as it was and no "entered"
    // line precedes what the test looks for. The lock is needed because callbacks may read the
    // listener on another thread.
    void Listen(ZelSignalingMembership* r)
    {
        ZelMutexLock(&Room(r)->lock);
        Room(r)->listener = &hook.base;
        ZelMutexUnlock(&Room(r)->lock);
    }
    static bool InMap(ZelPortalMembership* m, const char* id)
    {
        ZelString key;
        ZelStringConstructCStr(&key, id, ZelAllocatorGetDefault());
        // The lookup returns a reference of its own, which is given back below. Without that, each
        // question would raise the count that some tests compare.
        ZelPortalMembershipRoomMembership* found = ZelPortalMembershipFindRoomMembership_(m, &key);
        ZelStringDestruct(&key);
        if (found != nullptr)
            ZelPortalMembershipRoomMembershipRelease(found);
        // Only compares the pointer; after the release above the room must not be read through it.
        return found != nullptr;
    }

    /* The contacts a poll of the portal answered: Bob, entity "u-7", alone. */
    void CacheBob(ZelPortalMembership* m)
    {
        ZelVector_ZelPortalEntity contacts;
        ZelVectorConstructEmpty(&contacts, ZelAllocatorGetDefault());
        ZelPortalEntity bob;
        ASSERT_NE(nullptr, ZelPortalEntityConstruct(&bob, "u-7", ZEL_PORTALENTITY_TYPE_Member, "7", "Bob",
                                                    allocator.get()));
        ZelVectorPushBack(&contacts, &bob);
        ZelPortalEntityDestruct(&bob);
        /* Only a running refresh takes answers in. */
        ZelMutexLock(&m->contacts.lock);
        // The flag's former value is remembered and put back, so a test that runs with the refresh
        // off is left that way and later answers are ignored as before.
        const ZelBool active = m->contacts.refreshActive;
        m->contacts.refreshActive = ZEL_TRUE;
        ZelMutexUnlock(&m->contacts.lock);
        ZelPortalMembershipContactsOnRefreshResult_(nullptr, "", 0, 0, 200, &contacts, 1, 200, m);
        ZelMutexLock(&m->contacts.lock);
        m->contacts.refreshActive = active;
        ZelMutexUnlock(&m->contacts.lock);
        ZelVectorDestruct(&contacts);
    }
    /* The room "r-5" of a membership whose session is up and whose contacts know Bob, to invite him to. */
    void RoomForInvitingBob(ZelPortalMembership* m, ZelSignalingMembership** r)
    {
        // An assertion in a helper leaves only the helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE; otherwise the test would carry on with a null room.
        ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
        CacheBob(m);
        *r = Keep(user->table->CreateMembership(user, "r-5"));
        ASSERT_NE(nullptr, *r);
    }

    // Belongs to the membership; it is not released here and must not be used once the membership
    // is gone.
    ZelSignalingUser* user = nullptr;
    RecordingListener listener;
    // The table is in place from the start, only the record is filled in later.
    RoomHook hook{{&kRoomTable_}, nullptr};
    // References to give back, one per entry; the same room may appear more than once.
    std::vector<ZelSignalingMembership*> rooms;
    // The descriptor of the listener that never accepts, or -1 when the test brought its own
    // server, in which case there is nothing to close.
    int silent = -1;
};

/* Slot 8 finds or makes the room of an id; slot 7 makes one from properties, or an empty one. */
TEST_F(ZelPortalMembershipRoom_, Slots7And8)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* a = Keep(user->table->CreateMembership(user, "r-1"));
    ZelSignalingMembership* b = Keep(user->table->CreateMembership(user, "r-1"));
    ASSERT_NE(nullptr, a);
    // The second call finds the first room instead of making another, and adds a reference for its
    // caller: 1 for the map and 2 for the calls make 3.
    EXPECT_EQ(a, b);
    EXPECT_EQ(3, Room(a)->refCount.count.load()) << "the map's and one per caller";
    EXPECT_EQ(1u, ZelHashMapSize(&m->memberships));
    EXPECT_STREQ("r-1", a->table->GetName(a));
    EXPECT_STREQ("r-1", ZelStringCStr(a->table->GetId(a)));
    EXPECT_EQ(ZEL_PORTALENTITY_TYPE_Room, Room(a)->roomEntity.type);

    // Without properties the room has no name, and the text in the second argument does not become
    // one.
    ZelSignalingMembership* empty =
        Keep(user->table->CreateRoomMembership(user, "ignored", nullptr, nullptr));
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty->table->GetName(empty));
    EXPECT_EQ(ZEL_PORTALENTITY_TYPE_Room, Room(empty)->roomEntity.type);
    EXPECT_STREQ("", ZelStringCStr(&Room(empty)->roomEntity.extension));
    EXPECT_STREQ("", ZelStringCStr(&Room(empty)->roomEntity.displayName));

    ZelRoomProperties properties;
    ASSERT_NE(nullptr, ZelRoomPropertiesConstruct(&properties, allocator.get()));
    ZelStringAssignCStr(&properties.name, "Room B");
    ZelSignalingMembership* named =
        Keep(user->table->CreateRoomMembership(user, "ignored", &properties, nullptr));
    // Destroyed before the checks, so the room has to answer from its own strings.
    ZelRoomPropertiesDestruct(&properties);
    ASSERT_NE(nullptr, named);
    EXPECT_STREQ("Room B", named->table->GetName(named));
    // With properties the entity gets the extension "0", whereas the room made without them above
    // has an empty one.
    EXPECT_STREQ("0", ZelStringCStr(&Room(named)->roomEntity.extension));
    EXPECT_STREQ("Room B", ZelStringCStr(&Room(named)->roomEntity.displayName));
    // Until the portal gives it an id, a new room is found in the map under its name.
    EXPECT_TRUE(InMap(m, "Room B"));
}

/* A created room is keyed from then on by the portal's id; a refused one leaves the map. */
TEST_F(ZelPortalMembershipRoom_, CreateRoomResultTable)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    const struct
    {
        int32_t result;
        const char* line;
        bool rekeyed;
    } cases[] = {{200, "created 0", true},
                 {1006, "created 2", false},
                 {1008, "created 5", false},
                 {9999, "created 4", false}};
    // Numbers the rounds, so each case has a name and an id of its own, "Room 1" and "r-1" first,
    // and what an earlier case left in the map cannot answer for a later one.
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        std::string name = "Room " + std::to_string(++n), id = "r-" + std::to_string(n);
        ZelRoomProperties properties;
        ASSERT_NE(nullptr, ZelRoomPropertiesConstruct(&properties, allocator.get()));
        ZelStringAssignCStr(&properties.name, name.c_str());
        ZelSignalingMembership* r = Keep(user->table->CreateRoomMembership(user, "", &properties, nullptr));
        ZelRoomPropertiesDestruct(&properties);
        ASSERT_NE(nullptr, r);
        // No one enters the room, so the creation result is the only line each case adds.
        Listen(r);
        ZelPortalEntity created;
        ASSERT_NE(nullptr,
                  ZelPortalEntityConstruct(&created, id.c_str(), 1, "77", name.c_str(), allocator.get()));
        // The answer is delivered by hand, as the portal of this fixture stays silent. The name is
        // the key by which the membership finds the waiting room, so it must match the one the
        // room was created with.
        ZelPortalMembershipOnCreateRoomResult_(nullptr, name.c_str(), "0", &created, c.result, m);
        ZelPortalEntityDestruct(&created);
        EXPECT_EQ(c.line, listener.Calls().back());
        // The name is no longer a key in either outcome: 200 moves the room to the portal's id,
        // and a refusal takes it out altogether. A refused room lives on only through the
        // reference the test holds.
        EXPECT_FALSE(InMap(m, name.c_str()));
        EXPECT_EQ(c.rekeyed, InMap(m, id.c_str()));
        // The name a client reads follows the key: after 200 it is the id "r-1", after a refusal
        // still "Room 1".
        EXPECT_STREQ(c.rekeyed ? id.c_str() : name.c_str(), r->table->GetName(r));
    }
    /* An answer for a name no room has is dropped. */
    ZelPortalMembershipOnCreateRoomResult_(nullptr, "nobody", "0", nullptr, 200, m);
    // One line for each of the four cases, and none for the answer nobody waited for.
    EXPECT_EQ(4u, listener.Calls().size());
}

/* A room built in the caller's storage starts with the documented defaults; every failing allocation
   undoes the earlier steps and leaves the storage to the caller, while Create returns it. */
TEST_F(ZelPortalMembershipRoom_, ConstructLeavesTheStorageToItsCallerAndStartsAtTheDefaults)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelString id;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&id, "room-1", ZelAllocatorGetDefault()));
    int failures = 0;
    // Each round allows one allocation more than the last, so each allocation in the constructor
    // gets its turn to fail; the loop ends with the first round in which construction succeeds.
    for (int n = 0;; ++n)
    {
        SCOPED_TRACE(n);
        // New in each round, so a block left over from one round is charged to that round alone.
        ZelTestAllocator counted;
        /* Create's own block is its first allocation. */
        counted.FailAfter(n + 1);
        ZelPortalMembershipRoomMembership* created = ZelPortalMembershipRoomMembershipCreate(nullptr, &id, m, counted.get());
        counted.Heal();
        if (created != nullptr)
            ZelPortalMembershipRoomMembershipRelease(created);
        // Holds for both outcomes: a failed Create has returned its own block, and a successful
        // one was released just above.
        EXPECT_EQ(0u, counted.LiveCount());

        // The block comes from the same allocator the room is built with, because on success the
        // last release gives it back there, which the count of 0 at the end shows.
        void* storage = ZelAllocatorAllocate(counted.get(), sizeof(ZelPortalMembershipRoomMembership));
        ASSERT_NE(nullptr, storage);
        auto* r = static_cast<ZelPortalMembershipRoomMembership*>(storage);
        // Set only after the storage was taken, so that n counts the constructor's own
        // allocations. Create was given n + 1 for the same reason: its block comes on top.
        counted.FailAfter(n);
        ZelPortalMembershipRoomMembership* built =
            ZelPortalMembershipRoomMembershipConstruct(r, nullptr, &id, m, counted.get());
        counted.Heal();
        if (built == nullptr)
        {
            // Both ways of building must fail at the same n. The pointer may already be released
            // here, so only its being null is looked at.
            ASSERT_EQ(nullptr, created);
            // The one live block is the storage itself: whatever the constructor had taken is
            // back, but it must not free memory it did not allocate.
            EXPECT_EQ(1u, counted.LiveCount());
            ZelAllocatorDeallocate(counted.get(), storage, sizeof(ZelPortalMembershipRoomMembership));
            EXPECT_EQ(0u, counted.LiveCount());
            ++failures;
            // Ends the loop should construction never succeed.
            ASSERT_LT(n, 1000);
            continue;
        }
        EXPECT_NE(nullptr, created);
        EXPECT_EQ(r, built);
        EXPECT_STREQ("room-1", ZelStringCStr(&r->roomId));
        EXPECT_EQ(3, r->maxAudioSources);
        EXPECT_EQ(96, r->maxShownSources);
        EXPECT_EQ(ZEL_PORTALROOM_Idle, r->state);
        EXPECT_EQ(0u, r->messageSequence);
        EXPECT_FALSE(r->roomEntityValid);
        EXPECT_EQ(nullptr, r->member);
        EXPECT_EQ(m, r->owner);
        EXPECT_STREQ("", ZelStringCStr(&r->conferenceName));
        EXPECT_STREQ("", ZelStringCStr(&r->conferenceId));
        EXPECT_STREQ("", ZelStringCStr(&r->participantUri));
        // The member table has its buckets from the start; at least 4 are expected, and a larger
        // first size is fine.
        EXPECT_GE(ZelVectorSize(&r->members.buckets), 4u);
        EXPECT_FALSE(ZelTimerIsActive(&r->joinTimer));
        ZelPortalMembershipRoomMembershipRelease(r);
        EXPECT_EQ(0u, counted.LiveCount());
        break;
    }
    // Guards the loop above against proving nothing: a constructor that ignored failed allocations
    // would succeed in the first round with no failure seen.
    EXPECT_GE(failures, 4);
    ZelStringDestruct(&id);
    ZelPortalMembershipRoomMembership* unnamed = ZelPortalMembershipRoomMembershipCreate(nullptr, nullptr, m, allocator.get());
    ASSERT_NE(nullptr, unnamed);
    // A null id is allowed and gives an empty one, not a failure.
    EXPECT_STREQ("", ZelStringCStr(&unnamed->roomId));
    ZelPortalMembershipRoomMembershipRelease(unnamed);
}

/* Enter reports entered and the roster; leave reports left and ends idle, answering false; a
   stopped room refuses both. */
TEST_F(ZelPortalMembershipRoom_, EnterLeaveAndStop)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-1"));
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(r->table->Enter(r, &hook.base));
    EXPECT_EQ(ZEL_PORTALROOM_InRoom, Room(r)->state);
    // False although the room was left: no portal answer is awaited, and the outcome is heard from
    // the listener as "exited 1".
    EXPECT_FALSE(r->table->Leave(r));
    EXPECT_EQ(ZEL_PORTALROOM_Idle, Room(r)->state);
    EXPECT_EQ((std::vector<std::string>{"entered 0", "participants 0", "exited 1"}), listener.Calls());
    // The counts are accepted in an idle room too, and are kept for a later join.
    EXPECT_TRUE(r->table->SetMaxAudioSources(r, 5));
    EXPECT_EQ(5, Room(r)->maxAudioSources);
    EXPECT_TRUE(r->table->SetViewSlots(r, nullptr, 12, nullptr, 0, 1, 0));
    EXPECT_EQ(12, Room(r)->maxShownSources);

    // Stops the rooms along with the membership. They stay readable because the fixture still
    // holds references, but each request below is refused.
    ZelPortalMembershipShutdown(m);
    EXPECT_EQ(ZEL_PORTALROOM_Stopped, Room(r)->state);
    EXPECT_FALSE(r->table->Enter(r, &hook.base));
    EXPECT_FALSE(r->table->Leave(r));
    EXPECT_FALSE(r->table->MarkFavourite(r, ZEL_TRUE));
    EXPECT_FALSE(r->table->SetMaxAudioSources(r, 2));
    // Still the three lines from before: neither the shutdown nor the refused requests called the
    // listener.
    EXPECT_EQ(3u, listener.Calls().size());
}

/* Favorite and delete go to the portal with the room's entity; their answers reach the listener,
   and a deleted room leaves the map. */
TEST_F(ZelPortalMembershipRoom_, FavoriteAndDelete)
{
    ASSERT_TRUE(
        Serve(R"([{"status": 200, "body": ""}, {"status": 500, "body": ""}, {"status": 200, "body": ""}])",
              "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-4"));
    ASSERT_NE(nullptr, r);
    Listen(r);
    EXPECT_TRUE(r->table->MarkFavourite(r, ZEL_TRUE));
    // Waiting for each answer before the next request ties the scripted answers to the requests:
    // 200 to the marking, 500 to the clearing, 200 to the deletion.
    ASSERT_TRUE(listener.WaitFor(1));
    /* Clearing is its own request, and its answer carries the flag it was for. */
    EXPECT_TRUE(r->table->MarkFavourite(r, ZEL_FALSE));
    ASSERT_TRUE(listener.WaitFor(2));
    EXPECT_TRUE(r->table->DeleteRoom(r));
    ASSERT_TRUE(listener.WaitFor(3));
    // The second number is the mapped result: 200 becomes 0 and the 500 becomes 5. The first
    // number repeats the flag of the request, which is all that tells the two favorite lines
    // apart.
    EXPECT_EQ((std::vector<std::string>{"favorite 1 0", "favorite 0 5", "deleted 0"}), listener.Calls());
    // Deletion drops the map's reference only; the room itself remains for as long as the test
    // holds its own.
    EXPECT_FALSE(InMap(m, "r-4"));
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    // There is no favorite operation at the portal: marking adds the room's entity to the user's
    // contacts, and clearing removes it.
    EXPECT_NE(std::string::npos, requests[0].find(R"("operation": "addToMyContacts")")) << requests[0];
    EXPECT_NE(std::string::npos, requests[0].find(R"("entityID": "r-4")")) << requests[0];
    EXPECT_NE(std::string::npos, requests[1].find(R"("operation": "removeFromMyContacts")")) << requests[1];
    EXPECT_NE(std::string::npos, requests[1].find(R"("entityID": "r-4")")) << requests[1];
    EXPECT_NE(std::string::npos, requests[2].find(R"("operation": "deleteRoom")")) << requests[2];

    /* A failed delete is not reported. */
    ZelPortalEntity entity;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&entity, "r-4", 1, "", "", allocator.get()));
    ZelPortalMembershipOnDeleteRoomResult_(nullptr, &entity, 1002, m);
    ZelPortalEntityDestruct(&entity);
    EXPECT_EQ(3u, listener.Calls().size());
}

/* An invitee is named as the room's members name it; the caller hears whether the portal took the
   invitation, and an unknown invitee asks the portal nothing. */
TEST_F(ZelPortalMembershipRoom_, InviteFindsTheMemberAndReportsTheAnswer)
{
    // Two answers for three invitations: the unknown invitee must not use one up, or the next case
    // would get the 500 and fail.
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""}, {"status": 500, "body": ""}])", "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = nullptr;
    ASSERT_NO_FATAL_FAILURE(RoomForInvitingBob(m, &r));

    // Members are named "User_" plus the entity id, so "User_u-7" leads to the cached contact u-7.
    // The last two cases differ only in the portal's answer.
    const struct
    {
        const char* invitee;
        bool taken;
    } cases[] = {{"User_nobody", false}, {"User_u-7", true}, {"User_u-7", false}};
    for (const auto& c : cases)
    {
        ZelString id;
        ZelStringConstructCStr(&id, c.invitee, allocator.get());
        EXPECT_EQ(c.taken, r->table->Invite(r, &id, "join us") != ZEL_FALSE) << c.invitee;
        ZelStringDestruct(&id);
    }
    std::vector<std::string> requests = server.Requests();
    // Counted after all three calls, so a request made for the unknown invitee would show as a
    // third line.
    ASSERT_EQ(2u, requests.size());
    for (const std::string& line : requests)
    {
        EXPECT_NE(std::string::npos, line.find(R"("operation": "inviteToConference")")) << line;
        EXPECT_NE(std::string::npos, line.find(R"("conferenceID": "r-5")")) << line;
        EXPECT_NE(std::string::npos, line.find(R"("entityID": "u-7")")) << line;
    }
}

/* Each invitation hears the portal's answer to itself: one whose caller stopped waiting is answered
   late, and that answer does not decide the invitation that waits next. */
TEST_F(ZelPortalMembershipRoom_, AnInvitationHearsItsOwnAnswerNotOneThatCameLate)
{
    /* The silent portal never answers: the test delivers the answers. */
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    // Ten minutes in nanoseconds, far beyond the test. With a shorter limit the pending request
    // would time out and answer the invitation before the test does.
    m->session.session->httpClient.timeout = (ZelTime)600 * 1000 * 1000 * 1000;
    ZelSignalingMembership* r = nullptr;
    ASSERT_NO_FATAL_FAILURE(RoomForInvitingBob(m, &r));
    ZelString bob;
    ZelStringConstructCStr(&bob, "User_u-7", allocator.get());
    // Reads the number the following invitation will take, which is how the test can address an
    // answer to it. It is only right if no other invitation is made between the reading and the
    // call.
    const auto next = [m]
    {
        ZelMutexHold hold(&m->inviteLock);
        return m->nextInvite;
    };

    const int32_t late = next();
    // 200 milliseconds for the invitation that is meant to give up, then a full minute for the one
    // that must still be waiting when its answer comes.
    m->inviteWait = (ZelTime)200 * 1000 * 1000;
    EXPECT_FALSE(r->table->Invite(r, &bob, "join us")) << "no answer within the wait";
    m->inviteWait = (ZelTime)60 * 1000 * 1000 * 1000;
    const int32_t waiting = next();
    // -1 stands for not returned yet, so 0 can only come from the call itself.
    std::atomic<int> taken{-1};
    std::thread second([&] { taken = r->table->Invite(r, &bob, "join us") ? 1 : 0; });
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            // The count of waiters is read under the lock that guards the invitations; once it is
            // above 0 the second invitation is really waiting and not merely about to.
            ZelMutexHold hold(&m->inviteLock);
            return m->inviteAnswered.waiterCount > 0;
        },
        30));
    // The stale acceptance goes first. Were answers not matched by number, this 200 would end the
    // second invitation as taken and the refusal after it would come too late.
    ZelPortalMembershipOnInviteResult_(nullptr, late, 200, m);
    ZelPortalMembershipOnInviteResult_(nullptr, waiting, 500, m);
    second.join();
    EXPECT_EQ(0, taken.load()) << "the portal refused the second invitation";
    ZelStringDestruct(&bob);
}

/* The shutdown ends every invitation still waiting, as refused, without waiting out the answer's
   time; one that the portal took is reported taken though its answer comes after the session's
   callbacks are shut out, before the waiting invitations are failed. */
TEST_F(ZelPortalMembershipRoom_, ShutdownFailsTheWaitingInvitationsAndKeepsAnAnswerThatCame)
{
    // The one answer has to fall between two steps inside the shutdown, which only a build with
    // test hooks can arrange.
    ZEL_TEST_NEEDS_HOOKS();
    /* The silent portal never answers: the test delivers the one answer. */
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    m->session.session->httpClient.timeout = (ZelTime)600 * 1000 * 1000 * 1000;
    ZelSignalingMembership* r = nullptr;
    ASSERT_NO_FATAL_FAILURE(RoomForInvitingBob(m, &r));
    m->inviteWait = (ZelTime)600 * 1000 * 1000 * 1000;
    ZelString bob;
    ZelStringConstructCStr(&bob, "User_u-7", allocator.get());
    int32_t first = 0;
    {
        ZelMutexHold hold(&m->inviteLock);
        first = m->nextInvite;
    }

    // Three waiting invitations: the middle one gets an answer, and its neighbours show that
    // neither an earlier nor a later one is decided by it.
    constexpr int kInvites = 3;
    std::atomic<int> taken[kInvites];
    std::thread invites[kInvites];
    for (int k = 0; k < kInvites; ++k)
    {
        // Set before the thread starts, since the thread writes the same element when its call
        // returns.
        taken[k] = -1;
        // The index is captured by value; by reference, each thread would see the loop's counter
        // move on.
        invites[k] = std::thread([&, k] { taken[k] = r->table->Invite(r, &bob, "join us") ? 1 : 0; });
        /* One at a time, so that the k-th waits with value first + k. */
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                ZelMutexHold hold(&m->inviteLock);
                // With k + 1 waiters the k-th is waiting too. The check is an EXPECT because
                // leaving the test here would destroy threads not yet joined, which ends the whole
                // process.
                return m->inviteAnswered.waiterCount > k;
            },
            30));
    }
    {
        ZelTestHookScope hook("ZelPortalMembershipShutdownClosed",
                              [&]
                              {
                                  // The answer comes from a thread of its own and is waited for
                                  // inside the hook, so it is complete before the shutdown goes
                                  // on. Were the shutdown to hold a lock the answer needs at this
                                  // point, the join would never return.
                                  std::thread answer([&] { ZelPortalMembershipOnInviteResult_(nullptr, first + 1, 200, m); });
                                  answer.join();
                              });
        ZelPortalMembershipShutdown(m);
        // Without this the test could pass for the wrong reason, with the hook's name changed and
        // the answer never delivered.
        EXPECT_TRUE(hook.Reached());
    }
    EXPECT_TRUE(e2e::PollUntil([&] { return taken[0] != -1 && taken[1] != -1 && taken[2] != -1; }, 30))
        << "the shutdown ended every wait";
    for (std::thread& t : invites)
        t.join();
    EXPECT_EQ(0, taken[0].load());
    EXPECT_EQ(1, taken[1].load()) << "the portal took this one";
    EXPECT_EQ(0, taken[2].load());
    ZelStringDestruct(&bob);
}

/* An invitation made on the session's command thread, as a completion's listener may make one,
   does not hold that thread for its answer, which only that thread can bring: it is posted, counts
   as taken, and reaches the portal once the completion has returned. */
struct CommandThreadInvite_
{
    // Shared through statics because the lock request below is given a bare function and nothing
    // that could lead it to the test's own variables.
    static inline ZelSignalingMembership* room = nullptr;
    // Written on the session's thread and polled by the test's, hence atomic; -1 until the call
    // has returned.
    static inline std::atomic<int> taken{-1};
    static void OnLocked(ZelPortalSession*, int32_t, void*)
    {
        ZelString bob;
        ZelStringConstructCStr(&bob, "User_u-7", ZelAllocatorGetDefault());
        // If this call waited for its answer it would block the thread that has to fetch that
        // answer, and would end only when the wait ran out, as refused.
        taken = room->table->Invite(room, &bob, "join us") ? 1 : 0;
        ZelStringDestruct(&bob);
    }
};

// The completion of a lock request serves as the way onto the command thread.
TEST_F(ZelPortalMembershipRoom_, AnInvitationOnTheSessionsCommandThreadDoesNotWait)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""}, {"status": 200, "body": ""}])", "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = nullptr;
    ASSERT_NO_FATAL_FAILURE(RoomForInvitingBob(m, &r));
    CommandThreadInvite_::room = r;
    // Statics outlive a test, so a repeated run would otherwise find the 1 of the run before and
    // stop polling at once.
    CommandThreadInvite_::taken = -1;
    ZelPortalEntity room;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&room, "r-5", ZEL_PORTALENTITY_TYPE_Room, "0", "Five",
                                                allocator.get()));
    // 200 only says that the request was taken; OnLocked runs later, when the portal has answered
    // it.
    EXPECT_EQ(200, ZelPortalSessionLockRoom(&m->session, &room, CommandThreadInvite_::OnLocked));
    ZelPortalEntityDestruct(&room);
    /* Well within the wait an invitation allows its answer elsewhere. */
    ASSERT_TRUE(e2e::PollUntil([] { return CommandThreadInvite_::taken.load() != -1; }, 30));
    EXPECT_EQ(1, CommandThreadInvite_::taken.load());
    // The first request is the lock itself and the second the invitation, which cannot go out
    // before the completion that made it has returned.
    ASSERT_TRUE(e2e::PollUntil([&] { return server.Requests().size() == 2; }, 30));
    EXPECT_NE(std::string::npos, server.Requests()[1].find(R"("operation": "inviteToConference")"))
        << server.Requests()[1];
    // The fixture releases the room after the test, so the static must not go on pointing to it.
    CommandThreadInvite_::room = nullptr;
}

/* Session event 9 answers the listener's time-out, or the largest value without a listener and
   after terminate, which also drops the map's reference. */
TEST_F(ZelPortalMembershipRoom_, SessionTimeoutEvent)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-5"));
    ASSERT_NE(nullptr, r);
    // The address of the field is what a session is given as its listener. The event gets no other
    // hint of the room, so it must find the room from this address, and a copy of the field would
    // not do.
    auto* events = reinterpret_cast<ZelSignalingSessionListener*>(&Room(r)->sessionEvents);
    const int64_t largest = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(largest, (*Room(r)->sessionEvents).GetSessionTimeout(events, nullptr));
    Listen(r);
    EXPECT_EQ(42, (*Room(r)->sessionEvents).GetSessionTimeout(events, nullptr));
    r->table->Stop(r);
    // Stop took the listener away, so 42 is not returned again though the hook itself still
    // exists.
    EXPECT_EQ(largest, (*Room(r)->sessionEvents).GetSessionTimeout(events, nullptr));
    EXPECT_FALSE(InMap(m, "r-5"));
    // The remaining reference is the one the fixture keeps; the map has given up its own.
    EXPECT_EQ(1, Room(r)->refCount.count.load());
}

/* ---- room properties and moderation ---- */

/* What the client's properties callback was given, one line per call. */
struct PropertiesAnswer
{
    // Guards everything below it, since answers may come on the session's thread while the test
    // reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    // A copy of the last properties delivered; a later failure leaves it as it is.
    ZelRoomProperties properties;
    // Turns true with the first answer that carried properties and is not reset, so a check that
    // none came must precede a successful get.
    bool have = false;

    PropertiesAnswer() { ZelRoomPropertiesConstruct(&properties, ZelAllocatorGetDefault()); }
    ~PropertiesAnswer() { ZelRoomPropertiesDestruct(&properties); }
    // Handed to the room together with the address of this object, which therefore has to live
    // until the request is answered.
    static void Call(ZelSignalingMembership*, void* result, void* userData)
    {
        auto* self = static_cast<PropertiesAnswer*>(userData);
        auto* r = static_cast<ZelSignalingMembershipResult*>(result);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(std::to_string(r->code));
        // A failed get carries no properties, and a set may answer without them too; then only the
        // code is recorded.
        if (r->values[0] != nullptr)
        {
            ZelRoomPropertiesAssign(&self->properties, static_cast<const ZelRoomProperties*>(r->values[0]));
            self->have = true;
        }
        self->cv.notify_all();
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines;
    }
    // False when the answers did not come within a minute. The count includes earlier answers, so
    // a caller waits for the total and not for the new ones.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(60), [&] { return lines.size() >= n; });
    }
};

// Adds rooms with an owner, members with media marks and readable forms of the portal's request
// log, for the tests that get and set room properties.
class ZelPortalMembershipProperties_ : public ZelPortalMembershipRoom_
{
  protected:
    /* A room "r-9" owned by ownerId, seen by the signed-in user 41. */
    ZelSignalingMembership* OwnedRoom(ZelPortalMembership* m, const char* ownerId, const char* roomId = "r-9")
    {
        // The signed-in user is stored in the membership's copy and in the session, because the
        // code under test reads both; ownership then turns on ownerID being "41" or not.
        ZelMutexLock(&m->lock);
        ZelStringAssignCStr(&m->ownEntity.entityID, "41");
        ZelStringAssignCStr(&m->ownEntity.displayName, "Me");
        ZelMutexUnlock(&m->lock);
        SetSessionOwnEntity(m, "41", "Me");
        // Finds the existing room when the id was used before, so a test that loops over owners
        // changes the owner of one and the same room.
        ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, roomId));
        if (r != nullptr)
            ZelStringAssignCStr(&Room(r)->roomEntity.ownerID, ownerId);
        return r;
    }
    static void AddMember(ZelSignalingMembership* r, const char* id, const char* participant, bool audioMuted,
                          bool videoMuted)
    {
        ZelPortalMembershipMember member;
        // The marks say what the room believes of a participant's media. They are given here
        // because a set decides by them whether an unmute is worth sending.
        ASSERT_NE(nullptr, ZelPortalMembershipMemberConstruct(&member, id, "", "", participant,
                                                              ZelAllocatorGetDefault()));
        member.audioMuted = audioMuted;
        member.videoMuted = videoMuted;
        ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry = {member.id, member};
        ZelHashMapInsert(&Room(r)->members, &entry);
        ZelPortalMembershipMemberDestruct(&member);
    }
    // Points into the room's table, so the result is good only until the member is removed, and
    // null means no such member. The lock is not taken here; where answers arrive on another
    // thread the caller holds it.
    static const ZelPortalMembershipMember* Member(ZelSignalingMembership* r, const char* id)
    {
        ZelString key;
        ZelStringConstructCStr(&key, id, ZelAllocatorGetDefault());
        auto* n = ZelHashMapFind(&Room(r)->members, &key);
        ZelStringDestruct(&key);
        return n != ZelHashMapEnd(&Room(r)->members) ? &n->element.value : nullptr;
    }
    /* Properties with profiles: the defaults, then (user, microphone, camera) per participant. */
    struct Modes
    {
        const char* user;
        ZelSourceControlMode mic, camera;
    };
    // Gives the properties a set of profiles even when no participant is listed, which is what
    // separates a set that asks for something from one that changes nothing.
    static void Profiles(ZelRoomProperties* p, ZelSourceControlMode mic, ZelSourceControlMode camera,
                         std::initializer_list<Modes> participants)
    {
        ZelRoomProfiles profiles;
        ZelRoomProfilesConstruct(&profiles, ZelAllocatorGetDefault());
        profiles.defaultProfile.sourceModes.modes[0] = mic;
        profiles.defaultProfile.sourceModes.modes[2] = camera;
        for (const Modes& u : participants)
        {
            ZelRoomParticipantProfile entry;
            ZelStringConstructCStr(&entry.userId, u.user, ZelAllocatorGetDefault());
            entry.profile = profiles.defaultProfile;
            // The entry begins as the room's default profile, and its modes are then reset, so
            // that a default like AlwaysOff is not taken over where a participant names something
            // else.
            ZelControlModesConstructDefault(&entry.profile.sourceModes);
            entry.profile.sourceModes.modes[0] = u.mic;
            entry.profile.sourceModes.modes[2] = u.camera;
            ZelHashMapEntry<ZelString, ZelRoomParticipantProfile> e = {entry.userId, entry};
            ZelHashMapInsert(&profiles.participantProfiles, &e);
            ZelStringDestruct(&entry.userId);
        }
        ZelRoomPropertiesSetProfiles(p, &profiles);
        ZelRoomProfilesDestruct(&profiles);
    }
    // Turns request lines into a short text such as "muteAudioServerAll, unmuteAudio p1", in the
    // order the portal got them. A command to everybody has no participant id and stands alone.
    static std::string Operations(const std::vector<std::string>& requests)
    {
        std::string ops;
        for (const std::string& line : requests)
        {
            size_t at = line.find("\"operation\": \"");
            if (at == std::string::npos)
                continue;
            // The search text is 14 characters long, so this lands on the first letter of the
            // operation; the 18 further down does the same for the participant id.
            at += 14;
            std::string op = line.substr(at, line.find('"', at) - at);
            size_t pid = line.find("\"participantID\": \"");
            if (pid != std::string::npos)
            {
                pid += 18;
                op += " " + line.substr(pid, line.find('"', pid) - pid);
            }
            ops += (ops.empty() ? "" : ", ") + op;
        }
        return ops;
    }
};

/* Who may set, and a set without profiles: answered at once, nothing sent. */
TEST_F(ZelPortalMembershipProperties_, SetRefusals)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    // Only the owner may set: no owner at all and a foreign owner both give code 3 and false. The
    // owner's set without profiles is a success with code 0, though there is nothing to send.
    const struct
    {
        const char* owner;
        bool profiles;
        bool accepted;
        const char* code;
    } cases[] = {{"", true, false, "3"}, {"7", true, false, "3"}, {"41", false, true, "0"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.owner);
        ZelSignalingMembership* r = OwnedRoom(m, c.owner);
        ASSERT_NE(nullptr, r);
        ZelRoomProperties p;
        ZelRoomPropertiesConstruct(&p, allocator.get());
        if (c.profiles)
            Profiles(&p, ZEL_SOURCECONTROLMODE_AlwaysOff, ZEL_SOURCECONTROLMODE_Default, {});
        PropertiesAnswer answer;
        EXPECT_EQ(c.accepted, (bool)r->table->SetRoomProperties(r, &p, PropertiesAnswer::Call, &answer));
        // Read without waiting, which works only because the callback runs before the call
        // returns.
        EXPECT_EQ(std::vector<std::string>{c.code}, answer.Lines());
        // A refused set must not change the room either: the AlwaysOff it asked for is not in the
        // stored default.
        EXPECT_EQ(ZEL_SOURCECONTROLMODE_Default,
                  Room(r)->roomProperties.profiles.defaultProfile.sourceModes.modes[0]);
        ZelRoomPropertiesDestruct(&p);
    }
}

TEST_F(ZelPortalMembershipProperties_, PortalResultMapping)
{
    // Both 200 and 1014 count as success. The others fall into three groups, 6, 3 and 7, where 7
    // also takes codes that have no group of their own, as 9999 shows.
    const std::pair<int32_t, int32_t> cases[] = {{200, 0},  {1014, 0}, {1002, 6}, {1004, 6}, {1006, 3},
                                                 {1007, 3}, {1013, 3}, {1016, 3}, {1020, 3}, {1021, 3},
                                                 {1045, 3}, {1001, 7}, {9999, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ZelPortalMembershipPropertiesResult_(c.first)) << c.first;
}

/* The owner's set turns mode changes into portal commands: a changed default goes to everybody
   and the participants differing from it follow; with the defaults unchanged a participant is
   unmuted only when marked muted, and each medium reads its own mark. Every completion answers. */
TEST_F(ZelPortalMembershipProperties_, SetSendsModeration)
{
    // In the first case the default microphone changes to AlwaysOff, so all are muted with one
    // command and all three audio marks become 1. User_1 is AlwaysOn and gets an unmute of its
    // own, which clears its mark; User_3 asks for the default and gets nothing. The marks end as
    // 00 10 10.
    const struct
    {
        const char* name;
        ZelSourceControlMode mic, camera;
        std::initializer_list<Modes> participants;
        const char* sent;
        // Each pair is one member, first audio and then video, with 1 for muted; "01" is a member
        // who is heard but not seen.
        const char* marks; /* audio and video marks of User_1 to User_3 once answered */
    } cases[] = {
        {"mute all then AlwaysOn unmuted",
         ZEL_SOURCECONTROLMODE_AlwaysOff,
         ZEL_SOURCECONTROLMODE_Default,
         {{"User_1", ZEL_SOURCECONTROLMODE_AlwaysOn, ZEL_SOURCECONTROLMODE_Default},
          {"User_3", ZEL_SOURCECONTROLMODE_Default, ZEL_SOURCECONTROLMODE_Default}},
         "muteAudioServerAll, unmuteAudio p1",
         "00 10 10"},
        {"defaults unchanged",
         ZEL_SOURCECONTROLMODE_Default,
         ZEL_SOURCECONTROLMODE_Default,
         {{"User_1", ZEL_SOURCECONTROLMODE_AlwaysOn, ZEL_SOURCECONTROLMODE_AlwaysOff},
          {"User_2", ZEL_SOURCECONTROLMODE_AlwaysOn, ZEL_SOURCECONTROLMODE_AlwaysOn},
          {"User_3", ZEL_SOURCECONTROLMODE_AlwaysOff, ZEL_SOURCECONTROLMODE_Default},
          {"User_9", ZEL_SOURCECONTROLMODE_AlwaysOff, ZEL_SOURCECONTROLMODE_AlwaysOff}},
         "unmuteAudio p2, muteAudio p3, stopVideo p1",
         "01 00 10"},
        {"camera off for all, one kept",
         ZEL_SOURCECONTROLMODE_Default,
         ZEL_SOURCECONTROLMODE_AlwaysOff,
         {{"User_2", ZEL_SOURCECONTROLMODE_Default, ZEL_SOURCECONTROLMODE_AlwaysOn}},
         "muteVideoServerAll, startVideo p2",
         "01 10 01"},
    };
    std::string answers;
    // Eight answers cover the 2 + 3 + 2 commands of the three cases.
    for (int i = 0; i < 8; ++i)
        answers += std::string(i ? ", " : "[") + R"({"status": 200, "body": ""})";
    ASSERT_TRUE(Serve(answers + "]", "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
    // The server's log grows over all cases; this is the position where the current case's
    // requests begin.
    size_t seen = 0;
    int n = 0;
    // The second case leaves the defaults alone. User_1 is not marked muted, so AlwaysOn sends
    // nothing, but its camera is stopped; User_2 is marked and gets unmuted; User_3 is muted.
    // User_9 is no member and is passed over. The audio commands go before the video one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One command more than there are commas. Each command is answered on its own, so the same
        // number of callbacks is expected.
        const size_t count = 1 + std::count(c.sent, c.sent + strlen(c.sent), ',');
        ZelSignalingMembership* r = OwnedRoom(m, "41", ("r-" + std::to_string(++n)).c_str());
        ASSERT_NE(nullptr, r);
        ZelStringAssign(&Room(r)->roomEntity.entityID, &Room(r)->roomId);
        // Each case has a room of its own with the same three members, of whom only User_2 starts
        // out muted.
        AddMember(r, "User_1", "p1", false, false);
        AddMember(r, "User_2", "p2", true, false);
        AddMember(r, "User_3", "p3", false, false);
        ZelRoomProperties p;
        ZelRoomPropertiesConstruct(&p, allocator.get());
        Profiles(&p, c.mic, c.camera, c.participants);
        PropertiesAnswer answer;
        EXPECT_TRUE(r->table->SetRoomProperties(r, &p, PropertiesAnswer::Call, &answer));
        // The requests are compared only after the last answer; earlier, some of them might not
        // have been sent.
        ASSERT_TRUE(answer.WaitFor(count));
        EXPECT_EQ(std::vector<std::string>(count, "0"), answer.Lines());
        std::vector<std::string> requests = server.Requests();
        EXPECT_EQ(c.sent, Operations(std::vector<std::string>(requests.begin() + seen, requests.end())));
        seen = requests.size();
        // The set also becomes the room's stored state, against which the next set would be
        // compared.
        EXPECT_EQ(c.mic, Room(r)->roomProperties.profiles.defaultProfile.sourceModes.modes[0]);
        std::string marks;
        for (const char* id : {"User_1", "User_2", "User_3"})
        {
            ZelMutexHold hold(&Room(r)->lock);
            const ZelPortalMembershipMember* member = Member(r, id);
            marks += std::string(marks.empty() ? "" : " ") + (member->audioMuted ? "1" : "0") +
                     (member->videoMuted ? "1" : "0");
        }
        // In the third case the camera goes off for all and only User_2 is started again, giving
        // 01 10 01: the audio mark it began with is untouched, because each medium keeps its own.
        EXPECT_EQ(c.marks, marks);
        ZelRoomPropertiesDestruct(&p);
    }
}

/* A non-owner's get adds the user as a member and answers at once from the room entity; a failed
   lookup answers with its mapped failure, once. */
TEST_F(ZelPortalMembershipProperties_, GetFromRoomEntity)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = OwnedRoom(m, "7");
    ASSERT_NE(nullptr, r);
    PropertiesAnswer answer;
    // The portal is silent, so this get stays open until the test delivers the entity itself.
    r->table->GetRoomProperties(r, PropertiesAnswer::Call, &answer);
    ZelPortalEntity entity;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&entity, "r-9", 1, "5", "Blue room", allocator.get()));
    ZelStringAssignCStr(&entity.ownerID, "7");
    ZelStringAssignCStr(&entity.description, "weekly");
    entity.language = 3;
    entity.isLocked = ZEL_TRUE;
    entity.hasPIN = ZEL_TRUE;

    // The same failure twice, but only the first finds a get waiting; the callback is used up by
    // its answer, so there is one line with the mapped code 2.
    ZelPortalMembershipOnRoomEntity_(&m->session, &entity, 1006, m);
    ZelPortalMembershipOnRoomEntity_(&m->session, &entity, 1006, m);
    EXPECT_EQ(std::vector<std::string>{"2"}, answer.Lines());
    EXPECT_FALSE(answer.have);

    // A new get is needed, as the failure ended the first one.
    r->table->GetRoomProperties(r, PropertiesAnswer::Call, &answer);
    ZelPortalMembershipOnRoomEntity_(&m->session, &entity, 200, m);
    ASSERT_EQ((std::vector<std::string>{"2", "0"}), answer.Lines());
    ASSERT_TRUE(answer.have);
    const ZelRoomProperties& p = answer.properties;
    EXPECT_STREQ("Blue room", ZelStringCStr(&p.name));
    EXPECT_STREQ("weekly", ZelStringCStr(&p.description));
    // The portal's language number 3 is handed to the client as a language code.
    EXPECT_STREQ("fr", ZelStringCStr(&p.language));
    EXPECT_TRUE(p.isPublic);
    EXPECT_TRUE(p.passwordProtected);
    EXPECT_EQ(3, (int)p.type);
    ZelString owner;
    ZelStringConstructCStr(&owner, "User_7", allocator.get());
    // The owner is listed by member id and not by the portal's bare id, so the entity's owner "7"
    // is looked up as "User_7".
    auto* o = ZelHashMapFind(&p.clearances, &owner);
    ASSERT_NE(ZelHashMapEnd(&p.clearances), o);
    EXPECT_EQ(ZEL_ROOMCLEARANCE_OWNER, o->element.value);
    ZelStringDestruct(&owner);
    // The visitor becomes a member of the room. No conference has given a uri yet, so the member
    // id fills that field as well.
    const ZelPortalMembershipMember* me = Member(r, "User_41");
    ASSERT_NE(nullptr, me);
    EXPECT_STREQ("Me", ZelStringCStr(&me->name));
    EXPECT_STREQ("User_41", ZelStringCStr(&me->uri));
    EXPECT_TRUE(Room(r)->roomEntityValid);
    ZelPortalEntityDestruct(&entity);

    /* Once the session has dropped its own entity, the sign-in's copy adds no one. */
    ZelSignalingMembership* later = OwnedRoom(m, "7", "r-8");
    ASSERT_NE(nullptr, later);
    SetSessionOwnEntity(m, nullptr);
    PropertiesAnswer signedOut;
    later->table->GetRoomProperties(later, PropertiesAnswer::Call, &signedOut);
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&entity, "r-8", 1, "5", "Green room", allocator.get()));
    ZelStringAssignCStr(&entity.ownerID, "7");
    ZelPortalMembershipOnRoomEntity_(&m->session, &entity, 200, m);
    ZelPortalEntityDestruct(&entity);
    // The get itself still succeeds; only the joining of the user to the members is left out.
    EXPECT_EQ(std::vector<std::string>{"0"}, signedOut.Lines());
    EXPECT_EQ(nullptr, Member(later, "User_41"));
}

/* The owner's lecture-mode pages make members (guests by participant id) with their media marks,
   and the delivered profiles name the muted ones. */
TEST_F(ZelPortalMembershipProperties_, OwnerGetsLecturePage)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = OwnedRoom(m, "41");
    ASSERT_NE(nullptr, r);
    // Already a member with both media on, to show that a page does not overwrite what the room
    // knows.
    AddMember(r, "User_5", "p5", false, false);
    PropertiesAnswer answer;
    r->table->GetRoomProperties(r, PropertiesAnswer::Call, &answer);
    ZelVector_ZelPortalEntity page;
    ZelVectorConstructEmpty(&page, allocator.get());
    // Entity id "0" stands for a guest, who is therefore named by participant id, "Guest_g7". The
    // flags say that a medium is on, the opposite of the member's marks.
    const struct
    {
        const char* entity;
        const char* participant;
        bool audio, video;
    } people[] = {{"0", "g7", false, true}, {"5", "p5", false, false}, {"6", "p6", true, true}};
    for (const auto& who : people)
    {
        ZelPortalEntity e;
        ZelPortalEntityConstruct(&e, who.entity, 0, "", who.participant, allocator.get());
        ZelStringAssignCStr(&e.participantID, who.participant);
        e.audio = who.audio;
        e.video = who.video;
        ZelVectorPushBack(&page, &e);
        ZelPortalEntityDestruct(&e);
    }
    // The total is 3 and the page starts at 0 with three people, so it is the last one and the get
    // is answered within this call.
    ZelPortalMembershipOnLectureParticipants_(&m->session, &Room(r)->roomEntity, "", 3, 0, &page, 200, m);
    ZelVectorDestruct(&page);
    ASSERT_EQ(std::vector<std::string>{"0"}, answer.Lines());
    const ZelPortalMembershipMember* guest = Member(r, "Guest_g7");
    ASSERT_NE(nullptr, guest);
    // Audio was false for g7 and video true, which turns into a muted microphone and a camera that
    // is not muted.
    EXPECT_TRUE(guest->audioMuted);
    EXPECT_FALSE(guest->videoMuted);
    EXPECT_FALSE(Member(r, "User_5")->audioMuted) << "an existing member stays as it was";
    // The owner is not added as a visitor is, since this get never takes the path through the room
    // entity.
    EXPECT_EQ(nullptr, Member(r, "User_41"));
    const ZelHashMap_ZelRoomProfileEntry* profiles = &answer.properties.profiles.participantProfiles;
    // Only the muted guest needs a profile; User_5 and User_6 have no marks and follow the
    // default.
    EXPECT_EQ(1u, ZelHashMapSize(profiles));
    ZelString key;
    ZelStringConstructCStr(&key, "Guest_g7", allocator.get());
    auto* n = ZelHashMapFind(profiles, &key);
    ZelStringDestruct(&key);
    ASSERT_NE(ZelHashMapEnd(profiles), n);
    EXPECT_EQ(ZEL_SOURCECONTROLMODE_AlwaysOff, n->element.value.profile.sourceModes.modes[0]);
    EXPECT_EQ(ZEL_SOURCECONTROLMODE_Default, n->element.value.profile.sourceModes.modes[2]);
}

/* A lecture-mode query the portal refuses is not reported: the owner's get is answered with the
   room's properties, and the members keep the marks they had. */
TEST_F(ZelPortalMembershipProperties_, FailedLecturePageStillDeliversTheProperties)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = OwnedRoom(m, "41");
    ASSERT_NE(nullptr, r);
    // Muted beforehand, so the delivered properties can show that the mark survived the failed
    // query.
    AddMember(r, "User_5", "p5", true, false);
    PropertiesAnswer answer;
    r->table->GetRoomProperties(r, PropertiesAnswer::Call, &answer);
    ZelVector_ZelPortalEntity none;
    ZelVectorConstructEmpty(&none, allocator.get());
    ZelPortalMembershipOnLectureParticipants_(&m->session, &Room(r)->roomEntity, "", 0, 0, &none, 1007, m);
    ZelVectorDestruct(&none);
    // The code is 0 and not the mapped failure of 1007: the owner gets what the room knows without
    // the page.
    ASSERT_EQ(std::vector<std::string>{"0"}, answer.Lines());
    ASSERT_TRUE(answer.have);
    EXPECT_EQ(1u, ZelHashMapSize(&answer.properties.profiles.participantProfiles))
        << "User_5's muted microphone";
}

/* What the portal was asked for, from its log: operation names, and the start of a lecture query. */
std::vector<std::string> Asked_(const e2e::PortalHttpsServer& server)
{
    // A lecture query appears with the position it starts from, as in "getLectureModeParticipants
    // 3"; an operation without a start has its name only.
    std::vector<std::string> asked;
    for (const std::string& line : server.Requests())
    {
        size_t at = line.find("\"operation\": \"");
        if (at == std::string::npos)
            continue;
        at += 14;
        std::string op = line.substr(at, line.find('"', at) - at);
        size_t start = line.find("\"start\": ");
        // The search text is 9 characters long and the number after it ends at a comma or at the
        // closing brace, whichever comes first.
        if (start != std::string::npos)
            op += " " + line.substr(start + 9, line.find_first_of(",}", start + 9) - start - 9);
        asked.push_back(op);
    }
    return asked;
}

/* A get by a user who does not own the room is answered from the room entity at once, with no
   lecture query; the owner's is answered only once the last lecture page is in, each page asking
   for the next from where it ended. The portal never answers: the pages are the test's. */
TEST_F(ZelPortalMembershipProperties_, NonOwnerAtOnceOwnerAfterLastPage)
{
    ASSERT_TRUE(Serve(R"([{"silent": true}])", "server", true));
    ZelPortalMembership* m = Build(server.port);
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
    /* A get in flight, as slot 33 leaves it, without asking the portal for the entity. */
    auto pending = [](ZelSignalingMembership* room, PropertiesAnswer* answer)
    {
        ZelMutexHold hold(&Room(room)->lock);
        Room(room)->getPropertiesCallback = PropertiesAnswer::Call;
        Room(room)->getPropertiesUserData = answer;
    };

    // The visitor's case comes first, so that a lecture query wrongly sent for it would stand
    // before the owner's in the log.
    ZelSignalingMembership* visited = OwnedRoom(m, "7", "r-7");
    ASSERT_NE(nullptr, visited);
    PropertiesAnswer first;
    pending(visited, &first);
    ZelPortalEntity entity;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&entity, "r-7", 1, "5", "Visited", allocator.get()));
    ZelStringAssignCStr(&entity.ownerID, "7");
    ZelPortalMembershipOnRoomEntity_(&m->session, &entity, 200, m);
    ZelPortalEntityDestruct(&entity);
    EXPECT_EQ(std::vector<std::string>{"0"}, first.Lines());
    EXPECT_NE(nullptr, Member(visited, "User_41"));

    ZelSignalingMembership* r = OwnedRoom(m, "41", "r-9");
    ASSERT_NE(nullptr, r);
    ZelStringAssignCStr(&Room(r)->roomEntity.entityID, "r-9");
    PropertiesAnswer answer;
    pending(r, &answer);
    auto page = [&](int32_t start, std::initializer_list<const char*> participants)
    {
        ZelVector_ZelPortalEntity entities;
        ZelVectorConstructEmpty(&entities, allocator.get());
        for (const char* who : participants)
        {
            ZelPortalEntity e;
            // Skipping the first letter turns "p1" into entity id "1", so the member becomes
            // User_1. Only video is switched on, which leaves the microphone muted.
            ZelPortalEntityConstruct(&e, who + 1, 0, "", who, allocator.get());
            ZelStringAssignCStr(&e.participantID, who);
            e.video = ZEL_TRUE;
            ZelVectorPushBack(&entities, &e);
            ZelPortalEntityDestruct(&e);
        }
        // The total is always 5. A page is the last when its start and its length reach that: 0 +
        // 3 does not and asks for more from 3, while 3 + 2 does.
        ZelPortalMembershipOnLectureParticipants_(&m->session, &Room(r)->roomEntity, "", 5, start, &entities, 200, m);
        ZelVectorDestruct(&entities);
    };
    page(0, {"p1", "p2", "p3"});
    EXPECT_TRUE(answer.Lines().empty()) << "not before the last page";
    // The test supplies the second page itself; the request the first page caused is never
    // answered.
    page(3, {"p4", "p5"});
    ASSERT_EQ(std::vector<std::string>{"0"}, answer.Lines());
    for (const char* id : {"User_1", "User_2", "User_3", "User_4", "User_5"})
        EXPECT_NE(nullptr, Member(r, id)) << id;
    EXPECT_EQ(5u, ZelHashMapSize(&answer.properties.profiles.participantProfiles)) << "each muted microphone";

    /* The one request: the second page, from where the first ended (the visited room's get asked
       nothing before it). */
    ASSERT_TRUE(e2e::PollUntil([&] { return !Asked_(server).empty(); }));
    // A single entry means that the last page asked for no further one.
    EXPECT_EQ(std::vector<std::string>{"getLectureModeParticipants 3"}, Asked_(server));
}

/* The portal's mute and unmute of the user's own media change the user's profile against the
   default, and report the properties every time. */
TEST_F(ZelPortalMembershipProperties_, MediaControlFromPortal)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = OwnedRoom(m, "41");
    ASSERT_NE(nullptr, r);
    Listen(r);
    // The event names no room, so the membership applies it to the room the portal session is
    // joined to, which has to be r-9 here.
    ZelStringAssignCStr(&m->session.session->joinEntity.entityID, "r-9");
    ZelControlModes& defaults = Room(r)->roomProperties.profiles.defaultProfile.sourceModes;
    // With the camera off for all but the microphone left at its default, the two media show the
    // two sides of the rule.
    defaults.modes[2] = ZEL_SOURCECONTROLMODE_AlwaysOff;
    const struct
    {
        int32_t command, mediaType, index;
        ZelSourceControlMode expected; /* the user's mode afterwards; Default when no profile */
    } cases[] = {
        {1, 2, 2, ZEL_SOURCECONTROLMODE_Default}, /* camera already off for all */
        {1, 1, 0, ZEL_SOURCECONTROLMODE_AlwaysOff},
        {2, 1, 0, ZEL_SOURCECONTROLMODE_AlwaysOff}, /* unmute only lifts an all-off default */
        {2, 3, 2, ZEL_SOURCECONTROLMODE_AlwaysOn},
        {7, 1, 0, ZEL_SOURCECONTROLMODE_AlwaysOff},
    };
    size_t calls = 0;
    // The cases build on each other. Muting the camera makes no profile, as the default is off
    // already. Muting the microphone gives AlwaysOff, and the unmute leaves that, since the
    // default is not off. Unmuting the camera gives AlwaysOn against the off default, and the
    // unknown command 7 changes nothing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.command) + "/" + std::to_string(c.mediaType));
        ZelPortalMembershipOnMediaControl_(&m->session, c.command, c.mediaType, m);
        // One more call per event, including those that changed nothing.
        EXPECT_EQ(++calls, listener.Calls().size());
        /* The listener hears the properties as they now are. */
        EXPECT_EQ("properties" + ProfilesText_(&Room(r)->roomProperties), listener.Calls().back());
        ZelString key;
        ZelStringConstructCStr(&key, "User_41", allocator.get());
        auto* profiles = &Room(r)->roomProperties.profiles.participantProfiles;
        auto* n = ZelHashMapFind(profiles, &key);
        ZelStringDestruct(&key);
        EXPECT_EQ(c.expected, n != ZelHashMapEnd(profiles)
                                  ? n->element.value.profile.sourceModes.modes[c.index]
                                  : ZEL_SOURCECONTROLMODE_Default);
    }
}

/* ---- the conference ---- */

/* A conference-control member and a SCIP session played by the test: what was asked of them. */
struct FakeMember
{
    // The interface points to this count, so the tests can read how many holders the room has
    // left.
    ZelRefCounted refs;
    ZelCmcpMember iface;
    std::vector<std::string> calls;
    // The room knows only the interface inside the fake, so its offset is taken off to reach the
    // whole object. The pointer must therefore come from a FakeMember.
    static FakeMember* Of(ZelCmcpMember* m)
    {
        return reinterpret_cast<FakeMember*>(reinterpret_cast<char*>(m) - offsetof(FakeMember, iface));
    }
    // Agrees to everything. Where a test sees false, it was the room that refused and not the
    // member.
    static ZelBool Record(ZelCmcpMember* m, const std::string& call)
    {
        Of(m)->calls.push_back(call);
        return ZEL_TRUE;
    }
};

const ZelCmcpMemberOps kFakeMemberOps_ = []
{
    // Operations without a function stay null, so a room that starts to use another one needs it
    // added here first.
    ZelCmcpMemberOps t{};
    t.join = [](ZelCmcpMember* m, ZelCmcpMemberListener*) { return FakeMember::Record(m, "join"); };
    t.leave = [](ZelCmcpMember* m) { return FakeMember::Record(m, "leave"); };
    // Written as "close" to keep it apart from the session's "terminate".
    t.terminate = [](ZelCmcpMember* m) { FakeMember::Record(m, "close"); };
    t.selectLoudest = [](ZelCmcpMember* m, uint32_t n)
    { return FakeMember::Record(m, "loudest " + std::to_string(n)); };
    t.select = [](ZelCmcpMember* m, const uint32_t*, const uint8_t*, uint8_t shown, const ZelShowParameters*,
                  uint32_t n, ZelBool force)
    {
        // The shown and force values are written only when they differ from 1 and true, so the
        // join's call is "show 12" while a client's request with force off is "show 7 10".
        return FakeMember::Record(
            m, "show " + std::to_string(n) +
                   (shown != 1 || !force ? " " + std::to_string(shown) + std::to_string(force) : ""));
    };
    t.show = [](ZelCmcpMember* m, const ZelString* id, const ZelShowParameters* p)
    {
        // Of the parameters only the width is recorded, or 0 when none were given.
        return FakeMember::Record(m, std::string("source on ") + ZelStringCStr(id) + " " +
                                         std::to_string(p != nullptr ? p->windowSizeWidth : 0));
    };
    t.showOff = [](ZelCmcpMember* m, const ZelString* id)
    { return FakeMember::Record(m, std::string("source off ") + ZelStringCStr(id)); };
    t.showAuto = [](ZelCmcpMember* m, const ZelString* id)
    { return FakeMember::Record(m, std::string("source auto ") + ZelStringCStr(id)); };
    t.setDynamicView = [](ZelCmcpMember* m, ZelBool v)
    { return FakeMember::Record(m, "dynamic view " + std::to_string(v)); };
    t.setSelfView = [](ZelCmcpMember* m, int32_t v)
    { return FakeMember::Record(m, "self view " + std::to_string(v)); };
    t.setDisplayText = [](ZelCmcpMember* m, const char* text)
    { return FakeMember::Record(m, std::string("name ") + text); };

    // A recipient stands in brackets, so an empty one ("[]") can be told from none at all ("all");
    // for the chat these are very different, a private text to nobody known and a public one.
    t.sendGenericData =
        [](ZelCmcpMember* m, const char* from, const char* to, const char* type, const char* content)
    {
        return FakeMember::Record(m, std::string("data ") + from + " to " +
                                         (to != nullptr ? "[" + std::string(to) + "]" : "all") + " " + type +
                                         " " + content);
    };
    return t;
}();

// The counterpart for the SCIP session, with the same way from the interface back to the object.
struct FakeSession
{
    ZelRefCounted refs;
    ZelSignalingSession iface;
    std::vector<std::string> calls;
    static ZelBool Record(ZelSignalingSession* s, const std::string& call)
    {
        reinterpret_cast<FakeSession*>(reinterpret_cast<char*>(s) - offsetof(FakeSession, iface))
            ->calls.push_back(call);
        return ZEL_TRUE;
    }
};

const ZelSignalingSessionInterface kFakeSessionOps_ = []
{
    ZelSignalingSessionInterface t{};
    // Reports success without filling the description, which is enough to see that the room asked
    // for it and passed it on.
    t.GetRemoteDescription = [](ZelSignalingSession* s, ZelSessionDescription*)
    { return FakeSession::Record(s, "get description"); };
    t.AnswerUpdate = [](ZelSignalingSession* s, ZelBool accept)
    { return FakeSession::Record(s, "answer " + std::to_string(accept)); };
    t.Terminate = [](ZelSignalingSession* s) { return FakeSession::Record(s, "terminate"); };
    return t;
}();

class ZelPortalMembershipConference_ : public ZelPortalMembershipRoom_
{
  protected:
    void SetUp() override
    {
        ZelPortalMembershipRoom_::SetUp();
        // The fakes are members of the fixture, so the function for the last release does nothing:
        // a count that falls to zero must not free them.
        ZelRefCountedConstruct(&member.refs, [](ZelRefCounted*) {});
        member.iface = {&member.refs, &kFakeMemberOps_};
        ZelRefCountedConstruct(&session.refs, [](ZelRefCounted*) {});
        session.iface = {&session.refs, &kFakeSessionOps_};
    }
    /* Room "r-9", the portal's join entity, holding the fakes as a join leaves them. */
    ZelSignalingMembership* Joined(ZelPortalMembership* m, int32_t state)
    {
        ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-9"));
        if (r == nullptr)
            return nullptr;
        Listen(r);
        ZelStringAssignCStr(&m->session.session->joinEntity.entityID, "r-9");
        // The room will release what it holds, so it needs a reference on each fake in addition to
        // the fixture's own; the counts are 2 from here and 1 once the room has let go.
        ZelRefCountedAcquire(&member.refs);
        ZelRefCountedAcquire(&session.refs);
        Room(r)->member = &member.iface;
        Room(r)->session = &session.iface;
        // The state is simply set, which lets a test begin in the middle of a join or a conference
        // without going through one.
        Room(r)->state = state;
        ZelStringAssignCStr(&Room(r)->conferenceName, "Weekly");
        return r;
    }
    // Gives the address a real session would have been handed as its listener; the room's handlers
    // find the room from it.
    static ZelSignalingSessionListener* SessionEvents(ZelSignalingMembership* r)
    {
        return reinterpret_cast<ZelSignalingSessionListener*>(&Room(r)->sessionEvents);
    }
    static ZelCmcpMemberListener* MemberEvents(ZelSignalingMembership* r)
    {
        return reinterpret_cast<ZelCmcpMemberListener*>(&Room(r)->memberEvents);
    }
    static const ZelPortalMembershipMember* Member(ZelSignalingMembership* r, const char* id)
    {
        ZelString key;
        ZelStringConstructCStr(&key, id, ZelAllocatorGetDefault());
        auto* n = ZelHashMapFind(&Room(r)->members, &key);
        ZelStringDestruct(&key);
        return n != ZelHashMapEnd(&Room(r)->members) ? &n->element.value : nullptr;
    }
    /* Whatever a test left held goes back before the room does. */
    void Drop(ZelSignalingMembership* r)
    {
        if (Room(r)->member != nullptr)
            ZelRefCountedRelease(Room(r)->member->refCount);
        if (Room(r)->session != nullptr)
            ZelRefCountedRelease(static_cast<ZelRefCounted*>(Room(r)->session->refs));
        Room(r)->member = nullptr;
        Room(r)->session = nullptr;
    }
    FakeMember member;
    FakeSession session;
};

/* A join request for a room nobody holds is accepted and builds nothing. */
TEST_F(ZelPortalMembershipConference_, JoinRequestWithoutRoom)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelStringAssignCStr(&m->session.session->joinEntity.entityID, "nobody");
    // The conference's details may be null here because without a room they are not used; for a
    // room that exists the same call answers false, as the join timer's test shows.
    EXPECT_TRUE(ZelPortalMembershipJoinRequestFromPortal_(&m->session, nullptr, nullptr, nullptr, nullptr,
                                                          ZEL_FALSE, m));
    // The stack is made only when it is needed, and a request for nobody's room does not need it.
    EXPECT_EQ(nullptr, m->signalingStack);
}

/* The join request keeps the conference's fields, starts the stack and a SCIP session towards the
   router; the portal's leave request ends the media, and the session's end lets it go. */
TEST_F(ZelPortalMembershipConference_, JoinRequestStartsSession)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-9"));
    ASSERT_NE(nullptr, r);
    Listen(r);
    ZelStringAssignCStr(&m->session.session->joinEntity.entityID, "r-9");
    ZelUri router, me;
    ASSERT_NE(nullptr, ZelUriConstructCStr(&router, "scip:conf@127.0.0.1:9;transport=TCP", allocator.get()));
    ASSERT_NE(nullptr, ZelUriConstructCStr(&me, "scip:me@127.0.0.1;transport=TCP", allocator.get()));
    ZelPortalSessionJoinEvent event{};
    ZelStringConstructCStr(&event.conferenceId, "c-1", allocator.get());
    ZelString name;
    ZelStringConstructCStr(&name, "Weekly", allocator.get());
    EXPECT_TRUE(
        ZelPortalMembershipJoinRequestFromPortal_(&m->session, &router, &event, &me, &name, ZEL_FALSE, m));
    // The first accepted join creates the signaling stack; before it the membership has none.
    EXPECT_NE(nullptr, m->signalingStack);
    {
        // The session is starting on other threads, so the fields are read under the lock.
        ZelMutexHold hold(&Room(r)->lock);
        EXPECT_STREQ("c-1", ZelStringCStr(&Room(r)->conferenceId));
        EXPECT_STREQ("Weekly", ZelStringCStr(&Room(r)->conferenceName));
        EXPECT_STREQ("scip:me@127.0.0.1;transport=TCP", ZelStringCStr(&Room(r)->participantUri));
    }
    ZelPortalMembershipLeaveRequestFromPortal_(&m->session, 0, m);
    // The media end within the call, but the session goes only when its own end is reported, hence
    // the polling for that.
    EXPECT_EQ("media off 2", listener.Calls().back());
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexHold hold(&Room(r)->lock);
            return Room(r)->session == nullptr;
        },
        20));
    // Ending the conference does not leave the room: the user stays in it and could be joined
    // again.
    EXPECT_EQ(ZEL_PORTALROOM_InRoom, Room(r)->state);
    ZelStringDestruct(&name);
    ZelStringDestruct(&event.conferenceId);
    ZelUriDestruct(&me);
    ZelUriDestruct(&router);
}

/* The source and view requests reach the member once the join completed; before it they answer
   false, or keep the counts the join sends (the display name and a shown source go to any held
   member). */
TEST_F(ZelPortalMembershipConference_, ViewRequestsFollowTheConference)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_Joining);
    ASSERT_NE(nullptr, r);
    ZelString source;
    ZelStringConstructCStr(&source, "cam-2", allocator.get());
    ZelViewParameters wide{};
    wide.width = 640;
    const ZelViewParameters* view = &wide;
    // Each request runs twice, before and after the join completes, so it is kept as a callable
    // beside its expected answer and the line the member should get.
    struct Request
    {
        const char* what;
        std::function<ZelBool()> call;
        bool before;      /* its answer before the join completes */
        const char* sent; /* what the member receives in conference, or nullptr */
    };
    const Request requests[] = {
        {"show", [&] { return r->table->SetSourceOn(r, &source, view); }, true, "source on cam-2 640"},
        {"hide", [&] { return r->table->SetSourceOff(r, &source); }, false, "source off cam-2"},
        {"auto", [&] { return r->table->SetSourceAuto(r, &source); }, false, "source auto cam-2"},
        {"audio", [&] { return r->table->SetMaxAudioSources(r, 4); }, true, "loudest 4"},
        {"slots", [&] { return r->table->SetViewSlots(r, nullptr, 7, nullptr, 0, 1, 0); }, true, "show 7 10"},
        {"self view", [&] { return r->table->SetSelfViewPolicy(r, 2); }, false, "self view 2"},
        {"dynamic", [&] { return r->table->SetDynamicViewPolicy(r, ZEL_TRUE); }, false, "dynamic view 1"},
        {"name", [&] { return r->table->SetDisplayName(r, "Ann"); }, true, "name Ann"},
    };
    // The state is set back in each round because the round before ended in conference.
    for (const Request& q : requests)
    {
        SCOPED_TRACE(q.what);
        member.calls.clear();
        Room(r)->state = ZEL_PORTALROOM_Joining;
        EXPECT_EQ(q.before, q.call() != ZEL_FALSE);
        // The two exceptions reach the member even while joining; the others leave no line at the
        // member until the join is complete.
        const bool anyMember = std::string(q.what) == "show" || std::string(q.what) == "name";
        EXPECT_EQ(anyMember ? 1u : 0u, member.calls.size());
        member.calls.clear();
        Room(r)->state = ZEL_PORTALROOM_InConference;
        EXPECT_TRUE(q.call());
        EXPECT_EQ(std::vector<std::string>{q.sent}, member.calls);
    }
    /* The counts kept before the join are what the join sends. */
    EXPECT_EQ(4, Room(r)->maxAudioSources);
    EXPECT_EQ(7, Room(r)->maxShownSources);
    // The fixture's reference and the room's: none of the requests kept one of its own.
    EXPECT_EQ(2, member.refs.count.load());

    /* Without a member every request answers false and nothing is kept for a stopped room. */
    Drop(r);
    // The two counts are left out because a room stores them even without a member and so answers
    // true.
    for (const Request& q : requests)
        if (std::string(q.what) != "audio" && std::string(q.what) != "slots")
            EXPECT_FALSE(q.call()) << q.what;
    ZelPortalMembershipShutdown(m);
    EXPECT_FALSE(r->table->SetSourceOn(r, &source, view));
    EXPECT_FALSE(r->table->SetViewSlots(r, nullptr, 9, nullptr, 0, 1, 0));
    // The 9 was refused by the stopped room and did not replace the 7.
    EXPECT_EQ(7, Room(r)->maxShownSources);
    ZelStringDestruct(&source);
}

/* The member's events: a completed join enables media and passes the counts stored before it; a
   completed leave or the conference's end disables media and lets the member go. */
TEST_F(ZelPortalMembershipConference_, MemberEvents)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_Joining);
    ASSERT_NE(nullptr, r);
    // Still joining, so both counts are only stored; the join result has to pass them on.
    EXPECT_TRUE(r->table->SetMaxAudioSources(r, 5));
    EXPECT_TRUE(r->table->SetViewSlots(r, nullptr, 12, nullptr, 0, 1, 0));
    kZelPortalMembershipMemberEvents.joinResult(MemberEvents(r), &member.iface, 0);
    EXPECT_EQ(ZEL_PORTALROOM_InConference, Room(r)->state);
    // The self view goes first, then the stored counts in this order. The slots are sent with
    // force on, or the line would end in further digits.
    EXPECT_EQ((std::vector<std::string>{"self view 1", "loudest 5", "show 12"}), member.calls);
    EXPECT_EQ("media on", listener.Calls().back());

    kZelPortalMembershipMemberEvents.left(MemberEvents(r), &member.iface, ZEL_TRUE);
    EXPECT_EQ(ZEL_PORTALROOM_InRoom, Room(r)->state);
    EXPECT_EQ(nullptr, Room(r)->member);
    // The room closes the member before it gives up its reference; after this only the fixture's
    // is left.
    EXPECT_EQ("close", member.calls.back());
    EXPECT_EQ(1, member.refs.count.load());
    EXPECT_EQ("media off 0", listener.Calls().back());

    // The client's reasons are numbered differently: the tested 0, 2 and 6 come out one higher,
    // and 42, which has no counterpart, becomes 8.
    const std::pair<int32_t, const char*> removed[] = {
        {0, "media off 1"}, {2, "media off 3"}, {6, "media off 7"}, {42, "media off 8"}};
    for (const auto& c : removed)
    {
        // The event before took the member away, so each round gives the room a new reference and
        // pointer, as a new join would.
        ZelRefCountedAcquire(&member.refs);
        Room(r)->member = &member.iface;
        Room(r)->state = ZEL_PORTALROOM_InConference;
        kZelPortalMembershipMemberEvents.removed(MemberEvents(r), &member.iface, c.first);
        EXPECT_EQ(c.second, listener.Calls().back()) << c.first;
        EXPECT_EQ(ZEL_PORTALROOM_InRoom, Room(r)->state);
        EXPECT_EQ(nullptr, Room(r)->member);
    }
    EXPECT_EQ(1, member.refs.count.load());
    // The session outlasts the member and is let go only by its own end.
    Room(r)->sessionEvents->SessionStopped(SessionEvents(r), &session.iface);
    EXPECT_EQ(1, session.refs.count.load());
    Drop(r);
}

/* The session's events: acceptance hands the remote description on and joins the member under the
   conference's name; an offer asks for the local description and is answered; nothing is delivered
   out of a conference; the session's end leaves the room without session or roster. */
TEST_F(ZelPortalMembershipConference_, SessionEvents)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_Joining);
    ASSERT_NE(nullptr, r);
    const ZelSignalingSessionListenerTable& events = *Room(r)->sessionEvents;
    events.SessionAccepted(SessionEvents(r), &session.iface);
    // The name is set before the join, so the conference knows the member by it from the
    // beginning.
    EXPECT_EQ((std::vector<std::string>{"name Weekly", "join"}), member.calls);
    EXPECT_EQ((std::vector<std::string>{"remote description"}), listener.Calls());
    events.RemoteUpdated(SessionEvents(r), &session.iface, ZEL_TRUE);
    // An update hands over the remote description again; because it is an offer, the client's
    // local description is asked for too, and only then is the update answered.
    EXPECT_EQ((std::vector<std::string>{"remote description", "remote description", "local description"}),
              listener.Calls());
    EXPECT_EQ((std::vector<std::string>{"get description", "get description", "answer 1"}), session.calls);

    Room(r)->state = ZEL_PORTALROOM_InRoom;
    events.SessionDescription(SessionEvents(r), &session.iface, ZEL_TRUE);
    events.RemoteUpdated(SessionEvents(r), &session.iface, ZEL_TRUE);
    // Both events came while the room was in no conference, so the listener's list has not grown.
    EXPECT_EQ(3u, listener.Calls().size());

    Room(r)->state = ZEL_PORTALROOM_InConference;
    events.SessionTerminated(SessionEvents(r), &session.iface, 4);
    EXPECT_EQ(ZEL_PORTALROOM_InRoom, Room(r)->state);
    EXPECT_EQ(nullptr, Room(r)->session);
    // The room has given its reference back, and the fixture's is the one that remains.
    EXPECT_EQ(1, session.refs.count.load());
    Drop(r);
}

/* The join timer fails a join still waiting, and leaves a running conference alone. */
TEST_F(ZelPortalMembershipConference_, JoinTimer)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_InConference);
    ASSERT_NE(nullptr, r);
    // Called directly with the room as its user data. In a running conference it must do nothing,
    // because a timer can expire just as the join completes.
    joinRoomTimerExpired_(nullptr, Room(r));
    EXPECT_EQ(ZEL_PORTALROOM_InConference, Room(r)->state);
    EXPECT_TRUE(listener.Calls().empty());
    Room(r)->state = ZEL_PORTALROOM_Joining;
    joinRoomTimerExpired_(nullptr, Room(r));
    EXPECT_EQ(ZEL_PORTALROOM_InRoom, Room(r)->state);
    // The failed join leaves the user in the room and is reported once, with reason 3.
    EXPECT_EQ((std::vector<std::string>{"media failed 3"}), listener.Calls());
    Drop(r);
}

/* The room's own join timer runs that expiry on the owner's timer manager; the portal's join request
   and the owner's stop each stop one that is running. */
TEST_F(ZelPortalMembershipConference_, JoinTimerIsTheRoomsAndStopsOnJoinRequestAndStop)
{
    // In nanoseconds, so the timers started with it below cannot run out by themselves; if they
    // are inactive later, something stopped them.
    const ZelTime hour = 3600LL * 1000 * 1000 * 1000;
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_Joining);
    ASSERT_NE(nullptr, r);
    // One nanosecond, so that it expires at once, on the timer manager's thread.
    ASSERT_TRUE(ZelTimerStart(&Room(r)->joinTimer, 1));
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexHold hold(&Room(r)->lock);
            return Room(r)->state == ZEL_PORTALROOM_InRoom;
        },
        20));
    ZelTimerStop(&Room(r)->joinTimer);
    EXPECT_EQ((std::vector<std::string>{"media failed 3"}), listener.Calls());

    ASSERT_TRUE(ZelTimerStart(&Room(r)->joinTimer, hour));
    // The request fails for want of a router, but it has stopped the timer by then: the portal did
    // answer, which is all the timer waits for.
    EXPECT_FALSE(ZelPortalMembershipJoinRequestFromPortal_(&m->session, nullptr, nullptr, nullptr, nullptr,
                                                           ZEL_FALSE, m));
    EXPECT_FALSE(ZelTimerIsActive(&Room(r)->joinTimer));

    ASSERT_TRUE(ZelTimerStart(&Room(r)->joinTimer, hour));
    // The owner's stop must end the timer too, or it could expire later for a room that is no
    // longer in use.
    ZelPortalMembershipRoomMembershipStop_(Room(r));
    EXPECT_FALSE(ZelTimerIsActive(&Room(r)->joinTimer));
    Drop(r);
}

/* Chat: a public text goes to everybody; a private one goes to its recipient's uri (empty for an
   unknown id) and is shown to the sender too; the bare prefix is public. A text arriving from a
   member reaches the client with the member's id; one from nobody known is dropped. */
TEST_F(ZelPortalMembershipConference_, Chat)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_InConference);
    ASSERT_NE(nullptr, r);
    // The uri the conference knows the user by. It is the sender of each text, and the member with
    // this uri, User_41, is the one an echo is attributed to.
    ZelStringAssignCStr(&Room(r)->participantUri, "scip:me@x");
    ZelPortalMembershipMember me, other;
    ZelPortalMembershipMemberConstruct(&me, "User_41", "Me", "scip:me@x", "p41", allocator.get());
    ZelPortalMembershipMemberConstruct(&other, "User_2", "Two", "scip:u2@x", "p2", allocator.get());
    for (ZelPortalMembershipMember* x : {&me, &other})
    {
        ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry = {x->id, *x};
        ZelHashMapInsert(&Room(r)->members, &entry);
    }
    ZelPortalMembershipMemberDestruct(&other);
    ZelPortalMembershipMemberDestruct(&me);
    // A private text is a public one in form, with this prefix, the other side's id,
    // ":messageBody:" and the words. Sent to User_2 it names User_2, while the echo names User_41,
    // the sender.
    const std::string prefix =
        "SpecialMessage::msgClass:MSGCLASS_HUNTER:msgType:MSGTYPE_PRIVATE:msgExtraData:";
    const struct
    {
        std::string text;
        // The recipient as the fake member writes it: "all" for nobody in particular, otherwise
        // the uri in brackets.
        const char* sentTo;
        const char* body;
        const char* echo;
    } cases[] = {
        {"hello all", "all", "hello all", nullptr},
        {prefix + "User_2:messageBody:hi two", "[scip:u2@x]", "hi two",
         "message User_41 self: "
         "SpecialMessage::msgClass:MSGCLASS_HUNTER:msgType:MSGTYPE_PRIVATE:msgExtraData:"
         "User_41:messageBody:hi two"},
        {prefix + "User_9:messageBody:anyone", "[]", "anyone",
         "message User_41 self: "
         "SpecialMessage::msgClass:MSGCLASS_HUNTER:msgType:MSGTYPE_PRIVATE:msgExtraData:"
         "User_41:messageBody:anyone"},
        {prefix, "all", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const size_t heard = listener.Calls().size();
        member.calls.clear();
        EXPECT_TRUE(r->table->SendMessage(r, c.text.c_str()));
        ASSERT_EQ(1u, member.calls.size());
        const std::string& sent = member.calls[0];
        // A position of 0 means that the line begins with this text, so sender, recipient and type
        // are checked together.
        EXPECT_EQ(0u, sent.find(std::string("data scip:me@x to ") + c.sentTo + " ConfMsg ")) << sent;
        // For the bare prefix there are no separate words, so the prefix itself must be in what
        // was sent.
        EXPECT_NE(std::string::npos, sent.find(c.body != nullptr ? c.body : prefix.c_str())) << sent;
        if (c.echo != nullptr)
        {
            // Only a private text is echoed by the room; a public one adds no line here.
            ASSERT_EQ(heard + 1, listener.Calls().size());
            EXPECT_EQ(c.echo, listener.Calls().back());
        }
        else
            EXPECT_EQ(heard, listener.Calls().size());
    }
    // Each text sent takes one number, the private and the bare ones included.
    EXPECT_EQ(4u, Room(r)->messageSequence);

    /* What the first send put on the wire, arriving from the other member and from a stranger. */
    member.calls.clear();
    ASSERT_TRUE(r->table->SendMessage(r, "over the wire"));
    const std::string sent = member.calls[0];
    // Skips the 9 characters of the type and its blanks, leaving the XML exactly as the room wrote
    // it. Using it as input below checks that the room reads its own format.
    const std::string xml = sent.substr(sent.find(" ConfMsg ") + 9);
    ZelString from, type, payload;
    // Written in small letters on purpose: the type is recognised without regard to case.
    ZelStringConstructCStr(&type, "confmsg", allocator.get());
    ZelStringConstructCStr(&payload, xml.c_str(), allocator.get());
    for (const char* sender : {"scip:u2@x", "scip:stranger@x"})
    {
        ZelStringConstructCStr(&from, sender, allocator.get());
        kZelPortalMembershipMemberEvents.genericData(MemberEvents(r), &member.iface, &from, nullptr, &type,
                                                     &payload);
        ZelStringDestruct(&from);
    }
    // Neither a foreign document nor a null payload may reach the listener.
    ZelStringAssignCStr(&payload, "<not-a-message/>");
    kZelPortalMembershipMemberEvents.genericData(MemberEvents(r), &member.iface, nullptr, nullptr, &type,
                                                 &payload);
    kZelPortalMembershipMemberEvents.genericData(MemberEvents(r), &member.iface, nullptr, nullptr, &type,
                                                 nullptr);
    ZelStringDestruct(&payload);
    ZelStringDestruct(&type);
    const std::vector<std::string> calls = listener.Calls();
    EXPECT_EQ("message User_2: over the wire", calls.back());
    // Exactly once, although two senders delivered it: the stranger matches no member and is
    // dropped.
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "message User_2: over the wire"));

    Drop(r);
    const uint32_t sequence = Room(r)->messageSequence;
    EXPECT_FALSE(r->table->SendMessage(r, "nobody to carry it"));
    /* A text that went nowhere uses no sequence number. */
    EXPECT_EQ(sequence, Room(r)->messageSequence);
}

/* The conference's roster: members named by the roster are joined (named now) or updated, the others
   leave; changes count only in a conference; selections are named by member id. */
TEST_F(ZelPortalMembershipConference_, Roster)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_Joining);
    ASSERT_NE(nullptr, r);
    // Makes User_2 the user's own entry, which shows as the star in the lines below.
    ZelStringAssignCStr(&Room(r)->participantUri, "u2");
    // User_1 has a name already and the other two do not. This decides how the roster reports
    // them: a nameless member counts as joined when the roster names it, a named one as updated.
    const char* people[][3] = {{"User_1", "One", "u1"}, {"User_2", "", "u2"}, {"User_3", "", "u3"}};
    for (auto& who : people)
    {
        ZelPortalMembershipMember x;
        ZelPortalMembershipMemberConstruct(&x, who[0], who[1], who[2], "", allocator.get());
        ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry = {x.id, x};
        ZelHashMapInsert(&Room(r)->members, &entry);
        ZelPortalMembershipMemberDestruct(&x);
    }
    // The vector is made with new and has contents of its own, so the pointer it returns carries a
    // deleter that destroys the contents before the object.
    auto infos = [&](std::initializer_list<std::pair<const char*, const char*>> list)
    {
        auto* v = new ZelVector<ZelParticipantInfo>;
        ZelVectorConstructEmpty(v, allocator.get());
        for (const auto& p : list)
        {
            ZelParticipantInfo info;
            ZelParticipantInfoConstruct(&info, p.first, allocator.get());
            ZelStringAssignCStr(&info.label, p.second);
            ZelVectorPushBack(v, &info);
            ZelParticipantInfoDestruct(&info);
        }
        return std::unique_ptr<ZelVector<ZelParticipantInfo>, void (*)(ZelVector<ZelParticipantInfo>*)>(
            v, [](ZelVector<ZelParticipantInfo>* x) { ZelVectorDestruct(x), delete x; });
    };
    auto roster = infos({{"u1", "Uno"}, {"u2", "Dos"}, {"u9", "Nine"}});
    {
        // A camera for u2 alone, so the check further down can tell that sources are kept with the
        // right member.
        ZelString sourceId;
        ZelStringConstructCStr(&sourceId, "cam-2", allocator.get());
        ZelSource camera;
        ASSERT_NE(nullptr, ZelSourceConstruct(&camera, ZEL_SOURCETYPE_InteractiveVideo, &sourceId, allocator.get()));
        ASSERT_TRUE(ZelVectorPushBack(&roster->begin[1].sources, &camera));
        ZelSourceDestruct(&camera);
        ZelStringDestruct(&sourceId);
    }
    kZelPortalMembershipMemberEvents.roster(MemberEvents(r), &member.iface, roster.get());
    std::vector<std::string> calls = listener.Calls();
    ASSERT_EQ(2u, calls.size());
    // User_2 gets its name from the label and is added. User_1 keeps "One" against the label "Uno"
    // and is updated. User_3 is not in the roster and leaves. The entry u9 belongs to no member
    // and is not among the participants.
    EXPECT_EQ("participants User_2=Dos*|User_1=One|User_3=", calls[0]);
    // The sources do include u9, under its uri. The dashes are null lists, as a full roster
    // reports all of its sources as added.
    EXPECT_EQ("sources User_1,User_2*,u9|-|-", calls[1]);
    EXPECT_EQ(nullptr, Member(r, "User_3"));
    EXPECT_STREQ("Dos", ZelStringCStr(&Member(r, "User_2")->name));
    ASSERT_EQ(1u, ZelVectorSize(&Member(r, "User_2")->sources)) << "the member keeps its roster sources";
    EXPECT_EQ(0u, ZelVectorSize(&Member(r, "User_1")->sources));

    // The same change is delivered twice, first while joining and then in conference; only the
    // second may count.
    auto removed = infos({{"u1", ""}});
    kZelPortalMembershipMemberEvents.rosterChange(MemberEvents(r), &member.iface, nullptr, nullptr,
                                                  removed.get());
    EXPECT_EQ(2u, listener.Calls().size()) << "no change outside a conference";
    Room(r)->state = ZEL_PORTALROOM_InConference;
    kZelPortalMembershipMemberEvents.rosterChange(MemberEvents(r), &member.iface, nullptr, nullptr,
                                                  removed.get());
    calls = listener.Calls();
    ASSERT_EQ(4u, calls.size());
    // Both leading lists are empty and not null. The leaver is shown with its uri as the name, not
    // with "One", as the entry that reported it has no label.
    EXPECT_EQ("participants ||User_1=u1", calls[2]);
    EXPECT_EQ("sources ||User_1", calls[3]);
    EXPECT_EQ(nullptr, Member(r, "User_1"));

    ZelString selected[2];
    ZelStringConstructCStr(&selected[0], "u2", allocator.get());
    ZelStringConstructCStr(&selected[1], "u9", allocator.get());
    kZelPortalMembershipMemberEvents.selection(MemberEvents(r), &member.iface, selected, 2);
    // A null selection stays null whatever count comes with it, and the listener is not made to
    // read three ids from it.
    kZelPortalMembershipMemberEvents.selection(MemberEvents(r), &member.iface, nullptr, 3);
    // The ids are translated in a copy: User_2 is what the listener heard, but the conference's
    // own array still says u2.
    EXPECT_STREQ("u2", ZelStringCStr(&selected[0])) << "the caller's array is left as it was";
    ZelStringDestruct(&selected[1]);
    ZelStringDestruct(&selected[0]);
    calls = listener.Calls();
    EXPECT_EQ("selected User_2,u9", calls[4]);
    EXPECT_EQ("selected null", calls[5]);
    Drop(r);
}

/* Members User_1 "One" at u1, User_2 and User_3 unnamed at u2 and u3. */
void ThreeMembers_(ZelPortalMembershipRoomMembership* room, ZelAllocator* allocator)
{
    // Cleared first, so each round of the memory tests starts from the same three members whatever
    // the last round removed.
    ZelHashMapClear(&room->members);
    const char* people[][3] = {{"User_1", "One", "u1"}, {"User_2", "", "u2"}, {"User_3", "", "u3"}};
    for (auto& who : people)
    {
        ZelPortalMembershipMember x;
        ZelPortalMembershipMemberConstruct(&x, who[0], who[1], who[2], "", allocator);
        ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry = {x.id, x};
        ZelHashMapInsert(&room->members, &entry);
        ZelPortalMembershipMemberDestruct(&x);
    }
}

/* Runs an event with the room's own allocations failing after n; true when one of them failed (or
   the n-th was the last asked for). Every block it took is back afterwards. */
template <typename Event>
bool WhenMemoryRunsOut_(ZelPortalMembershipRoomMembership* room, int n, Event event)
{
    // Meant for events that run to their end on this thread, since the room's allocator is
    // exchanged only while the event lasts.
    ZelTestAllocator pressed;
    ZelAllocator* kept = room->allocator;
    room->allocator = pressed.get();
    pressed.FailAfter(n);
    event();
    // Read before Heal, which ends the countdown. At 0 the allowance was used up: either an
    // allocation failed or the last one allowed was just enough, and then the caller simply runs
    // one more round.
    const bool failed = pressed.failAfter == 0;
    pressed.Heal();
    // Put back before the local allocator disappears, or the room would go on allocating from a
    // destroyed object.
    room->allocator = kept;
    // Anything the event keeps for longer must not come from this allocator, and whatever it took
    // for its own work must be returned on the failing paths too.
    EXPECT_EQ(0u, pressed.LiveCount());
    return failed;
}

/* A roster event whose allocations run out, one more allowed each round: a member the roster names
   never leaves, and one that leaves is reported as leaving. */
TEST_F(ZelPortalMembershipConference_, RosterWhenMemoryRunsOut)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_InConference);
    ASSERT_NE(nullptr, r);
    ZelStringAssignCStr(&Room(r)->participantUri, "u2");
    // Entries without labels, built outside the pressed allocator, so that only the room's own
    // work can fail.
    ZelVector<ZelParticipantInfo> roster;
    ZelVectorConstructEmpty(&roster, allocator.get());
    for (const char* uri : {"u1", "u2", "u9"})
    {
        ZelParticipantInfo info;
        ZelParticipantInfoConstruct(&info, uri, allocator.get());
        ZelVectorPushBack(&roster, &info);
        ZelParticipantInfoDestruct(&info);
    }
    for (int n = 0;; ++n)
    {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 1000);
        ThreeMembers_(Room(r), allocator.get());
        // Marks where this round's lines begin in a list that grows from round to round.
        const size_t before = listener.Calls().size();
        const bool failed = WhenMemoryRunsOut_(
            Room(r), n,
            [&] { kZelPortalMembershipMemberEvents.roster(MemberEvents(r), &member.iface, &roster); });
        // Both are named by the roster. Taking a failed lookup or copy for an absence would remove
        // them.
        EXPECT_NE(nullptr, Member(r, "User_1"));
        EXPECT_NE(nullptr, Member(r, "User_2"));
        std::vector<std::string> calls = listener.Calls();
        bool leftReported = false;
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].rfind("participants ", 0) == 0)
                leftReported |= calls[i].substr(calls[i].rfind('|')).find("User_3") != std::string::npos;
        // The two have to agree in both directions: a member that vanished without a report is as
        // wrong as a reported one that is still there.
        EXPECT_EQ(Member(r, "User_3") == nullptr, leftReported) << ::testing::PrintToString(calls);
        if (!failed)
        {
            // With enough memory the event gives its two full lines, participants and sources, and
            // the loop ends.
            ASSERT_EQ(before + 2, calls.size());
            // Without a label the uri serves as the name of User_2, while User_1 again keeps its
            // own.
            EXPECT_EQ("participants User_2=u2*|User_1=One|User_3=", calls[before]);
            break;
        }
    }
    ZelVectorDestruct(&roster);
    Drop(r);
}

/* A selection whose allocations run out: the listener hears a leading part of it, never more ids than
   it is given. */
TEST_F(ZelPortalMembershipConference_, SelectionWhenMemoryRunsOut)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_InConference);
    ASSERT_NE(nullptr, r);
    ThreeMembers_(Room(r), allocator.get());
    ZelString selected[3];
    // Two members with a stranger between them, so a cut may fall before, on or after an id that
    // is not translated.
    const char* uris[] = {"u2", "u9", "u3"};
    for (int i = 0; i < 3; ++i)
        ZelStringConstructCStr(&selected[i], uris[i], allocator.get());
    const std::string full = "User_2,u9,User_3";
    for (int n = 0;; ++n)
    {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 1000);
        const size_t before = listener.Calls().size();
        const bool failed = WhenMemoryRunsOut_(
            Room(r), n,
            [&] { kZelPortalMembershipMemberEvents.selection(MemberEvents(r), &member.iface, selected, 3); });
        std::vector<std::string> calls = listener.Calls();
        // One call per event even when memory runs out: the listener always hears of the
        // selection, if only a part of it.
        ASSERT_EQ(before + 1, calls.size());
        const std::string heard = calls.back().substr(strlen("selected "));
        if (!failed)
        {
            EXPECT_EQ(full, heard);
            break;
        }
        // The comma added to both sides lets only whole ids match: "User_2" and "User_2,u9" are
        // leading parts, "User_2,u" is not. An empty text does not pass either, so having nothing
        // to tell must be heard as null.
        EXPECT_TRUE(heard == "null" || (full + ",").rfind(heard + ",", 0) == 0) << heard;
    }
    for (ZelString& uri : selected)
        ZelStringDestruct(&uri);
    Drop(r);
}

/* A conference-data Notify with Add items of the participant table: {alt id, user id, uri}. */
std::string ConfData_(std::initializer_list<std::array<const char*, 3>> items, const char* type = "Notify")
{
    // The message type can be changed, so that the same items can be sent in a message the room
    // has to ignore.
    std::string xml = std::string("<ConfDataMessage xmlns=\"https://quilo.example/ZelCsConfDataParser.xsd\">"
                                  "<Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>") +
                      type + "</MessageType><ParticipantTable><Full>false</Full><Updates>";
    // The endpoint id is derived from the alt id, "e-a1" for "a1", which keeps the entries of one
    // table distinct.
    for (const auto& item : items)
        xml += std::string("<Participants><InfoType>Add</InfoType><AltId>") + item[0] + "</AltId><EndpointId>e-" +
               item[0] + "</EndpointId><ParticipantUri>" + item[2] + "</ParticipantUri><UserId>" + item[1] +
               "</UserId><ClientType>None</ClientType><Clearance>None</Clearance><Job>None</Job>"
               "<VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked>"
               "<ShareBlocked>false</ShareBlocked></Participants>";
    return xml + "</Updates></ParticipantTable></ConfDataMessage>";
}

/* Conference data names the members: an Add of user "A:P:U" is "User_U" (or "Guest_P" for user 0)
   with participant id P; a user id without colon is the participant id, and the uri stands for the
   user. A later Add of a known member only moves its uri. Data with a sender, other than a Notify or
   not a message at all changes nothing. */
TEST_F(ZelPortalMembershipConference_, ConfDataAddTable)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    ZelSignalingMembership* r = Joined(m, ZEL_PORTALROOM_InConference);
    ASSERT_NE(nullptr, r);
    // The sender is passed as null unless one is given, because conference data counts only when
    // it comes from the conference itself and not from a participant.
    auto deliver = [&](const char* type, const std::string& payload, const char* sender = nullptr)
    {
        ZelString from, name, text;
        ZelStringConstructCStr(&from, sender != nullptr ? sender : "", allocator.get());
        ZelStringConstructCStr(&name, type, allocator.get());
        ZelStringConstructCStr(&text, payload.c_str(), allocator.get());
        kZelPortalMembershipMemberEvents.genericData(MemberEvents(r), &member.iface,
                                                     sender != nullptr ? &from : nullptr, nullptr, &name, &text);
        ZelStringDestruct(&text);
        ZelStringDestruct(&name);
        ZelStringDestruct(&from);
    };
    // Writes a member as uri, participant id and quoted name, or "-" when there is none, so one
    // comparison covers all three fields.
    auto described = [&](const char* id) -> std::string
    {
        ZelMutexHold hold(&Room(r)->lock);
        const ZelPortalMembershipMember* x = Member(r, id);
        return x == nullptr ? "-"
                            : std::string(ZelStringCStr(&x->uri)) + " " + ZelStringCStr(&x->participantId) + " '" +
                                  ZelStringCStr(&x->name) + "'";
    };
    deliver("confdata", ConfData_({{"a1", "x:p1:41", "scip:u41@x"},
                                   {"a2", "x:p2:0", "scip:g2@x"},
                                   {"a3", "solo", "scip:solo@x"}}));
    // "x:p1:41" gives User_41 with p1. "x:p2:0" has user 0 and becomes Guest_p2. "solo" has no
    // colon, so it is the participant id itself and the uri takes the user's place in the member
    // id.
    const std::pair<const char*, const char*> added[] = {
        {"User_41", "scip:u41@x p1 ''"},
        {"Guest_p2", "scip:g2@x p2 ''"},
        {"User_scip:solo@x", "scip:solo@x solo ''"},
    };
    for (const auto& c : added)
        EXPECT_EQ(c.second, described(c.first)) << c.first;
    EXPECT_EQ(3u, ZelHashMapSize(&Room(r)->members));

    // The type is in another case than in the first delivery, and both are accepted. The user is
    // 41 again, so this is the known member: the uri moves, while p1 stays although the data says
    // p9.
    deliver("ConfData", ConfData_({{"a4", "y:p9:41", "scip:moved@x"}}));
    EXPECT_EQ("scip:moved@x p1 ''", described("User_41"));
    EXPECT_EQ(3u, ZelHashMapSize(&Room(r)->members));

    // Each rejected message would add a user not seen so far, 55 or 56, so accepting one would
    // show both by name and in the count of members.
    deliver("ConfData", ConfData_({{"a5", "x:p5:55", "scip:u55@x"}}), "scip:someone@x");
    deliver("ConfData", ConfData_({{"a6", "x:p6:56", "scip:u56@x"}}, "Sub"));
    deliver("ConfData", "<ConfDataMessage/>");
    deliver("ConfData", "not xml at all");
    EXPECT_EQ("-", described("User_55"));
    EXPECT_EQ("-", described("User_56"));
    EXPECT_EQ(3u, ZelHashMapSize(&Room(r)->members));
    Drop(r);
}

/* A join over the real road: the portal's join request opens a SCIP session to the router and
   joins its conference through a conference-control member carried by that session. The join
   completes with the values stored before it, the router's roster reaches the room, chat goes
   both ways, and the portal's leave ends the member and the session at the router. */
TEST_F(ZelPortalMembershipConference_, JoinOverScipWithRosterAndChat)
{
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    cmcptest::ScipRouter router;
    ASSERT_TRUE(router.Start(ZelTcpTransportGetTransport(&tcp), Timers()));
    const std::string me = "scip:me@127.0.0.1;transport=TCP";
    // Answers the router when it needs the conference's roster. An entry that cannot be added is
    // remembered in ok, but the rest are still tried.
    router.room.roster = [&](ZelVector<ZelParticipantInfo>* out)
    {
        bool ok = true;
        for (const char* id : {me.c_str(), "scip:u2@x"})
        {
            ZelParticipantInfo info;
            ZelParticipantInfoConstruct(&info, id, ZelAllocatorGetDefault());
            ok = ZelVectorPushBack(out, &info) && ok;
            ZelParticipantInfoDestruct(&info);
        }
        return ok;
    };

    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-9"));
    ASSERT_NE(nullptr, r);
    Listen(r);
    ZelStringAssignCStr(&m->session.session->joinEntity.entityID, "r-9");
    const char* people[][3] = {{"User_41", "Me", me.c_str()}, {"User_2", "Two", "scip:u2@x"}};
    // The members are put in place by hand, with the uris the roster will use, because the room
    // matches the two by uri.
    for (const auto& who : people)
    {
        ZelPortalMembershipMember x;
        ZelPortalMembershipMemberConstruct(&x, who[0], who[1], who[2], "", allocator.get());
        ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry = {x.id, x};
        ZelHashMapInsert(&Room(r)->members, &entry);
        ZelPortalMembershipMemberDestruct(&x);
    }
    // Given before there is a conference; the router must hear it as "speakers 5" once the join is
    // complete.
    EXPECT_TRUE(r->table->SetMaxAudioSources(r, 5));

    ZelUri routerUri, meUri;
    ASSERT_NE(nullptr, ZelUriConstructCStr(&routerUri, router.Uri().c_str(), allocator.get()));
    ASSERT_NE(nullptr, ZelUriConstructCStr(&meUri, me.c_str(), allocator.get()));
    ZelPortalSessionJoinEvent event{};
    ZelStringConstructCStr(&event.conferenceId, "c-1", allocator.get());
    ZelString name;
    ZelStringConstructCStr(&name, "Weekly", allocator.get());
    EXPECT_TRUE(
        ZelPortalMembershipJoinRequestFromPortal_(&m->session, &routerUri, &event, &meUri, &name, ZEL_FALSE, m));
    // The join has come through to the router's side at this point but is not completed: it stays
    // pending until the test accepts it below.
    ZelCmcpServerMemberInterface* server = router.handler.WaitMember();
    ASSERT_NE(nullptr, server);
    EXPECT_EQ("c-1", router.handler.conferences[0]);
    EXPECT_EQ("Weekly", cmcptest::OptionalText(server->ops->getDisplayText(server)));
    ASSERT_TRUE(server->ops->accept(server));
    // Looks for the line anywhere in the list, because the order of events from different threads
    // is not fixed.
    auto heard = [&](const std::string& line)
    {
        return e2e::PollUntil(
            [&]
            {
                const std::vector<std::string> all = listener.Calls();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            60);
    };
    EXPECT_TRUE(heard("media on")) << ::testing::PrintToString(listener.Calls());
    /* The listener hears of the media just before the room takes its state, on the member's thread. */
    EXPECT_TRUE(e2e::PollUntil([&] {
        ZelMutexHold hold(&Room(r)->lock);
        return Room(r)->state == ZEL_PORTALROOM_InConference;
    })) << Room(r)->state;
    EXPECT_TRUE(router.Heard("selfView 1")) << ::testing::PrintToString(router.room.All());
    EXPECT_TRUE(router.Heard("speakers 5")) << ::testing::PrintToString(router.room.All());
    // Both members had names already, so the roster updates them and adds no one; the user's own
    // entry has the star.
    EXPECT_TRUE(heard("participants |User_41=Me*,User_2=Two|")) << ::testing::PrintToString(listener.Calls());

    /* Slot 5 finds the stack's session by its id. */
    ZelSignalingSession* started = nullptr;
    {
        ZelMutexHold hold(&Room(r)->lock);
        started = Room(r)->session;
        // The reference is taken under the lock, so the session cannot go between reading the
        // pointer and using it.
        if (started != nullptr)
            ZelRefCountedAcquire(static_cast<ZelRefCounted*>(started->refs));
    }
    ASSERT_NE(nullptr, started);
    ZelString id;
    ZelStringConstructDefault(&id, allocator.get());
    ASSERT_TRUE(started->table->GetId(started, &id, ZEL_TRUE));
    ZelSignalingSession* found = user->table->FindSession(user, &id);
    EXPECT_EQ(started, found);
    // The lookup returns a reference of its own, to be released apart from the one taken above.
    if (found != nullptr)
        ZelRefCountedRelease(static_cast<ZelRefCounted*>(found->refs));
    // An id that no session has gives null, not the room's only session.
    ZelStringAssignCStr(&id, "4000000");
    EXPECT_EQ(nullptr, user->table->FindSession(user, &id));
    ZelStringDestruct(&id);
    ZelRefCountedRelease(static_cast<ZelRefCounted*>(started->refs));

    /* Chat: ours reaches the router from our uri; one the router passes on from a member shows. */
    ASSERT_TRUE(r->table->SendMessage(r, "hello all"));
    std::string sent;
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            for (const std::string& line : router.room.All())
                if (line.rfind("generic " + me + " - ConfMsg ", 0) == 0)
                    sent = line.substr(line.find(" ConfMsg ") + 9);
            return !sent.empty();
        },
        60))
        << ::testing::PrintToString(router.room.All());
    EXPECT_NE(std::string::npos, sent.find("hello all"));
    // The same text goes back as if User_2 had written it, so the room must name the sender by the
    // uri it came from and not by its content.
    ASSERT_TRUE(server->ops->sendGenericData(server, "scip:u2@x", nullptr, "ConfMsg", sent.c_str()));
    EXPECT_TRUE(heard("message User_2: hello all")) << ::testing::PrintToString(listener.Calls());

    ZelPortalMembershipLeaveRequestFromPortal_(&m->session, 0, m);
    EXPECT_TRUE(heard("media off 2"));
    EXPECT_TRUE(router.Heard("terminated 3")) << ::testing::PrintToString(router.room.All());
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexHold hold(&Room(r)->lock);
            // Member and session end on their own threads. Both have to be gone before the router
            // stops and the uris are destroyed.
            return Room(r)->session == nullptr && Room(r)->member == nullptr;
        },
        60));
    router.Stop();
    ZelStringDestruct(&name);
    ZelStringDestruct(&event.conferenceId);
    ZelUriDestruct(&meUri);
    ZelUriDestruct(&routerUri);
}


/* The client core's room over the membership: what a user of the room hears, one line each. */
struct RoomUpcalls
{
    // The callbacks come from the timer, transport and test threads, so the list is never touched
    // without this.
    std::mutex m;
    std::vector<std::string> lines;

    void Note(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(line);
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines;
    }
    // Waits for the line to appear at any position; it says nothing about what came before or
    // after it.
    bool Heard(const std::string& line)
    {
        return e2e::PollUntil(
            [&]
            {
                const std::vector<std::string> all = All();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            60);
    }
    static RoomUpcalls* Of(void* d) { return static_cast<RoomUpcalls*>(d); }
    /* The room's own callbacks carry no user data. */
    static RoomUpcalls* current;
    // For the callbacks of the room itself, which are plain functions and find the recorder
    // through current.
    static void Install(const ZelRoom* room)
    {
        ZelRoomSetPropertiesChangedCallback(room, [](const ZelRoom*, const ZelRoomProperties* p)
                                            { current->Note("PropertiesChanged:" + ProfilesText_(p)); });
        ZelRoomSetDeleteResultCallback(room, [](const ZelRoom*, ZelRoomDeleteResult result)
                                       { current->Note("Deleted:" + std::to_string(result)); });
    }
    // For the callbacks of the client user, which hand back the pointer stored here; the recorder
    // has to outlive that client.
    void Install(ZelClientUserCallbacks* c)
    {
        c->userData = this;
        c->RoomEntered = [](ZelClientUser*, const ZelRoom*, void* d) { Of(d)->Note("RoomEntered"); };
        c->RoomExited = [](ZelClientUser*, const ZelRoom*, int32_t r, void* d)
        { Of(d)->Note("RoomExited:" + std::to_string(r)); };
        c->ParticipantAdded = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d)
        { Of(d)->Note(std::string("ParticipantAdded:") + ZelRemoteParticipantGetIdCStr(p)); };
        // A participant is noted by id only, since the tests compare no other part of it here.
        c->ParticipantRemoved = [](ZelClientUser*, const ZelRoom*, const ZelRemoteParticipant* p, void* d)
        { Of(d)->Note(std::string("ParticipantRemoved:") + ZelRemoteParticipantGetIdCStr(p)); };
    }
};

RoomUpcalls* RoomUpcalls::current = nullptr;

/* A client room over the membership, entered, joined to a conference over SCIP with the real
   conference-control member: the router's roster becomes the room's participants, the room's
   maximum of audio sources reaches the router, a moderator's mute reaches the room as its
   properties, the room's leave ends the member there, and the room's deletion is reported. */
TEST_F(ZelPortalMembershipConference_, AClientRoomEntersFollowsTheRosterAndLeavesOverScip)
{
    ASSERT_TRUE(ZelClientInitialize());
    ZelPortalMembership* m = Build();
    ASSERT_NE(nullptr, m);
    const std::string me = "scip:me@127.0.0.1;transport=TCP"; /* before the router, whose threads read it */
    cmcptest::ScipRouter router;
    ASSERT_TRUE(router.Start(ZelTcpTransportGetTransport(&tcp), Timers()));
    router.room.roster = [&](ZelVector<ZelParticipantInfo>* out)
    {
        bool ok = true;
        for (const char* id : {me.c_str(), "scip:u2@x"})
        {
            ZelParticipantInfo info;
            ZelParticipantInfoConstruct(&info, id, ZelAllocatorGetDefault());
            ok = ZelVectorPushBack(out, &info) && ok;
            ZelParticipantInfoDestruct(&info);
        }
        return ok;
    };
    // The hook is not installed in this test: the client room brings its own listener when it
    // enters, and the recorder sits behind that.
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-9"));
    ASSERT_NE(nullptr, r);
    ZelStringAssignCStr(&m->session.session->joinEntity.entityID, "r-9");
    const char* people[][3] = {{"User_41", "Me", me.c_str()}, {"User_2", "Two", "scip:u2@x"}};
    for (const auto& who : people)
    {
        ZelPortalMembershipMember x;
        ZelPortalMembershipMemberConstruct(&x, who[0], who[1], who[2], "", allocator.get());
        ZelHashMapEntry<ZelString, ZelPortalMembershipMember> entry = {x.id, x};
        ZelHashMapInsert(&Room(r)->members, &entry);
        ZelPortalMembershipMemberDestruct(&x);
    }

    RoomUpcalls heard;
    ZelClientUser client;
    ASSERT_NE(nullptr, ZelClientUserConstruct(&client, Timers(), nullptr, nullptr, nullptr, ZelAllocatorGetDefault()));
    ZelClientUserCallbacks callbacks{};
    heard.Install(&callbacks);
    ZelClientUserSetCallbacks(&client, &callbacks);
    ZelRoom room;
    ASSERT_NE(nullptr, ZelRoomConstructFromMembership(&room, &client, r, ZEL_TRUE, nullptr, nullptr,
                                                      ZelAllocatorGetDefault()));
    // Set on the client's room before it enters, so it travels through the membership's stored
    // count and reaches the router with the join.
    EXPECT_TRUE(ZelRoomSetMaxAudioSources(&room, 4));
    ASSERT_TRUE(ZelRoomEnter(&room));
    EXPECT_TRUE(heard.Heard("RoomEntered")) << ::testing::PrintToString(heard.All());
    // Entering needs no conference; the portal's join request comes only afterwards.
    EXPECT_EQ(ZEL_ROOMENTERSTATE_Entered, ZelRoomGetEnterState(&room));

    ZelUri routerUri, meUri;
    ASSERT_NE(nullptr, ZelUriConstructCStr(&routerUri, router.Uri().c_str(), allocator.get()));
    ASSERT_NE(nullptr, ZelUriConstructCStr(&meUri, me.c_str(), allocator.get()));
    ZelPortalSessionJoinEvent event{};
    ZelStringConstructCStr(&event.conferenceId, "c-1", allocator.get());
    ZelString name;
    ZelStringConstructCStr(&name, "Weekly", allocator.get());
    EXPECT_TRUE(
        ZelPortalMembershipJoinRequestFromPortal_(&m->session, &routerUri, &event, &meUri, &name, ZEL_FALSE, m));
    ZelCmcpServerMemberInterface* server = router.handler.WaitMember();
    ASSERT_NE(nullptr, server);
    EXPECT_EQ("c-1", router.handler.conferences[0]);
    ASSERT_TRUE(server->ops->accept(server));
    EXPECT_TRUE(router.Heard("speakers 4")) << ::testing::PrintToString(router.room.All());
    EXPECT_TRUE(heard.Heard("ParticipantAdded:User_2")) << ::testing::PrintToString(heard.All());
    ZelVector_ZelRemoteParticipant participants;
    ZelVectorConstructDefault(&participants, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomGetParticipants(&room, &participants));
    std::vector<std::string> ids;
    for (const ZelRemoteParticipant* p = participants.begin; p != participants.end; ++p)
        ids.push_back(ZelRemoteParticipantGetIdCStr(p));
    ZelVectorDestruct(&participants);
    // The order in which the room lists its participants is not part of the test, so the ids are
    // sorted. The user is among them along with the other member.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<std::string>{"User_2", "User_41"}), ids);

    // Has to come before the installation, because the callbacks use the pointer without checking
    // it.
    RoomUpcalls::current = &heard;
    RoomUpcalls::Install(&room);
    ZelMutexLock(&m->lock);
    // The mute applies to the signed-in user, so the membership must know who that is to make a
    // profile for User_41.
    ZelStringAssignCStr(&m->ownEntity.entityID, "41");
    ZelMutexUnlock(&m->lock);
    ZelPortalMembershipOnMediaControl_(&m->session, 1, 1, m);
    EXPECT_TRUE(heard.Heard("PropertiesChanged: User_41=" + std::to_string(ZEL_SOURCECONTROLMODE_AlwaysOff) +
                            "/" + std::to_string(ZEL_SOURCECONTROLMODE_Default)))
        << ::testing::PrintToString(heard.All());

    /* The membership answers the leave through the room's listener, not the call's result. */
    ZelRoomLeave(&room);
    EXPECT_TRUE(router.Heard("terminated 3")) << ::testing::PrintToString(router.room.All());
    // The user's own leave is told as 0, and the member goes at the router with the same reason as
    // on the portal's leave in the test before.
    EXPECT_TRUE(heard.Heard("RoomExited:0")) << ::testing::PrintToString(heard.All());
    EXPECT_EQ(ZEL_ROOMENTERSTATE_Exited, ZelRoomGetEnterState(&room));
    /* The session goes when the portal answers the endpoint change with its leave request. */
    ZelPortalMembershipLeaveRequestFromPortal_(&m->session, 0, m);
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexHold hold(&Room(r)->lock);
            // The session was still there after the leave; it ends only with the portal's request,
            // and the teardown below needs it gone.
            return Room(r)->session == nullptr && Room(r)->member == nullptr;
        },
        60));
    ZelPortalEntity deleted;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&deleted, "r-9", 1, "", "", allocator.get()));
    // Stands for the portal's answer to a deletion; the room is still in the map under "r-9" and
    // so is found.
    ZelPortalMembershipOnDeleteRoomResult_(nullptr, &deleted, 200, m);
    ZelPortalEntityDestruct(&deleted);
    EXPECT_TRUE(heard.Heard("Deleted:" + std::to_string(ZEL_ROOMDELETERESULT_OK)))
        << ::testing::PrintToString(heard.All());

    // The order matters: the room is ended and dropped before the client it belongs to, the client
    // before the router's threads stop, and the client library last of all.
    ZelRoomTerminate(&room);
    ZelSharedPtrDestruct(&room);
    ZelClientUserDestruct(&client);
    router.Stop();
    ZelStringDestruct(&name);
    ZelStringDestruct(&event.conferenceId);
    ZelUriDestruct(&meUri);
    ZelUriDestruct(&routerUri);
    ZelClientUninitialize();
}

/* The portal road end to end: the user signs in through the scripted portal and the manager the
   test plays, joins a room's conference on the manager's word over SCIP to the tests' conference
   server, drives sources while in it and invites a contact through the portal. */
class ZelPortalMembershipEndToEnd_ : public ZelPortalMembershipRoom_
{
  protected:
    // The manager is started last, once the base fixture has its transport and timers; a failure
    // to start gives its text in the assertion.
    void SetUp() override
    {
        ZelPortalSessionSetEpClientCalls(nullptr);
        ZelPortalMembershipRoom_::SetUp();
        ASSERT_EQ("", qm.Start());
    }
    void TearDown() override
    {
        for (ZelSignalingMembership* r : rooms)
            ZelPortalMembershipRoomMembershipRelease(Room(r));
        // Emptied because the base teardown goes over the same list and would release each room a
        // second time.
        rooms.clear();
        /* Each endpoint client goes before the manager. */
        for (ZelPortalMembership* m : memberships)
        {
            // Done here and not left to the base, so that the endpoint clients close their
            // connections while the manager still runs. The list is cleared for the same reason as
            // the rooms'.
            ZelPortalMembershipShutdown(m);
            ZelRefCountedRelease(&m->refCount);
        }
        memberships.clear();
        qm.Stop();
        // The setting belongs to no object and outlives the test, so it is put back for the tests
        // that follow.
        ZelCsEmcpSetCompatibilityMode(0);
        ZelPortalMembershipRoom_::TearDown();
    }
    // Waits for a line of the room's listener wherever it stands in the list.
    bool Heard(const std::string& line)
    {
        return e2e::PollUntil(
            [&]
            {
                const std::vector<std::string> all = listener.Calls();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            60);
    }
    e2e::PlayedPortalManager qm;
};

// Only the last leave request is delivered by calling the handler; sign-in, join and mute travel
// through the portal, the manager and SCIP.
TEST_F(ZelPortalMembershipEndToEnd_, SignInJoinSourcesAndInviteReachThePortalAndTheConference)
{
    /* After the sign-in every exchange (the join, the contacts' polls, the invitation) is answered 200. */
    ASSERT_TRUE(Serve(qm.SignInAnswers(R"(,
        {"output": {"values": {"Entity": {"entityID": "41", "EntityType": "Member", "displayName": "Ann", "extension": "5"}}}},
        {"status": 200, "body": ""})"),
                      "server", true));
    ZelLoginCredentials credentials;
    ASSERT_NE(nullptr, ZelLoginCredentialsConstruct(&credentials, "alice", "pw-e2e", 1, "", allocator.get()));
    ZelPortalMembership* m = Create("https://127.0.0.1", server.port, &credentials);
    ZelLoginCredentialsDestruct(&credentials);
    ASSERT_NE(nullptr, m);
    // The membership is made with credentials and so not by Build, which means that the user and
    // the hook's record have to be set here.
    user = ZelPortalMembershipGetUser(m);
    hook.record = &listener;
    ASSERT_TRUE(e2e::PollUntil([&] { return HasValidInterface(m->session.session); }));
    // Apart from the room's listener, so that the sign-in's lines do not mix with what the room
    // reports.
    RecordingListener signIn;
    signIn.membership = m;
    ZelSignalingConnection* connection = Connection(m);
    connection->table->SetListener(connection, &signIn.base);
    ASSERT_EQ(0, connection->table->Login(connection));
    // The manager is given the condition to wait for: it has a session to talk to only once the
    // login has brought that session to Connecting.
    qm.Connect(
        [&] { return ZelPortalSessionGetState_(m->session.session) == ZEL_PORTALSESSION_STATE_Connecting; },
        "me@127.0.0.1");
    ASSERT_FALSE(qm.Bind("q7Z!x0").empty());
    /* The bound session turns active, which the client hears as its connection status, then signed in. */
    ASSERT_TRUE(signIn.WaitFor(2));
    const std::vector<std::string> signedIn = signIn.Calls();
    // Only the first two lines are compared, because later events may already have added more.
    EXPECT_EQ((std::vector<std::string>{"status 0", "login 0 id=41"}),
              std::vector<std::string>(signedIn.begin(), signedIn.begin() + 2));
    // The login is heard from the listener, and the state is polled separately, since a join
    // before the session is active would have no manager to bring the conference.
    ASSERT_TRUE(e2e::PollUntil(
        [&] { return ZelPortalSessionGetState_(m->session.session) == ZEL_PORTALSESSION_STATE_Active; }));

    /* The room is entered and joined through the portal; the manager then sends the conference. */
    cmcptest::ScipRouter router;
    ASSERT_TRUE(router.Start(ZelTcpTransportGetTransport(&tcp), Timers()));
    ZelSignalingMembership* r = Keep(user->table->CreateMembership(user, "r-9"));
    ASSERT_NE(nullptr, r);
    ASSERT_TRUE(r->table->Enter(r, &hook.base));
    ZelPortalEntity room;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&room, "r-9", 1, nullptr, nullptr, allocator.get()));
    // 200 means that the request was taken. The conference itself comes from the manager and not
    // with this answer.
    EXPECT_EQ(200, ZelPortalSessionJoinAsync(&m->session, &room, nullptr, nullptr));
    ZelPortalEntityDestruct(&room);
    // Counts the requests of one operation in everything the portal has seen so far, so polls or
    // the sign-in before it do not disturb the count.
    const auto asked = [&](const std::string& operation)
    {
        const std::vector<std::string> all = server.Operations();
        return std::count(all.begin(), all.end(), operation);
    };
    ASSERT_TRUE(e2e::PollUntil([&] { return asked("joinConference") == 1; }));
    // Sent only after the portal was asked to join, in the order of a real join. The router's
    // address is put into the command, so the membership learns it from the manager alone.
    qm.Send(
        e2e::PlayedPortalManager::Emcp("<Command><JoinConf><ConferenceId>c-1</"
                                       "ConferenceId><DisplayName>Weekly</DisplayName><Resume>false</Resume>"
                                       "<RouterId>r-1</RouterId><RouterAddress>" +
                                           router.Uri() + "</RouterAddress></JoinConf></Command>",
                                       60));
    ZelCmcpServerMemberInterface* member = router.handler.WaitMember();
    ASSERT_NE(nullptr, member);
    EXPECT_EQ("c-1", router.handler.conferences[0]);
    EXPECT_EQ("Weekly", cmcptest::OptionalText(member->ops->getDisplayText(member)));
    ASSERT_TRUE(member->ops->accept(member));
    // The media come only after the server accepted the member; source requests made earlier would
    // not be taken by the conference.
    ASSERT_TRUE(Heard("media on")) << ::testing::PrintToString(listener.Calls());

    /* Sources shown, hidden and left to the server, as the conference server hears them. */
    ZelString source;
    ZelStringConstructCStr(&source, "cam-2", allocator.get());
    ZelViewParameters wide{};
    // The flag tells which of the parameters are meant; without it the bandwidth would be just a
    // number in an otherwise cleared record.
    wide.flags = ZEL_VIEW_BANDWIDTH;
    wide.bandwidth = 512000;
    EXPECT_TRUE(r->table->SetSourceOn(r, &source, &wide));
    EXPECT_TRUE(router.Heard("show on 16/512000")) << ::testing::PrintToString(router.room.All());
    EXPECT_TRUE(r->table->SetSourceOff(r, &source));
    EXPECT_TRUE(router.Heard("show off")) << ::testing::PrintToString(router.room.All());
    EXPECT_TRUE(r->table->SetSourceAuto(r, &source));
    EXPECT_TRUE(router.Heard("show auto")) << ::testing::PrintToString(router.room.All());
    ZelStringDestruct(&source);

    /* A contact the portal listed, named as the room's members name it, is invited to the room
       through the portal, which took the invitation; the same contact is called through it. */
    CacheBob(m);
    ZelString bobId;
    ZelStringConstructCStr(&bobId, "User_u-7", allocator.get());
    EXPECT_TRUE(r->table->Invite(r, &bobId, "join us"));
    ZelStringDestruct(&bobId);
    // No polling is needed: the invitation returned true, so the portal had answered it. The call
    // in the next step returns at once with no session, and its request has to be waited for.
    EXPECT_EQ(1, asked("inviteToConference"));
    EXPECT_EQ(nullptr, user->table->CreateSession(user, "User_u-7"));
    ASSERT_TRUE(e2e::PollUntil([&] { return asked("directCall") == 1; }));
    for (const std::string& line : server.Requests())
        if (line.find(R"("operation": "inviteToConference")") != std::string::npos)
        {
            EXPECT_NE(std::string::npos, line.find(R"("conferenceID": "r-9")")) << line;
            EXPECT_NE(std::string::npos, line.find(R"("entityID": "u-7")")) << line;
        }
        else if (line.find(R"("operation": "directCall")") != std::string::npos)
            EXPECT_NE(std::string::npos, line.find(R"("entityID": "u-7")")) << line;

    /* The moderator mutes the user's microphone: the room hears its properties with the user's mic off. */
    qm.Send(e2e::PlayedPortalManager::ClientControl(
        "<MediaControl><Command>Mute</Command><MediaChannel><MediaType>Audio</MediaType>"
        "<MediaSource>Local</MediaSource></MediaChannel></MediaControl>",
        22, 61));
    // The microphone is off in the user's profile and the camera still follows the default.
    EXPECT_TRUE(Heard("properties User_41=" + std::to_string(ZEL_SOURCECONTROLMODE_AlwaysOff) + "/" +
                      std::to_string(ZEL_SOURCECONTROLMODE_Default)))
        << ::testing::PrintToString(listener.Calls());

    /* The manager ends the conference: the server hears the member go. */
    ZelPortalMembershipLeaveRequestFromPortal_(&m->session, 0, m);
    EXPECT_TRUE(Heard("media off 2"));
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexHold hold(&Room(r)->lock);
            return Room(r)->session == nullptr && Room(r)->member == nullptr;
        },
        60));
    // The sign-in recorder is a local variable and goes before the membership does, so the
    // connection must forget it first.
    connection->table->SetListener(connection, nullptr);
    router.Stop();
}

} // namespace QUILO_UNITY_ID
} // namespace
