/*
 * Passes an encoder plug-in's frames and questions to the sender kept in the instance's owner
 * field. Frames and the send rate each have a callback of their own that takes precedence, so one
 * can be replaced without the other. Without a sender each call falls back to a fixed answer.
 */
#include "Zel/Client/ZelMediaEncoderHost.h"

#include "Zel/Client/ZelClientSender.h"

static ZelClientSender* Sender_(ZelMediaEncoder* instance)
{
    return static_cast<ZelClientSender*>(instance->owner);
}

int32_t ZelMediaEncoderHostDeliverFrame(ZelMediaEncoder* instance, const ZelDataBuffer* frame,
                                        const ZelEncodedFrameInfo* info, void* context, uint32_t restart)
{
    // The callback gets the instance and the codec context but not the restart flag, which only
    // the sender is told of.
    if (instance->deliveryCallback != NULL)
        return instance->deliveryCallback(instance, frame, info, context);
    // With neither a callback nor a sender the frame goes nowhere and the result is 0.
    if (Sender_(instance) == NULL)
        return 0;
    return (int32_t)ZelClientSenderSendEncodedFrame(Sender_(instance), frame, info, context, restart != 0);
}

uint32_t ZelMediaEncoderHostGetSendRate(ZelMediaEncoder* instance)
{
    // This callback is handed the context stored beside it, not the codec context that frames are
    // delivered with.
    if (instance->sendRateCallback != NULL)
        return instance->sendRateCallback(instance, instance->sendRateContext);
    return Sender_(instance) != NULL ? ZelClientSenderGetSendBitRate(Sender_(instance)) : 0;
}

ZelBool ZelMediaEncoderHostSetPacketCacheSize(ZelMediaEncoder* instance, uint32_t size)
{
    // The sender is tested first, so without one the size is not applied and the answer is false.
    return Sender_(instance) != NULL && ZelClientSenderSetPacketCacheSize(Sender_(instance), size);
}

uint8_t ZelMediaEncoderHostGetPayloadType(ZelMediaEncoder* instance)
{
    // The sender looks the number up by the instance's media; 255 is the answer when no sender is
    // attached.
    return Sender_(instance) != NULL ? ZelClientSenderFindPayloadType(Sender_(instance), &instance->media) : 255;
}
