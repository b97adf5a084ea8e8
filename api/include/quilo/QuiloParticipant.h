#ifndef QUILO_QUILOPARTICIPANT_H
#define QUILO_QUILOPARTICIPANT_H

/* One remote participant of a room, or the peer of a call, with the remote cameras, microphones and
   window shares it sends. A participant is a shared handle: copy it to keep it, destruct every copy. */

#include "QuiloContact.h"
#include "QuiloDevice.h"
#include "QuiloRoom.h" /* ZelVector_QuiloRemoteCamera */
#include "QuiloStats.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct ZelVector_QuiloRemoteMicrophone
    {
        ZelAllocator* allocator;
        QuiloRemoteMicrophone* begin;
        QuiloRemoteMicrophone* end;
        QuiloRemoteMicrophone* capacityEnd;
    } ZelVector_QuiloRemoteMicrophone;

    void QuiloParticipantDestruct(QuiloParticipant* participant);
    const ZelString* QuiloParticipantGetName(const QuiloParticipant* participant);
    const ZelString* QuiloParticipantGetId(const QuiloParticipant* participant);
    /* For a tenant login, "name_domain@tenant" reads "name@domain". */
    const ZelString* QuiloParticipantGetUserId(const QuiloParticipant* participant);
    /* NULL when the participant has no contact. */
    QuiloContact* QuiloParticipantGetContact(const QuiloParticipant* participant, QuiloContact* contact);
    ZelBool QuiloParticipantIsLocal(const QuiloParticipant* participant);
    ZelBool QuiloParticipantIsRecording(const QuiloParticipant* participant);
    ZelBool QuiloParticipantIsHidden(const QuiloParticipant* participant);
    ZelBool QuiloParticipantIsSelectable(const QuiloParticipant* participant);
    void QuiloParticipantSetUserData(QuiloParticipant* participant, void* userData);
    void* QuiloParticipantGetUserData(const QuiloParticipant* participant);
    /* Append a copy of every handle; a handle that cannot be appended is left out. */
    ZelBool QuiloParticipantGetRemoteCameras(const QuiloParticipant* participant, ZelVector_QuiloRemoteCamera* cameras);
    ZelBool QuiloParticipantGetRemoteMicrophones(const QuiloParticipant* participant,
                                                 ZelVector_QuiloRemoteMicrophone* microphones);
    ZelBool QuiloParticipantGetRemoteWindowShares(const QuiloParticipant* participant,
                                                  ZelVector_QuiloRemoteWindowShare* shares);
    ZelBool QuiloParticipantHasRemoteCameras(const QuiloParticipant* participant);
    /* stats must be constructed; the name comes obscured when the log obscures. */
    ZelBool QuiloParticipantGetStats(const QuiloParticipant* participant, QuiloParticipantStats* stats);

#ifdef __cplusplus
}
#endif

#endif
