#include "model/contacts/ZelContact.h"
#include "model/contacts/tests/ZelContactTestSupport.h"

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

void Update(ZelContact* c, const char* address, ZelContactPresenceState state, int64_t when,
            const char* status = "")
{
    ZelTestString a(address, c->allocator), s(status, c->allocator);
    ZelContactPresence p{state, s.s};
    ZelContactUpdateResource(c, a.get(), &p, &when);
}

TEST(ZelContact, EmptyIdBuildsNothingAndNoResourceMeansUnavailable)
{
    ZelTestAllocator a;
    ZelTestString empty("", a.get()), id("ann@example.test", a.get());
    ZelContact c;
    EXPECT_EQ(ZelContactConstruct(&c, empty.get(), a.get()), nullptr);
    ASSERT_NE(ZelContactConstruct(&c, id.get(), a.get()), nullptr);
    EXPECT_EQ(ZelContactGetTopResource(&c), nullptr);
    EXPECT_EQ(ZelContactGetFirstResource(&c), nullptr);
    EXPECT_EQ(ZelContactGetPresence(&c)->state, ZelContactPresenceState_Unavailable);
    EXPECT_EQ(ZelContactGetPresence(&c)->status.size, 0u);
    EXPECT_EQ(ZelContactGetPresenceTimestamp(&c), INT64_C(0x7FFFFFFFFFFFFFFF));
    ZelContactDestruct(&c);
}

TEST(ZelContact, ResourcesKeepRankOrder)
{
    ZelTestAllocator a;
    ZelTestString id("ann@example.test", a.get());
    ZelContact c;
    ASSERT_NE(ZelContactConstruct(&c, id.get(), a.get()), nullptr);

    // State before time: an older Available outranks a newer Away.
    Update(&c, "ann/away", ZelContactPresenceState_Away, 500);
    Update(&c, "ann/desk", ZelContactPresenceState_Available, 100, "in");
    EXPECT_EQ(ZelTestResourceOrder(&c), (std::vector<std::string>{"ann/desk", "ann/away"}));
    // Same state: the later time first; a tie goes behind the entries already there.
    Update(&c, "ann/phone", ZelContactPresenceState_Available, 200);
    Update(&c, "ann/tie", ZelContactPresenceState_Available, 200);
    EXPECT_EQ(ZelTestResourceOrder(&c),
              (std::vector<std::string>{"ann/phone", "ann/tie", "ann/desk", "ann/away"}));
    EXPECT_EQ(ZelContactGetPresenceTimestamp(&c), 200);

    // An update removes the old entry and files the new one at its rank.
    Update(&c, "ann/phone", ZelContactPresenceState_Unavailable, 900, "gone");
    EXPECT_EQ(ZelTestResourceOrder(&c),
              (std::vector<std::string>{"ann/tie", "ann/desk", "ann/away", "ann/phone"}));
    EXPECT_EQ(ZelTestText(&ZelContactGetTopResource(&c)->address), "ann/tie");
    EXPECT_EQ(ZelTestText(ZelContactGetFirstResource(&c)), "ann/tie");
    Update(&c, "ann/desk", ZelContactPresenceState_Available, 300, "back");
    EXPECT_EQ(ZelTestResourceOrder(&c),
              (std::vector<std::string>{"ann/desk", "ann/tie", "ann/away", "ann/phone"}));
    EXPECT_EQ(ZelTestText(&ZelContactGetPresence(&c)->status), "back");

    // Without a time the resource is stamped with the wall clock (ns since 1970, so after 2020).
    ZelTestString now("ann/now", a.get());
    ZelContactPresence chat{ZelContactPresenceState_InterestedInChat, {}};
    ZelStringConstructDefault(&chat.status, a.get());
    ZelContactUpdateResource(&c, now.get(), &chat, nullptr);
    EXPECT_GT(ZelContactGetPresenceTimestamp(&c), INT64_C(1577836800) * 1000000000);

    // A sender naming resource after resource leaves the best few: as many blocks after a thousand
    // names as after a few dozen, every unavailable one and the oldest available ones gone.
    size_t blocksAtBound = 0;
    for (int i = 0; i < 1000; ++i)
    {
        Update(&c, ("ann/r" + std::to_string(i)).c_str(),
               i % 2 ? ZelContactPresenceState_Unavailable : ZelContactPresenceState_Available, 400 + i);
        if (i == 2 * ZEL_CONTACT_MAX_RESOURCES)
            blocksAtBound = a.LiveCount();
    }
    const std::vector<std::string> order = ZelTestResourceOrder(&c);
    ASSERT_EQ(order.size(), (size_t)ZEL_CONTACT_MAX_RESOURCES);
    EXPECT_EQ(order.front(), "ann/now");
    EXPECT_EQ(order[1], "ann/r998");
    EXPECT_EQ(order.back(), "ann/r" + std::to_string(998 - 2 * (ZEL_CONTACT_MAX_RESOURCES - 2)));
    EXPECT_EQ(a.LiveCount(), blocksAtBound);
    ZelContactDestruct(&c);
}

TEST(ZelContact, DisplayNameFallsBackInOrder)
{
    struct Case
    {
        const char *handle, *nickname, *name, *expected;
    } cases[] = {
        {"Annie", "Nan", "Ann Lee", "Annie"},
        {"", "Nan", "Ann Lee", "Nan"},
        {"", "", "Ann Lee", "Ann Lee"},
        {"", "", "", "ann@example.test"},
    };
    ZelTestAllocator a;
    ZelTestString id("ann@example.test", a.get());
    for (const Case& k : cases)
    {
        ZelContact c;
        ASSERT_NE(ZelContactConstruct(&c, id.get(), a.get()), nullptr);
        ZelStringAssignCStr(&c.handle, k.handle);
        ZelStringAssignCStr(&c.nickname, k.nickname);
        ZelStringAssignCStr(&c.name, k.name);
        EXPECT_STREQ(ZelContactGetDisplayNameCStr(&c), k.expected);
        ZelContactDestruct(&c);
    }
}

TEST(ZelContact, CopyCarriesPresenceAssignKeepsPresenceAndAllocator)
{
    ZelTestAllocator a, b;
    ZelTestString id("ann@example.test", a.get()), other("bob@example.test", b.get());
    ZelContact src, dst;
    ASSERT_NE(ZelContactConstruct(&src, id.get(), a.get()), nullptr);
    ASSERT_NE(ZelContactConstruct(&dst, other.get(), b.get()), nullptr);
    src.presence.state = ZelContactPresenceState_Away;
    ZelStringAssignCStr(&src.presence.status, "lunch");
    ZelStringAssignCStr(&src.name, "Ann");
    ZelVectorAppendCStr(&src.groups, "Friends", ZEL_FALSE);
    ZelVectorAppendCStr(&src.groups, "Work", ZEL_FALSE);
    ZelVectorAppendCStr(&src.groups, "Friends", ZEL_FALSE);
    src.subscriptionState = ZelContactSubscriptionState_Subscribed;
    src.subscriptionStateSet = ZEL_TRUE;
    Update(&src, "ann/desk", ZelContactPresenceState_Available, 1);

    ZelContact copy;
    ASSERT_NE(ZelContactConstructCopy(&copy, &src), nullptr);
    EXPECT_EQ(copy.presence.state, ZelContactPresenceState_Away);
    EXPECT_EQ(ZelTestText(&copy.presence.status), "lunch");
    EXPECT_EQ(ZelTestResourceOrder(&copy), std::vector<std::string>{"ann/desk"});

    ASSERT_NE(ZelContactAssign(&dst, &src), nullptr);
    EXPECT_EQ(ZelTestText(&dst.id), "ann@example.test");
    EXPECT_EQ(ZelTestText(&dst.name), "Ann");
    EXPECT_EQ(dst.subscriptionState, ZelContactSubscriptionState_Subscribed);
    EXPECT_TRUE(dst.subscriptionStateSet);
    EXPECT_EQ(ZelTestResourceOrder(&dst), std::vector<std::string>{"ann/desk"});
    EXPECT_EQ(dst.presence.state, ZelContactPresenceState_Unavailable);
    EXPECT_EQ(dst.presence.status.size, 0u);
    EXPECT_EQ(dst.allocator, b.get());

    // Only the first of a doubled group goes.
    ZelTestString friends("Friends", a.get());
    ZelContactRemoveGroup(&copy, friends.get());
    ASSERT_EQ(ZelVectorSize(&copy.groups), 2u);
    EXPECT_EQ(ZelTestText(&copy.groups.begin[0]), "Work");
    EXPECT_EQ(ZelTestText(&copy.groups.begin[1]), "Friends");

    ZelContactDestruct(&copy);
    ZelContactDestruct(&dst);
    ZelContactDestruct(&src);
}

TEST(ZelContact, AllocationFailuresLeaveNothingBehind)
{
    ZelSweepAllocations(
        [](ZelSweepRound& r)
        {
            ZelTestString id("ann@example.test", r.get());
            ZelContact src;
            EXPECT_NE(ZelContactConstruct(&src, id.get(), r.get()), nullptr);
            ZelStringAssignCStr(&src.nickname, "Nan");
            ZelStringAssignCStr(&src.photo, "data:image/png;base64,AAAA");
            ZelVectorAppendCStr(&src.groups, "Friends", ZEL_FALSE);
            ZelContactTypedValue mail;
            ZelVector<ZelString> types;
            ZelVectorConstructEmpty(&types, r.get());
            ZelVectorAppendCStr(&types, "WORK", ZEL_FALSE);
            EXPECT_NE(ZelContactTypedValueConstruct(&mail, "ann@mail.test", &types, r.get()), nullptr);
            ZelVectorPushBack(&src.emails, &mail);
            ZelContactTypedValueDestruct(&mail);
            ZelVectorDestruct(&types);
            Update(&src, "ann/desk", ZelContactPresenceState_Available, 1, "in");

            ZelTestString phone("ann/phone", r.get()), out("out", r.get());
            ZelContactPresence away{ZelContactPresenceState_Away, out.s};
            int64_t when = 2;

            r.fail();
            ZelContact copy;
            bool copied = ZelContactConstructCopy(&copy, &src) != nullptr;
            ZelContactUpdateResource(&src, phone.get(), &away, &when);
            r.heal();
            bool inserted = ZelListBegin(&src.resources)->next != ZelListEnd(&src.resources);
            // A failed insertion adds nothing and keeps the list sound.
            EXPECT_EQ(ZelTestResourceOrder(&src).size(), inserted ? 2u : 1u);
            if (copied)
            {
                EXPECT_EQ(ZelTestText(&copy.photo), ZelTestText(&src.photo));
                EXPECT_EQ(ZelVectorSize(&copy.emails), 1u);
                ZelContactDestruct(&copy);
            }
            ZelContactDestruct(&src);
            return copied && inserted;
        });
}

} // namespace QUILO_UNITY_ID
} // namespace
