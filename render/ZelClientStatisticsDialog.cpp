/*
 * Collects a room's bandwidth and sources through a table of functions and formats them as text
 * cells for six lists. A refresh fills the received lists 0 to 2 and the sent lists 3 to 5,
 * reusing the rows of the previous refresh. Creation goes through the registered table or one
 * passed in, and the dialog then owns the room context until it is destroyed. The source and
 * participant vectors in the dialog are scratch space for a refresh, so refreshes of one dialog
 * must not overlap.
 */
#include "render/ZelClientStatisticsDialog.h"

#include "Zel/Os/ZelLog.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <new>

// Holds the pointer, not a copy, so the registered table must stay valid for as long as dialogs
// can be created. It is atomic because registering and creating may happen on different threads.
static std::atomic<const ZelClientStatisticsDialogFunctions*> roomFunctions_{nullptr};

static const size_t kCellChars_ = 50;

// The attribute lets the compiler check the arguments against the format string.
static std::string Cell_(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string Cell_(const char* format, ...)
{
    // vsnprintf cuts longer output to fit this buffer and terminates it, after which the cell is
    // shortened to kCellChars_.
    char text[80];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string cell(text);
    if (cell.size() > kCellChars_)
        cell.resize(kCellChars_);
    return cell;
}

static std::string Text_(const std::string& text)
{
    return text.size() > kCellChars_ ? text.substr(0, kCellChars_) : text;
}

static std::string Loss_(uint32_t fraction, int32_t concealed)
{
    // The fraction counts in units of 1/2^32, so 2147483648 with 3 concealed gives "50.0/3".
    // Multiplying by 100.0 first moves the sum into double, where it cannot overflow 32 bits.
    return Cell_("%.1f/%i", fraction * 100.0 / 4294967296.0, concealed);
}

// Builds four cells for audio and eight for video and application. A source without media gets
// empty cells rather than fewer, so the later columns keep their place. Divisions truncate: a bit
// rate of 1999 shows as 1.
static std::vector<std::string> SentRow_(const ZelClientStatisticsDialogSource& s)
{
    const std::string encoder = s.hasMedia ? Text_(s.encodingName) : std::string();
    if (s.mediaKind == ZEL_CLIENT_STATISTICS_AUDIO)
        return {Text_(s.name), encoder, s.hasMedia ? Cell_("%i/%i", s.clockRate, s.channels) : std::string(),
                Cell_("%i", (int)(s.bitRate / 1000))};
    return {Text_(s.name),
            encoder,
            Cell_("%i x %i", s.width, s.height),
            Cell_("%i/%i", s.frameRates[0], s.frameRates[1]),
            Cell_("%i/%i", s.fir, s.nack),
            Cell_("%i", s.iFrames),
            Cell_("%i", (int)(s.roundTripNs / 1000000)),
            Cell_("%i", (int)(s.bitRate / 1000))};
}

static std::vector<std::string> ReceivedRow_(const std::string& participant,
                                             const ZelClientStatisticsDialogSource& s)
{
    const std::string decoder = s.hasMedia ? Text_(s.encodingName) : std::string();
    // A negative count is shown as 0.
    const int32_t reordered = std::max(s.reordered, 0);
    if (s.mediaKind == ZEL_CLIENT_STATISTICS_AUDIO)
        return {Text_(participant),
                Text_(s.name),
                decoder,
                s.hasMedia ? Cell_("%i/%i", s.clockRate, s.channels) : std::string(),
                Loss_(s.lossFraction, s.concealed),
                Cell_("%i", reordered),
                Cell_("%i", (int)(s.bitRate / 1000))};
    return {Text_(participant),
            Text_(s.name),
            decoder,
            Cell_("%i x %i", s.width, s.height),
            Cell_("%i/%i/%i", s.frameRates[0], s.frameRates[1], s.frameRates[2]),
            Cell_("%i/%i", s.fir, s.nack),
            Loss_(s.lossFraction, s.concealed),
            Cell_("%i", reordered),
            Cell_("%i", (int)(s.bitRate / 1000)),
            Cell_("%i", s.fec)};
}

// Maps an unknown media kind to -1 so that the caller skips the source. Without this check a
// received source of kind 3 would land in the sent video list, and a sent one would index list 6,
// past the end of the array.
static int Kind_(int mediaKind)
{
    return mediaKind >= ZEL_CLIENT_STATISTICS_VIDEO && mediaKind <= ZEL_CLIENT_STATISTICS_APPLICATION
               ? mediaKind
               : -1;
}

void ZelClientStatisticsDialogRefresh(ZelClientStatisticsDialog* dialog,
                                      ZelClientStatisticsDialogModel* model)
{
    int32_t values[10] = {0};
    // The function may have written some values before it failed, so they are all set back to
    // zero.
    if (dialog->functions.bandwidth != NULL && !dialog->functions.bandwidth(dialog->room, values))
        std::fill(values, values + 10, 0);
    for (int i = 0; i < 10; ++i)
        model->bandwidth[i] = Cell_("%i", values[i] / 1000);

    // Counts the rows written per list in this refresh. Rows left from the last refresh are
    // overwritten in place and new ones are appended only beyond them.
    size_t used[ZEL_CLIENT_STATISTICS_LISTS] = {0};
    auto put = [&](int list, std::vector<std::string> row)
    {
        std::vector<std::vector<std::string>>& rows = model->lists[list];
        if (used[list] < rows.size())
            rows[used[list]] = std::move(row);
        else
            rows.push_back(std::move(row));
        ++used[list];
    };

    dialog->localSources.clear();
    if (dialog->functions.localSources != NULL)
        dialog->functions.localSources(dialog->room, &dialog->localSources);
    // Sent lists follow the three received ones, so sent audio, kind 1, goes to list 4.
    for (const ZelClientStatisticsDialogSource& s : dialog->localSources)
        if (Kind_(s.mediaKind) >= 0)
            put(3 + s.mediaKind, SentRow_(s));
    dialog->localSources.clear();

    dialog->remoteParticipants.clear();
    if (dialog->functions.remoteParticipants != NULL)
        dialog->functions.remoteParticipants(dialog->room, &dialog->remoteParticipants);
    // Sorting by name keeps rows from moving about when the room reports participants in another
    // order. The sort is stable, so participants with equal names stay in the order reported. The
    // comparison goes by char value, which puts "Zoe" before "adam".
    std::stable_sort(dialog->remoteParticipants.begin(), dialog->remoteParticipants.end(),
                     [](const ZelClientStatisticsDialogParticipant& a,
                        const ZelClientStatisticsDialogParticipant& b) { return a.name < b.name; });
    for (const ZelClientStatisticsDialogParticipant& p : dialog->remoteParticipants)
        for (const ZelClientStatisticsDialogSource& s : p.sources)
            if (Kind_(s.mediaKind) >= 0)
                put(s.mediaKind, ReceivedRow_(p.name, s));
    dialog->remoteParticipants.clear();

    // Drops the rows this refresh did not reach: a list that had five rows and received three is
    // cut to three.
    for (int list = 0; list < ZEL_CLIENT_STATISTICS_LISTS; ++list)
        model->lists[list].resize(used[list]);
}

void ZelClientStatisticsDialogSetRoomFunctions(const ZelClientStatisticsDialogFunctions* functions)
{
    roomFunctions_ = functions;
}

// Takes over the context whatever the outcome: if creation fails, the context is released before
// NULL is returned, so the caller must not release it again.
ZelClientStatisticsDialog* ZelClientStatisticsDialogCreateWithFunctions(
    void* context, const ZelClientStatisticsDialogFunctions* functions, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelClientStatisticsDialog));
    if (memory == NULL)
    {
        if (functions->release != NULL)
            functions->release(context);
        return NULL;
    }
    ZelClientStatisticsDialog* dialog = new (memory) ZelClientStatisticsDialog();
    dialog->room = context;
    // The table is copied, so the dialog does not depend on the caller's table after this.
    dialog->functions = *functions;
    dialog->window = NULL;
    dialog->allocator = allocator;
    if (!ZelClientStatisticsDialogConstructWindow_(dialog))
    {
        // Destroy also runs ZelClientStatisticsDialogDestructWindow_, which therefore has to cope
        // with a window whose construction failed.
        ZelClientStatisticsDialogDestroy(dialog);
        return NULL;
    }
    return dialog;
}

ZelClientStatisticsDialog* ZelClientStatisticsDialogCreate(const ZelRoom* room, ZelAllocator* allocator)
{
    // Read once, so that the table checked here is also the one used below, even if another is
    // registered meanwhile.
    const ZelClientStatisticsDialogFunctions* functions = roomFunctions_;
    if (functions == NULL || functions->acquire == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, -1, "Client Statistics: the room gives no statistics");
        return NULL;
    }
    void* context = functions->acquire(room);
    if (context == NULL)
        return NULL;
    return ZelClientStatisticsDialogCreateWithFunctions(context, functions, allocator);
}

void ZelClientStatisticsDialogDestroy(ZelClientStatisticsDialog* dialog)
{
    if (dialog == NULL)
        return;
    // The window's thread must end first, because a refresh on it calls the room through the
    // context released next.
    ZelClientStatisticsDialogDestructWindow_(dialog);
    if (dialog->functions.release != NULL)
        dialog->functions.release(dialog->room);
    // Saved before the destructor ends the life of the dialog's fields; the memory is still to be
    // returned to this allocator.
    ZelAllocator* allocator = dialog->allocator;
    dialog->~ZelClientStatisticsDialog();
    ZelAllocatorDeallocate(allocator, dialog, sizeof *dialog);
}
