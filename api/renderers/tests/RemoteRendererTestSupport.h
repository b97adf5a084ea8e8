#ifndef API_RENDERERS_TESTS_REMOTERENDERERTESTSUPPORT_H
#define API_RENDERERS_TESTS_REMOTERENDERERTESTSUPPORT_H

/* A room's remote renderer over a scripted signaling user, with streams built on it. */

#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"
#include "api/QuiloTransport.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "api/tests/QuiloRoomTestSupport.h"

namespace remote_renderer_test
{
using namespace quilo_room_test;

inline ZelString Text(const char* text)
{
    ZelString s;
    ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault());
    return s;
}

class QuiloRemoteRendererTest : public RoomFixture
{
protected:
    QuiloRemoteRenderer renderer{};
    bool rendererBuilt = false;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
        ASSERT_NE(QuiloRemoteRendererConstructFromRoom(&renderer, &room, ZelAllocatorGetDefault()), nullptr);
        rendererBuilt = true;
    }
    void TearDown() override
    {
        if (rendererBuilt)
            QuiloRemoteRendererDestruct(&renderer);
        RoomFixture::TearDown();
    }
    QuiloRemoteRendererStream* Stream(QuiloRemoteRendererStream* stream, const char* name, uint32_t type = 2)
    {
        ZelString text = Text(name);
        QuiloRemoteRendererStream* built =
            QuiloRemoteRendererStreamConstruct(stream, &renderer, &text, type, nullptr, ZelAllocatorGetDefault());
        ZelStringDestruct(&text);
        return built;
    }
    /* Gives the room's media session a video connection, so that a local source can be shared. */
    void Connect()
    {
        ZelTransport* tcp = QuiloTransportGetTcpTransport(QuiloEndpointGetTransport(&endpoint));
        ConnectionList list;
        list.Add(tcp, 1, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}});
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&ZelRoomGetImpl(&room.implementation->clientRoom)->mediaSession,
                                                        &list.v));
    }
    size_t LocalSources()
    {
        ZelVector_ZelLocalSource sources;
        ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
        ZelRoomGetLocalSources(&room.implementation->clientRoom, &sources);
        size_t count = ZelVectorSize(&sources);
        ZelVectorDestruct(&sources);
        return count;
    }
    /* As the room's media teardown does: what is still registered goes with the connections. */
    void Disconnect()
    {
        ZelClientMediaSession* session = &ZelRoomGetImpl(&room.implementation->clientRoom)->mediaSession;
        ZelClientMediaSessionUnregisterAllLocalSources(session);
        ZelClientMediaSessionRemoveAllConnections(session);
    }
};

} // namespace remote_renderer_test

#endif
