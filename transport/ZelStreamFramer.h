#ifndef TRANSPORT_ZELSTREAMFRAMER_H
#define TRANSPORT_ZELSTREAMFRAMER_H

#include "transport/ZelSocket.h"

typedef struct ZelStreamFramer ZelStreamFramer;
typedef struct ZelSocketPacketInfo ZelSocketPacketInfo;

/* packet lies in the framer's receive buffer and is valid only during the call; info is always NULL. */
typedef void (*ZelStreamFramerPacketCallback)(void* userData, const uint8_t* packet, uint32_t length,
                                              ZelBool complete, const ZelSocketPacketInfo* info, void* callbackData);
/* True when the connection accepted the bytes. */
typedef ZelBool (*ZelStreamFramerSendFunction)(void* userData, const ZelTransportBuffer* buffers, uint32_t count,
                                               void* sendData);
/* Buffers the bytes and delivers every packet they complete; false on a broken stream. */
typedef ZelBool (*ZelStreamFramerParseFunction)(ZelStreamFramer* framer, void* userData, const void* bytes,
                                                uint32_t length, const ZelSocketPacketInfo* info,
                                                ZelStreamFramerPacketCallback callback, void* callbackData);
/* Sends one packet, or one piece of it where the framer allows pieces ("last" marks the final one). */
typedef ZelBool (*ZelStreamFramerFrameFunction)(ZelStreamFramer* framer, void* userData,
                                                const ZelTransportBuffer* buffers, uint32_t count, ZelBool last,
                                                ZelStreamFramerSendFunction send, void* sendData);
typedef void (*ZelStreamFramerResetFunction)(ZelStreamFramer* framer, void* userData);

/* The header that begins every framer record; the owner of a connection drives any framer through it.
   A framer may be destroyed from inside its own packet callback: the running Parse then returns true
   at once without touching the record. */
struct ZelStreamFramer
{
    ZelStreamFramerParseFunction Parse;
    ZelStreamFramerFrameFunction Frame;
    ZelStreamFramerResetFunction Reset;
    void* userData;
};

ZelStreamFramer* ZelStreamFramerConstruct(ZelStreamFramer* framer, ZelStreamFramerParseFunction parse,
                                          ZelStreamFramerFrameFunction frame, ZelStreamFramerResetFunction reset,
                                          void* userData);
void ZelStreamFramerDestruct(ZelStreamFramer* framer);
ZelBool ZelStreamFramerFrameBuffer(ZelStreamFramer* framer, const void* data, uint32_t length, ZelBool last,
                                   ZelStreamFramerSendFunction send, void* sendData);

#endif
