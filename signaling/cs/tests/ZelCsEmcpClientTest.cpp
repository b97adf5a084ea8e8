#include "signaling/cs/ZelCsEmcpClient.h"
#include "signaling/cs/tests/CsTestSupport.h"

#include "Zel/Os/ZelTimerLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace cstest;

std::string Emcp(const std::string& content, uint32_t id, const char* version = "1.6.2")
{
    return std::string("<EmcpMessage xmlns=\"https://quilo.example/ZelCsEmcpParser.xsd\"><Version>") +
           version + "</Version><SenderId>QuiloManager</SenderId><MessageId>" + std::to_string(id) +
           "</MessageId>" + content + "</EmcpMessage>";
}

std::string S(const ZelString* s)
{
    return s != NULL && s->data != NULL ? std::string(s->data, s->size) : "NULL";
}

/* The endpoint client's part: records each handler call; answers JoinConf and StartRing. */
struct Handlers
{
    std::mutex lock;
    std::vector<std::string> calls;
    ZelBool reject = ZEL_FALSE;
    ZelCsEmcpClientCommand kept = {};

    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    static Handlers* Of(void* data) { return static_cast<Handlers*>(data); }

    static ZelCsEmcpClientCallbacks Table()
    {
        ZelCsEmcpClientCallbacks t;
        t.StartUpdates = [](ZelCsEmcpClient* c, void* d, const ZelCsEmcpClientCommand* cmd) {
            Of(d)->Add("StartUpdates");
            ZelCsEmcpClientSendStartUpdatesResponse(c, cmd, Of(d)->reject);
        };
        t.JoinConf = [](ZelCsEmcpClient* c, void* d, const ZelCsEmcpClientCommand* cmd, const ZelString* conf,
                        const ZelString* name, ZelBool resume, const ZelString* router, const ZelString* address,
                        const ZelString*, const ZelDataBuffer*) {
            Of(d)->Add("JoinConf " + S(conf) + " " + S(name) + " " + std::to_string(resume) + " " + S(router) + " " +
                       S(address));
            Of(d)->kept = *cmd;
            ZelCsEmcpClientSendJoinConfResponse(c, cmd, Of(d)->reject);
        };
        t.LeaveConf = [](ZelCsEmcpClient*, void* d, const ZelCsEmcpClientCommand*) { Of(d)->Add("LeaveConf"); };
        t.StartRing = [](ZelCsEmcpClient* c, void* d, const ZelCsEmcpClientCommand* cmd, const ZelString* source,
                         uint32_t duration, const ZelDataBuffer*) {
            Of(d)->Add("StartRing " + S(source) + " " + std::to_string(duration));
            ZelCsEmcpClientSendStartRingResponse(c, cmd, Of(d)->reject);
        };
        t.StopRing = [](ZelCsEmcpClient*, void* d, const ZelCsEmcpClientCommand*) { Of(d)->Add("StopRing"); };
        t.StartAlert = [](ZelCsEmcpClient*, void* d, const ZelCsEmcpClientCommand*, const ZelString* target,
                          const ZelDataBuffer*) { Of(d)->Add("StartAlert " + S(target)); };
        t.StopAlert = [](ZelCsEmcpClient*, void* d, const ZelCsEmcpClientCommand*, uint32_t reason) {
            Of(d)->Add("StopAlert " + std::to_string(reason));
        };
        t.EndpointStatus = [](ZelCsEmcpClient*, void* d, const ZelCsEmcpClientCommand*) { Of(d)->Add("EndpointStatus"); };
        t.AppMsg = [](ZelCsEmcpClient*, void* d, const ZelCsEmcpClientCommand*, const ZelDataBuffer* m) {
            Of(d)->Add("AppMsg " + std::string((const char*)m->data, m->size));
        };
        t.Reset = [](ZelCsEmcpClient*, void* d, const ZelCsEmcpClientCommand*, uint32_t type) {
            Of(d)->Add("Reset " + std::to_string(type));
        };
        t.JoinAck = [](ZelCsEmcpClient*, void* d, void* ctx, ZelBool received, uint32_t reject, const ZelString* version,
                       const ZelString* session, const ZelString* participant) {
            Of(d)->Add("JoinAck " + std::to_string((uintptr_t)ctx) + " " + std::to_string(received) + " " +
                       std::to_string(reject) + " " + S(version) + " " + S(session) + " " + S(participant));
        };
        t.ExitAck = [](ZelCsEmcpClient*, void* d, void* ctx, ZelBool received) {
            Of(d)->Add("ExitAck " + std::to_string((uintptr_t)ctx) + " " + std::to_string(received));
        };
        t.HeartbeatAck = [](ZelCsEmcpClient*, void* d, void* ctx, ZelBool received, uint32_t status) {
            Of(d)->Add("HeartbeatAck " + std::to_string((uintptr_t)ctx) + " " + std::to_string(received) + " " +
                       std::to_string(status));
        };
        t.EndpointChangedAck = [](ZelCsEmcpClient*, void* d, void* ctx, ZelBool received, uint32_t code) {
            Of(d)->Add("EndpointChangedAck " + std::to_string((uintptr_t)ctx) + " " + std::to_string(received) + " " +
                       std::to_string(code));
        };
        t.AppEventAck = [](ZelCsEmcpClient*, void* d, void* ctx, ZelBool received, uint32_t code) {
            Of(d)->Add("AppEventAck " + std::to_string((uintptr_t)ctx) + " " + std::to_string(received) + " " +
                       std::to_string(code));
        };
        t.ConnCheckAck = [](ZelCsEmcpClient*, void* d, void* ctx, ZelBool received, const ZelString* sender,
                            const ZelString*) {
            Of(d)->Add("ConnCheckAck " + std::to_string((uintptr_t)ctx) + " " + std::to_string(received) + " " +
                       S(sender));
        };
        t.Connect = [](ZelCsEmcpClient*, void* d, const ZelString* ep, const ZelString* sender, const ZelString* local,
                       ZelBool ok) {
            Of(d)->Add("Connect " + S(ep) + " " + S(sender) + " " + std::to_string(local != NULL) + " " +
                       std::to_string(ok));
        };
        return t;
    }
};

class ZelCsEmcpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsEmcpInitialize());
        ASSERT_TRUE(ZelCsContactMgrInitialize());
        ASSERT_EQ(srv.Start(), "");
        ZelStringConstructCStr(&epId, "ep-1", ZelMallocAllocatorGetDefault());
        ZelStringConstructCStr(&qmId, "QuiloManager", ZelMallocAllocatorGetDefault());
        ZelCsEmcpClientCallbacks table = Handlers::Table();
        ASSERT_NE(ZelCsEmcpClientConstruct(&client, NULL, &epId, &timers.manager, 1, ZelThreadGetNormalPriority(), NULL,
                                           -1, ZEL_FALSE, &table, &handlers),
                  nullptr);
        clientBuilt = true;
        ZelCsEmcpClientStart(&client);
    }
    void TearDown() override
    {
        if (clientBuilt)
            ZelCsEmcpClientDestruct(&client);
        srv.Stop();
        ZelStringDestruct(&epId);
        ZelStringDestruct(&qmId);
        ZelCsEmcpSetCompatibilityMode(0);
        ZelCsContactMgrUninitialize();
        ZelCsEmcpUninitialize();
    }

    /* The manager's side of the newest link to it. */
    ZelCsConnMgrConn* QmLink()
    {
        EXPECT_TRUE(qmPeer.Wait([&] { return !qmPeer.accepted.empty(); }));
        std::lock_guard<std::mutex> hold(qmPeer.lock);
        return qmPeer.accepted.empty() ? nullptr : qmPeer.accepted.back();
    }
    void QmSend(const std::string& text)
    {
        ASSERT_TRUE(ZelCsConnMgrConnSendMsg(QmLink(), text.data(), (uint32_t)text.size()));
    }
    /* The n-th message the manager received (from 0). */
    std::string QmReceived(size_t n)
    {
        EXPECT_TRUE(qmPeer.WaitMessages(n + 1));
        std::lock_guard<std::mutex> hold(qmPeer.lock);
        return qmPeer.messages.size() > n ? qmPeer.messages[n] : "";
    }
    bool Called(size_t n)
    {
        return WaitFor([&] { return handlers.Calls().size() >= n; });
    }
    void Active()
    {
        ASSERT_TRUE(ZelCsEmcpClientChangeQmAddress(&client, &qmId, &qmAddress));
    }

    /* The conference manager, played by the test over a connection manager of its own. */
    LoopServer srv;
    ZelCsConnMgr& qm = srv.manager;
    Peer& qmPeer = srv.peer;
    ZelString& qmAddress = srv.address;
    HandTimers timers;
    ZelString epId;
    ZelString qmId;
    Handlers handlers;
    ZelCsEmcpClient client;
    bool clientBuilt = false;
};

TEST_F(ZelCsEmcpClientTest, NotificationsEndByAcknowledgementErrorMismatchOrTimeOut)
{
    EXPECT_FALSE(ZelCsEmcpClientSendHeartbeat(&client, (void*)1)); /* passive: nothing to send to */
    EXPECT_FALSE(ZelCsEmcpClientChangeQmAddress(&client, NULL, &qmAddress));
    Active();
    ASSERT_TRUE(ZelCsEmcpClientSendJoin(&client, (void*)10, NULL, NULL, NULL, NULL, NULL, 30));
    ASSERT_TRUE(ZelCsEmcpClientSendHeartbeat(&client, (void*)11));
    ASSERT_TRUE(ZelCsEmcpClientSendHeartbeat(&client, (void*)12));
    ASSERT_TRUE(ZelCsEmcpClientSendExit(&client, (void*)13));
    EXPECT_NE(QmReceived(0).find("<MessageId>0</MessageId><Notification><Join>"), std::string::npos) << QmReceived(0);
    EXPECT_NE(QmReceived(1).find("<MessageId>1</MessageId><Notification><Heartbeat"), std::string::npos);
    EXPECT_NE(QmReceived(3).find("<MessageId>3</MessageId><Notification><Exit"), std::string::npos);

    QmSend(Emcp("<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s1</SessionId></Join></Acknowledgement>", 0));
    QmSend(Emcp("<Acknowledgement><Exit></Exit></Acknowledgement>", 1)); /* the wrong kind for a Heartbeat */
    QmSend(Emcp("<MessageError>SysError</MessageError>", 2));
    QmSend(Emcp("<Acknowledgement><Exit></Exit></Acknowledgement>", 99)); /* spurious */
    QmSend(Emcp("<Acknowledgement><Exit></Exit></Acknowledgement>", 3));
    ASSERT_TRUE(Called(4));
    EXPECT_EQ(handlers.Calls(), (std::vector<std::string>{"JoinAck 10 1 0 1.6.2 s1 NULL", "HeartbeatAck 11 0 0",
                                                          "HeartbeatAck 12 0 0", "ExitAck 13 1"}));

    /* No answer within the time-out. */
    ASSERT_TRUE(ZelCsEmcpClientSendEndpointChanged(&client, (void*)14, NULL, NULL, ZEL_TRUE, 1, ZEL_FALSE, 0));
    ASSERT_EQ(timers.Count(), 1u);
    ASSERT_TRUE(timers.FireNext());
    EXPECT_EQ(handlers.Calls().back(), "EndpointChangedAck 14 0 0");

    /* Requests pending when the manager is disconnected end without a handler call. */
    ASSERT_TRUE(ZelCsEmcpClientSendConnCheck(&client, (void*)16));
    size_t before = handlers.Calls().size();
    ZelCsEmcpClientDisconnectQm(&client);
    EXPECT_EQ(handlers.Calls().size(), before);
}

TEST_F(ZelCsEmcpClientTest, CommandsReachTheirHandlersAndAreAnswered)
{
    Active();
    ASSERT_TRUE(ZelCsEmcpClientSendHeartbeat(&client, NULL));
    QmReceived(0);
    struct Case
    {
        std::string command;
        const char* call;     /* NULL: refused */
        const char* answer;   /* in the manager's next message */
    } cases[] = {
        {"<Command><StartUpdates></StartUpdates></Command>", "StartUpdates", "<Response><StartUpdates"},
        {"<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName><Resume>true</Resume>"
         "<RouterId>r</RouterId></JoinConf></Command>",
         "JoinConf c d 1 r NULL", "<Response><JoinConf"},
        {"<Command><StartRing><Source>a</Source><Duration>16</Duration></StartRing></Command>", "StartRing a 16",
         "<Response><StartRing"},
        {"<Command><Reset><ResetType>Reboot</ResetType></Reset></Command>", NULL, "<MessageError>BadMessage"},
        {"<Notification><Heartbeat></Heartbeat></Notification>", NULL, "<MessageError>NotificationUnexpected"},
        {"<Command><Connect><EndpointId>ep-1</EndpointId></Connect></Command>", NULL, "<ConnectOk>true"},
        {"<Command><Connect><EndpointId>other</EndpointId></Connect></Command>", "Connect other QuiloManager 1 0",
         "<ConnectOk>false"},
    };
    size_t received = 1;
    uint32_t id = 100;
    for (const Case& c : cases)
    {
        size_t calls = handlers.Calls().size();
        QmSend(Emcp(c.command, id));
        std::string answer = QmReceived(received++);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << c.command << "\n" << answer;
        EXPECT_NE(answer.find("<MessageId>" + std::to_string(id) + "</MessageId>"), std::string::npos) << answer;
        if (c.call != NULL)
        {
            ASSERT_TRUE(Called(calls + 1));
            EXPECT_EQ(handlers.Calls().back(), c.call);
        }
        else
            EXPECT_EQ(handlers.Calls().size(), calls) << c.command;
        ++id;
    }
    /* A rejected answer carries ResultCode unknown; an accepted one none. */
    handlers.reject = ZEL_TRUE;
    QmSend(Emcp("<Command><StartUpdates></StartUpdates></Command>", id));
    EXPECT_NE(QmReceived(received++).find("<ResultCode>unknown</ResultCode>"), std::string::npos);
    /* Another major or minor version is refused. */
    QmSend(Emcp("<Command><StartUpdates></StartUpdates></Command>", id + 1, "2.0"));
    EXPECT_NE(QmReceived(received++).find("<MessageError>BadVersion"), std::string::npos);

    /* A handle kept past its connection answers nothing. */
    ZelCsEmcpClientCommand kept = handlers.kept;
    ZelCsEmcpClientDisconnectQm(&client);
    EXPECT_FALSE(ZelCsEmcpClientSendJoinConfResponse(&client, &kept, ZEL_FALSE));
}

TEST_F(ZelCsEmcpClientTest, PassiveModeTakesTheManagerFromItsConnect)
{
    ZelString any;
    ZelStringConstructCStr(&any, "127.0.0.1:0", ZelMallocAllocatorGetDefault());
    ZelCsConnMgrListener* listener = ZelCsConnMgrAddListener(&client.contactMgr.connMgr, &any, 0, -1);
    ZelStringDestruct(&any);
    ASSERT_NE(listener, nullptr);
    ZelString bound;
    ASSERT_NE(ZelCsConnMgrListenerGetLocalAddressStr(listener, &bound), nullptr);
    ZelCsConnMgrConn* link = ZelCsConnMgrNewConn(&qm, 0, &qmPeer);
    ASSERT_NE(link, nullptr);
    uint8_t now = 0;
    ASSERT_TRUE(ZelCsConnMgrEstablishConn(&qm, link, &bound, 0, 0, &now));
    ZelStringDestruct(&bound);
    if (!now)
        ASSERT_TRUE(qmPeer.WaitEvents(1));
    auto send = [&](const std::string& text) { ASSERT_TRUE(ZelCsConnMgrConnSendMsg(link, text.data(), (uint32_t)text.size())); };

    send(Emcp("<Command><StartUpdates></StartUpdates></Command>", 1));
    EXPECT_NE(QmReceived(0).find("<MessageError>ConnectExpected"), std::string::npos);
    send(Emcp("<Command><Connect><EndpointId>ep-1</EndpointId></Connect></Command>", 2));
    EXPECT_NE(QmReceived(1).find("<ConnectOk>true"), std::string::npos);
    ASSERT_TRUE(Called(1));
    EXPECT_EQ(handlers.Calls()[0], "Connect ep-1 QuiloManager 1 1");
    send(Emcp("<Command><StartUpdates></StartUpdates></Command>", 3));
    EXPECT_NE(QmReceived(2).find("<Response><StartUpdates"), std::string::npos);
    /* Notifications now go to the manager that connected. */
    ASSERT_TRUE(ZelCsEmcpClientSendHeartbeat(&client, (void*)5));
    EXPECT_NE(QmReceived(3).find("<Notification><Heartbeat"), std::string::npos);
    send(Emcp("<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat></Acknowledgement>", 0));
    ASSERT_TRUE(Called(3));
    EXPECT_EQ(handlers.Calls().back().rfind("HeartbeatAck 5 1 ", 0), 0u);
    ZelCsConnMgrDeleteConn(&qm, link);
    ZelCsConnMgrConnRelease(link);
}

TEST_F(ZelCsEmcpClientTest, HostNameAndCompatibilityRules)
{
    struct Case
    {
        const char* address;
        const char* host;
    } cases[] = {{"[2001:db8::1]:443", "[2001:db8::1]"}, {"qm.example:443", "qm.example"}, {":443", ""},
                 {"qm.example", "qm.example"}};
    for (const Case& c : cases)
    {
        ZelString address;
        ZelStringConstructCStr(&address, c.address, ZelMallocAllocatorGetDefault());
        ASSERT_TRUE(ZelCsEmcpClientSetQmHostName(&client, &address));
        EXPECT_EQ(S(&client.qmHostName), c.host) << c.address;
        ZelStringDestruct(&address);
    }
    EXPECT_STREQ(ZelCsEmcpClientCommandGetName(11), "Reset");
    EXPECT_STREQ(ZelCsEmcpClientNotificationGetName(7), "UNKNOWN");

    ASSERT_TRUE(ZelCsEmcpSetCompatibilityMode(204));
    ASSERT_TRUE(ZelCsEmcpClientChangeQmAddress(&client, NULL, &qmAddress));
    EXPECT_EQ(S(client.qmIdPtr), "QuiloManager");
    /* ConnCheck does not exist in that version; its id is drawn all the same. */
    EXPECT_FALSE(ZelCsEmcpClientSendConnCheck(&client, NULL));
    ASSERT_TRUE(ZelCsEmcpClientSendExit(&client, NULL));
    EXPECT_NE(QmReceived(0).find("<MessageId>1</MessageId>"), std::string::npos);
}

} // namespace QUILO_UNITY_ID
} // namespace
