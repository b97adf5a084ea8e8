#ifndef QUILO_QUILOFRAMES_H
#define QUILO_QUILOFRAMES_H

/* The frames a frame listener receives: a description of one engine frame and its buffer, which is
   not copied. Video is I420 unless the format says otherwise, each plane padded to its pitch: read a
   plane row by row from its offset, pitch bytes apart (a 320x180 picture is 147,648 bytes, its luma
   pitch 384). A handle passed to a listener is valid during the call only; copy the handle
   (ZelSharedPtrConstructCopy) to keep the frame, and release the copy with ZelSharedPtrDestruct. */

#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef ZelSharedPtr QuiloVideoFrame;
    typedef ZelSharedPtr QuiloAudioFrame;

    void QuiloVideoFrameSetUserData(QuiloVideoFrame* frame, void* userData);
    void* QuiloVideoFrameGetUserData(const QuiloVideoFrame* frame);
    /* The whole picture buffer; each plane starts at its offset into it. */
    const uint8_t* QuiloVideoFrameGetData(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetSize(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetWidth(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetHeight(const QuiloVideoFrame* frame);
    /* Four letters ("I420"), or the decimal number of a small format code. */
    const ZelString* QuiloVideoFrameGetFormat(const QuiloVideoFrame* frame);
    /* Plane fields are 0 for a plane the frame does not have. */
    uint32_t QuiloVideoFrameGetOffsetY(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetSizeY(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetPitchY(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetWidthY(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetHeightY(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetOffsetCb(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetSizeCb(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetPitchCb(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetWidthCb(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetHeightCb(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetOffsetCr(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetSizeCr(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetPitchCr(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetWidthCr(const QuiloVideoFrame* frame);
    uint32_t QuiloVideoFrameGetHeightCr(const QuiloVideoFrame* frame);
    /* Nanoseconds; INT64_MAX when the frame carries none. */
    int64_t QuiloVideoFrameGetElapsedTime(const QuiloVideoFrame* frame);
    int64_t QuiloVideoFrameGetTimestamp(const QuiloVideoFrame* frame);

    void QuiloAudioFrameSetUserData(QuiloAudioFrame* frame, void* userData);
    void* QuiloAudioFrameGetUserData(const QuiloAudioFrame* frame);
    /* Interleaved samples. */
    const uint8_t* QuiloAudioFrameGetData(const QuiloAudioFrame* frame);
    /* numberOfSamples * bitsPerSample / 8 */
    uint32_t QuiloAudioFrameGetSize(const QuiloAudioFrame* frame);
    uint32_t QuiloAudioFrameGetSampleRate(const QuiloAudioFrame* frame);
    uint32_t QuiloAudioFrameGetNumberOfChannels(const QuiloAudioFrame* frame);
    /* Of all channels together. */
    uint32_t QuiloAudioFrameGetNumberOfSamples(const QuiloAudioFrame* frame);
    uint32_t QuiloAudioFrameGetBitsPerSample(const QuiloAudioFrame* frame);
    /* "in16", "fl32", ... */
    const ZelString* QuiloAudioFrameGetFormat(const QuiloAudioFrame* frame);
    int64_t QuiloAudioFrameGetElapsedTime(const QuiloAudioFrame* frame);
    int64_t QuiloAudioFrameGetTimestamp(const QuiloAudioFrame* frame);
    /* dB; -96 when the frame carries no energy. */
    uint8_t QuiloAudioFrameGetEnergyBitPresent(const QuiloAudioFrame* frame);
    int32_t QuiloAudioFrameGetEnergy(const QuiloAudioFrame* frame);
    uint8_t QuiloAudioFrameGetSpeechBitPresent(const QuiloAudioFrame* frame);
    uint8_t QuiloAudioFrameGetSpeech(const QuiloAudioFrame* frame);
    uint8_t QuiloAudioFrameGetDiscontinuityBitPresent(const QuiloAudioFrame* frame);
    uint8_t QuiloAudioFrameGetDiscontinuity(const QuiloAudioFrame* frame);

    /* Vectors of frame handles: element copies share the frame. */
    typedef struct ZelVector_QuiloVideoFrame
    {
        ZelAllocator* allocator;
        QuiloVideoFrame* begin;
        QuiloVideoFrame* end;
        QuiloVideoFrame* capacityEnd;
    } ZelVector_QuiloVideoFrame;
    typedef struct ZelVector_QuiloAudioFrame
    {
        ZelAllocator* allocator;
        QuiloAudioFrame* begin;
        QuiloAudioFrame* end;
        QuiloAudioFrame* capacityEnd;
    } ZelVector_QuiloAudioFrame;
    ZelVector_QuiloVideoFrame* ZelVector_QuiloVideoFrameConstructN(ZelVector_QuiloVideoFrame* vector, size_t count, const QuiloVideoFrame* value, ZelAllocator* allocator);
    ZelVector_QuiloVideoFrame* ZelVector_QuiloVideoFrameConstructRange(ZelVector_QuiloVideoFrame* vector, const QuiloVideoFrame* first, const QuiloVideoFrame* last, ZelAllocator* allocator);
    ZelVector_QuiloVideoFrame* ZelVector_QuiloVideoFrameConstructCopy(ZelVector_QuiloVideoFrame* vector, const ZelVector_QuiloVideoFrame* source);
    void ZelVector_QuiloVideoFrameDestruct(ZelVector_QuiloVideoFrame* vector);
    ZelVector_QuiloVideoFrame* ZelVector_QuiloVideoFrameAssign(ZelVector_QuiloVideoFrame* vector, const ZelVector_QuiloVideoFrame* source);
    ZelBool ZelVector_QuiloVideoFrameSwap(ZelVector_QuiloVideoFrame* a, ZelVector_QuiloVideoFrame* b);
    ZelBool ZelVector_QuiloVideoFrameReserve(ZelVector_QuiloVideoFrame* vector, size_t count);
    ZelBool ZelVector_QuiloVideoFramePushBack(ZelVector_QuiloVideoFrame* vector, const QuiloVideoFrame* value);
    QuiloVideoFrame* ZelVector_QuiloVideoFrameInsert(ZelVector_QuiloVideoFrame* vector, QuiloVideoFrame* position, const QuiloVideoFrame* value);
    ZelBool ZelVector_QuiloVideoFrameInsertN(ZelVector_QuiloVideoFrame* vector, QuiloVideoFrame* position, size_t count, const QuiloVideoFrame* value);
    ZelBool ZelVector_QuiloVideoFrameInsertRange(ZelVector_QuiloVideoFrame* vector, QuiloVideoFrame* position, const QuiloVideoFrame* first, const QuiloVideoFrame* last);
    QuiloVideoFrame* ZelVector_QuiloVideoFrameErase(ZelVector_QuiloVideoFrame* vector, QuiloVideoFrame* position);
    QuiloVideoFrame* ZelVector_QuiloVideoFrameEraseRange(ZelVector_QuiloVideoFrame* vector, QuiloVideoFrame* first, QuiloVideoFrame* last);
    void ZelVector_QuiloVideoFrameClear(ZelVector_QuiloVideoFrame* vector);
    ZelBool ZelVector_QuiloVideoFrameResize(ZelVector_QuiloVideoFrame* vector, size_t count, const QuiloVideoFrame* value);
    ZelVector_QuiloAudioFrame* ZelVector_QuiloAudioFrameConstructN(ZelVector_QuiloAudioFrame* vector, size_t count, const QuiloAudioFrame* value, ZelAllocator* allocator);
    ZelVector_QuiloAudioFrame* ZelVector_QuiloAudioFrameConstructRange(ZelVector_QuiloAudioFrame* vector, const QuiloAudioFrame* first, const QuiloAudioFrame* last, ZelAllocator* allocator);
    ZelVector_QuiloAudioFrame* ZelVector_QuiloAudioFrameConstructCopy(ZelVector_QuiloAudioFrame* vector, const ZelVector_QuiloAudioFrame* source);
    void ZelVector_QuiloAudioFrameDestruct(ZelVector_QuiloAudioFrame* vector);
    ZelVector_QuiloAudioFrame* ZelVector_QuiloAudioFrameAssign(ZelVector_QuiloAudioFrame* vector, const ZelVector_QuiloAudioFrame* source);
    ZelBool ZelVector_QuiloAudioFrameSwap(ZelVector_QuiloAudioFrame* a, ZelVector_QuiloAudioFrame* b);
    ZelBool ZelVector_QuiloAudioFrameReserve(ZelVector_QuiloAudioFrame* vector, size_t count);
    ZelBool ZelVector_QuiloAudioFramePushBack(ZelVector_QuiloAudioFrame* vector, const QuiloAudioFrame* value);
    QuiloAudioFrame* ZelVector_QuiloAudioFrameInsert(ZelVector_QuiloAudioFrame* vector, QuiloAudioFrame* position, const QuiloAudioFrame* value);
    ZelBool ZelVector_QuiloAudioFrameInsertN(ZelVector_QuiloAudioFrame* vector, QuiloAudioFrame* position, size_t count, const QuiloAudioFrame* value);
    ZelBool ZelVector_QuiloAudioFrameInsertRange(ZelVector_QuiloAudioFrame* vector, QuiloAudioFrame* position, const QuiloAudioFrame* first, const QuiloAudioFrame* last);
    QuiloAudioFrame* ZelVector_QuiloAudioFrameErase(ZelVector_QuiloAudioFrame* vector, QuiloAudioFrame* position);
    QuiloAudioFrame* ZelVector_QuiloAudioFrameEraseRange(ZelVector_QuiloAudioFrame* vector, QuiloAudioFrame* first, QuiloAudioFrame* last);
    void ZelVector_QuiloAudioFrameClear(ZelVector_QuiloAudioFrame* vector);
    ZelBool ZelVector_QuiloAudioFrameResize(ZelVector_QuiloAudioFrame* vector, size_t count, const QuiloAudioFrame* value);

#ifdef __cplusplus
}
#endif

#endif
