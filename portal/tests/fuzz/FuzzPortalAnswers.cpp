/* Portal answers over arbitrary bytes: the first byte picks the reader (logIn answer, fault,
   search answer, gateway join JSON), the rest is the answer's text. Nothing may crash or leak. */
#include "portal/ZelPortalSessionJoin.h"
#include "portal/ZelPortalSessionLogIn.h"
#include "portal/ZelPortalSessionSearch.h"

#include <string>

namespace
{

struct Record_
{
    ZelPortalSessionRecord r{};
    Record_()
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        r.allocator = a;
        for (ZelString* s : {&r.bindKey, &r.managerAddress, &r.managerIdentity, &r.locationTag})
            ZelStringConstructDefault(s, a);
    }
    ~Record_()
    {
        for (ZelString* s : {&r.bindKey, &r.managerAddress, &r.managerIdentity, &r.locationTag})
            ZelStringDestruct(s);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint32_t length = (uint32_t)text.size();
    switch (data[0] % 4)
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
        ZelVector_ZelPortalEntity entities;
        ZelVectorConstructDefault(&entities, ZelAllocatorGetDefault());
        uint32_t total = 0;
        ParseSearchResponse_(&record.r, text.data(), length, &entities, &total);
        ZelVectorDestruct(&entities);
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
            ParseGatewayJoinCodeMember_(&name, &json, &code);
            ZelStringDestruct(&name);
            ZelJsonDestruct(&json);
        }
        break;
    }
    }
    return 0;
}
