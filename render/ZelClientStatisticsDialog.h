#ifndef RENDER_ZELCLIENTSTATISTICSDIALOG_H
#define RENDER_ZELCLIENTSTATISTICSDIALOG_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelTypes.h"

#include <stdint.h>

#include <string>
#include <vector>

/* The "Client Statistics" window of a room: its bandwidth and one row per sent and received
   source, refreshed once a second while shown, on a thread of its own. The room is reached only
   through the function table below, so that this library does not depend on the room's. */

/* The client room handle, as the client core names it. */
typedef ZelSharedPtr ZelRoom;

enum
{
    ZEL_CLIENT_STATISTICS_VIDEO = 0,
    ZEL_CLIENT_STATISTICS_AUDIO = 1,
    ZEL_CLIENT_STATISTICS_APPLICATION = 2
};

/* One source as the room reports it: its media (encodingName empty without one) and the counters
   of its send or receive statistics. */
typedef struct ZelClientStatisticsDialogSource
{
    std::string name;
    int mediaKind;
    bool hasMedia;
    std::string encodingName;
    int32_t clockRate, channels;
    int32_t width, height;
    int32_t frameRates[3]; /* sent: sampled, encoded; received: received, decoded, displayed */
    int32_t fir, nack;
    int32_t iFrames;
    int64_t roundTripNs;
    int64_t bitRate;       /* bits per second */
    uint32_t lossFraction; /* fraction of 2^32 */
    int32_t concealed;
    int32_t reordered;
    int32_t fec;
} ZelClientStatisticsDialogSource;

typedef struct ZelClientStatisticsDialogParticipant
{
    std::string name;
    std::vector<ZelClientStatisticsDialogSource> sources;
} ZelClientStatisticsDialogParticipant;

/* Filled by the room; each function copies under the room's own locks. */
typedef struct ZelClientStatisticsDialogFunctions
{
    /* sent video, audio, application, total, available; received the same, in bits per second */
    ZelBool (*bandwidth)(void* context, int32_t values[10]);
    void (*localSources)(void* context, std::vector<ZelClientStatisticsDialogSource>* sources);
    void (*remoteParticipants)(void* context,
                               std::vector<ZelClientStatisticsDialogParticipant>* participants);
    void (*release)(void* context);
    /* Takes a handle of the room for ZelClientStatisticsDialogCreate; the context of the others. */
    void* (*acquire)(const ZelRoom* room);
} ZelClientStatisticsDialogFunctions;

enum
{
    ZEL_CLIENT_STATISTICS_LISTS = 6 /* by list id - 220: received video, audio, application, sent the same */
};

/* What one refresh shows; the drawing paints it. */
typedef struct ZelClientStatisticsDialogModel
{
    std::string bandwidth[10]; /* in the order of the bandwidth function, kilobits per second */
    std::vector<std::vector<std::string>> lists[ZEL_CLIENT_STATISTICS_LISTS];
    uint64_t refreshes;
} ZelClientStatisticsDialogModel;

typedef struct ZelClientStatisticsDialogWindow ZelClientStatisticsDialogWindow;

typedef struct ZelClientStatisticsDialog
{
    void* room;
    ZelClientStatisticsDialogFunctions functions;
    ZelClientStatisticsDialogWindow* window;
    std::vector<ZelClientStatisticsDialogSource> localSources;
    std::vector<ZelClientStatisticsDialogParticipant> remoteParticipants;
    ZelAllocator* allocator;
} ZelClientStatisticsDialog;

/* The room registers its table once; rooms created before that get no dialog. */
void ZelClientStatisticsDialogSetRoomFunctions(const ZelClientStatisticsDialogFunctions* functions);

/* Builds the hidden window on its own thread. */
ZelClientStatisticsDialog* ZelClientStatisticsDialogCreate(const ZelRoom* room, ZelAllocator* allocator);
ZelClientStatisticsDialog* ZelClientStatisticsDialogCreateWithFunctions(
    void* context, const ZelClientStatisticsDialogFunctions* functions, ZelAllocator* allocator);
/* Closes the window, waits for its thread and releases the room. */
void ZelClientStatisticsDialogDestroy(ZelClientStatisticsDialog* dialog);
void ZelClientStatisticsDialogShow(ZelClientStatisticsDialog* dialog);
void ZelClientStatisticsDialogHide(ZelClientStatisticsDialog* dialog);

/* One refresh of the model from the room. */
void ZelClientStatisticsDialogRefresh(ZelClientStatisticsDialog* dialog,
                                      ZelClientStatisticsDialogModel* model);
/* A copy of the last refresh. */
void ZelClientStatisticsDialogGetModel(ZelClientStatisticsDialog* dialog,
                                       ZelClientStatisticsDialogModel* model);
/* The X window id, 0 until the window exists. */
unsigned long ZelClientStatisticsDialogGetWindowHandle(ZelClientStatisticsDialog* dialog);
ZelBool ZelClientStatisticsDialogIsShown(ZelClientStatisticsDialog* dialog);

/* The platform side: the window's thread started, and closed and joined. */
ZelBool ZelClientStatisticsDialogConstructWindow_(ZelClientStatisticsDialog* dialog);
void ZelClientStatisticsDialogDestructWindow_(ZelClientStatisticsDialog* dialog);
/* The platform side's controls for a client of width x height pixels at scale s: where they are created,
   or, once the user has sized the window, the layout that fills it. */
struct ZelDialogControls;
void ZelClientStatisticsDialogLayOut_(struct ZelDialogControls* controls, float s, int width, int height,
                                      ZelBool sized);

#endif
