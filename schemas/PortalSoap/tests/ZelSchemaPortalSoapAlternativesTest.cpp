#include "PortalSoapTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

/* One alternative as the operations table gives it. */
struct Alternative
{
    uint32_t tag;
    std::string element;
    std::string service; /* "guest" or "user" */
};

/* Every request and response of the operations table (tests/operations.tsv: request tag, request
   element, response tag, response element, service), in tag order. */
std::vector<Alternative> TableAlternatives()
{
    std::ifstream in(QUILO_SCHEMA_DIR "/tests/operations.tsv");
    std::vector<Alternative> requests, responses;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        Alternative request, response;
        fields >> request.tag >> request.element >> response.tag >> response.element >> request.service;
        response.service = request.service;
        requests.push_back(request);
        responses.push_back(response);
    }
    requests.insert(requests.end(), responses.begin(), responses.end());
    return requests;
}

std::string MemberName(const Alternative& a, const std::map<std::string, int>& uses)
{
    if (uses.at(a.element) > 1)
        return std::string("zelPortal") + (a.service == "guest" ? "Guest" : "User") + "Protocol" + a.element;
    return std::string(1, (char)tolower(a.element[0])) + a.element.substr(1);
}

std::string ValueType(const Alternative& a)
{
    return std::string("ZelPortal") + (a.service == "guest" ? "Guest" : "User") + "Protocol" +
           (char)toupper(a.element[0]) + a.element.substr(1);
}

TEST(PortalSoapAlternatives, TheBodyChoiceIsTheOperationsTableInTagOrderThenTheFault)
{
    std::vector<Alternative> table = TableAlternatives();
    ASSERT_EQ(194u, table.size());
    std::map<std::string, int> uses;
    for (const Alternative& a : table)
        ++uses[a.element];
    int shared = 0;
    for (const auto& [element, count] : uses)
        shared += count > 1;
    EXPECT_EQ(12, shared);

    const ZelXsdBindingUnit* unit = PortalSoapContentUnit();
    ASSERT_EQ(195u, unit->memberCount);
    for (uint32_t i = 0; i < table.size(); ++i)
    {
        const Alternative& a = table[i];
        const ZelXsdBindingMember& m = unit->members[i];
        SCOPED_TRACE(a.element + " " + a.service);
        EXPECT_EQ(i, PortalSoapIndexOfTag(a.tag));
        EXPECT_EQ(a.element, m.name);
        EXPECT_STREQ(a.service == "guest" ? ZEL_PORTAL_GUEST_NS : ZEL_PORTAL_USER_NS, m.ns);
        ASSERT_NE(nullptr, m.unit);
        EXPECT_EQ(ValueType(a), m.unit->typeName);
        EXPECT_EQ(MemberName(a, uses), ZelPortalSoapBodyTypeContentTagGetName(a.tag));

        /* A content built at this place carries the table's tag. */
        ZelSharedPtr value, content;
        ASSERT_NE(nullptr, PortalSoapDefaultValue(i, &value, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, ZelXsdChoiceConstruct(unit, &content, i, &value, ZelAllocatorGetDefault()));
        EXPECT_EQ((int32_t)a.tag, ZelPortalSoapBodyTypeContentGetTag(&content));
        ZelSharedPtrDestruct(&content);
        ZelSharedPtrDestruct(&value);
    }
    const ZelXsdBindingMember& fault = unit->members[194];
    EXPECT_STREQ("Fault", fault.name);
    EXPECT_STREQ(ZEL_PORTAL_SOAP_NS, fault.ns);
    EXPECT_EQ(&kZelPortalSoapFaultTypeUnit, fault.unit);
}

TEST(PortalSoapAlternatives, AResponseIsItsRequestsOperationAndServiceNinetyEightTagsOn)
{
    std::vector<Alternative> table = TableAlternatives();
    const ZelXsdBindingUnit* unit = PortalSoapContentUnit();
    for (uint32_t tag = 2; tag <= 98; ++tag)
    {
        const ZelXsdBindingMember& request = unit->members[PortalSoapIndexOfTag(tag)];
        const ZelXsdBindingMember& response = unit->members[PortalSoapIndexOfTag(tag + 98)];
        std::string q = request.name, r = response.name;
        SCOPED_TRACE(q);
        ASSERT_EQ("Request", q.substr(q.size() - 7));
        EXPECT_EQ(q.substr(0, q.size() - 7) + "Response", r);
        EXPECT_STREQ(request.ns, response.ns);
        std::string qName = ZelPortalSoapBodyTypeContentTagGetName(tag);
        std::string rName = ZelPortalSoapBodyTypeContentTagGetName(tag + 98);
        EXPECT_EQ(qName.substr(0, qName.size() - 7) + "Response", rName);
    }
}

/* Body tags are unsigned 32-bit numbers; the lookup takes them as they are. */
static_assert(std::is_same_v<decltype(&ZelPortalSoapBodyTypeContentTagGetName), const char* (*)(uint32_t)>);

TEST(PortalSoapAlternatives, TagNames)
{
    const struct
    {
        uint32_t tag;
        const char* name;
    } cases[] = {
        {54, "logInRequest"},
        {152, "logInResponse"},
        {3, "zelPortalGuestProtocolGetPortalFeaturesRequest"},
        {39, "zelPortalUserProtocolGetPortalFeaturesRequest"},
        {46, "getQuiloReplayLibraryRequest"},
        {25, "disconnectConferenceAllRequest"},
        {138, "zelPortalUserProtocolGetPortalVersionResponse"},
        {197, "fault"},
        {0, "Unknown enum"},
        {1, "Unknown enum"},
        {99, "Unknown enum"},
        {198, "Unknown enum"},
        {0x80000000u, "Unknown enum"},
        {0xFFFFFFFFu, "Unknown enum"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.name, ZelPortalSoapBodyTypeContentTagGetName(c.tag)) << c.tag;
}

TEST(PortalSoapAlternatives, NamedConstructorsStoreTheirTag)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    const struct
    {
        uint32_t tag;
        ZelSharedPtr* (*construct)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);
    } cases[] = {
        {2, ZelPortalSoapBodyTypeContentConstructClientVersionRequest},
        {3, ZelPortalSoapBodyTypeContentConstructZelPortalGuestProtocolGetPortalFeaturesRequest},
        {54, ZelPortalSoapBodyTypeContentConstructLogInRequest},
        {144, ZelPortalSoapBodyTypeContentConstructGetQuiloReplayLibraryResponse},
        {196, ZelPortalSoapBodyTypeContentConstructZelPortalUserProtocolWhatIsMyIPAddressResponse},
        {197, ZelPortalSoapBodyTypeContentConstructFault},
    };
    for (const auto& c : cases)
    {
        ZelSharedPtr value, content;
        ASSERT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(c.tag), &value, allocator));
        ASSERT_NE(nullptr, c.construct(&content, &value, allocator));
        EXPECT_EQ((int32_t)c.tag, ZelPortalSoapBodyTypeContentGetTag(&content));
        EXPECT_EQ(2, PortalSoapUseCount(&value));
        ZelSharedPtrDestruct(&content);
        EXPECT_EQ(1, PortalSoapUseCount(&value));
        ZelSharedPtrDestruct(&value);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
