#include "signaling/ZelProtocolStackConfig.h"

#define ZEL_MS_ (1000LL * 1000)
#define ZEL_S_ (1000 * ZEL_MS_)

ZelProtocolStackConfig* ZelProtocolStackConfigConstructStream(ZelProtocolStackConfig* config)
{
    config->retransWindow = 0;
    config->requestTimeout = 30 * ZEL_S_;
    config->slowResponseWarning = 5 * ZEL_S_;
    config->initialRoundTrip = 0;
    config->minRetransTimeout = 0;
    config->maxRetransTimeout = 0;
    config->retransLimit = 0;
    config->appResponseTimeout = 29 * ZEL_S_;
    config->slowProcessingWarning = 5 * ZEL_S_;
    config->responseLinger = 0;
    config->compactNames = 1;
    config->packetDelay = 20 * ZEL_MS_;
    config->maxPacketSize = 0xFFFFFFFFu;
    config->maxTransactionsPerPacket = 16;
    return config;
}

ZelProtocolStackConfig* ZelProtocolStackConfigConstructDatagram(ZelProtocolStackConfig* config)
{
    ZelProtocolStackConfigConstructStream(config);
    config->retransWindow = 20 * ZEL_S_;
    config->initialRoundTrip = 2 * ZEL_S_;
    config->minRetransTimeout = 20 * ZEL_MS_;
    config->maxRetransTimeout = 5 * ZEL_S_;
    config->retransLimit = 3;
    config->responseLinger = 30 * ZEL_S_;
    config->maxPacketSize = 65536;
    return config;
}
