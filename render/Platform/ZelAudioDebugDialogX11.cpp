/*
 * Shows live audio playback and capture figures in an X11 window whose thread lives about as long
 * as the window. Show joins any earlier thread and starts a new one, which builds the controls,
 * then once a second refreshes a copy of the model, paints it and stores it back for GetModel.
 * Hide only posts a byte to the wake pipe; the thread leaves its loop, destroys the window and
 * marks itself ended, and the next Show or the destruction joins it. Where both are needed,
 * showLock is taken before stateLock.
 */
#include "render/ZelAudioDebugDialog.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "devices/Platform/ZelX11.h"
#include "render/Platform/ZelDialogX11.h"
#include "render/ZelWindow.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

static const size_t kTemplateBytes_ = 2048;

/* Only the dialog's thread touches the X connection; the other threads reach it through the wake
   pipe. */
struct ZelAudioDebugDialogWindow
{
    uint8_t* templateMemory;
    // Zero while no window is open; atomic so that it can be read without a lock.
    std::atomic<unsigned long> windowHandle;
    ZelThread thread;
    std::mutex showLock; /* one Show or destruction at a time: they join and start the thread */
    std::mutex stateLock;
    bool running;
    bool closing;
    // True from the construction of the thread until its join, so it outlasts running when the
    // user closes the window.
    bool threadExists;
    int wake[2];
    std::mutex modelLock;
    ZelAudioDebugDialogModel model;
};

ZelBool ZelAudioDebugDialogConstructWindow_(ZelAudioDebugDialog* dialog)
{
    ZelAudioDebugDialogWindow* w = static_cast<ZelAudioDebugDialogWindow*>(
        ZelAllocatorAllocate(dialog->allocator, sizeof(ZelAudioDebugDialogWindow)));
    if (w == NULL)
        return ZEL_FALSE;
    new (w) ZelAudioDebugDialogWindow();
    w->templateMemory = static_cast<uint8_t*>(ZelAllocatorAllocate(dialog->allocator, kTemplateBytes_));
    // Both ends are non-blocking: Show can drain the pipe until it is empty, and Hide can't get
    // stuck on a write.
    if (w->templateMemory == NULL || pipe2(w->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        if (w->templateMemory != NULL)
            ZelAllocatorDeallocate(dialog->allocator, w->templateMemory, kTemplateBytes_);
        w->~ZelAudioDebugDialogWindow();
        ZelAllocatorDeallocate(dialog->allocator, w, sizeof *w);
        return ZEL_FALSE;
    }
    memset(w->templateMemory, 0, kTemplateBytes_);
    w->windowHandle = 0;
    w->running = w->closing = w->threadExists = false;
    memset(&w->model, 0, sizeof w->model);
    dialog->window = w;
    return ZEL_TRUE;
}

// The caller holds showLock. It may hold stateLock only when running is already false, because a
// thread that is still ending needs that lock in Ended_ and the join would wait forever.
static void Join_(ZelAudioDebugDialogWindow* w)
{
    if (!w->threadExists)
        return;
    ZelThreadJoin(&w->thread);
    ZelThreadDestruct(&w->thread);
    w->threadExists = false;
}

void ZelAudioDebugDialogDestructWindow_(ZelAudioDebugDialog* dialog)
{
    ZelAudioDebugDialogWindow* w = dialog->window;
    if (w == NULL)
        return;
    ZelAudioDebugDialogHide(dialog);
    {
        std::lock_guard<std::mutex> serial(w->showLock);
        Join_(w);
    }
    close(w->wake[0]);
    close(w->wake[1]);
    ZelAllocatorDeallocate(dialog->allocator, w->templateMemory, kTemplateBytes_);
    w->~ZelAudioDebugDialogWindow();
    ZelAllocatorDeallocate(dialog->allocator, w, sizeof *w);
    dialog->window = NULL;
}

/* The controls, in pixels at scale 1; the scale multiplies each value and truncates. */
static void BuildControls_(ZelDialogControls* controls, float s)
{
    auto S = [s](int v) { return (int)(v * s); };
    ZelDialogAddText(controls, 200, S(5), S(10), S(80), S(18), "Playback Clock:", 0);
    ZelDialogAddSunken(controls, 202, S(95), S(10), S(40), S(18), 0);
    ZelDialogAddText(controls, 200, S(145), S(10), S(80), S(18), "Capturer Clock:", 0);
    ZelDialogAddSunken(controls, 203, S(235), S(10), S(40), S(18), 0);
    for (int i = 0; i < ZEL_AUDIO_DEBUG_DIALOG_ROWS; ++i)
    {
        // Each row owns eight ids: row 0 has 204 to 211, row 1 has 212 to 219. Apply_ computes the
        // same base. The row step is truncated before it is multiplied, so at scale 1.5 the rows
        // lie exactly 60 pixels apart. Captions that don't change share id 200.
        const int y = i * S(40), base = 204 + 8 * i;
        ZelDialogAddSunken(controls, base, S(5), y + S(35), S(75), S(18), 0);
        ZelDialogAddBar(controls, base + 1, S(90), y + S(35), S(180), S(18));
        ZelDialogAddSunken(controls, base + 2, S(280), y + S(35), S(30), S(18), 0);
        ZelDialogAddText(controls, 200, S(315), y + S(35), S(14), S(18), "ms", 0);
        ZelDialogAddText(controls, 200, S(340), y + S(20), S(50), S(18), "Overrun:", 1);
        ZelDialogAddText(controls, 200, S(340), y + S(40), S(50), S(18), "Underrun:", 1);
        ZelDialogAddSunken(controls, base + 3, S(400), y + S(20), S(50), S(18), 1);
        ZelDialogAddSunken(controls, base + 4, S(400), y + S(40), S(50), S(18), 1);
        ZelDialogAddText(controls, 200, S(450), y + S(20), S(14), S(18), "ms", 0);
        ZelDialogAddText(controls, 200, S(450), y + S(40), S(14), S(18), "ms", 0);
        ZelDialogAddText(controls, 200, S(87), y + S(54), S(8), S(12), "0", 0);
        ZelDialogAddText(controls, base + 5, S(130), y + S(54), S(25), S(12), "", 0);
        ZelDialogAddText(controls, base + 6, S(210), y + S(54), S(25), S(12), "", 0);
        ZelDialogAddText(controls, base + 7, S(260), y + S(54), S(25), S(12), "", 0);
    }
}

static void Apply_(ZelDialogControls* controls, const ZelAudioDebugDialogModel* m)
{
    ZelDialogSetText(controls, 202, m->playbackClock);
    ZelDialogSetText(controls, 203, m->capturerClock);
    for (int i = 0; i < ZEL_AUDIO_DEBUG_DIALOG_ROWS; ++i)
    {
        const ZelAudioDebugDialogRow* r = &m->rows[i];
        const int base = 204 + 8 * i;
        ZelDialogSetText(controls, base, r->name);
        ZelDialogSetBar(controls, base + 1, r->bar.range, r->bar.position, r->bar.color);
        ZelDialogSetText(controls, base + 2, r->level);
        ZelDialogSetText(controls, base + 3, r->overrun);
        ZelDialogSetText(controls, base + 4, r->underrun);
        ZelDialogSetText(controls, base + 5, r->lowerBound);
        ZelDialogSetText(controls, base + 6, r->upperBound);
        ZelDialogSetText(controls, base + 7, r->maximum);
    }
}

static void Ended_(ZelAudioDebugDialogWindow* w)
{
    std::lock_guard<std::mutex> hold(w->stateLock);
    w->windowHandle = 0;
    w->running = false;
    w->closing = false;
}

static uint32_t ZelAudioDebugDialogThread(ZelThread*, void* data)
{
    ZelAudioDebugDialog* dialog = static_cast<ZelAudioDebugDialog*>(data);
    ZelAudioDebugDialogWindow* w = dialog->window;
    ZelDialog ui;
    if (!ZelDialogCreate(&ui, "Audio Debug", 10, 10, 320, 145, 0, 0))
    {
        Ended_(w);
        return 1;
    }
    ZelDialogControls controls;
    BuildControls_(&controls, ZelWindowGetScaleFactorOfHandle(ui.window));
    {
        std::lock_guard<std::mutex> hold(w->modelLock);
        // Each opening starts from an empty model; a range of 1 with position 0 draws an empty
        // bar.
        memset(&w->model, 0, sizeof w->model);
        for (ZelAudioDebugDialogRow& row : w->model.rows)
            row.bar.range = 1;
        Apply_(&controls, &w->model);
    }
    ZelDialogShow(&ui, ZEL_TRUE);
    w->windowHandle = ui.window;
    ZelTime nextTick = ZelTimeGetCurrentMonotonicTime() + 1000 * 1000000LL;
    for (;;)
    {
        const int event = ZelDialogWait(&ui, w->wake[0], nextTick, &controls);
        // The byte 'c' comes from Hide through the wake pipe, the close event from the window
        // manager; both end the thread.
        if (event == ZEL_DIALOG_WAIT_CLOSE || event == 'c')
            break;
        if (event == ZEL_DIALOG_WAIT_TIMER)
        {
            // Adding to the old deadline and not to the current time keeps the one-second rhythm
            // free of drift from the time a refresh takes.
            nextTick += 1000 * 1000000LL;
            ZelAudioDebugDialogModel model;
            {
                // The refresh works on a copy so that GetModel isn't held up by it. No update is
                // lost, because after construction nothing but this thread writes the model.
                std::lock_guard<std::mutex> hold(w->modelLock);
                model = w->model;
            }
            ZelAudioDebugDialogRefresh(dialog, &model);
            ++model.refreshes;
            Apply_(&controls, &model);
            ZelDialogPaint(&ui, &controls);
            std::lock_guard<std::mutex> hold(w->modelLock);
            w->model = model;
        }
    }
    w->windowHandle = 0;
    ZelDialogDestroy(&ui);
    Ended_(w);
    return 0;
}

// Returns true at once for an open window. Otherwise true means only that the thread was started;
// the window may still fail to appear.
ZelBool ZelAudioDebugDialogShow(ZelAudioDebugDialog* dialog)
{
    ZelAudioDebugDialogWindow* w = dialog->window;
    std::lock_guard<std::mutex> serial(w->showLock);
    std::lock_guard<std::mutex> hold(w->stateLock);
    if (w->running && !w->closing)
        return ZEL_TRUE;
    if (w->running)
    {
        /* A window that is closing ends at once; the new one starts after it. */
        w->stateLock.unlock();
        // stateLock is given up for the join because the ending thread takes it in Ended_, and
        // taken again because the guard releases it on return.
        Join_(w);
        w->stateLock.lock();
    }
    Join_(w);
    char drain[16];
    // A Hide that came while the user was closing the window leaves a 'c' unread; without the
    // drain it would close the new window at once.
    while (read(w->wake[0], drain, sizeof drain) > 0)
    {
    }
    if (ZelThreadConstruct(&w->thread, "ZelAudioDebugDialog", 0, 0, ZelAudioDebugDialogThread, dialog) == NULL)
        return ZEL_FALSE;
    w->threadExists = true;
    // stateLock is still held, so a thread that fails straight away waits in Ended_ and its reset
    // isn't overwritten here.
    w->running = true;
    w->closing = false;
    if (!ZelThreadStart(&w->thread))
    {
        ZelThreadDestruct(&w->thread);
        w->threadExists = w->running = false;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Only asks and doesn't wait: the window goes when its thread reads the byte. closing keeps a
// second call from posting another one.
void ZelAudioDebugDialogHide(ZelAudioDebugDialog* dialog)
{
    ZelAudioDebugDialogWindow* w = dialog->window;
    std::lock_guard<std::mutex> hold(w->stateLock);
    if (!w->running || w->closing)
        return;
    w->closing = true;
    const char close = 'c';
    if (write(w->wake[1], &close, 1) != 1)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, -1, "Audio Debug: unable to ask the window to close");
}

// The result tells whether a window is open. The model is filled in either way, after closing with
// the last figures.
ZelBool ZelAudioDebugDialogGetModel(ZelAudioDebugDialog* dialog, ZelAudioDebugDialogModel* model)
{
    ZelAudioDebugDialogWindow* w = dialog->window;
    std::lock_guard<std::mutex> hold(w->modelLock);
    *model = w->model;
    return w->windowHandle.load() != 0;
}

unsigned long ZelAudioDebugDialogGetWindowHandle(ZelAudioDebugDialog* dialog)
{
    return dialog->window->windowHandle.load();
}
