#ifndef ZEL_CLIENT_ZELLOCALSOURCE_H
#define ZEL_CLIENT_ZELLOCALSOURCE_H

#include "Zel/Client/ZelAudioSourceConstraints.h"
#include "Zel/Client/ZelClientContainers.h"
#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelVideoSourceConstraints.h"
#include "Zel/Ice/ZelConnection.h"

/* One outgoing stream of a room, call or local participant. Its owner numbers it and hears of it
   through the host table; while enabled the owner's media session sends it through a sender. */

typedef struct ZelClientMediaSession ZelClientMediaSession;

/* The owner's table; `object` is the first argument of every slot. */
typedef struct ZelLocalSourceHost
{
    uint32_t (*getNumber)(void* object, const ZelLocalSource* source);                  /* 0 */
    void (*add)(void* object, const ZelLocalSource* source);                            /* 1 */
    void (*remove)(void* object, const ZelLocalSource* source);                         /* 2 */
    void (*update)(void* object, const ZelLocalSource* source);                         /* 3 */
    /* 4: the index of the entry to send with; one outside the list means the first. */
    uint32_t (*chooseCodec)(void* object, const ZelLocalSource* source,
                            const ZelVector<ZelConnectionPayloadType>* entries);
    void* object;
} ZelLocalSourceHost;

#define ZEL_LOCALSOURCE_STATE_ENABLING 0
#define ZEL_LOCALSOURCE_STATE_ENABLED 1
#define ZEL_LOCALSOURCE_STATE_DISABLING 2
#define ZEL_LOCALSOURCE_STATE_IDLE 3

/* Constraints: kind 0 video, kind 1 another (audio) source; only the payload of the kind is built. */
typedef struct ZelLocalSourceConstraints
{
    uint32_t kind;
    ZelVideoSourceConstraints video;
    ZelAudioSourceConstraints other;
} ZelLocalSourceConstraints;

typedef struct ZelLocalSourceImpl
{
    ZelMutex lock;
    ZelSource description;
    int32_t state;
    ZelLocalSourceConstraints constraints;
    ZelClientMediaSession* mediaSession;
    ZelClientSender* sender; /* while enabled, with a reference of its own */
    ZelLocalSourceHost host;
    uint32_t maxEncodeBitRate; /* all ones: unset */
    void* deviceData;
    ZelAllocator* allocator;
    ZelLocalSource* registeredHandle; /* the handle copy a registration keeps; NULL when idle */
} ZelLocalSourceImpl;

/* Given constraints are copied with their context set to deviceData; without them the type decides
   their kind. */
ZelLocalSource* ZelLocalSourceConstruct(ZelLocalSource* handle, int32_t type,
                                        const ZelLocalSourceConstraints* constraints, const char* name,
                                        void* deviceData, ZelClientMediaSession* session,
                                        const ZelLocalSourceHost* host, ZelAllocator* allocator);

const ZelSource* ZelLocalSourceGetSource(const ZelLocalSource* source);
const char* ZelLocalSourceGetIdCStr(const ZelLocalSource* source);
const char* ZelLocalSourceGetNameCStr(const ZelLocalSource* source);
int32_t ZelLocalSourceGetType(const ZelLocalSource* source);
uint32_t ZelLocalSourceGetFirstNumber(const ZelLocalSource* source);
void* ZelLocalSourceGetDeviceData(const ZelLocalSource* source);
uint32_t ZelLocalSourceGetMaxEncodeBitRate(const ZelLocalSource* source);
const ZelLocalSourceConstraints* ZelLocalSourceGetConstraints(const ZelLocalSource* source);

/* The description, under the source's lock; false when a copy fails. */
ZelBool ZelLocalSourceGetProperties(ZelLocalSource* source, ZelVector<ZelStringPair>* out);
ZelBool ZelLocalSourceSetProperties(ZelLocalSource* source, const ZelVector<ZelStringPair>* properties);
/* Replaces the value of the first property of that name, else appends. */
ZelBool ZelLocalSourceSetProperty(ZelLocalSource* source, const char* name, const char* value);
ZelBool ZelLocalSourceSetSignalType(ZelLocalSource* source, const char* signalType);
/* NULL empties the control's name: the source offers no control. */
ZelBool ZelLocalSourceSetControl(ZelLocalSource* source, const ZelRemoteControl* control);
void ZelLocalSourceSetProcessingFlag(ZelLocalSource* source, uint8_t processing);
/* Appends a copy of the description, as owners build their published source lists. */
ZelBool ZelLocalSourceAppendDescription(ZelLocalSource* source, ZelVector<ZelSource>* sources);
/* Takes the kind; only the payload of that kind is copied (kind 1 has none of its own). */
ZelBool ZelLocalSourceSetConstraints(ZelLocalSource* source, const ZelLocalSourceConstraints* constraints);
/* Host slot 3: the owner republishes the changed description. */
void ZelLocalSourceUpdate(ZelLocalSource* source);

/* A status of the session's registration, or 4 when the source is not idle. */
uint32_t ZelLocalSourceEnable(ZelLocalSource* source);
void ZelLocalSourceDisable(ZelLocalSource* source);
/* The public devices' name for taking a started source out of the media session. */
void ZelLocalSourceStop(ZelLocalSource* source);
void ZelLocalSourceShow_(ZelLocalSource* source, const ZelShowParameters* parameters);
void ZelLocalSourceHide_(ZelLocalSource* source);
int32_t ZelLocalSourceEncodeFrame(ZelLocalSource* source, const ZelSharedPtr* frame);
ZelBool ZelLocalSourceSelectCodec(ZelLocalSource* source, const ZelSharedPtr* media, uint32_t payloadType);
void ZelLocalSourceApplyNegotiatedMedia(ZelLocalSource* source, const ZelVector<ZelConnection>* connections);
void ZelLocalSourceSetMaxEncodeBitRate(ZelLocalSource* source, uint32_t bitRate);

/* Sender access: false or NULL without a sender. */
ZelBool ZelLocalSourceGetStats(ZelLocalSource* source, ZelClientSenderStats* out);
ZelBool ZelLocalSourceGetMedia(ZelLocalSource* source, ZelSharedPtr* out);
ZelBool ZelLocalSourceGetFecEnabled(ZelLocalSource* source, uint8_t* out);
ZelBool ZelLocalSourceSetFecEnabled(ZelLocalSource* source, uint8_t enabled);
ZelBool ZelLocalSourceRequestKeyFrame(ZelLocalSource* source);
ZelBool ZelLocalSourceSetInteractive(ZelLocalSource* source, ZelBool interactive);
ZelClientSender* ZelLocalSourceGetSender(ZelLocalSource* source);
ZelBool ZelLocalSourceSetSenderConnection(ZelLocalSource* source, const ZelMediaConnection* connection);
/* The sender's current encoder with a reference for the caller, or NULL. */
ZelMediaEncoder* ZelLocalSourceGetEncoder(ZelLocalSource* source);
void ZelLocalSourceReleaseEncoder(ZelLocalSource* source, ZelMediaEncoder* encoder);

/* For the owners (rooms and calls). A copy of the handle of that id from the list, under the
   owner's lock. */
ZelBool ZelLocalSourceFindById_(const ZelVector_ZelLocalSource* sources, const ZelString* id, ZelLocalSource* out);
/* A video source's constraints joining, changing in and leaving the owner's resource manager. */
void ZelLocalSourceAddConstraints_(const ZelLocalSource* source, ZelClientMediaSession* session);
void ZelLocalSourceUpdateConstraints_(const ZelLocalSource* source, ZelClientMediaSession* session);
void ZelLocalSourceRemoveConstraints_(const ZelLocalSource* source, ZelClientMediaSession* session);

/* For the hosts: hands over the local description `sendOnce` builds (false when it could not) until
   no other was asked for while it was built and handed over. Descriptions built on two threads (a
   source enabled while the answer to the peer's update is built) can reach the session in the other
   order, and the older would take back a source the newer announced, which the peer would then never
   hear of. `asked` counts the descriptions asked for, under `lock`. */
template <typename SendOnce>
void ZelLocalSourceSendLatestDescription_(ZelMutex* lock, uint64_t* asked, SendOnce sendOnce)
{
    uint64_t mine;
    {
        ZelMutexHold hold(lock);
        mine = ++*asked;
    }
    while (sendOnce())
    {
        ZelMutexHold hold(lock);
        if (*asked == mine)
            return;
        mine = *asked;
    }
}

#endif
