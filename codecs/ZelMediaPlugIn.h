#ifndef CODECS_ZELMEDIAPLUGIN_H
#define CODECS_ZELMEDIAPLUGIN_H

#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* Codec plug-ins: each codec is an encoder plug-in behind a ZelMediaEncoderOps table and a decoder
   plug-in behind a ZelMediaDecoderOps table, one static table of each per codec. Every plug-in
   object begins with ZelMediaEncoder or ZelMediaDecoder, which the core reads directly; the core
   holds a reference around every call it makes into a plug-in. */

typedef struct ZelMediaEncoder ZelMediaEncoder;
typedef struct ZelMediaDecoder ZelMediaDecoder;
typedef struct ZelDataBuffer ZelDataBuffer;
typedef struct ZelRtpHeader ZelRtpHeader;
typedef struct ZelRtcpReportBlock ZelRtcpReportBlock;
typedef struct ZelShowParameters ZelShowParameters;
typedef struct ZelProperties ZelProperties;
typedef struct ZelVideoResolutionAndRate ZelVideoResolutionAndRate;
typedef struct ZelResourceManager ZelResourceManager;
typedef struct ZelRezeRecommendation ZelRezeRecommendation;

/* What an encoder hands with each encoded payload. */
typedef struct ZelEncodedFrameInfo
{
    uint32_t timestampIncrement; /* RTP timestamp advance from the previous packet, clock-rate units */
    uint8_t marker;
    uint8_t fecProtect;
    uint8_t fecGroupEnd; /* last packet of a protected group */
    ZelTime captureTime; /* ns */
    uint8_t cachePacket; /* keep for retransmission */
    uint8_t keyFrame;
    uint8_t keyFrameStart;
    uint32_t protectionClass;
    uint8_t priority;
} ZelEncodedFrameInfo;

/* A format of slot 13's question, and its answer in kbit/s. */
typedef struct ZelMediaEncoderVideoFormat
{
    uint32_t width;
    uint32_t height;
    uint32_t framesPerSecond;
} ZelMediaEncoderVideoFormat;

typedef struct ZelMediaEncoderBitRateRange
{
    uint32_t high;
    uint32_t low;
} ZelMediaEncoderBitRateRange;

typedef void (*ZelMediaEncoderRezeCallback)(ZelResourceManager* manager, const ZelRezeRecommendation* recommendation);

/* Instead of the owning sender: (encoder, encoded payload, its information, the context the encoder
   delivered with, which is the codec context it was built with); its result is what the host answers the
   encoder. */
typedef int32_t (*ZelMediaEncoderDeliveryCallback)(ZelMediaEncoder* encoder, const ZelDataBuffer* packet,
                                                   const ZelEncodedFrameInfo* info, void* context);
/* Instead of the owning sender's sent rate: (encoder, the encoder's sendRateContext) -> bits per second. */
typedef uint32_t (*ZelMediaEncoderSendRateCallback)(ZelMediaEncoder* encoder, void* context);
/* Instead of the owning receiver: (decoded frame, value); its result is what the host answers the decoder. */
typedef ZelBool (*ZelMediaDecoderDeliveryCallback)(const ZelSharedPtr* frame, void* value);

/* Slots in table order; the object is the first argument of all but Construct, 3, 4 and 26.
   A slot documented as optional may be NULL. */
typedef struct ZelMediaEncoderOps
{
    /* host, medium (a ZelMedia handle), owning sender, codec context from the codec table. */
    ZelMediaEncoder* (*Construct)(void* host, const ZelSharedPtr* media, void* owner, void* context,
                                  ZelAllocator* allocator);
    void (*Destruct)(ZelMediaEncoder* encoder);
    ZelBool (*SendFrame)(ZelMediaEncoder* encoder, const ZelSharedPtr* frame);
    ZelBool (*GetPreferredInputFormats)(void* ignored, ZelVector<ZelMediaFormat>* formats);
    ZelBool (*GetInputFormats)(void* ignored, ZelVector<ZelMediaFormat>* formats);
    void (*SetServerParams)(ZelMediaEncoder* encoder, const ZelShowParameters* parameters);
    void (*SetRezeInput)(ZelMediaEncoder* encoder, const ZelString* source, ZelMediaEncoderRezeCallback callback,
                         ZelResourceManager* callbackData, const ZelVideoResolutionAndRate* current,
                         const ZelVector<ZelVideoResolutionAndRate>* inputs);
    void (*SetGracefulDegradationLevel)(ZelMediaEncoder* encoder, uint32_t kind, uint32_t enable);
    void (*SetTargetBitRate)(ZelMediaEncoder* encoder, uint32_t bitsPerSecond);
    uint32_t (*GetFrameRate)(ZelMediaEncoder* encoder);
    uint32_t (*GetNominalBitRate)(ZelMediaEncoder* encoder);
    uint32_t (*GetPreferredBitRate)(ZelMediaEncoder* encoder);
    void (*GetBitRateRange)(ZelMediaEncoder* encoder, uint32_t* minimum, uint32_t* maximum);
    void (*GetBitRateRangeForFormat)(ZelMediaEncoder* encoder, const ZelMediaEncoderVideoFormat* format,
                                     uint32_t temporalLayers, ZelMediaEncoderBitRateRange* out);
    int32_t (*GetEncodeCapacity)(ZelMediaEncoder* encoder);
    uint32_t (*GetPacketCacheSize)(ZelMediaEncoder* encoder); /* 0: no cache */
    ZelBool (*AcceptsRetransmission)(ZelMediaEncoder* encoder, uint16_t sequenceNumber);
    void (*ProcessFir)(ZelMediaEncoder* encoder);
    void (*ProcessReceiverReport)(ZelMediaEncoder* encoder, uint32_t value, const ZelRtcpReportBlock* report);
    void (*Reset)(ZelMediaEncoder* encoder);
    void (*Stop)(ZelMediaEncoder* encoder); /* optional */
    void (*SetThresholdCrossed)(ZelMediaEncoder* encoder, ZelBool crossed);
    int32_t (*ReservedA)(ZelMediaEncoder* encoder);
    void (*ReservedB)(ZelMediaEncoder* encoder);
    void (*Pause)(ZelMediaEncoder* encoder);
    void (*Resume)(ZelMediaEncoder* encoder);
    /* True: the session adds an "rtx" medium of the same clock rate to the receive media. */
    ZelBool (*UsesRtx)(const ZelSharedPtr* media);
    uint32_t (*GetCurrentQuality)(ZelMediaEncoder* encoder); /* 0 to 4 */
    void (*SetPacketInterval)(ZelMediaEncoder* encoder, uint32_t interval);        /* optional, audio */
    void (*SetDiscontinuousTransmission)(ZelMediaEncoder* encoder, ZelBool flag); /* optional, audio */
    void (*SetProperties)(ZelMediaEncoder* encoder, const ZelProperties* properties); /* optional, audio */
} ZelMediaEncoderOps;

typedef struct ZelMediaDecoderOps
{
    /* host, medium, owning receiver, codec context from the codec table. */
    ZelMediaDecoder* (*Construct)(void* host, const ZelSharedPtr* media, void* owner, void* context,
                                  ZelAllocator* allocator);
    void (*Destruct)(ZelMediaDecoder* decoder);
    /* The packet's bytes are the frame's payload under "#PKT". */
    ZelBool (*Decode)(ZelMediaDecoder* decoder, const ZelRtpHeader* header, const ZelSharedPtr* frame);
    int32_t (*ReservedA)(ZelMediaDecoder* decoder);
    void (*ReservedB)(ZelMediaDecoder* decoder);
    int32_t (*GetDecodeCapacity)(ZelMediaDecoder* decoder); /* optional */
    uint32_t (*GetNackWindowSize)(ZelMediaDecoder* decoder); /* optional: a window of 0 */
} ZelMediaDecoderOps;

static_assert(sizeof(ZelMediaEncoderOps) == 31 * sizeof(void*), "31 encoder slots");
static_assert(sizeof(ZelMediaDecoderOps) == 7 * sizeof(void*), "7 decoder slots");

/* The head of every plug-in object. referenceCount changes only under lock. */
struct ZelMediaEncoder
{
    ZelSharedPtr media; /* the negotiated medium the object was built for */
    ZelMutex lock;
    int32_t referenceCount;
    const ZelMediaEncoderOps* ops;
    void* owner; /* the sending side */
    ZelMediaEncoderDeliveryCallback deliveryCallback;
    ZelMediaEncoderSendRateCallback sendRateCallback;
    void* sendRateContext;
};

struct ZelMediaDecoder
{
    ZelSharedPtr media;
    ZelMutex lock;
    int32_t referenceCount;
    const ZelMediaDecoderOps* ops;
    void* owner; /* the receiving side */
    ZelMediaDecoderDeliveryCallback deliveryCallback;
};

template <typename Head, typename Ops>
inline Head* ZelMediaPlugInHeadConstruct_(Head* head, const ZelSharedPtr* media, const Ops* ops, void* owner)
{
    if (ZelMutexConstruct(&head->lock) == NULL)
        return NULL;
    ZelSharedPtrConstructCopy(&head->media, media);
    head->referenceCount = 1;
    head->ops = ops;
    head->owner = owner;
    head->deliveryCallback = NULL;
    if constexpr (requires { head->sendRateCallback; })
    {
        head->sendRateCallback = NULL;
        head->sendRateContext = NULL;
    }
    return head;
}

template <typename Head>
inline void ZelMediaPlugInHeadHold_(Head* head)
{
    ZelMutexLock(&head->lock);
    ++head->referenceCount;
    ZelMutexUnlock(&head->lock);
}

/* The last release calls the table's Destruct after the lock is left. */
template <typename Head>
inline void ZelMediaPlugInHeadRelease_(Head* head)
{
    ZelMutexLock(&head->lock);
    int32_t left = --head->referenceCount;
    ZelMutexUnlock(&head->lock);
    if (left == 0)
        head->ops->Destruct(head);
}

/* Count 1, no delivery callback. NULL when the lock cannot be made. */
inline ZelMediaEncoder* ZelMediaEncoderConstruct(ZelMediaEncoder* encoder, const ZelSharedPtr* media,
                                                 const ZelMediaEncoderOps* ops, void* owner)
{
    return ZelMediaPlugInHeadConstruct_(encoder, media, ops, owner);
}

/* For the plug-in's Destruct: gives back what construction took. */
inline void ZelMediaEncoderDestruct(ZelMediaEncoder* encoder)
{
    ZelSharedPtrDestruct(&encoder->media);
    ZelMutexDestruct(&encoder->lock);
}

inline void ZelMediaEncoderHold(ZelMediaEncoder* encoder)
{
    ZelMediaPlugInHeadHold_(encoder);
}

inline void ZelMediaEncoderRelease(ZelMediaEncoder* encoder)
{
    ZelMediaPlugInHeadRelease_(encoder);
}

inline ZelMediaDecoder* ZelMediaDecoderConstruct(ZelMediaDecoder* decoder, const ZelSharedPtr* media,
                                                 const ZelMediaDecoderOps* ops, void* owner)
{
    return ZelMediaPlugInHeadConstruct_(decoder, media, ops, owner);
}

inline void ZelMediaDecoderDestruct(ZelMediaDecoder* decoder)
{
    ZelSharedPtrDestruct(&decoder->media);
    ZelMutexDestruct(&decoder->lock);
}

inline void ZelMediaDecoderHold(ZelMediaDecoder* decoder)
{
    ZelMediaPlugInHeadHold_(decoder);
}

inline void ZelMediaDecoderRelease(ZelMediaDecoder* decoder)
{
    ZelMediaPlugInHeadRelease_(decoder);
}

#endif
