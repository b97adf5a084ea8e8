#include "schemas/PortalGuest/tests/PortalGuestEntries.h"
#include "schemas/PortalGuest/tests/PortalGuestTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* The user service's zeep helper reads any schema of this kind; it runs here on the guest one. */
int Zeep_(const char* mode, const std::string& dir, std::string* printed)
{
    return PortalGuestPython("'" QUILO_SCHEMA_DIR "/../PortalUser/tests/zeep_round_trip.py' " + std::string(mode) +
                                 " '" + PortalGuestSchema() + "' '" + dir + "'",
                             printed);
}

std::string TempDir_()
{
    char dirTemplate[] = "/tmp/quilo-portal-guest-XXXXXX";
    return mkdtemp(dirTemplate) ? dirTemplate : "";
}

void RemoveDir_(const std::string& dir)
{
    EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

/* zeep renders every element from values that fill each field; we read its documents and write
   them back valid, with the namespace declared once; zeep finds the same tree in ours. */
TEST(ZelSchemaPortalGuestZeep, ZeepAndOurBindingReadEachOthersDocuments)
{
    const std::string dir = TempDir_();
    ASSERT_FALSE(dir.empty());
    std::string printed;
    ASSERT_EQ(0, Zeep_("render", dir, &printed)) << printed;
    for (const PortalGuestEntry& e : kPortalGuestEntries)
    {
        SCOPED_TRACE(e.element);
        const std::string theirs = PortalGuestReadFile(dir + "/" + e.element + ".zeep.xml");
        ASSERT_FALSE(theirs.empty());
        ZelSharedPtr* value = e.parse(theirs.data(), theirs.size(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value) << theirs;
        const std::string ours = TestWritten([&](ZelString* out) { return e.serialize(value, 0, out); });
        e.free(value);
        EXPECT_EQ(0u, ours.find(std::string("<") + e.element + PG_DECLARE_ ">")) << ours;
        EXPECT_EQ(std::string::npos, ours.find("xmlns=", 1 + ours.find("xmlns="))) << ours;
        ExpectValidXml(ours, PortalGuestSchema());
        std::ofstream(dir + "/" + e.element + ".ours.xml", std::ios::binary) << ours;
    }
    printed.clear();
    EXPECT_EQ(0, Zeep_("check", dir, &printed)) << printed;
    RemoveDir_(dir);
}

/* A text field's value: its name and characters that need escaping. */
std::string S_(const std::string& field)
{
    return field + " a&b<c\"d>e'f";
}

std::string Json_(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* Each request the portal session sends: its element, the values as JSON for zeep (texts named in
   `texts` take S_(name)) and how our binding builds the same value. */
struct Request_
{
    const char* element;
    std::vector<const char*> texts;
    std::string other;
    std::function<ZelSharedPtr*(ZelSharedPtr*)> build;
    ZelBool (*write)(const ZelSharedPtr*, uint32_t, ZelString*);
};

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

std::vector<Request_> SentRequests_()
{
    return {
        {"LogInAsGuestRequest", {"roomKey", "guestName", "clientType"}, "",
         [](ZelSharedPtr* h)
         {
             ZelSharedPtr* r = PG_T_(LogInAsGuestRequestConstructCStr)(h, S_("roomKey").c_str(), S_("guestName").c_str(), A_());
             return r && PG_T_(LogInAsGuestRequestSetClientTypeCStr)(h, S_("clientType").c_str()) ? r : nullptr;
         },
         PG_T_(LogInAsGuestRequestSerializeRoot)},
        {"GuestJoinConferenceRequest", {"pin", "referenceNumber"}, "\"guestID\": 12",
         [](ZelSharedPtr* h)
         {
             ZelSharedPtr* r = PG_T_(GuestJoinConferenceRequestConstruct)(h, 12, A_());
             return r && PG_T_(GuestJoinConferenceRequestSetPinCStr)(h, S_("pin").c_str()) &&
                            PG_T_(GuestJoinConferenceRequestSetReferenceNumberCStr)(h, S_("referenceNumber").c_str())
                        ? r
                        : nullptr;
         },
         PG_T_(GuestJoinConferenceRequestSerializeRoot)},
        {"LinkEndpointToGuestRequest",
         {"EID", "vrIP", "clientType", "applicationName", "applicationVersion", "applicationOs", "deviceModel"},
         "\"guestID\": -3",
         [](ZelSharedPtr* h)
         {
             ZelSharedPtr* r = PG_T_(LinkEndpointToGuestRequestConstructCStr)(h, -3, S_("EID").c_str(), A_());
             return r && PG_T_(LinkEndpointToGuestRequestSetVrIPCStr)(h, S_("vrIP").c_str()) &&
                            PG_T_(LinkEndpointToGuestRequestSetClientTypeCStr)(h, S_("clientType").c_str()) &&
                            PG_T_(LinkEndpointToGuestRequestSetApplicationNameCStr)(h, S_("applicationName").c_str()) &&
                            PG_T_(LinkEndpointToGuestRequestSetApplicationVersionCStr)(h, S_("applicationVersion").c_str()) &&
                            PG_T_(LinkEndpointToGuestRequestSetApplicationOsCStr)(h, S_("applicationOs").c_str()) &&
                            PG_T_(LinkEndpointToGuestRequestSetDeviceModelCStr)(h, S_("deviceModel").c_str())
                        ? r
                        : nullptr;
         },
         PG_T_(LinkEndpointToGuestRequestSerializeRoot)},
        {"SetEndpointDetailsRequest",
         {"EID", "applicationName", "applicationVersion", "applicationOs", "deviceModel"},
         "\"guestID\": 12, \"EndpointFeature\": [{\"feature\": \"audio\", \"enable\": true}, "
         "{\"feature\": \"video\", \"enable\": false}]",
         EndpointDetails_, PG_T_(SetEndpointDetailsRequestSerializeRoot)},
        {"RaiseHandRequest", {"username"}, "\"guestID\": 5",
         [](ZelSharedPtr* h) { return PG_T_(RaiseHandRequestConstructCStr)(h, 5, S_("username").c_str(), A_()); },
         PG_T_(RaiseHandRequestSerializeRoot)},
        {"UnraiseHandRequest", {"username"}, "\"guestID\": 5",
         [](ZelSharedPtr* h) { return PG_T_(UnraiseHandRequestConstructCStr)(h, 5, S_("username").c_str(), A_()); },
         PG_T_(UnraiseHandRequestSerializeRoot)},
        {"GetPortalVersionRequest", {"dummy"}, "",
         [](ZelSharedPtr* h)
         {
             ZelSharedPtr* r = PG_T_(GetPortalVersionRequestConstruct)(h, A_());
             return r && PG_T_(GetPortalVersionRequestSetDummyCStr)(h, S_("dummy").c_str()) ? r : nullptr;
         },
         PG_T_(GetPortalVersionRequestSerializeRoot)},
        {"GetPortalFeaturesRequest", {}, "",
         [](ZelSharedPtr* h) { return PG_T_(GetPortalFeaturesRequestConstruct)(h, A_()); },
         PG_T_(GetPortalFeaturesRequestSerializeRoot)},
        {"WhatIsMyIPAddressRequest", {"dummy"}, "",
         [](ZelSharedPtr* h)
         {
             ZelSharedPtr* r = PG_T_(WhatIsMyIPAddressRequestConstruct)(h, A_());
             return r && PG_T_(WhatIsMyIPAddressRequestSetDummyCStr)(h, S_("dummy").c_str()) ? r : nullptr;
         },
         PG_T_(WhatIsMyIPAddressRequestSerializeRoot)},
        {"RecoverPasswordRequest", {"emailAddress"}, "",
         [](ZelSharedPtr* h) { return PG_T_(RecoverPasswordRequestConstructCStr)(h, S_("emailAddress").c_str(), A_()); },
         PG_T_(RecoverPasswordRequestSerializeRoot)},
        {"ClientVersionRequest", {}, "\"ClientType\": \"L\"",
         [](ZelSharedPtr* h) { return PG_T_(ClientVersionRequestConstruct)(h, 4, A_()); },
         PG_T_(ClientVersionRequestSerializeRoot)},
    };
}

/* zeep renders each request the session sends from the values our binding builds it from; ours is
   the canonical form of zeep's, equal after exclusive C14N, and valid against the schema. */
TEST(ZelSchemaPortalGuestZeep, SentRequestsMatchZeepsRenderingOfTheSameValues)
{
    const std::string dir = TempDir_();
    ASSERT_FALSE(dir.empty());
    for (const Request_& r : SentRequests_())
    {
        SCOPED_TRACE(r.element);
        ZelSharedPtr value;
        ZelSharedPtrConstructDefault(&value);
        ASSERT_NE(nullptr, r.build(&value));
        const std::string ours = TestWritten([&](ZelString* out) { return r.write(&value, 0, out); });
        ZelSharedPtrDestruct(&value);
        ExpectValidXml(ours, PortalGuestSchema());
        std::string json = "{";
        for (const char* field : r.texts)
            json += (json.size() > 1 ? ", " : "") + Json_(field) + ": " + Json_(S_(field));
        if (!r.other.empty())
            json += (json.size() > 1 ? ", " : "") + r.other;
        std::ofstream(dir + "/" + r.element + ".values.json", std::ios::binary) << json << "}";
        std::ofstream(dir + "/" + r.element + ".ours.xml", std::ios::binary) << ours;
    }
    std::string printed;
    EXPECT_EQ(0, Zeep_("values", dir, &printed)) << printed;
    EXPECT_NE(std::string::npos, printed.find("11 requests, 0 differences")) << printed;
    RemoveDir_(dir);
}

} // namespace QUILO_UNITY_ID
} // namespace
