#include "schemas/Protocol/ZelSignalingSession.h"

#include "model/ZelNameTable.h"

static const char* const statusNames_[] = {
    "OK", "Unauthorized", "Busy", "Glare", "Shutting down", "Out of resources", "Miscellaneous error",
};

static const char* const reasonNames_[] = {
    "Connection failure",  "No response",        "Protocol violation",        "Unauthorized",
    "Remote is busy",      "Rejected due to glare", "Remote reject",          "Remote terminated",
    "Expired",             "Miscellaneous local error", "Miscellaneous remote error", "Terminate completed",
};

const char* ZelSignalingSessionStatusGetName(ZelSignalingSessionStatus status)
{
    return ZelNameTableToString(statusNames_, ZEL_ARRAY_SIZE(statusNames_), status);
}

const char* ZelSignalingSessionTerminationReasonGetName(ZelSignalingSessionTerminationReason reason)
{
    return ZelNameTableToString(reasonNames_, ZEL_ARRAY_SIZE(reasonNames_), reason);
}
