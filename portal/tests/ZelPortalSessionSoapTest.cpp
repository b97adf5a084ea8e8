#include "portal/ZelPortalSessionSoap.h"
#include "portal/tests/PortalLoopbackTestSupport.h"
#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace portaltest;

class ZelPortalSessionSoap_ : public PortalLoopbackTest
{
  protected:
    void SetUp() override
    {
        PortalLoopbackTest::SetUp();
        s->mode = ZEL_PORTALSESSION_MODE_PortalUser;
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->userName, "alice"));
        ASSERT_NE(nullptr, ZelStringAssignCStr(&s->password, "s3cret-pw"));
    }

    /* The portal's URL as a login leaves it, over TLS unless told plain. */
    void Secure(bool secure)
    {
        ZelPortalHttpClientSetTls(&s->httpClient, secure ? ZEL_TRUE : ZEL_FALSE);
        ASSERT_TRUE(GeneratePortalUrl_(s, nullptr));
    }

    ZelPortalSessionCommand* Conference(int32_t type, const char* conference, const char* participant,
                                        int32_t muteState)
    {
        ZelPortalSessionCommand* c = ZelPortalSessionCommandConstruct_(type, allocator.get());
        EXPECT_NE(nullptr, ZelPortalSessionConferenceCmdConstruct_(c, conference, participant, muteState,
                                                                   nullptr, nullptr));
        return c;
    }

    ZelPortalSessionCommand* Generic(int32_t type, const char* id, const char* pin, const char* entityId)
    {
        ZelPortalEntity entity;
        EXPECT_NE(nullptr, ZelPortalEntityConstruct(&entity, entityId, 1, nullptr, nullptr, allocator.get()));
        ZelPortalSessionCommand* c = ZelPortalSessionCommandConstruct_(type, allocator.get());
        EXPECT_NE(nullptr, ZelPortalSessionGenericCmdConstruct_(c, id, pin, &entity, nullptr));
        ZelPortalEntityDestruct(&entity);
        return c;
    }
};

TEST_F(ZelPortalSessionSoap_, UrlFromSchemeHostModeAndPath)
{
    const struct
    {
        bool secure;
        int32_t mode;
        const char* host;
        const char* path;
        const char* url;
    } cases[] = {
        {false, 0, "portal.example", "ignored", "http://portal.example/services/v1_1/QuiloPortalUserService"},
        {true, 0, "portal.example", nullptr, "https://portal.example/services/v1_1/QuiloPortalUserService"},
        {true, 0, "portal.example/", nullptr, "https://portal.example/services/v1_1/QuiloPortalUserService"},
        {false, 0, "", nullptr, "http:///services/v1_1/QuiloPortalUserService"},
        {false, 1, "gw.example", "/gatewayService/getVMConnectInfo.json",
         "http://gw.example//gatewayService/getVMConnectInfo.json"},
        {true, 1, "gw.example/", "gatewayService/joinFromLegacy.json",
         "https://gw.example/gatewayService/joinFromLegacy.json"},
    };
    for (const auto& c : cases)
    {
        ZelPortalHttpClientSetTls(&s->httpClient, c.secure ? ZEL_TRUE : ZEL_FALSE);
        s->mode = c.mode;
        ZelStringAssignCStr(&s->portalHost, c.host);
        ASSERT_TRUE(GeneratePortalUrl_(s, c.path));
        EXPECT_STREQ(c.url, ZelStringCStr(&s->portalUrl)) << c.host;
    }
}

TEST_F(ZelPortalSessionSoap_, AuthorizationIsBasicOfNameColonPassword)
{
    const struct
    {
        const char* credentials;
        const char* value;
    } cases[] = {
        {"alice:s3cret-pw", "Basic YWxpY2U6czNjcmV0LXB3"}, {"user:", "Basic dXNlcjo="}, {":", "Basic Og=="}};
    for (const auto& c : cases)
    {
        ZelHttpRequest request;
        ASSERT_NE(nullptr, ZelHttpRequestConstruct(&request, "https://h/", "POST", allocator.get()));
        ASSERT_TRUE(ZelPortalHttpRequestSetAuthorization_(&request, c.credentials));
        EXPECT_STREQ(c.value, ZelHttpRequestGetHeader(&request, "Authorization"));
        ZelHttpRequestDestruct(&request);
    }
}

/* Over TLS: Content-Length, Authorization, User-Agent and SOAPAction in that order, and a body of
   the declaration directly followed by the envelope. Plain HTTP sends no credentials. */
TEST_F(ZelPortalSessionSoap_, HeadersInOrderAndCredentialsOnlyOverTls)
{
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    for (bool secure : {true, false})
    {
        SCOPED_TRACE(secure);
        server.Stop();
        ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""}])", secure ? "server" : "", true));
        Secure(secure);
        ZelPortalSessionCommand* c = Conference(ZEL_PORTALSESSION_CMD_MuteAudio, "conf-1", "part-2", 0);
        EXPECT_EQ(200, ZelPortalSessionDoSoapRequest_(s, c, "muteAudio"));
        ZelPortalSessionCommandDestroy_(c);
        std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(1u, requests.size());
        const std::string& r = requests[0];
        size_t length = r.find("[\"Content-Length\"");
        size_t authorization = r.find("[\"Authorization\", \"Basic YWxpY2U6czNjcmV0LXB3\"]");
        size_t agent = r.find("[\"User-Agent\", \"QuiloDesktop\"]");
        size_t action = r.find("[\"SOAPAction\", \"muteAudio\"]");
        ASSERT_NE(std::string::npos, length) << r;
        ASSERT_NE(std::string::npos, agent) << r;
        ASSERT_NE(std::string::npos, action) << r;
        EXPECT_LT(length, agent);
        EXPECT_LT(agent, action);
        if (secure)
        {
            ASSERT_NE(std::string::npos, authorization) << r;
            EXPECT_LT(length, authorization);
            EXPECT_LT(authorization, agent);
        }
        else
            EXPECT_EQ(std::string::npos, r.find("Authorization")) << r;
        EXPECT_NE(std::string::npos,
                  r.find("\"body\": \"<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?><Envelope"))
            << r;
        EXPECT_NE(std::string::npos, r.find("\"operation\": \"muteAudio\"")) << r;
        EXPECT_NE(std::string::npos, r.find("\"conferenceID\": \"conf-1\", \"participantID\": \"part-2\""))
            << r;
    }
    for (const std::string& line : log.Messages())
    {
        EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
        EXPECT_EQ(std::string::npos, line.find("YWxpY2U6")) << line;
    }
    /* The body holds no secret: it is logged as it went. */
    EXPECT_EQ(2u, Count(log.Messages(), "SOAP request Message:\n<?xml version=\"1.0\" encoding=\"UTF-8\"?><Envelope"));
    EXPECT_EQ(2u, Count(log.Messages(), "conf-1"));
}

/* Status and fault to result: 401 unread, each detail element, the fault text step after the
   general, argument and unknown details, no detail, and bodies that hold no fault. */
TEST_F(ZelPortalSessionSoap_, StatusAndFaultGiveTheResult)
{
    const struct
    {
        const char* answer;
        int32_t result;
    } cases[] = {
        {R"({"status": 200, "body": ""})", 200},
        {R"({"status": 401, "fault": {"text": "Wrong PIN", "detail": "WrongPINFault"}})", 1006},
        {R"({"fault": {"text": "User not found", "detail": "GeneralFault"}})", 1039},
        {R"({"fault": {"text": "nothing known", "detail": "GeneralFault"}})", 1030},
        {R"({"fault": {"text": "Room is full", "detail": "InvalidArgumentFault"}})", 1043},
        {R"({"fault": {"text": "nothing known", "detail": "InvalidArgumentFault"}})", 1031},
        {R"({"fault": {"text": "Wrong PIN", "detail": "WrongPINFault"}})", 1016},
        {R"({"fault": {"text": "Wrong PIN", "detail": "ConferenceLockedFault"}})", 1017},
        {R"({"fault": {"text": "", "detail": "ResourceNotAvailableFault"}})", 1019},
        {R"({"fault": {"text": "", "detail": "AccessRestrictedFault"}})", 1020},
        {R"({"fault": {"text": "", "detail": "InvalidModeratorPINFormatFault"}})", 1021},
        {R"({"fault": {"text": "", "detail": "ControlMeetingFault"}})", 1022},
        {R"({"fault": {"text": "", "detail": "ScheduledRoomCreationFault"}})", 1023},
        {R"({"fault": {"text": "", "detail": "EndpointNotBoundFault"}})", 1024},
        {R"({"fault": {"text": "", "detail": "InPointToPointCallFault"}})", 1025},
        {R"({"fault": {"text": "", "detail": "PrefixNotConfiguredException"}})", 1026},
        {R"({"fault": {"text": "", "detail": "FeatureNotAvailableFault"}})", 1027},
        {R"({"fault": {"text": "", "detail": "QuiloReplayNotAvailableFault"}})", 1028},
        {R"({"fault": {"text": "", "detail": "PrefixNotConfiguredFault"}})", 1029},
        {R"({"fault": {"text": "Wrong PIN and Room is full", "detail": null}})", 1012},
        {R"({"status": 500, "body": ""})", 1012},
        {R"({"status": 503, "body": "not xml at all"})", 1012},
        {R"({"status": 500, "body": "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body/></Envelope>"})",
         1012},
    };
    std::string answers = "[";
    for (const auto& c : cases)
        answers += std::string(answers.size() > 1 ? ", " : "") + c.answer;
    ASSERT_TRUE(Serve(answers + "]", "server", true));
    Secure(true);
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    for (const auto& c : cases)
    {
        ZelPortalSessionCommand* command = Generic(ZEL_PORTALSESSION_CMD_LockRoom, "", "", "room-9");
        EXPECT_EQ(c.result, ZelPortalSessionDoSoapRequest_(s, command, "lockRoom")) << c.answer;
        ZelPortalSessionCommandDestroy_(command);
    }
    std::vector<std::string> lines = log.Messages();
    /* The empty 200 answer and the empty 500 answer. */
    EXPECT_EQ(2u, Count(lines, "no data to parse!"));
    EXPECT_EQ(1u, Count(lines, "lockRoom failed, result code 401"));
    EXPECT_EQ(1u, Count(lines, "lockRoom failed, result code 503"));
    EXPECT_EQ(2u, Count(lines, "FaultString from portal: 'nothing known' "));
}

/* An answer is read as text: what follows a NUL is not part of it. The copy that makes it text is the
   one allocation of the fault parse before the envelope's, and its failure has a line of its own. */
TEST_F(ZelPortalSessionSoap_, FaultAnswerIsReadUpToItsFirstNul)
{
    const std::string fault =
        "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><Fault><faultcode>soap:Server"
        "</faultcode><faultstring>Room is full</faultstring><detail><GeneralFault "
        "xmlns=\"http://quilo.example/user/v1_1\"><ErrorMessage>m</ErrorMessage></GeneralFault></detail>"
        "</Fault></Body></Envelope>";
    const std::string trailed = fault + std::string(1, '\0') + "<junk>";
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    int32_t result = 1012;
    ZelPortalSessionParseFaultResponse_(trailed.data(), (uint32_t)trailed.size(), allocator.get(), &result);
    EXPECT_EQ(1043, result);
    ZelSharedPtr* envelope =
        ZelPortalSessionParseResponse(trailed.data(), (uint32_t)trailed.size(), allocator.get());
    EXPECT_NE(nullptr, envelope);
    if (envelope != nullptr)
        ZelPortalSoapEnvelopeDestroy(envelope);

    result = 1012;
    allocator.FailNow();
    ZelPortalSessionParseFaultResponse_(fault.data(), (uint32_t)fault.size(), allocator.get(), &result);
    allocator.Heal();
    EXPECT_EQ(1012, result);
    std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(1u, Count(lines, "Failed to construct responseStr"));
    EXPECT_EQ(0u, Count(lines, "ZelPortalSoapEnvelopeCreateFromXml() returned error!"));
}

TEST_F(ZelPortalSessionSoap_, FaultTextFirstRowWins)
{
    const struct
    {
        const char* text;
        int32_t result;
    } cases[] = {
        {"Wrong PIN; Room is full", 1007},
        {"x WrongPinFault", 1007},
        {"ConferenceLockedFault", 1017},
        {"GeneralFault: Operation not found", 1030},
        {"Operation not found", 1032},
        {"InvalidArgumentFault", 1031},
        {"Extension is invalid", 1033},
        {"Status of invited member is not Online", 1034},
        {"You are not an owner of room", 1045},
        {"Unexpected subelement", 1035},
        {"RoomDisabledFault", 1036},
        {"The endpoint reference (EPR) for the operation not found", 1037},
        {"Failed to place Direct Call", 1038},
        {"UserNotFoundFaultException", 1039},
        {"Federation not allowed for this tenant", 1040},
        {"All Ports in use, please try later", 1041},
        {"Endpoint not bound to the user requesting the operation", 1042},
        {"Room capacity has been reached", 1043},
        {"no such invalid.room here", 1044},
        {"Room exist for name = abc", 1008},
        {"wrong pin", 1234},
        {"", 1234},
    };
    for (const auto& c : cases)
    {
        int32_t result = 1234;
        ZelPortalSessionGetErrorcodeFromFromFaultString_(c.text, &result);
        EXPECT_EQ(c.result, result) << c.text;
    }
}

/* Each operation sent by name, as zeep reads it; a name outside the table sends an empty Body. */
TEST_F(ZelPortalSessionSoap_, GenericRequestsAsZeepReadsThem)
{
    ASSERT_TRUE(Serve(R"([{"status": 200, "body": ""}])", "server", true));
    Secure(true);
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    const struct
    {
        const char* name;
        ZelPortalSessionCommand* command;
        const char* input;
    } cases[] = {
        {"unmuteAudio", Conference(ZEL_PORTALSESSION_CMD_UnmuteAudio, "c", "p", 0),
         R"("input": {"conferenceID": "c", "participantID": "p")"},
        {"startVideo", Conference(ZEL_PORTALSESSION_CMD_StartVideo, "c", "p", 0),
         R"("input": {"conferenceID": "c", "participantID": "p")"},
        {"stopVideo", Conference(ZEL_PORTALSESSION_CMD_StopVideo, "c", "p", 0),
         R"("input": {"conferenceID": "c", "participantID": "p")"},
        {"muteAudioServerAll", Conference(ZEL_PORTALSESSION_CMD_MuteAudioServerAll, "c", nullptr, 7),
         R"("input": {"conferenceID": "c", "muteState": true)"},
        {"muteVideoServerAll", Conference(ZEL_PORTALSESSION_CMD_MuteVideoServerAll, "c", nullptr, 0),
         R"("input": {"conferenceID": "c", "muteState": false)"},
        {"getConferenceID", Generic(ZEL_PORTALSESSION_CMD_GetConferenceID, "", "", ""), R"("input": {)"},
        {"disconnectConferenceAll", Generic(ZEL_PORTALSESSION_CMD_DisconnectConferenceAll, "c9", "", ""),
         R"("input": {"conferenceID": "c9")"},
        {"createRoomPIN", Generic(ZEL_PORTALSESSION_CMD_CreateRoomPIN, "r1", "1234", ""),
         R"("input": {"roomID": "r1", "PIN": "1234")"},
        {"createWebcastPIN", Generic(ZEL_PORTALSESSION_CMD_CreateWebcastPIN, "r1", "55", ""),
         R"("input": {"roomID": "r1", "PIN": "55")"},
        {"createModeratorPIN", Generic(ZEL_PORTALSESSION_CMD_CreateModeratorPIN, "r1", "66", ""),
         R"("input": {"roomID": "r1", "PIN": "66")"},
        {"createRoomURL", Generic(ZEL_PORTALSESSION_CMD_CreateRoomURL, "r2", "", ""),
         R"("input": {"roomID": "r2")"},
        {"createWebcastURL", Generic(ZEL_PORTALSESSION_CMD_CreateWebcastURL, "r2", "", ""),
         R"("input": {"roomID": "r2")"},
        {"createModeratorURL", Generic(ZEL_PORTALSESSION_CMD_CreateModeratorURL, "r2", "", ""),
         R"("input": {"roomID": "r2")"},
        {"removeRoomPIN", Generic(ZEL_PORTALSESSION_CMD_RemoveRoomPIN, "r3", "", ""),
         R"("input": {"roomID": "r3")"},
        {"removeRoomURL", Generic(ZEL_PORTALSESSION_CMD_RemoveRoomURL, "r3", "", ""),
         R"("input": {"roomID": "r3")"},
        {"removeWebcastPIN", Generic(ZEL_PORTALSESSION_CMD_RemoveWebcastPIN, "r3", "", ""),
         R"("input": {"roomID": "r3")"},
        {"removeWebcastURL", Generic(ZEL_PORTALSESSION_CMD_RemoveWebcastURL, "r3", "", ""),
         R"("input": {"roomID": "r3")"},
        {"removeModeratorPIN", Generic(ZEL_PORTALSESSION_CMD_RemoveModeratorPIN, "r3", "", ""),
         R"("input": {"roomID": "r3")"},
        {"removeModeratorURL", Generic(ZEL_PORTALSESSION_CMD_RemoveModeratorURL, "r3", "", ""),
         R"("input": {"roomID": "r3")"},
        {"lockRoom", Generic(ZEL_PORTALSESSION_CMD_LockRoom, "", "", "e4"), R"("input": {"roomID": "e4")"},
        {"unlockRoom", Generic(ZEL_PORTALSESSION_CMD_UnlockRoom, "", "", "e4"),
         R"("input": {"roomID": "e4")"},
        {"noSuchOperation", Generic(ZEL_PORTALSESSION_CMD_LockRoom, "", "", "e4"), nullptr},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(200, ZelPortalSessionDoSoapRequest_(s, c.command, c.name)) << c.name;
        ZelPortalSessionCommandDestroy_(c.command);
    }
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(sizeof cases / sizeof cases[0], requests.size());
    for (size_t i = 0; i < requests.size(); ++i)
    {
        if (cases[i].input == nullptr)
        {
            EXPECT_EQ(std::string::npos, requests[i].find("\"operation\"")) << requests[i];
            EXPECT_NE(std::string::npos, requests[i].find("<Body></Body></Envelope>")) << requests[i];
            continue;
        }
        EXPECT_NE(std::string::npos,
                  requests[i].find(std::string("\"operation\": \"") + cases[i].name + "\""))
            << requests[i];
        EXPECT_NE(std::string::npos, requests[i].find(cases[i].input)) << requests[i];
    }
    EXPECT_EQ(1u, Count(log.Messages(), "unsupported SOAP request noSuchOperation"));
}

/* The operations sent by name with builders of their own, and the three whose answers are read:
   createRoom and getEntityByRoomKey fail (1012) on a 200 answer without their entity. */
TEST_F(ZelPortalSessionSoap_, NamedOperationsWithAnswers)
{
    const char* room = R"({"output": {"values": {"Entity": {"entityID": "r-1", "EntityType": "Room",
                           "displayName": "Room A", "extension": "100"}}}})";
    ASSERT_TRUE(Serve(std::string("[") + room + R"(, {"status": 200, "body": ""},)" +
                          R"({"output": {"values": {"authToken": "tok-9"}}},)" + room +
                          R"(, {"status": 200, "body": ""}])",
                      "server", true));
    Secure(true);
    ZelLogCapture log(ZelPortalSessionGetLogCategory(), kPortalEveryLevel);
    ZelPortalEntity e;
    ASSERT_NE(nullptr, ZelPortalEntityConstruct(&e, "ent-5", 0, nullptr, nullptr, allocator.get()));

    ZelPortalSessionCommand* create =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_CreateRoom, allocator.get());
    ASSERT_NE(nullptr, ZelPortalSessionCreateRoomCmdConstruct_(create, "Room A", "100", &e, nullptr));
    EXPECT_EQ(200, ZelPortalSessionDoSoapRequest_(s, create, "createRoom"));
    EXPECT_STREQ("r-1", ZelStringCStr(&create->contents.createRoom.entity.entityID));
    EXPECT_EQ(1, create->contents.createRoom.entity.type);
    /* The same operation on an answer without its entity. */
    EXPECT_EQ(1012, ZelPortalSessionDoSoapRequest_(s, create, "createRoom"));
    ZelPortalSessionCommandDestroy_(create);

    ZelString endpoint;
    ZelStringConstructDefault(&endpoint, allocator.get());
    ZelStringAssignCStr(&endpoint, "EP-1");
    ZelPortalSessionCommand* token =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_GenerateAuthToken, allocator.get());
    ASSERT_NE(nullptr, ZelPortalSessionGenerateAuthTokenCmdConstruct_(token, &endpoint, 0));
    EXPECT_EQ(200, ZelPortalSessionDoSoapRequest_(s, token, "generateAuthToken"));
    EXPECT_STREQ("tok-9", ZelStringCStr(&token->contents.generateAuthToken.token));
    ZelPortalSessionCommandDestroy_(token);
    ZelStringDestruct(&endpoint);

    ZelPortalSessionCommand* byKey =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_GetEntityByRoomKey, allocator.get());
    ASSERT_NE(nullptr, ZelPortalSessionEntityCmdConstruct_(byKey, &e, ZEL_FALSE, "key-3", nullptr));
    EXPECT_EQ(200, ZelPortalSessionDoSoapRequest_(s, byKey, "getEntityByRoomKey"));
    EXPECT_STREQ("r-1", ZelStringCStr(&byKey->contents.entity.entity.entityID));
    EXPECT_EQ(1012, ZelPortalSessionDoSoapRequest_(s, byKey, "getEntityByRoomKey"));
    ZelPortalSessionCommandDestroy_(byKey);

    const struct
    {
        const char* name;
        int32_t type;
        bool add;
        const char* input;
    } plain[] = {
        {"deleteRoom", ZEL_PORTALSESSION_CMD_DeleteRoom, false, R"("input": {"roomID": "ent-5")"},
        {"updatePassword", ZEL_PORTALSESSION_CMD_UpdatePassword, false, R"("input": {"password": "n3w-pw")"},
        {"addToMyContacts", ZEL_PORTALSESSION_CMD_MyContacts, true, R"("input": {"entityID": "ent-5")"},
        {"removeFromMyContacts", ZEL_PORTALSESSION_CMD_MyContacts, false, R"("input": {"entityID": "ent-5")"},
    };
    for (const auto& c : plain)
    {
        ZelPortalSessionCommand* command = ZelPortalSessionCommandConstruct_(c.type, allocator.get());
        if (c.type == ZEL_PORTALSESSION_CMD_DeleteRoom)
            ASSERT_NE(nullptr, ZelPortalSessionDeleteRoomCmdConstruct_(command, &e, nullptr));
        else if (c.type == ZEL_PORTALSESSION_CMD_UpdatePassword)
            ASSERT_NE(nullptr, ZelPortalSessionUpdatePasswordCmdConstruct_(command, "n3w-pw", nullptr));
        else
            ASSERT_NE(nullptr, ZelPortalSessionEntityCmdConstruct_(command, &e, c.add, nullptr, nullptr));
        /* DeleteRoom's answer is not read: an empty 200 is a success. */
        EXPECT_EQ(200, ZelPortalSessionDoSoapRequest_(s, command, c.name)) << c.name;
        ZelPortalSessionCommandDestroy_(command);
    }
    ZelPortalEntityDestruct(&e);

    std::vector<std::string> r = server.Requests();
    ASSERT_EQ(9u, r.size());
    const char* inputs[] = {R"("input": {"name": "Room A", "extension": "100")",
                            R"("input": {"name": "Room A", "extension": "100")",
                            R"("input": {"validityTime": 0, "endpointId": "EP-1")",
                            R"("input": {"roomKey": "key-3")", R"("input": {"roomKey": "key-3")"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NE(std::string::npos, r[i].find(inputs[i])) << r[i];
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_NE(std::string::npos, r[5 + i].find(std::string("\"operation\": \"") + plain[i].name + "\""))
            << r[5 + i];
        EXPECT_NE(std::string::npos, r[5 + i].find(plain[i].input)) << r[5 + i];
    }
    for (const std::string& line : log.Messages())
    {
        EXPECT_EQ(std::string::npos, line.find("tok-9")) << line;
        EXPECT_EQ(std::string::npos, line.find("n3w-pw")) << line;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
