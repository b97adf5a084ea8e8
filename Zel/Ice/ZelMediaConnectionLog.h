#ifndef ZEL_ICE_ZELMEDIACONNECTIONLOG_H
#define ZEL_ICE_ZELMEDIACONNECTIONLOG_H

#include "Zel/Os/ZelTypes.h"

/* The log categories of the media-connection module, shared by the payload formatting, header
   extension, bandwidth, loss, RED, ranking and FEC code. */
typedef enum ZelMediaConnectionLogCategory
{
    ZEL_MEDIACONNECTION_LOG_MediaPayload = 0,
    ZEL_MEDIACONNECTION_LOG_MediaConnection,
    ZEL_MEDIACONNECTION_LOG_DelayDiffTracker,
    ZEL_MEDIACONNECTION_LOG_Aba,
    ZEL_MEDIACONNECTION_LOG_AbaAlgorithm,
    ZEL_MEDIACONNECTION_LOG_TfrcLoss,
    ZEL_MEDIACONNECTION_LOG_RedRtp,
    ZEL_MEDIACONNECTION_LOG_EnergyRanker,
    ZEL_MEDIACONNECTION_LOG_Fec,
    ZEL_MEDIACONNECTION_LOG_Count
} ZelMediaConnectionLogCategory;

/* The module-table entry: registers all nine; false when any registration fails. Nothing to stop. */
ZelBool ZelMediaConnectionLogInitialize(void);
/* The registered number, or -1 before the first start (logging with -1 is dropped). */
int ZelMediaConnectionGetLogCategory(ZelMediaConnectionLogCategory which);

#endif
