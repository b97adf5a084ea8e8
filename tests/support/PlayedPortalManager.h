#ifndef TESTS_SUPPORT_PLAYEDPORTALMANAGER_H
#define TESTS_SUPPORT_PLAYEDPORTALMANAGER_H

/* The manager a portal user's endpoint client signs in to, played by the test over loopback TCP:
 * it acknowledges the connection check and the join, starts updates and binds the user with a
 * challenge. SignInAnswers is what the scripted portal (PortalHttpsServer) answers a portal user's
 * sign-in that leads the endpoint client there. */

#include "Zel/Os/ZelBase64.h"
#include "portal/ZelPortalSessionEpClient.h"
#include "tests/support/CsLoopServer.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace e2e
{

struct PlayedPortalManager
{
    /* The key the portal hands the client for answering the manager's bind challenge. */
    static constexpr const char* kBindKey = "bind-key-9";

    cstest::LoopServer qm;

    /* Empty when listening, else the step that failed. */
    std::string Start() { return qm.Start(); }
    void Stop() { qm.Stop(); }
    std::string Address() { return ZelStringCStr(&qm.address); }

    /* The answers of logIn (naming this manager), getPortalVersion, getPortalFeatures, linkEndpoint
       and generateAuthToken (the bind check), then `more` (a JSON list's items, comma first). */
    std::string SignInAnswers(const std::string& more = "")
    {
        return R"([{"output": {"values": {"pak": ")" + std::string(kBindKey) +
               R"(", "vmaddress": "QuiloManager@)" + Address() + R"("}}},
        {"output": {"values": {"portalVersion": "3.1.7"}}},
        {"output": {"values": {"PortalFeature": [{"feature": "Chat", "enable": true}]}}},
        {"status": 200, "body": ""},
        {"output": {"values": {"authToken": "tok-e2e"}}})" +
               more + "]";
    }

    static std::string Emcp(const std::string& content, uint32_t id)
    {
        return "<EmcpMessage xmlns=\"https://quilo.example/ZelCsEmcpParser.xsd\"><Version>1.06</Version>"
               "<SenderId>QuiloManager</SenderId><MessageId>" +
               std::to_string(id) + "</MessageId>" + content + "</EmcpMessage>";
    }

    static std::string Between(const std::string& text, const std::string& open, const std::string& close)
    {
        size_t from = text.find(open);
        if (from == std::string::npos)
            return "";
        from += open.size();
        size_t to = text.find(close, from);
        return to == std::string::npos ? "" : text.substr(from, to - from);
    }

    /* What the client must answer to a challenge: the manager computes the same. */
    static std::string ExpectedAnswer(const std::string& challenge, const std::string& key = kBindKey)
    {
        uint8_t value = 0;
        std::string hex;
        uint32_t sum = 0;
        for (char c : challenge)
            sum += (uint8_t)c;
        for (size_t i = 0; i < challenge.size(); ++i)
        {
            value = (uint8_t)((i == 0 ? sum : (uint8_t)challenge[i] + value) *
                              ZEL_PORTALSESSION_CHALLENGE_MULTIPLIER);
            char digits[3];
            snprintf(digits, sizeof digits, "%02x", (unsigned)(uint8_t)(value ^ (uint8_t)key[i % key.size()]));
            hex += digits;
        }
        return hex;
    }

    /* The n-th message the manager heard, waiting for it. */
    std::string Received(size_t n)
    {
        EXPECT_TRUE(qm.peer.WaitMessages(n + 1));
        std::lock_guard<std::mutex> hold(qm.peer.lock);
        return qm.peer.messages.size() > n ? qm.peer.messages[n] : std::string();
    }

    void Send(const std::string& text)
    {
        ASSERT_TRUE(qm.peer.Wait([&] { return !qm.peer.accepted.empty(); }));
        ASSERT_TRUE(ZelCsConnMgrConnSendMsg(qm.peer.accepted.back(), text.data(), (uint32_t)text.size()));
    }

    /* Takes the endpoint as far as updates: the connection check and the join acknowledged (the join
       names session "s-9", and the endpoint's participant id when one is given), then, once `joined`
       holds (the client's side has taken the join in), updates started. The manager's messages so
       far: ConnCheck, Join, the StartUpdates response. */
    void Connect(const std::function<bool()>& joined, const std::string& participant = "")
    {
        EXPECT_NE(std::string::npos, Received(0).find("<Notification><ConnCheck")) << Received(0);
        Send(Emcp("<Acknowledgement><ConnCheck></ConnCheck></Acknowledgement>", 0));
        EXPECT_NE(std::string::npos, Received(1).find("<Notification><Join>")) << Received(1);
        Send(Emcp(
            "<Acknowledgement><Join><Version>1.06</Version><SessionId>s-9</SessionId>" +
                (participant.empty() ? std::string() : "<ParticipantId>" + participant + "</ParticipantId>") +
                "</Join></Acknowledgement>",
            1));
        ASSERT_TRUE(PollUntil(joined));
        Send(Emcp("<Command><StartUpdates></StartUpdates></Command>", 50));
        EXPECT_NE(std::string::npos, Received(2).find("<Response><StartUpdates")) << Received(2);
    }

    /* A client-control request (its body, e.g. "<MediaControl>...</MediaControl>") as the manager
       sends it: the document inside an AppMsg command. */
    static std::string ClientControl(const std::string& body, uint32_t requestId, uint32_t messageId)
    {
        const std::string document = "<Root xmlns=\"http://quilo.example/PELQ20.xsd\"><Request><RequestID>" +
                                     std::to_string(requestId) + "</RequestID>" + body + "</Request></Root>";
        std::string encoded(ZelBase64EncodedLength(document.size()) + 1, '\0');
        encoded.resize(ZelBase64Encode(document.data(), document.size(), &encoded[0], ZEL_FALSE));
        return Emcp("<Command><AppMsg><AppMsg>" + encoded + "</AppMsg></AppMsg></Command>", messageId);
    }

    /* The bind challenge as the client-control document inside an AppMsg; the client's AppEvent
       (its whole EMCP message) is acknowledged and returned, empty when none came. */
    std::string Bind(const std::string& challenge)
    {
        Send(ClientControl("<BindUser><Challenge>" + challenge + "</Challenge></BindUser>", 21, 51));
        std::string event;
        for (size_t n = 3; n < 8 && event.empty(); ++n)
            if (Received(n).find("<AppEvent>") != std::string::npos)
                event = Received(n);
        if (event.empty())
            return event;
        Send(Emcp("<Acknowledgement><AppEvent><ResultCode>0</ResultCode></AppEvent></Acknowledgement>",
                  (uint32_t)std::stoul(Between(event, "<MessageId>", "</MessageId>"))));
        return event;
    }

    /* The client-control answer inside an AppEvent. */
    static std::string AppEventDocument(const std::string& event)
    {
        std::string text = Between(event, "<AppEventMsg>", "</AppEventMsg>");
        std::vector<uint8_t> bytes(ZelBase64DecodedMaxLength(text.size()) + 1);
        uint32_t count = 0;
        if (!ZelBase64Decode(text.c_str(), bytes.data(), &count))
            return "";
        return std::string(reinterpret_cast<const char*>(bytes.data()), count);
    }
};

} // namespace e2e

#endif
