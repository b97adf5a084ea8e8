/*
 * Tests the text interface through which a script drives a connector: requests go in as query
 * strings, and replies and queued event records come back as JSON text. The fixture builds a
 * connector by request, registers its listeners, and then makes the cameras, participant and frame
 * that events name. Tests raise events by calling the callbacks stored in the connector
 * implementation, take the records with GetCallbacks, and send the matching Complete request. A
 * record holds a reference on the objects it names until that request, so most checks compare
 * reference counts in the binding before and after it. Those counts start from the single
 * connector reference that SetUp leaves, so SetUp acknowledges what the connector reported by
 * itself before a test begins.
 */
#include "api/script/tests/ScriptHost.h"
#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/QuiloConnector.h"
#include "api/QuiloConnectorForwarding.h"
#include "api/QuiloFrames.h"
#include "api/QuiloParticipant.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "api/QuiloRoom.h"
#include "api/include/quilo/QuiloUser.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "model/contacts/ZelContact.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using scripthost::Request;

// Reads the identity that follows a member of the given type, so a reply holding
// "QuiloConnector":{"objId":42} gives 42. A reply without that member gives 0, which SetUp treats
// as a failed construct.
uint64_t ObjIdIn_(const std::string& reply, const char* type)
{
    // The key includes the opening brace and objId, so the type matches only where objId is its
    // first member. strtoull then stops at the first character that is not a digit.
    std::string key = std::string("\"") + type + "\":{\"objId\":";
    size_t at = reply.find(key);
    return at == std::string::npos ? 0 : strtoull(reply.c_str() + at + key.size(), nullptr, 10);
}

// An object's identity on the script side is the address the shared handle points to. This lets a
// test work out the number a record must carry without asking the binding for it.
uint64_t Id_(const ZelSharedPtr* handle)
{
    return (uint64_t)(uintptr_t)handle->object;
}

std::string N_(uint64_t id)
{
    return std::to_string(id);
}

/* The login does not start: Connect keeps the script's callbacks and reports false. */
QuiloConnectorOperations_ gOperations_;
// Takes the place of the guest login during SetUp's Connect. It uses none of its arguments, so the
// callbacks passed to it are not called from here.
ZelBool NoLogin_(QuiloUser*, const char*, const char*, uint32_t, const char*, QuiloUserOnLoginComplete, QuiloUserOnLoggedOut,
                 QuiloUserOnConnectionStatusChanged, QuiloUserOnTokenReceived, QuiloUserOnWebProxyCredentialsRequest)
{
    return ZEL_FALSE;
}

// Destroy function for the participant handle built in SetUp. The string was made with new and
// then constructed in place, so both steps are undone here, and the allocator argument is not
// needed.
void DeleteName_(void* object, ZelAllocator*)
{
    ZelString* name = static_cast<ZelString*>(object);
    ZelStringDestruct(name);
    delete name;
}

/* A connector built and registered by the script, with every listener registered by request, and
   the objects its events name: a virtual camera, a remote camera, frames. */
class QuiloClientElectronConnectorTest : public ::testing::Test
{
protected:
    // Identity of the connector as the script knows it, put into nearly all requests. Zero means
    // that there is no connector, as after a test that has restarted the binding.
    uint64_t c = 0;
    // The test's own handle to the connector, separate from the reference the script owns. It and
    // the handles below start out null, so TearDown can tell which ones were built if an assertion
    // ended SetUp early.
    QuiloConnector connector{};
    QuiloLocalCamera camera{};
    QuiloParticipant participant{};
    QuiloRemoteCamera remoteCamera{};
    QuiloVideoFrame frame{};
    QuiloRemoteDeviceWorld world;
    QuiloEndpoint endpoint{};
    /* A test's scripted services: a user stops its service on the endpoint's worker, which may run
       after the test body, so the table lives until TearDown has ended the endpoint. */
    std::unique_ptr<quilo_room_test::Services> services;

    // The order matters: the binding must run before the first request, the connector must exist
    // before its listeners are registered, and Connect comes after the registrations. The media
    // objects are made last because they need the endpoint built here.
    void SetUp() override
    {
        ASSERT_TRUE(QuiloClientElectronInitialize());
        std::string reply = Request("x/QuiloConnectorConstruct?viewId=&viewStyle=QUILO_CONNECTORVIEWSTYLE_Tiles&remoteParticipants=4");
        c = ObjIdIn_(reply, "QuiloConnector");
        ASSERT_NE(c, 0u) << reply;
        scripthost::Binding b;
        // Fetches a native handle for the connector the script has just built. Tests need it to
        // raise events as the engine would, and TearDown must destruct it as well as the script's
        // reference.
        ASSERT_TRUE(QuiloClientElectronBindingGetObject_(&b.handle, c, QUILO_OBJTYPE_Connector, &connector));
        // These registrations must all succeed, because tests call the stored callbacks directly
        // and an unregistered one would leave nothing to call. The kind is placed in the middle of
        // the request name, giving for example QuiloConnectorRegisterLocalCameraEventListener.
        for (const char* kind : {"LocalCamera", "LocalMicrophone", "LocalMonitor", "LocalSpeaker", "LocalWindowShare",
                                 "RemoteCamera", "RemoteMicrophone", "RemoteWindowShare", "Participant", "Message",
                                 "RecorderInCall", "WebProxy"})
            EXPECT_EQ(Request("x/QuiloConnectorRegister" + std::string(kind) + "EventListener?c=" + N_(c)),
                      "{\"result\":\"ok\",\"data\":{\"retValue\":true}}")
                << kind;
        // These fill the frame callback slots the tests use later, index 0 for the local camera
        // and index 4 for the remote one. The replies are not checked here.
        for (const char* kind : {"LocalCamera", "RemoteCamera"})
            Request("x/QuiloConnectorRegister" + std::string(kind) + "FrameListener?c=" + N_(c));
        Request("x/QuiloConnectorRegisterLogEventListener?c=" + N_(c) + "&filter=fatal");
        /* Refused without a conference, but the callbacks are kept for the next one. */
        Request("x/QuiloConnectorRegisterResourceManagerEventListener?c=" + N_(c));
        // Starts from a copy of the engine's table so that only the guest login differs. The table
        // has namespace scope, so the pointer handed over stays valid for as long as it is
        // installed, and it is taken out again right after Connect.
        gOperations_ = *QuiloConnectorGetEngineOperations_();
        gOperations_.UserLoginAsGuest = NoLogin_;
        QuiloConnectorSetOperations_(&gOperations_);
        Request("x/QuiloConnectorConnect?c=" + N_(c) + "&host=127.0.0.1");
        QuiloConnectorSetOperations_(nullptr);
        // Clears the records produced during the setup. Without this their references on the
        // connector would add to the counts that tests expect to start at one.
        AcknowledgeAll();

        /* Objects of an endpoint of their own: the connector's would announce them by itself. */
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, NULL, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         NULL, NULL, ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(scripthost::MakeVirtualCamera(&camera, &endpoint));
        /* A participant stands behind the remote camera; without a room it is no public participant. */
        ZelString* name = new ZelString;
        // The shared object behind this participant is a plain string, not a participant built in
        // a room. Events raised with only this one behind the camera must therefore carry no
        // QuiloParticipant member.
        ZelStringConstructCStr(name, "Alice", ZelAllocatorGetDefault());
        ZelSharedPtrConstruct(&participant, name, DeleteName_, ZelAllocatorGetDefault());
        ZelRemoteSource source;
        ASSERT_NE(world.MakeSource(&source, 2, "cam", "Camera"), nullptr);
        ASSERT_NE(QuiloRemoteCameraConstruct(&remoteCamera, &source, &participant, ZelAllocatorGetDefault()), nullptr);
        // Gives back the local reference to the source once the remote camera has been built from
        // it. The camera handle is the one the fixture keeps.
        ZelSharedPtrDestruct(&source);
        ZelMediaFormat i420;
        ZelMediaFormatConstructCStr(&i420, "I420");
        // I420 stores a full brightness plane and two colour planes of a quarter of its size. For
        // 16 by 16 pixels that is 256 + 64 + 64 = 384 bytes, which is what the expression gives.
        std::vector<uint8_t> bytes(16 * 16 * 3 / 2, 7);
        ZelVideoFrame engine;
        ASSERT_NE(ZelVideoFrameConstruct(&engine, i420.code, 16, 16, bytes.data(), bytes.size(), NULL,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(QuiloVideoFrameConstructFromZelVideoFrame(&frame, &engine, ZelAllocatorGetDefault()), nullptr);
        ZelSharedPtrDestruct(&engine);
    }
    // Gives back the test's objects first, then the endpoint they were made on, then the two holds
    // on the connector. Only after that can the binding be expected to be empty, and it must still
    // be running to be asked.
    void TearDown() override
    {
        for (ZelSharedPtr* h : {&frame, &remoteCamera, &participant, &camera})
            if (h->object != nullptr)
                ZelSharedPtrDestruct(h);
        for (ZelSharedPtr* h : {&endpoint})
            if (h->object != nullptr)
                ZelSharedPtrDestruct(h);
        // Releases the handle fetched in SetUp. The script's reference is separate and goes with
        // the request that follows.
        if (connector.object != nullptr)
            QuiloConnectorDestruct(&connector);
        // The reply is ignored because a test may have destructed the connector already or set the
        // identity to zero.
        Request("x/QuiloConnectorDestruct?c=" + N_(c));
        {
            scripthost::Binding b;
            uint64_t references = 0;
            // Objects returns how many objects the binding knows and writes the sum of their
            // references. A record that a test left unacknowledged would show up here as a
            // remaining object.
            EXPECT_EQ(b.Objects(&references), 0u) << "every reference went back";
        }
        QuiloClientElectronUninitialize();
    }
    // Views the handle's object as the implementation, which gives tests the stored callbacks. The
    // cast is unchecked and the result is valid only while the connector handle is held.
    QuiloConnectorImpl* Impl() { return static_cast<QuiloConnectorImpl*>(connector.object); }
    template <typename F>
    F Slot(std::atomic<void*>& slot)
    {
        // The slots store untyped pointers, so the caller must name the function type that belongs
        // to the slot. A wrong type compiles but calls the function with the wrong arguments.
        return reinterpret_cast<F>(slot.load());
    }
    // Number of references the binding holds for an identity under the given type, 0 once it is no
    // longer registered. References held by native handles such as the fixture's do not count
    // here.
    uint32_t Refs(uint64_t id, uint32_t type)
    {
        scripthost::Binding b;
        return QuiloClientElectronBindingObjectReferences_(&b.handle, id, type);
    }
    // Takes the queued event records as one text. Tests rely on a record being handed out once,
    // since they count or acknowledge what each call returns.
    std::string Drain() { return Request("x/GetCallbacks"); }
    /* What the connector reported by itself: each record acknowledged for the connector. */
    void AcknowledgeAll()
    {
        // Cuts the event name out of each record and sends it back with Complete added, so
        // QuiloConnectorOnLog becomes QuiloConnectorOnLogComplete. Only the connector is named in
        // the request, so this suits records that hold no other object.
        std::string drained = Drain();
        const std::string key = "\"callback\":\"";
        for (size_t at = drained.find(key); at != std::string::npos; at = drained.find(key, at + 1))
        {
            size_t start = at + key.size();
            Request("x/" + drained.substr(start, drained.find('"', start) - start) + "Complete?c=" + N_(c));
        }
    }
};

bool Has_(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/* Each event raised through the callback the connector was given: the members its record carries,
   those it must not, and the acknowledgement that gives every reference back. */
TEST_F(QuiloClientElectronConnectorTest, EventsCarryTheirMembersAndAcknowledgementsGiveTheirReferencesBack)
{
    QuiloChatMessage message;
    ZelString body;
    ZelStringConstructCStr(&body, "hello", ZelAllocatorGetDefault());
    QuiloChatMessageConstruct(&message, NULL, QUILO_CHATMESSAGESENDERTYPE_User, 7, &body, QUILO_CHATMESSAGETYPE_Chat, 5,
                              ZelAllocatorGetDefault());
    QuiloLogRecord log = {};
    // The record starts zeroed and only three members are set. The function name stays null on
    // purpose: the log case expects it to arrive as an empty text.
    log.level = 3;
    log.categoryName = "QuiloConnector";
    log.message = "line";
    /* The public lists are laid out as the engine's vectors of handles. */
    ZelVector<ZelSharedPtr> noParticipants, cameras;
    // One empty list and one list with a single camera cover both forms in the dynamic participant
    // event. The empty one must appear as [], not be left out.
    ZelVectorConstructDefault(&noParticipants, ZelAllocatorGetDefault());
    ZelVectorConstructN(&cameras, 1, &remoteCamera, ZelAllocatorGetDefault());
    // Query fragments for the acknowledgements, built once from the identities. An object with
    // identity 4096 used as the camera would give &localCamera=4096.
    const std::string cs = "c=" + N_(c), cam = "&localCamera=" + N_(Id_(&camera)),
                      part = "&participant=" + N_(Id_(&participant)), rc = "&remoteCamera=" + N_(Id_(&remoteCamera)),
                      vf = "&videoFrame=" + N_(Id_(&frame));
    QuiloConnectorImpl* impl = Impl();
    QuiloConnector* k = &connector;
    // One row for an event: how to raise it and what its record and acknowledgement must look
    // like. The rows share the fixture's objects, so a row must leave the binding as it found it.
    struct Case
    {
        const char* event;
        std::function<void()> raise;
        // Texts the record must and must not contain. The absent ones matter where an argument is
        // null, as with the selected camera, and for remote cameras in a list, which appear
        // without an identity.
        std::vector<std::string> present, absent;
        // Query of the acknowledgement. Some rows name an object their record did not hold, such
        // as the camera after a null selection; this must still be answered with ok and must not
        // disturb the counts.
        std::string ack;
    } cases[] = {
        {"QuiloConnectorOnSuccess", [&] { impl->onSuccess.load()(k); }, {"\"QuiloConnector\":{\"objId\":" + N_(c)}, {}, cs},
        {"QuiloConnectorOnFailure", [&] { impl->onFailure.load()(k, (QuiloConnectorFailReason)17); }, {}, {"reason"}, cs},
        {"QuiloConnectorOnDisconnected", [&] { impl->onDisconnected.load()(k, QUILO_CONNECTORDISCONNECTREASON_Disconnected); },
         {"\"reason\":\"QUILO_CONNECTORDISCONNECTREASON_Disconnected\""}, {}, cs},
        {"QuiloConnectorOnLocalCameraSelected",
         [&] { Slot<QuiloConnectorOnLocalCameraSelected>(impl->localDeviceCallbacks[2])(k, nullptr); }, {},
         {"QuiloLocalCamera"}, cs + cam},
        {"QuiloConnectorOnLocalCameraStateUpdated",
         [&] { Slot<QuiloConnectorOnLocalCameraStateUpdated>(impl->localDeviceCallbacks[3])(k, &camera, QUILO_DEVICESTATE_Started); },
         {"\"state\":\"QUILO_DEVICESTATE_Started\"", "\"QuiloLocalCamera\":{", "\"objId\":" + N_(Id_(&camera))}, {}, cs + cam},
        {"QuiloConnectorOnDynamicParticipantChanged",
         [&] { impl->onDynamicParticipantChanged.load()(k, reinterpret_cast<ZelVector_QuiloParticipant*>(&noParticipants),
                                                    reinterpret_cast<ZelVector_QuiloRemoteCamera*>(&cameras)); },
         {"\"participants\":[]", "\"remoteCameras\":[{"}, {"\"objId\":" + N_(Id_(&remoteCamera))}, cs},
        {"QuiloConnectorOnChatMessageReceived", [&] { impl->onChatMessageReceived.load()(k, nullptr, &message); },
         {"\"QuiloChatMessage\":{", "\"body\":\"hello\""}, {"\"objId\":" + N_(Id_(&participant)), "QuiloParticipant"},
         cs + part},
        {"QuiloConnectorOnLog", [&] { Slot<QuiloConnectorOnLog>(impl->onLog)(k, &log); },
         {"\"QuiloLogRecord\":{", "\"message\":\"line\"", "\"functionName\":\"\""}, {}, cs},
        {"QuiloConnectorOnAvailableResourcesChanged",
         [&] { Slot<QuiloConnectorOnAvailableResourcesChanged>(impl->onAvailableResourcesChanged)(k, 1, 2, 3, 4); },
         {"\"cpuEncode\":1", "\"cpuDecode\":2", "\"bandwidthSend\":3", "\"bandwidthReceive\":4"}, {}, cs},
        {"QuiloConnectorRecorderInCall", [&] { impl->onRecorderInCall.load()(k, ZEL_TRUE); }, {"\"recorderInCall\":true"}, {}, cs},
        {"QuiloConnectorOnRemoteCameraFrame",
         [&] { Slot<QuiloConnectorOnRemoteCameraFrame>(impl->frameCallbacks[4])(k, &remoteCamera, nullptr, &frame); },
         {"\"QuiloVideoFrame\":{", "\"QuiloRemoteCamera\":{", "\"width\":16"}, {"QuiloParticipant"},
         cs + rc + part + vf},
    };
    for (const Case& e : cases)
    {
        SCOPED_TRACE(e.event);
        // Calling an empty std::function would throw, so a row without a raiser stops the test
        // here with its name in the trace.
        ASSERT_TRUE(e.raise);
        e.raise();
        std::string record = Drain();
        EXPECT_TRUE(Has_(record, std::string("\"callback\":\"") + e.event + "\"")) << record;
        for (const std::string& p : e.present)
            EXPECT_TRUE(Has_(record, p)) << p << " in " << record;
        for (const std::string& a : e.absent)
            EXPECT_FALSE(Has_(record, a)) << a << " in " << record;
        // The frame event is examined while its record is still waiting. The connector then has
        // two references, the script's and the record's, while the camera and the frame have one
        // each.
        if (std::string(e.event) == "QuiloConnectorOnRemoteCameraFrame")
        {
            EXPECT_EQ(Refs(c, QUILO_OBJTYPE_Connector), 2u);
            EXPECT_EQ(Refs(Id_(&remoteCamera), QUILO_OBJTYPE_RemoteCamera), 1u);
            EXPECT_EQ(Refs(Id_(&frame), QUILO_OBJTYPE_VideoFrame), 1u);
        }
        // An acknowledgement answers with the bare result and no data member, unlike requests that
        // return a value.
        EXPECT_EQ(Request(std::string("x/") + e.event + "Complete?" + e.ack), "{\"result\":\"ok\"}");
        scripthost::Binding b;
        uint64_t references = 0;
        // Checked after each row, so a reference that was not given back is reported under the
        // event that took it and not at the end of the test.
        EXPECT_EQ(b.Objects(&references), 1u) << "only the connector stays";
        EXPECT_EQ(references, 1u);
    }
    ZelVectorDestruct(&cameras);
    ZelVectorDestruct(&noParticipants);
    QuiloChatMessageDestruct(&message);
    ZelStringDestruct(&body);

    /* A frame of a participant's camera: the record holds the connector, the camera, the participant
       and the frame until the script acknowledges it. */
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelString id;
    // The same text is passed for both string arguments of the remote participant. The record and
    // the GetName request are later expected to give it back as the name.
    ZelStringConstructCStr(&id, "bob", a);
    ZelSharedPtr noOwner;
    ZelSharedPtrConstructDefault(&noOwner);
    ZelRemoteParticipant remote;
    ASSERT_NE(ZelRemoteParticipantConstruct(&remote, &id, &id, nullptr, nullptr, ZEL_FALSE, nullptr, &noOwner, a), nullptr);
    /* A participant belongs to a room of a signed-in user (here over a scripted service). */
    services = std::make_unique<quilo_room_test::Services>();
    QuiloUser user{};
    ASSERT_NE(QuiloUserConstruct(&user, &endpoint, a), nullptr);
    QuiloRoom room{};
    // The order of the two conditions counts: the last service is looked at only after the login
    // call has reported success.
    const bool signedIn =
        QuiloUserLogin(&user, "ann", "pw", "example.com", 0, "xmpp", nullptr, nullptr, nullptr, nullptr, nullptr) &&
        services->Last() != nullptr;
    if (signedIn)
    {
        // Completes the login by hand, then waits for the user's state to follow, since the change
        // need not be visible when the call returns. The wait is bounded: 3000 rounds of 10
        // milliseconds, about 30 seconds.
        services->Last()->LoginCompleted(0);
        for (int i = 0; i < 3000 && QuiloUserGetState_(&user) != QUILO_USERSTATE_LoggedIn; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        services->Last()->Sync();
    }
    // The room is built only for a signed-in user; otherwise the flag is false and the constructor
    // is not called.
    const bool roomBuilt =
        signedIn && QuiloRoomConstructFromId(&room, &user, "r@conference.example.com", nullptr, a) != nullptr;
    EXPECT_TRUE(roomBuilt);
    // An assertion would return at once and leave the objects built above behind, so the failure
    // is recorded with an expectation and they are released by hand before leaving.
    if (!roomBuilt)
    {
        ZelSharedPtrDestruct(&remote);
        ZelStringDestruct(&id);
        QuiloUserDestruct(&user);
        return;
    }
    QuiloParticipant bob{};
    ASSERT_NE(QuiloParticipantConstructInRoom(&bob, QuiloRoomGetWeakReference(&room), &remote, a), nullptr);
    ZelSharedPtrDestruct(&remote);
    ZelStringDestruct(&id);
    // The same callback as in the last table row, now with a participant that belongs to a room.
    // This time the record must carry the participant with its identity and name.
    Slot<QuiloConnectorOnRemoteCameraFrame>(impl->frameCallbacks[4])(k, &remoteCamera, &bob, &frame);
    std::string record = Drain();
    for (const std::string& part : {std::string("\"QuiloParticipant\":{"), "\"objId\":" + N_(Id_(&bob)),
                                    std::string("\"name\":\"bob\""), std::string("\"QuiloVideoFrame\":{")})
        EXPECT_TRUE(Has_(record, part)) << part << " in " << record;
    // The four objects the record holds, checked twice. Before the acknowledgement the counts are
    // 2, 1, 1 and 1, which makes the total of 5; afterwards they are 1, 0, 0 and 0.
    const struct
    {
        uint64_t id;
        uint32_t type;
    } held[] = {{c, QUILO_OBJTYPE_Connector},
                {Id_(&remoteCamera), QUILO_OBJTYPE_RemoteCamera},
                {Id_(&bob), QUILO_OBJTYPE_Participant},
                {Id_(&frame), QUILO_OBJTYPE_VideoFrame}};
    {
        scripthost::Binding b;
        uint64_t references = 0;
        EXPECT_EQ(b.Objects(&references), 4u);
        EXPECT_EQ(references, 5u) << "the script's own connector and the record's four";
    }
    for (const auto& h : held)
        EXPECT_EQ(Refs(h.id, h.type), h.type == QUILO_OBJTYPE_Connector ? 2u : 1u) << h.type;
    // The participant comes last here and before the frame in the table above, so both orders of
    // the query parameters must release the same objects.
    EXPECT_EQ(Request("x/QuiloConnectorOnRemoteCameraFrameComplete?" + cs + rc + vf + "&participant=" + N_(Id_(&bob))),
              "{\"result\":\"ok\"}");
    for (const auto& h : held)
        EXPECT_EQ(Refs(h.id, h.type), h.type == QUILO_OBJTYPE_Connector ? 1u : 0u) << h.type;

    /* A participant without a contact has none to give; one with a contact gives it twice, as the record
       filled and as the call's answer. */
    ZelString cyId;
    ZelStringConstructCStr(&cyId, "cy@example.com", a);
    ZelContact contact;
    ASSERT_NE(ZelContactConstruct(&contact, &cyId, a), nullptr);
    ZelStringAssignCStr(&contact.name, "Cy Young");
    ZelRemoteParticipant remoteCy;
    ASSERT_NE(ZelRemoteParticipantConstruct(&remoteCy, &cyId, &cyId, nullptr, &contact, ZEL_FALSE, nullptr, &noOwner, a),
              nullptr);
    // The local contact is gone before any request asks for it. The name and identity expected
    // below must therefore come from what the participant kept.
    ZelContactDestruct(&contact);
    ZelStringDestruct(&cyId);
    QuiloParticipant cy{};
    ASSERT_NE(QuiloParticipantConstructInRoom(&cy, QuiloRoomGetWeakReference(&room), &remoteCy, a), nullptr);
    ZelSharedPtrDestruct(&remoteCy);
    std::string bs, ys;
    {
        scripthost::Binding b;
        // Registering gives the script a reference of its own and returns the identity as text for
        // the requests. The two Destruct requests further down give these references back.
        bs = scripthost::RegisterObject(&b, &bob, QUILO_OBJTYPE_Participant);
        ys = scripthost::RegisterObject(&b, &cy, QUILO_OBJTYPE_Participant);
    }
    // A contact sent by the script as a JSON object, percent-encoded so that its braces, quotes
    // and colon can travel in a query. Its identity differs from the participant's, which shows
    // whether a reply merely echoes the input.
    const std::string someone = "&contact=" + std::string("%7B%22id%22%3A%22zed%40example.com%22%7D");
    EXPECT_EQ(Request("x/QuiloParticipantGetContact?p=" + bs + someone), "{\"result\":\"fail\",\"data\":{\"retValue\":null}}")
        << "no contact member, whatever the script sent";
    EXPECT_EQ(Request("x/QuiloParticipantGetName?p=" + bs), "{\"result\":\"ok\",\"data\":{\"retValue\":\"bob\"}}");
    const std::string withContact = Request("x/QuiloParticipantGetContact?p=" + ys + someone);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // reply begins with the given text.
    EXPECT_EQ(withContact.rfind("{\"result\":\"ok\",\"data\":{", 0), 0u) << withContact;
    for (const char* member : {"\"contact\":{", "\"retValue\":{"})
    {
        const size_t at = withContact.find(member);
        ASSERT_NE(at, std::string::npos) << member << " in " << withContact;
        // The searched member ends in an opening brace, and stepping back one character keeps that
        // brace. The text examined runs from there to the end of the reply.
        const std::string form = withContact.substr(at + strlen(member) - 1);
        for (const char* text : {"\"cy@example.com\"", "\"Cy Young\""})
            EXPECT_NE(form.find(text), std::string::npos) << text << " under " << member << " in " << withContact;
        EXPECT_EQ(form.find("zed@example.com"), std::string::npos) << "the script's record is not what comes back";
    }
    EXPECT_EQ(Request("x/QuiloParticipantDestruct?obj=" + bs), "{\"result\":\"ok\"}");
    EXPECT_EQ(Request("x/QuiloParticipantDestruct?obj=" + ys), "{\"result\":\"ok\"}");
    EXPECT_EQ(Refs(Id_(&cy), QUILO_OBJTYPE_Participant), 0u);

    /* Its audio thread holds it until the media stops, as the room stops it when a participant goes. */
    QuiloParticipantStopMedia_(&cy);
    ZelSharedPtrDestruct(&cy);
    QuiloParticipantStopMedia_(&bob);
    ZelSharedPtrDestruct(&bob);
    // Participants were released first, and the room goes before the user it was built for, the
    // reverse of the order of construction.
    QuiloRoomDestruct(&room);
    QuiloUserDestruct(&user);
}

/* What the connector hands its endpoint when the script assigns the view or colours it. */
std::mutex gViewLock_;
// Calls seen by the two recorders below, one text for each. Both the recorders and the test touch
// it only while holding the lock.
std::vector<std::string> gViewCalls_;
// Writes the style as its number, so the test can see which value a text was turned into. It
// returns true because the request passes that on as its retValue, which the test expects.
ZelBool RecordAssign_(QuiloEndpoint*, const void*, QuiloLocalRendererViewStyle style,
                      uint32_t remoteParticipants)
{
    std::lock_guard<std::mutex> hold(gViewLock_);
    gViewCalls_.push_back("assign " + std::to_string(style) + " " + std::to_string(remoteParticipants));
    return ZEL_TRUE;
}
ZelBool RecordColor_(QuiloEndpoint*, const void*, uint8_t red, uint8_t green, uint8_t blue)
{
    std::lock_guard<std::mutex> hold(gViewLock_);
    // The colour parts are single bytes, and to_string promotes them to int, so they are written
    // as numbers and not as characters.
    gViewCalls_.push_back("color " + std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue));
    return ZEL_TRUE;
}

/* The script's texts as the engine receives them: an enumerator in any case, an unknown one as the
   first value, bytes taken modulo 256 and an absent one as 0. */
TEST_F(QuiloClientElectronConnectorTest, ViewTextsReachTheEndpointAsValues)
{
    // A copy of the engine's table with two entries replaced. It is a local variable, so it must
    // be uninstalled before the test returns; the loop uses only expectations, which do not leave
    // early.
    QuiloConnectorEndpointOperations_ recording = *QuiloConnectorGetEngineEndpointOperations_();
    recording.AssignViewToCompositeRenderer = RecordAssign_;
    recording.SetViewBackgroundColor = RecordColor_;
    QuiloConnectorSetEndpointOperations_(&recording);
    const std::string cs = "?c=" + N_(c) + "&viewId=1a_x";
    // Worked values: the full enumerator name in lower case gives style 1, while the short Tiles
    // is unknown and gives 0. Red 300 becomes 300 - 256 = 44, 12abc is read up to the letters as
    // 12, 256 wraps to 0 and 511 to 255, and the missing blue is 0.
    const struct
    {
        std::string request, seen;
    } cases[] = {
        {"QuiloConnectorAssignViewToCompositeRenderer" + cs +
             "&viewStyle=quilo_connectorviewstyle_tiles&remoteParticipants=3",
         "assign 1 3"},
        {"QuiloConnectorAssignViewToCompositeRenderer" + cs + "&viewStyle=Tiles&remoteParticipants=2",
         "assign 0 2"},
        {"QuiloConnectorSetViewBackgroundColor" + cs + "&red=300&green=255", "color 44 255 0"},
        {"QuiloConnectorSetViewBackgroundColor" + cs + "&red=12abc&green=256&blue=511", "color 12 0 255"},
    };
    for (const auto& v : cases)
    {
        {
            // The lock is held only for the clearing. The request below leads to a recorder that
            // takes the same lock, so holding it across the call would block the recorder.
            std::lock_guard<std::mutex> hold(gViewLock_);
            gViewCalls_.clear();
        }
        EXPECT_EQ(Request("x/" + v.request), "{\"result\":\"ok\",\"data\":{\"retValue\":true}}") << v.request;
        std::lock_guard<std::mutex> hold(gViewLock_);
        // Comparing the whole list also proves that the request reached the endpoint exactly once.
        EXPECT_EQ(gViewCalls_, std::vector<std::string>{v.seen}) << v.request;
    }
    QuiloConnectorSetEndpointOperations_(nullptr);
}

/* Requests by their exact names, enumerators by name with the first value for anything else, text
   replies, and a destructed connector that lives on for its unacknowledged events. */
TEST_F(QuiloClientElectronConnectorTest, Requests)
{
    const std::string cs = "?c=" + N_(c);
    // The rows run in order and depend on it: a profile getter reads what the setter before it
    // stored. The full name in lower case is stored as Low, but the short Low is unknown and falls
    // back to the first value, High. Request names are stricter, and one in lower case is answered
    // with <false>.
    struct Case
    {
        std::string request;
        std::vector<std::string> present;
    } cases[] = {
        {"x/quiloconnectorgetstate" + cs, {"<false>"}},
        {"x/QuiloConnectorGetState" + cs, {"{\"result\":\"ok\",\"data\":{\"retValue\":\"QUILO_CONNECTORSTATE_"}},
        {"x/QuiloConnectorSetCpuTradeOffProfile" + cs + "&profile=quilo_connectortradeoffprofile_low", {"\"retValue\":true"}},
        {"x/QuiloConnectorGetCpuTradeOffProfile" + cs, {"\"retValue\":\"QUILO_CONNECTORTRADEOFFPROFILE_Low\""}},
        {"x/QuiloConnectorSetCpuTradeOffProfile" + cs + "&profile=Low", {"\"retValue\":true"}},
        {"x/QuiloConnectorGetCpuTradeOffProfile" + cs, {"\"retValue\":\"QUILO_CONNECTORTRADEOFFPROFILE_High\""}},
        {"x/QuiloConnectorGetVersion" + cs, {"{\"result\":\"ok\",\"data\":{\"retValue\":\""}},
        {"x/QuiloConnectorGetStatsJson" + cs, {"{\"result\":\"ok\",\"data\":{\"retValue\":\"{", "userStats"}},
        {"x/QuiloConnectorGetState?c=" + N_(c + 1), {"{\"result\":\"fail\",\"data\":{\"retValue\":null}}"}},
        {"x/QuiloConnectorShowViewAt" + cs + "&x=-5&y=7&width=20&height=10", {"{\"result\":\"ok\",\"data\":{\"retValue\":"}},
        {"x/QuiloConnectorSetViewBackgroundColor" + cs + "&red=300", {"{\"result\":\"ok\",\"data\":{\"retValue\":"}},
        {"x/QuiloConnectorDisableDebug" + cs, {"{\"result\":\"ok\"}"}},
    };
    for (const Case& r : cases)
    {
        std::string reply = Request(r.request);
        for (const std::string& p : r.present)
            EXPECT_TRUE(Has_(reply, p)) << r.request << " -> " << reply;
    }
    /* The debug server answers on the loopback address at the port the script names. */
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    // The address keeps the port in network byte order, so it is converted before being written
    // into the request. The address itself is used again unchanged for the client's connect.
    const int port = ntohs(address.sin_port);
    EXPECT_EQ(Request("x/QuiloConnectorEnableDebug" + cs + "&port=" + std::to_string(port) + "&logFilter=warning"),
              "{\"result\":\"ok\",\"data\":{\"retValue\":true}}");
    // A completed connection is all that is tested, to show that something listens on that port;
    // no data is exchanged.
    int client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
    close(client);
    EXPECT_EQ(Request("x/QuiloConnectorDisableDebug" + cs), "{\"result\":\"ok\"}");

    /* An event waits with its reference; the destruct gives the script's back, the acknowledgement the rest. */
    Impl()->onSuccess.load()(&connector);
    // The waiting event has raised the connector's count to 2, so this leaves 1 and the identity
    // still resolves. The acknowledgement takes the last one, after which the same request fails.
    // The object itself lives on through the fixture's handle.
    EXPECT_EQ(Request("x/QuiloConnectorDestruct?c=" + N_(c)), "{\"result\":\"ok\"}");
    EXPECT_TRUE(Has_(Request("x/QuiloConnectorGetState" + cs), "\"result\":\"ok\"")) << "still resolves";
    Drain();
    Request("x/QuiloConnectorOnSuccessComplete" + cs);
    EXPECT_EQ(Request("x/QuiloConnectorGetState" + cs), "{\"result\":\"fail\",\"data\":{\"retValue\":null}}");
    EXPECT_EQ(Request("x/QuiloConnectorDestruct?c=" + N_(c)), "{\"result\":\"ok\"}") << "nothing left to release";
}

/* The camera becomes the script's with its added event and stops resolving once its removal is
   acknowledged; a second acknowledgement of the added event gives the lasting reference back early. */
TEST_F(QuiloClientElectronConnectorTest, AddedAndRemovedDevicesComeAndGo)
{
    // The local device slots used in these tests are 0 for added, 1 for removed, 2 for selected
    // and 3 for state updated. A new order in the implementation would have to be followed here.
    auto added = Slot<QuiloConnectorOnLocalCameraAdded>(Impl()->localDeviceCallbacks[0]);
    auto removed = Slot<QuiloConnectorOnLocalCameraRemoved>(Impl()->localDeviceCallbacks[1]);
    const uint64_t id = Id_(&camera);
    const std::string ack = "c=" + N_(c) + "&localCamera=" + N_(id);
    // Doubles as a probe: the reply contains a localCamera member only if the identity still
    // resolves to a camera.
    const std::string select = "x/QuiloConnectorAssignViewToLocalCamera?c=" + N_(c) + "&viewId=&localCamera=" + N_(id);
    // Acknowledged once, the count goes 2, 1, stays 1 when the removal is raised, and drops to 0
    // with its acknowledgement. Acknowledged twice, it goes 2, 1, 0 and stays there. Both rounds
    // end at 0, so the second starts like the first.
    for (bool twice : {false, true})
    {
        SCOPED_TRACE(twice ? "acknowledged twice" : "acknowledged once");
        added(&connector, &camera);
        std::string record = Drain();
        EXPECT_TRUE(Has_(record, "\"QuiloLocalCamera\":{")) << record;
        // One reference belongs to the waiting record and one is the lasting reference that lets
        // the script use the camera between the two events.
        EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 2u);
        Request("x/QuiloConnectorOnLocalCameraAddedComplete?" + ack);
        if (twice)
            Request("x/QuiloConnectorOnLocalCameraAddedComplete?" + ack);
        EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), twice ? 0u : 1u);
        std::string view = Request(select);
        EXPECT_EQ(Has_(view, "\"localCamera\":{"), !twice) << view;
        EXPECT_FALSE(Has_(view, "objId")) << view;
        removed(&connector, &camera);
        Drain();
        // Raising the removal adds no reference for the camera; the lasting one is released by the
        // acknowledgement below.
        EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), twice ? 0u : 1u);
        Request("x/QuiloConnectorOnLocalCameraRemovedComplete?" + ack);
        EXPECT_EQ(Refs(id, QUILO_OBJTYPE_LocalCamera), 0u);
        EXPECT_FALSE(Has_(Request(select), "\"localCamera\":{")) << "the identity no longer resolves";
    }
}

/* Three threads raise camera frames while the script drains and acknowledges: every frame reference
   goes back, and after the stop nothing is queued. */
TEST_F(QuiloClientElectronConnectorTest, FramesFromSeveralThreadsAreReleasedByTheirAcknowledgements)
{
    auto onFrame = Slot<QuiloConnectorOnLocalCameraFrame>(Impl()->frameCallbacks[0]);
    std::vector<std::thread> threads;
    // Three threads with 50 calls each make the 150 records that the script thread waits for. They
    // share the same camera and frame, so the counts on these rise and fall from several threads
    // at once.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                onFrame(&connector, &camera, &frame);
        });
    // All the records name the same connector, camera and frame, so one acknowledgement text
    // serves for the whole run.
    const std::string ack = "x/QuiloConnectorOnLocalCameraFrameComplete?c=" + N_(c) + "&localCamera=" + N_(Id_(&camera)) +
                            "&videoFrame=" + N_(Id_(&frame));
    // Written only by the script thread and read here after that thread has been joined, so it
    // needs no lock or atomic.
    int acknowledged = 0;
    std::thread script([&] {
        // The deadline turns a lost record into a failed count after 60 seconds, where the loop
        // would otherwise run on without end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (acknowledged < 150 && std::chrono::steady_clock::now() < deadline)
        {
            std::string drained = Drain();
            // One drain may return several records, so each occurrence of the event name is
            // answered with one acknowledgement.
            for (size_t at = drained.find("QuiloConnectorOnLocalCameraFrame"); at != std::string::npos;
                 at = drained.find("QuiloConnectorOnLocalCameraFrame", at + 1))
            {
                Request(ack);
                ++acknowledged;
            }
        }
    });
    for (std::thread& t : threads)
        t.join();
    script.join();
    EXPECT_EQ(acknowledged, 150);
    EXPECT_EQ(Refs(Id_(&frame), QUILO_OBJTYPE_VideoFrame), 0u);
    EXPECT_EQ(Refs(c, QUILO_OBJTYPE_Connector), 1u);
    // Stops the binding while the connector still holds its callbacks, then raises one more frame.
    // The callback must tolerate this and queue nothing. The binding is started again because both
    // the next request and TearDown need it running.
    QuiloClientElectronUninitialize();
    onFrame(&connector, &camera, &frame);
    ASSERT_TRUE(QuiloClientElectronInitialize());
    EXPECT_EQ(Request("x/GetCallbacks"), "{\"result\":\"ok\"}") << "nothing after the stop";
    /* The registry began again empty: the connector's reference went with the old binding. */
    c = 0;
}

} // namespace QUILO_UNITY_ID
} // namespace
