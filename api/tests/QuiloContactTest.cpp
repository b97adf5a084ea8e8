/*
 * Exercises construction, copying, assignment and destruction of the public contact, chat message
 * and room records, along with the ordered contact set. Small owning wrappers build strings,
 * client contacts and messages and destruct them at scope end, while helpers turn library strings
 * and vectors into standard ones for comparison. Many tests run on a counting allocator: they
 * destruct the records placed on it and then expect the live count to be back where it started.
 * The failure tests repeat an operation with a growing allocation budget until it succeeds, so
 * each earlier round checks the cleanup of one partial failure. The set is checked step by step
 * against a std::map that receives the same operations.
 */
#include "api/QuiloChatMessage.h"
#include "api/QuiloContact.h"
#include "api/QuiloCVector.h"
#include "api/QuiloRoomInfo.h"
#include "model/contacts/ZelContact.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// Copies by explicit length, so a zero byte inside the text would be kept, and the result stays
// valid after the library string is destructed.
std::string Str(const ZelString* s)
{
    return std::string(ZelStringCStr(s), ZelStringLength(s));
}

// Owns a library string for the length of a scope, so that &s can be passed where a const
// ZelString pointer is wanted. The allocator is a parameter because some tests need the text
// itself on the counting allocator.
struct Text
{
    ZelString s;
    explicit Text(const char* text, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        ZelStringConstructCStr(&s, text, allocator);
    }
    ~Text() { ZelStringDestruct(&s); }
};

// Copies each element out, so two lists can be compared by value and order with one EXPECT_EQ,
// whichever allocators they live on.
std::vector<std::string> Strs(const ZelVector_ZelString* v)
{
    std::vector<std::string> out;
    for (const ZelString* s = v->begin; s != v->end; ++s)
        out.push_back(Str(s));
    return out;
}

/* A client contact with every field filled and one resource. */
struct ClientContact
{
    ZelContact c;
    // The withResource flag decides whether a presence is attached. Without one, the conversion
    // has no state, status or time to take over, which is the second case of the conversion test.
    explicit ClientContact(const char* id, bool withResource)
    {
        Text idText(id);
        EXPECT_NE(ZelContactConstruct(&c, &idText.s, ZelAllocatorGetDefault()), nullptr);
        ZelStringAssignCStr(&c.name, "Ann Lee");
        ZelStringAssignCStr(&c.handle, "ann");
        ZelStringAssignCStr(&c.nickname, "annie");
        ZelStringAssignCStr(&c.photo, "data:image/png;base64,AAAA");
        ZelVector<ZelString> types;
        ZelVectorConstructEmpty(&types, ZelAllocatorGetDefault());
        ZelVectorAppendCStr(&types, "WORK", ZEL_FALSE);
        ZelVectorAppendCStr(&types, "INTERNET", ZEL_FALSE);
        for (const char* mail : {"ann@example.com", "a.lee@example.org"})
        {
            // Destructed right after the push, so the list must hold its own copy of the value and
            // its types.
            ZelContactTypedValue v;
            ZelContactTypedValueConstruct(&v, mail, &types, ZelAllocatorGetDefault());
            ZelVectorPushBack(&c.emails, &v);
            ZelContactTypedValueDestruct(&v);
        }
        ZelContactTypedValue phone;
        // Emptied only after both addresses have taken WORK and INTERNET, so the telephone is
        // built with no types at all.
        ZelVectorClear(&types);
        ZelContactTypedValueConstruct(&phone, "+1 555 0100", &types, ZelAllocatorGetDefault());
        ZelVectorPushBack(&c.telephones, &phone);
        ZelContactTypedValueDestruct(&phone);
        ZelVectorDestruct(&types);
        ZelVectorAppendCStr(&c.groups, "Friends", ZEL_FALSE);
        c.subscriptionState = ZelContactSubscriptionState_Subscribed;
        // A state counts as stated only when its flag is set too. The publication state is left
        // without a flag here, and the conversion is expected to report it as Unavailable.
        c.subscriptionStateSet = 1;
        if (withResource)
        {
            Text address("ann@example.com/desk");
            ZelContactPresence presence;
            presence.state = ZelContactPresenceState_Away;
            ZelStringConstructCStr(&presence.status, "lunch", ZelAllocatorGetDefault());
            // Passed by address, next to the presence. The converted contact is expected to show
            // this number as its timestamp.
            int64_t when = 1234567;
            ZelContactUpdateResource(&c, &address.s, &presence, &when);
            ZelStringDestruct(&presence.status);
        }
    }
    ~ClientContact() { ZelContactDestruct(&c); }
};

// Compares contents and leaves allocators out, so records on different allocators can be equal. It
// returns void because the ASSERT macros need that; a failed ASSERT leaves this helper only, and
// the calling test goes on.
void ExpectSameContact(const QuiloContact* a, const QuiloContact* b)
{
    EXPECT_EQ(Str(&a->id), Str(&b->id));
    EXPECT_EQ(Str(&a->name), Str(&b->name));
    EXPECT_EQ(Str(&a->handle), Str(&b->handle));
    EXPECT_EQ(Str(&a->nickname), Str(&b->nickname));
    // The lengths must match before the loop, which indexes b with the count taken from a.
    ASSERT_EQ(a->emails.end - a->emails.begin, b->emails.end - b->emails.begin);
    for (ptrdiff_t i = 0; i < a->emails.end - a->emails.begin; ++i)
    {
        EXPECT_EQ(Str(&a->emails.begin[i].value), Str(&b->emails.begin[i].value));
        EXPECT_EQ(Strs(&a->emails.begin[i].types), Strs(&b->emails.begin[i].types));
    }
    ASSERT_EQ(a->telephones.end - a->telephones.begin, b->telephones.end - b->telephones.begin);
    EXPECT_EQ(Strs(&a->groups), Strs(&b->groups));
    EXPECT_EQ(a->presenceState, b->presenceState);
    EXPECT_EQ(Str(&a->presenceStatus), Str(&b->presenceStatus));
    EXPECT_EQ(a->publicationState, b->publicationState);
    EXPECT_EQ(a->subscriptionState, b->subscriptionState);
    EXPECT_EQ(Str(&a->photo), Str(&b->photo));
    EXPECT_EQ(a->timestamp, b->timestamp);
}

TEST(QuiloContactTest, NewContactTakesTheDefaultsAndRefusesAnEmptyId)
{
    ZelTestAllocator allocator;
    QuiloContact contact;
    Text empty("");
    EXPECT_EQ(QuiloContactConstruct(&contact, &empty.s, allocator.get()), nullptr);
    // The empty id has to be refused before anything is allocated. The refused contact is not
    // destructed; the same variable is simply constructed again below.
    EXPECT_EQ(allocator.allocations, 0);

    Text id("bob@example.com");
    ASSERT_NE(QuiloContactConstruct(&contact, &id.s, allocator.get()), nullptr);
    EXPECT_EQ(Str(&contact.id), "bob@example.com");
    // The allocator handed to the constructor must reach the nested strings and lists, not just
    // the outer record.
    EXPECT_EQ(contact.id.allocator, allocator.get());
    EXPECT_EQ(contact.groups.allocator, allocator.get());
    EXPECT_EQ(contact.emails.begin, contact.emails.end);
    EXPECT_EQ(contact.presenceState, QUILO_CONTACTPRESENCESTATE_Unavailable);
    EXPECT_EQ(contact.publicationState, QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable);
    EXPECT_EQ(contact.subscriptionState, QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable);
    // A contact built from an id alone starts at 0, unlike one converted from a client contact
    // without presence, which gets INT64_MAX.
    EXPECT_EQ(contact.timestamp, 0);
    QuiloContactDestruct(&contact);
}

TEST(QuiloContactTest, FromClientContactWithAndWithoutPresence)
{
    {
        ClientContact client("ann@example.com", true);
        QuiloContact contact;
        ASSERT_NE(QuiloContactConstructFromZelContact(&contact, &client.c, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(Str(&contact.name), "Ann Lee");
        EXPECT_EQ(Str(&contact.handle), "ann");
        EXPECT_EQ(Str(&contact.nickname), "annie");
        ASSERT_EQ(contact.emails.end - contact.emails.begin, 2);
        EXPECT_EQ(Str(&contact.emails.begin[1].value), "a.lee@example.org");
        EXPECT_EQ(Strs(&contact.emails.begin[0].types), (std::vector<std::string>{"WORK", "INTERNET"}));
        ASSERT_EQ(contact.telephones.end - contact.telephones.begin, 1);
        EXPECT_EQ(Str(&contact.telephones.begin[0].value), "+1 555 0100");
        EXPECT_EQ(Strs(&contact.groups), std::vector<std::string>{"Friends"});
        EXPECT_EQ(contact.presenceState, QUILO_CONTACTPRESENCESTATE_Away);
        EXPECT_EQ(Str(&contact.presenceStatus), "lunch");
        EXPECT_EQ(contact.timestamp, 1234567);
        /* Stated client value 3 is Subscribed (4); an unstated one has no client value at all. */
        EXPECT_EQ(contact.subscriptionState, QUILO_CONTACTSUBSCRIPTIONSTATE_Subscribed);
        EXPECT_EQ(contact.publicationState, QUILO_CONTACTSUBSCRIPTIONSTATE_Unavailable);
        EXPECT_EQ(Str(&contact.photo), "data:image/png;base64,AAAA");
        QuiloContactDestruct(&contact);
    }
    {
        ClientContact client("ann@example.com", false);
        // Value and flag are set together, since the value alone would still count as unstated.
        // This gives the publication state a case that differs from the Unavailable default.
        client.c.publicationState = ZelContactSubscriptionState_NotSubscribed;
        client.c.publicationStateSet = 1;
        ZelStringAssignCStr(&client.c.photo, "");
        QuiloContact contact;
        ASSERT_NE(QuiloContactConstructFromZelContact(&contact, &client.c, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(contact.presenceState, QUILO_CONTACTPRESENCESTATE_Unavailable);
        EXPECT_EQ(Str(&contact.presenceStatus), "");
        // With no resource there is no time to copy, and the conversion marks that with the
        // largest 64-bit value instead of 0.
        EXPECT_EQ(contact.timestamp, INT64_MAX);
        EXPECT_EQ(contact.publicationState, QUILO_CONTACTSUBSCRIPTIONSTATE_NotSubscribed);
        EXPECT_EQ(Str(&contact.photo), "");
        QuiloContactDestruct(&contact);
    }
}

TEST(QuiloContactTest, CopyAndAssignCarryEveryField)
{
    ClientContact client("ann@example.com", true);
    QuiloContact contact;
    ASSERT_NE(QuiloContactConstructFromZelContact(&contact, &client.c, ZelAllocatorGetDefault()), nullptr);

    ZelTestAllocator allocator;
    Text otherId("zed@example.com");
    QuiloContact other;
    // Starts with another id and another allocator, so the assignment has to replace the id while
    // leaving the allocator as it was.
    ASSERT_NE(QuiloContactConstruct(&other, &otherId.s, allocator.get()), nullptr);
    ASSERT_NE(QuiloContactAssign(&other, &contact), nullptr);
    ExpectSameContact(&other, &contact);
    EXPECT_EQ(other.emails.allocator, allocator.get()) << "an assigned record keeps its allocator";

    QuiloContact copy;
    ASSERT_NE(QuiloContactConstructCopy(&copy, &other), nullptr);
    // The source of the copy is destructed before the comparison, so the copy can only pass if it
    // owns its texts and lists.
    QuiloContactDestruct(&other);
    ExpectSameContact(&copy, &contact);
    QuiloContactDestruct(&copy);
    QuiloContactDestruct(&contact);
    // Read only after both the assigned record and its copy are gone; a block still held by either
    // would show up here.
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

TEST(QuiloContactTest, EveryAllocationFailureLeavesNothingBehind)
{
    ClientContact client("ann@example.com", true);
    QuiloContact full;
    // Built on the default allocator, outside the budget, so it stays intact as the source and the
    // reference for each round.
    ASSERT_NE(QuiloContactConstructFromZelContact(&full, &client.c, ZelAllocatorGetDefault()), nullptr);
    for (int budget = 0;; ++budget)
    {
        ZelTestAllocator allocator;
        QuiloContact holder;
        Text id("ann@example.com");
        // Set after the id text is made and just before the first construct, so the budget is
        // spent on the contact operations alone. Budget 0 fails the first allocation, budget 1 the
        // second, and so on through construct, assign and copy.
        allocator.FailAfter(budget);
        QuiloContact* made = QuiloContactConstruct(&holder, &id.s, allocator.get());
        // A failed assignment leaves a holder that is still constructed and must be destructed
        // here. A failed construct needs no destruct, which is why made is tested first.
        if (made != NULL && QuiloContactAssign(&holder, &full) == NULL)
        {
            QuiloContactDestruct(&holder);
            made = NULL;
        }
        QuiloContact copy;
        // When the copy fails, only the holder is destructed: the constructor must already have
        // released whatever the copy had taken.
        if (made != NULL && QuiloContactConstructCopy(&copy, &holder) == NULL)
        {
            QuiloContactDestruct(&holder);
            made = NULL;
        }
        if (made == NULL)
        {
            EXPECT_EQ(allocator.LiveCount(), 0u) << "budget " << budget;
            continue;
        }
        // Reached in the first round where the budget covers all three operations. The result must
        // be complete, and the loop ends here.
        ExpectSameContact(&copy, &full);
        QuiloContactDestruct(&copy);
        QuiloContactDestruct(&holder);
        break;
    }
    QuiloContactDestruct(&full);
}

/* An address that cannot be copied fails the whole contact: a contact handed out always carries
   every address of the client contact. */
TEST(QuiloContactTest, FromClientContactFailsWholeWhenAnAddressCannotBeCopied)
{
    ClientContact client("ann@example.com", true);
    for (int budget = 0;; ++budget)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(budget);
        QuiloContact contact;
        if (QuiloContactConstructFromZelContact(&contact, &client.c, allocator.get()) == NULL)
        {
            // No destruct comes before this check, so a failed conversion must have given back the
            // addresses it had already copied.
            EXPECT_EQ(allocator.LiveCount(), 0u) << "budget " << budget;
            continue;
        }
        EXPECT_EQ(contact.emails.end - contact.emails.begin, 2) << "budget " << budget;
        EXPECT_EQ(contact.telephones.end - contact.telephones.begin, 1) << "budget " << budget;
        const bool whole = contact.emails.end - contact.emails.begin == 2;
        QuiloContactDestruct(&contact);
        if (whole)
            break;
    }
}

/* Each allocation of a typed value failed in turn: a failed types copy gives the value back. The
   contact's e-mail list is a typed-value vector through the public vector operations. */
TEST(QuiloContactTypedValueTest, ConstructCopiesBothOrLeavesNothing)
{
    ZelVector<ZelString> types;
    ZelVectorConstructDefault(&types, ZelAllocatorGetDefault());
    Text work("WORK");
    ZelVectorPushBack(&types, &work.s);
    // The constructor takes the plain struct type, so the template vector is passed through a
    // cast. This relies on both having the same layout.
    const ZelVector_ZelString* publicTypes = reinterpret_cast<const ZelVector_ZelString*>(&types);
    for (int budget = 0;; ++budget)
    {
        ZelTestAllocator allocator;
        // The constructor has no allocator parameter, so the text is placed on the counting
        // allocator to bring that allocator into play.
        Text own("a.lee@example.org", allocator.get());
        // Taken after the text exists, so its own storage is part of the baseline. A failed
        // construct must return to this count, not to zero.
        const size_t before = allocator.LiveCount();
        allocator.FailAfter(budget);
        QuiloContactTypedValue typed;
        if (QuiloContactTypedValueConstruct(&typed, &own.s, publicTypes) == NULL)
        {
            EXPECT_EQ(allocator.LiveCount(), before) << "budget " << budget;
            continue;
        }
        // The budget was meant for the constructor only; the failure mode is lifted before the
        // rest of the round.
        allocator.Heal();
        EXPECT_EQ(Str(&typed.value), "a.lee@example.org");
        EXPECT_EQ(Strs(&typed.types), std::vector<std::string>{"WORK"});

        Text id("ann@example.com");
        QuiloContact contact;
        ASSERT_NE(QuiloContactConstruct(&contact, &id.s, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelVector_QuiloContactTypedValuePushBack(&contact.emails, &typed));
        // The pushed value is destructed before the list is copied and read, so the list element
        // must stand on its own.
        QuiloContactTypedValueDestruct(&typed);
        ZelVector_QuiloContactTypedValue copy;
        ASSERT_NE(ZelVector_QuiloContactTypedValueConstructCopy(&copy, &contact.emails), nullptr);
        ASSERT_EQ(copy.end - copy.begin, 1);
        EXPECT_EQ(Str(&copy.begin[0].value), "a.lee@example.org");
        EXPECT_EQ(Strs(&copy.begin[0].types), std::vector<std::string>{"WORK"});
        ZelVector_QuiloContactTypedValueDestruct(&copy);
        QuiloContactDestruct(&contact);
        break;
    }
    ZelVectorDestruct(&types);
}

/* The set against std::map over random inserts, key erasures, copies and bounds. */
TEST(QuiloContactSetTest, BehavesAsAnOrderedMapOfIds)
{
    // A fixed seed gives the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 random(7);
    ZelTestAllocator allocator;
    ZelSet_QuiloContact set;
    ZelTreeConstruct(&set, allocator.get());
    std::map<std::string, int64_t> model;
    auto idOf = [&](int k) { return "user" + std::to_string(k) + "@example.com"; };
    for (int step = 0; step < 3000; ++step)
    {
        // Only 200 ids over 3000 steps, so duplicate inserts and erasures of present ids come up
        // often. Two of the four cases insert, which lets the set fill up faster than it is
        // emptied.
        int k = static_cast<int>(random() % 200);
        Text id(idOf(k).c_str());
        switch (random() % 4)
        {
        case 0:
        case 1: {
            QuiloContact contact;
            ASSERT_NE(QuiloContactConstruct(&contact, &id.s, ZelAllocatorGetDefault()), nullptr);
            // The step number marks which insert a stored contact came from, since contacts with
            // the same id would otherwise look alike.
            contact.timestamp = step;
            auto inserted = ZelTreeInsert(&set, &contact);
            // emplace leaves an existing entry alone, which is the behaviour wanted from the set.
            // If an id goes in at step 10 and again at step 40, the second insert reports not
            // fresh and the stored timestamp stays 10.
            bool fresh = model.emplace(idOf(k), step).second;
            EXPECT_EQ(inserted.second != 0, fresh);
            EXPECT_EQ(inserted.first->element.timestamp, model[idOf(k)]) << "a duplicate keeps the first contact";
            QuiloContactDestruct(&contact);
            break;
        }
        case 2:
            // Both sides return the number of erased entries, 1 for a present id and 0 for an
            // absent one.
            EXPECT_EQ(ZelTreeEraseKey(&set, &id.s), model.erase(idOf(k)));
            break;
        default: {
            auto* lower = ZelTreeLowerBound(&set, &id.s);
            auto expected = model.lower_bound(idOf(k));
            // The end position holds no contact, so it is compared as a position and its element
            // is not read.
            if (expected == model.end())
                EXPECT_EQ(lower, ZelTreeEnd(&set));
            else
                EXPECT_EQ(Str(&lower->element.id), expected->first);
            EXPECT_EQ(ZelTreeCount(&set, &id.s), model.count(idOf(k)));
        }
        }
        ASSERT_EQ(ZelTreeSize(&set), model.size());
        // True at steps 499, 999 and so on up to 2999, which makes six full copies at different
        // fill levels.
        if (step % 500 == 499)
        {
            ZelSet_QuiloContact copy;
            ASSERT_NE(ZelTreeConstructCopy(&copy, &set), nullptr);
            auto m = model.begin();
            // Walks the copy and the model in step. The check inside the loop stops a copy that is
            // too long before m is read past the end, and the one after the loop catches a copy
            // that is too short.
            for (auto* n = ZelTreeBegin(&copy); n != ZelTreeEnd(&copy); n = ZelTreeSuccessor_(n), ++m)
            {
                ASSERT_NE(m, model.end());
                EXPECT_EQ(Str(&n->element.id), m->first);
                EXPECT_EQ(n->element.timestamp, m->second);
            }
            EXPECT_EQ(m, model.end());
            ZelTreeDestruct(&copy);
        }
    }
    ZelTreeDestruct(&set);
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

// Owns a chat message for one scope. A null user gives a System message of type MediaStart, any
// other a User message of type Chat. The timestamp is ten times the id, so id 3 gives 30.
struct Message
{
    QuiloChatMessage m;
    Message(const char* user, const char* body, int64_t id, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        Text b(body);
        if (user == nullptr)
            EXPECT_NE(QuiloChatMessageConstruct(&m, nullptr, QUILO_CHATMESSAGESENDERTYPE_System, id, &b.s,
                                                QUILO_CHATMESSAGETYPE_MediaStart, id * 10, allocator),
                      nullptr);
        else
        {
            Text u(user);
            EXPECT_NE(QuiloChatMessageConstruct(&m, &u.s, QUILO_CHATMESSAGESENDERTYPE_User, id, &b.s,
                                                QUILO_CHATMESSAGETYPE_Chat, id * 10, allocator),
                      nullptr);
        }
    }
    ~Message() { QuiloChatMessageDestruct(&m); }
};

TEST(QuiloChatMessageTest, WithoutUserIdTheEmptyIdUsesTheGivenAllocator)
{
    ZelTestAllocator allocator;
    {
        // Lives in an inner block so that it is destructed before the live count is read.
        Message message(nullptr, "joined", 3, allocator.get());
        EXPECT_EQ(Str(&message.m.userId), "");
        EXPECT_EQ(message.m.userId.allocator, allocator.get());
        EXPECT_EQ(message.m.body.allocator, allocator.get());
        EXPECT_EQ(message.m.senderType, QUILO_CHATMESSAGESENDERTYPE_System);
        EXPECT_EQ(message.m.type, QUILO_CHATMESSAGETYPE_MediaStart);
        EXPECT_EQ(message.m.timestamp, 30);
    }
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

/* A room record with three messages and two lists, every text on allocator. */
void BuildRoom(QuiloRoomInfo* info, ZelAllocator* allocator)
{
    ASSERT_NE(QuiloRoomInfoConstructDefault(info, allocator), nullptr);
    ZelStringAssignCStr(&info->id, "room-7");
    ZelStringAssignCStr(&info->name, "Design review");
    ZelStringAssignCStr(&info->description, "weekly");
    ZelStringAssignCStr(&info->language, "en");
    ZelVectorAppendCStr(QuiloStringVector(&info->ownerList), "ann@example.com", ZEL_FALSE);
    ZelVectorAppendCStr(QuiloStringVector(&info->userList), "bob@example.com", ZEL_FALSE);
    ZelVectorAppendCStr(QuiloStringVector(&info->userList), "cy@example.com", ZEL_FALSE);
    for (int i = 1; i <= 3; ++i)
    {
        // Destructed at the end of each pass, so the room must keep its own copy of the message.
        Message message("ann@example.com", "hello there", i, allocator);
        ASSERT_TRUE(ZelVector_QuiloChatMessagePushBack(&info->messageList, &message.m));
    }
    info->type = QUILO_ROOMTYPE_Topic;
    info->isPublic = ZEL_TRUE;
    info->numUsers = 2;
    info->creationTime = 99;
}

TEST(QuiloRoomInfoTest, DefaultIsAnEmptyConversation)
{
    QuiloRoomInfo info;
    ASSERT_NE(QuiloRoomInfoConstructDefault(&info, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(info.type, QUILO_ROOMTYPE_Conversation);
    EXPECT_FALSE(info.isPublic);
    EXPECT_FALSE(info.isFavorite);
    EXPECT_EQ(info.messageList.begin, info.messageList.end);
    QuiloRoomInfoDestruct(&info);
}

TEST(QuiloRoomInfoTest, CopyAndAssignFailPartWayWithoutLeaks)
{
    QuiloRoomInfo source;
    BuildRoom(&source, ZelAllocatorGetDefault());
    for (int budget = 0;; ++budget)
    {
        ZelTestAllocator allocator;
        QuiloRoomInfo target;
        // Constructed before the budget is set, so only allocations made by the assignment can
        // fail.
        ASSERT_NE(QuiloRoomInfoConstructDefault(&target, allocator.get()), nullptr);
        allocator.FailAfter(budget);
        bool assigned = QuiloRoomInfoAssign(&target, &source) != NULL;
        // Runs whether or not the assignment succeeded: a target left half assigned must still be
        // destructible and release all it holds.
        QuiloRoomInfoDestruct(&target);
        EXPECT_EQ(allocator.LiveCount(), 0u) << "budget " << budget;
        if (assigned)
            break;
    }
    for (int budget = 0;; ++budget)
    {
        ZelTestAllocator allocator;
        QuiloRoomInfo from;
        // The copy constructor takes no allocator, so the source room itself is built on the
        // counting one, before the budget applies.
        BuildRoom(&from, allocator.get());
        allocator.FailAfter(budget);
        // The baseline includes the source room, which is still alive when a failed copy is
        // checked against it.
        size_t before = allocator.LiveCount();
        QuiloRoomInfo copy;
        if (QuiloRoomInfoConstructCopy(&copy, &from) == NULL)
        {
            EXPECT_EQ(allocator.LiveCount(), before) << "budget " << budget;
            QuiloRoomInfoDestruct(&from);
            continue;
        }
        // Gone before the copy is read, so the checks below also show that lists, messages and
        // texts are not shared with the source.
        QuiloRoomInfoDestruct(&from);
        EXPECT_EQ(Str(&copy.name), "Design review");
        EXPECT_EQ(Strs(&copy.userList), (std::vector<std::string>{"bob@example.com", "cy@example.com"}));
        ASSERT_EQ(copy.messageList.end - copy.messageList.begin, 3);
        // Index 2 is the third message, built with id 3, so the list order must survive the copy.
        EXPECT_EQ(copy.messageList.begin[2].id, 3);
        EXPECT_EQ(Str(&copy.messageList.begin[2].userId), "ann@example.com");
        EXPECT_EQ(copy.type, QUILO_ROOMTYPE_Topic);
        EXPECT_TRUE(copy.isPublic);
        EXPECT_EQ(copy.numUsers, 2u);
        EXPECT_EQ(copy.creationTime, 99);
        QuiloRoomInfoDestruct(&copy);
        break;
    }
    QuiloRoomInfoDestruct(&source);
}

} // namespace QUILO_UNITY_ID
} // namespace
