/*
 * Shows bandwidth figures and lists of sent and received media in a resizable X11 window. One
 * thread starts with the construction, creates the window hidden and keeps it until the
 * destruction; opening and closing merely map and unmap it. Show, Hide and the destruction post
 * the bytes 's', 'h' and 'q' into a pipe, and the thread handles them in order together with the
 * window's events. While shown, it refreshes a copy of the model each second, puts the values into
 * the controls, paints, and stores the model for GetModel under modelLock.
 */
#include "render/ZelClientStatisticsDialog.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTime.h"
#include "render/Platform/ZelDialogX11.h"
#include "render/ZelWindow.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

static const size_t kTemplateBytes_ = 2048;
static const int kMinimumWidth_ = 655;
static const int kMinimumHeight_ = 494;
static const int64_t kTimerNs_ = 1000 * 1000000LL;

/* Only the dialog's thread touches the X connection; Show, Hide and Destroy reach it through the
   wake pipe. */
struct ZelClientStatisticsDialogWindow
{
    uint8_t* templateMemory;
    std::atomic<unsigned long> windowHandle;
    // Written by the dialog's thread as it maps and unmaps the window, so it lags behind the
    // request.
    std::atomic<bool> shown;
    ZelThread thread;
    // Set only once the thread has really started; Show, Hide and the join depend on it.
    bool threadExists;
    int wake[2];
    std::mutex modelLock;
    ZelClientStatisticsDialogModel model;
};

// headings and widths run in parallel, one entry for each column; the widths are for scale 1.
struct ListColumns_
{
    int id;
    std::vector<const char*> headings;
    std::vector<int> widths;
};

static const ListColumns_ kReceivedVideo_ = {0,
                                             {"Participant", "Source Name", "Decoder", "Resolution",
                                              "Rec/Dec/Disp", "FIR/NACK", "Lost/Concealed", "Reordered",
                                              "Bitrate", "FEC"},
                                             {70, 75, 53, 65, 70, 60, 70, 70, 50, 50}};
static const ListColumns_ kReceivedAudio_ = {
    0,
    {"Participant", "Source Name", "Decoder", "Clock/Chan", "Lost/Concealed", "Reordered", "Bitrate"},
    {70, 75, 53, 55, 70, 70, 50}};
static const ListColumns_ kSentVideo_ = {
    0,
    {"Source Name", "Encoder", "Resolution", "Sampled/Encoded FPS", "FIR/NACK", "I-Frames", "RTT", "Bitrate"},
    {70, 53, 65, 70, 60, 60, 35, 50}};
static const ListColumns_ kSentAudio_ = {
    0, {"Source Name", "Encoder", "Clock/Chan", "Bitrate"}, {70, 53, 55, 50}};

// Maps the model's bandwidth entries to controls: 0 to 3 fill the TX Actual column from Video to
// Total, 4 is TX Avail, 5 to 8 are the RX Actual column and 9 is RX Avail. So bandwidth[9] lands
// in control 209.
static const int kBandwidthIds_[10] = {201, 202, 203, 204, 208, 210, 211, 212, 213, 209};

static ZelDialogControl* In_(ZelDialogControl* c, int parent)
{
    c->parent = parent;
    return c;
}

// x, y, w and h come in already scaled; only the column widths are scaled here.
static void AddList_(ZelDialogControls* controls, int parent, int id, int x, int y, int w, int h,
                     const ListColumns_& columns, float s)
{
    ZelDialogControl* c = In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_List, id, x, y, w, h, "", 0), parent);
    for (size_t i = 0; i < columns.headings.size(); ++i)
    {
        c->headings.push_back(columns.headings[i]);
        c->widths.push_back((int)(columns.widths[i] * s));
    }
}

/* At creation the controls take the places the dialog is designed with; once the user sizes it they
   follow the client's size. */
void ZelClientStatisticsDialogLayOut_(ZelDialogControls* controls, float s, int W, int H, ZelBool sized)
{
    auto S = [s](int v) { return (int)(v * s); };
    // Everything is built anew, which drops all texts and rows, so each call has to be followed by
    // Apply_ before the next paint.
    controls->items.clear();
    // Two boxes share the width: at scale 1 and W 655, half is 318, TX covers 11 to 329, and RX
    // starts at 332 and ends at 650, which leaves 5 pixels at the edge.
    const int half = (W - S(19)) / 2;
    ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Group, 226, S(11), S(9), sized ? W - S(22) : S(625), S(115),
                 "Bandwidth", 0);

    In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Group, 227, S(5), S(13), S(165), S(95), "TX", 0), 226);
    In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Text, 200, S(77), S(15), S(30), S(20), "Avail", 0), 227);
    In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Text, 200, S(119), S(15), S(30), S(20), "Actual", 0), 227);
    const char* labels[] = {"Video", "Audio", "Application", "Total"};
    for (int i = 0; i < 4; ++i)
    {
        In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Text, 200, S(5), S(30 + 15 * i), S(55), S(18),
                         labels[i], 1),
            227);
        In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Sunken, 201 + i, S(114), S(30 + 15 * i), S(40), S(13),
                         "0", 1),
            227);
    }
    In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Sunken, 208, S(70), S(75), S(40), S(13), "0", 1), 227);

    In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Group, 228, sized ? half + S(2) : S(313), S(13), S(106),
                     S(95), "RX", 0),
        226);
    In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Text, 200, S(15), S(15), S(30), S(20), "Avail", 0), 228);
    In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Text, 200, S(57), S(15), S(30), S(20), "Actual", 0), 228);
    In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Sunken, 209, S(10), S(75), S(40), S(13), "0", 1), 228);
    for (int i = 0; i < 4; ++i)
        In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Sunken, 210 + i, S(54), S(30 + 15 * i), S(40), S(13),
                         "0", 1),
            228);

    const int boxWidth = sized ? half : S(311), boxHeight = sized ? H - S(135) : S(325);
    ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Group, 229, S(11), S(125), boxWidth, boxHeight, "TX", 0);
    ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Group, 230, sized ? half + S(14) : S(325), S(125), boxWidth,
                 boxHeight, "RX", 0);
    // Three lists of equal height share a sized box. At scale 1 and H 494 the box is 359 high, h
    // is 274 / 3 = 91, and the lists start at 31, 141 and 251; the last ends at 342, inside the
    // box.
    const int m = S(9), h = sized ? (boxHeight - S(85)) / 3 : S(80), w = sized ? half - S(21) : S(290);
    const int audioY = sized ? h + S(50) : S(130), applicationY = sized ? 2 * h + S(50) + 19 : S(229);
    struct Box
    {
        int box, labels, lists, applicationLabelWidth;
        const ListColumns_ *video, *audio;
    };
    // Each box takes three label ids and three list ids in a row, for video, audio and
    // application. RX owns lists 220 to 222 and TX 223 to 225, which makes the model's lists 0 to
    // 2 received and 3 to 5 sent. The application list reuses the video columns.
    const Box boxes[] = {{229, 234, 223, sized ? 80 : 70, &kSentVideo_, &kSentAudio_},
                         {230, 231, 220, sized ? 40 : 80, &kReceivedVideo_, &kReceivedAudio_}};
    for (const Box& b : boxes)
    {
        In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Text, b.labels, m, S(15), S(40), S(20), "Video", 0),
            b.box);
        AddList_(controls, b.box, b.lists, m, S(31), w, h, *b.video, s);
        In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Text, b.labels + 1, m, audioY - S(16), S(40), S(20),
                         "Audio", 0),
            b.box);
        AddList_(controls, b.box, b.lists + 1, m, audioY, w, h, *b.audio, s);
        In_(ZelDialogAdd(controls, ZEL_DIALOG_CONTROL_Text, b.labels + 2, m, applicationY - S(16),
                         S(b.applicationLabelWidth), S(20), "Application", 0),
            b.box);
        AddList_(controls, b.box, b.lists + 2, m, applicationY, w, h, *b.video, s);
    }
}

static void Apply_(ZelDialogControls* controls, const ZelClientStatisticsDialogModel* m)
{
    for (int i = 0; i < 10; ++i)
        ZelDialogSetText(controls, kBandwidthIds_[i], m->bandwidth[i].c_str());
    for (int list = 0; list < ZEL_CLIENT_STATISTICS_LISTS; ++list)
        if (ZelDialogControl* c = ZelDialogFind(controls, 220 + list))
            c->rows = m->lists[list];
}

static uint32_t ZelClientStatisticsDialogThread(ZelThread*, void* data)
{
    ZelClientStatisticsDialog* dialog = static_cast<ZelClientStatisticsDialog*>(data);
    ZelClientStatisticsDialogWindow* w = dialog->window;
    ZelDialog ui;
    // On failure the handle stays zero and the thread ends, but threadExists stays true, so the
    // destruction still joins it.
    if (!ZelDialogCreate(&ui, "Client Statistics", 10, 10, 431, 300, kMinimumWidth_, kMinimumHeight_))
        return 1;
    const float s = ZelWindowGetScaleFactorOfHandle(ui.window);
    /* The window manager keeps the minimum only when the user sizes; the first size keeps it too. */
    ZelDialogResize(&ui, std::max(ui.width, kMinimumWidth_),
                    std::max(ui.height - (int)(28 * s), kMinimumHeight_));
    ZelDialogControls controls;
    ZelClientStatisticsDialogLayOut_(&controls, s, ui.width, ui.height, ZEL_FALSE);
    {
        std::lock_guard<std::mutex> hold(w->modelLock);
        /* assign(1, '0') rather than = "0", which GCC 12 misreads as a copy of unbounded length. */
        for (std::string& value : w->model.bandwidth)
            value.assign(1, '0');
        Apply_(&controls, &w->model);
    }
    w->windowHandle = ui.window;
    // No deadline while hidden: the wait then sleeps until an event or a command arrives.
    ZelTime nextTick = INT64_MAX;
    for (;;)
    {
        const int event = ZelDialogWait(&ui, w->wake[0], nextTick, &controls);
        if (event == 'q')
            break;
        if (event == 's' && !w->shown)
        {
            w->shown = true;
            ZelDialogShow(&ui, ZEL_TRUE);
            nextTick = ZelTimeGetCurrentMonotonicTime() + kTimerNs_;
        }
        else if ((event == 'h' || event == ZEL_DIALOG_WAIT_CLOSE) && w->shown)
        {
            // The close button is treated like 'h': the window is only unmapped and can be shown
            // again, and the timer stops.
            nextTick = INT64_MAX;
            ZelDialogShow(&ui, ZEL_FALSE);
            w->shown = false;
        }
        else if (event == ZEL_DIALOG_WAIT_SIZED)
        {
            /* Without a window manager nothing else holds the minimum. */
            if (ui.width < kMinimumWidth_ || ui.height < kMinimumHeight_)
                ZelDialogResize(&ui, std::max(ui.width, kMinimumWidth_),
                                std::max(ui.height, kMinimumHeight_));
            // The wait reports a new size without painting, even when it has read an expose too.
            // So the rebuilt controls get the stored values back and are painted here.
            ZelClientStatisticsDialogLayOut_(&controls, s, ui.width, ui.height, ZEL_TRUE);
            std::lock_guard<std::mutex> hold(w->modelLock);
            Apply_(&controls, &w->model);
            ZelDialogPaint(&ui, &controls);
        }
        else if (event == ZEL_DIALOG_WAIT_TIMER)
        {
            nextTick += kTimerNs_;
            ZelClientStatisticsDialogModel model;
            {
                std::lock_guard<std::mutex> hold(w->modelLock);
                model = w->model;
            }
            // Works on a private copy, so modelLock isn't held during the refresh; this thread
            // alone writes the model once it runs, so storing the copy back overwrites nothing
            // newer.
            ZelClientStatisticsDialogRefresh(dialog, &model);
            ++model.refreshes;
            Apply_(&controls, &model);
            ZelDialogPaint(&ui, &controls);
            std::lock_guard<std::mutex> hold(w->modelLock);
            w->model = std::move(model);
        }
    }
    w->windowHandle = 0;
    w->shown = false;
    ZelDialogDestroy(&ui);
    return 0;
}

// The pipe is non-blocking, so a full one costs the command and a log line but doesn't stall the
// caller.
static void Post_(ZelClientStatisticsDialogWindow* w, char command)
{
    if (write(w->wake[1], &command, 1) != 1)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, -1, "Client Statistics: unable to reach the window");
}

// A failure after the first allocation leaves a partly built window in dialog->window, and
// DestructWindow_ has to release it. Null template memory, wake ends of -1 and a false
// threadExists tell it what was never made.
ZelBool ZelClientStatisticsDialogConstructWindow_(ZelClientStatisticsDialog* dialog)
{
    void* memory = ZelAllocatorAllocate(dialog->allocator, sizeof(ZelClientStatisticsDialogWindow));
    if (memory == NULL)
        return ZEL_FALSE;
    ZelClientStatisticsDialogWindow* w = new (memory) ZelClientStatisticsDialogWindow();
    w->windowHandle = 0;
    w->shown = false;
    w->threadExists = false;
    w->wake[0] = w->wake[1] = -1;
    w->model.refreshes = 0;
    // Must be set before the thread starts, because the thread finds its window through it.
    dialog->window = w;
    w->templateMemory = static_cast<uint8_t*>(ZelAllocatorAllocate(dialog->allocator, kTemplateBytes_));
    if (w->templateMemory == NULL)
        return ZEL_FALSE;
    memset(w->templateMemory, 0, kTemplateBytes_);
    if (pipe2(w->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, -1, "Client Statistics: unable to create a pipe: %s", strerror(errno));
        w->wake[0] = w->wake[1] = -1;
        return ZEL_FALSE;
    }
    if (ZelThreadConstruct(&w->thread, "ZelClientStatisticsDialog", 0, 0, ZelClientStatisticsDialogThread,
                           dialog) == NULL)
        return ZEL_FALSE;
    if (!ZelThreadStart(&w->thread))
    {
        ZelThreadDestruct(&w->thread);
        return ZEL_FALSE;
    }
    w->threadExists = true;
    return ZEL_TRUE;
}

void ZelClientStatisticsDialogDestructWindow_(ZelClientStatisticsDialog* dialog)
{
    ZelClientStatisticsDialogWindow* w = dialog->window;
    if (w == NULL)
        return;
    if (w->threadExists)
    {
        // 'h' unmaps the window and stops the timer, 'q' then ends the loop; the pipe must stay
        // open until the join because the thread polls it.
        Post_(w, 'h');
        Post_(w, 'q');
        ZelThreadJoin(&w->thread);
        ZelThreadDestruct(&w->thread);
    }
    if (w->wake[0] >= 0)
    {
        close(w->wake[0]);
        close(w->wake[1]);
    }
    if (w->templateMemory != NULL)
        ZelAllocatorDeallocate(dialog->allocator, w->templateMemory, kTemplateBytes_);
    w->~ZelClientStatisticsDialogWindow();
    ZelAllocatorDeallocate(dialog->allocator, w, sizeof *w);
    dialog->window = NULL;
}

// Posts a request and returns without waiting for the window to appear. Showing a window that is
// already shown changes nothing.
void ZelClientStatisticsDialogShow(ZelClientStatisticsDialog* dialog)
{
    if (dialog != NULL && dialog->window != NULL && dialog->window->threadExists)
        Post_(dialog->window, 's');
}

void ZelClientStatisticsDialogHide(ZelClientStatisticsDialog* dialog)
{
    if (dialog != NULL && dialog->window != NULL && dialog->window->threadExists)
        Post_(dialog->window, 'h');
}

void ZelClientStatisticsDialogGetModel(ZelClientStatisticsDialog* dialog,
                                       ZelClientStatisticsDialogModel* model)
{
    std::lock_guard<std::mutex> hold(dialog->window->modelLock);
    *model = dialog->window->model;
}

// Non-zero from the creation of the window on, even while it is hidden.
unsigned long ZelClientStatisticsDialogGetWindowHandle(ZelClientStatisticsDialog* dialog)
{
    return dialog->window->windowHandle.load();
}

ZelBool ZelClientStatisticsDialogIsShown(ZelClientStatisticsDialog* dialog)
{
    return dialog->window->shown.load() ? ZEL_TRUE : ZEL_FALSE;
}
