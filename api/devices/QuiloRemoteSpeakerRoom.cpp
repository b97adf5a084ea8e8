#include "api/QuiloRoom.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"

/* The construction from a room stands alone: the room's code links the endpoint, which the
   microphones' and speakers' users need not carry. */
QuiloRemoteSpeaker* QuiloRemoteSpeakerConstructInRoom(QuiloRemoteSpeaker* speaker, const QuiloRoom* room,
                                                        ZelAllocator* allocator)
{
    if (room == NULL || room->implementation == NULL)
        return NULL;
    QuiloRemoteSpeakerImpl* impl =
        QuiloDeviceObjectNew<QuiloRemoteSpeakerImpl, QuiloRemoteSpeakerRelease_>(speaker, allocator);
    if (impl == NULL)
        return NULL;
    ZelWeakPtrConstructDefault(&impl->call);
    ZelWeakPtrConstructDefault(&impl->roomPlain);
    ZelWeakPtrConstructDefault(&impl->clientRoom);
    impl->releaseRoom = QuiloRoomWeakRefDestruct;
    impl->hasRoom = QuiloRoomWeakRefConstructCopy(&impl->room, QuiloRoomGetWeakReference(room)) != NULL;
    if (!impl->hasRoom)
    {
        ZelSharedPtrDestruct(speaker);
        return NULL;
    }
    ZelSharedPtr plain;
    ZelSharedPtrConstructDefault(&plain);
    ZelSharedPtrAssignFromQuiloRoom(&plain, room);
    ZelWeakPtrDestruct(&impl->roomPlain);
    ZelWeakPtrConstructFromSharedPtr(&impl->roomPlain, &plain);
    ZelSharedPtrDestruct(&plain);
    ZelWeakPtrDestruct(&impl->clientRoom);
    ZelWeakPtrConstructFromSharedPtr(&impl->clientRoom, QuiloRoomGetClientRoom_(room));
    if (!QuiloRemoteSpeakerImplConstructAfterSharedPtr(impl, speaker, QuiloRoomGetId(room), allocator))
    {
        ZelSharedPtrDestruct(speaker);
        return NULL;
    }
    return speaker;
}
