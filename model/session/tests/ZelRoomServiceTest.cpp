/*
 * Tests occupants, participants and messages, which live behind ZelSharedPtr handles, together
 * with the plain history entries and message cursors kept in vectors. A participant holds a
 * reference to its occupant and answers name, id and property questions through it, so the tests
 * read use counts directly to see who still holds what. Texts and presence are copied in, while
 * properties and occupants are shared. The last test repeats the constructions under failing
 * allocations and checks that counts return to where they were.
 */
#include "model/session/ZelRoomService.h"
#include "model/tests/ZelModelTestSupport.h"

#include "Zel/Os/ZelTime.h"
#include "schemas/Props/ZelSchemaProps.h"

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The five strings built from texts with the allocator, then copied by the constructor. */
struct OccupantTexts_
{
    ZelTestString nick, room, bare, user, name;
    // A NULL name and an empty one both build an empty string in name; this flag remembers the
    // difference so that Construct can pass NULL again.
    bool named;
    OccupantTexts_(const char* n, const char* r, const char* b, const char* u, const char* m, ZelAllocator* a)
        : nick(n, a), room(r, a), bare(b, a), user(u, a), name(m != NULL ? m : "", a), named(m != NULL)
    {
    }
    ZelSharedPtr* Construct(ZelSharedPtr* handle, const ZelSharedPtr* properties, ZelAllocator* a) const
    {
        return ZelRoomServiceOccupantConstruct(handle, nick.get(), room.get(), bare.get(), user.get(),
                                               named ? name.get() : NULL, properties, a);
    }
};

// The cast is unchecked, so the handle must hold component properties and must not be empty.
uint32_t PropertiesPresence_(const ZelSharedPtr* properties)
{
    const auto* body = static_cast<const ZelComponentPropertiesBody*>(properties->object);
    return ZelComponentPropertiesContentGetPresence(&body->content);
}

// Joins nick, ofrom, body, message id and kind with slashes, so one comparison checks the members
// and their order at once. An entry without ofrom shows two slashes in a row, as in n0//b/100/3.
std::vector<std::string> Nicks_(const ZelVector_ZelRoomHistoryEntry* v)
{
    std::vector<std::string> out;
    for (const ZelRoomHistoryEntry* e = v->begin; e != v->end; ++e)
        out.push_back(ZelTestText(&e->nick) + "/" + ZelTestText(&e->ofrom) + "/" + ZelTestText(&e->body) +
                      "/" + std::to_string(e->messageId) + "/" + std::to_string(e->kind));
    return out;
}

TEST(ZelRoomService, OccupantWithoutPropertiesHoldsADefaultOneAndSharesAGivenOne)
{
    ZelTestAllocator a;
    ZelSharedPtr bare, rich, props;
    ASSERT_NE(
        OccupantTexts_("ann", "room@x", "ann@x", "ann@x/r", NULL, a.get()).Construct(&bare, NULL, a.get()),
        nullptr);
    const ZelSharedPtr* defaults = ZelRoomServiceOccupantGetProperties(&bare);
    ASSERT_NE(defaults->object, nullptr);
    // Passing NULL still gives a real properties object, one in which nothing is marked present.
    EXPECT_EQ(PropertiesPresence_(defaults), 0u);
    EXPECT_EQ(ZelTestText(ZelRoomServiceOccupantGetNick(&bare)), "ann");
    EXPECT_EQ(ZelTestText(ZelRoomServiceOccupantGetRoomJid(&bare)), "room@x");
    EXPECT_EQ(ZelTestText(ZelRoomServiceOccupantGetUserBareJid(&bare)), "ann@x");
    EXPECT_EQ(ZelTestText(ZelRoomServiceOccupantGetUserJid(&bare)), "ann@x/r");
    EXPECT_EQ(ZelTestText(ZelRoomServiceOccupantGetName(&bare)), "");

    ASSERT_NE(ZelComponentPropertiesConstruct(&props, a.get()), nullptr);
    ASSERT_NE(ZelComponentPropertiesSetNameCStr(&props, "ep"), nullptr);
    ASSERT_NE(
        OccupantTexts_("bob", "room@x", "bob@x", "bob@x/r", "bob", a.get()).Construct(&rich, &props, a.get()),
        nullptr);
    // The same object pointer shows sharing, not copying. The use count of 2 is props itself plus
    // the occupant's reference, and it falls back to 1 once the occupant is gone.
    EXPECT_EQ(ZelRoomServiceOccupantGetProperties(&rich)->object, props.object);
    EXPECT_EQ(props.refCount->useCount.load(), 2);
    EXPECT_EQ(PropertiesPresence_(ZelRoomServiceOccupantGetProperties(&rich)), 0x01u);
    for (ZelSharedPtr* h : {&bare, &rich})
        ZelSharedPtrDestruct(h);
    EXPECT_EQ(props.refCount->useCount.load(), 1);
    ZelSharedPtrDestruct(&props);
}

TEST(ZelRoomService, ReleasingAParticipantReleasesOnlyItsOccupantReference)
{
    ZelTestAllocator a;
    ZelSharedPtr occupant, participant;
    ASSERT_NE(OccupantTexts_("ann", "room@x", "ann@x", "ann@x/r", "ann", a.get())
                  .Construct(&occupant, NULL, a.get()),
              nullptr);
    ZelTestString status("in a call", a.get());
    // The status is copied as a bare struct and not through a string constructor, so presence is
    // never destroyed here and status remains the owner of the text.
    ZelContactPresence presence = {ZelContactPresenceState_DoNotDisturb, *status.get()};
    ASSERT_NE(ZelRoomServiceParticipantConstruct(&participant, &occupant, ZEL_ROOMCLEARANCE_MODERATOR,
                                                 &presence, a.get()),
              nullptr);
    EXPECT_EQ(occupant.refCount->useCount.load(), 2);
    EXPECT_EQ(ZelRoomServiceParticipantGetClearance(&participant), ZEL_ROOMCLEARANCE_MODERATOR);
    EXPECT_EQ(ZelRoomServiceParticipantGetPresence(&participant)->state,
              ZelContactPresenceState_DoNotDisturb);
    EXPECT_EQ(ZelTestText(&ZelRoomServiceParticipantGetPresence(&participant)->status), "in a call");
    // The text is equal but its storage differs, so the participant keeps its own copy and does
    // not depend on status.
    EXPECT_NE(ZelRoomServiceParticipantGetPresence(&participant)->status.data, status.get()->data);
    EXPECT_EQ(ZelTestText(ZelRoomServiceParticipantGetUserJid(&participant)), "ann@x/r");
    EXPECT_EQ(ZelTestText(ZelRoomServiceParticipantGetName(&participant)), "ann");
    // Compares the returned pointers: the participant hands out the occupant's own properties
    // handle, not a second handle to the same object.
    EXPECT_EQ(ZelRoomServiceParticipantGetProperties(&participant),
              ZelRoomServiceOccupantGetProperties(&occupant));

    ZelVector_ZelRoomServiceParticipant list;
    ASSERT_NE(ZelVectorConstructN(&list, 2, &participant, a.get()), nullptr);
    // One handle in participant plus two in the list makes 3; destroying the list brings it back
    // to 1.
    EXPECT_EQ(participant.refCount->useCount.load(), 3);
    ZelVectorDestruct(&list);
    // This drops the last handle, so the participant itself goes and gives back its reference: the
    // occupant's count falls from 2 to 1.
    ZelSharedPtrDestruct(&participant);
    EXPECT_EQ(occupant.refCount->useCount.load(), 1);
    EXPECT_EQ(ZelTestText(ZelRoomServiceOccupantGetNick(&occupant)), "ann") << "the occupant lives on";
    ZelSharedPtrDestruct(&occupant);
}

TEST(ZelRoomService, MessageDefaultsAndEmptyTextsReadAsNull)
{
    ZelTestAllocator a;
    ZelSharedPtr live, history;
    // Without a given timestamp the message takes the current time. The exact value cannot be
    // known, so it is bracketed by one reading before and one after construction.
    const int64_t before = ZelTimeGetCurrentWallTime();
    ASSERT_NE(ZelRoomServiceMessageConstruct(&live, 42, NULL, NULL, "hi", ZEL_ROOMSERVICEMESSAGE_MEDIASTART,
                                             NULL, a.get()),
              nullptr);
    const int64_t after = ZelTimeGetCurrentWallTime();
    EXPECT_GE(*ZelRoomServiceMessageGetTimestamp(&live), before);
    EXPECT_LE(*ZelRoomServiceMessageGetTimestamp(&live), after);
    EXPECT_EQ(ZelRoomServiceMessageGetNick(&live), nullptr);
    EXPECT_EQ(ZelRoomServiceMessageGetOfrom(&live), nullptr);
    EXPECT_EQ(ZelRoomServiceMessageGetId(&live), 42);
    EXPECT_EQ(ZelRoomServiceMessageGetKind(&live), ZEL_ROOMSERVICEMESSAGE_MEDIASTART);
    EXPECT_FALSE(ZelRoomServiceMessageGetActiveChatState(&live));
    ZelRoomServiceMessageSetActiveChatState(&live, ZEL_TRUE);
    EXPECT_TRUE(ZelRoomServiceMessageGetActiveChatState(&live));

    const int64_t stamp = 1700000000123456789LL;
    ASSERT_NE(ZelRoomServiceMessageConstruct(&history, -1, "bob", "bob@x", NULL, 0, &stamp, a.get()),
              nullptr);
    // A timestamp that is passed in is kept unchanged, with no clock reading in its place.
    EXPECT_EQ(*ZelRoomServiceMessageGetTimestamp(&history), stamp);
    EXPECT_EQ(ZelTestText(ZelRoomServiceMessageGetNick(&history)), "bob");
    EXPECT_EQ(ZelTestText(ZelRoomServiceMessageGetOfrom(&history)), "bob@x");
    // Read through ZelTestText, a body given as NULL comes out as empty text.
    EXPECT_EQ(ZelTestText(ZelRoomServiceMessageGetBody(&history)), "");
    ZelSharedPtrDestruct(&live);
    ZelSharedPtrDestruct(&history);
}

TEST(ZelRoomService, HistoryAndCursorsCopyEveryMemberInOrder)
{
    ZelTestAllocator a;
    ZelVector_ZelRoomHistoryEntry entries;
    ZelVectorConstructDefault(&entries, a.get());
    for (int i = 0; i < 3; ++i)
    {
        ZelRoomHistoryEntry e;
        std::string nick = "n" + std::to_string(i);
        // Only the middle entry has an ofrom, so an absent text is tested next to a present one.
        // For i = 1 this gives n1/o@x/b/101/4; the 5 is not part of what Nicks_ shows.
        ASSERT_NE(ZelRoomHistoryEntryConstruct(&e, 100 + i, 5, nick.c_str(), i == 1 ? "o@x" : NULL, i + 3,
                                               "b", a.get()),
                  nullptr);
        ASSERT_TRUE(ZelVectorPushBack(&entries, &e));
        // The local entry is destroyed in each turn while the vector is read later, so the vector
        // must have taken a full copy.
        ZelRoomHistoryEntryDestruct(&e);
    }
    ZelRoomHistory empty, filled;
    ZelRoomHistoryConstruct(&empty, a.get());
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(ZelVectorSize(&empty.entries), 0u);
    ASSERT_NE(ZelRoomHistoryConstructFromEntries(&filled, &entries, 7), nullptr);
    // The count is stored as given: 7 here, although there are three entries.
    EXPECT_EQ(filled.count, 7);
    EXPECT_EQ(Nicks_(&filled.entries),
              (std::vector<std::string>{"n0//b/100/3", "n1/o@x/b/101/4", "n2//b/102/5"}));
    // Assigns over a live entry: nick, message id and kind change together, turning n0//b/100/3
    // into n2//b/102/5.
    ASSERT_NE(ZelRoomHistoryEntryAssign(&filled.entries.begin[0], &entries.begin[2]), nullptr);
    EXPECT_EQ(Nicks_(&filled.entries)[0], "n2//b/102/5");
    ZelRoomHistoryDestruct(&filled);
    ZelRoomHistoryDestruct(&empty);
    ZelVectorDestruct(&entries);

    ZelVector_ZelMessageCursor cursors, copy;
    ZelVectorConstructDefault(&cursors, a.get());
    ZelMessageCursor c;
    ASSERT_NE(ZelMessageCursorConstruct(&c, "m1", -9, a.get()), nullptr);
    ASSERT_TRUE(ZelVectorPushBack(&cursors, &c));
    ZelMessageCursorDestruct(&c);
    ASSERT_NE(ZelVectorConstructCopy(&copy, &cursors), nullptr);
    EXPECT_EQ(ZelTestText(&copy.begin[0].id), "m1");
    EXPECT_EQ(copy.begin[0].position, -9);
    ZelVectorDestruct(&copy);
    ZelVectorDestruct(&cursors);
}

TEST(ZelRoomService, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    ZelSweepAllocations(
        [](ZelSweepRound& r)
        {
            ZelSharedPtr occupant, participant, message;
            // The texts are built before failures are switched on, so only the occupant's
            // constructor is under test.
            OccupantTexts_ texts("a", "r", "u", "u/1", "a", r.get());
            r.fail();
            bool ok = texts.Construct(&occupant, NULL, r.get()) != NULL;
            r.heal();
            // A failed occupant leaves no handle to release, so the round can end here.
            if (!ok)
                return false;
            ZelTestString status("s", r.get());
            ZelContactPresence presence = {ZelContactPresenceState_Away, *status.get()};
            r.fail();
            ok = ZelRoomServiceParticipantConstruct(&participant, &occupant, ZEL_ROOMCLEARANCE_MEMBER,
                                                    &presence, r.get()) != NULL;
            r.heal();
            // A participant that fails partway must hand back any reference it took: the count is
            // 2 after success and 1 after failure.
            EXPECT_EQ(occupant.refCount->useCount.load(), ok ? 2 : 1);
            if (ok)
                ZelSharedPtrDestruct(&participant);
            // Released before the early return below, so a round that lost the participant does
            // not keep the occupant.
            ZelSharedPtrDestruct(&occupant);
            if (!ok)
                return false;
            r.fail();
            ok = ZelRoomServiceMessageConstruct(&message, 1, "n", "o", "b", 0, NULL, r.get()) != NULL;
            r.heal();
            if (ok)
                ZelSharedPtrDestruct(&message);
            return ok;
        });
    // A second sweep for the history: the entry is pushed first, and failures cover only the
    // construction from entries.
    ZelSweepAllocations(
        [](ZelSweepRound& r)
        {
            ZelRoomHistory history;
            ZelRoomHistoryConstruct(&history, r.get());
            ZelRoomHistoryEntry e;
            EXPECT_NE(ZelRoomHistoryEntryConstruct(&e, 1, 2, "nick", "ofrom", 0, "body", r.get()), nullptr);
            EXPECT_TRUE(ZelVectorPushBack(&history.entries, &e));
            ZelRoomHistoryEntryDestruct(&e);
            ZelRoomHistory copy;
            r.fail();
            bool ok = ZelRoomHistoryConstructFromEntries(&copy, &history.entries, 1) != NULL;
            r.heal();
            if (ok)
                ZelRoomHistoryDestruct(&copy);
            ZelRoomHistoryDestruct(&history);
            return ok;
        });
}

} // namespace QUILO_UNITY_ID
} // namespace
