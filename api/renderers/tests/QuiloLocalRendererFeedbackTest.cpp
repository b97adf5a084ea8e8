#include "Zel/Client/ZelResourceManagerConstraints.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloRoom.h"
#include "api/renderers/tests/LocalRendererTestSupport.h"
#include "model/source/ZelFeccCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace local_renderer_test;

class LocalRendererFeedbackTest : public LocalRendererTest
{
protected:
    QuiloRoomImpl* RoomImpl() { return static_cast<QuiloRoomImpl*>(room.implementation); }
    ZelResourceManager* Manager()
    {
        return &ZelRoomGetImpl(&RoomImpl()->clientRoom)->mediaSession.resourceManager;
    }
    /* The names of the sinks whose constraints the room's resource manager holds. */
    std::vector<std::string> Sinks()
    {
        std::vector<std::string> names;
        ZelResourceManager* m = Manager();
        ZelMutexHold hold(&m->managerLock);
        for (const ZelVideoSinkConstraints* s = m->constraints.videoSinks.begin; s != m->constraints.videoSinks.end;
             ++s)
            names.push_back(ZelStringCStr(&s->name));
        return names;
    }
    void SeedGenerations(size_t count, uint8_t mark)
    {
        ZelMutexHold hold(&RoomImpl()->dynamicSelectionLock);
        ZelVectorClear(&RoomImpl()->generationStats);
        for (size_t i = 0; i < count; ++i)
        {
            QuiloParticipantGenerationStats entry;
            QuiloParticipantGenerationStatsConstruct(&entry, ZelAllocatorGetDefault());
            entry.enabled = mark;
            ZelVectorPushBack(&RoomImpl()->generationStats, &entry);
            QuiloParticipantGenerationStatsDestruct(&entry);
        }
    }
    std::vector<int> Marks()
    {
        ZelMutexHold hold(&RoomImpl()->dynamicSelectionLock);
        std::vector<int> m;
        for (const QuiloParticipantGenerationStats* e = RoomImpl()->generationStats.begin;
             e != RoomImpl()->generationStats.end; ++e)
            m.push_back(e->enabled);
        return m;
    }
    /* What the tiles report, through the callback the renderer installs in them. */
    void Report(std::vector<ZelConferenceTilesSlotChange> slots,
                std::vector<ZelConferenceTilesStreamChange> streams = {})
    {
        QuiloLocalRendererOnSinkConfigChanged_(nullptr, streams.data(), (uint32_t)streams.size(), slots.data(),
                                               (uint32_t)slots.size(), nullptr, 0, QuiloLocalRendererGetImpl_(&renderer));
    }
    /* The slots marked without show parameters of their own; the room's answers carry one. */
    std::vector<std::string> ViewSlots()
    {
        std::vector<std::string> calls;
        for (const std::string& c : MembershipOf(&room)->recorder.Calls())
            if (c.rfind("SetViewSlots(1,0,", 0) == 0)
                calls.push_back(c);
        return calls;
    }
};

/* Two dynamic slots through the tiles' callback: a sized show becomes the constraints of the slot's
   sink id, a show without a size marks the generation shown, a hide takes the constraints back and
   marks it hidden; each records its mark in the room's generation statistics. */
TEST_F(LocalRendererFeedbackTest, DynamicSlotsBecomeTheRoomsSinkConstraints)
{
    ASSERT_TRUE(QuiloLocalRendererSetDynamicRoom(&renderer, &room));
    SeedGenerations(3, 0);
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    Report({{2, 1, 1, 640, 360, 30}, {1, 1, 0, 0, 0, 0}});
    /* The room's own answer once its resource manager has run ("after resource manager") is its own. */
    std::vector<std::string> lines;
    for (const std::string& m : log.Messages())
        if (m.rfind("SinkConfigChanged", 0) == 0 && m.find("after resource manager") == std::string::npos)
            lines.push_back(m);
    EXPECT_EQ(lines, (std::vector<std::string>{"SinkConfigChanged show dynamic generation 2: 640x360@30 before "
                                               "resource manager",
                                               "SinkConfigChanged show dynamic generation 1 without parameters"}));
    EXPECT_EQ(Sinks(), (std::vector<std::string>{"SLOT:2"}));
    EXPECT_EQ(Marks(), (std::vector<int>{0, 1, 1}));
    /* Only the show without a size marks the room's slot shown. */
    EXPECT_EQ(ViewSlots(), (std::vector<std::string>{"SetViewSlots(1,0,1,0)"}));

    Report({{2, 0, 0, 0, 0, 0}});
    EXPECT_TRUE(Sinks().empty());
    EXPECT_EQ(Marks(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(ViewSlots(), (std::vector<std::string>{"SetViewSlots(1,0,1,0)", "SetViewSlots(1,0,0,0)"}));
}

/* Without a room, each change is only the DEBUG line; a window renderer refuses positions. */
TEST_F(LocalRendererFeedbackTest, WithoutARoomOnlyTheDebugLineRemains)
{
    SeedGenerations(3, 1);
    ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    Report({{2, 1, 1, 640, 360, 30}, {0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>(2, "SinkConfigChanged " + std::string(ZelStringCStr(
                                                                      &QuiloLocalRendererGetImpl_(&renderer)->name)) +
                                               " Cannot process slot changes dynamic room does not exist")));
    EXPECT_TRUE(Sinks().empty());
    EXPECT_EQ(Marks(), (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(ViewSlots().empty());
}

/* A remote participant's stream in the report makes its room reprocess the sink constraints. */
TEST_F(LocalRendererFeedbackTest, ARemoteParticipantsStreamReprocesses)
{
    participants.reserve(2);
    const QuiloParticipant* bob = Participant("p-b", "Bob");
    QuiloLocalRendererStream s = Stream(&renderer, bob, "cam");
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &s, bob, nullptr));
    QuiloLocalRendererStreamImpl* impl = QuiloLocalRendererStreamGetImpl_(&s);
    ASSERT_NE(impl->sceneStream, nullptr);
    /* Each reprocessing of the room's resource manager ends in one of these lines. */
    auto reprocessed = [](ZelLogCapture& log) {
        size_t n = 0;
        for (const std::string& m : log.Messages())
            n += m.rfind("Entry point: Sink Updated", 0) == 0 ||
                 m == "Failed processing sink constraints after rendering update.";
        return n;
    };
    {
        ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates),
                          {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
        Report({}, {{reinterpret_cast<ZelConferenceTilesStream*>(impl->sceneStream), 1, 1, 320, 180, 30}});
        EXPECT_EQ(reprocessed(log), 1u);
    }
    EXPECT_EQ(QuiloLocalRendererStreamGetWidth(&s), 320u);
    {
        /* The preview of a local device has no participant to reprocess. */
        QuiloLocalRendererStream preview = Stream(&renderer, nullptr, "preview");
        ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &preview, nullptr, nullptr));
        ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates),
                          {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
        Report({}, {{reinterpret_cast<ZelConferenceTilesStream*>(QuiloLocalRendererStreamGetImpl_(&preview)->sceneStream),
                     1, 1, 320, 180, 30}});
        EXPECT_EQ(reprocessed(log), 0u);
        QuiloLocalRendererRemoveStream(&renderer, &preview);
        QuiloLocalRendererStreamDestruct(&preview);
    }
    QuiloLocalRendererRemoveStream(&renderer, &s);
    QuiloLocalRendererStreamDestruct(&s);
}

/* Gestures on a tile become camera commands for the stream's device. */
struct Commands
{
    std::vector<std::string> seen;
    int calls = 0;
    const QuiloLocalRendererStream* from = nullptr;
    static void Take(const QuiloLocalRendererStream* stream, void* data, const ZelVector_ZelFeccCommand* commands)
    {
        Commands* self = static_cast<Commands*>(data);
        ++self->calls;
        self->from = stream;
        for (const ZelFeccCommand* c = commands->begin; c != commands->end; ++c)
        {
            char text[64];
            if (c->kind == ZEL_FECC_GO)
                snprintf(text, sizeof text, "go %s %.1f", ZelStringCStr(&c->go.param), c->go.vel);
            else if (c->kind == ZEL_FECC_STOP)
                snprintf(text, sizeof text, "stop %s", ZelStringCStr(&c->stop.param));
            else
                snprintf(text, sizeof text, "nudge %s %d", ZelStringCStr(&c->nudge.param), (int)c->nudge.nudges);
            self->seen.push_back(text);
        }
    }
};

TEST_F(LocalRendererFeedbackTest, GesturesBecomeCameraCommands)
{
    participants.reserve(2);
    const QuiloParticipant* bob = Participant("p-b", "Bob");
    QuiloLocalRendererStream remote = Stream(&renderer, bob, "cam");
    QuiloLocalRendererStream preview = Stream(&renderer, nullptr, "preview");
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &remote, bob, nullptr));
    ASSERT_TRUE(QuiloLocalRendererAddStream(&renderer, &preview, nullptr, nullptr));
    Commands remoteCommands, previewCommands;
    ASSERT_TRUE(QuiloLocalRendererStreamShowCameraControl(&remote, ZEL_TRUE, Commands::Take, &remoteCommands));
    ASSERT_TRUE(QuiloLocalRendererStreamShowCameraControl(&preview, ZEL_TRUE, Commands::Take, &previewCommands));
    auto tile = [](QuiloLocalRendererStream* s) {
        return reinterpret_cast<ZelConferenceTilesStream*>(QuiloLocalRendererStreamGetImpl_(s)->sceneStream);
    };
    ASSERT_NE(tile(&remote), nullptr);
    ASSERT_NE(tile(&preview), nullptr);
    void* owner = QuiloLocalRendererGetImpl_(&renderer);
    struct Case
    {
        const char* what;
        QuiloLocalRendererStream* stream;
        Commands* to;
        uint32_t gesture;
        std::vector<double> values; /* none: the layout passes no values */
        std::vector<std::string> commands;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"nudge on a remote stream", &remote, &remoteCommands, 3, {0, -0.5, 0}, {"nudge tilt -1"},
         {"NUDGE (0.000000, -0.500000, 0.000000)"}},
        {"start on the mirrored preview", &preview, &previewCommands, 0, {0.3, 0, 0},
         {"go pan -0.3", "go tilt 0.0", "go zoom 0.0"}, {"START (-0.300000, 0.000000, 0.000000)"}},
        {"change", &remote, &remoteCommands, 1, {0.5, 0.5, -1}, {"go pan 0.5", "go tilt 0.5", "go zoom -1.0"},
         {"CHANGE (0.500000, 0.500000, -1.000000)"}},
        {"stop without values", &remote, &remoteCommands, 2, {}, {"stop pan", "stop tilt", "stop zoom"}, {"STOP"}},
        {"an unknown gesture", &remote, &remoteCommands, 7, {1, 1, 1}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZelLogCapture log(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        c.to->seen.clear();
        const int before = c.to->calls;
        ControlCamera(nullptr, tile(c.stream), c.gesture, c.values.empty() ? nullptr : c.values.data(), owner);
        EXPECT_EQ(c.to->calls, before + 1); /* an empty vector still reaches the device */
        /* The device hears which of its streams the user worked. */
        ASSERT_NE(c.to->from, nullptr);
        EXPECT_EQ(c.to->from->object, c.stream->object);
        EXPECT_EQ(c.to->seen, c.commands);
        EXPECT_EQ(log.Messages(), c.log);
        for (const std::string& f : log.Functions())
            EXPECT_EQ(f, "ControlCamera");
    }
    /* A stream without a callback gets nothing. */
    ASSERT_TRUE(QuiloLocalRendererStreamShowCameraControl(&remote, ZEL_FALSE, nullptr, nullptr));
    const int before = remoteCommands.calls;
    const double values[3] = {1, 0, 0};
    ControlCamera(nullptr, tile(&remote), 3, values, owner);
    EXPECT_EQ(remoteCommands.calls, before);
    QuiloLocalRendererRemoveStream(&renderer, &remote);
    QuiloLocalRendererRemoveStream(&renderer, &preview);
    QuiloLocalRendererStreamDestruct(&remote);
    QuiloLocalRendererStreamDestruct(&preview);
}

} // namespace QUILO_UNITY_ID
} // namespace
