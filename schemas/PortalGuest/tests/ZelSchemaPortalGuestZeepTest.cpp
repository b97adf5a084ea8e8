#include "schemas/PortalGuest/tests/PortalGuestEntries.h"
#include "schemas/PortalGuest/tests/PortalGuestTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The user service's zeep helper reads any schema of this kind; it runs here on the guest one. */
const char kZeepScript_[] = QUILO_SCHEMA_DIR "/../PortalUser/tests/zeep_round_trip.py";

TEST(ZelSchemaPortalGuestZeep, ZeepAndOurBindingReadEachOthersDocuments)
{
    ExpectZeepAndUsReadEachOthersDocuments(kPortalGuestEntries, kZeepScript_, PortalGuestSchema(),
                                           PG_DECLARE_);
}

std::string S_(const std::string& field)
{
    return SchemaTestFieldText(field);
}

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* A request the portal session sends: its element, the values as JSON for zeep and how our binding
   builds and writes the same value. */
SchemaTestZeepRequest Request_(const char* element, std::vector<const char*> texts, std::string other,
                               std::function<ZelSharedPtr*(ZelSharedPtr*)> build,
                               ZelBool (*write)(const ZelSharedPtr*, uint32_t, ZelString*))
{
    return {element, std::move(texts), std::move(other),
            [build, write]()
            {
                ZelSharedPtr value;
                ZelSharedPtrConstructDefault(&value);
                std::string ours = build(&value)
                                       ? TestWritten([&](ZelString* out) { return write(&value, 0, out); })
                                       : "<failed>";
                ZelSharedPtrDestruct(&value);
                return ours;
            }};
}

#define PG_T_(name) ZelPortalGuestProtocol##name

/* Two endpoint features, as the session reports them. */
ZelSharedPtr* EndpointDetails_(ZelSharedPtr* h)
{
    if (PG_T_(SetEndpointDetailsRequestConstructCStr)(h, 12, S_("EID").c_str(), A_()) == NULL)
        return NULL;
    ZelVector<ZelSharedPtr> features;
    ZelVectorConstructDefault(&features, A_());
    bool ok = true;
    for (const char* name : {"audio", "video"})
    {
        ZelSharedPtr f;
        ok = ok && PG_T_(EndpointFeatureConstructCStr)(&f, name, name[0] == 'a', A_()) != NULL;
        ok = ok && ZelVectorInsert(&features, features.end, &f) != NULL;
        ZelSharedPtrDestruct(&f);
    }
    ok = ok && PG_T_(SetEndpointDetailsRequestSetEndpointFeature)(h, &features) &&
         PG_T_(SetEndpointDetailsRequestSetApplicationNameCStr)(h, S_("applicationName").c_str()) &&
         PG_T_(SetEndpointDetailsRequestSetApplicationVersionCStr)(h, S_("applicationVersion").c_str()) &&
         PG_T_(SetEndpointDetailsRequestSetApplicationOsCStr)(h, S_("applicationOs").c_str()) &&
         PG_T_(SetEndpointDetailsRequestSetDeviceModelCStr)(h, S_("deviceModel").c_str());
    ZelVectorDestruct(&features);
    return ok ? h : NULL;
}

std::vector<SchemaTestZeepRequest> SentRequests_()
{
    return {
        Request_(
            "LogInAsGuestRequest", {"roomKey", "guestName", "clientType"}, "",
            [](ZelSharedPtr* h)
            {
                ZelSharedPtr* r = PG_T_(LogInAsGuestRequestConstructCStr)(h, S_("roomKey").c_str(),
                                                                          S_("guestName").c_str(), A_());
                return r && PG_T_(LogInAsGuestRequestSetClientTypeCStr)(h, S_("clientType").c_str())
                           ? r
                           : nullptr;
            },
            PG_T_(LogInAsGuestRequestSerializeRoot)),
        Request_(
            "GuestJoinConferenceRequest", {"pin", "referenceNumber"}, "\"guestID\": 12",
            [](ZelSharedPtr* h)
            {
                ZelSharedPtr* r = PG_T_(GuestJoinConferenceRequestConstruct)(h, 12, A_());
                return r && PG_T_(GuestJoinConferenceRequestSetPinCStr)(h, S_("pin").c_str()) &&
                               PG_T_(GuestJoinConferenceRequestSetReferenceNumberCStr)(
                                   h, S_("referenceNumber").c_str())
                           ? r
                           : nullptr;
            },
            PG_T_(GuestJoinConferenceRequestSerializeRoot)),
        Request_(
            "LinkEndpointToGuestRequest",
            {"EID", "vrIP", "clientType", "applicationName", "applicationVersion", "applicationOs",
             "deviceModel"},
            "\"guestID\": -3",
            [](ZelSharedPtr* h)
            {
                ZelSharedPtr* r =
                    PG_T_(LinkEndpointToGuestRequestConstructCStr)(h, -3, S_("EID").c_str(), A_());
                return r && PG_T_(LinkEndpointToGuestRequestSetVrIPCStr)(h, S_("vrIP").c_str()) &&
                               PG_T_(LinkEndpointToGuestRequestSetClientTypeCStr)(h,
                                                                                  S_("clientType").c_str()) &&
                               PG_T_(LinkEndpointToGuestRequestSetApplicationNameCStr)(
                                   h, S_("applicationName").c_str()) &&
                               PG_T_(LinkEndpointToGuestRequestSetApplicationVersionCStr)(
                                   h, S_("applicationVersion").c_str()) &&
                               PG_T_(LinkEndpointToGuestRequestSetApplicationOsCStr)(
                                   h, S_("applicationOs").c_str()) &&
                               PG_T_(LinkEndpointToGuestRequestSetDeviceModelCStr)(h,
                                                                                   S_("deviceModel").c_str())
                           ? r
                           : nullptr;
            },
            PG_T_(LinkEndpointToGuestRequestSerializeRoot)),
        Request_("SetEndpointDetailsRequest",
                 {"EID", "applicationName", "applicationVersion", "applicationOs", "deviceModel"},
                 "\"guestID\": 12, \"EndpointFeature\": [{\"feature\": \"audio\", \"enable\": true}, "
                 "{\"feature\": \"video\", \"enable\": false}]",
                 EndpointDetails_, PG_T_(SetEndpointDetailsRequestSerializeRoot)),
        Request_(
            "RaiseHandRequest", {"username"}, "\"guestID\": 5",
            [](ZelSharedPtr* h)
            { return PG_T_(RaiseHandRequestConstructCStr)(h, 5, S_("username").c_str(), A_()); },
            PG_T_(RaiseHandRequestSerializeRoot)),
        Request_(
            "UnraiseHandRequest", {"username"}, "\"guestID\": 5",
            [](ZelSharedPtr* h)
            { return PG_T_(UnraiseHandRequestConstructCStr)(h, 5, S_("username").c_str(), A_()); },
            PG_T_(UnraiseHandRequestSerializeRoot)),
        Request_(
            "GetPortalVersionRequest", {"dummy"}, "",
            [](ZelSharedPtr* h)
            {
                ZelSharedPtr* r = PG_T_(GetPortalVersionRequestConstruct)(h, A_());
                return r && PG_T_(GetPortalVersionRequestSetDummyCStr)(h, S_("dummy").c_str()) ? r : nullptr;
            },
            PG_T_(GetPortalVersionRequestSerializeRoot)),
        Request_(
            "GetPortalFeaturesRequest", {}, "",
            [](ZelSharedPtr* h) { return PG_T_(GetPortalFeaturesRequestConstruct)(h, A_()); },
            PG_T_(GetPortalFeaturesRequestSerializeRoot)),
        Request_(
            "WhatIsMyIPAddressRequest", {"dummy"}, "",
            [](ZelSharedPtr* h)
            {
                ZelSharedPtr* r = PG_T_(WhatIsMyIPAddressRequestConstruct)(h, A_());
                return r && PG_T_(WhatIsMyIPAddressRequestSetDummyCStr)(h, S_("dummy").c_str()) ? r : nullptr;
            },
            PG_T_(WhatIsMyIPAddressRequestSerializeRoot)),
        Request_(
            "RecoverPasswordRequest", {"emailAddress"}, "",
            [](ZelSharedPtr* h)
            { return PG_T_(RecoverPasswordRequestConstructCStr)(h, S_("emailAddress").c_str(), A_()); },
            PG_T_(RecoverPasswordRequestSerializeRoot)),
        Request_(
            "ClientVersionRequest", {}, "\"ClientType\": \"L\"",
            [](ZelSharedPtr* h) { return PG_T_(ClientVersionRequestConstruct)(h, 4, A_()); },
            PG_T_(ClientVersionRequestSerializeRoot)),
    };
}

/* zeep renders each request the session sends from the values our binding builds it from; ours is
   the canonical form of zeep's, equal after exclusive C14N, and valid against the schema. */
TEST(ZelSchemaPortalGuestZeep, SentRequestsMatchZeepsRenderingOfTheSameValues)
{
    const std::vector<SchemaTestZeepRequest> requests = SentRequests_();
    EXPECT_EQ(11u, requests.size());
    ExpectZeepRendersOurRequests(requests, kZeepScript_, PortalGuestSchema());
}

} // namespace QUILO_UNITY_ID
} // namespace
