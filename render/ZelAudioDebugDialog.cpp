/*
 * Turns the clocks of two devices and the buffer statistics of playback streams into the texts and
 * bars of a model. A refresh reads the devices under the lock into the dialog's own list, then
 * formats the rows from that list after unlocking. The setters take the same lock, so a device can
 * be exchanged or set to NULL between refreshes. The window is constructed last and destructed
 * first, because it is given the whole dialog.
 */
#include "render/ZelAudioDebugDialog.h"

#include "devices/ZelAudioCapturer.h"
#include "devices/ZelAudioPlaybackDevice.h"

#include <stdio.h>
#include <string.h>

/* The jitter buffer reports T0 (the largest delay) and T3 for display only; discharging starts
   at T4. */
enum
{
    LOWER_BOUND_ = 0,
    UPPER_BOUND_ = 3,
    MAXIMUM_ = 4
};

static const int64_t kNsPerMs_ = 1000000;

static void Format_(char* text, int64_t value)
{
    // The size is not passed in, so text must point to an array of ZEL_AUDIO_DEBUG_DIALOG_TEXT
    // chars. The cast matches %i and limits the value to the range of int.
    snprintf(text, ZEL_AUDIO_DEBUG_DIALOG_TEXT, "%i", (int)value);
}

static void EmptyRow_(ZelAudioDebugDialogRow* row)
{
    // Zeroing turns the texts into empty strings, which wipes what an earlier refresh left in a
    // row that now has no stream.
    memset(row, 0, sizeof *row);
    row->bar.range = 1;
    row->bar.position = 0;
    row->bar.color = ZEL_AUDIO_DEBUG_DIALOG_GREEN;
}

static uint32_t BarColor_(int64_t level, int64_t lower, int64_t upper, int64_t maximum)
{
    // Red is tested first because it overrides the bounds. With lower 20, upper 100 and maximum
    // 200, levels 4 and 196 are red, 5 and 195 are yellow, and 20 to 100 is green. With a maximum
    // below 10 no level escapes red.
    if (level > maximum - 5 || level < 5)
        return ZEL_AUDIO_DEBUG_DIALOG_RED;
    if (level > upper || level < lower)
        return ZEL_AUDIO_DEBUG_DIALOG_YELLOW;
    return ZEL_AUDIO_DEBUG_DIALOG_GREEN;
}

static void FillRow_(ZelAudioDebugDialogRow* row, const ZelAudioBufferStatistics* s)
{
    // Thresholds, underrun and discharged are in nanoseconds and are cut to whole milliseconds, so
    // 20999999 shows as 20. bufferedMs is in milliseconds already and must not be divided.
    const int64_t lower = s->thresholds[LOWER_BOUND_] / kNsPerMs_;
    const int64_t upper = s->thresholds[UPPER_BOUND_] / kNsPerMs_;
    const int64_t maximum = s->thresholds[MAXIMUM_] / kNsPerMs_;
    Format_(row->lowerBound, lower);
    Format_(row->upperBound, upper);
    Format_(row->maximum, maximum);
    snprintf(row->name, sizeof row->name, "%s", ZelStringCStr(&s->name));
    Format_(row->level, s->bufferedMs);
    Format_(row->underrun, s->underrun / kNsPerMs_);
    Format_(row->overrun, s->discharged / kNsPerMs_);
    row->bar.range = (int32_t)maximum;
    row->bar.position = (int32_t)s->bufferedMs;
    row->bar.color = BarColor_(s->bufferedMs, lower, upper, maximum);
}

ZelAudioDebugDialog* ZelAudioDebugDialogConstruct(ZelAudioDebugDialog* dialog, ZelAudioPlaybackDevice* playbackDevice,
                                                  ZelAudioCapturer* capturer, ZelAllocator* allocator)
{
    dialog->playbackDevice = playbackDevice;
    dialog->capturer = capturer;
    dialog->numberOfRows = ZEL_AUDIO_DEBUG_DIALOG_ROWS;
    if (ZelMutexConstruct(&dialog->lock) == NULL)
        return NULL;
    dialog->allocator = allocator;
    ZelVectorConstructDefault(&dialog->streams, allocator);
    dialog->window = NULL;
    // The window comes last so that the lock and the list exist before it receives the dialog. If
    // it fails, both are undone here in reverse order.
    if (!ZelAudioDebugDialogConstructWindow_(dialog))
    {
        ZelVectorDestruct(&dialog->streams);
        ZelMutexDestruct(&dialog->lock);
        return NULL;
    }
    return dialog;
}

void ZelAudioDebugDialogDestruct(ZelAudioDebugDialog* dialog)
{
    // The window's thread has to be joined before the list and the lock go, since a refresh on it
    // uses both.
    ZelAudioDebugDialogDestructWindow_(dialog);
    ZelVectorDestruct(&dialog->streams);
    ZelMutexDestruct(&dialog->lock);
}

void ZelAudioDebugDialogSetPlaybackDevice(ZelAudioDebugDialog* dialog, ZelAudioPlaybackDevice* playbackDevice)
{
    // Refresh calls the devices while holding this lock, so once this function returns no refresh
    // is still using the previous device.
    ZelMutexHold hold(&dialog->lock);
    dialog->playbackDevice = playbackDevice;
}

void ZelAudioDebugDialogSetCapturer(ZelAudioDebugDialog* dialog, ZelAudioCapturer* capturer)
{
    ZelMutexHold hold(&dialog->lock);
    dialog->capturer = capturer;
}

void ZelAudioDebugDialogRefresh(ZelAudioDebugDialog* dialog, ZelAudioDebugDialogModel* model)
{
    ZelMutexLock(&dialog->lock);
    model->capturerClock[0] = 0;
    if (dialog->capturer != NULL)
        Format_(model->capturerClock, ZelAudioCapturerGetClock(dialog->capturer));
    if (dialog->playbackDevice == NULL)
    {
        // Without a playback device only the two clocks are written; the rows of the model are
        // left untouched.
        model->playbackClock[0] = 0;
        ZelMutexUnlock(&dialog->lock);
        return;
    }
    ZelVectorClear(&dialog->streams);
    ZelAudioPlaybackDeviceGetActiveStreamDebug(dialog->playbackDevice, &dialog->streams);
    Format_(model->playbackClock, ZelAudioPlaybackDeviceGetClock(dialog->playbackDevice));
    // The lock covers the device pointers but not the use of streams below, so two refreshes of
    // one dialog must not overlap.
    ZelMutexUnlock(&dialog->lock);

    const size_t n = ZelVectorSize(&dialog->streams);
    for (uint32_t k = 0; k < dialog->numberOfRows; ++k)
    {
        // With two streams, rows 2 to 4 stay empty; with seven, the first five are shown.
        EmptyRow_(&model->rows[k]);
        if (k < n)
            FillRow_(&model->rows[k], &dialog->streams.begin[k]);
    }
    ZelVectorClear(&dialog->streams);
}
