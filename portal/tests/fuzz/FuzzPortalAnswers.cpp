/* Portal answers over arbitrary bytes: the first byte picks the reader (logIn answer, fault,
   search answer, gateway join JSON, gateway connect-info JSON, portal version, portal features,
   generated token), the rest is the answer's text. Nothing may crash or leak. */
#include "portal/ZelPortalSessionJoin.h"
#include "portal/ZelPortalSessionLogIn.h"
#include "portal/ZelPortalSessionSearch.h"
#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"

#include <string>

namespace
{

// A zero-initialised record with the allocator, strings and vector set up by hand, and no running
// session behind it. Each input gets a new one, so nothing that one answer stored can affect the
// next.
struct Record_
{
    ZelPortalSessionRecord r{};
    Record_()
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        r.allocator = a;
        for (ZelString* s :
             {&r.bindKey, &r.managerAddress, &r.managerIdentity, &r.locationTag, &r.portalVersion})
            ZelStringConstructDefault(s, a);
        ZelVectorConstructDefault(&r.portalFeatures, a);
    }
    // Must name the same strings as the constructor; whatever a reader stored in them is given
    // back here.
    ~Record_()
    {
        for (ZelString* s :
             {&r.bindKey, &r.managerAddress, &r.managerIdentity, &r.locationTag, &r.portalVersion})
            ZelStringDestruct(s);
        ZelVectorDestruct(&r.portalFeatures);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no byte to choose a reader with, and the length below would wrap around.
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint32_t length = (uint32_t)text.size();
    // For example, a first byte of 10 gives 2, the search answer. The remainder 3 has no case of
    // its own and lands in default, the gateway join reader.
    switch (data[0] % 8)
    {
    case 0:
    {
        Record_ record;
        ParseLogInResponse_(&record.r, text.data(), length);
        break;
    }
    case 1:
    {
        int32_t result = 1012;
        ZelPortalSessionParseFaultResponse_(text.data(), length, ZelAllocatorGetDefault(), &result);
        break;
    }
    case 2:
    {
        Record_ record;
        // The vector belongs to this case, so the entities are freed here even when the reader
        // stops half-way.
        ZelVector_ZelPortalEntity entities;
        ZelVectorConstructDefault(&entities, ZelAllocatorGetDefault());
        uint32_t total = 0;
        ParseSearchResponse_(&record.r, text.data(), length, &entities, &total);
        ZelVectorDestruct(&entities);
        break;
    }
    case 4:
    {
        Record_ record;
        ZelJson json;
        if (ZelJsonConstructCStrLen(&json, text.data(), text.size(), ZelAllocatorGetDefault()) != NULL)
        {
            // Only an object has members to walk; other valid JSON is just parsed and freed. The
            // JSON is destructed only if its construction succeeded.
            if (ZelJsonIsObject(&json))
                ZelJsonObjectForEach(&json, ParseVmConnectMember_, &record.r);
            ZelJsonDestruct(&json);
        }
        break;
    }
    case 5:
    {
        Record_ record;
        ParseGetPortalVersionResponse_(&record.r, text.data(), length);
        break;
    }
    case 6:
    {
        Record_ record;
        ParseGetPortalFeaturesResponse_(&record.r, text.data(), length);
        break;
    }
    case 7:
    {
        // The token reader writes its result into a command, so one is built first, without an
        // endpoint id. The envelope is destroyed before the command, and the command is destroyed
        // on each path, also when the answer cannot be parsed.
        ZelPortalSessionCommand* command = ZelPortalSessionCommandConstruct_(
            ZEL_PORTALSESSION_CMD_GenerateAuthToken, ZelAllocatorGetDefault());
        if (command != NULL && ZelPortalSessionGenerateAuthTokenCmdConstruct_(command, NULL, 0) != NULL)
        {
            ZelSharedPtr* envelope = ParseResponse_(text.data(), length, ZelAllocatorGetDefault());
            if (envelope != NULL)
            {
                ParseGenerateAuthTokenResponse(envelope, command);
                ZelPortalSoapEnvelopeDestroy(envelope);
            }
        }
        ZelPortalSessionCommandDestroy_(command);
        break;
    }
    default:
    {
        ZelJson json;
        if (ZelJsonConstructCStrLen(&json, text.data(), text.size(), ZelAllocatorGetDefault()) != NULL)
        {
            int32_t code = 1001;
            ZelString name;
            ZelStringConstructDefault(&name, ZelAllocatorGetDefault());
            // The whole document is passed as the member's value, so numbers, texts, arrays and
            // objects at the top level all reach the reader.
            ParseGatewayJoinCodeMember_(&name, &json, &code);
            ZelStringDestruct(&name);
            ZelJsonDestruct(&json);
        }
        break;
    }
    }
    return 0;
}
