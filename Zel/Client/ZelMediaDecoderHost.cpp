/*
 * Turns a decoder plug-in's calls into calls on the receiver kept in the decoder's owner field.
 * Decoded frames can go to an application callback instead, but requests, time queries and counts
 * still go to the receiver. No state is kept here: the loss and concealment counts live in the
 * receiver and are raised with atomic adds.
 */
#include "Zel/Client/ZelMediaDecoderHost.h"

#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Ice/ZelMedia.h"

// The owner is an untyped pointer, so it must hold a ZelClientReceiver or nothing; the cast checks
// neither.
static ZelClientReceiver* Receiver_(ZelMediaDecoder* decoder)
{
    return static_cast<ZelClientReceiver*>(decoder->owner);
}

ZelBool ZelMediaDecoderHostHasFrameCallback(ZelMediaDecoder* decoder)
{
    return decoder->deliveryCallback != NULL;
}

ZelBool ZelMediaDecoderHostDeliverFrame(ZelMediaDecoder* decoder, const ZelSharedPtr* frame, void* value)
{
    // The callback comes first and its result is returned as is, so the receiver never sees that
    // frame. Only this path uses value.
    if (decoder->deliveryCallback != NULL)
        return decoder->deliveryCallback(frame, value);
    // With neither a callback nor a receiver the frame is not delivered, and the plug-in hears
    // false.
    if (Receiver_(decoder) == NULL)
        return ZEL_FALSE;
    ZelClientReceiverProcessMedia(Receiver_(decoder), frame);
    // True says that the frame was handed over, not how the receiver dealt with it.
    return ZEL_TRUE;
}

void ZelMediaDecoderHostCountDecodedFrame(ZelMediaDecoder* decoder, ZelBool interpolated)
{
    ZelClientReceiverCountDecodedFrame(Receiver_(decoder), interpolated);
}

void ZelMediaDecoderHostAddToCounter(ZelMediaDecoder* decoder, uint32_t index, uint32_t amount)
{
    ZelClientReceiverAddDecoderCount(Receiver_(decoder), index, amount);
}

void* ZelMediaDecoderHostGetThreadPool(ZelMediaDecoder* decoder)
{
    return ZelClientReceiverGetThreadPool(Receiver_(decoder));
}

void ZelMediaDecoderHostSendFir(ZelMediaDecoder* decoder)
{
    ZelClientReceiverSendFir(Receiver_(decoder));
}

void ZelMediaDecoderHostClearFir(ZelMediaDecoder* decoder)
{
    ZelClientReceiverClearFir(Receiver_(decoder));
}

ZelBool ZelMediaDecoderHostSendNack(ZelMediaDecoder* decoder, uint32_t sequenceNumber)
{
    return ZelClientReceiverSendNack(Receiver_(decoder), sequenceNumber);
}

ZelBool ZelMediaDecoderHostClearNack(ZelMediaDecoder* decoder, uint32_t sequenceNumber)
{
    return ZelClientReceiverClearNack(Receiver_(decoder), sequenceNumber);
}

ZelTime ZelMediaDecoderHostTimestampToTime(ZelMediaDecoder* decoder, uint32_t timestamp)
{
    return ZelClientReceiverTimestampToTime(Receiver_(decoder), timestamp);
}

ZelTime ZelMediaDecoderHostGetElapsedTime(ZelMediaDecoder* decoder, uint32_t timestamp)
{
    // The clock rate comes from the decoder's own media, and a decoder without media passes 0.
    const ZelMedia* media = ZelSharedPtr_ZelMediaGet(&decoder->media);
    return ZelClientReceiverGetElapsedTime(Receiver_(decoder), timestamp, media != NULL ? media->clockRate : 0);
}

void ZelMediaDecoderHostCountLost(ZelMediaDecoder* decoder, uint32_t count)
{
    // Needs an attached receiver, as its counter is reached directly. The atomic add keeps counts
    // from concurrent decoder threads from overwriting each other.
    Receiver_(decoder)->packetsLost.fetch_add(count);
}

void ZelMediaDecoderHostCountRecovered(ZelMediaDecoder* decoder, uint32_t count)
{
    // Adds to the lost count: 3 lost and then 2 recovered raise packetsLost by 5.
    ZelMediaDecoderHostCountLost(decoder, count);
}

void ZelMediaDecoderHostCountConcealed(ZelMediaDecoder* decoder, uint32_t count)
{
    Receiver_(decoder)->packetsConcealed.fetch_add(count);
}
