#include "api/QuiloClientLog.h"
#include "api/QuiloParticipant.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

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

} // namespace QUILO_UNITY_ID
} // namespace
