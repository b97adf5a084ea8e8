#ifndef API_DEVICES_QUILOREMOTESPEAKERIMPL_H
#define API_DEVICES_QUILOREMOTESPEAKERIMPL_H

/* The remote speaker of a room or call and the streams through which local microphones send to it:
   what the microphones, rooms, calls and the endpoint reach of them. */

#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelProperties.h"
#include "api/include/quilo/QuiloLocalMicrophone.h"
#include "api/include/quilo/QuiloRemoteSpeaker.h"
#include "api/include/quilo/QuiloRoom.h"
#include "api/include/quilo/QuiloStats.h"
#include "audio/ZelAudioFrame.h"

typedef ZelSharedPtr QuiloRemoteSpeakerStream;
typedef ZelSharedPtr ZelCall;
typedef ZelSharedPtr ZelRoom;

struct QuiloRemoteSpeakerImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    void* userData;
    ZelString id;
    ZelString name;
    ZelWeakPtr call;
    QuiloRoomWeakRef room;
    ZelBool enabled;
    ZelMutex lock;
    /* The same room as a plain weak pointer, the form the endpoint's listeners look rooms up by. */
    ZelWeakPtr roomPlain;
};

struct QuiloRemoteSpeakerStreamImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    ZelAllocator* allocator;
    void* userData;
    ZelString name;
    QuiloAudioCapability capability;
    QuiloRemoteSpeaker remoteSpeaker;
    ZelLocalSource localSource;
    ZelProperties mediaProperties;
    ZelBool started;
};

QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructFromCall(QuiloRemoteSpeaker* speaker, const QuiloCall* call,
                                                        ZelAllocator* allocator);
QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructInRoom(QuiloRemoteSpeaker* speaker, const QuiloRoom* room,
                                                        ZelAllocator* allocator);
void QuiloRemoteSpeakerImplDestruct(QuiloRemoteSpeakerImpl* impl);
/* Clears enabled: the room's or call's media went, and with it the streams' sources. */
ZelBool QuiloRemoteSpeakerDisable(QuiloRemoteSpeaker* speaker);
/* The client-layer call of a live owner, else NULL. */
const ZelCall* QuiloRemoteSpeakerGetZelCall_(const QuiloRemoteSpeaker* speaker);
/* A counted handle of the client-layer room while the room lives, else NULL. */
ZelRoom* QuiloRemoteSpeakerGetZelRoom_(const QuiloRemoteSpeaker* speaker, ZelRoom* out);
/* The speaker of a call, else of a room; NULL with neither. */
QuiloRemoteSpeakerImpl* QuiloRemoteSpeakerImplConstructAfterSharedPtr(QuiloRemoteSpeakerImpl* impl,
                                                                      const QuiloRemoteSpeaker* handle,
                                                                      const QuiloCall* call,
                                                                      const QuiloRoom* room,
                                                                      ZelAllocator* allocator);
void QuiloRemoteSpeakerRelease_(QuiloRemoteSpeakerImpl* impl);

/* description may be NULL (a microphone gives none). */
QuiloRemoteSpeakerStream* QuiloRemoteSpeakerStreamConstruct(QuiloRemoteSpeakerStream* stream,
                                                            const QuiloRemoteSpeaker* speaker, const ZelString* name,
                                                            const ZelSource* description, ZelAllocator* allocator);
void QuiloRemoteSpeakerStreamImplDestruct(QuiloRemoteSpeakerStreamImpl* impl);
ZelBool QuiloRemoteSpeakerStreamStart(QuiloRemoteSpeakerStream* stream);
ZelBool QuiloRemoteSpeakerStreamIsForRemoteSpeaker(const QuiloRemoteSpeakerStream* stream,
                                                   const QuiloRemoteSpeaker* speaker);
ZelBool QuiloRemoteSpeakerStreamSetCapability(QuiloRemoteSpeakerStream* stream, const QuiloAudioCapability* capability);
/* The sample rate and channel count of the encoder that sends the stream. */
ZelBool QuiloRemoteSpeakerStreamSetAudioFormat_(QuiloRemoteSpeakerStream* stream, uint32_t sampleRate,
                                                uint32_t channels);
const ZelString* QuiloRemoteSpeakerStreamGetName_(const QuiloRemoteSpeakerStream* stream);
ZelBool QuiloRemoteSpeakerStreamSendAudioFrame(QuiloRemoteSpeakerStream* stream, const ZelAudioFrame* frame);
ZelBool QuiloRemoteSpeakerGetStreamStats(const QuiloRemoteSpeakerStream* stream, QuiloRemoteSpeakerStreamStats* stats);
ZelBool QuiloRemoteSpeakerStreamSetPaused(QuiloRemoteSpeakerStream* stream, ZelBool paused);
ZelBool QuiloRemoteSpeakerStreamSetSignalType(QuiloRemoteSpeakerStream* stream, ZelBool unprocessed);
/* The stream's source in the client core, for the tests; NULL when it has none. */
ZelLocalSource* QuiloRemoteSpeakerStreamGetLocalSource_(QuiloRemoteSpeakerStream* stream);

/* What the speaker needs of calls. */
extern "C" const ZelString* QuiloCallGetId(const QuiloCall* call); /* public: QuiloCall.h */
const ZelCall* QuiloCallGetZelCall(const QuiloCall* call);

#endif
