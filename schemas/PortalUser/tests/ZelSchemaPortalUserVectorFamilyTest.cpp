#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelVector<ZelSharedPtr> Vec_;

/* The vector operations of one unit, under the names its callers use. */
struct VectorFamily_
{
    const char* name;
    ZelSharedPtr* (*constructDefault)(ZelSharedPtr*, ZelAllocator*);
    Vec_* (*constructN)(Vec_*, size_t, const ZelSharedPtr*, ZelAllocator*);
    Vec_* (*constructRange)(Vec_*, const ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);
    Vec_* (*constructCopy)(Vec_*, const Vec_*);
    void (*destruct)(Vec_*);
    Vec_* (*assign)(Vec_*, const Vec_*);
    ZelBool (*swap)(Vec_*, Vec_*);
    ZelBool (*reserve)(Vec_*, size_t);
    ZelSharedPtr* (*insert)(Vec_*, ZelSharedPtr*, const ZelSharedPtr*);
    ZelBool (*insertN)(Vec_*, ZelSharedPtr*, size_t, const ZelSharedPtr*);
    ZelBool (*insertRange)(Vec_*, ZelSharedPtr*, const ZelSharedPtr*, const ZelSharedPtr*);
    ZelSharedPtr* (*erase)(Vec_*, ZelSharedPtr*);
    ZelSharedPtr* (*eraseRange)(Vec_*, ZelSharedPtr*, ZelSharedPtr*);
    void (*clear)(Vec_*);
    ZelBool (*resize)(Vec_*, size_t, const ZelSharedPtr*);
};

#define VF_UNIT_WITH_(U, make)                                                                               \
    VectorFamily_                                                                                            \
    {                                                                                                        \
        #U, make, ZelVector_ZelPortalUserProtocol##U##ConstructN,                                            \
            ZelVector_ZelPortalUserProtocol##U##ConstructRange, ZelVector_ZelPortalUserProtocol##U##ConstructCopy, \
            ZelVector_ZelPortalUserProtocol##U##Destruct, ZelVector_ZelPortalUserProtocol##U##Assign,         \
            ZelVector_ZelPortalUserProtocol##U##Swap, ZelVector_ZelPortalUserProtocol##U##Reserve,           \
            ZelVector_ZelPortalUserProtocol##U##Insert, ZelVector_ZelPortalUserProtocol##U##InsertN,         \
            ZelVector_ZelPortalUserProtocol##U##InsertRange, ZelVector_ZelPortalUserProtocol##U##Erase,      \
            ZelVector_ZelPortalUserProtocol##U##EraseRange, ZelVector_ZelPortalUserProtocol##U##Clear,       \
            ZelVector_ZelPortalUserProtocol##U##Resize                                                       \
    }

#define VF_UNIT_(U) VF_UNIT_WITH_(U, ZelSharedPtr_ZelPortalUserProtocol##U##ConstructDefault)

/* A choice has no default of its own: its values are made with an alternative chosen. */
ZelSharedPtr* DirectCallInvite_(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceConstructWithInviteCStr(handle, "i",
                                                                                                  allocator);
}

/* The request and response units whose vectors were held only for deep copies and writers. */
const VectorFamily_ kFamilies_[] = {
    VF_UNIT_(RemoveModeratorURLRequest), VF_UNIT_(RemoveModeratorURLRequestContent),
    VF_UNIT_(UnlockRoomResponse), VF_UNIT_(UnlockRoomResponseContent),
    VF_UNIT_(MuteAudioClientAllResponse), VF_UNIT_(MuteAudioClientAllResponseContent),
    VF_UNIT_(RemoveModeratorPINRequest), VF_UNIT_(RemoveModeratorPINRequestContent),
    VF_UNIT_(RoomAccessOptionsResponse), VF_UNIT_(RoomAccessOptionsResponseContent),
    VF_UNIT_(CreateRoomURLResponse), VF_UNIT_(CreateRoomURLResponseContent),
    VF_UNIT_(GetActiveSessionsRequest), VF_UNIT_(GetActiveSessionsRequestContent),
    VF_UNIT_(RaiseHandRequest), VF_UNIT_(RaiseHandRequestContent),
    VF_UNIT_(StopVideoRequest), VF_UNIT_(StopVideoRequestContent),
    VF_UNIT_(CreateScheduledRoomResponse), VF_UNIT_(CreateScheduledRoomResponseContent),
    VF_UNIT_(GetRoomProfilesResponse), VF_UNIT_(GetRoomProfilesResponseContent),
    VF_UNIT_(MyEndpointStatusResponse), VF_UNIT_(MyEndpointStatusResponseContent),
    VF_UNIT_(RemoveWebcastPINResponse), VF_UNIT_(RemoveWebcastPINResponseContent),
    VF_UNIT_(SetEndpointDetailsResponse), VF_UNIT_(SetEndpointDetailsResponseContent),
    VF_UNIT_(UpdateLanguageResponse), VF_UNIT_(UpdateLanguageResponseContent),
    VF_UNIT_(CreateRoomPINRequest), VF_UNIT_(CreateRoomPINRequestContent),
    VF_UNIT_(CreateWebcastURLRequest), VF_UNIT_(CreateWebcastURLRequestContent),
    VF_UNIT_(MuteAudioClientAllRequest), VF_UNIT_(MuteAudioClientAllRequestContent),
    VF_UNIT_(GetPortalVersionRequest), VF_UNIT_(GetPortalVersionRequestContent),
    VF_UNIT_(LogoutAllOtherSessionsResponse), VF_UNIT_(LogoutAllOtherSessionsResponseContent),
    VF_UNIT_(SetEndpointDetailsRequest), VF_UNIT_(SetEndpointDetailsRequestContent),
    VF_UNIT_(JoinIPCConferenceResponse), VF_UNIT_(JoinIPCConferenceResponseContent),
    VF_UNIT_(MyEndpointStatusRequest), VF_UNIT_(MyEndpointStatusRequestContent),
    VF_UNIT_(CreateModeratorPINRequest), VF_UNIT_(CreateModeratorPINRequestContent),
    VF_UNIT_(DismissAllRaisedHandResponse), VF_UNIT_(DismissAllRaisedHandResponseContent),
    VF_UNIT_(RemoveRoomPINResponse), VF_UNIT_(RemoveRoomPINResponseContent),
    VF_UNIT_(WhatIsMyIPAddressResponse), VF_UNIT_(WhatIsMyIPAddressResponseContent),
    VF_UNIT_(GetRecordingProfilesRequest), VF_UNIT_(GetRecordingProfilesRequestContent),
    VF_UNIT_(MuteVideoServerAllRequest), VF_UNIT_(MuteVideoServerAllRequestContent),
    VF_UNIT_(RaiseHandResponse), VF_UNIT_(RaiseHandResponseContent),
    VF_UNIT_(RemoveRoomURLResponse), VF_UNIT_(RemoveRoomURLResponseContent),
    VF_UNIT_(StartRecordingRequest), VF_UNIT_(StartRecordingRequestContent),
    VF_UNIT_(CreateRoomURLRequest), VF_UNIT_(CreateRoomURLRequestContent),
    VF_UNIT_(GetQuiloReplayLibraryRequest), VF_UNIT_(GetQuiloReplayLibraryRequestContent),
    VF_UNIT_(RemoveModeratorPINResponse), VF_UNIT_(RemoveModeratorPINResponseContent),
    VF_UNIT_(CreateModeratorURLResponse), VF_UNIT_(CreateModeratorURLResponseContent),
    VF_UNIT_(CreateWebcastURLResponse), VF_UNIT_(CreateWebcastURLResponseContent),
    VF_UNIT_(GetEntityByRoomKeyRequest), VF_UNIT_(GetEntityByRoomKeyRequestContent),
    VF_UNIT_(LogInResponse), VF_UNIT_(LogInResponseContent),
    VF_UNIT_(UnraiseHandRequest), VF_UNIT_(UnraiseHandRequestContent),
    VF_UNIT_WITH_(DirectCallRequestContentChoice, DirectCallInvite_),
};

/* Each unit's vector grows, copies, swaps and shrinks as every handle vector does, and every element
   it holds is one use of its value. */
TEST(ZelSchemaPortalUserVectorFamily, EveryRequestAndResponseUnitHasTheWholeFamily)
{
    ZelAllocator* const heap = ZelAllocatorGetDefault();
    ZelTestAllocator other;
    for (const VectorFamily_& f : kFamilies_)
    {
        SCOPED_TRACE(f.name);
        ZelSharedPtr value;
        ASSERT_NE(nullptr, f.constructDefault(&value, heap));
        Vec_ v, n, range, copy, assigned, far;
        ZelVectorConstructDefault(&v, heap);
        ASSERT_NE(nullptr, f.insert(&v, v.end, &value));
        EXPECT_EQ(2u, ZelVectorCapacity(&v));
        ASSERT_NE(nullptr, f.insert(&v, v.begin, &value));
        ASSERT_NE(nullptr, f.insert(&v, v.end, &value));
        EXPECT_EQ(4u, ZelVectorCapacity(&v));
        ASSERT_TRUE(f.insertN(&v, v.begin + 1, 3, &value));
        EXPECT_EQ(6u, ZelVectorSize(&v));
        EXPECT_EQ(8u, ZelVectorCapacity(&v));
        EXPECT_TRUE(f.insertRange(&v, v.end, v.begin, v.begin)); /* an empty range changes nothing */
        EXPECT_TRUE(f.reserve(&v, 1));
        EXPECT_EQ(8u, ZelVectorCapacity(&v));
        EXPECT_EQ(7, PortalUserUseCount(&value));

        ASSERT_NE(nullptr, f.constructN(&n, 2, &value, heap));
        ASSERT_NE(nullptr, f.constructRange(&range, v.begin, v.begin + 3, heap));
        ASSERT_NE(nullptr, f.constructCopy(&copy, &v));
        EXPECT_EQ(6u, ZelVectorCapacity(&copy)); /* exactly what it holds */
        ZelVectorConstructDefault(&assigned, heap);
        ASSERT_NE(nullptr, f.assign(&assigned, &range));
        EXPECT_EQ(3u, ZelVectorCapacity(&assigned));
        ASSERT_TRUE(f.insertRange(&assigned, assigned.begin, n.begin, n.end));
        EXPECT_EQ(5u, ZelVectorSize(&assigned));
        EXPECT_EQ(1 + 6 + 2 + 3 + 6 + 5, PortalUserUseCount(&value));

        /* Across allocators the smaller side takes new storage, the larger keeps its own. */
        ZelVectorConstructDefault(&far, other.get());
        ASSERT_TRUE(f.swap(&far, &n));
        EXPECT_EQ(other.get(), far.allocator);
        EXPECT_EQ(2u, ZelVectorSize(&far));
        EXPECT_EQ(0u, ZelVectorSize(&n));

        EXPECT_EQ(v.begin + 1, f.erase(&v, v.begin + 1));
        f.eraseRange(&v, v.begin, v.begin);
        f.eraseRange(&v, v.begin, v.begin + 2);
        EXPECT_EQ(3u, ZelVectorSize(&v));
        ASSERT_TRUE(f.resize(&v, 1, &value));
        ASSERT_TRUE(f.resize(&v, 4, &value));
        EXPECT_EQ(4u, ZelVectorSize(&v));
        EXPECT_EQ(8u, ZelVectorCapacity(&v));
        f.clear(&v);
        EXPECT_EQ(0u, ZelVectorSize(&v));
        EXPECT_EQ(8u, ZelVectorCapacity(&v));
        EXPECT_EQ(1 + 2 + 3 + 6 + 5, PortalUserUseCount(&value));

        for (Vec_* each : {&v, &n, &range, &copy, &assigned, &far})
            f.destruct(each);
        EXPECT_EQ(1, PortalUserUseCount(&value));
        EXPECT_EQ(0u, other.LiveCount());
        ZelSharedPtrDestruct(&value);
    }
}

/* The range erase of the group-2 request and response units of this family answers first: the
   position that now holds the element behind the range, or the new end. */
TEST(ZelSchemaPortalUserVectorFamily, EraseRangeAnswersTheFirstPositionGiven)
{
    struct Unit
    {
        const char* name;
        ZelSharedPtr* (*make)(ZelSharedPtr*, ZelAllocator*);
        ZelSharedPtr* (*eraseRange)(Vec_*, ZelSharedPtr*, ZelSharedPtr*);
    };
#define ERASE_UNIT_(U)                                                                                       \
    Unit{#U, ZelSharedPtr_ZelPortalUserProtocol##U##ConstructDefault,                                        \
         ZelVector_ZelPortalUserProtocol##U##EraseRange},                                                    \
        Unit                                                                                                 \
    {                                                                                                        \
#U "Content", ZelSharedPtr_ZelPortalUserProtocol##U##ContentConstructDefault,                        \
            ZelVector_ZelPortalUserProtocol##U##ContentEraseRange                                            \
    }
    const Unit units[] = {
        ERASE_UNIT_(RemoveRoomPINResponse),
        ERASE_UNIT_(WhatIsMyIPAddressResponse),
        ERASE_UNIT_(SearchByEmailRequest),
        ERASE_UNIT_(GetLoginAndWelcomeBannerRequest),
        ERASE_UNIT_(DismissAllRaisedHandResponse),
        ERASE_UNIT_(CreateModeratorPINRequest),
        ERASE_UNIT_(GetRecordingProfilesRequest),
        ERASE_UNIT_(GetPortalFeaturesResponse),
        ERASE_UNIT_(RemoveRoomURLResponse),
        ERASE_UNIT_(StartRecordingRequest),
        ERASE_UNIT_(RaiseHandResponse),
        ERASE_UNIT_(MuteVideoServerAllRequest),
        ERASE_UNIT_(CreateScheduledRoomRequest),
        ERASE_UNIT_(RemoveWebcastURLRequest),
        ERASE_UNIT_(GetWebcastURLResponse),
        ERASE_UNIT_(DirectCallRequest),
        ERASE_UNIT_(SetMemberModeResponse),
        ERASE_UNIT_(GetQuiloReplayLibraryRequest),
        ERASE_UNIT_(RemoveModeratorPINResponse),
        ERASE_UNIT_(CreateRoomURLRequest),
        ERASE_UNIT_(SearchByEntityIDResponse),
        ERASE_UNIT_(GetEntityByEntityIDResponse),
        ERASE_UNIT_(CreateWebcastURLResponse),
        ERASE_UNIT_(CreateModeratorURLResponse),
        ERASE_UNIT_(UnraiseHandRequest),
        ERASE_UNIT_(ResumeRecordingRequest),
        ERASE_UNIT_(GetEntityByRoomKeyRequest),
        ERASE_UNIT_(LogInResponse),
        Unit{"DirectCallRequestContentChoice", DirectCallInvite_,
             ZelVector_ZelPortalUserProtocolDirectCallRequestContentChoiceEraseRange},
    };
#undef ERASE_UNIT_
    ZelAllocator* const heap = ZelAllocatorGetDefault();
    for (const Unit& u : units)
    {
        SCOPED_TRACE(u.name);
        ZelSharedPtr values[4];
        Vec_ v;
        ZelVectorConstructDefault(&v, heap);
        for (ZelSharedPtr& value : values)
        {
            ASSERT_NE(nullptr, u.make(&value, heap));
            ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &value));
        }
        EXPECT_EQ(v.begin + 1, u.eraseRange(&v, v.begin + 1, v.begin + 1)); /* nothing erased */
        EXPECT_EQ(v.begin + 1, u.eraseRange(&v, v.begin + 1, v.begin + 3));
        ASSERT_EQ(2u, ZelVectorSize(&v));
        EXPECT_EQ(values[3].object, v.begin[1].object);
        EXPECT_EQ(v.begin, u.eraseRange(&v, v.begin, v.end));
        EXPECT_EQ(0u, ZelVectorSize(&v));
        EXPECT_EQ(4u, ZelVectorCapacity(&v)); /* the storage stays */
        ZelVectorDestruct(&v);
        for (ZelSharedPtr& value : values)
        {
            EXPECT_EQ(1, PortalUserUseCount(&value));
            ZelSharedPtrDestruct(&value);
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
