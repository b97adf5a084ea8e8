#ifndef RENDER_ZELAUDIODEBUGDIALOG_H
#define RENDER_ZELAUDIODEBUGDIALOG_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMutex.h"
#include "audio/ZelAudioBuffer.h"

/* The "Audio Debug" window of a local microphone: the clocks of its playback device and capturer
   and the jitter-buffer levels of up to five playback streams, refreshed once a second on a thread
   of its own. */

typedef struct ZelAudioPlaybackDevice ZelAudioPlaybackDevice;
typedef struct ZelAudioCapturer ZelAudioCapturer;

#define ZEL_AUDIO_DEBUG_DIALOG_ROWS 5
#define ZEL_AUDIO_DEBUG_DIALOG_TEXT 80

typedef struct ZelAudioDebugDialogBar
{
    int32_t range; /* 0 to range */
    int32_t position;
    uint32_t color; /* 0xRRGGBB */
} ZelAudioDebugDialogBar;

typedef struct ZelAudioDebugDialogRow
{
    char name[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    char level[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    char overrun[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    char underrun[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    char lowerBound[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    char upperBound[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    char maximum[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    ZelAudioDebugDialogBar bar;
} ZelAudioDebugDialogRow;

/* What one refresh shows; the drawing paints it. */
typedef struct ZelAudioDebugDialogModel
{
    char playbackClock[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    char capturerClock[ZEL_AUDIO_DEBUG_DIALOG_TEXT];
    ZelAudioDebugDialogRow rows[ZEL_AUDIO_DEBUG_DIALOG_ROWS];
    uint64_t refreshes;
} ZelAudioDebugDialogModel;

typedef struct ZelAudioDebugDialogWindow ZelAudioDebugDialogWindow;

typedef struct ZelAudioDebugDialog
{
    ZelAudioPlaybackDevice* playbackDevice;
    ZelAudioCapturer* capturer;
    uint32_t numberOfRows;
    ZelMutex lock; /* guards the two device pointers */
    ZelAllocator* allocator;
    ZelVector_ZelAudioBufferStatistics streams;
    ZelAudioDebugDialogWindow* window;
} ZelAudioDebugDialog;

ZelAudioDebugDialog* ZelAudioDebugDialogConstruct(ZelAudioDebugDialog* dialog, ZelAudioPlaybackDevice* playbackDevice,
                                                  ZelAudioCapturer* capturer, ZelAllocator* allocator);
/* Closes an open window and waits for its thread. */
void ZelAudioDebugDialogDestruct(ZelAudioDebugDialog* dialog);
void ZelAudioDebugDialogSetPlaybackDevice(ZelAudioDebugDialog* dialog, ZelAudioPlaybackDevice* playbackDevice);
void ZelAudioDebugDialogSetCapturer(ZelAudioDebugDialog* dialog, ZelAudioCapturer* capturer);
/* Starts the dialog's thread unless a window is open. */
ZelBool ZelAudioDebugDialogShow(ZelAudioDebugDialog* dialog);
/* Asks an open window to close and returns at once. */
void ZelAudioDebugDialogHide(ZelAudioDebugDialog* dialog);
/* One refresh of the model from the devices. */
void ZelAudioDebugDialogRefresh(ZelAudioDebugDialog* dialog, ZelAudioDebugDialogModel* model);
/* A copy of the last refresh; false while no window is open. */
ZelBool ZelAudioDebugDialogGetModel(ZelAudioDebugDialog* dialog, ZelAudioDebugDialogModel* model);
/* The X window id, 0 while none exists. */
unsigned long ZelAudioDebugDialogGetWindowHandle(ZelAudioDebugDialog* dialog);

/* The platform side: the window state, and the thread closed and joined. */
ZelBool ZelAudioDebugDialogConstructWindow_(ZelAudioDebugDialog* dialog);
void ZelAudioDebugDialogDestructWindow_(ZelAudioDebugDialog* dialog);

/* The model's bar colours. */
#define ZEL_AUDIO_DEBUG_DIALOG_RED 0xFF0000u
#define ZEL_AUDIO_DEBUG_DIALOG_YELLOW 0xFFFF00u
#define ZEL_AUDIO_DEBUG_DIALOG_GREEN 0x00FF00u

#endif
