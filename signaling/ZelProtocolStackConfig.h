#ifndef SIGNALING_ZELPROTOCOLSTACKCONFIG_H
#define SIGNALING_ZELPROTOCOLSTACKCONFIG_H

#include "Zel/Os/ZelTypes.h"

/* Timing and packing of one transport registration or tunnel; every remote points at the copy it
   was created from. Durations are nanoseconds. */
typedef struct ZelProtocolStackConfig
{
    ZelTime retransWindow;        /* no resend is scheduled later than this after the first send */
    ZelTime requestTimeout;       /* an unanswered request ends this long after its creation */
    ZelTime slowResponseWarning;
    ZelTime initialRoundTrip;     /* seeds the estimator before the first sample */
    ZelTime minRetransTimeout;
    ZelTime maxRetransTimeout;
    uint32_t retransLimit;        /* resends of a request; above 0 responses are acknowledged too */
    ZelTime appResponseTimeout;   /* how long the application has to answer a received request */
    ZelTime slowProcessingWarning;
    ZelTime responseLinger;       /* a sent response waits this long for its ack; acked numbers are kept as long */
    uint8_t compactNames;
    ZelTime packetDelay;          /* 0 sends every packet at once */
    uint32_t maxPacketSize;       /* envelope included */
    uint32_t maxTransactionsPerPacket;
} ZelProtocolStackConfig;

ZelProtocolStackConfig* ZelProtocolStackConfigConstructStream(ZelProtocolStackConfig* config);
ZelProtocolStackConfig* ZelProtocolStackConfigConstructDatagram(ZelProtocolStackConfig* config);

#endif
