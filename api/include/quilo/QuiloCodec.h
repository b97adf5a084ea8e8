/*
 * Hands out codecs as counted handles, with getters to read a codec's properties and arrays to
 * keep lists of them. The getters return pointers to text the caller does not own, so a handle has
 * to stay held while that text is in use. Arrays store handles, not codec records: copying an
 * array adds uses of the same records. The video and audio halves have the same shape but separate
 * functions.
 */
#ifndef QUILO_QUILOCODEC_H
#define QUILO_QUILOCODEC_H

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* A codec the endpoint offers, bound to its plug-in tables; copies of a handle share one record. */
    typedef ZelSharedPtr QuiloVideoCodec;
    /* Both codec kinds are the same C type, so the compiler accepts a video handle where an audio
       one is expected; keeping them apart is up to the caller. */
    typedef ZelSharedPtr QuiloAudioCodec;

    /* Handles from begin up to end are live, and slots from end to capacityEnd hold none. */
    typedef struct ZelVector_QuiloVideoCodec
    {
        ZelAllocator* allocator;
        QuiloVideoCodec* begin;
        QuiloVideoCodec* end;
        QuiloVideoCodec* capacityEnd;
    } ZelVector_QuiloVideoCodec;

    /* A struct of its own, so mixing up whole video and audio vectors is caught at compile time
       even though their elements are one type. */
    typedef struct ZelVector_QuiloAudioCodec
    {
        ZelAllocator* allocator;
        QuiloAudioCodec* begin;
        QuiloAudioCodec* end;
        QuiloAudioCodec* capacityEnd;
    } ZelVector_QuiloAudioCodec;

    const ZelString* QuiloVideoCodecGetId(const QuiloVideoCodec* codec);
    /* A ZelString, whereas the codec name below comes as a plain C string: the two results are not
       interchangeable. */
    const ZelString* QuiloVideoCodecGetName(const QuiloVideoCodec* codec);
    /* "" when empty. */
    const char* QuiloVideoCodecGetCodecName(const QuiloVideoCodec* codec);
    uint32_t QuiloVideoCodecGetClockRate(const QuiloVideoCodec* codec);

    const ZelString* QuiloAudioCodecGetId(const QuiloAudioCodec* codec);
    const ZelString* QuiloAudioCodecGetName(const QuiloAudioCodec* codec);
    const char* QuiloAudioCodecGetCodecName(const QuiloAudioCodec* codec);
    uint32_t QuiloAudioCodecGetSampleRate(const QuiloAudioCodec* codec);
    uint32_t QuiloAudioCodecGetChannels(const QuiloAudioCodec* codec);
    /* The RED description wrapping this one, or NULL. */
    const QuiloAudioCodec* QuiloAudioCodecGetRedundancy(const QuiloAudioCodec* codec);

    /* Empty vectors. */
    ZelVector_QuiloVideoCodec* ZelVector_QuiloVideoCodecConstruct(ZelVector_QuiloVideoCodec* vector,
                                                                  ZelAllocator* allocator);
    ZelVector_QuiloAudioCodec* ZelVector_QuiloAudioCodecConstruct(ZelVector_QuiloAudioCodec* vector,
                                                                  ZelAllocator* allocator);

    /* Vectors of handles: an element copy is one more use of the codec, and removing it releases that use.
       A swap of vectors with one allocator exchanges their storage. */
    ZelVector_QuiloVideoCodec* ZelVector_QuiloVideoCodecConstructN(ZelVector_QuiloVideoCodec* vector, size_t count, const QuiloVideoCodec* value, ZelAllocator* allocator);
    ZelVector_QuiloVideoCodec* ZelVector_QuiloVideoCodecConstructRange(ZelVector_QuiloVideoCodec* vector, const QuiloVideoCodec* first, const QuiloVideoCodec* last, ZelAllocator* allocator);
    ZelVector_QuiloVideoCodec* ZelVector_QuiloVideoCodecConstructCopy(ZelVector_QuiloVideoCodec* vector, const ZelVector_QuiloVideoCodec* source);
    /* Gives back one use per element; a codec that is also held elsewhere lives on. */
    void ZelVector_QuiloVideoCodecDestruct(ZelVector_QuiloVideoCodec* vector);
    ZelVector_QuiloVideoCodec* ZelVector_QuiloVideoCodecAssign(ZelVector_QuiloVideoCodec* vector, const ZelVector_QuiloVideoCodec* source);
    /* After an exchange of storage, a pointer into a's elements refers to an element of b. */
    ZelBool ZelVector_QuiloVideoCodecSwap(ZelVector_QuiloVideoCodec* a, ZelVector_QuiloVideoCodec* b);
    ZelBool ZelVector_QuiloVideoCodecReserve(ZelVector_QuiloVideoCodec* vector, size_t count);
    /* The vector takes a use of its own, so the caller still destructs the handle it passed. */
    ZelBool ZelVector_QuiloVideoCodecPushBack(ZelVector_QuiloVideoCodec* vector, const QuiloVideoCodec* value);
    QuiloVideoCodec* ZelVector_QuiloVideoCodecInsert(ZelVector_QuiloVideoCodec* vector, QuiloVideoCodec* position, const QuiloVideoCodec* value);
    /* A count of 3 adds three uses of one codec, not three codecs. */
    ZelBool ZelVector_QuiloVideoCodecInsertN(ZelVector_QuiloVideoCodec* vector, QuiloVideoCodec* position, size_t count, const QuiloVideoCodec* value);
    ZelBool ZelVector_QuiloVideoCodecInsertRange(ZelVector_QuiloVideoCodec* vector, QuiloVideoCodec* position, const QuiloVideoCodec* first, const QuiloVideoCodec* last);
    /* This may release the codec's last use, so copy any text read from it first. Later elements
       close the gap: erase index 1 of 3 and the former index 2 is at 1. */
    QuiloVideoCodec* ZelVector_QuiloVideoCodecErase(ZelVector_QuiloVideoCodec* vector, QuiloVideoCodec* position);
    QuiloVideoCodec* ZelVector_QuiloVideoCodecEraseRange(ZelVector_QuiloVideoCodec* vector, QuiloVideoCodec* first, QuiloVideoCodec* last);
    void ZelVector_QuiloVideoCodecClear(ZelVector_QuiloVideoCodec* vector);
    ZelBool ZelVector_QuiloVideoCodecResize(ZelVector_QuiloVideoCodec* vector, size_t count, const QuiloVideoCodec* value);

    /* The audio functions from here on match the video ones signature for signature; a change to
       one set usually belongs in the other too. */
    ZelVector_QuiloAudioCodec* ZelVector_QuiloAudioCodecConstructN(ZelVector_QuiloAudioCodec* vector, size_t count, const QuiloAudioCodec* value, ZelAllocator* allocator);
    ZelVector_QuiloAudioCodec* ZelVector_QuiloAudioCodecConstructRange(ZelVector_QuiloAudioCodec* vector, const QuiloAudioCodec* first, const QuiloAudioCodec* last, ZelAllocator* allocator);
    ZelVector_QuiloAudioCodec* ZelVector_QuiloAudioCodecConstructCopy(ZelVector_QuiloAudioCodec* vector, const ZelVector_QuiloAudioCodec* source);
    void ZelVector_QuiloAudioCodecDestruct(ZelVector_QuiloAudioCodec* vector);
    ZelVector_QuiloAudioCodec* ZelVector_QuiloAudioCodecAssign(ZelVector_QuiloAudioCodec* vector, const ZelVector_QuiloAudioCodec* source);
    ZelBool ZelVector_QuiloAudioCodecSwap(ZelVector_QuiloAudioCodec* a, ZelVector_QuiloAudioCodec* b);
    /* Reserving changes the capacity, not the number of elements, and may move the storage,
       leaving older element pointers stale. */
    ZelBool ZelVector_QuiloAudioCodecReserve(ZelVector_QuiloAudioCodec* vector, size_t count);
    ZelBool ZelVector_QuiloAudioCodecPushBack(ZelVector_QuiloAudioCodec* vector, const QuiloAudioCodec* value);
    QuiloAudioCodec* ZelVector_QuiloAudioCodecInsert(ZelVector_QuiloAudioCodec* vector, QuiloAudioCodec* position, const QuiloAudioCodec* value);
    ZelBool ZelVector_QuiloAudioCodecInsertN(ZelVector_QuiloAudioCodec* vector, QuiloAudioCodec* position, size_t count, const QuiloAudioCodec* value);
    ZelBool ZelVector_QuiloAudioCodecInsertRange(ZelVector_QuiloAudioCodec* vector, QuiloAudioCodec* position, const QuiloAudioCodec* first, const QuiloAudioCodec* last);
    QuiloAudioCodec* ZelVector_QuiloAudioCodecErase(ZelVector_QuiloAudioCodec* vector, QuiloAudioCodec* position);
    /* The range stops before last, so first equal to last removes nothing. */
    QuiloAudioCodec* ZelVector_QuiloAudioCodecEraseRange(ZelVector_QuiloAudioCodec* vector, QuiloAudioCodec* first, QuiloAudioCodec* last);
    void ZelVector_QuiloAudioCodecClear(ZelVector_QuiloAudioCodec* vector);
    /* Growing from 1 to 3 adds two uses of the codec in value; shrinking releases the uses held by
       the elements cut off. */
    ZelBool ZelVector_QuiloAudioCodecResize(ZelVector_QuiloAudioCodec* vector, size_t count, const QuiloAudioCodec* value);

#ifdef __cplusplus
}
#endif

#endif
