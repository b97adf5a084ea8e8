/*
 * Declares one engine object and the views, tiles, strips, bars, meters and strokes it works with;
 * participants, streams and buttons are created from it through operation tables. Owner calls
 * change this model and ask for a layout, and the view frame function drives the tick that lays
 * out and animates the tiles. What the streams should deliver is gathered into change records,
 * queued in a ring and passed to the owner's callback with the help of an update thread. Objects
 * refer to one another by plain pointers, so deleting one means clearing the others, and the
 * shared internal steps expect the main lock to be held.
 */
#ifndef RENDER_TILES_ZELCONFERENCETILES_H
#define RENDER_TILES_ZELCONFERENCETILES_H

#include "Zel/Os/ZelCollator.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTileLayout.h"
#include "Zel/Os/ZelTransitionCurve.h"
#include "Zel/Os/ZelVector.h"
#include "render/scene/ZelScene.h"
#include "render/scene/ZelSceneText.h"
#include "render/scene/ZelSceneVideo.h"

/* The layout engine of the tiled view of a local renderer: participants and their streams become
   tiles of an OpenGL scene, laid out over one or more views and strips, decorated, animated, driven
   by the pointer, and turned into requests for what each stream should deliver. Geometry is in scene
   units with y up; larger depth is drawn in front. */

#define ZEL_CONFERENCETILES_MAX_TILES 96u
#define ZEL_CONFERENCETILES_MAX_VIEW_STREAMS 32u
/* Sizes the icons array of the engine, so valid image indexes run from 0 to 13. */
#define ZEL_CONFERENCETILES_ICON_COUNT 14u

/* Life of a tile. A tile that is going away passes through a waiting state, so code that walks the
   tile lists can meet tiles that are no longer active. */
#define ZEL_CONFERENCETILESTATE_ACTIVE 0u
#define ZEL_CONFERENCETILESTATE_WAITINGTOREMOVE 1u
#define ZEL_CONFERENCETILESTATE_REMOVED 2u

/* What a pointer is currently doing. The state decides which of the pointers in
   ZelConferenceTilesStroke mean something, for instance partner in a pinch or button in a button
   press. */
#define ZEL_CONFERENCETILESSTROKESTATE_IDLE 0u
#define ZEL_CONFERENCETILESSTROKESTATE_BUTTON 1u
#define ZEL_CONFERENCETILESSTROKESTATE_TILE 2u
#define ZEL_CONFERENCETILESSTROKESTATE_DRAG 3u
#define ZEL_CONFERENCETILESSTROKESTATE_PINCH 4u
#define ZEL_CONFERENCETILESSTROKESTATE_BACKGROUND 5u
#define ZEL_CONFERENCETILESSTROKESTATE_CONTROL 6u

/* The kinds start at 2, so a kind is not an index into the strips array as it stands: cameras are
   at strips[0] and shares at strips[1]. */
#define ZEL_CONFERENCETILES_KIND_CAMERA 2u
#define ZEL_CONFERENCETILES_KIND_SHARE 3u

/* Modes of a stream request. Off is 0, so a zero-filled ZelConferenceTilesRequest reads as a
   request for nothing. */
#define ZEL_CONFERENCETILES_REQUEST_OFF 0u
#define ZEL_CONFERENCETILES_REQUEST_ON 1u
#define ZEL_CONFERENCETILES_REQUEST_AUTO 2u

/* Where a tile is wanted, as opposed to the PLACED values, which tell where a pass put it. The two
   sets overlap in number but not in meaning: 1 is FIXED here and GRID there, so a value must not
   be copied from one field to the other. */
#define ZEL_CONFERENCETILES_PLACEMENT_NORMAL 0u
#define ZEL_CONFERENCETILES_PLACEMENT_FIXED 1u
#define ZEL_CONFERENCETILES_PLACEMENT_STRIP 2u

/* Outcome of placing a tile. Zero means that it has no place, which is also what a freshly zeroed
   tile says. */
#define ZEL_CONFERENCETILES_PLACED_NOWHERE 0u
#define ZEL_CONFERENCETILES_PLACED_GRID 1u
#define ZEL_CONFERENCETILES_PLACED_STRIP 2u
#define ZEL_CONFERENCETILES_PLACED_REMOVING 3u

/* Named ahead of their definitions because the callbacks and operation tables below take pointers
   to these types, and the types in turn hold pointers to the tables. */
typedef struct ZelConferenceTiles ZelConferenceTiles;
typedef struct ZelConferenceTilesTile ZelConferenceTilesTile;
typedef struct ZelConferenceTilesView ZelConferenceTilesView;
typedef struct ZelConferenceTilesParticipant ZelConferenceTilesParticipant;
typedef struct ZelConferenceTilesStream ZelConferenceTilesStream;
typedef struct ZelConferenceTilesButton ZelConferenceTilesButton;
typedef struct ZelConferenceTilesStrip ZelConferenceTilesStrip;
typedef struct ZelConferenceTilesStroke ZelConferenceTilesStroke;

/* Monotonic time in ns; tests script it. */
typedef ZelTime (*ZelConferenceTilesClock)(void* context);

/* A new request for one stream. hasSize is separate from the numbers, so a change of mode can
   travel without a size and a width of 0 need not serve as a marker. */
typedef struct ZelConferenceTilesStreamChange
{
    ZelConferenceTilesStream* stream;
    uint32_t mode;
    uint8_t hasSize;
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
} ZelConferenceTilesStreamChange;

/* The counterpart for a dynamic slot, which is named by its index instead of a pointer because no
   particular stream is tied to it here. Indexes stay below ZEL_CONFERENCETILES_MAX_TILES, the
   length of the slots array. */
typedef struct ZelConferenceTilesSlotChange
{
    uint32_t slot;
    uint8_t shown;
    uint8_t hasSize;
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
} ZelConferenceTilesSlotChange;

typedef struct ZelConferenceTilesParticipantChange
{
    ZelConferenceTilesParticipant* participant;
    uint8_t shownDirectly;
} ZelConferenceTilesParticipantChange;

/* One queued batch. Its three vectors line up with the three pointer and count pairs of
   ZelConferenceTilesStreamChangeCallback, so one record can go out in a single call. Records are
   recycled through the freeChanges ring, and their vectors must be emptied before reuse or old
   changes would be delivered again. */
typedef struct ZelConferenceTilesChange
{
    ZelVector<ZelConferenceTilesStreamChange> streams;
    ZelVector<ZelConferenceTilesSlotChange> slots;
    ZelVector<ZelConferenceTilesParticipantChange> participants;
} ZelConferenceTilesChange;

/* Receives the three lists as borrowed, read-only arrays. A receiver that needs the entries later
   should copy them, since the records behind them are recycled. */
typedef void (*ZelConferenceTilesStreamChangeCallback)(ZelConferenceTiles* tiles,
                                                       const ZelConferenceTilesStreamChange* streams,
                                                       uint32_t streamCount, const ZelConferenceTilesSlotChange* slots,
                                                       uint32_t slotCount,
                                                       const ZelConferenceTilesParticipantChange* participants,
                                                       uint32_t participantCount, void* ownerData);
/* command 0 start moving, 1 change, 2 stop (values NULL), 3 one step */
typedef void (*ZelConferenceTilesCameraControlCallback)(ZelConferenceTiles* tiles, ZelConferenceTilesStream* stream,
                                                        uint32_t command, const double* values, void* ownerData);
/* Gets back the clickData given when the button was created, so one function can serve several
   buttons. */
typedef void (*ZelConferenceTilesButtonClick)(ZelConferenceTilesButton* button, void* data);

/* The operation tables the owner drives the tiles through, in table order. */
typedef struct ZelConferenceSceneOps
{
    void (*setTitle)(ZelConferenceTiles* tiles, const char* text);
    void (*setStatusMode)(ZelConferenceTiles* tiles, uint32_t mode);
    ZelConferenceTilesParticipant* (*createParticipant)(ZelConferenceTiles* tiles, const char* name, ZelBool remote,
                                                        void* owner);
    void (*setSelectedParticipants)(ZelConferenceTiles* tiles, ZelConferenceTilesParticipant* const* participants,
                                    uint32_t count);
    void (*setLargeTileCount)(ZelConferenceTiles* tiles, int32_t count);
    void (*setDynamicSlotCount)(ZelConferenceTiles* tiles, uint32_t count);
    void (*setRemoteTileQuota)(ZelConferenceTiles* tiles, uint32_t count);
    ZelConferenceTilesButton* (*createButton)(ZelConferenceTiles* tiles, ZelConferenceTilesButtonClick click,
                                              void* clickData, uint32_t kind);
    void (*selectStream)(ZelConferenceTiles* tiles, ZelConferenceTilesStream* stream);
} ZelConferenceSceneOps;

/* Operations on one participant take no engine argument; the functions reach it through the tiles_
   pointer of the participant. The order of the entries is part of the contract with callers, so a
   new one belongs at the end. */
typedef struct ZelConferenceSceneParticipantOps
{
    void (*destroy)(ZelConferenceTilesParticipant* participant);
    ZelConferenceTilesStream* (*createStream)(ZelConferenceTilesParticipant* participant, const char* name,
                                              uint32_t kind, void* owner);
    void (*setName)(ZelConferenceTilesParticipant* participant, const char* name);
    void (*setIndicator)(ZelConferenceTilesParticipant* participant, ZelBool flag);
    void (*setHidden)(ZelConferenceTilesParticipant* participant, ZelBool flag);
    void (*setDynamicCapable)(ZelConferenceTilesParticipant* participant, ZelBool flag);
    void (*audioEnergy)(ZelConferenceTilesParticipant* participant, uint32_t key, int32_t level);
    void (*setAudioText)(ZelConferenceTilesParticipant* participant, const char* text);
} ZelConferenceSceneParticipantOps;

typedef struct ZelConferenceSceneStreamOps
{
    void (*destroy)(ZelConferenceTilesStream* stream);
    void (*addFrame)(ZelConferenceTilesStream* stream, const ZelVideoFrame* frame);
    void (*setMirror)(ZelConferenceTilesStream* stream, ZelBool mirror);
    void (*setDelay)(ZelConferenceTilesStream* stream, int64_t minimum, int64_t maximum);
    void (*setPinned)(ZelConferenceTilesStream* stream, ZelBool pinned);
    void (*setControlCapabilities)(ZelConferenceTilesStream* stream, int32_t panTilt, int32_t zoom);
    void (*setButtonsAllowed)(ZelConferenceTilesStream* stream, ZelBool allowed);
} ZelConferenceSceneStreamOps;

typedef struct ZelConferenceSceneButtonOps
{
    void (*destroy)(ZelConferenceTilesButton* button);
    void (*setImage)(ZelConferenceTilesButton* button, const ZelVideoFrame* frame);
    void (*show)(ZelConferenceTilesButton* button, ZelBool shown);
} ZelConferenceSceneButtonOps;

/* Entries are counted from 0: setClearing is 0, setRect 1, setRotation 2 and setScale 3. */
typedef struct ZelConferenceSceneViewOps
{
    void (*setClearing)(ZelConferenceTilesView* view, ZelBool clearing);
    void (*setRect)(ZelConferenceTilesView* view, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    const int32_t* dragOrigin, ZelBool animate);
    void (*setRotation)(ZelConferenceTilesView* view, uint32_t rotation);
    void (*setScale)(ZelConferenceTilesView* view, float scale);
    /* Together with reserved5 this holds places 4 and 5, so that mouseEvent stays operation 6 and
       touchEvent 7. Removing either would shift the pointer entries under callers that rely on the
       table layout. */
    void (*reserved4)(ZelConferenceTilesView* view, const void* event);
    void (*reserved5)(ZelConferenceTilesView* view, const void* event);
    /* Naming the struct inside the parameter list is enough to declare it for a pointer, so this
       header does not need its definition. */
    void (*mouseEvent)(ZelConferenceTilesView* view, const struct ZelWindowMouseEvent* event);
    void (*touchEvent)(ZelConferenceTilesView* view, uint32_t type, int32_t id, int32_t x, int32_t y);
} ZelConferenceSceneViewOps;

/* Single shared tables, defined once elsewhere. The ops pointer is the first member of the engine,
   participant, stream, button and view structs, so those objects start with the table that drives
   them. */
extern const ZelConferenceSceneOps gZelConferenceTilesOps;
extern const ZelConferenceSceneParticipantOps gZelConferenceTilesParticipantOps;
extern const ZelConferenceSceneStreamOps gZelConferenceTilesStreamOps;
extern const ZelConferenceSceneButtonOps gZelConferenceTilesButtonOps;
extern const ZelConferenceSceneViewOps gZelConferenceTilesViewOps;

/* Used for positions that may fall between whole units, such as animated tiles and the parts of a
   decoration. With y pointing up, a larger y is higher on the screen. */
typedef struct ZelConferenceTilesRect
{
    double x0, y0, x1, y1;
} ZelConferenceTilesRect;

/* Used for the results of layout and for view areas. Going from ZelConferenceTilesRect to this
   type drops fractions, so rounding has to be chosen at that step. */
typedef struct ZelConferenceTilesIntRect
{
    int32_t x0, y0, x1, y1;
} ZelConferenceTilesIntRect;

/* A value animation with its targets: compute fills the target values, apply shows the current ones. */
typedef struct ZelConferenceTilesAnimation
{
    ZelValueAnimation engine;
    /* Room for four values, which is just enough for one rectangle as x0, y0, x1, y1. n must not
       exceed 4, since computeTarget and apply exchange values through plain pointers that carry no
       length. */
    double values[4];
    uint32_t n;
    /* Called with context instead of fixed numbers, so the target can be worked out afresh when
       the layout has moved on. */
    void (*computeTarget)(void* context, double* values);
    void (*apply)(void* context, const double* values);
    void* context;
    uint8_t running;
    uint8_t restart;
    uint8_t jump;
    double duration;
} ZelConferenceTilesAnimation;

/* A person in the conference, with the tiles and streams that stand for them. */
struct ZelConferenceTilesParticipant
{
    const ZelConferenceSceneParticipantOps* ops;
    uint8_t remote;
    void* owner;
    /* References are counted apart from the destroyed flag: the owner can destroy a participant
       while other holders still have references, and the memory has to stay until the last one is
       released. */
    ZelRefCounted ref;
    ZelString name;
    uint32_t rank;
    ZelVector<ZelConferenceTilesTile*> tiles;
    ZelVector<ZelConferenceTilesStream*> streams;
    /* Marks the boundary in streams. With three streams and a cameraCount of 2, indexes 0 and 1
       are cameras and index 2 is something else. Adding a camera therefore means inserting at or
       before this index, and adding or removing one has to change the count too. */
    uint32_t cameraCount; /* the cameras come first in streams */
    /* Meant to be compared with selectionGeneration of the engine. Raising the engine's number
       outdates earlier selections at once, without a visit to each participant, and
       selectionPosition counts only while the two agree. */
    uint32_t selectionGeneration;
    uint32_t selectionPosition;
    ZelTime firstSince;
    uint8_t indicator;
    uint8_t hidden;
    uint8_t dynamicCapable;
    uint8_t shownDirectly;
    uint8_t destroyed;
    ZelString audioText;
    /* A tile kept by a direct pointer beside the tiles vector, so deleting it must clear this
       field as well. */
    ZelConferenceTilesTile* placeholder;
    /* Back pointer to the engine, not a reference. The trailing underscore keeps it apart from the
       tiles vector above. */
    ZelConferenceTiles* tiles_;
};

/* One video source of a participant, shown by at most one tile through the tile field. */
struct ZelConferenceTilesStream
{
    const ZelConferenceSceneStreamOps* ops;
    uint32_t kind;
    uint8_t remote;
    void* owner;
    ZelRefCounted ref;
    ZelString name;
    uint8_t mirror;
    uint8_t destroyed;
    ZelConferenceTilesButton* button;
    /* Points at the tile whose stream field points back here. Both ends must change together, or a
       frame could be added to a tile that is gone. */
    ZelConferenceTilesTile* tile;
    /* The stroke now steering this camera; ZelConferenceTilesStroke has a stream pointer in the
       other direction. When the stroke ends or the stream is destroyed, the surviving side has to
       be cleared. */
    ZelConferenceTilesStroke* controlStroke;
    ZelConferenceTilesParticipant* participant;
};

/* The values asked for on behalf of a tile. Keeping them on the tile gives
   ZelConferenceTilesApplyRequests something to compare with, so that unchanged requests need not
   be queued. */
typedef struct ZelConferenceTilesRequest
{
    uint32_t mode;
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
} ZelConferenceTilesRequest;

/* A level bar for one audio source. key tells the sources of a tile apart, so one tile can carry
   several meters, and the same meter is listed both in the tile and in the engine's liveMeters. */
typedef struct ZelConferenceTilesAudioMeter
{
    ZelSceneVideo quad;
    int32_t level;
    ZelConferenceTilesRect area;
    double z;
    ZelConferenceTilesTile* tile;
    uint32_t key;
    /* Time of the last level, which lets a meter whose source has gone quiet be found and retired. */
    ZelTime updated;
} ZelConferenceTilesAudioMeter;

/* Text nodes of a tile, in order. */
#define ZEL_CONFERENCETILES_TEXT_NAME 0u
/* These numbers index texts, textAttached and textRects together. The last one is 5 and the arrays
   have length 6, so a further text needs all three arrays enlarged. */
#define ZEL_CONFERENCETILES_TEXT_STREAM 1u
#define ZEL_CONFERENCETILES_TEXT_RESOLUTION 2u
#define ZEL_CONFERENCETILES_TEXT_FRAMERATE 3u
#define ZEL_CONFERENCETILES_TEXT_PLAYOUT 4u
#define ZEL_CONFERENCETILES_TEXT_RANK 5u
/* Icon quads of a tile, in order. */
#define ZEL_CONFERENCETILES_ICON_PIN 0u
/* These index icons, iconShown, iconImage and iconRects, which have length 4. The control field of
   a stroke holds the same numbers. As 0 is the pin icon, that field cannot express that no control
   is pressed; the stroke state has to say so. */
#define ZEL_CONFERENCETILES_ICON_STRIP 1u
#define ZEL_CONFERENCETILES_ICON_PAD 2u
#define ZEL_CONFERENCETILES_ICON_ZOOM 3u

/* One picture on the stage with its decorations, animation and last request. Its address is held
   in many places: the lists of the engine, participant, view and strip, the stream, its meters,
   the strokes, and the selected, front and pendingTap fields. Deletion has to reach them. */
struct ZelConferenceTilesTile
{
    ZelRefCounted ref;
    uint32_t kind;
    uint8_t remote;
    uint8_t dynamic;
    ZelSceneGroup group;
    ZelSceneVideo video;
    uint32_t videoWidth;
    uint32_t videoHeight;
    ZelSceneText texts[6];
    uint8_t textAttached[6];
    ZelConferenceTilesRect textRects[6];
    ZelSceneVideo nameBar;
    ZelConferenceTilesRect nameBarRect;
    ZelSceneVideo icons[4];
    uint8_t iconShown[4];
    uint32_t iconImage[4];
    ZelConferenceTilesRect iconRects[4];
    ZelVector<ZelConferenceTilesAudioMeter*> meters;
    uint32_t state;
    uint32_t placement;
    uint32_t placedBy;
    ZelConferenceTilesRequest request;
    /* Where layout wants the tile, in whole units, while display is where it is drawn now. They
       differ during an animation, so code about what the user sees or hits should use display, and
       code about the final size should use target. */
    ZelConferenceTilesIntRect target;
    ZelConferenceTilesRect display;
    ZelConferenceTilesAnimation animation;
    /* The depth range of the tile's own nodes. Larger depth is nearer the viewer, so overlapping
       tiles need ranges that do not interleave, or one tile's labels would show through another. */
    double front;
    double back;
    uint32_t frames;
    uint8_t pinned;
    int32_t panTilt;
    int32_t zoom;
    uint8_t hasFrame;
    uint8_t fullSizeRequested;
    uint8_t thumbnailRequested;
    uint32_t thumbnailFrames;
    uint8_t refreshRequested;
    uint8_t parked;
    uint8_t fullyVisible;
    uint8_t clearOnSettle;
    uint8_t buttonsAllowed;
    uint8_t fit;
    uint8_t groupVisible;
    ZelConferenceTilesStroke* stroke;
    ZelConferenceTilesView* view;
    ZelConferenceTilesStrip* strip;
    ZelConferenceTilesStream* stream;
    ZelConferenceTilesParticipant* participant;
    ZelConferenceTiles* tiles_;
};

/* One window area showing the shared scene through its own camera. */
struct ZelConferenceTilesView
{
    const ZelConferenceSceneViewOps* ops;
    ZelSharedPtr viewport;
    uint32_t id;
    uint32_t rotation;
    float scale;
    /* Three stages of the view area, of which the inner one is what remains for tiles. A change of
       rotation or size has to refresh them together. */
    ZelConferenceTilesIntRect outer;
    ZelConferenceTilesIntRect rotated;
    ZelConferenceTilesIntRect inner;
    int32_t cameraIndex;
    /* The centre and angle make three values, which fit in the four of one
       ZelConferenceTilesAnimation. */
    double cameraCenter[2];
    double cameraAngle;
    ZelSceneLookAt camera;
    ZelConferenceTilesAnimation cameraAnimation;
    ZelSceneVideo overlay;
    ZelConferenceTilesAnimation overlayAnimation;
    ZelSceneText label;
    uint32_t frames;
    /* The frame count at the previous statistics pass. The difference from frames gives the frames
       since then, for example 310 - 250 = 60, and unsigned subtraction stays correct when the
       counter wraps. */
    uint32_t framesAtPass;
    uint32_t smoothedRate; /* thousandths of a frame per second */
    uint32_t requestRate;
    uint32_t maxStreams;
    ZelVector<ZelConferenceTilesTile*> tiles;
    uint32_t bumpable;
    ZelConferenceTiles* tiles_;
};

/* A control made by the owner and placed in the top or bottom bar. */
struct ZelConferenceTilesButton
{
    const ZelConferenceSceneButtonOps* ops;
    ZelConferenceTilesButtonClick click;
    void* clickData;
    uint32_t kind;
    ZelRefCounted ref;
    ZelSceneVideo quad;
    ZelConferenceTilesRect rect;
    uint8_t shown;
    /* Counts, not a flag, because the mouse and several touches can be on the same button at once. */
    uint32_t presses;
    uint32_t releases;
    ZelTime pressEnd;
    uint8_t isBottom;
    ZelConferenceTiles* tiles_;
};

/* A bar that moves as a unit: its animation drives one transform above the group, so the buttons
   need not be moved one by one when the bar slides. */
typedef struct ZelConferenceTilesBar
{
    ZelSceneGroup group;
    ZelSceneMatrixTransform transform;
    ZelConferenceTilesAnimation animation;
    ZelSceneVideo background;
    ZelVector<ZelConferenceTilesButton*> buttons;
    uint32_t shownButtons;
    uint8_t layoutNeeded;
    uint8_t visible;
    uint8_t bottom;
    ZelConferenceTiles* tiles_;
} ZelConferenceTilesBar;

/* A scrolling row of tiles, one for cameras and one for shares. */
struct ZelConferenceTilesStrip
{
    ZelVector<ZelConferenceTilesTile*> tiles;
    ZelConferenceTilesIntRect rect;
    ZelConferenceTilesButton* button;
    ZelSceneText count;
    ZelConferenceTilesRect countRect;
    ZelSceneVideo arrows[2];
    uint8_t arrowVisible[2];
    /* Whole units, kept between lowest and highest apart from the overshoot that the spring flags
       below account for. The limits depend on the content, so a change of tiles or of rect can
       leave the old scroll outside them. */
    int32_t scroll;
    int32_t lowest;
    int32_t highest;
    double velocity;
    /* Time of the previous step. Movement follows from the velocity and the time passed since
       then, so a fling covers the same distance at different frame rates. */
    ZelTime lastStep;
    ZelTime lastRefresh;
    uint32_t scrollState; /* 0 idle, 1 finger down, 2 flinging */
    uint8_t shown;
    uint8_t moreLeft;
    uint8_t moreRight;
    uint8_t springFromBelow;
    uint8_t springFromAbove;
    uint32_t images[2];
    uint8_t isShare;
    ZelConferenceTiles* tiles_;
};

/* One pointer from press to release. The engine embeds one for the mouse and lists the others, for
   touches, in strokes. */
struct ZelConferenceTilesStroke
{
    int32_t touchId;
    uint32_t state;
    /* The last position seen. A drag is applied as the difference from it, so it must be updated
       after each handled move or the same movement would count twice. */
    int32_t lastX;
    int32_t lastY;
    ZelConferenceTilesView* view;
    ZelConferenceTilesTile* tile;
    ZelConferenceTilesStream* stream;
    /* The other finger of a pinch. Both strokes point at each other, so when one finger lifts, the
       other's partner must be cleared before the stroke is freed. */
    ZelConferenceTilesStroke* partner;
    ZelConferenceTilesButton* button;
    uint32_t control; /* icon index of the control pressed */
    uint8_t movePip;
};

/* A circular queue of record pointers. The stored count tells full from empty: with capacity 4 and
   head 2, a count of 0 is empty and a count of 4 is full, although head is the same in both. */
typedef struct ZelConferenceTilesRing
{
    ZelConferenceTilesChange** slots;
    uint32_t capacity;
    uint32_t head;
    uint32_t count;
} ZelConferenceTilesRing;

typedef struct ZelConferenceTilesSlot
{
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
} ZelConferenceTilesSlot;

/* The whole engine. Apart from the update thread, its state is reached from owner calls and from
   the frame functions of the views, which is why it carries its own lock. */
struct ZelConferenceTiles
{
    const ZelConferenceSceneOps* ops;
    ZelConferenceTilesStreamChangeCallback streamChange;
    ZelConferenceTilesCameraControlCallback cameraControl;
    void* ownerData;
    /* The main lock that the internal steps listed below expect their callers to hold.
       deliveryLock is separate, so handing changes to the owner can be put in order on its own. */
    ZelMutex lock;
    uint8_t colors[16][3];
    ZelVideoFrame icons[ZEL_CONFERENCETILES_ICON_COUNT];
    ZelSharedPtr font;
    ZelVector<ZelConferenceTilesView*> views;
    ZelConferenceTilesIntRect unionRect;
    uint32_t defaultWidth;
    uint32_t defaultHeight;
    int32_t dragOrigin[2];
    /* Marks unionRect as a cached value that no longer matches the views. Whatever moves, adds or
       removes a view has to set it before the rectangle is used again. */
    uint8_t unionStale;
    ZelVector<ZelConferenceTilesTile*> tiles;
    uint32_t aspect[2];
    uint32_t crop[2];
    ZelTileLayout grid;
    int32_t largeCount;
    uint32_t selectionGeneration;
    uint32_t participantCounter;
    uint32_t maxTiles;
    uint32_t dynamicSlots;
    uint32_t remoteQuota;
    const ZelTransitionCurve* curve;
    uint32_t layoutState; /* 0 idle, 1 animating, 2 settling */
    /* Requests are recorded in these flags, so several changes in one frame can be met by a single
       layout pass. */
    uint8_t layoutNeeded;
    uint8_t layoutUrgent;
    uint8_t layoutQuick;
    uint8_t layoutFaster;
    double layoutStart;
    double layoutDuration;
    double lastStatistics;
    /* A plain pointer like front and pendingTap, so a deleted tile must be taken out of these
       fields. */
    ZelConferenceTilesTile* selected;
    ZelConferenceTilesTile* front;
    ZelConferenceTilesView* selectedView;
    uint8_t pip;
    uint32_t pipCorner[2];
    ZelSceneGroup root;
    ZelSceneGroup overlayGroup;
    ZelVideoFrame overlayImage;
    uint8_t overlayPresent;
    uint32_t overlaySize[2];
    ZelConferenceTilesBar bars[2]; /* top, bottom */
    ZelSceneText title;
    ZelSceneText timer;
    uint8_t titleAttached;
    uint8_t timerAttached;
    uint32_t statusMode;
    ZelTime callStart;
    ZelVector<ZelConferenceTilesButton*> presses;
    uint8_t barsShown;
    /* A count, so that independent reasons to keep the bars up can overlap. Each hold must be
       matched by one release, or the bars would stay up for good. */
    uint32_t hideLocks;
    ZelTime autoHideDeadline;
    /* A tap waiting for its deadline. The tile can disappear in the meantime, so deleting a tile
       must drop it here. */
    ZelConferenceTilesTile* pendingTap;
    ZelTime pendingTapDeadline;
    uint8_t topBarDefault;
    uint8_t bottomBarDefault;
    ZelConferenceTilesStrip strips[2]; /* A cameras, B shares */
    /* Meters in use; freeMeters holds spare ones, so that audio levels coming and going do not
       have to allocate each time. */
    ZelVector<ZelConferenceTilesAudioMeter*> liveMeters;
    ZelVector<ZelConferenceTilesAudioMeter*> freeMeters;
    uint32_t indicatorCount;
    ZelConferenceTilesButton* indicator;
    /* Embedded in the engine, so it must not be freed the way the strokes in the vector are, and
       code that searches the strokes has to look here as well. */
    ZelConferenceTilesStroke mouse;
    ZelVector<ZelConferenceTilesStroke*> strokes;
    ZelConferenceTilesView* primary;
    ZelConferenceTilesSlot slots[ZEL_CONFERENCETILES_MAX_TILES];
    /* Runs parallel to slots, and an entry there has meaning while the flag at the same index is
       set. */
    uint8_t slotInUse[ZEL_CONFERENCETILES_MAX_TILES];
    /* Records waiting for the update thread; freeChanges holds used ones for another round. */
    ZelConferenceTilesRing pending;
    ZelConferenceTilesRing freeChanges;
    ZelMutex deliveryLock;
    ZelThread thread;
    ZelSemaphore wake;
    /* Atomic because the thread reads it while another thread sets it. To end the thread, set this
       first, then post wake, then join; without the post it would stay blocked on the semaphore. */
    std::atomic<uint8_t> stop;
    uint8_t showNames;
    uint8_t showDebug;
    uint8_t showPlayout;
    uint8_t showMeters;
    uint8_t sharesInGrid;
    uint8_t spareLayouts;
    uint32_t highlightMode;
    uint32_t cameraScaling;
    double labelScale;
    ZelCollator collator;
    ZelConferenceTilesClock clock;
    void* clockContext;
    /* Memory for the engine's own objects comes from here, so the allocator has to outlive the
       engine. */
    ZelAllocator* allocator;
};

/* Construction and the conference-scene operations. */
ZelConferenceTiles* ZelConferenceTilesConstruct(ZelConferenceTiles* tiles, uint32_t aspectWidth,
                                                uint32_t aspectHeight, uint32_t cropWidth, uint32_t cropHeight,
                                                ZelBool barsShown, ZelBool spareLayouts, const ZelSharedPtr* font,
                                                double labelScale, void* ownerData, ZelAllocator* allocator);
/* Works in storage that the caller gave to ZelConferenceTilesConstruct, so freeing that storage
   stays with the caller. The update thread uses the engine and has to be finished before the
   fields are torn down. */
void ZelConferenceTilesDestruct(ZelConferenceTiles* tiles);
/* Before the first view is added; NULL restores the monotonic clock. */
void ZelConferenceTilesSetClock(ZelConferenceTiles* tiles, ZelConferenceTilesClock clock, void* context);
void ZelConferenceTilesSetTitle(ZelConferenceTiles* tiles, const char* text);
void ZelConferenceTilesSetStatusMode(ZelConferenceTiles* tiles, uint32_t mode);
ZelConferenceTilesParticipant* ZelConferenceTilesCreateParticipant(ZelConferenceTiles* tiles, const char* name,
                                                                   ZelBool remote, void* owner);
/* The order of the array matters, since participants carry a selectionPosition next to their
   selection generation. */
void ZelConferenceTilesSetSelectedParticipants(ZelConferenceTiles* tiles,
                                               ZelConferenceTilesParticipant* const* participants, uint32_t count);
/* Signed, unlike the dynamic slot count and the remote quota, so a negative value arrives as such
   and does not turn into a huge number. */
void ZelConferenceTilesSetLargeTileCount(ZelConferenceTiles* tiles, int32_t count);
void ZelConferenceTilesSetDynamicSlotCount(ZelConferenceTiles* tiles, uint32_t count);
void ZelConferenceTilesSetRemoteTileQuota(ZelConferenceTiles* tiles, uint32_t count);
ZelConferenceTilesButton* ZelConferenceTilesCreateButton(ZelConferenceTiles* tiles, ZelConferenceTilesButtonClick click,
                                                         void* clickData, uint32_t kind);
void ZelConferenceTilesSelectStream(ZelConferenceTiles* tiles, ZelConferenceTilesStream* stream);

/* Ends the owner's use of the participant. Releasing a counted reference is a different step, done
   with ZelConferenceTilesParticipantRelease. */
void ZelConferenceTilesParticipantDestroy(ZelConferenceTilesParticipant* participant);
/* kind decides where the stream goes in the participant's list, as cameras must stay ahead of the
   others. */
ZelConferenceTilesStream* ZelConferenceTilesParticipantCreateStream(ZelConferenceTilesParticipant* participant,
                                                                    const char* name, uint32_t kind, void* owner);
void ZelConferenceTilesParticipantSetName(ZelConferenceTilesParticipant* participant, const char* name);
void ZelConferenceTilesParticipantSetIndicator(ZelConferenceTilesParticipant* participant, ZelBool flag);
void ZelConferenceTilesParticipantSetHidden(ZelConferenceTilesParticipant* participant, ZelBool flag);
void ZelConferenceTilesParticipantSetDynamicCapable(ZelConferenceTilesParticipant* participant, ZelBool flag);
/* key names the audio source, and repeated calls with the same key update one meter. level is on
   the decibel scale that ZelConferenceTilesMeterFill_ turns into a drawn fraction. */
void ZelConferenceTilesParticipantAudioEnergy(ZelConferenceTilesParticipant* participant, uint32_t key,
                                              int32_t level);
void ZelConferenceTilesParticipantSetAudioText(ZelConferenceTilesParticipant* participant, const char* text);
/* Must be paired with one ZelConferenceTilesParticipantRelease; after that call the caller may no
   longer use the pointer. */
void ZelConferenceTilesParticipantAcquire(ZelConferenceTilesParticipant* participant);
void ZelConferenceTilesParticipantRelease(ZelConferenceTilesParticipant* participant);

void ZelConferenceTilesStreamDestroy(ZelConferenceTilesStream* stream);
void ZelConferenceTilesStreamAddFrame(ZelConferenceTilesStream* stream, const ZelVideoFrame* frame);
void ZelConferenceTilesStreamSetMirror(ZelConferenceTilesStream* stream, ZelBool mirror);
void ZelConferenceTilesStreamSetDelay(ZelConferenceTilesStream* stream, int64_t minimum, int64_t maximum);
void ZelConferenceTilesStreamSetPinned(ZelConferenceTilesStream* stream, ZelBool pinned);
void ZelConferenceTilesStreamSetControlCapabilities(ZelConferenceTilesStream* stream, int32_t panTilt,
                                                    int32_t zoom);
void ZelConferenceTilesStreamSetButtonsAllowed(ZelConferenceTilesStream* stream, ZelBool allowed);
void ZelConferenceTilesStreamAcquire(ZelConferenceTilesStream* stream);
void ZelConferenceTilesStreamRelease(ZelConferenceTilesStream* stream);

/* Strokes and the engine's presses list can still name the button, so they have to let go of it
   first, which is what ZelConferenceTilesForgetButton_ is for. */
void ZelConferenceTilesButtonDestroy(ZelConferenceTilesButton* button);
void ZelConferenceTilesButtonSetImage(ZelConferenceTilesButton* button, const ZelVideoFrame* frame);
void ZelConferenceTilesButtonShow(ZelConferenceTilesButton* button, ZelBool shown);

ZelConferenceTilesView* ZelConferenceTilesAddView(ZelConferenceTiles* tiles);
void ZelConferenceTilesViewDestroy(ZelConferenceTilesView* view);
void ZelConferenceTilesViewSetClearing(ZelConferenceTilesView* view, ZelBool clearing);
/* dragOrigin: two values or NULL. */
void ZelConferenceTilesViewSetRect(ZelConferenceTilesView* view, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                   const int32_t* dragOrigin, ZelBool animate);
void ZelConferenceTilesViewSetRotation(ZelConferenceTilesView* view, uint32_t rotation);
void ZelConferenceTilesViewSetScale(ZelConferenceTilesView* view, float scale);
/* Not in the view operation table, so callers reach it by name. */
void ZelConferenceTilesViewSetMaxStreams(ZelConferenceTiles* tiles, ZelConferenceTilesView* view, uint32_t count);
/* The view's per-frame function; the first view's runs the whole tick. */
void ZelConferenceTilesViewFrame(ZelConferenceTilesView* view, uint32_t frameCount);

/* Takes no engine, so the factor is shared by the whole process and a change affects every engine
   in it. */
void ZelConferenceTilesSetAnimationSpeed(double factor);
/* The six shared durations D0 to D5 in ms. */
double ZelConferenceTilesGetDuration(uint32_t index);
/* Restores the shared speed, which would otherwise carry over to engines used later in the same
   process. */
void ZelConferenceTilesResetAnimationSpeed_(void);
void ZelConferenceTilesSetBackgroundColor(ZelConferenceTiles* tiles, const uint8_t* rgb);
void ZelConferenceTilesSetSpeakerHighlightMode(ZelConferenceTiles* tiles, uint32_t mode);
void ZelConferenceTilesSetCameraScalingMode(ZelConferenceTiles* tiles, uint32_t mode);
void ZelConferenceTilesSetNoVideoImage(ZelConferenceTiles* tiles, const ZelVideoFrame* frame);
void ZelConferenceTilesSetOverlayImage(ZelConferenceTiles* tiles, const ZelVideoFrame* frame);
void ZelConferenceTilesShowAudioMeters(ZelConferenceTiles* tiles, ZelBool flag);
void ZelConferenceTilesShowPlayoutStatistics(ZelConferenceTiles* tiles, ZelBool flag);
void ZelConferenceTilesSetSharesInGrid(ZelConferenceTiles* tiles, ZelBool flag);
void ZelConferenceTilesShowNames(ZelConferenceTiles* tiles, ZelBool flag);
void ZelConferenceTilesShowDebugStatistics(ZelConferenceTiles* tiles, ZelBool flag);
void ZelConferenceTilesSetTopBarDefault(ZelConferenceTiles* tiles, ZelBool flag);
void ZelConferenceTilesSetBottomBarDefault(ZelConferenceTiles* tiles, ZelBool flag);

/* Internal steps shared by the module's sources; callers hold the main lock. */
ZelTime ZelConferenceTilesNow_(ZelConferenceTiles* tiles);
/* Records that a pass is due along with how pressing it is; ZelConferenceTilesDoLayout does the
   actual work. */
void ZelConferenceTilesRequestLayout_(ZelConferenceTiles* tiles, ZelBool urgent, ZelBool quick);
ZelConferenceTilesIntRect ZelConferenceTilesOffStage_(ZelConferenceTiles* tiles);
void ZelConferenceTilesDeleteTile_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile);
/* Drops one counted reference, whereas ZelConferenceTilesDeleteTile_ takes the tile out of the
   engine. */
void ZelConferenceTilesTileRelease_(ZelConferenceTilesTile* tile);
void ZelConferenceTilesClearVideo_(ZelConferenceTilesTile* tile);

/* The layout pass. */
void ZelConferenceTilesDoLayout(ZelConferenceTiles* tiles);
void ZelConferenceTilesLayoutStrip(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip, ZelBool reset);
/* Adjusts rect in place. The engine and the tile are const, so storing the result as the tile's
   target is up to the caller. */
void ZelConferenceTilesFitToVideo(const ZelConferenceTiles* tiles, const ZelConferenceTilesTile* tile,
                                  ZelConferenceTilesIntRect* rect);
void ZelConferenceTilesStripsRegion_(ZelConferenceTiles* tiles, ZelConferenceTilesView* view);

/* Decorations. */
void ZelConferenceTilesRefreshIcons(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile);
void ZelConferenceTilesLayoutIcons(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile);
void ZelConferenceTilesLayoutLabels(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile);
/* The text unit of a tile of height h with c lines of text. */
double ZelConferenceTilesTextUnit_(double h, uint32_t c, double labelScale);
/* Writes the target into values, up to the four an animation holds. An animation callback has one
   context pointer, so an adapter passing the tile and its tiles_ field is needed in between. */
void ZelConferenceTilesTileTarget(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile, double* values);
void ZelConferenceTilesApplyBorder_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile, ZelTime now);
void ZelConferenceTilesAttachTexts_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile);
void ZelConferenceTilesPlaceOverlayImage(ZelConferenceTiles* tiles, ZelConferenceTilesView* view, double* values);
void ZelConferenceTilesLayoutTopBar(ZelConferenceTiles* tiles);
void ZelConferenceTilesLayoutBottomBar(ZelConferenceTiles* tiles);
/* The fraction of a meter drawn at a level in dB. */
double ZelConferenceTilesMeterFill_(int32_t level);
/* Needs nothing but the meter, so its area, depth and level must be set before the call. */
void ZelConferenceTilesPlaceMeter_(ZelConferenceTilesAudioMeter* meter);
void ZelConferenceTilesUpdateTimer(ZelConferenceTiles* tiles, ZelTime now);
/* Can fail, so the result has to be checked. share tells the two strips apart and matches their
   position in strips: 0 for cameras, 1 for shares. */
ZelBool ZelConferenceTilesStripConstruct(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip, ZelBool share);
void ZelConferenceTilesStripDestruct(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip);
void ZelConferenceTilesMeterRemove_(ZelConferenceTiles* tiles, ZelConferenceTilesAudioMeter* meter);

/* The frame tick and animations. */
void ZelConferenceTilesFrameTick(ZelConferenceTilesView* view, uint32_t frameCount);
/* n is the number of values in use, 4 at most. context is kept for later calls, so it must live
   until the animation is destructed. */
ZelBool ZelConferenceTilesAnimationConstruct(ZelConferenceTilesAnimation* animation, ZelConferenceTiles* tiles,
                                             uint32_t n, void (*computeTarget)(void*, double*),
                                             void (*apply)(void*, const double*), void* context);
void ZelConferenceTilesAnimationDestruct(ZelConferenceTilesAnimation* animation);
ZelBool ZelConferenceTilesAnimationTick(ZelConferenceTilesAnimation* animation, double now);
void ZelConferenceTilesAnimationRestart(ZelConferenceTilesAnimation* animation, double duration);
void ZelConferenceTilesAnimationRestartAnimated(ZelConferenceTilesAnimation* animation, double duration);
/* Given the time of the frame, it moves the strip by the time since lastStep, not by a fixed
   amount per frame. */
void ZelConferenceTilesStripStep(ZelConferenceTiles* tiles, ZelConferenceTilesStrip* strip, ZelTime now);
void ZelConferenceTilesToggleBars(ZelConferenceTiles* tiles, ZelTime now);
/* One statistics step of a smoothed rate in thousandths. */
uint32_t ZelConferenceTilesSmoothRate_(uint32_t smoothed, uint32_t fps);

/* Pointer input: the mouse (action 0 down, 1 up, 2 move, 3 wheel) and touches (0 start, 1 move, 2 end). */
void ZelConferenceTilesViewMouseEvent(ZelConferenceTilesView* view, uint32_t action, int32_t x, int32_t y,
                                      int32_t notches);
/* View operation 6: the renderer window's mouse record. */
void ZelConferenceTilesViewMouse(ZelConferenceTilesView* view, const struct ZelWindowMouseEvent* event);
void ZelConferenceTilesViewTouchEvent(ZelConferenceTilesView* view, uint32_t type, int32_t id, int32_t x, int32_t y);
/* One of eight steps from a pad point; false inside the dead zone. */
ZelBool ZelConferenceTilesDirection_(double x, double y, int32_t* dx, int32_t* dy);
/* Pointer handlers of the quads, run by the view's viewport pick with the hit record as event data. */
void ZelConferenceTilesTileHit_(ZelSceneNode* node, const float* hit, void* eventData, void* userData);
void ZelConferenceTilesIconHit_(ZelSceneNode* node, const float* hit, void* eventData, void* userData);
void ZelConferenceTilesButtonHit_(ZelSceneNode* node, const float* hit, void* eventData, void* userData);
/* Both rectangles are const, so the choice goes into pipCorner, which has one number for each
   axis. */
void ZelConferenceTilesSnapPipCorner(ZelConferenceTiles* tiles, const ZelConferenceTilesIntRect* inner,
                                     const ZelConferenceTilesIntRect* picture);
/* Clears pointer state that refers to the tile, so that a finger still down does not act on a
   deleted tile. */
void ZelConferenceTilesForgetTile_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile);
void ZelConferenceTilesForgetButton_(ZelConferenceTiles* tiles, ZelConferenceTilesButton* button);

/* Stream requests and the update thread. */
void ZelConferenceTilesApplyRequests(ZelConferenceTiles* tiles, ZelConferenceTilesTile* const* list, uint32_t count,
                                     ZelBool full);
void ZelConferenceTilesThumbnailEnd_(ZelConferenceTiles* tiles, ZelConferenceTilesTile* tile);
/* Waits on wake and works through the pending ring. data carries the engine, since a thread
   function gets a single pointer. */
uint32_t ZelConferenceTilesUpdateThread(ZelThread* thread, void* data);
/* Needs the engine for its allocator and can fail, so a caller must still deal with the record
   when the result is false. */
ZelBool ZelConferenceTilesRingPush_(ZelConferenceTiles* tiles, ZelConferenceTilesRing* ring,
                                    ZelConferenceTilesChange* change);
ZelConferenceTilesChange* ZelConferenceTilesRingPop_(ZelConferenceTilesRing* ring);
/* Gives an empty record to fill, a recycled one where possible. It then belongs to the caller
   until it is queued or freed. */
ZelConferenceTilesChange* ZelConferenceTilesChangeTake_(ZelConferenceTiles* tiles);
void ZelConferenceTilesChangeFree_(ZelConferenceTiles* tiles, ZelConferenceTilesChange* change);
/* Queues a record and wakes the thread; an empty record goes back to the free ring. */
void ZelConferenceTilesChangeQueue_(ZelConferenceTiles* tiles, ZelConferenceTilesChange* change);

#endif
