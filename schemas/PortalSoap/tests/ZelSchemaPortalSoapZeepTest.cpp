#include "PortalSoapTestSupport.h"

#include "tests/support/SchemaRoundTrips.h"
#include "xml/ZelXmlModule.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

const char kScript[] = QUILO_SCHEMA_DIR "/tests/soap_envelopes.py";

/* The documents zeep wrote into the folder. */
std::vector<std::string> Files(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str()))
    {
        while (const dirent* e = readdir(d))
        {
            std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".xml" && name.find(".ours.") == std::string::npos)
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

std::string Written(const ZelSharedPtr* envelope)
{
    return TestWritten([&](ZelString* out) { return ZelPortalSoapEnvelopeSerialize(envelope, 0, out); });
}

const ZelSharedPtr* BodyOf(const ZelSharedPtr* envelope)
{
    return &static_cast<const ZelPortalSoapEnvelopeTypeContentBody*>(
                static_cast<const ZelPortalSoapEnvelopeTypeBody*>(envelope->object)->content.object)
                ->body;
}

class PortalSoapZeep : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelXmlInitialize()); }
};

/* zeep renders every request and response of both services and every fault the portal can send;
   each reads to its tag, writes back the tree zeep wrote, and reads again to the same text; zeep
   reads each request we write back as its operation's input. */
TEST_F(PortalSoapZeep, EveryMessageZeepWritesReadsAndWritesBack)
{
    SchemaTestFolder folder("portal-soap-answers");
    std::string printed;
    ASSERT_EQ(0, SchemaTestPython(std::string(kScript).append(" answers ").append(folder.path()), &printed)) << printed;
    std::vector<std::string> names = Files(folder.path());
    ASSERT_EQ(225u, names.size());
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        std::string text = SchemaTestReadFile(folder.File(name));
        ZelSharedPtr* envelope =
            ZelPortalSoapEnvelopeCreateFromXmlBuffer(text.data(), text.size(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, envelope) << text;
        int32_t tag = PortalSoapBodyTag(BodyOf(envelope));
        if (name.rfind("fault-", 0) == 0)
        {
            ASSERT_EQ(PS_FAULT_TAG_, tag);
            const ZelSharedPtr* value = ZelPortalSoapBodyTypeGetFaultConst(BodyOf(envelope));
            auto* fault = static_cast<const ZelPortalSoapFaultTypeContentBody*>(
                static_cast<const ZelPortalSoapFaultTypeBody*>(value->object)->content.object);
            /* The file counts the alternatives from 1; the service's fault numbers skip 3 and 6. */
            static const int kKinds[] = {0, 1, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
            const int position = atoi(name.c_str() + 6);
            ASSERT_LT(position, (int)(sizeof kKinds / sizeof kKinds[0]));
            int kind = kKinds[position];
            EXPECT_EQ(name.find("-actor") != std::string::npos, (fault->presence & 1u) != 0);
            EXPECT_EQ(kind != 0, (fault->presence & 2u) != 0);
            if (kind != 0)
                EXPECT_EQ(kind, ZelPortalUserProtocolErrorMessageDetailContentGetKind(
                                    &static_cast<const ZelPortalUserProtocolErrorMessageDetailBody*>(
                                         fault->detail.object)
                                         ->content));
        }
        else
            EXPECT_EQ(atoi(name.c_str()), tag);
        std::string written = Written(envelope);
        ZelSharedPtr* again =
            ZelPortalSoapEnvelopeCreateFromXmlBuffer(written.data(), written.size(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again) << written;
        EXPECT_EQ(written, Written(again));
        ZelPortalSoapEnvelopeDestroy(again);
        ZelPortalSoapEnvelopeDestroy(envelope);
        std::ofstream(folder.File(name.substr(0, name.size() - 4) + ".ours.xml")) << written;
    }
    printed.clear();
    EXPECT_EQ(0, SchemaTestPython(std::string(kScript).append(" same ").append(folder.path()), &printed)) << printed;
    EXPECT_NE(std::string::npos, printed.find("compared 225 documents, 97 of them requests")) << printed;
}

/* The services' own instances of every response (xmlschema's encoder, full and minimal), each put in
   an envelope: it reads to its tag, and the element we write back inside Body is the instance
   again, canonically equal and valid. */
TEST_F(PortalSoapZeep, EveryResponseInstanceReadsInItsEnvelope)
{
    const char* script = QUILO_SCHEMA_DIR "/../../tests/support/xsd_instances.py";
    std::ifstream table(QUILO_SCHEMA_DIR "/tests/operations.tsv");
    std::string line;
    std::vector<std::pair<uint32_t, std::string>> responses[2]; /* guest, user */
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        uint32_t requestTag, responseTag;
        std::string request, response, service;
        fields >> requestTag >> request >> responseTag >> response >> service;
        responses[service == "user"].push_back({responseTag, response});
    }
    const char* schemas[] = {QUILO_SCHEMA_DIR "/../PortalGuest/PortalGuest.xsd",
                             QUILO_SCHEMA_DIR "/../PortalUser/PortalUser.xsd"};
    for (int service = 0; service < 2; ++service)
    {
        SchemaTestFolder folder("portal-soap-instances");
        std::string roots, printed;
        for (const auto& [tag, element] : responses[service])
            roots += " " + element;
        const std::string run = std::string("'") + script + "' %s '" + schemas[service] + "' '" + folder.path() + "'";
        char command[512];
        snprintf(command, sizeof command, run.c_str(), "write");
        ASSERT_EQ(0, SchemaTestPython(command + roots, &printed)) << printed;
        std::string files;
        for (const auto& [tag, element] : responses[service])
            for (const char* kind : {"full", "minimal"})
            {
                SCOPED_TRACE(element + "." + kind);
                std::string instance = SchemaTestReadFile(folder.File(element + "." + kind + ".xml"));
                if (instance.rfind("<?xml", 0) == 0)
                    instance.erase(0, instance.find("?>") + 2);
                std::string text = "<Envelope xmlns=\"" ZEL_PORTAL_SOAP_NS "\"><Body>" + instance + "</Body></Envelope>";
                ZelSharedPtr* envelope =
                    ZelPortalSoapEnvelopeCreateFromXmlBuffer(text.data(), text.size(), 0, ZelAllocatorGetDefault());
                ASSERT_NE(nullptr, envelope) << text;
                EXPECT_EQ((int32_t)tag, PortalSoapBodyTag(BodyOf(envelope)));
                std::string written = Written(envelope);
                ZelPortalSoapEnvelopeDestroy(envelope);
                const size_t open = written.find("<Body>") + 6, close = written.rfind("</Body>");
                ASSERT_LT(open, close);
                std::ofstream(folder.File(element + "." + kind + ".ours.xml"), std::ios::binary)
                    << written.substr(open, close - open);
                files += " " + element + "." + kind;
            }
        printed.clear();
        snprintf(command, sizeof command, run.c_str(), "check");
        EXPECT_EQ(0, SchemaTestPython(command + files, &printed)) << printed;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
