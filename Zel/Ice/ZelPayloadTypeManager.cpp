/*
 * Hands out RTP payload-type numbers for one connection and applies them to a local description. A
 * single request tries the wanted number, then the format's static number, then the next free
 * entry of a fixed table. Derive runs such requests for a whole list in three passes: known or
 * echoed formats, then deferred ones, then the rebuilt list. The used array ties it all together,
 * since each number is checked and marked there.
 */
#include "Zel/Ice/ZelPayloadTypeManager.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Rtp/ZelRtp.h"

#include <string.h>

// Holds each number the constructor leaves free exactly once: 128 minus 3 minus 32 makes 93. The
// dynamic range 96 to 127 comes first. The last four entries, 10, 11, 34 and 0, lie behind the
// backward start, so only the forward walk reaches them.
static const uint8_t kOrder_[ZEL_PAYLOAD_TYPE_ORDER_COUNT] = {
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114,
    115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 63,  62,  61,  60,  59,  58,
    57,  56,  55,  54,  53,  52,  51,  50,  49,  48,  47,  46,  45,  44,  43,  42,  41,  40,  39,
    38,  37,  36,  35,  30,  29,  27,  24,  23,  22,  21,  20,  33,  32,  31,  28,  26,  25,  18,
    17,  16,  15,  14,  13,  12,  9,   8,   7,   6,   5,   4,   3,   10,  11,  34,  0};

/* Where the walk of FEC and retransmission formats starts: the entry 3. */
static const int32_t kBackwardStart_ = 88;

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_MediaConnection);
}

const uint8_t* ZelPayloadTypeManagerGetOrder(void)
{
    return kOrder_;
}

ZelPayloadTypeManager* ZelPayloadTypeManagerConstruct(ZelPayloadTypeManager* manager)
{
    memset(manager->used, 0, sizeof manager->used);
    /* Reserved or taken by RTCP packet types when multiplexed (RFC 5761). */
    manager->used[1] = manager->used[2] = manager->used[19] = 1;
    // With the marker bit set, these numbers look like RTCP packet types 192 to 223; type 200, for
    // instance, would read as payload type 72.
    for (uint32_t n = 64; n <= 95; ++n)
        manager->used[n] = 1;
    manager->forward = 0;
    manager->backward = kBackwardStart_;
    return manager;
}

void ZelPayloadTypeManagerDestruct(ZelPayloadTypeManager*) {}

static ZelBool IsRepairFormat_(const ZelMedia* format)
{
    const char* name = ZelStringCStr(&format->encodingName);
    // Any other name, "red" included, is numbered like a codec.
    return ZelCStrCompareNoCase(name, "ulpfec") == 0 || ZelCStrCompareNoCase(name, "rtx") == 0;
}

static uint32_t Take_(ZelPayloadTypeManager* manager, uint32_t number)
{
    manager->used[number] = 1;
    return number;
}

uint32_t ZelPayloadTypeManagerGetPayloadType(ZelPayloadTypeManager* manager, const ZelMedia* format, uint32_t wanted)
{
    // ZEL_PAYLOAD_TYPE_NONE is 128 and skips this step. A wanted number that is taken is no
    // failure; the format gets another one below.
    if (wanted < 128)
    {
        if (!manager->used[wanted])
            return Take_(manager, wanted);
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Could not echo remote payload type");
    }
    int32_t fixed =
        ZelRtpGetStaticPayloadType(ZelStringCStr(&format->encodingName), format->clockRate, format->channels);
    // A negative result means the format has no static number. One taken here is marked used, so
    // the table walks pass over it later.
    if (fixed >= 0 && fixed < 128 && !manager->used[fixed])
        return Take_(manager, (uint32_t)fixed);
    if (!IsRepairFormat_(format))
    {
        // The index only moves on, so skipped entries are not looked at again. If 96 was echoed on
        // a new manager, the first walk skips it, returns 97 and leaves forward at 2.
        while (manager->forward < ZEL_PAYLOAD_TYPE_ORDER_COUNT)
        {
            uint32_t number = kOrder_[manager->forward++];
            if (!manager->used[number])
                return Take_(manager, number);
        }
    }
    else
    {
        // On a new manager the first repair format gets 3 and the next one 4. The index is signed
        // so that it can drop below 0 and end the walk.
        while (manager->backward >= 0)
        {
            uint32_t number = kOrder_[manager->backward--];
            if (!manager->used[number])
                return Take_(manager, number);
        }
    }
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Exhausted payload types on connection");
    return ZEL_PAYLOAD_TYPE_NONE;
}

/* Remembers the number for the format; NONE leaves it without one. */
static ZelBool Enter_(ZelHashMap_ZelMediaInt* assigned, const ZelSharedPtr* format, uint32_t number)
{
    // Running out of numbers counts as success here; the format is simply missing from the map and
    // drops out of the list later.
    if (number == ZEL_PAYLOAD_TYPE_NONE)
        return ZEL_TRUE;
    ZelKeyValue<ZelSharedPtr, uint32_t> byFormat = {*format, number};
    return ZelHashMapInsert(assigned, &byFormat).first != NULL;
}

ZelBool ZelPayloadTypeManagerDerive(ZelPayloadTypeManager* manager, ZelHashMap_ZelMediaInt* assigned,
                                    ZelConnection* local, const ZelConnection* remote)
{
    if (ZelVectorSize(&local->payloadTypes) == 0)
        return ZEL_TRUE;
    ZelVector<ZelConnectionPayloadType> pairs;
    ZelVector<ZelSharedPtr> deferred;
    ZelVectorConstructDefault(&pairs, local->allocator);
    ZelVectorConstructDefault(&deferred, local->allocator);
    ZelBool ok = ZEL_TRUE;
    for (const ZelConnectionPayloadType* p = local->payloadTypes.begin; ok && p != local->payloadTypes.end; ++p)
    {
        if (ZelHashMap_ZelMediaIntFind(assigned, &p->format) != NULL)
            continue;
        uint32_t wanted = ZEL_PAYLOAD_TYPE_NONE;
        if (remote != NULL)
        {
            const uint32_t* theirs =
                ZelHashMap_ZelMediaIntFind((ZelHashMap_ZelMediaInt*)&remote->formatToNumber, &p->format);
            if (theirs == NULL)
            {
                // Echoed numbers get first pick. If an unknown format stood before one the remote
                // numbers 96, numbering it at once could take 96 and spoil the echo.
                ok = ZelVectorPushBack(&deferred, &p->format);
                continue;
            }
            wanted = *theirs;
        }
        ok = Enter_(assigned, &p->format,
                    ZelPayloadTypeManagerGetPayloadType(manager, ZelSharedPtr_ZelMediaGet(&p->format), wanted));
    }
    for (const ZelSharedPtr* f = deferred.begin; ok && f != deferred.end; ++f)
        ok = Enter_(assigned, f,
                    ZelPayloadTypeManagerGetPayloadType(manager, ZelSharedPtr_ZelMediaGet(f), ZEL_PAYLOAD_TYPE_NONE));
    /* The list keeps its preference order; formats left without a number leave it. */
    for (const ZelConnectionPayloadType* p = local->payloadTypes.begin; ok && p != local->payloadTypes.end; ++p)
    {
        const uint32_t* number = ZelHashMap_ZelMediaIntFind(assigned, &p->format);
        if (number == NULL)
            continue;
        ZelConnectionPayloadType entry = {*number, p->format};
        ok = ZelVectorPushBack(&pairs, &entry);
    }
    // The description changes only after all passes succeed, but numbers already entered in
    // assigned stay there after a failure.
    if (ok)
        ok = ZelConnectionSetPayloadTypes(local, &pairs);
    ZelVectorDestruct(&deferred);
    ZelVectorDestruct(&pairs);
    return ok;
}
