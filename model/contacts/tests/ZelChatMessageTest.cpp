/*
 * Tests chat and camera-control messages, which are shared handles onto a reference-counted body
 * that holds the sender, the content and a time stamp. Messages are built from plain arguments or
 * by wrapping a finished body, then read through the getters and released through the handle. The
 * allocator's live count shows whether everything was returned, and allocations that fail on
 * purpose show who owns a body when wrapping goes wrong. A file-level counter records deleter
 * runs, so tests that use it reset it first.
 */
#include "model/contacts/ZelChatMessage.h"
#include "model/tests/ZelModelTestSupport.h"

#include "Zel/Os/ZelTime.h"

namespace
{
namespace QUILO_UNITY_ID
{

// Owns a contact for the length of a scope. The allocator must be declared before it, because
// locals are destroyed in reverse order and the contact gives its memory back in the destructor.
struct TestContact
{
    ZelContact c;
    TestContact(const char* id, const char* name, ZelAllocator* a)
    {
        // The id string is a temporary that ends with this constructor, so the contact must have
        // its own copy by then.
        ZelTestString s(id, a);
        EXPECT_NE(ZelContactConstruct(&c, s.get(), a), nullptr);
        EXPECT_NE(ZelStringAssignCStr(&c.name, name), nullptr);
    }
    ~TestContact() { ZelContactDestruct(&c); }
};

int deleterRuns = 0;
void CountingDeleter_(void* body, ZelAllocator* allocator)
{
    // Counts first and then does the real deletion, so the live-count checks still hold when this
    // deleter is installed.
    ++deleterRuns;
    ZelMembershipChatMessageDelete(body, allocator);
}

TEST(ZelChatMessage, TimestampIsTheGivenOneOrTheConstructionTime)
{
    ZelTestAllocator a;
    ZelChatMessage m, n;
    // Reading the clock on both sides of the construction gives bounds for a time that cannot be
    // known exactly: before <= stamp <= after.
    const int64_t before = ZelTimeGetCurrentWallTime();
    ASSERT_NE(ZelChatMessageConstruct(&m, "room@x/ann", "ann", ZEL_FALSE, "Ann", NULL, ZelMessageSenderType_User,
                                      "hi", ZelChatMessageType_Chat, NULL, a.get()),
              nullptr);
    const int64_t after = ZelTimeGetCurrentWallTime();
    EXPECT_GE(*ZelChatMessageGetTimestamp(&m), before);
    EXPECT_LE(*ZelChatMessageGetTimestamp(&m), after);

    // A negative stamp must come back unchanged. Only a null pointer asks for the current time; no
    // value of the number itself does.
    const int64_t stamp = -1234567890123456789LL;
    ASSERT_NE(ZelChatMessageConstruct(&n, NULL, NULL, ZEL_TRUE, NULL, NULL, ZelMessageSenderType_System, NULL,
                                      ZelChatMessageType_MediaStop, &stamp, a.get()),
              nullptr);
    EXPECT_EQ(*ZelChatMessageGetTimestamp(&n), stamp);
    EXPECT_EQ(ZelChatMessageGetType(&n), ZelChatMessageType_MediaStop);
    EXPECT_TRUE(ZelChatMessageIsFromSelf(&n));
    // A null text reads back as an empty body, whereas an empty sender field reads back as a null
    // pointer.
    EXPECT_EQ(ZelTestText(ZelChatMessageGetBody(&n)), "");

    /* The id is 0 until the builder stores one. */
    EXPECT_EQ(ZelChatMessageGetId(&m), 0);
    // This is 2^53 + 1, which a double cannot represent; a detour through floating point would
    // give 9007199254740992 and fail the next check.
    ZelChatMessageSetId(&m, 9007199254740993LL);
    EXPECT_EQ(ZelChatMessageGetId(&m), 9007199254740993LL);
    ZelSharedPtrDestruct(&m);
    ZelSharedPtrDestruct(&n);
}

TEST(ZelChatMessage, SenderGettersFallBackAndGiveNullForEmpty)
{
    ZelTestAllocator a;
    TestContact contact("bob@x", "Bob B", a.get());
    // The rows walk down the display name's fallbacks: the message's own name "Bobby" wins over
    // the contact, an empty name yields the contact's "Bob B", and with neither of them the sender
    // id "room@x/bob" is shown.
    const struct
    {
        const char* id;
        const char* userId;
        const char* name;
        const ZelContact* contact;
        const char* displayName;
    } cases[] = {
        {"room@x/bob", "bob", "Bobby", &contact.c, "Bobby"},
        {"room@x/bob", "", "", &contact.c, "Bob B"},
        {"room@x/bob", NULL, NULL, NULL, "room@x/bob"},
    };
    for (const auto& c : cases)
    {
        ZelChatMessage m;
        ASSERT_NE(ZelChatMessageConstruct(&m, c.id, c.userId, ZEL_FALSE, c.name, c.contact, ZelMessageSenderType_User,
                                          "t", ZelChatMessageType_Chat, NULL, a.get()),
                  nullptr);
        EXPECT_EQ(ZelTestText(ZelChatMessageGetSenderName(&m)), c.displayName);
        // Compares presence with presence, not addresses, since the message need not hand back the
        // caller's own contact object.
        EXPECT_EQ(ZelChatMessageGetSenderContact(&m) != NULL, c.contact != NULL);
        // Null and "" must look the same to the reader: both give a null user id. The second row
        // passes "" and the third passes NULL.
        if (c.userId == NULL || c.userId[0] == '\0')
            EXPECT_EQ(ZelChatMessageGetSenderUserId(&m), nullptr);
        else
            EXPECT_EQ(ZelTestText(ZelChatMessageGetSenderUserId(&m)), c.userId);
        EXPECT_EQ(ZelTestText(ZelChatMessageGetSenderId(&m)), c.id);
        ZelSharedPtrDestruct(&m);
    }
    // A message built without a sender has no id, user id or contact, yet it still keeps the
    // sender type it was given.
    ZelChatMessage room;
    ASSERT_NE(ZelChatMessageConstructWithoutSender(&room, ZelMessageSenderType_Room, "topic",
                                                   ZelChatMessageType_MediaStart, NULL, a.get()),
              nullptr);
    EXPECT_EQ(ZelChatMessageGetSenderId(&room), nullptr);
    EXPECT_EQ(ZelChatMessageGetSenderUserId(&room), nullptr);
    EXPECT_EQ(ZelChatMessageGetSenderContact(&room), nullptr);
    EXPECT_EQ(ZelChatMessageGetSenderType(&room), (uint32_t)ZelMessageSenderType_Room);
    EXPECT_FALSE(ZelChatMessageIsFromSelf(&room));
    ZelSharedPtrDestruct(&room);
}

TEST(ZelChatMessage, BodyHoldsTheSenderUnderTheMembershipsNames)
{
    ZelTestAllocator a;
    TestContact contact("bob@x", "Bob", a.get());
    // Taken after the contact is built, so the contact's own allocations are part of the baseline
    // and the final comparison covers the body alone.
    const size_t live = a.LiveCount();
    ZelMembershipChatMessage* body = ZelAllocatorNew_<ZelMembershipChatMessage>(a.get());
    ASSERT_NE(ZelChatMessageBodyConstruct(body, "p1", "bob", ZEL_TRUE, "", &contact.c, ZelMessageSenderType_User,
                                          "hi", ZelChatMessageType_MediaStop, NULL, a.get()),
              nullptr);
    EXPECT_EQ(ZelTestText(&body->participantId), "p1");
    EXPECT_EQ(ZelTestText(&body->userId), "bob");
    // The body keeps the empty name as given, next to the contact's "Bob". Falling back to the
    // contact is therefore the getter's work and not done during construction.
    EXPECT_EQ(ZelTestText(&body->name), "");
    EXPECT_EQ(body->hasContact, 1);
    EXPECT_EQ(ZelTestText(&body->contact.name), "Bob");
    EXPECT_EQ(body->isLocal, 1);
    EXPECT_EQ(body->senderType, (int32_t)ZelMessageSenderType_User);
    EXPECT_EQ(ZelTestText(&body->body), "hi");
    EXPECT_EQ(body->type, ZelChatMessageType_MediaStop);
    EXPECT_EQ(body->id, 0);
    // The body was never wrapped in a handle, so it has to be deleted directly with the allocator
    // that supplied it.
    ZelMembershipChatMessageDelete(body, a.get());
    EXPECT_EQ(a.LiveCount(), live) << "strings, contact and record all returned";
}

TEST(ZelChatMessage, HandlesCountUsesAndRunTheDeleterOnce)
{
    ZelTestAllocator a;
    ZelMembershipChatMessage* body = ZelAllocatorNew_<ZelMembershipChatMessage>(a.get());
    ASSERT_NE(ZelChatMessageBodyConstruct(body, "p", "u", ZEL_FALSE, "n", NULL, 0, "b", 0, NULL, a.get()), nullptr);

    /* A wrap that cannot get its reference block leaves the body to its builder. */
    ZelChatMessage h;
    // The body is complete before allocations start to fail, so the only thing that can fail here
    // is the wrap.
    a.FailNow();
    EXPECT_EQ(ZelSharedPtr_ZelMembershipChatMessageConstructWithDeleter(&h, body, CountingDeleter_, a.get()),
              nullptr);
    a.Heal();
    // The handle is left empty and the body is still readable, which allows the same body to be
    // wrapped again below. Had the failed wrap deleted it, that second attempt would use freed
    // memory.
    EXPECT_EQ(h.refCount, nullptr);
    EXPECT_EQ(ZelTestText(&body->body), "b");

    // The counter outlives single tests, so it is cleared before the handle whose deleter run is
    // to be counted.
    deleterRuns = 0;
    ASSERT_NE(ZelSharedPtr_ZelMembershipChatMessageConstructWithDeleter(&h, body, CountingDeleter_, a.get()),
              nullptr);
    EXPECT_EQ(h.refCount->useCount.load(), 1);
    // The weak count stays at 1 however many handles there are: the strong handles hold one weak
    // reference together, so only the use count follows the copies.
    EXPECT_EQ(h.refCount->weakCount.load(), 1);

    ZelVector_ZelChatMessage none, three;
    // Zero elements succeed without any storage, and the handle passed as the pattern gains no
    // use.
    ASSERT_NE(ZelVector_ZelMembershipChatMessageConstructN(&none, 0, &h, a.get()), nullptr);
    EXPECT_EQ(none.begin, nullptr);
    ASSERT_NE(ZelVector_ZelMembershipChatMessageConstructN(&three, 3, &h, a.get()), nullptr);
    EXPECT_EQ(ZelVectorSize(&three), 3u);
    EXPECT_EQ(ZelVectorCapacity(&three), 3u);
    // One use for h and one for each of the three elements: 1 + 3 = 4.
    EXPECT_EQ(h.refCount->useCount.load(), 4);
    EXPECT_EQ(h.refCount->weakCount.load(), 1);
    // Growing from room for 3 to room for 8 moves the handles to new storage. The use count must
    // still be 4 afterwards; a higher one would mean that old handles were not released.
    ASSERT_TRUE(ZelVector_ZelChatMessageReserve(&three, 8));
    EXPECT_EQ(ZelVectorSize(&three), 3u);
    EXPECT_EQ(ZelVectorCapacity(&three), 8u);
    EXPECT_EQ(h.refCount->useCount.load(), 4);
    for (const ZelSharedPtr* e = three.begin; e != three.end; ++e)
        EXPECT_EQ(e->object, body);
    ZelVector_ZelChatMessageDestruct(&three);
    ZelVectorDestruct(&none);
    // Dropping the three elements brings the count from 4 to 1, and the body has to live on
    // because h still refers to it.
    EXPECT_EQ(deleterRuns, 0);
    EXPECT_EQ(h.refCount->useCount.load(), 1);
    // The last use ends here, so the deleter runs now, exactly once. No contact is involved in
    // this test, so the live count can be expected to fall to zero.
    ZelSharedPtrDestruct(&h);
    EXPECT_EQ(deleterRuns, 1);
    EXPECT_EQ(a.LiveCount(), 0u) << "body, strings and reference block all returned";
}

TEST(ZelChatMessage, OwnWrapUsesTheChatMessageDeleter)
{
    ZelTestAllocator a;
    ZelMembershipChatMessage* body = ZelAllocatorNew_<ZelMembershipChatMessage>(a.get());
    ASSERT_NE(ZelChatMessageBodyConstruct(body, "p", "u", ZEL_FALSE, "n", NULL, 0, "b", 0, NULL, a.get()),
              nullptr);

    ZelChatMessage h;
    // The same ownership rule as for the wrap with a given deleter: after a failure the body still
    // belongs to the caller, who can try again.
    a.FailNow();
    EXPECT_EQ(ZelSharedPtr_ZelChatMessageConstruct(&h, body, a.get()), nullptr);
    a.Heal();
    EXPECT_EQ(h.refCount, nullptr);
    EXPECT_EQ(ZelTestText(&body->body), "b") << "a failed wrap leaves the body to its builder";

    ASSERT_EQ(ZelSharedPtr_ZelChatMessageConstruct(&h, body, a.get()), &h);
    // Compares the function pointer itself, since a different deleter could free the same memory
    // and pass the live-count check.
    EXPECT_EQ(h.deleter, ZelSharedPtr_ZelChatMessageDeleter_);
    EXPECT_EQ(h.refCount->useCount.load(), 1);
    EXPECT_EQ(h.refCount->weakCount.load(), 1);
    ZelSharedPtrDestruct(&h);
    EXPECT_EQ(a.LiveCount(), 0u) << "the deleter returns the strings and the body";

    deleterRuns = 0;
    // The earlier body went with its last handle, so a new one is needed before h can be used
    // again.
    body = ZelAllocatorNew_<ZelMembershipChatMessage>(a.get());
    ASSERT_NE(ZelChatMessageBodyConstruct(body, "p", "u", ZEL_FALSE, "n", NULL, 0, "b", 0, NULL, a.get()),
              nullptr);
    ASSERT_EQ(ZelSharedPtr_ZelChatMessageConstructWithDeleter(&h, body, CountingDeleter_, a.get()), &h);
    ZelSharedPtrDestruct(&h);
    EXPECT_EQ(deleterRuns, 1);

    ASSERT_NE(ZelChatMessageConstruct(&h, "p", "u", ZEL_FALSE, "n", NULL, 0, "b", 0, NULL, a.get()), nullptr);
    EXPECT_EQ(h.deleter, ZelSharedPtr_ZelChatMessageDeleter_)
        << "construct wraps with the type's own deleter";
    ZelSharedPtrDestruct(&h);
    EXPECT_EQ(a.LiveCount(), 0u);
}

TEST(ZelFeccMessage, KeepsItsCommandsInOrderAndAnEmptyName)
{
    ZelTestAllocator a;
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, a.get());
    const char* params[] = {"pan", "tilt", "zoom"};
    // Builds the nudges pan -1, tilt 0 and zoom 1, so that sign, zero and order can all be checked
    // on the way out.
    for (int i = 0; i < 3; ++i)
    {
        ZelFeccNudge nudge;
        ZelFeccCommand c;
        ASSERT_NE(ZelFeccNudgeConstructCStr(&nudge, params[i], i - 1, a.get()), nullptr);
        ASSERT_NE(ZelFeccCommandConstructNudge(&c, &nudge), nullptr);
        ASSERT_TRUE(ZelVectorPushBack(&commands, &c));
        // The vector holds its own copy of the command, and the command its own copy of the nudge,
        // so both locals are released in each round.
        ZelFeccCommandDestruct(&c);
        ZelFeccNudgeDestruct(&nudge);
    }
    ZelTestString camera("cam-1", a.get());
    TestContact contact("eve@x", "Eve", a.get());
    ZelFeccMessage m;
    ASSERT_NE(ZelFeccMessageConstruct(&m, "eve@x/r", "", ZEL_FALSE, &contact.c, camera.get(), &commands, a.get()),
              nullptr);
    // Destroyed before the commands are read back, which proves that the message copied them and
    // does not point into the caller's vector.
    ZelVectorDestruct(&commands);
    const ZelVector_ZelFeccCommand* got = ZelFeccMessageGetCommands(&m);
    ASSERT_EQ(ZelVectorSize(got), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ZelTestText(&got->begin[i].nudge.param), params[i]);
        EXPECT_EQ(got->begin[i].nudge.nudges, i - 1);
    }
    EXPECT_EQ(ZelTestText(ZelFeccMessageGetCameraId(&m)), "cam-1");
    EXPECT_EQ(ZelTestText(ZelFeccMessageGetSenderName(&m)), "Eve") << "no name of its own: the contact's";
    EXPECT_EQ(ZelFeccMessageGetSenderUserId(&m), nullptr);
    EXPECT_EQ(ZelTestText(ZelFeccMessageGetSenderId(&m)), "eve@x/r");
    EXPECT_NE(ZelFeccMessageGetSenderContact(&m), nullptr);
    // No sender type is passed for a camera message; the constructor sets User by itself, which is
    // visible only in the body.
    EXPECT_EQ(static_cast<const ZelFeccMessageBody*>(m.object)->sender.senderType, (uint32_t)ZelMessageSenderType_User);
    ZelSharedPtrDestruct(&m);
}

TEST(ZelChatMessage, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    // Each round builds its contact while allocations still work, then lets them fail just for the
    // constructor under test. The result tells the sweep whether the construction got through.
    ZelSweepAllocations([](ZelSweepRound& r) {
        TestContact contact("bob@x", "Bob", r.get());
        ZelChatMessage m;
        r.fail();
        bool ok = ZelChatMessageConstruct(&m, "p", "u", ZEL_TRUE, "n", &contact.c, 0, "body", 1, NULL, r.get()) != NULL;
        // Allocations must work again before the round ends, whether or not the message was built.
        r.heal();
        // A failed construction leaves no message to release, so the handle is destroyed only on
        // success.
        if (ok)
            ZelSharedPtrDestruct(&m);
        return ok;
    });
    // The same sweep for a camera message, whose command vector adds further copies that can fail
    // halfway.
    ZelSweepAllocations([](ZelSweepRound& r) {
        TestContact contact("bob@x", "Bob", r.get());
        ZelTestString camera("c", r.get());
        ZelVector_ZelFeccCommand commands;
        ZelVectorConstructDefault(&commands, r.get());
        ZelFeccStop stop;
        ZelFeccCommand c;
        EXPECT_NE(ZelFeccStopConstructCStr(&stop, "pan", r.get()), nullptr);
        EXPECT_NE(ZelFeccCommandConstructStop(&c, &stop), nullptr);
        EXPECT_TRUE(ZelVectorPushBack(&commands, &c));
        ZelFeccCommandDestruct(&c);
        ZelFeccStopDestruct(&stop);
        ZelFeccMessage m;
        r.fail();
        bool ok = ZelFeccMessageConstruct(&m, "p", "u", ZEL_FALSE, &contact.c, camera.get(), &commands, r.get()) != NULL;
        r.heal();
        if (ok)
            ZelSharedPtrDestruct(&m);
        // The vector remains the caller's in both outcomes, so it is destroyed whether or not the
        // message was built.
        ZelVectorDestruct(&commands);
        return ok;
    });
}

} // namespace QUILO_UNITY_ID
} // namespace
