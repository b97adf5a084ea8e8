#ifndef API_RECORDS_QUILORECORDINSTANCES_H
#define API_RECORDS_QUILORECORDINSTANCES_H

/* The shared handles of the public objects: one line per type over one template. The vectors of
   these handles and of the value records are the C instances over ZelVector (QUILO_C_VECTOR_OPS_). */

#include "Zel/Os/ZelSharedPtr.h"

#include <new>

/* Handles over records of T that T's Destruct tears down and whose block came from the handle's
   allocator. Construct starts both counts at 1; on failure nothing is kept and the record stays
   the caller's. */
template <typename T, void (*Destruct)(T*)>
struct ZelSharedPtrInstance
{
    static ZelSharedPtr* Construct(ZelSharedPtr* handle, T* object, ZelAllocator* allocator)
    {
        return ZelSharedPtrConstruct(handle, object, Deleter, allocator);
    }
    static ZelSharedPtr* ConstructWithDeleter(ZelSharedPtr* handle, T* object, ZelSharedPtrDeleter deleter,
                                              ZelAllocator* allocator)
    {
        return ZelSharedPtrConstruct(handle, object, deleter, allocator);
    }
    /* A new value-initialised record (so that Destruct finds it unconstructed) held by handle; NULL with
       nothing left when memory runs out. */
    static T* New(ZelSharedPtr* handle, ZelAllocator* allocator)
    {
        void* block = ZelAllocatorAllocate(allocator, sizeof(T));
        if (!block)
            return NULL;
        T* record = new (block) T();
        if (!Construct(handle, record, allocator))
        {
            Deleter(record, allocator);
            return NULL;
        }
        return record;
    }
    static void Deleter(void* object, ZelAllocator* allocator)
    {
        T* record = static_cast<T*>(object);
        Destruct(record);
        record->~T();
        ZelAllocatorDeallocate(allocator, record, sizeof(T));
    }
};

struct QuiloRemoteWindowShareImpl;
struct QuiloVideoCodecImpl;
struct QuiloAudioCodecImpl;
struct QuiloLatencyTestDataImpl;
struct QuiloLatencyTestImpl;
struct QuiloParticipantImpl;
void QuiloRemoteWindowShareImplDestruct(QuiloRemoteWindowShareImpl* impl);
void QuiloVideoCodecImplDestruct(QuiloVideoCodecImpl* impl);
void QuiloAudioCodecImplDestruct(QuiloAudioCodecImpl* impl);
void QuiloLatencyTestDataImplDestruct(QuiloLatencyTestDataImpl* impl);
void QuiloLatencyTestImplDestruct(QuiloLatencyTestImpl* impl);
void QuiloParticipantImplDestruct(QuiloParticipantImpl* impl);

typedef ZelSharedPtrInstance<QuiloRemoteWindowShareImpl, QuiloRemoteWindowShareImplDestruct>
    ZelSharedPtr_QuiloRemoteWindowShare;
typedef ZelSharedPtrInstance<QuiloVideoCodecImpl, QuiloVideoCodecImplDestruct> ZelSharedPtr_QuiloVideoCodec;
typedef ZelSharedPtrInstance<QuiloAudioCodecImpl, QuiloAudioCodecImplDestruct> ZelSharedPtr_QuiloAudioCodec;
typedef ZelSharedPtrInstance<QuiloLatencyTestDataImpl, QuiloLatencyTestDataImplDestruct>
    ZelSharedPtr_QuiloLatencyTestData;
typedef ZelSharedPtrInstance<QuiloLatencyTestImpl, QuiloLatencyTestImplDestruct>
    ZelSharedPtr_QuiloLatencyTest;
/* The participant's own construct takes only this deleter. */
typedef ZelSharedPtrInstance<QuiloParticipantImpl, QuiloParticipantImplDestruct>
    ZelSharedPtr_QuiloParticipant;

#endif
