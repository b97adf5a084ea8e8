#include "api/QuiloClientLog.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"
#include "Zel/Client/ZelRoomRequests.h"
#include "Zel/Ice/ZelMedia.h"

#include <string.h>

#include <string>

namespace
{

std::string Id_(QuiloRoomImpl* impl)
{
    ZelMutexHold hold(&impl->stateLock);
    return std::string(ZelStringCStr(&impl->id), ZelStringLength(&impl->id));
}

/* The public participant a client participant carries, locked; false when it has none or it is gone. */
bool PublicOf_(const ZelRemoteParticipant* remote, QuiloParticipant* out, bool* had)
{
    ZelBool linked = ZEL_FALSE;
    const bool found = QuiloParticipantConstructFromRemote_(out, remote, &linked) != ZEL_FALSE;
    *had = linked != ZEL_FALSE;
    return found;
}

bool Reported_(const QuiloParticipant* participant)
{
    return !QuiloParticipantIsLocal(participant) && !QuiloParticipantIsHidden(participant) &&
           !QuiloParticipantIsRecording(participant);
}

void EraseFirst_(ZelVector<ZelSharedPtr>* list, const ZelString* id)
{
    for (ZelSharedPtr* p = list->begin; p != list->end; ++p)
    {
        const ZelString* other = QuiloParticipantGetId(p);
        if (other != NULL && ZelStringEqual(other, id))
        {
            ZelVectorErase(list, p);
            return;
        }
    }
}

} // namespace

void QuiloRoomAddParticipantCallback(ZelClientUser*, const ZelRoom* clientRoom, const ZelRemoteParticipant* remote,
                                     void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL || remote == NULL)
        return;
    QuiloParticipant participant;
    if (QuiloParticipantConstructInRoom(&participant, &impl->self, remote, impl->allocator) == NULL)
        return;
    bool inserted = false;
    {
        ZelMutexHold hold(&impl->participantsLock);
        ZelHashMapEntry<ZelString, QuiloParticipant> entry;
        ZelStringConstructCopy(&entry.key, QuiloParticipantGetId(&participant));
        ZelSharedPtrConstructCopy(&entry.value, &participant);
        inserted = ZelHashMapInsert(&impl->participants, &entry).second;
        ZelSharedPtrDestruct(&entry.value);
        ZelStringDestruct(&entry.key);
    }
    if (!inserted)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomAddParticipantCallback DUPLICATE %p %s > %s",
                         static_cast<void*>(impl), Id_(impl).c_str(), ZelRemoteParticipantGetNameCStr(remote));
        QuiloParticipantStopMedia_(&participant);
        QuiloParticipantDestruct(&participant);
        return;
    }
    QuiloParticipantLinkRemote_(remote, &participant);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomAddParticipantCallback %p %s > %s", static_cast<void*>(impl),
                     Id_(impl).c_str(), ZelStringCStr(QuiloParticipantGetName(&participant)));
    if (Reported_(&participant))
    {
        if (ZelCallbackGuardEnter(&impl->participantGuard))
        {
            if (impl->onJoined)
                impl->onJoined(&locked.handle, &participant);
            ZelCallbackGuardLeave(&impl->participantGuard);
        }
    }
    else if (QuiloParticipantIsRecording(&participant))
    {
        int32_t count;
        {
            ZelMutexHold hold(&impl->participantsLock);
            count = ++impl->recorderCount;
        }
        QuiloRoomRecorderInCall recorderInCall = impl->recorderInCall.load();
        if (count == 1 && recorderInCall)
            recorderInCall(&locked.handle, ZEL_TRUE);
    }
    QuiloParticipantDestruct(&participant);
}

void QuiloRoomUpdateParticipantCallback(ZelClientUser*, const ZelRoom* clientRoom, const ZelRemoteParticipant* remote,
                                        void*)
{
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL || remote == NULL)
        return;
    QuiloParticipant participant;
    bool had;
    PublicOf_(remote, &participant, &had);
    QuiloParticipantDestruct(&participant);
    if (!had)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomUpdateParticipantCallback DUPLICATE %s > %s",
                         Id_(impl).c_str(), ZelRemoteParticipantGetNameCStr(remote));
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomUpdateParticipantCallback %p %s - %s", static_cast<void*>(impl),
                         Id_(impl).c_str(), ZelRemoteParticipantGetNameCStr(remote));
}

void QuiloRoomRemoveParticipantCallback(ZelClientUser*, const ZelRoom* clientRoom, const ZelRemoteParticipant* remote,
                                        void*)
{
    QuiloParticipant participant;
    bool had;
    if (!PublicOf_(remote, &participant, &had))
    {
        if (!had)
        {
            QuiloRoomLocked_ locked(clientRoom);
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomRemoveParticipantCallback DUPLICATE %s > %s",
                             locked.impl != NULL ? Id_(locked.impl).c_str() : "",
                             remote != NULL ? ZelRemoteParticipantGetNameCStr(remote) : "");
        }
        return;
    }
    QuiloParticipantStopMedia_(&participant);
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
    {
        QuiloParticipantDestruct(&participant);
        return;
    }
    size_t erased;
    {
        ZelMutexHold hold(&impl->participantsLock);
        erased = ZelHashMapEraseKey(&impl->participants, QuiloParticipantGetId(&participant));
    }
    const char* name = ZelStringCStr(QuiloParticipantGetName(&participant));
    if (erased != 0)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomRemoveParticipantCallback %p %s < %s", static_cast<void*>(impl),
                         Id_(impl).c_str(), name);
        if (ZelCallbackGuardEnter(&impl->participantGuard))
        {
            if (Reported_(&participant))
            {
                if (impl->onLeft)
                    impl->onLeft(&locked.handle, &participant);
            }
            else if (QuiloParticipantIsRecording(&participant))
            {
                int32_t count;
                {
                    ZelMutexHold hold(&impl->participantsLock);
                    count = impl->recorderCount > 0 ? --impl->recorderCount : 0;
                }
                QuiloRoomRecorderInCall recorderInCall = impl->recorderInCall.load();
                if (count == 0 && recorderInCall)
                    recorderInCall(&locked.handle, ZEL_FALSE);
            }
            ZelCallbackGuardLeave(&impl->participantGuard);
        }
    }
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomRemoveParticipantCallback NOT FOUND %p %s < %s",
                         static_cast<void*>(impl), Id_(impl).c_str(), name);
    {
        ZelMutexHold hold(&impl->dynamicSelectionLock);
        EraseFirst_(&impl->selectedParticipants, QuiloParticipantGetId(&participant));
        EraseFirst_(&impl->previousDynamicParticipants, QuiloParticipantGetId(&participant));
    }
    QuiloParticipantLinkRemote_(remote, NULL);
    QuiloParticipantDestruct(&participant);
}

void QuiloRoomLoudestParticipantChangedCallback(ZelClientUser*, const ZelRoom* clientRoom,
                                                const ZelRemoteParticipant* remote, void*)
{
    QuiloParticipant participant;
    bool had;
    if (!PublicOf_(remote, &participant, &had))
        return;
    QuiloRoomLocked_ locked(clientRoom);
    QuiloRoomImpl* impl = locked.impl;
    if (impl == NULL)
    {
        QuiloParticipantDestruct(&participant);
        return;
    }
    ZelVector<ZelSharedPtr> cameras;
    ZelVectorConstructDefault(&cameras, impl->allocator);
    QuiloParticipantGetRemoteCameras(&participant, reinterpret_cast<ZelVector_QuiloRemoteCamera*>(&cameras));
    const bool audioOnly = ZelVectorSize(&cameras) == 0;
    QuiloRemoteCamera* camera = NULL;
    for (ZelSharedPtr* c = cameras.begin; camera == NULL && c != cameras.end; ++c)
        if (QuiloRemoteCameraGetShowState(c) == QUILO_REMOTECAMERASHOWSTATE_Auto)
            camera = c;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomLoudestParticipantChangeCallback %p %s [%s], isAudioOnly=%s",
                     static_cast<void*>(impl), Id_(impl).c_str(), ZelStringCStr(QuiloParticipantGetName(&participant)),
                     audioOnly ? "true" : "false");
    if (ZelCallbackGuardEnter(&impl->participantGuard))
    {
        if (impl->onLoudestChanged)
            impl->onLoudestChanged(&locked.handle, &participant, audioOnly);
        ZelCallbackGuardLeave(&impl->participantGuard);
    }
    QuiloLocalRenderer renderer;
    if (QuiloRoomLockDynamicRenderer_(impl, &renderer))
        QuiloLocalRendererLoudestParticipantChanged_(&renderer, &participant, camera);
    ZelSharedPtrDestruct(&renderer);
    ZelVectorDestruct(&cameras);
    QuiloParticipantDestruct(&participant);
}

/* Slots 43 to 46: the participant does the source work and reports its devices back to the room. */
static void WithParticipant_(const char* duplicate, const ZelRoom* clientRoom, const ZelRemoteParticipant* remote,
                             void (*work)(QuiloParticipant*, const ZelRemoteSource*, const ZelSharedPtr*),
                             const ZelRemoteSource* source, const ZelSharedPtr* frame)
{
    QuiloParticipant participant;
    bool had;
    if (!PublicOf_(remote, &participant, &had))
    {
        if (!had)
        {
            QuiloRoomLocked_ locked(clientRoom);
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, duplicate, locked.impl != NULL ? Id_(locked.impl).c_str() : "",
                             remote != NULL ? ZelRemoteParticipantGetNameCStr(remote) : "");
        }
        return;
    }
    work(&participant, source, frame);
    QuiloParticipantDestruct(&participant);
}

void QuiloRoomRemoteSourceAddedCallback(ZelClientUser*, const ZelRoom* clientRoom, const ZelRemoteParticipant* remote,
                                        const ZelRemoteSource* source, void*)
{
    WithParticipant_("QuiloRoomRemoteSourceAddedCallback DUPLICATE %s > %s", clientRoom, remote,
                     [](QuiloParticipant* p, const ZelRemoteSource* s, const ZelSharedPtr*)
                     { QuiloParticipantAddRemoteSource(p, s); },
                     source, NULL);
}

void QuiloRoomRemoteSourceUpdatedCallback(ZelClientUser*, const ZelRoom* clientRoom,
                                          const ZelRemoteParticipant* remote, const ZelRemoteSource* source, void*)
{
    WithParticipant_("QuiloRoomRemoteSourceUpdatedCallback DUPLICATE %s > %s", clientRoom, remote,
                     [](QuiloParticipant* p, const ZelRemoteSource* s, const ZelSharedPtr*)
                     { QuiloParticipantUpdateRemoteSource(p, s); },
                     source, NULL);
}

void QuiloRoomRemoteSourceRemovedCallback(ZelClientUser*, const ZelRoom* clientRoom,
                                          const ZelRemoteParticipant* remote, const ZelRemoteSource* source, void*)
{
    WithParticipant_("QuiloRoomRemoteSourceRemovedCallback DUPLICATE %s > %s", clientRoom, remote,
                     [](QuiloParticipant* p, const ZelRemoteSource* s, const ZelSharedPtr*)
                     { QuiloParticipantRemoveRemoteSource(p, s); },
                     source, NULL);
}

void QuiloRoomMediaReceivedCallback(ZelClientUser*, const ZelRoom* clientRoom, const ZelRemoteSource* source,
                                    const ZelSharedPtr* frame, void*)
{
    WithParticipant_("QuiloRoomMediaReceivedCallback DUPLICATE %s > %s", clientRoom,
                     source != NULL ? ZelRemoteSourceGetParticipant(source) : NULL,
                     [](QuiloParticipant* p, const ZelRemoteSource* s, const ZelSharedPtr* f)
                     { QuiloParticipantMediaReceived(p, s, f); },
                     source, frame);
}

/* A plain store: the recorder callback runs without a guard. */
ZelBool QuiloRoomRegisterRecorderInCallEventListener(QuiloRoom* room, QuiloRoomRecorderInCall recorderInCall)
{
    if (room == NULL || room->implementation == NULL)
        return ZEL_FALSE;
    room->implementation->recorderInCall.store(recorderInCall);
    return ZEL_TRUE;
}

ZelBool QuiloRoomUnregisterRecorderInCallEventListener(QuiloRoom* room)
{
    return QuiloRoomRegisterRecorderInCallEventListener(room, NULL);
}

/* ---- statistics: transport information ---- */

static const char* InterfaceTypeName_(uint32_t type)
{
    static const char* const kNames[] = {"unknown interface type", "wired ethernet", "WiFi",          "cellular",
                                         "loopback",               "tunneled",       "not applicable"};
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "invalid type";
}

/* Addresses are shown only obscured when the log obscures; an empty optional one stays empty. */
static void Address_(const ZelString* text, ZelString* out, bool always)
{
    if (always || ZelStringLength(text) != 0)
        ZelLogObscureString(text, out);
}

void QuiloTransportInformationFromConnection_(const ZelNetworkConnectionStats* record,
                                              QuiloTransportInformationStats* out)
{
    out->connectionId = record->connectionId;
    ZelStringAssignCStr(&out->componentType, record->component == 1 ? "RTCP" : "RTP");
    const char* media = ZelMediaTypeGetName(record->mediaType);
    ZelStringAssignCStr(&out->connectionType, media != NULL ? media : "");
    Address_(&record->baseText, &out->internalLocalAddr, true);
    Address_(&record->pairRemoteText, &out->internalRemoteAddr, false);
    Address_(&record->localCandidateText, &out->externalLocalAddr, false);
    Address_(&record->remoteText, &out->externalRemoteAddr, true);
    ZelStringAssign(&out->addressType, &record->transportType);
    ZelStringAssign(&out->transportPlugIn, &record->transportName);
    if (ZelStringLength(&record->interfaceName) != 0)
        ZelStringAssign(&out->interfaceName, &record->interfaceName);
    ZelStringAssignCStr(&out->interfaceType, InterfaceTypeName_(record->interfaceType));
}

/* A record filled again keeps no connections of an earlier fill: the list is built aside and swapped in. */
void QuiloRoomGetTransportInformation_(QuiloRoom* room, QuiloRoomStats* stats)
{
    if (room == NULL || room->implementation == NULL || stats == NULL)
        return;
    ZelVector<ZelNetworkConnectionStats> records;
    ZelVectorConstructDefault(&records, room->implementation->allocator);
    ZelVector_QuiloTransportInformationStats current;
    if (ZelRoomGetTransportInformation(&room->implementation->clientRoom, &records) &&
        ZelVector_QuiloTransportInformationStatsConstructN(&current, 0, NULL, stats->transportInformation.allocator) !=
            NULL)
    {
        for (const ZelNetworkConnectionStats* r = records.begin; r != records.end; ++r)
        {
            if (!r->addressesKnown)
                continue;
            QuiloTransportInformationStats entry;
            QuiloTransportInformationStatsConstruct(&entry, room->implementation->allocator);
            QuiloTransportInformationFromConnection_(r, &entry);
            ZelVector_QuiloTransportInformationStatsPushBack(&current, &entry);
            QuiloTransportInformationStatsDestruct(&entry);
        }
        ZelVector_QuiloTransportInformationStatsSwap(&stats->transportInformation, &current);
        ZelVector_QuiloTransportInformationStatsDestruct(&current);
    }
    ZelVectorDestruct(&records);
}

/* Indications 0 to 4 pass; anything else says nothing is going on. */
ZelBool QuiloRoomSendMessageTypingIndication(QuiloRoom* room, QuiloChatMessageTypingIndication typingIndication)
{
    if (room == NULL || room->implementation == NULL)
        return ZEL_FALSE;
    QuiloRoomImpl* impl = room->implementation;
    /* a C caller may pass any number: read it as one, never as the enumeration */
    int32_t value;
    static_assert(sizeof value == sizeof typingIndication);
    memcpy(&value, &typingIndication, sizeof value);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSendMessageTypingIndication %p %s", static_cast<void*>(impl),
                     Id_(impl).c_str());
    return ZelRoomSendMessageTypingIndication(&impl->clientRoom,
                                              value >= 0 && value <= 4 ? value : QUILO_CHATMESSAGETYPINGINDICATION_None);
}

ZelBool QuiloRoomSendMessage(QuiloRoom* room, const char* message)
{
    if (room == NULL || room->implementation == NULL || message == NULL)
        return ZEL_FALSE;
    QuiloRoomImpl* impl = room->implementation;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSendMessage %p %s", static_cast<void*>(impl), Id_(impl).c_str());
    return ZelRoomSendMessage(&impl->clientRoom, message);
}

ZelBool QuiloRoomSetSubject(QuiloRoom* room, const char* subject)
{
    if (room == NULL || room->implementation == NULL || subject == NULL)
        return ZEL_FALSE;
    QuiloRoomImpl* impl = room->implementation;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloRoomSetSubject %p %s", static_cast<void*>(impl), Id_(impl).c_str());
    return ZelRoomSetSubject(&impl->clientRoom, subject);
}
