#include "Zel/Rtp/ZelRtp.h"

#include "Zel/Ice/ZelIceModule.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "Zel/Rtp/ZelRateShaper.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTransport.h"

static ZelLogCategoryCache gRtpCategories_[] = {
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRtp", "The Real-Time Transport Protocol (RTP)"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRtcp", "The Real-Time Tranpsort Control Protocol (RTCP), ordinary traffic"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRtcpFeedback",
                                "Real-Time Tranpsort Control Protocol (RTCP) feedback (AVPF) traffic"),
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelRtpNack", "Real-Time Tranpsort Control Protocol (RTCP) NACK feedback traffic"),
};

int ZelRtpGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gRtpCategories_[0]);
}

int ZelRtcpGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gRtpCategories_[1]);
}

int ZelRtcpFeedbackGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gRtpCategories_[2]);
}

int ZelRtpNackGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gRtpCategories_[3]);
}

static ZelBool ZelRtpRegisterLogCategories_(void)
{
    for (ZelLogCategoryCache& category : gRtpCategories_)
        if (ZelLogCategoryCacheGet(&category) < 0)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static int32_t gRtpStartCount_ = 0;

/* A slot kept in the start order for a module that has nothing to set up. */
static ZelBool ZelRtpReservedInitialize_(void)
{
    return ZEL_TRUE;
}

static void ZelRtpReservedUninitialize_(void) {}

static const ZelModuleTableEntry kRtpModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelStunModuleInitialize, ZelStunModuleUninitialize},
    {ZelIceModuleInitialize, ZelIceModuleUninitialize},
    {ZelRateShaperInitialize, ZelRateShaperUninitialize},
    {ZelRtpReservedInitialize_, ZelRtpReservedUninitialize_},
    {ZelRtpRegisterLogCategories_, NULL},
};

ZelBool ZelRtpInitialize(void)
{
    return ZelModuleTableInitialize(kRtpModuleTable_, ZEL_ARRAY_SIZE(kRtpModuleTable_), &gRtpStartCount_);
}

void ZelRtpUninitialize(void)
{
    ZelModuleTableUninitialize(kRtpModuleTable_, ZEL_ARRAY_SIZE(kRtpModuleTable_), &gRtpStartCount_);
}

typedef struct ZelRtpStaticPayloadType_
{
    uint8_t payloadType;
    const char* encodingName;
    uint32_t clockRate;
    uint8_t channels;
} ZelRtpStaticPayloadType_;

static constexpr ZelRtpStaticPayloadType_ kStaticPayloadTypes_[] = {
    {0, "PCMU", 8000, 1},   {3, "GSM", 8000, 1},    {4, "G723", 8000, 1},   {5, "DVI4", 8000, 1},
    {6, "DVI4", 16000, 1},  {7, "LPC", 8000, 1},    {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},
    {10, "L16", 44100, 2},  {11, "L16", 44100, 1},  {12, "QCELP", 8000, 1}, {13, "CN", 8000, 1},
    {14, "MPA", 90000, 1},  {15, "G728", 8000, 1},  {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},  {25, "CelB", 90000, 1}, {26, "JPEG", 90000, 1}, {28, "nv", 90000, 1},
    {31, "H261", 90000, 1}, {32, "MPV", 90000, 1},  {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
};
static_assert(ZEL_ARRAY_SIZE(kStaticPayloadTypes_) == 24, "RFC 3551 assigns 24 static payload types");

int32_t ZelRtpGetStaticPayloadType(const char* encodingName, uint32_t clockRate, uint32_t channels)
{
    if (channels == 0)
        channels = 1;
    for (const ZelRtpStaticPayloadType_& row : kStaticPayloadTypes_)
        if (row.clockRate == clockRate && row.channels == channels &&
            ZelCStrCompareNoCase(row.encodingName, encodingName) == 0)
            return row.payloadType;
    return -1;
}
