#ifndef API_RENDERERS_QUILOLOCALRENDERER_H
#define API_RENDERERS_QUILOLOCALRENDERER_H

/* The local renderer: draws the conference into a window of its own, a browser host's scene, a
   caller's own layout, or reports everything to a host that draws itself. */

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/include/quilo/QuiloDevice.h"
#include "api/include/quilo/QuiloRoom.h"
#include "render/ZelWindow.h"
#include "render/tiles/ZelConferenceTiles.h"

#include <atomic>

struct ZelVector_QuiloParticipant;
struct ZelVector_QuiloRemoteCamera;

/* The conference scene interface as the renderer reaches it: the heads that the tiles and a caller's
   own layout share. Operations take the object itself, cast to the tiles' record. */
typedef struct ZelConferenceScene
{
    const ZelConferenceSceneOps* ops;
    ZelConferenceTilesStreamChangeCallback sinkConfigCallback;
    ZelConferenceTilesCameraControlCallback cameraControlCallback;
    void* owner;
} ZelConferenceScene;

typedef struct ZelConferenceSceneParticipant
{
    const ZelConferenceSceneParticipantOps* ops;
    uint8_t remote;
} ZelConferenceSceneParticipant;

typedef struct ZelConferenceSceneStream
{
    const ZelConferenceSceneStreamOps* ops;
    uint32_t kind;
    uint8_t remote;
    ZelSharedPtr* handle; /* the stream handle copy it was created with */
} ZelConferenceSceneStream;

/* A virtual renderer's host. */
typedef void (*QuiloLocalRendererPositionCallback)(const QuiloLocalRenderer* renderer, int32_t x, int32_t y,
                                                   uint32_t width, uint32_t height, void* context);
typedef void (*QuiloLocalRendererLoudestCallback)(const QuiloLocalRenderer* renderer,
                                                  const QuiloParticipant* participant,
                                                  const QuiloRemoteCamera* camera, void* context);
typedef void (*QuiloLocalRendererSelectionCallback)(const QuiloLocalRenderer* renderer,
                                                    const struct ZelVector_QuiloParticipant* selection,
                                                    const struct ZelVector_QuiloRemoteCamera* cameras, void* context);
typedef uint32_t (*QuiloLocalRendererAddStreamCallback)(const QuiloLocalRenderer* renderer,
                                                        const QuiloParticipant* participant,
                                                        const QuiloDevice* device, void* context);
typedef void (*QuiloLocalRendererRemoveStreamCallback)(const QuiloLocalRenderer* renderer,
                                                       const QuiloParticipant* participant,
                                                       const QuiloDevice* device, void* context, uint32_t streamId);
typedef void (*QuiloLocalRendererFrameCallback)(const QuiloLocalRenderer* renderer,
                                                const QuiloParticipant* participant, const QuiloDevice* device,
                                                void* context, uint32_t streamId, const ZelVideoFrame* frame);
typedef void (*QuiloLocalRendererLabelCallback)(const QuiloLocalRenderer* renderer,
                                                const QuiloParticipant* participant, const QuiloDevice* device,
                                                void* context, uint32_t streamId, const ZelString* label);

typedef struct QuiloLocalRendererHostCallbacks
{
    void* kept[2]; /* held for the host, never called */
    QuiloLocalRendererPositionCallback position;
    QuiloLocalRendererLoudestCallback loudest;
    QuiloLocalRendererSelectionCallback selection;
    QuiloLocalRendererAddStreamCallback addStream;
    QuiloLocalRendererRemoveStreamCallback removeStream;
    QuiloLocalRendererFrameCallback frame;
    QuiloLocalRendererLabelCallback label;
} QuiloLocalRendererHostCallbacks;

/* Browser hosts. */
typedef QuiloLocalRenderer* (*QuiloLocalRendererBrowserConstructCallback)(QuiloLocalRenderer* renderer,
                                                                          const ZelString* id, void* context,
                                                                          ZelAllocator* allocator);
typedef void (*QuiloLocalRendererBrowserDestroyCallback)(const ZelString* id, void* context);

typedef struct QuiloLocalRendererParticipant QuiloLocalRendererParticipant;

typedef struct QuiloLocalRendererImpl
{
    /* Read by window events and the layout's thread, which may run while the record is built. */
    std::atomic<uint8_t> constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    ZelString id;
    ZelString name;
    std::atomic<void*> userData;
    ZelProperties properties;
    std::atomic<uint8_t> selectedAdvanced;
    std::atomic<uint8_t> paused;
    ZelMutex roomLock; /* guards dynamicRoom, which the room rebinds from its threads */
    QuiloRoomWeakRef dynamicRoom;
    uint32_t dynamicGenerationCount;
    ZelNativeWindow nativeView;
    ZelWindow* window;
    ZelScene* scene;
    ZelConferenceTiles* tiles;
    ZelConferenceTilesView* layoutView;
    uint32_t width;
    uint32_t height;
    ZelMutex participantsLock;
    ZelConferenceScene* conferenceScene;
    ZelHashMap<ZelString, QuiloLocalRendererParticipant*> participants;
    /* Selections handing the layout participants outside the lock, and the records removed meanwhile,
       whose scene participants those selections may still hand over. */
    uint32_t selecting;
    QuiloLocalRendererParticipant* retired;
    ZelVideoFrame blankFrame;
    uint8_t isVirtual;
    void* hostContext;
    QuiloLocalRendererHostCallbacks hostCallbacks;
    /* Window events, position updates and scene builds and drops come from the window's thread and
       the application's; this keeps them one at a time. */
    ZelMutex viewLock;
} QuiloLocalRendererImpl;

ZelBool QuiloLocalRendererModuleInitialize(void);
void QuiloLocalRendererModuleUninitialize(void);

/* ---- the four shapes ---- */
QuiloLocalRenderer* QuiloLocalRendererConstructFromWindow(QuiloLocalRenderer* renderer, ZelNativeWindow parent,
                                                          int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                          uint32_t percentageA, uint32_t percentageB,
                                                          ZelAllocator* allocator);
QuiloLocalRenderer* QuiloLocalRendererConstructOnMonitor(QuiloLocalRenderer* renderer,
                                                         const QuiloLocalMonitor* monitor, uint32_t width,
                                                         uint32_t height, ZelAllocator* allocator);
QuiloLocalRenderer* QuiloLocalRendererConstructFullScreen(QuiloLocalRenderer* renderer,
                                                          const QuiloLocalMonitor* monitor, ZelAllocator* allocator);
QuiloLocalRenderer* QuiloLocalRendererConstructFromConferenceScene(QuiloLocalRenderer* renderer,
                                                                   ZelConferenceScene* scene,
                                                                   ZelAllocator* allocator);
QuiloLocalRenderer* QuiloLocalRendererConstructVirtual(QuiloLocalRenderer* renderer, const char* id,
                                                       const char* name,
                                                       const QuiloLocalRendererHostCallbacks* callbacks,
                                                       void* hostContext, ZelAllocator* allocator);
/* In browser mode the registered renderer (no window); with browser callbacks the host's; with the
   script binding a text id; otherwise a pointer to a native window handle. */
QuiloLocalRenderer* QuiloLocalRendererConstructFromViewId(QuiloLocalRenderer* renderer, const void* viewId,
                                                          int32_t x, int32_t y, uint32_t width,
                                                          uint32_t height, uint32_t percentageA,
                                                          uint32_t percentageB, ZelAllocator* allocator);
/* Exactly one of scene, monitor and view id; NULL for any other combination. */
QuiloLocalRenderer* QuiloLocalRendererConstruct(QuiloLocalRenderer* renderer, ZelConferenceScene* scene,
                                                const QuiloLocalMonitor* monitor, const char* viewId,
                                                uint32_t width, uint32_t height, ZelAllocator* allocator);
/* The endpoint's top-level window "Quilo" on a monitor, named name. */
QuiloLocalRenderer* QuiloLocalRendererConstruct(QuiloLocalRenderer* renderer, const QuiloLocalMonitor* monitor,
                                                const char* name, uint32_t width, uint32_t height,
                                                uint32_t percentageA, uint32_t percentageB,
                                                ZelAllocator* allocator);
/* No window, scene or layout; named by its own address, carrying value as its user data. */
QuiloLocalRenderer* QuiloLocalRendererConstructWithoutWindow(QuiloLocalRenderer* renderer, uint32_t value,
                                                             ZelAllocator* allocator);
void QuiloLocalRendererDestruct(QuiloLocalRenderer* renderer);

/* ---- browser scenes ---- */
ZelBool QuiloLocalRendererAddSceneFromBrowser(const char* id, ZelScene* scene, const ZelRectangle* rect,
                                              ZelAllocator* allocator);
ZelBool QuiloLocalRendererRemoveSceneFromBrowser(const char* id, ZelScene* scene);
ZelBool QuiloLocalRendererResizeSceneFromBrowser(const char* id, ZelScene* scene, const ZelRectangle* rect);
QuiloLocalRenderer* QuiloLocalRendererGetFromBrowser(QuiloLocalRenderer* renderer, const char* id,
                                                     ZelAllocator* allocator);
ZelBool QuiloLocalRendererSetBrowserCallbacks(QuiloLocalRendererBrowserConstructCallback construct,
                                              QuiloLocalRendererBrowserDestroyCallback destroy, void* context);

/* ---- life and view ---- */
ZelBool QuiloLocalRendererEnable(QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererDisable(QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererShowAt(QuiloLocalRenderer* renderer, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height);
ZelBool QuiloLocalRendererShow(QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererHide(QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererPause(QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererResume(QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererIsPaused(const QuiloLocalRenderer* renderer);
ZelBool QuiloLocalRendererSetPosition(QuiloLocalRenderer* renderer, int32_t x, int32_t y, uint32_t width,
                                      uint32_t height);
ZelBool QuiloLocalRendererCheckIfViewId(const QuiloLocalRenderer* renderer, const void* viewId);
/* True when the view id names no view: null, a null window handle, or an empty text where view ids
   are texts (browser scenes, the script binding). */
ZelBool QuiloLocalRendererViewIdIsNone(const void* viewId);
ZelBool QuiloLocalRendererSetMaxStreams(QuiloLocalRenderer* renderer, uint32_t count);
const ZelString* QuiloLocalRendererGetId(const QuiloLocalRenderer* renderer);
const ZelString* QuiloLocalRendererGetName(const QuiloLocalRenderer* renderer);
/* The renderer's record: its name, id and size, and what its scene has drawn when it has one. */
struct QuiloLocalRendererStats;
ZelBool QuiloLocalRendererGetStats(const QuiloLocalRenderer* renderer, struct QuiloLocalRendererStats* stats);
ZelBool QuiloLocalRendererSetId(QuiloLocalRenderer* renderer, const ZelString* id);
void QuiloLocalRendererSetUserData(QuiloLocalRenderer* renderer, void* userData);
void* QuiloLocalRendererGetUserData(const QuiloLocalRenderer* renderer);
void QuiloLocalRendererSetSelectedAdvanced(QuiloLocalRenderer* renderer, ZelBool selected);
ZelBool QuiloLocalRendererIsSelectedAdvanced(const QuiloLocalRenderer* renderer);
/* The endpoint's name for the mark above. */
void QuiloLocalRendererSetAdvancedSelected(QuiloLocalRenderer* renderer, ZelBool selected);
ZelBool QuiloLocalRendererSetProperty(QuiloLocalRenderer* renderer, const char* name, const ZelPropertyValue* value);
ZelBool QuiloLocalRendererRemoveProperty(QuiloLocalRenderer* renderer, const char* name);
ZelPropertyValue* QuiloLocalRendererGetProperty(QuiloLocalRenderer* renderer, const char* name);
const ZelWeakPtr* QuiloLocalRendererGetWeakRef(const QuiloLocalRenderer* renderer);

/* ---- view settings passed to the tiles ---- */
ZelBool QuiloLocalRendererShowLabel(QuiloLocalRenderer* renderer, ZelBool flag);
ZelBool QuiloLocalRendererShowAudioMeters(QuiloLocalRenderer* renderer, ZelBool flag);
ZelBool QuiloLocalRendererSetAnimationSpeed(QuiloLocalRenderer* renderer, uint32_t speed);
ZelBool QuiloLocalRendererSetBackgroundColor(QuiloLocalRenderer* renderer, uint8_t red, uint8_t green, uint8_t blue);
ZelBool QuiloLocalRendererShowDebug(QuiloLocalRenderer* renderer, ZelBool flag);
/* The endpoint's name for ShowDebug. */
ZelBool QuiloLocalRendererSetDebug(QuiloLocalRenderer* renderer, ZelBool on);
ZelBool QuiloLocalRendererSetDisplayFlag(QuiloLocalRenderer* renderer, ZelBool flag);
ZelBool QuiloLocalRendererSetLayoutFrame(QuiloLocalRenderer* renderer, const ZelVideoFrame* frame);

/* ---- participants, selection, the loudest participant and the dynamic room ---- */
ZelConferenceSceneParticipant* QuiloLocalRendererAddParticipant(const QuiloLocalRenderer* renderer,
                                                                const ZelString* key, const char* name,
                                                                ZelBool recording, const ZelWeakPtr* stream,
                                                                ZelBool remote);
void QuiloLocalRendererRemoveParticipant(const QuiloLocalRenderer* renderer, const ZelString* key,
                                         const ZelWeakPtr* stream);
/* Streams sharing the key's scene participant; 0 when the key is unknown. */
uint32_t QuiloLocalRendererGetParticipantStreamCount(const QuiloLocalRenderer* renderer, const ZelString* key);
void QuiloLocalRendererSelectedParticipantsChanged(QuiloLocalRenderer* renderer,
                                                   const struct ZelVector_QuiloParticipant* selected,
                                                   const struct ZelVector_QuiloParticipant* shown,
                                                   const struct ZelVector_QuiloRemoteCamera* cameras);
void QuiloLocalRendererLoudestParticipantChanged(QuiloLocalRenderer* renderer, QuiloParticipant* participant,
                                                 QuiloRemoteCamera* camera);
ZelBool QuiloLocalRendererSetDynamicRoom(QuiloLocalRenderer* renderer, QuiloRoom* room);
ZelBool QuiloLocalRendererSetMaxDynamicSources(QuiloLocalRenderer* renderer, uint32_t count);
ZelBool QuiloLocalRendererSetDynamicGenerationPosition(QuiloLocalRenderer* renderer, uint32_t generation, int32_t x,
                                                       int32_t y, uint32_t width, uint32_t height,
                                                       int64_t frameInterval);
void QuiloLocalRendererImplProcessDynamicChange(QuiloLocalRendererImpl* impl, uint32_t generation, uint32_t width,
                                                uint32_t height, int64_t frameInterval, ZelBool show);
/* The tiles' sink-configuration callback, and the same for the renderer behind a handle. */
void QuiloLocalRendererOnSinkConfigChanged_(ZelConferenceTiles* tiles, const ZelConferenceTilesStreamChange* streams,
                                            uint32_t streamCount, const ZelConferenceTilesSlotChange* slots,
                                            uint32_t slotCount, const ZelConferenceTilesParticipantChange* ignored,
                                            uint32_t ignoredCount, void* owner);
void QuiloLocalRendererSinkConfigChanged(QuiloLocalRenderer* renderer, const ZelConferenceTilesStreamChange* streams,
                                         uint32_t streamCount, const ZelConferenceTilesSlotChange* slots,
                                         uint32_t slotCount);
/* The tiles' camera-control callback. */
void ControlCamera(ZelConferenceTiles* tiles, ZelConferenceTilesStream* stream, uint32_t gesture,
                   const double* values, void* owner);

/* The implementation record behind a handle; NULL for an empty or unconstructed one. */
QuiloLocalRendererImpl* QuiloLocalRendererGetImpl_(const QuiloLocalRenderer* renderer);
/* The window renderer's event callback. */
void QuiloLocalRendererWindowEvent_(ZelWindow* window, uint32_t event, void* data, void* context);

#endif
