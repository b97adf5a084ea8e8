#include "schemas/PortalUser/tests/PortalUserEntries.h"
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Runs the zeep helper; answers its exit status and appends what it printed. */
int Zeep_(const char* mode, const std::string& dir, std::string* printed)
{
    return PortalUserPython("'" QUILO_SCHEMA_DIR "/tests/zeep_round_trip.py' " + std::string(mode) + " '" +
                                PortalUserSchema() + "' '" + dir + "'",
                            printed);
}

/* zeep renders every element from values that fill each field; we read its documents and write
   them back, valid against the schema; zeep finds the same tree in ours and reads ours back to
   the same values. */
TEST(ZelSchemaPortalUserZeep, ZeepAndOurBindingReadEachOthersDocuments)
{
    char dirTemplate[] = "/tmp/quilo-portal-user-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    std::string printed;
    ASSERT_EQ(0, Zeep_("render", dir, &printed)) << printed;
    for (const PortalUserEntry& e : kPortalUserEntries)
    {
        SCOPED_TRACE(e.element);
        const std::string theirs = PortalUserReadFile(dir + "/" + e.element + ".zeep.xml");
        ASSERT_FALSE(theirs.empty());
        ZelSharedPtr* value = e.parse(theirs.data(), theirs.size(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, value) << theirs;
        const std::string ours = TestWritten([&](ZelString* out) { return e.serialize(value, 0, out); });
        e.free(value);
        /* Our own form: the default namespace declared once, on the root. */
        EXPECT_EQ(0u, ours.find(std::string("<") + e.element + PU_DECLARE_ ">")) << ours;
        EXPECT_EQ(std::string::npos, ours.find("xmlns=", 1 + ours.find("xmlns="))) << ours;
        ExpectValidXml(ours, PortalUserSchema());
        std::ofstream(dir + "/" + e.element + ".ours.xml", std::ios::binary) << ours;
    }
    printed.clear();
    EXPECT_EQ(0, Zeep_("check", dir, &printed)) << printed;
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, system(cleanup.c_str()));
}

} // namespace QUILO_UNITY_ID
} // namespace
