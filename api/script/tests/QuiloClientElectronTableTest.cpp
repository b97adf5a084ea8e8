/*
 * Checks the binding's table of request names against the family arrays it is filled from. The
 * names are gathered into a set while a counter follows the rows, then each name is looked up
 * through the binding, and the totals are compared with fixed numbers and with the fuzz
 * dictionary. Adding or removing a request therefore means updating the counts here and
 * requests.dict together.
 */
#include "api/script/tests/ScriptHost.h"

#include <set>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Every request and acknowledgement of every family is reachable by its name, no name is registered
   twice, and the table is whole: 733 names in 1021 buckets. */
TEST(QuiloClientElectronTable, EveryNameIsRegisteredOnce)
{
    ASSERT_TRUE(QuiloClientElectronInitialize());
    const QuiloClientElectronFamily* families[] = {
        &kQuiloClientElectronLifetimeFamily, &kQuiloClientElectronConnectorFamily, &kQuiloClientElectronEndpointFamily,
        &kQuiloClientElectronUserFamily,     &kQuiloClientElectronCallFamily,      &kQuiloClientElectronRoomFamily,
        &kQuiloClientElectronDevicesFamily,  &kQuiloClientElectronRemoteDevicesFamily,
        &kQuiloClientElectronParticipantFamily, &kQuiloClientElectronMonitorsFamily,
        &kQuiloClientElectronGenericDeviceFamily, &kQuiloClientElectronGatewayFamily,
        &kQuiloClientElectronCalendarFamily};
    // These two names come from no family array, so they are entered by hand and the row counter
    // starts at 2.
    std::set<std::string> names = {"GetCallbacks", "GetVersion"};
    size_t total = 2;
    scripthost::Binding b;
    for (const QuiloClientElectronFamily* f : families)
    {
        for (size_t i = 0; i < f->requestCount; ++i, ++total)
            names.insert(f->requests[i].name);
        // An acknowledgement row stores the event's name; the script calls it with "Complete"
        // added, so QuiloUserOnLoggedOut is looked up as QuiloUserOnLoggedOutComplete.
        for (size_t i = 0; i < f->ackCount; ++i, ++total)
            names.insert(std::string(f->acks[i].event) + "Complete");
    }
    // The set drops repeats while total counts rows, so one name listed twice leaves the set one
    // short.
    EXPECT_EQ(names.size(), total) << "a name is registered twice";
    /* Each row is a handler of its own, called with the request alone. */
    std::set<QuiloClientElectronHandler> handlers;
    for (const std::string& n : names)
    {
        QuiloClientElectronHandler h = QuiloClientElectronBindingFindHandler_(&b.handle, n.c_str());
        EXPECT_NE(h, nullptr) << n;
        handlers.insert(h);
    }
    // A handler pointer shared by two names would shrink this set in the same way.
    EXPECT_EQ(handlers.size(), names.size()) << "two names share a handler";
    ZelUri uri;
    ASSERT_NE(ZelUriConstructCStr(&uri, "http://127.0.0.1/x/QuiloUserOnLoggedOutComplete?u=0",
                                  ZelAllocatorGetDefault()),
              nullptr);
    ZelString reply;
    ZelStringConstructDefault(&reply, ZelAllocatorGetDefault());
    // Calls the handler straight from the look-up. The identifier u=0 names no user, and the
    // acknowledgement still answers ok.
    EXPECT_TRUE(QuiloClientElectronBindingFindHandler_(&b.handle, "QuiloUserOnLoggedOutComplete")(
        &b.handle, &uri, &reply));
    EXPECT_STREQ(ZelStringCStr(&reply), "{\"result\":\"ok\"}");
    ZelStringDestruct(&reply);
    ZelUriDestruct(&uri);
    EXPECT_EQ(names.size(), 733u) << "the full table";
    uint32_t buckets = 0;
    EXPECT_EQ(QuiloClientElectronBindingHandlerCount_(&b.handle, &buckets), 733u) << "nothing registered beside the table";
    EXPECT_EQ(buckets, 1021u);
    /* The fuzz target's dictionary names the whole table. */
    const std::string dictionary = scripthost::ReadFile(QUILO_TEST_DATA_DIR "/requests.dict");
    // The quotes and both line breaks are part of the search, so a name must fill a line of its
    // own; a longer name that contains it does not count.
    for (const std::string& n : names)
        EXPECT_NE(dictionary.find("\n\"" + n + "\"\n"), std::string::npos) << n << " is not in requests.dict";
    QuiloClientElectronUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
