/*
 * Checks the EMCP message layer in both directions: builders turn arguments into XML text, and
 * ZelCsEmcpMessageConstruct turns text into a message that getters read by kind. To keep the layer
 * from being judged only by itself, its output also goes through xmllint and a Python helper,
 * which decodes documents to path=value lines or encodes new ones from JSON. Both tools are slow
 * to start, so tests collect their documents first and compare the results by index after a single
 * run. The compatibility mode is state shared by the whole module: it decides the version written,
 * the content of Join and whether ConnCheck can be built, so the fixture sets it back after each
 * test.
 */
#include "signaling/cs/ZelCsEmcp.h"

#include "signaling/cs/ZelCsConnMgr.h"
#include "signaling/cs/ZelCsContactMgr.h"

#include "schemas/CsEmcp/ZelSchemaCsEmcp.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Kept as a bare literal without a semicolon so that it joins with the literal written after it.
// An expression such as EMCP_ROOT_ "<Version>" is one string at compile time.
#define EMCP_ROOT_ "<EmcpMessage xmlns=\"https://quilo.example/ZelCsEmcpParser.xsd\">"
// The helper is run with a subcommand, decode or encode, then the schema path, then one temporary
// file per document or request.
const char* const kHelper = QUILO_TEST_DATA_DIR "/emcp_xmlschema.py";

/* The module started, in mode 0 again after every test. */
class ZelCsEmcpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsEmcpInitialize());
        ZelStringConstructCStr(&sender, "S", ZelAllocatorGetDefault());
    }
    // The mode goes back to 0 while the module is still started. Later tests count on it: the
    // heartbeat test expects version 1.6.2 and the mode test begins by expecting mode 0.
    void TearDown() override
    {
        EXPECT_TRUE(ZelCsEmcpSetCompatibilityMode(0));
        ZelStringDestruct(&sender);
        ZelCsEmcpUninitialize();
    }
    // Sender passed to the builders, which is why expected documents carry SenderId S. The fixture
    // owns it, and the builders only get a pointer to it.
    ZelString sender;
};

// Holds a ZelString for the length of a scope, so that a failed ASSERT, which returns early, still
// releases it. Don't copy one: the implicit copy would share the contents of s, and both
// destructors would then destruct them.
struct Text_
{
    ZelString s;
    explicit Text_(const char* text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~Text_() { ZelStringDestruct(&s); }
    // Lets a test write &version where the C functions want a const ZelString*. As a result, plain
    // & never yields the address of the Text_ itself.
    const ZelString* operator&() const { return &s; }
};

/* What a builder gives; "<null>" for NULL. */
std::string Built_(const std::function<ZelString*(ZelString*)>& build)
{
    // Left unconstructed on purpose, because constructing it is the builder's job. On NULL nothing
    // is destructed here, so a failing builder must leave nothing behind in out.
    ZelString out;
    if (build(&out) == NULL)
        return "<null>";
    // The text is copied into a std::string before the ZelString is released, so the result
    // outlives out.
    std::string text = TestText(&out);
    ZelStringDestruct(&out);
    return text;
}

/* Each document's values as the second reader sees them, one path=value a line, sorted; one run
   for all, since the reader takes a while to start. */
std::vector<std::vector<std::string>> Decoded_(const std::vector<std::string>& documents)
{
    std::vector<std::string> paths;
    std::string command = std::string("/usr/bin/python3 ") + kHelper + " decode " + QUILO_EMCP_SCHEMA;
    for (const std::string& document : documents)
    {
        // Files are named on the command line in the order of the documents. The blocks of output
        // are matched to documents by position alone, so this order must hold.
        paths.push_back(XmlLintTempFile(document));
        command += " " + paths.back();
    }
    int status = -1;
    const std::string out = e2e::CommandOutput(command, &status);
    for (const std::string& path : paths)
        unlink(path.c_str());
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return without a value and can't
    // be used in a function that returns one. Callers therefore check the size of the result
    // before they index it.
    EXPECT_EQ(0, status);
    // One empty group is open from the start, and each "--" line sorts the current group and opens
    // the next. Output of b=2, a=1, -- gives {a=1, b=2} and a new empty group.
    std::vector<std::vector<std::string>> all(1);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line == "--")
        {
            std::sort(all.back().begin(), all.back().end());
            all.emplace_back();
        }
        else
            all.back().push_back(line);
    // Drops the group opened by the last "--". Lines not closed by a "--" would be dropped with
    // it, and a missing document then shows up as a wrong count in the caller.
    all.pop_back();
    return all;
}

/* Every document valid against the schema, in one run of xmllint. */
void ExpectAllValid_(const std::vector<std::string>& documents)
{
    std::vector<std::string> paths;
    std::string command = std::string("xmllint --noout --schema ") + QUILO_EMCP_SCHEMA;
    for (const std::string& document : documents)
    {
        paths.push_back(XmlLintTempFile(document));
        command += " " + paths.back();
    }
    int status = -1;
    // xmllint reports each good file with a line ending in "validates", which grep removes, so
    // whatever is left is a complaint. The status belongs to grep, the last command of the pipe,
    // and grep -v exits with 1 when it prints nothing. That is the good case here, so the status
    // isn't tested.
    const std::string complaint = e2e::CommandOutput(command + " 2>&1 | grep -v ' validates$'", &status);
    for (const std::string& path : paths)
        unlink(path.c_str());
    EXPECT_EQ("", complaint);
}

/* The documents the second writer makes of the requests, in one run. */
std::vector<std::string> Encoded_(const std::vector<std::string>& requests)
{
    std::vector<std::string> paths;
    std::string command = std::string("/usr/bin/python3 ") + kHelper + " encode " + QUILO_EMCP_SCHEMA;
    for (const std::string& request : requests)
    {
        // One request a file, again in order, so that the documents returned can be paired with
        // the requests by index.
        paths.push_back(XmlLintTempFile(request, ".json"));
        command += " " + paths.back();
    }
    int status = -1;
    const std::string out = e2e::CommandOutput(command, &status);
    for (const std::string& path : paths)
        unlink(path.c_str());
    EXPECT_EQ(0, status);
    std::vector<std::string> documents;
    // Documents are separated by a NUL, which XML text can't contain, whereas line breaks could be
    // part of a document. Output "A\0B\0" gives A and B; text after the last NUL is ignored, so
    // each document needs its own terminator.
    for (size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1)
        documents.push_back(out.substr(at, end - at));
    return documents;
}

// Works on its own copy and puts expected lines in the order Decoded_ uses, so that comparisons
// don't depend on the order in which values were listed.
std::vector<std::string> Sorted_(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

/* A fresh process, so that no earlier test has started the managers: the message layer's start
   brings up the connection and contact managers it depends on. */
TEST(ZelCsEmcpModule, StartingItStartsTheConnectionAndContactManagers)
{
    // In this style GoogleTest runs the test binary again for the death test instead of only
    // forking. A plain fork would inherit managers already started by tests that ran before in the
    // same process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 2 if a manager had a log category before the start, 3
    // if the start itself failed, 4 if a manager still has none afterwards. A category of -1 is
    // taken as "not started". The empty pattern accepts any output on stderr.
    EXPECT_EXIT(
        {
            if (ZelCsConnMgrGetLogCategory() != -1 || ZelCsContactMgrGetLogCategory() != -1)
                _exit(2);
            if (!ZelCsEmcpInitialize())
                _exit(3);
            if (ZelCsConnMgrGetLogCategory() == -1 || ZelCsContactMgrGetLogCategory() == -1)
                _exit(4);
            ZelCsEmcpUninitialize();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Pins what the value comparisons elsewhere can't see: no XML declaration, no white space between
// elements, the order Version, SenderId, MessageId, body, and an empty element written as a pair
// of tags rather than a self-closing one.
TEST_F(ZelCsEmcpTest, HeartbeatIsWrittenByteForByte)
{
    EXPECT_EQ(EMCP_ROOT_ "<Version>1.6.2</Version><SenderId>S</SenderId><MessageId>7</MessageId>"
                    "<Notification><Heartbeat></Heartbeat></Notification></EmcpMessage>",
              Built_([&](ZelString* out) { return ZelCsEmcpHeartbeatNotificationConstruct(out, 7, &sender); }));
}

TEST_F(ZelCsEmcpTest, CompatibilityModesChangeVersionAndJoin)
{
    EXPECT_EQ(0u, ZelCsEmcpGetCompatibilityMode());
    EXPECT_EQ("1.6.2", TestText(ZelCsEmcpGetVersion()));
    {
        // Three calls must leave exactly one warning. The first switches to 214, the second asks
        // for the mode already set and stays silent, and 5 is refused without a warning. The check
        // after the block shows that the refused value left 214 in place.
        ZelLogCapture warnings(ZelCsEmcpGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
        EXPECT_TRUE(ZelCsEmcpSetCompatibilityMode(214));
        EXPECT_TRUE(ZelCsEmcpSetCompatibilityMode(214));
        EXPECT_FALSE(ZelCsEmcpSetCompatibilityMode(5));
        EXPECT_EQ(std::vector<std::string>{"EMCP compatibility mode set to 214."}, warnings.Messages());
    }
    EXPECT_EQ(214u, ZelCsEmcpGetCompatibilityMode());
    EXPECT_EQ("1.06", TestText(ZelCsEmcpGetVersion()));

    // In mode 0 the caller's version 9.9 is written, and the heartbeat is adjusted: 7 comes out as
    // 20, 45 is kept and 0 leaves the element out. In modes 214 and 204 the module's own version
    // replaces 9.9, and neither the external address nor the timeout is written.
    struct Case
    {
        uint32_t mode;
        uint32_t heartbeat;
        const char* join; /* the body of Join */
    } const cases[] = {
        {0, 7, "<Version>9.9</Version><ExternalAddress>x</ExternalAddress><HeartbeatTimeout>20</HeartbeatTimeout>"},
        {0, 0, "<Version>9.9</Version><ExternalAddress>x</ExternalAddress>"},
        {0, 45, "<Version>9.9</Version><ExternalAddress>x</ExternalAddress><HeartbeatTimeout>45</HeartbeatTimeout>"},
        {214, 45, "<Version>1.06</Version>"},
        {204, 45, "<Version>1.05</Version>"},
    };
    // Optional arguments are passed both as empty strings and as NULL, and neither may produce an
    // element: the local address and endpoint name are empty, the session and location tag are
    // NULL.
    Text_ system("9.9"), external("x"), empty("");
    // The row for mode 204 has to stay last. The connection check after the loop expects a refusal
    // and relies on the mode the final row leaves set.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(ZelCsEmcpSetCompatibilityMode(c.mode));
        const std::string text = Built_([&](ZelString* out) {
            return ZelCsEmcpJoinNotificationConstruct(out, 1, &sender, &system, &empty, NULL, &empty, NULL, &external,
                                                      c.heartbeat);
        });
        EXPECT_EQ(std::string(EMCP_ROOT_ "<Version>") + TestText(ZelCsEmcpGetVersion()) +
                      "</Version><SenderId>S</SenderId><MessageId>1</MessageId><Notification><Join>" + c.join +
                      "</Join></Notification></EmcpMessage>",
                  text);
    }
    /* Managers of 1.05 know no connection check. */
    EXPECT_EQ("<null>", Built_([&](ZelString* out) { return ZelCsEmcpConnCheckNotificationConstruct(out, 1, &sender); }));
}

TEST_F(ZelCsEmcpTest, VersionsCompareMajorAndMinor)
{
    struct Case
    {
        uint32_t mode;
        const char* version;
        bool compatible;
    } const cases[] = {
        {0, "1.6", true},   {0, "1.06", true},  {0, "1.6.9.9", true}, {0, "1.05", false}, {0, "2.6", false},
        {0, "", false},     {0, ".1.6", false}, {0, "1..6", false},   {0, "1.6.", true},   {0, "1x.6y", true},
        {204, "1.5", true}, {204, "1.6.2", false}, {214, "1.6.2", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.version) + " in mode " + std::to_string(c.mode));
        ASSERT_TRUE(ZelCsEmcpSetCompatibilityMode(c.mode));
        Text_ version(c.version);
        EXPECT_EQ(c.compatible, ZelCsEmcpVersionIsCompatible(&version) != ZEL_FALSE);
    }
    // A missing version counts as incompatible instead of being an error for the caller to
    // prevent.
    EXPECT_FALSE(ZelCsEmcpVersionIsCompatible(NULL));
}

/* Every builder, in every mode: the text validates, a second reader finds the values, and it reads
   back as a message of its kind. */
TEST_F(ZelCsEmcpTest, EveryBuilderWritesValidMessagesInEveryMode)
{
    // "conf&1" and "Room <A>" hold characters that XML must escape. The document only validates if
    // they are escaped, and the second reader only returns the original text if they are escaped
    // exactly once.
    Text_ conference("conf&1"), router("r1"), empty(""), version("2.0"), local("10.0.0.2"), session("sess"),
        name("Room <A>"), tag("eu"), external("198.51.100.1");
    ZelDataBuffer data;
    ASSERT_NE(nullptr, ZelDataBufferConstruct(&data, 3, ZelAllocatorGetDefault()));
    memcpy(data.data, "abc", 3);
    // The size is set by hand once the bytes are in. The three bytes "abc" are YWJj in base64, the
    // form in which the expected values below list them.
    data.size = 3;
    // type and kind are the messageType and subKind expected when the text is parsed again. In
    // these rows type 3 goes with Notification, 2 with Response and 5 with MessageError, and kind
    // is counted separately within each type.
    struct Case
    {
        const char* name;
        std::function<ZelString*(ZelString*)> build;
        uint32_t type, kind;
        std::vector<std::string> values; /* beyond Version, SenderId and MessageId */
    };
    const ZelString* s = &sender;
    // These three lists, and values below, grow together, one entry per built document, so that
    // index i means the same document in each of them after the loops.
    std::vector<std::string> names, documents;
    std::vector<std::vector<std::string>> values;
    for (uint32_t mode : {0u, 204u, 214u})
    {
        ASSERT_TRUE(ZelCsEmcpSetCompatibilityMode(mode));
        const std::string v = TestText(ZelCsEmcpGetVersion());
        // Rebuilt for every mode because the values expected of Join depend on it. A path with
        // nothing after the equals sign, such as Notification/Exit=, is an element without
        // content. For the responses, code 0 leaves ResultCode out, which makes the element empty,
        // and code 1 is written as "unknown".
        const std::vector<Case> cases = {
            {"Join",
             [&](ZelString* o) {
                 return ZelCsEmcpJoinNotificationConstruct(o, 3, s, &version, &local, &session, &name, &tag,
                                                           &external, 30);
             },
             3, 1,
             mode == 0 ? std::vector<std::string>{"Notification/Join/Version=2.0",
                                                  "Notification/Join/LocalAddress=10.0.0.2",
                                                  "Notification/Join/SessionId=sess",
                                                  "Notification/Join/EndpointName=Room <A>",
                                                  "Notification/Join/LocationTag=eu",
                                                  "Notification/Join/ExternalAddress=198.51.100.1",
                                                  "Notification/Join/HeartbeatTimeout=30"}
                       : std::vector<std::string>{"Notification/Join/Version=" + v,
                                                  "Notification/Join/LocalAddress=10.0.0.2",
                                                  "Notification/Join/SessionId=sess",
                                                  "Notification/Join/EndpointName=Room <A>",
                                                  "Notification/Join/LocationTag=eu"}},
            {"Heartbeat", [&](ZelString* o) { return ZelCsEmcpHeartbeatNotificationConstruct(o, 3, s); }, 3, 3,
             {"Notification/Heartbeat="}},
            {"Exit", [&](ZelString* o) { return ZelCsEmcpExitNotificationConstruct(o, 3, s); }, 3, 2,
             {"Notification/Exit="}},
            {"EndpointChanged",
             [&](ZelString* o) {
                 // The empty router gives no RouterId line. The number after each flag is the last
                 // result: 2 for the ring becomes NotAnswered and 1 for the alert becomes
                 // Canceled.
                 return ZelCsEmcpEndpointChangedNotificationConstruct(o, 3, s, &conference, &empty, ZEL_TRUE, 2,
                                                                      ZEL_FALSE, 1);
             },
             3, 4,
             {"Notification/EndpointChanged/EndpointStatus/ConferenceId=conf&1",
              "Notification/EndpointChanged/EndpointStatus/Ringing=true",
              "Notification/EndpointChanged/EndpointStatus/LastRing=NotAnswered",
              "Notification/EndpointChanged/EndpointStatus/Alerting=false",
              "Notification/EndpointChanged/EndpointStatus/LastAlert=Canceled"}},
            {"EndpointChanged, nothing optional",
             [&](ZelString* o) {
                 // An empty conference, a NULL router and results of 0 all leave their elements
                 // out. Ringing and Alerting are still written, even when false.
                 return ZelCsEmcpEndpointChangedNotificationConstruct(o, 3, s, &empty, NULL, ZEL_FALSE, 0, ZEL_TRUE,
                                                                      0);
             },
             3, 4,
             {"Notification/EndpointChanged/EndpointStatus/Ringing=false",
              "Notification/EndpointChanged/EndpointStatus/Alerting=true"}},
            {"AppEvent", [&](ZelString* o) { return ZelCsEmcpAppEventNotificationConstruct(o, 3, s, &data); }, 3, 5,
             {"Notification/AppEvent/AppEventMsg=YWJj"}},
            {"Connect", [&](ZelString* o) { return ZelCsEmcpConnectResponseConstruct(o, 3, s, ZEL_TRUE); }, 2, 1,
             {"Response/Connect/ConnectOk=true"}},
            {"StartUpdates", [&](ZelString* o) { return ZelCsEmcpStartUpdatesResponseConstruct(o, 3, s, 0); }, 2, 2,
             {"Response/StartUpdates="}},
            {"JoinConf", [&](ZelString* o) { return ZelCsEmcpJoinConfResponseConstruct(o, 3, s, 1); }, 2, 3,
             {"Response/JoinConf/ResultCode=unknown"}},
            {"LeaveConf", [&](ZelString* o) { return ZelCsEmcpLeaveConfResponseConstruct(o, 3, s, 0); }, 2, 4,
             {"Response/LeaveConf="}},
            {"StartRing", [&](ZelString* o) { return ZelCsEmcpStartRingResponseConstruct(o, 3, s, 1); }, 2, 5,
             {"Response/StartRing/ResultCode=unknown"}},
            {"StopRing", [&](ZelString* o) { return ZelCsEmcpStopRingResponseConstruct(o, 3, s, 0); }, 2, 6,
             {"Response/StopRing="}},
            {"StartAlert", [&](ZelString* o) { return ZelCsEmcpStartAlertResponseConstruct(o, 3, s, 0); }, 2, 7,
             {"Response/StartAlert="}},
            {"StopAlert", [&](ZelString* o) { return ZelCsEmcpStopAlertResponseConstruct(o, 3, s, 1); }, 2, 8,
             {"Response/StopAlert/ResultCode=unknown"}},
            {"EndpointStatus",
             [&](ZelString* o) {
                 // The mirror image of the first EndpointChanged row: here the conference is empty
                 // and the router given, so a builder that swapped the two would be caught.
                 return ZelCsEmcpEndpointStatusResponseConstruct(o, 3, s, &empty, &router, ZEL_FALSE, 0, ZEL_TRUE, 0);
             },
             2, 9,
             {"Response/EndpointStatus/status/RouterId=r1", "Response/EndpointStatus/status/Ringing=false",
              "Response/EndpointStatus/status/Alerting=true"}},
            {"AppMsg", [&](ZelString* o) { return ZelCsEmcpAppMsgResponseConstruct(o, 3, s, 1, &data); }, 2, 10,
             {"Response/AppMsg/ResultCode=unknown", "Response/AppMsg/ResultData=YWJj"}},
            {"AppMsg, nothing optional", [&](ZelString* o) { return ZelCsEmcpAppMsgResponseConstruct(o, 3, s, 0, NULL); },
             2, 10, {"Response/AppMsg="}},
            {"Reset", [&](ZelString* o) { return ZelCsEmcpResetResponseConstruct(o, 3, s, 0); }, 2, 11,
             {"Response/Reset="}},
            {"Error", [&](ZelString* o) { return ZelCsEmcpErrorConstruct(o, 3, s, 2); }, 5, 2,
             {"MessageError=BadMessage"}},
        };
        // A copy, because the list of common cases is const and ConnCheck is added only in the
        // modes that can build it. Mode 204 returns NULL for it, which the mode test covers.
        std::vector<Case> all = cases;
        if (mode != 204)
            all.push_back({"ConnCheck", [&](ZelString* o) { return ZelCsEmcpConnCheckNotificationConstruct(o, 3, s); },
                           3, 6, {"Notification/ConnCheck="}});
        for (const Case& c : all)
        {
            SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
            const std::string text = Built_(c.build);
            ASSERT_NE("<null>", text);
            // Each row lists only the values of its body. The three envelope values are the same
            // for every builder apart from the version, which follows the mode.
            std::vector<std::string> expected = c.values;
            expected.push_back("Version=" + v);
            expected.push_back("SenderId=S");
            expected.push_back("MessageId=3");
            names.push_back(std::string(c.name) + " in mode " + std::to_string(mode));
            documents.push_back(text);
            values.push_back(Sorted_(expected));
            ZelCsEmcpMessage message;
            // Reading the text back shows that the module accepts its own output in the mode that
            // wrote it. The message is destructed only after a successful construct, since the
            // ASSERT leaves the test otherwise.
            ASSERT_NE(nullptr, ZelCsEmcpMessageConstruct(&message, text.data(), (uint32_t)text.size()));
            EXPECT_EQ(c.type, message.messageType);
            EXPECT_EQ(c.kind, message.subKind);
            ZelCsEmcpMessageDestruct(&message);
        }
    }
    ExpectAllValid_(documents);
    const std::vector<std::vector<std::string>> decoded = Decoded_(documents);
    // Must be fatal: the loop below indexes decoded with the positions of values.
    ASSERT_EQ(values.size(), decoded.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], decoded[i]) << names[i];
    ZelDataBufferDestruct(&data);
}

// Each refusal must return NULL and log exactly one error. The whole list is compared, so an extra
// message or a different order fails as well.
TEST_F(ZelCsEmcpTest, BuildersRefuseMissingArguments)
{
    ZelLogCapture errors(ZelCsEmcpGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    Text_ version("1");
    // The sender is present here and the version is NULL. A NULL session or location tag can't be
    // the cause, since Join is built with both missing in the mode test.
    EXPECT_EQ("<null>", Built_([&](ZelString* o) {
                  return ZelCsEmcpJoinNotificationConstruct(o, 1, &sender, NULL, NULL, NULL, NULL, NULL, NULL, 0);
              }));
    EXPECT_EQ("<null>", Built_([&](ZelString* o) { return ZelCsEmcpHeartbeatNotificationConstruct(o, 1, NULL); }));
    EXPECT_EQ("<null>", Built_([&](ZelString* o) { return ZelCsEmcpAppEventNotificationConstruct(o, 1, &sender, NULL); }));
    // Called directly, because Built_ always supplies an output string and so can't pass NULL for
    // it.
    EXPECT_EQ(nullptr, ZelCsEmcpErrorConstruct(NULL, 1, &sender, 0));
    EXPECT_EQ((std::vector<std::string>{"EmcpJoinNotificationConstruct failed - required parameters missing.",
                                        "EmcpHeartbeatNotificationConstruct failed - required parameters missing.",
                                        "EmcpAppEventNotificationConstruct failed - required parameters missing.",
                                        "EmcpErrorConstruct failed - required parameters missing."}),
              errors.Messages());
}

// Puts content in as markup, unescaped, so callers write whole elements. Sender M and message id
// 12 are the values the base info check expects back.
std::string Envelope_(const std::string& content)
{
    return EMCP_ROOT_ "<Version>1.6.2</Version><SenderId>M</SenderId><MessageId>12</MessageId>" + content +
           "</EmcpMessage>";
}

/* Parses a document; messageType 0 when refused. */
struct Message_
{
    // Zeroed first, so that the members have defined values even if the parse is refused.
    ZelCsEmcpMessage m = {};
    bool ok;
    explicit Message_(const std::string& text)
    {
        ok = ZelCsEmcpMessageConstruct(&m, text.data(), (uint32_t)text.size()) != NULL;
    }
    // Runs after a refused parse too, so ZelCsEmcpMessageDestruct has to accept a message whose
    // construct returned NULL. Tests read the strings handed out by the getters while this object
    // is alive and don't destruct them.
    ~Message_() { ZelCsEmcpMessageDestruct(&m); }
};

TEST_F(ZelCsEmcpTest, ReadsCommandsAndAcknowledgements)
{
    {
        // Covers reading that is looser than plain text: "TRUE" in capitals counts as true, and
        // RouterInfo comes back as the markup inside it, tags included. RouterAddress and AppInfo
        // are absent and must be returned as NULL while the getter still succeeds.
        Message_ msg(Envelope_("<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName>"
                               "<Resume>TRUE</Resume><RouterId>r</RouterId><RouterInfo><i>x</i></RouterInfo>"
                               "</JoinConf></Command>"));
        ASSERT_TRUE(msg.ok);
        const ZelString *conference, *display, *router, *address, *info;
        const ZelDataBuffer* appInfo;
        ZelBool resume;
        ASSERT_TRUE(ZelCsEmcpMessageGetCommandJoinConf(&msg.m, &conference, &display, &resume, &router, &address, &info,
                                                       &appInfo));
        EXPECT_EQ("c", TestText(conference));
        EXPECT_TRUE(resume);
        EXPECT_EQ(nullptr, address);
        EXPECT_EQ("<i>x</i>", TestText(info));
        EXPECT_EQ(nullptr, appInfo);
        const ZelString *version, *senderId;
        uint32_t id, type;
        ASSERT_TRUE(ZelCsEmcpMessageGetBaseInfo(&msg.m, &version, &senderId, &id, &type));
        EXPECT_EQ("M", TestText(senderId));
        EXPECT_EQ(12u, id);
        EXPECT_EQ(1u, type);
    }
    {
        // Durations may be written in hexadecimal: 0x10 is read as 16.
        Message_ msg(Envelope_("<Command><StartRing><Source>a</Source><Duration>0x10</Duration></StartRing></Command>"));
        const ZelString* source;
        uint32_t duration;
        const ZelDataBuffer* info;
        ASSERT_TRUE(ZelCsEmcpMessageGetCommandStartRing(&msg.m, &source, &duration, &info));
        EXPECT_EQ(16u, duration);
        EXPECT_EQ(nullptr, info);
    }
    {
        Message_ msg(Envelope_("<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s</SessionId></Join>"
                               "</Acknowledgement>"));
        // reject and participant start with values the document doesn't contain. Finding 0 and
        // NULL afterwards proves that the getter writes its outputs for absent elements instead of
        // leaving them alone.
        uint32_t reject = 99;
        const ZelString *version, *session, *participant = &sender;
        ASSERT_TRUE(ZelCsEmcpMessageGetAcknowledgementJoin(&msg.m, &reject, &version, &session, &participant));
        EXPECT_EQ(0u, reject);
        EXPECT_EQ(nullptr, participant);
        EXPECT_EQ("s", TestText(session));
    }
    // read is whether the getter succeeds; the document itself parses in every row. An absent
    // status or result code reads as 0, whereas a status that is present but not recognised gives
    // ZEL_XSD_ENUM_UNKNOWN, so the two can be told apart.
    struct Code
    {
        const char* content;
        bool read;
        uint32_t code;
    } const codes[] = {
        {"<Command><Reset><ResetType>clear</ResetType></Reset></Command>", true, 3},
        /* Reset reasons are lower case: this one names none, and a reset of no kind is refused. */
        {"<Command><Reset><ResetType>Reboot</ResetType></Reset></Command>", false, 0},
        {"<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>", true, 2},
        {"<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>", true, 0},
        {"<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat></Acknowledgement>", true,
         2},
        /* A status this endpoint does not know must not read as OK. */
        {"<Acknowledgement><Heartbeat><HeartbeatStatus>Moved</HeartbeatStatus></Heartbeat></Acknowledgement>", true,
         ZEL_XSD_ENUM_UNKNOWN},
        {"<Acknowledgement><AppEvent><ResultCode>unknown</ResultCode></AppEvent></Acknowledgement>", true, 1},
        {"<Acknowledgement><EndpointChanged></EndpointChanged></Acknowledgement>", true, 0},
    };
    for (const Code& c : codes)
    {
        SCOPED_TRACE(c.content);
        Message_ msg(Envelope_(c.content));
        ASSERT_TRUE(msg.ok);
        // No row expects 77, so a getter that reports success without storing a code fails the
        // comparison.
        uint32_t code = 77;
        ZelBool read = ZEL_FALSE;
        // Picks the getter from what was parsed, using the same kind numbers as the builders: 11
        // is Reset, and among acknowledgements 3 is Heartbeat and 5 AppEvent. The last branch of
        // each side takes everything else, so a row of a new kind needs a branch of its own.
        if (msg.m.messageType == 1)
            read = msg.m.subKind == 11 ? ZelCsEmcpMessageGetCommandReset(&msg.m, &code)
                                       : ZelCsEmcpMessageGetCommandStopAlert(&msg.m, &code);
        else
            read = msg.m.subKind == 3   ? ZelCsEmcpMessageGetAcknowledgementHeartbeat(&msg.m, &code)
                   : msg.m.subKind == 5 ? ZelCsEmcpMessageGetAcknowledgementAppEvent(&msg.m, &code)
                                        : ZelCsEmcpMessageGetAcknowledgementEndpointChanged(&msg.m, &code);
        EXPECT_EQ(c.read, read != ZEL_FALSE);
        if (c.read)
            EXPECT_EQ(c.code, code);
    }
}

TEST_F(ZelCsEmcpTest, RefusalsNameTheFailedStep)
{
    struct Case
    {
        std::string text;
        // Null means that the document must already be refused by the parse. Otherwise it must
        // parse, and the getter must then fail with the given error.
        std::function<ZelBool(const ZelCsEmcpMessage*)> get; /* run on what parsed */
        const char* error;
    } const cases[] = {
        {"<EmcpMessage", nullptr, "EmcpMessageConstruct failed - ZelCsEmcpParserMessageCreateFromXml failed."},
        {Envelope_("<x:Other xmlns:x=\"urn:x\"></x:Other>"), nullptr,
         "EmcpMessageConstruct failed - could not get message contents."},
        {Envelope_("<Command></Command>"), nullptr, "EmcpMessageConstruct failed - could not get message contents."},
        {Envelope_("<Command><x:New xmlns:x=\"urn:x\"></x:New></Command>"), nullptr,
         "EmcpMessageConstruct failed - could not get message contents."},
        {Envelope_("<Command><StopRing></StopRing></Command>"),
         [](const ZelCsEmcpMessage* m) { return ZelCsEmcpMessageGetCommandLeaveConf(m); },
         "EmcpMessageGetCommandLeaveConf failed - wrong message type."},
        {Envelope_("<Acknowledgement><Exit></Exit></Acknowledgement>"),
         [](const ZelCsEmcpMessage* m) { return ZelCsEmcpMessageGetCommandStopRing(m); },
         "EmcpMessageGetCommandStopRing failed - wrong message type."},
        {Envelope_("<Command><Reset><ResetType>Reboot</ResetType></Reset></Command>"),
         [](const ZelCsEmcpMessage* m) {
             uint32_t code;
             return ZelCsEmcpMessageGetCommandReset(m, &code);
         },
         "EmcpMessageGetCommandReset failed - required parameters missing."},
        {Envelope_("<Command><Connect><EndpointId>e</EndpointId></Connect></Command>"),
         [](const ZelCsEmcpMessage* m) { return ZelCsEmcpMessageGetCommandConnect(m, NULL); },
         "EmcpMessageGetCommandConnect failed - required parameters missing."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Created anew for each case, so every list holds only the errors of one document. The
        // message lives in the inner block and is gone before the comparison, which means an error
        // logged while destructing it would be noticed too.
        ZelLogCapture errors(ZelCsEmcpGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        {
            Message_ msg(c.text);
            EXPECT_EQ(c.get != nullptr, msg.ok);
            if (c.get && msg.ok)
                EXPECT_FALSE(c.get(&msg.m));
        }
        EXPECT_EQ(std::vector<std::string>{c.error}, errors.Messages());
    }
    ZelCsEmcpMessage m;
    // Missing text is refused like malformed text, and destructing NULL must simply return. Both
    // run outside any log capture, so only the results are checked.
    EXPECT_EQ(nullptr, ZelCsEmcpMessageConstruct(&m, NULL, 0));
    ZelCsEmcpMessageDestruct(NULL);
}

// "-" marks an absent string, which keeps it apart from one that is present but empty.
std::string Opt_(const ZelString* text)
{
    return text != nullptr ? TestText(text) : "-";
}

// Uses the stored size rather than looking for a terminator, so bytes of any value, zero included,
// reach the comparison.
std::string Bytes_(const ZelDataBuffer* data)
{
    return data != nullptr ? std::string((const char*)data->data, data->size) : "-";
}

/* Documents another writer made from values, with extension elements added: read through the getters
   to the same values, and written back with the extensions where they stood. */
TEST_F(ZelCsEmcpTest, ReadsWhatAnotherWriterEncodes)
{
    // read joins everything a getter returns with "|", so one string comparison covers all of its
    // outputs. Binary values are base64 in the request and plain bytes in expected: AQID is 01 02
    // 03 and cmluZw== is "ring".
    struct Case
    {
        const char* values;      /* the envelope's values beyond Version, SenderId and MessageId */
        const char* insert;      /* the extensions: [after, markup] pairs */
        std::function<std::string(const ZelCsEmcpMessage*)> read;
        const char* expected;
    } const cases[] = {
        {R"("Command": {"JoinConf": {"ConferenceId": "room&1", "DisplayName": "A <B>", "Resume": false,)"
         R"( "RouterId": "r9", "RouterAddress": "192.0.2.7:17992", "AppInfo": "AQID"}})",
         R"([["</AppInfo>", "<x:a xmlns:x=\"urn:x\">1</x:a>"], ["</Command>", "<x:b xmlns:x=\"urn:x\"></x:b>"]])",
         [](const ZelCsEmcpMessage* m) {
             const ZelString *conference, *display, *router, *address, *info;
             const ZelDataBuffer* appInfo;
             // Starts as true while the document says false, so the 0 in the expected text can
             // only come from the getter.
             ZelBool resume = ZEL_TRUE;
             // Both returns in this lambda must be std::string, as its return type is deduced and
             // a bare literal would conflict with the other one.
             if (!ZelCsEmcpMessageGetCommandJoinConf(m, &conference, &display, &resume, &router, &address, &info,
                                                     &appInfo))
                 return std::string("<failed>");
             return Opt_(conference) + "|" + Opt_(display) + "|" + std::to_string(resume) + "|" + Opt_(router) +
                    "|" + Opt_(address) + "|" + Opt_(info) + "|" + Bytes_(appInfo);
         },
         "room&1|A <B>|0|r9|192.0.2.7:17992|-|\x01\x02\x03"},
        {R"("Command": {"StartRing": {"Source": "alice", "Duration": 30, "RingInfo": "cmluZw=="}})",
         R"([["</RingInfo>", "<x:c xmlns:x=\"urn:x\"></x:c>"]])",
         [](const ZelCsEmcpMessage* m) {
             const ZelString* source;
             uint32_t duration;
             const ZelDataBuffer* info;
             if (!ZelCsEmcpMessageGetCommandStartRing(m, &source, &duration, &info))
                 return std::string("<failed>");
             return Opt_(source) + "|" + std::to_string(duration) + "|" + Bytes_(info);
         },
         "alice|30|ring"},
        {R"("Command": {"Reset": {"ResetType": "shutdown"}})", R"([["</ResetType>", "<x:d xmlns:x=\"urn:x\"></x:d>"]])",
         [](const ZelCsEmcpMessage* m) {
             uint32_t type;
             return ZelCsEmcpMessageGetCommandReset(m, &type) ? std::to_string(type) : std::string("<failed>");
         },
         "1"},
        {R"("Acknowledgement": {"Join": {"Version": "1.6.2", "SessionId": "s1", "ParticipantId": "p7",)"
         R"( "RejectCode": "WaitAuthorization"}})",
         R"([["</RejectCode>", "<x:e xmlns:x=\"urn:x\">e</x:e>"]])",
         [](const ZelCsEmcpMessage* m) {
             uint32_t reject;
             const ZelString *version, *session, *participant;
             if (!ZelCsEmcpMessageGetAcknowledgementJoin(m, &reject, &version, &session, &participant))
                 return std::string("<failed>");
             return std::to_string(reject) + "|" + Opt_(version) + "|" + Opt_(session) + "|" + Opt_(participant);
         },
         "4|1.6.2|s1|p7"},
        {R"("Acknowledgement": {"Heartbeat": {"HeartbeatStatus": "NotAuthorized"}})",
         R"([["</Acknowledgement>", "<x:f xmlns:x=\"urn:x\"></x:f>"]])",
         [](const ZelCsEmcpMessage* m) {
             uint32_t status;
             return ZelCsEmcpMessageGetAcknowledgementHeartbeat(m, &status) ? std::to_string(status)
                                                                            : std::string("<failed>");
         },
         "1"},
    };
    // Each request is JSON put together from text: values supplies further members of the object
    // opened here, so it has no braces of its own, and insert is a complete array.
    std::vector<std::string> requests, documents;
    for (const Case& c : cases)
        requests.push_back(std::string(R"({"values": {"Version": "1.06", "SenderId": "mgr", "MessageId": 41, )") +
                           c.values + R"(}, "insert": )" + c.insert + "}");
    const std::vector<std::string> encoded = Encoded_(requests);
    // Fatal, because the loop pairs encoded[i] with cases[i].
    ASSERT_EQ(requests.size(), encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string& document = encoded[i];
        SCOPED_TRACE(document);
        Message_ msg(document);
        ASSERT_TRUE(msg.ok) << document;
        EXPECT_EQ(std::string(c.expected), c.read(&msg.m));
        // Writes the parsed document out again, so the extensions must have survived the parse
        // even though no getter returns them.
        const std::string written = TestWritten(
            [&](ZelString* out) { return ZelCsEmcpParserEmcpMessageElementEncode(msg.m.document, 0, out); });
        /* Each extension follows what it followed in the document. */
        const std::string insert = c.insert;
        // Picks the pairs out of the JSON text by hand. In [["</ResetType>", "<x:d ...>"]] the
        // first [" is at index 1, the quoted text after it is the anchor, and the markup runs from
        // the next quote up to "]. Further pairs are found by searching on from there. This only
        // works while no anchor contains a quote and no markup contains [" or "].
        for (size_t at = insert.find("[\""); at != std::string::npos; at = insert.find("[\"", at + 1))
        {
            const size_t afterEnd = insert.find('"', at + 2);
            const std::string after = insert.substr(at + 2, afterEnd - at - 2);
            const size_t markupStart = insert.find('"', afterEnd + 1) + 1;
            std::string markup = insert.substr(markupStart, insert.find("\"]", markupStart) - markupStart);
            // Turns the JSON escape \" back into a plain quote, since the written document has
            // xmlns:x="urn:x". Each replacement removes one backslash, so the loop ends.
            for (size_t q; (q = markup.find("\\\"")) != std::string::npos;)
                markup.replace(q, 2, "\"");
            // Anchor and markup must be directly adjacent. This is the only check on position,
            // because Decoded_ sorts its lines and would hide an extension that had moved.
            EXPECT_NE(std::string::npos, written.find(after + markup)) << written;
        }
        // The original and its rewritten form are stored side by side, at indexes 2i and 2i+1, for
        // the comparison after the loop.
        documents.push_back(document);
        documents.push_back(written);
    }
    const std::vector<std::vector<std::string>> decoded = Decoded_(documents);
    ASSERT_EQ(documents.size(), decoded.size());
    // Steps through the pairs: five cases give ten documents, compared as 0 with 1, 2 with 3 and
    // so on. Equal lists mean that the second reader finds the same values before and after the
    // round trip.
    for (size_t i = 0; i < decoded.size(); i += 2)
        EXPECT_EQ(decoded[i], decoded[i + 1]) << documents[i + 1];
}

} // namespace QUILO_UNITY_ID
} // namespace
