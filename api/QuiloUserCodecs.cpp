#include "api/QuiloUser.h"

#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelRemoteSource.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/ZelTestHook.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/devices/QuiloRemoteMicrophoneImpl.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "codecs/ZelMediaPlugIn.h"

/* The client core reports every encoder and decoder it builds for a room's or call's media; the
   public objects learn of them here, on the thread that built them. */

namespace
{

const char* CStr_(const ZelString* text)
{
    return text != NULL && ZelStringCStr(text) != NULL ? ZelStringCStr(text) : "";
}

const ZelMedia* Media_(const ZelSharedPtr* media)
{
    return media->object != NULL ? ZelSharedPtr_ZelMediaGet(media) : NULL;
}

const char* CodecName_(const ZelMedia* media)
{
    return media != NULL ? CStr_(&media->encodingName) : "";
}

} // namespace

void QuiloUserOnEncoderCreated(ZelClientUser*, const ZelSource* source, void* encoder, void* userData)
{
    ZelMediaEncoder* made = static_cast<ZelMediaEncoder*>(encoder);
    if (source == NULL || made == NULL)
        return;
    /* The source's owner reference is the weak self of the stream that feeds it. */
    const ZelWeakPtr* owner = static_cast<const ZelWeakPtr*>(ZelClientSenderGetSourceOwner(made));
    if (owner == NULL)
        return;
    const ZelMedia* media = Media_(&made->media);
    if (source->type == ZEL_SOURCETYPE_InteractiveVideo || source->type == ZEL_SOURCETYPE_NoninteractiveVideo)
    {
        QuiloRemoteRendererStream stream;
        if (ZelSharedPtrConstructFromWeakPtr(&stream, owner) == NULL)
            return;
        if (stream.object != NULL)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserOnEncoderCreated %p for QuiloRemoteRendererStream:%s codec:%s",
                             encoder, CStr_(QuiloRemoteRendererStreamGetName(&stream)), CodecName_(media));
            QuiloRemoteRendererStreamOnEncoderCreated(&stream, encoder);
        }
        ZelSharedPtrDestruct(&stream);
    }
    else if (source->type == ZEL_SOURCETYPE_InteractiveAudio)
    {
        QuiloRemoteSpeakerStream stream;
        if (ZelSharedPtrConstructFromWeakPtr(&stream, owner) == NULL)
            return;
        if (stream.object != NULL && media != NULL)
        {
            QuiloRemoteSpeakerStreamSetAudioFormat_(&stream, media->clockRate, media->channels);
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                             "QuiloUserOnEncoderCreated %p for QuiloRemoteSpeakerStream:%s codec:%s sampleRate:%d "
                             "channels:%d",
                             encoder, CStr_(QuiloRemoteSpeakerStreamGetName_(&stream)), CodecName_(media),
                             (int)media->clockRate, (int)media->channels);
            /* The microphones capture for what their encoders take. */
            QuiloUserLocked_ locked(userData);
            if (locked.impl != NULL)
                QuiloEndpointReconfigureLocalMicrophones(&locked.impl->endpoint);
        }
        ZelSharedPtrDestruct(&stream);
    }
}

void QuiloUserOnDecoderCreated(ZelClientUser*, const ZelRemoteSource* source, void* decoder, void*)
{
    const ZelMediaDecoder* made = static_cast<const ZelMediaDecoder*>(decoder);
    if (source == NULL || source->object == NULL || made == NULL)
        return;
    const ZelMedia* media = Media_(&made->media);
    /* The source's device handle is its participant's, freed by a removal on another thread: a reference
       of our own, taken under the participant's lock, keeps the device through the calls below. */
    ZelSharedPtr held;
    QuiloParticipantCopySourceDevice_(source, &held);
    ZEL_TEST_HOOK("QuiloUserOnDecoderCreated");
    ZelSharedPtr* device = &held;
    switch (ZelRemoteSourceGetType(source))
    {
    case ZEL_SOURCETYPE_InteractiveVideo:
        if (device->object == NULL)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloUserOnDecoderCreated %p for Invalid camera codec:%s", decoder,
                             CodecName_(media));
        else
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserOnDecoderCreated %p for QuiloRemoteCamera:%s codec:%s",
                             decoder, CStr_(QuiloRemoteCameraGetFullName(device)), CodecName_(media));
        break;
    case ZEL_SOURCETYPE_NoninteractiveVideo:
        if (device->object != NULL)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserOnDecoderCreated %p for QuiloRemoteWindowShare:%s codec:%s",
                             decoder, CStr_(QuiloRemoteWindowShareGetFullName(device)), CodecName_(media));
        break;
    case ZEL_SOURCETYPE_InteractiveAudio:
        if (device != NULL && device->object != NULL && media != NULL)
        {
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO,
                             "QuiloUserOnDecoderCreated %p for QuiloRemoteMicrophone:%s codec:%s sampleRate:%d "
                             "channels:%d",
                             decoder, CStr_(QuiloRemoteMicrophoneGetFullName_(device)), CodecName_(media),
                             (int)media->clockRate, (int)media->channels);
            QuiloRemoteMicrophoneOnDecoderCreated_(device, made);
        }
        break;
    default:
        break;
    }
    ZelSharedPtrDestruct(&held);
}
