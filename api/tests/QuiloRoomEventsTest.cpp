#include "api/QuiloClientLog.h"
#include "api/QuiloParticipant.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;
using Lines = std::vector<std::string>;

Lines gEvents;

void OnJoined(QuiloRoom*, QuiloParticipant* p)
{
    gEvents.push_back(std::string("joined ") + ZelStringCStr(QuiloParticipantGetName(p)));
}
void OnLeft(QuiloRoom*, QuiloParticipant* p)
{
    gEvents.push_back(std::string("left ") + ZelStringCStr(QuiloParticipantGetName(p)));
}
void OnRecorder(QuiloRoom*, ZelBool on)
{
    gEvents.push_back(on ? "recorder in" : "recorder out");
}

class QuiloRoomEventsTest : public UserFixture
{
protected:
    QuiloRoom room{};
    bool roomBuilt = false;

    void SetUp() override
    {
        gEvents.clear();
        UserFixture::SetUp();
        LogIn();
        ASSERT_NE(QuiloRoomConstructFromId(&room, &user, "room@conference.test", nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        roomBuilt = true;
    }
    void TearDown() override
    {
        if (roomBuilt)
            QuiloRoomDestruct(&room);
        UserFixture::TearDown();
    }
    ZelRemoteParticipant Remote(const char* name, bool local = false, bool recording = false, bool hidden = false)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelString text;
        ZelStringConstructCStr(&text, name, a);
        ZelSharedPtr noOwner;
        ZelSharedPtrConstructDefault(&noOwner);
        ZelRemoteParticipant remote;
        EXPECT_NE(nullptr, ZelRemoteParticipantConstruct(&remote, &text, &text, nullptr, nullptr, local, nullptr,
                                                         &noOwner, a));
        ZelStringDestruct(&text);
        ZelRemoteParticipantSetFlags(&remote, recording, hidden, ZEL_TRUE);
        return remote;
    }
    void Slot(const char* which, const ZelRemoteParticipant* remote)
    {
        ZelClientUser* client = QuiloUserGetClientUser_(&user);
        ZelClientUserCallbacks c = client->callbacks;
        const ZelRoom* r = &room.implementation->clientRoom;
        if (std::string(which) == "added")
            c.ParticipantAdded(client, r, remote, c.userData);
        else
            c.ParticipantRemoved(client, r, remote, c.userData);
    }
};

TEST_F(QuiloRoomEventsTest, ParticipantsJoinAndLeaveOnceAndRecordersByTheirEdges)
{
    ASSERT_TRUE(QuiloRoomRegisterParticipantEventListener(&room, OnJoined, OnLeft, nullptr, nullptr));
    QuiloRoomRegisterRecorderInCallEventListener(&room, OnRecorder);
    ZelRemoteParticipant bob = Remote("bob"), me = Remote("me", true), rec1 = Remote("rec1", false, true),
                         rec2 = Remote("rec2", false, true), ghost = Remote("ghost", false, false, true);
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    for (ZelRemoteParticipant* r : {&bob, &bob, &me, &rec1, &rec2, &ghost})
        Slot("added", r);
    EXPECT_EQ((Lines{"joined bob", "recorder in"}), gEvents);
    ASSERT_EQ(1u, capture.Messages().size());
    EXPECT_NE(std::string::npos, capture.Messages()[0].find("QuiloRoomAddParticipantCallback DUPLICATE"));
    EXPECT_EQ(5u, room.implementation->participants.size);

    gEvents.clear();
    ZelWeakPtr bobWeak;
    ZelWeakPtrConstructCopy(&bobWeak, static_cast<const ZelWeakPtr*>(ZelRemoteParticipantGetUserData(&bob)));
    for (ZelRemoteParticipant* r : {&rec1, &bob, &rec2, &me, &ghost})
        Slot("removed", r);
    EXPECT_EQ((Lines{"left bob", "recorder out"}), gEvents);
    EXPECT_EQ(0u, room.implementation->participants.size);
    QuiloParticipant gone;
    EXPECT_TRUE(ZelSharedPtrConstructFromWeakPtr(&gone, &bobWeak) == nullptr || gone.object == nullptr)
        << "the participant and its audio-level thread are gone with its leave";
    ZelWeakPtrDestruct(&bobWeak);

    gEvents.clear();
    Slot("removed", &bob);
    EXPECT_EQ(Lines{}, gEvents);
    for (ZelRemoteParticipant* r : {&bob, &me, &rec1, &rec2, &ghost})
        ZelSharedPtrDestruct(r);
}

TEST_F(QuiloRoomEventsTest, ARoomDestroyedWithParticipantsReleasesThem)
{
    ZelRemoteParticipant bob = Remote("bob");
    Slot("added", &bob);
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, static_cast<const ZelWeakPtr*>(ZelRemoteParticipantGetUserData(&bob)));
    QuiloRoomDestruct(&room);
    roomBuilt = false;
    QuiloParticipant gone;
    EXPECT_TRUE(ZelSharedPtrConstructFromWeakPtr(&gone, &weak) == nullptr || gone.object == nullptr);
    ZelWeakPtrDestruct(&weak);
    ZelSharedPtrDestruct(&bob);
}


/* The SHA-1 of text as 40 lower-case hex digits, by the system's python3. */
std::string PythonSha1(const std::string& text)
{
    std::string command = "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.sha1(sys.argv[1].encode()).hexdigest())' '" +
                          text + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {};
    if (pipe == nullptr || fgets(line, sizeof line, pipe) == nullptr)
        line[0] = 0;
    if (pipe != nullptr)
        pclose(pipe);
    std::string out = line;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool IsDigest(const std::string& text)
{
    return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/* The log obscures with a keyed digest: 40 hex digits, the same for the same text within a run, and
   not the plain SHA-1 that anyone could reverse over the address space. */
TEST(QuiloRoomTransportInformation, AddressesAreKeyedDigestsInObscureMode)
{
    ZelLogInitialize();
    const int32_t before = ZelLogGetObscureMode();
    ZelLogSetObscureMode(1);
    ZelNetworkConnectionStats record;
    ZelNetworkConnectionStatsConstruct(&record, 7, 1, 1, ZEL_TRUE, ZelAllocatorGetDefault());
    record.addressesKnown = 1;
    ZelStringAssignCStr(&record.baseText, "10.0.0.2:5004");
    ZelStringAssignCStr(&record.pairRemoteText, "198.51.100.7:3478");
    ZelStringAssignCStr(&record.remoteText, "198.51.100.7:3478");
    record.interfaceType = 2;
    QuiloTransportInformationStats info;
    QuiloTransportInformationStatsConstruct(&info, ZelAllocatorGetDefault());
    QuiloTransportInformationFromConnection_(&record, &info);
    const std::string local = ZelStringCStr(&info.internalLocalAddr);
    EXPECT_TRUE(IsDigest(local)) << local;
    EXPECT_NE(PythonSha1("10.0.0.2:5004"), local);
    EXPECT_EQ(std::string(ZelStringCStr(&info.internalRemoteAddr)), ZelStringCStr(&info.externalRemoteAddr));
    EXPECT_STREQ("", ZelStringCStr(&info.externalLocalAddr)) << "an empty optional address stays empty";
    EXPECT_STREQ("RTCP", ZelStringCStr(&info.componentType));
    EXPECT_STREQ("WiFi", ZelStringCStr(&info.interfaceType));

    ZelStringAssignCStr(&record.remoteText, "");
    QuiloTransportInformationFromConnection_(&record, &info);
    EXPECT_TRUE(IsDigest(ZelStringCStr(&info.externalRemoteAddr))) << "a required one is obscured even when empty";
    EXPECT_NE(PythonSha1(""), ZelStringCStr(&info.externalRemoteAddr));
    QuiloTransportInformationStatsDestruct(&info);
    ZelNetworkConnectionStatsDestruct(&record);
    ZelLogSetObscureMode(before);
    ZelLogUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
