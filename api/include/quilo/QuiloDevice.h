/*
 * Declares the C interface to devices: typed names for local and remote devices and renderers,
 * plus a generic handle that can stand for any of those kinds. A caller wraps a typed handle with
 * the construct function for its kind. It can then read back the kind, the wrapped handle, the id
 * and the names, or add the device to a local renderer or speaker without switching on the kind
 * itself. Two vector types carry remote window shares and generic devices with the same set of
 * operations. Handles and vectors are constructed into storage the caller provides, so what was
 * constructed must also be destructed by its owner.
 */
#ifndef QUILO_QUILODEVICE_H
#define QUILO_QUILODEVICE_H

#include "QuiloTypes.h"

#ifdef __cplusplus
/* C linkage leaves no room for overloads: two functions cannot share a name and differ in their
   parameters. A constructor for a further device kind therefore needs a name of its own, as the
   QuiloDeviceConstructFrom functions below have. */
extern "C"
{
#endif

    /* Local and remote devices, renderers and the objects that own remote devices: handles, compared by
       the object they hold. */
    typedef ZelSharedPtr QuiloLocalCamera;
    /* To the compiler this is the same type as the camera above and the other ZelSharedPtr names
       below. Passing a microphone where a speaker is expected compiles without a warning, so the
       kind has to be kept right by the caller, or carried along at run time by wrapping the handle
       in a QuiloDevice. */
    typedef ZelSharedPtr QuiloLocalMicrophone;
    typedef ZelSharedPtr QuiloLocalSpeaker;
    typedef ZelSharedPtr QuiloLocalMonitor;
    typedef ZelSharedPtr QuiloLocalWindowShare;
    typedef ZelSharedPtr QuiloLocalRenderer;
    typedef ZelSharedPtr QuiloRemoteCamera;
    typedef ZelSharedPtr QuiloRemoteMicrophone;
    typedef ZelSharedPtr QuiloRemoteWindowShare;
    typedef ZelSharedPtr QuiloRemoteSpeaker;
    typedef ZelSharedPtr QuiloRemoteRenderer;
    typedef ZelSharedPtr QuiloVirtualDeviceManager;
    typedef ZelSharedPtr QuiloVirtualShareManager;
    typedef ZelSharedPtr QuiloUser;
    /* Unlike its neighbours, this is a structure of its own and not a ZelSharedPtr. It is
       incomplete here, so code that includes just this header can pass pointers to a room but
       cannot take its size, copy it by value or embed it. */
    typedef struct QuiloRoom QuiloRoom; /* tracked: see QuiloRoom.h */
    typedef ZelSharedPtr QuiloCall;
    typedef ZelSharedPtr QuiloParticipant;

    /* A participant's window shares as handed to callers: element copies share the share. */
    typedef struct ZelVector_QuiloRemoteWindowShare
    {
        /* Kept in the vector because later growth and release need the same allocator as the first
           allocation. */
        ZelAllocator* allocator;
        QuiloRemoteWindowShare* begin;
        /* One past the last element, so the count is end - begin and the vector is empty when the
           two are equal. With three shares in room for four, end is begin + 3 and capacityEnd is
           begin + 4. */
        QuiloRemoteWindowShare* end;
        QuiloRemoteWindowShare* capacityEnd;
    } ZelVector_QuiloRemoteWindowShare;

    ZelVector_QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareConstructN(ZelVector_QuiloRemoteWindowShare* vector, size_t count, const QuiloRemoteWindowShare* value, ZelAllocator* allocator);
    /* Takes plain element pointers, so the source can be an array or part of another vector. last
       is the position after the final element to copy, and first equal to last describes an empty
       range. */
    ZelVector_QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareConstructRange(ZelVector_QuiloRemoteWindowShare* vector, const QuiloRemoteWindowShare* first, const QuiloRemoteWindowShare* last, ZelAllocator* allocator);
    /* Has no allocator parameter, unlike the two constructors above. The target must be raw
       storage; for a vector that is already constructed use Assign, since constructing over it
       would lose the elements it holds. */
    ZelVector_QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareConstructCopy(ZelVector_QuiloRemoteWindowShare* vector, const ZelVector_QuiloRemoteWindowShare* source);
    void ZelVector_QuiloRemoteWindowShareDestruct(ZelVector_QuiloRemoteWindowShare* vector);
    ZelVector_QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareAssign(ZelVector_QuiloRemoteWindowShare* vector, const ZelVector_QuiloRemoteWindowShare* source);
    ZelBool ZelVector_QuiloRemoteWindowShareSwap(ZelVector_QuiloRemoteWindowShare* a, ZelVector_QuiloRemoteWindowShare* b);
    /* Growing may move the elements to new storage, so pointers into the vector taken before this
       call, or before a push or insert that grows it, must be taken again from begin. */
    ZelBool ZelVector_QuiloRemoteWindowShareReserve(ZelVector_QuiloRemoteWindowShare* vector, size_t count);
    ZelBool ZelVector_QuiloRemoteWindowSharePushBack(ZelVector_QuiloRemoteWindowShare* vector, const QuiloRemoteWindowShare* value);
    /* Returns the position of the new element, because the one passed in may point into old
       storage afterwards. InsertN and InsertRange below report just success or failure, so a
       caller that needs the position after them should note its index beforehand and add it to
       begin again. */
    QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareInsert(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* position, const QuiloRemoteWindowShare* value);
    ZelBool ZelVector_QuiloRemoteWindowShareInsertN(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* position, size_t count, const QuiloRemoteWindowShare* value);
    ZelBool ZelVector_QuiloRemoteWindowShareInsertRange(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* position, const QuiloRemoteWindowShare* first, const QuiloRemoteWindowShare* last);
    /* Erasing closes the gap, so a loop goes on from the returned position without stepping first.
       With five elements, erasing index 2 brings the former index 3 to index 2; a loop that also
       advanced would skip it. */
    QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareErase(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* position);
    QuiloRemoteWindowShare* ZelVector_QuiloRemoteWindowShareEraseRange(ZelVector_QuiloRemoteWindowShare* vector, QuiloRemoteWindowShare* first, QuiloRemoteWindowShare* last);
    void ZelVector_QuiloRemoteWindowShareClear(ZelVector_QuiloRemoteWindowShare* vector);
    /* value fills the places added when the vector grows. Going from two elements to five needs
       three copies of it, and these share one window share instead of making three. */
    ZelBool ZelVector_QuiloRemoteWindowShareResize(ZelVector_QuiloRemoteWindowShare* vector, size_t count, const QuiloRemoteWindowShare* value);

    /* The generic device handle: any device kind, or a renderer, behind one handle. */
    typedef ZelSharedPtr QuiloDevice;

    /* Tells which typed handle a QuiloDevice wraps. Local kinds run from 0 to 5 and remote kinds
       from 6 to 10, but the two runs are not parallel, as there is no remote monitor: a camera
       goes from 0 to 6, a window share from 3 to 8. Map between local and remote by name, not by
       adding a constant. The functions pass the value as uint32_t. */
    typedef enum QuiloDeviceType
    {
        QUILO_DEVICETYPE_LocalCamera = 0,
        QUILO_DEVICETYPE_LocalMicrophone = 1,
        QUILO_DEVICETYPE_LocalMonitor = 2,
        QUILO_DEVICETYPE_LocalWindowShare = 3,
        QUILO_DEVICETYPE_LocalSpeaker = 4,
        QUILO_DEVICETYPE_LocalRenderer = 5,
        QUILO_DEVICETYPE_RemoteCamera = 6,
        QUILO_DEVICETYPE_RemoteMicrophone = 7,
        QUILO_DEVICETYPE_RemoteWindowShare = 8,
        QUILO_DEVICETYPE_RemoteSpeaker = 9,
        QUILO_DEVICETYPE_RemoteRenderer = 10
    } QuiloDeviceType;

    /* Holds one use of the typed handle; NULL when the record or its handle cannot be made. */
    QuiloDevice* QuiloDeviceConstruct(QuiloDevice* device, const ZelSharedPtr* derived, uint32_t type,
                                      ZelAllocator* allocator);
    /* This and the ten functions after it match the values of QuiloDeviceType one to one. Prefer
       them to QuiloDeviceConstruct, where handle and type are separate arguments and nothing at
       compile time keeps a camera from being labelled a speaker. */
    QuiloDevice* QuiloDeviceConstructFromLocalCamera(QuiloDevice* device, const QuiloLocalCamera* camera,
                                                     ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromLocalMicrophone(QuiloDevice* device, const QuiloLocalMicrophone* microphone,
                                                         ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromLocalMonitor(QuiloDevice* device, const QuiloLocalMonitor* monitor,
                                                      ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromLocalWindowShare(QuiloDevice* device, const QuiloLocalWindowShare* share,
                                                          ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromLocalSpeaker(QuiloDevice* device, const QuiloLocalSpeaker* speaker,
                                                      ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromLocalRenderer(QuiloDevice* device, const QuiloLocalRenderer* renderer,
                                                       ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromRemoteCamera(QuiloDevice* device, const QuiloRemoteCamera* camera,
                                                      ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromRemoteMicrophone(QuiloDevice* device,
                                                          const QuiloRemoteMicrophone* microphone,
                                                          ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromRemoteWindowShare(QuiloDevice* device, const QuiloRemoteWindowShare* share,
                                                           ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromRemoteSpeaker(QuiloDevice* device, const QuiloRemoteSpeaker* speaker,
                                                       ZelAllocator* allocator);
    QuiloDevice* QuiloDeviceConstructFromRemoteRenderer(QuiloDevice* device, const QuiloRemoteRenderer* renderer,
                                                        ZelAllocator* allocator);
    /* Ends the use of the typed handle that construction took. The device itself lives on while
       other handles to it exist. */
    void QuiloDeviceDestruct(QuiloDevice* device);
    /* The renderer the device wraps, or NULL (the handle untouched) for any other kind. */
    QuiloRemoteRenderer* QuiloRemoteRendererConstructFromDevice(QuiloRemoteRenderer* renderer,
                                                                const QuiloDevice* device);
    /* A NULL result for a device of another kind means that renderer was not constructed, so the
       caller must neither read nor destruct it. Test the result before using the handle. */
    QuiloLocalRenderer* QuiloLocalRendererConstructFromDevice(QuiloLocalRenderer* renderer, const QuiloDevice* device);

    /* Returns a QuiloDeviceType value. Check it before treating the derived handle as a particular
       kind, because the handle's C type does not tell. */
    uint32_t QuiloDeviceGetType(const QuiloDevice* device);
    /* Gives a pointer to the wrapped handle, not a new reference. To keep the object beyond the
       life of the device, make a handle copy of it first. */
    const ZelSharedPtr* QuiloDeviceGetDerived(const QuiloDevice* device);
    /* True when both wrap the same object, whatever their records. */
    ZelBool QuiloDeviceDerivedEqual(const QuiloDevice* device, const QuiloDevice* other);
    /* The pointer is untyped, so the code that reads it back must agree with the code that set it
       on what it points to. */
    void QuiloDeviceSetUserData(QuiloDevice* device, void* userData);
    void* QuiloDeviceGetUserData(const QuiloDevice* device);
    /* Owned by the wrapped object; NULL for a kind that has none. */
    const ZelString* QuiloDeviceGetId(const QuiloDevice* device);
    /* As with the id, the caller gets a pointer to a string it does not own: copy the text if it
       must outlive the device. */
    const ZelString* QuiloDeviceGetName(const QuiloDevice* device);
    /* A remote camera's, microphone's or window share's full name; otherwise the name. */
    const ZelString* QuiloDeviceGetFullName(const QuiloDevice* device);

    /* Forwards to the wrapped kind's operation; false for kinds that have none. A mode whose low byte
       is 1 adds a remote camera or microphone as static, any other as dynamic. */
    ZelBool QuiloDeviceAddToLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer, uint32_t mode);
    /* Takes no mode: how a remote camera was added, static or dynamic, need not be remembered for
       removing it. */
    ZelBool QuiloDeviceRemoveFromLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer);
    ZelBool QuiloDeviceSetPositionInLocalRenderer(const QuiloDevice* device, QuiloLocalRenderer* renderer, int32_t x,
                                                  int32_t y, uint32_t width, uint32_t height, int64_t frameInterval);
    /* The mode is read as for the renderer, by its low byte alone: 1 and 0x101 both add a remote
       microphone as static, while 0, 2 and 0x100 add it as dynamic. */
    ZelBool QuiloDeviceAddToLocalSpeaker(const QuiloDevice* device, QuiloLocalSpeaker* speaker, uint32_t mode);
    ZelBool QuiloDeviceRemoveFromLocalSpeaker(const QuiloDevice* device, QuiloLocalSpeaker* speaker);

    /* Vectors of generic device handles: element copies share the device. */
    typedef struct ZelVector_QuiloDevice
    {
        /* The four fields are laid out as in the window share vector above, but the two structures
           are distinct types, so the compiler does refuse one vector in place of the other even
           though their elements are both ZelSharedPtr. */
        ZelAllocator* allocator;
        QuiloDevice* begin;
        QuiloDevice* end;
        QuiloDevice* capacityEnd;
    } ZelVector_QuiloDevice;
    ZelVector_QuiloDevice* ZelVector_QuiloDeviceConstructN(ZelVector_QuiloDevice* vector, size_t count, const QuiloDevice* value, ZelAllocator* allocator);
    ZelVector_QuiloDevice* ZelVector_QuiloDeviceConstructRange(ZelVector_QuiloDevice* vector, const QuiloDevice* first, const QuiloDevice* last, ZelAllocator* allocator);
    ZelVector_QuiloDevice* ZelVector_QuiloDeviceConstructCopy(ZelVector_QuiloDevice* vector, const ZelVector_QuiloDevice* source);
    void ZelVector_QuiloDeviceDestruct(ZelVector_QuiloDevice* vector);
    ZelVector_QuiloDevice* ZelVector_QuiloDeviceAssign(ZelVector_QuiloDevice* vector, const ZelVector_QuiloDevice* source);
    ZelBool ZelVector_QuiloDeviceSwap(ZelVector_QuiloDevice* a, ZelVector_QuiloDevice* b);
    ZelBool ZelVector_QuiloDeviceReserve(ZelVector_QuiloDevice* vector, size_t count);
    /* Adds a handle that shares the caller's device, so the caller still destructs its own handle
       afterwards. */
    ZelBool ZelVector_QuiloDevicePushBack(ZelVector_QuiloDevice* vector, const QuiloDevice* value);
    QuiloDevice* ZelVector_QuiloDeviceInsert(ZelVector_QuiloDevice* vector, QuiloDevice* position, const QuiloDevice* value);
    ZelBool ZelVector_QuiloDeviceInsertN(ZelVector_QuiloDevice* vector, QuiloDevice* position, size_t count, const QuiloDevice* value);
    ZelBool ZelVector_QuiloDeviceInsertRange(ZelVector_QuiloDevice* vector, QuiloDevice* position, const QuiloDevice* first, const QuiloDevice* last);
    QuiloDevice* ZelVector_QuiloDeviceErase(ZelVector_QuiloDevice* vector, QuiloDevice* position);
    QuiloDevice* ZelVector_QuiloDeviceEraseRange(ZelVector_QuiloDevice* vector, QuiloDevice* first, QuiloDevice* last);
    void ZelVector_QuiloDeviceClear(ZelVector_QuiloDevice* vector);
    ZelBool ZelVector_QuiloDeviceResize(ZelVector_QuiloDevice* vector, size_t count, const QuiloDevice* value);

    /* One reported change, not a set of flags: 3 means Stopped, not Removed and Started together.
       Values 0 to 11 come in pairs, the even one for a condition and the odd one after it for its
       opposite, such as Paused 8 and Resumed 9; from 12 on they stand alone. The state listeners
       in QuiloEndpoint.h receive these values. */
    typedef enum QuiloDeviceState
    {
        QUILO_DEVICESTATE_Added = 0,
        QUILO_DEVICESTATE_Removed = 1,
        QUILO_DEVICESTATE_Started = 2,
        QUILO_DEVICESTATE_Stopped = 3,
        QUILO_DEVICESTATE_Suspended = 4,
        QUILO_DEVICESTATE_Unsuspended = 5,
        QUILO_DEVICESTATE_InUse = 6,
        QUILO_DEVICESTATE_Available = 7,
        QUILO_DEVICESTATE_Paused = 8,
        QUILO_DEVICESTATE_Resumed = 9,
        QUILO_DEVICESTATE_Controllable = 10,
        QUILO_DEVICESTATE_NotControllable = 11,
        QUILO_DEVICESTATE_DefaultChanged = 12,
        QUILO_DEVICESTATE_ConfigureSuccess = 13,
        QUILO_DEVICESTATE_ConfigureError = 14,
        QUILO_DEVICESTATE_Error = 15
    } QuiloDeviceState;

#ifdef __cplusplus
}
#endif

#endif
