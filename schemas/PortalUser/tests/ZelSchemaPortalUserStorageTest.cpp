#include "schemas/PortalUser/tests/PortalUserEntries.h"
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <stddef.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

/* A vector of handles of one CreateRoomRequest value, and that value. */
struct Handles_
{
    ZelSharedPtr value;
    ZelVector<ZelSharedPtr> v;
    explicit Handles_(ZelAllocator* allocator = Default_())
    {
        EXPECT_NE(nullptr,
                  ZelPortalUserProtocolCreateRoomRequestConstructCStr(&value, "room", "7", Default_()));
        ZelVectorConstructDefault(&v, allocator);
    }
    ~Handles_()
    {
        ZelVectorDestruct(&v);
        ZelSharedPtrDestruct(&value);
    }
    void Fill(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &value));
    }
};

TEST(ZelSchemaPortalUserStorage, CopyOnWriteCopiesTheTypeBodyFirstAndTheContentOnlyWhenAFieldChanges)
{
    ZelSharedPtr a, b;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionResponseConstructDefault(&a, Default_()));
    EXPECT_EQ(1, PortalUserUseCount(&a));
    EXPECT_EQ(1, PortalUserUseCount(ZelPortalUserProtocolGetPortalVersionResponseGetContent(&a)));
    EXPECT_EQ("", PortalUserText(ZelPortalUserProtocolGetPortalVersionResponseGetPortalVersion(&a)));

    ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionResponseConstructCopy(&b, &a);
    EXPECT_EQ(2, PortalUserUseCount(&a));
    EXPECT_TRUE(ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionResponseEqual(&a, &b));

    ASSERT_TRUE(ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionResponseMakeExclusive(&b));
    EXPECT_FALSE(ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionResponseEqual(&a, &b));
    EXPECT_EQ(1, PortalUserUseCount(&a));
    EXPECT_EQ(1, PortalUserUseCount(&b));
    const ZelSharedPtr* contentA = ZelPortalUserProtocolGetPortalVersionResponseGetContent(&a);
    EXPECT_EQ(contentA->object, ZelPortalUserProtocolGetPortalVersionResponseGetContent(&b)->object);
    EXPECT_EQ(2, PortalUserUseCount(contentA));

    ASSERT_NE(nullptr, ZelPortalUserProtocolGetPortalVersionResponseSetPortalVersion(&b, "4.2"));
    EXPECT_NE(contentA->object, ZelPortalUserProtocolGetPortalVersionResponseGetContent(&b)->object);
    EXPECT_EQ(1, PortalUserUseCount(contentA));
    EXPECT_EQ("", PortalUserText(ZelPortalUserProtocolGetPortalVersionResponseGetPortalVersion(&a)));
    EXPECT_EQ("4.2", PortalUserText(ZelPortalUserProtocolGetPortalVersionResponseGetPortalVersion(&b)));

    /* The only handle of a body keeps it; a handle without a body cannot be made exclusive. */
    void* body = a.object;
    EXPECT_TRUE(ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionResponseMakeExclusive(&a));
    EXPECT_EQ(body, a.object);
    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    EXPECT_FALSE(ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionResponseMakeExclusive(&empty));

    /* Equal compares bodies, not fields. */
    ZelPortalUserProtocolGetPortalVersionResponseSetPortalVersion(&a, "4.2");
    EXPECT_FALSE(ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionResponseEqual(&a, &b));
    ZelSharedPtrDestruct(&a);
    ZelSharedPtrDestruct(&b);
}

TEST(ZelSchemaPortalUserStorage, AWeakHandleKeepsTheCountBlockAfterTheBodyIsGone)
{
    ZelTestAllocator allocator;
    ZelSharedPtr content;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolLogOutResponseContentConstructDefault(
                           &content, allocator.get()));
    const size_t made = allocator.LiveCount();
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, &content);
    ZelSharedPtrDestruct(&content);
    EXPECT_EQ(made - 1, allocator.LiveCount()); /* the body went back, the count block stays */
    ZelSharedPtr again;
    EXPECT_EQ(nullptr, ZelSharedPtrConstructFromWeakPtr(&again, &weak));
    ZelWeakPtrDestruct(&weak);
    EXPECT_EQ(0u, allocator.LiveCount());
}

TEST(ZelSchemaPortalUserStorage, VectorsGrowAsTheCapacityRulesSay)
{
    {
        Handles_ h;
        std::vector<size_t> capacities;
        for (int i = 0; i < 5; ++i)
        {
            ASSERT_NE(nullptr, ZelVectorInsert(&h.v, h.v.end, &h.value));
            capacities.push_back(ZelVectorCapacity(&h.v));
        }
        EXPECT_EQ((std::vector<size_t>{2, 2, 4, 4, 8}), capacities);
        EXPECT_EQ(6, PortalUserUseCount(&h.value));
    }
    struct Case
    {
        size_t before; /* elements of a full vector */
        size_t n;
        size_t capacity;
    } const inserts[] = {{0, 3, 6}, {0, 5, 10}, {2, 3, 5}, {3, 1, 6}, {4, 1, 8}, {4, 10, 14}};
    for (const Case& c : inserts)
    {
        SCOPED_TRACE(c.before * 100 + c.n);
        Handles_ h;
        if (c.before != 0)
        {
            ASSERT_TRUE(ZelVectorReserve(&h.v, c.before));
            h.Fill(c.before);
        }
        ASSERT_TRUE(ZelVectorInsertN(&h.v, h.v.begin, c.n, &h.value));
        EXPECT_EQ(c.capacity, ZelVectorCapacity(&h.v));
        EXPECT_EQ(c.before + c.n, ZelVectorSize(&h.v));
    }
    {
        Handles_ h;
        ASSERT_TRUE(ZelVectorReserve(&h.v, 4));
        h.Fill(3);
        ZelSharedPtr other;
        ASSERT_NE(nullptr,
                  ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestConstructDefault(&other, Default_()));
        ASSERT_TRUE(ZelVectorResize(&h.v, 5, &other));
        EXPECT_EQ(8u, ZelVectorCapacity(&h.v));
        EXPECT_TRUE(ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestEqual(&h.v.begin[2], &h.value));
        EXPECT_TRUE(ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestEqual(&h.v.begin[3], &other));
        EXPECT_TRUE(ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestEqual(&h.v.begin[4], &other));
        ZelSharedPtr* storage = h.v.begin;
        EXPECT_TRUE(ZelVectorReserve(&h.v, 8));
        EXPECT_EQ(storage, h.v.begin);
        ASSERT_TRUE(ZelVectorResize(&h.v, 0, &other));
        EXPECT_EQ(8u, ZelVectorCapacity(&h.v));
        EXPECT_EQ(1, PortalUserUseCount(&other));
        EXPECT_EQ(1, PortalUserUseCount(&h.value));
        ZelSharedPtrDestruct(&other);
    }
}

TEST(ZelSchemaPortalUserStorage, EraseAndAssignKeepOrderAndTakeExactStorage)
{
    Handles_ h;
    ZelSharedPtr values[3];
    for (ZelSharedPtr& value : values)
    {
        ASSERT_NE(nullptr,
                  ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestConstructDefault(&value, Default_()));
        ASSERT_NE(nullptr, ZelVectorInsert(&h.v, h.v.end, &value));
    }
    ZelVector<ZelSharedPtr> copy;
    ZelVectorConstructDefault(&copy, Default_());
    ASSERT_NE(nullptr, ZelVectorAssign(&copy, &h.v));
    EXPECT_EQ(3u, ZelVectorCapacity(&copy)); /* exactly the source's count */
    EXPECT_EQ(&copy, ZelVectorAssign(&copy, &copy));
    EXPECT_EQ(3u, ZelVectorSize(&copy));
    EXPECT_EQ(h.v.begin, ZelVectorErase(&h.v, h.v.begin));
    ASSERT_EQ(2u, ZelVectorSize(&h.v));
    EXPECT_EQ(values[1].object, h.v.begin[0].object);
    EXPECT_EQ(values[2].object, h.v.begin[1].object);
    EXPECT_EQ(h.v.begin + 1, ZelVectorEraseRange(&h.v, h.v.begin + 1, h.v.begin + 1));
    EXPECT_EQ(2, PortalUserUseCount(&values[0])); /* the erased element let its use go */
    /* The named range erase answers the end it was given, where the generic one answers first. */
    ZelSharedPtr* last = h.v.begin + 1;
    EXPECT_EQ(last, ZelVector_ZelPortalUserProtocolCreateRoomRequestEraseRange(&h.v, h.v.begin, last));
    ASSERT_EQ(1u, ZelVectorSize(&h.v));
    EXPECT_EQ(values[2].object, h.v.begin[0].object);
    EXPECT_EQ(2, PortalUserUseCount(&values[1])); /* its own and the copy's */
    ZelVectorDestruct(&copy);
    for (ZelSharedPtr& value : values)
        ZelSharedPtrDestruct(&value);
}

TEST(ZelSchemaPortalUserStorage, SwapHandsStorageOverOrCopiesAcrossAllocators)
{
    {
        Handles_ a, b;
        a.Fill(1);
        b.Fill(3);
        ZelSharedPtr* storageA = a.v.begin;
        ZelSharedPtr* storageB = b.v.begin;
        ASSERT_TRUE(ZelVectorSwap(&a.v, &b.v));
        EXPECT_EQ(storageB, a.v.begin);
        EXPECT_EQ(storageA, b.v.begin);
        EXPECT_EQ(2, PortalUserUseCount(&a.value)); /* no use count moved */
        EXPECT_EQ(4, PortalUserUseCount(&b.value));
    }
    ZelTestAllocator one, three;
    {
        Handles_ a(one.get()), b(three.get());
        a.Fill(1);
        b.Fill(3);
        ASSERT_TRUE(ZelVectorSwap(&a.v, &b.v));
        EXPECT_EQ(one.get(), a.v.allocator);
        EXPECT_EQ(three.get(), b.v.allocator);
        EXPECT_EQ(3u, ZelVectorSize(&a.v));
        EXPECT_EQ(3u, ZelVectorCapacity(&a.v));
        EXPECT_EQ(1u, ZelVectorSize(&b.v));
        EXPECT_EQ(b.value.object, a.v.begin[0].object);
        EXPECT_EQ(a.value.object, b.v.begin[0].object);
        EXPECT_EQ(2, PortalUserUseCount(&a.value));
        EXPECT_EQ(4, PortalUserUseCount(&b.value));
        EXPECT_EQ(1u, one.LiveCount());
        EXPECT_EQ(1u, three.LiveCount());
    }
}

/* Each unit's deep copy gives new bodies all the way down and keeps what was present. */
TEST(ZelSchemaPortalUserStorage, DeepCopiesShareNothing)
{
    ZelVector<ZelSharedPtr> source, copy;
    ZelVectorConstructDefault(&source, Default_());
    const char* const pins[] = {nullptr, "", "7&"};
    for (const char* pin : pins)
    {
        ZelSharedPtr request;
        ASSERT_NE(nullptr,
                  ZelPortalUserProtocolDismissRaisedHandRequestConstructCStr(&request, "c", "p", Default_()));
        if (pin != nullptr)
            ASSERT_NE(nullptr, ZelPortalUserProtocolDismissRaisedHandRequestSetModeratorPIN(&request, pin));
        ASSERT_NE(nullptr, ZelVectorInsert(&source, source.end, &request));
        ZelSharedPtrDestruct(&request);
    }
    ASSERT_EQ(&copy,
              ZelVector_ZelPortalUserProtocolDismissRaisedHandRequestConstructDeepCopy(&copy, &source));
    ASSERT_EQ(3u, ZelVectorSize(&copy));
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        ZelSharedPtr* c = &copy.begin[i];
        const ZelSharedPtr* s = &source.begin[i];
        EXPECT_NE(s->object, c->object);
        EXPECT_EQ(1, PortalUserUseCount(c));
        EXPECT_NE(ZelPortalUserProtocolDismissRaisedHandRequestGetContent(s)->object,
                  ZelPortalUserProtocolDismissRaisedHandRequestGetContent(c)->object);
        EXPECT_EQ(pins[i] == nullptr ? "<absent>" : pins[i],
                  PortalUserText(ZelPortalUserProtocolDismissRaisedHandRequestGetModeratorPIN(c)));
        ASSERT_NE(nullptr, ZelPortalUserProtocolDismissRaisedHandRequestSetParticipantID(c, "changed"));
        EXPECT_EQ("p", PortalUserText(ZelPortalUserProtocolDismissRaisedHandRequestGetParticipantID(s)));
    }
    ZelVectorDestruct(&copy);
    ZelVectorDestruct(&source);

    /* An Entity's RoomMode and a result's Entity list are copied too. */
    ZelSharedPtr roomMode, entity, result;
    ZelVector<ZelSharedPtr> entities;
    ZelVectorConstructDefault(&entities, Default_());
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolRoomModeConstructDefault(&roomMode, Default_()));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolEntityConstructDefault(&entity, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolEntitySetRoomMode(&entity, &roomMode));
    ASSERT_NE(nullptr, ZelVectorInsert(&entities, entities.end, &entity));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolSearchResponseConstructDefault(&result, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolSearchResponseSetEntity(&result, &entities));
    ZelSharedPtr deep;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolSearchResponseConstructDeepCopy(&deep, &result));
    const ZelVector<ZelSharedPtr>* list = ZelPortalUserProtocolSearchResponseGetEntity(&deep);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1u, ZelVectorSize(list));
    EXPECT_NE(entity.object, list->begin[0].object);
    const ZelSharedPtr* copiedMode = ZelPortalUserProtocolEntityGetRoomMode(&list->begin[0]);
    ASSERT_NE(nullptr, copiedMode);
    EXPECT_NE(roomMode.object, copiedMode->object);
    EXPECT_EQ(1, PortalUserUseCount(copiedMode));
    for (ZelSharedPtr* h : {&roomMode, &entity, &result, &deep})
        ZelSharedPtrDestruct(h);
    ZelVectorDestruct(&entities);
}

TEST(ZelSchemaPortalUserStorage, VectorWritersWriteEachRecordAndDeclareOnlyOutsideTheNamespace)
{
    ZelVector<ZelSharedPtr> requests, contents, empty;
    ZelVectorConstructDefault(&requests, Default_());
    ZelVectorConstructDefault(&contents, Default_());
    ZelVectorConstructDefault(&empty, Default_());
    for (const char* room : {"r1", "r2"})
    {
        ZelSharedPtr request, content;
        ASSERT_NE(nullptr, ZelPortalUserProtocolUnlockRoomRequestConstructCStr(&request, room, Default_()));
        ASSERT_NE(nullptr, ZelVectorInsert(&requests, requests.end, &request));
        ASSERT_NE(nullptr, ZelPortalUserProtocolGetPortalVersionResponseContentConstructCStr(&content, room,
                                                                                             Default_()));
        ASSERT_NE(nullptr, ZelVectorInsert(&contents, contents.end, &content));
        ZelSharedPtrDestruct(&request);
        ZelSharedPtrDestruct(&content);
    }
    ASSERT_NE(nullptr, ZelPortalUserProtocolUnlockRoomRequestSetModeratorPIN(&requests.begin[1], ""));
    struct Case
    {
        const ZelVector<ZelSharedPtr>* v;
        ZelBool (*write)(const ZelVector<ZelSharedPtr>*, const char*, const char*, const char*, const char*,
                         uint32_t, ZelString*);
        const char* name;
        const char* ns; /* a content part has no element to declare it on: its children follow nsInScope */
        const char* nsInScope;
        const char* expected;
    } const cases[] = {
        {&requests, ZelVector_ZelPortalUserProtocolUnlockRoomRequestSerialize, "UnlockRoomRequest", PU_NS_,
         PU_NS_,
         "<UnlockRoomRequest" PU_DECLARE_ "><roomID>r1</roomID></UnlockRoomRequest>"
         "<UnlockRoomRequest" PU_DECLARE_
         "><roomID>r2</roomID><moderatorPIN></moderatorPIN></UnlockRoomRequest>"},
        {&requests, ZelVector_ZelPortalUserProtocolUnlockRoomRequestSerialize, "", PU_NS_, PU_NS_,
         "<roomID>r1</roomID><roomID>r2</roomID><moderatorPIN></moderatorPIN>"},
        {&requests, ZelVector_ZelPortalUserProtocolUnlockRoomRequestSerialize, nullptr, PU_NS_, "",
         "<roomID" PU_DECLARE_ ">r1</roomID><roomID" PU_DECLARE_ ">r2</roomID><moderatorPIN" PU_DECLARE_
         "></moderatorPIN>"},
        /* The fields compare with the caller's scope, not with what the wrapper declared. */
        {&requests, ZelVector_ZelPortalUserProtocolUnlockRoomRequestSerialize, "UnlockRoomRequest", PU_NS_,
         "other",
         "<UnlockRoomRequest" PU_DECLARE_ "><roomID" PU_DECLARE_ ">r1</roomID></UnlockRoomRequest>"
         "<UnlockRoomRequest" PU_DECLARE_ "><roomID" PU_DECLARE_ ">r2</roomID><moderatorPIN" PU_DECLARE_
         "></moderatorPIN></UnlockRoomRequest>"},
        {&contents, ZelVector_ZelPortalUserProtocolGetPortalVersionResponseContentSerialize, "ignored", "",
         PU_NS_, "<portalVersion>r1</portalVersion><portalVersion>r2</portalVersion>"},
        {&contents, ZelVector_ZelPortalUserProtocolGetPortalVersionResponseContentSerialize, "ignored", "",
         "other",
         "<portalVersion" PU_DECLARE_ ">r1</portalVersion><portalVersion" PU_DECLARE_ ">r2</portalVersion>"},
        {&contents, ZelVector_ZelPortalUserProtocolGetPortalVersionResponseContentSerialize, "ignored", PU_NS_,
         "other",
         "<portalVersion" PU_DECLARE_ ">r1</portalVersion><portalVersion" PU_DECLARE_ ">r2</portalVersion>"},
        {&empty, ZelVector_ZelPortalUserProtocolUnlockRoomRequestSerialize, "UnlockRoomRequest", PU_NS_, "",
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, TestWritten([&](ZelString* out)
                                          { return c.write(c.v, c.name, "", c.ns, c.nsInScope, 0, out); }));
    }
    /* One record and one content written alone follow the same rule. */
    EXPECT_EQ("<UnlockRoomRequest" PU_DECLARE_ "><roomID" PU_DECLARE_ ">r1</roomID></UnlockRoomRequest>",
              TestWritten([&](ZelString* out) {
                  return ZelPortalUserProtocolUnlockRoomRequestSerialize(&requests.begin[0], "UnlockRoomRequest", "",
                                                                         PU_NS_, "other", 0, out);
              }));
    EXPECT_EQ("<portalVersion" PU_DECLARE_ ">r1</portalVersion>",
              TestWritten([&](ZelString* out) {
                  return ZelPortalUserProtocolGetPortalVersionResponseContentSerialize(&contents.begin[0], "", "",
                                                                                       PU_NS_, "other", 0, out);
              }));
    ZelVectorDestruct(&requests);
    ZelVectorDestruct(&contents);
    ZelVectorDestruct(&empty);
}

/* What a default record holds: required texts empty, booleans false, a required record built
   whole, a required list empty, an enumeration the unknown code; nothing optional present. */
/* A content whose sequence has no optional or repeatable-from-zero child ends at its allocator: the
   presence word exists only where a bit could mean something. */
#define PU_ENDS_AT_ALLOCATOR_(T)                                                                                 \
    EXPECT_EQ(sizeof(ZelPortalUserProtocol##T##ContentBody),                                                     \
              offsetof(ZelPortalUserProtocol##T##ContentBody, allocator) + sizeof(ZelAllocator*))                \
        << #T
#define PU_HAS_PRESENCE_WORD_(T)                                                                                 \
    EXPECT_GT(offsetof(ZelPortalUserProtocol##T##ContentBody, presence),                                         \
              offsetof(ZelPortalUserProtocol##T##ContentBody, allocator))                                        \
        << #T
TEST(ZelSchemaPortalUserStorage, OnlyContentsWithOptionalChildrenKeepAPresenceWord)
{
    PU_ENDS_AT_ALLOCATOR_(CreateRoomRequest);
    PU_ENDS_AT_ALLOCATOR_(SearchRequest);
    PU_ENDS_AT_ALLOCATOR_(AddToMyContactsRequest);
    PU_ENDS_AT_ALLOCATOR_(GetInviteContentResponse);
    PU_ENDS_AT_ALLOCATOR_(CancelOutboundCallResponse);
    PU_ENDS_AT_ALLOCATOR_(LogOutResponse);
    PU_ENDS_AT_ALLOCATOR_(GetUserNameResponse);
    PU_ENDS_AT_ALLOCATOR_(UpdateLanguageRequest);
    PU_ENDS_AT_ALLOCATOR_(GetEntityByEntityIDRequest);
    PU_ENDS_AT_ALLOCATOR_(RemoveFromMyContactsResponse);
    PU_ENDS_AT_ALLOCATOR_(OnetimeAccessRequest);
    PU_ENDS_AT_ALLOCATOR_(UnlockRoomResponse);
    PU_ENDS_AT_ALLOCATOR_(RemoveModeratorURLRequest);
    PU_ENDS_AT_ALLOCATOR_(MuteAudioClientAllResponse);
    PU_ENDS_AT_ALLOCATOR_(RemoveModeratorPINRequest);
    PU_ENDS_AT_ALLOCATOR_(RoomAccessOptionsResponse);
    PU_ENDS_AT_ALLOCATOR_(GenerateAuthTokenResponse);
    PU_ENDS_AT_ALLOCATOR_(CreateWebcastURLRequest);
    PU_ENDS_AT_ALLOCATOR_(CreateRoomPINRequest);
    PU_ENDS_AT_ALLOCATOR_(LogoutAllOtherSessionsResponse);
    PU_HAS_PRESENCE_WORD_(Filter);
    PU_HAS_PRESENCE_WORD_(SearchResponse);
    PU_HAS_PRESENCE_WORD_(LogInRequest);
    PU_HAS_PRESENCE_WORD_(GetPortalFeaturesRequest);
    PU_HAS_PRESENCE_WORD_(InviteToConferenceRequest);
    PU_HAS_PRESENCE_WORD_(LockRoomRequest);
    PU_HAS_PRESENCE_WORD_(GetLectureModeParticipantsResponse);
    PU_HAS_PRESENCE_WORD_(EndpointFeature);
    PU_HAS_PRESENCE_WORD_(RoomAccessOption);
    PU_HAS_PRESENCE_WORD_(GetModeratorURLResponse);
    PU_HAS_PRESENCE_WORD_(GetRoomProfilesResponse);

    /* Without the word a copy on write and a deep copy still carry every field. */
    ZelSharedPtr a, b, deep;
    ASSERT_NE(nullptr, ZelPortalUserProtocolCreateRoomRequestConstructCStr(&a, "r", "1", Default_()));
    ZelSharedPtrConstructCopy(&b, &a);
    ASSERT_NE(nullptr, ZelPortalUserProtocolCreateRoomRequestSetExtensionCStr(&b, "2"));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestConstructDeepCopy(&deep, &b));
    EXPECT_EQ("r", PortalUserText(ZelPortalUserProtocolCreateRoomRequestGetName(&deep)));
    EXPECT_EQ("2", PortalUserText(ZelPortalUserProtocolCreateRoomRequestGetExtension(&deep)));
    EXPECT_EQ("1", PortalUserText(ZelPortalUserProtocolCreateRoomRequestGetExtension(&a)));
    for (ZelSharedPtr* h : {&a, &b, &deep})
        ZelSharedPtrDestruct(h);
}

TEST(ZelSchemaPortalUserStorage, DefaultsHoldEveryRequiredFieldAndNoOptionalOne)
{
    ZelSharedPtr feature, link, lookup, participant;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolPortalFeatureConstructDefault(&feature, Default_()));
    EXPECT_EQ("", PortalUserText(ZelPortalUserProtocolPortalFeatureGetFeature(&feature)));
    EXPECT_EQ(0, *ZelPortalUserProtocolPortalFeatureGetEnable(&feature));
    EXPECT_EQ(nullptr, ZelPortalUserProtocolPortalFeatureGetAny(&feature));
    EXPECT_EQ("<PortalFeature" PU_DECLARE_ "><feature></feature><enable>false</enable></PortalFeature>",
              TestWritten([&](ZelString* out)
                          { return ZelPortalUserProtocolPortalFeatureSerialize(&feature, 0, out); }));

    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalUserProtocolLinkEndpointResponseConstructDefault(&link, Default_()));
    const ZelSharedPtr* entity = ZelPortalUserProtocolLinkEndpointResponseGetEntity(&link);
    ASSERT_NE(nullptr, entity);
    ASSERT_NE(nullptr, entity->object);
    EXPECT_NE(nullptr, ZelPortalUserProtocolEntityGetContent(entity)->object);
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolEntityGetEntityType(entity));

    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolGetEntityByEntityIDRequestConstructDefault(
                           &lookup, Default_()));
    const ZelVector<ZelString>* ids = ZelPortalUserProtocolGetEntityByEntityIDRequestGetEntityID(&lookup);
    ASSERT_NE(nullptr, ids);
    EXPECT_EQ(0u, ZelVectorSize(ids));

    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolLectureModeParticipantConstructDefault(&participant,
                                                                                                Default_()));
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN,
              *ZelPortalUserProtocolLectureModeParticipantGetEntityType(&participant));
    EXPECT_EQ(nullptr, ZelPortalUserProtocolLectureModeParticipantGetPresenter(&participant));
    for (ZelSharedPtr* h : {&feature, &link, &lookup, &participant})
        ZelSharedPtrDestruct(h);
}

/* Three holders of one value: the one that changes goes its own way, the other two still share
   the untouched body. */
TEST(ZelSchemaPortalUserStorage, CopyOnWriteLeavesTheOtherHoldersSharing)
{
    ZelSharedPtr a, b, c;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelPortalUserProtocolLectureModeParticipantConstructDefault(&a, Default_()));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLectureModeParticipantSetDisplayName(&a, "first"));
    ZelSharedPtr_ZelPortalUserProtocolLectureModeParticipantConstructCopy(&b, &a);
    ZelSharedPtr_ZelPortalUserProtocolLectureModeParticipantConstructCopy(&c, &a);
    EXPECT_EQ(3, PortalUserUseCount(&a));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLectureModeParticipantSetDisplayName(&b, "second"));
    ASSERT_NE(nullptr, ZelPortalUserProtocolLectureModeParticipantSetPresenter(&b, 1));
    EXPECT_EQ(2, PortalUserUseCount(&a));
    EXPECT_EQ(1, PortalUserUseCount(&b));
    EXPECT_EQ(a.object, c.object);
    EXPECT_EQ("first", PortalUserText(ZelPortalUserProtocolLectureModeParticipantGetDisplayName(&c)));
    EXPECT_EQ(nullptr, ZelPortalUserProtocolLectureModeParticipantGetPresenter(&c));
    EXPECT_EQ("second", PortalUserText(ZelPortalUserProtocolLectureModeParticipantGetDisplayName(&b)));
    for (ZelSharedPtr* h : {&a, &b, &c})
        ZelSharedPtrDestruct(h);
}

/* What every unit promises whatever its fields: a default value held once, copies sharing it until
   one is made exclusive, a vector deep copy of new bodies, a writer that answers true; and every
   failing allocation along the way gives back what it took. */
TEST(ZelSchemaPortalUserStorage, EveryUnitKeepsTheHandleAndVectorRules)
{
    for (const PortalUserUnit& u : kPortalUserUnits)
    {
        SCOPED_TRACE(u.name);
        ZelVector<ZelSharedPtr> v, deep;
        ZelVectorConstructDefault(&v, Default_());
        ZelSharedPtr a, b;
        ASSERT_NE(nullptr, u.constructDefault(&a, Default_()));
        EXPECT_EQ(1, PortalUserUseCount(&a));
        ZelSharedPtrConstructCopy(&b, &a);
        EXPECT_TRUE(u.equal(&a, &b));
        ASSERT_TRUE(u.makeExclusive(&b));
        EXPECT_FALSE(u.equal(&a, &b));
        EXPECT_EQ(1, PortalUserUseCount(&a));
        ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &a));
        ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &b));
        ASSERT_EQ(&deep, u.deepCopy(&deep, &v));
        ASSERT_EQ(2u, ZelVectorSize(&deep));
        EXPECT_NE(a.object, deep.begin[0].object);
        EXPECT_EQ(1, PortalUserUseCount(&deep.begin[1]));
        ZelString out;
        ZelStringConstructDefault(&out, Default_());
        EXPECT_TRUE(u.serialize(&deep, "e", "", PU_NS_, "", 0, &out));
        ZelStringDestruct(&out);
        ZelVectorDestruct(&deep);
        ZelVectorDestruct(&v);
        ZelSharedPtrDestruct(&a);
        ZelSharedPtrDestruct(&b);

        SweepAllocationFailures(
            [&](ZelTestAllocator& allocator)
            {
                ZelSharedPtr h;
                ZelVector<ZelSharedPtr> one, copy;
                ZelVectorConstructDefault(&one, allocator.get());
                ZelVectorConstructDefault(&copy, allocator.get());
                bool done = u.constructDefault(&h, allocator.get()) != NULL;
                if (done)
                {
                    done = ZelVectorInsert(&one, one.end, &h) != NULL && u.deepCopy(&copy, &one) == &copy &&
                           ZelVectorSize(&copy) == 1;
                    for (const ZelSharedPtr* p = copy.begin; p != copy.end; ++p)
                        EXPECT_NE(nullptr, p->object);
                    ZelSharedPtrDestruct(&h);
                }
                ZelVectorDestruct(&one);
                ZelVectorDestruct(&copy);
                return done;
            },
            1);
    }
}

/* Builds a result with an Entity holding every kind of field, copies it deeply, makes it exclusive
   and writes it: each failing allocation leaves nothing behind and no copied element hollow. */
TEST(ZelSchemaPortalUserStorage, EveryAllocationFailureReleasesWhatWasBuilt)
{
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator)
        {
            ZelAllocator* a = allocator.get();
            bool done = false;
            ZelSharedPtr roomMode, entity, result, copy;
            ZelVector<ZelSharedPtr> entities, deep;
            ZelSharedPtrConstructDefault(&roomMode);
            ZelSharedPtrConstructDefault(&entity);
            ZelSharedPtrConstructDefault(&result);
            ZelSharedPtrConstructDefault(&copy);
            ZelVectorConstructDefault(&entities, a);
            ZelVectorConstructDefault(&deep, a);
            if (ZelSharedPtr_ZelPortalUserProtocolRoomModeConstructDefault(&roomMode, a) &&
                ZelPortalUserProtocolRoomModeSetRoomPIN(&roomMode, "1234") &&
                ZelSharedPtr_ZelPortalUserProtocolEntityConstructDefault(&entity, a) &&
                ZelPortalUserProtocolEntitySetDisplayName(&entity,
                                                          "a long enough display name to allocate") &&
                ZelPortalUserProtocolEntitySetRoomMode(&entity, &roomMode) &&
                ZelVectorInsert(&entities, entities.end, &entity) &&
                ZelVectorInsert(&entities, entities.end, &entity) &&
                ZelSharedPtr_ZelPortalUserProtocolSearchResponseConstructDefault(&result, a) &&
                ZelPortalUserProtocolSearchResponseSetEntity(&result, &entities) &&
                ZelSharedPtr_ZelPortalUserProtocolSearchResponseConstructDeepCopy(&copy, &result))
            {
                ZelVector_ZelPortalUserProtocolEntityConstructDeepCopy(&deep, &entities);
                for (const ZelSharedPtr* p = deep.begin; p != deep.end; ++p)
                {
                    EXPECT_NE(nullptr, p->object);
                    const ZelSharedPtr* content = ZelPortalUserProtocolEntityGetContent(p);
                    EXPECT_TRUE(content != nullptr && content->object != nullptr);
                }
                done = ZelVectorSize(&deep) == 2 &&
                       ZelPortalUserProtocolEntitySetTenant(&entities.begin[0], "t") &&
                       TestWritten([&](ZelString* out)
                                   { return ZelPortalUserProtocolSearchResponseSerialize(&copy, 0, out); },
                                   a) != "<failed>";
            }
            for (ZelSharedPtr* h : {&roomMode, &entity, &result, &copy})
                ZelSharedPtrDestruct(h);
            ZelVectorDestruct(&entities);
            ZelVectorDestruct(&deep);
            return done;
        },
        10);
}

} // namespace QUILO_UNITY_ID
} // namespace
