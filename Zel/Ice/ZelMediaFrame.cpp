/*
 * Builds and tears down the record behind a media frame and offers typed access to its metadata.
 * Both constructors share one base step and differ in who supplies the buffer; the stored release
 * callback hides that difference from destruction. Elapsed time, timestamp and codec type are not
 * record fields but named entries in the frame's property store, so their setters can fail and
 * their getters must handle a missing entry. The accessors expect a handle that holds a record.
 */
#include "Zel/Ice/ZelMediaFrame.h"

#include <string.h>

#define ELAPSED_TIME_ "elapsedTime"
#define TIMESTAMP_ "timestamp"
#define CODEC_MIME_TYPE_ "codecMimeType"

static void ZelMediaFrameReleaseBuffer_(void* data, uint32_t size, void* context)
{
    ZelAllocatorDeallocate(static_cast<ZelAllocator*>(context), data, size);
}

/* Common fields, the format and the properties (copied or new); NULL with nothing kept on failure. */
static ZelMediaFrameImpl* ConstructBase_(ZelMediaFrameImpl* record, uint32_t size, const ZelMediaFormat* format,
                                         ZelMediaType mediaType, const ZelProperties* properties,
                                         ZelAllocator* allocator)
{
    // The buffer fields are cleared before anything can fail, so a record that gets no buffer has
    // no release callback to run.
    record->mediaType = mediaType;
    record->allocator = allocator;
    record->size = size;
    record->data = NULL;
    record->release = NULL;
    record->releaseContext = NULL;
    ZelMediaFormatConstructCopy(&record->format, format);
    ZelProperties* made = properties != NULL ? ZelPropertiesConstructCopy(&record->properties, properties)
                                             : ZelPropertiesConstruct(&record->properties, allocator);
    if (made == NULL)
    {
        ZelMediaFormatDestruct(&record->format);
        return NULL;
    }
    return record;
}

ZelMediaFrameImpl* ZelMediaFrameImplConstruct(ZelMediaFrameImpl* record, const void* source, uint32_t size,
                                              const ZelMediaFormat* format, ZelMediaType mediaType,
                                              const ZelProperties* properties, ZelAllocator* allocator)
{
    if (ConstructBase_(record, size, format, mediaType, properties, allocator) == NULL)
        return NULL;
    // An empty frame is complete here: source is ignored, and data and release stay NULL, so
    // destruction skips the callback.
    if (size == 0)
        return record;
    record->data = ZelAllocatorAllocate(allocator, size);
    if (record->data == NULL)
    {
        // Undoes what the base step built, because the caller gets NULL and must not destruct the
        // record.
        ZelPropertiesDestruct(&record->properties);
        ZelMediaFormatDestruct(&record->format);
        return NULL;
    }
    // Without a source the buffer is not filled here; the caller writes it through the record's
    // data pointer.
    if (source != NULL)
        memcpy(record->data, source, size);
    // The context has to be the same allocator, since the callback casts it back to free the
    // buffer.
    record->releaseContext = allocator;
    record->release = ZelMediaFrameReleaseBuffer_;
    return record;
}

ZelMediaFrameImpl* ZelMediaFrameImplConstructWithExternalBuffer(ZelMediaFrameImpl* record, void* buffer,
                                                                uint32_t size, void* releaseContext,
                                                                ZelMediaFrameReleaseCallback release,
                                                                const ZelMediaFormat* format, ZelMediaType mediaType,
                                                                const ZelProperties* properties,
                                                                ZelAllocator* allocator)
{
    // On failure the release callback is neither stored nor called, so the external buffer remains
    // the caller's.
    if (ConstructBase_(record, size, format, mediaType, properties, allocator) == NULL)
        return NULL;
    record->data = buffer;
    record->releaseContext = releaseContext;
    record->release = release;
    return record;
}

void ZelMediaFrameImplDestruct(ZelMediaFrameImpl* record)
{
    // Only the callback is tested, not the data pointer, so an external callback also runs for a
    // NULL buffer. It receives the size given at construction.
    if (record->release != NULL)
        record->release(record->data, record->size, record->releaseContext);
    ZelPropertiesDestruct(&record->properties);
    ZelMediaFormatDestruct(&record->format);
}

void* ZelMediaFrameImplGetBuffer(const ZelMediaFrameImpl* record)
{
    return record->data;
}

ZelSharedPtr* ZelSharedPtr_ZelMediaFrameImplConstruct(ZelSharedPtr* handle, ZelMediaFrameImpl* record,
                                                      ZelSharedPtrDeleter deleter, ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, record, deleter, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelMediaFrameImplConstructCopy(ZelSharedPtr* handle, const ZelSharedPtr* source)
{
    return ZelSharedPtrConstructCopy(handle, source);
}

void ZelSharedPtr_ZelMediaFrameImplDestruct(ZelSharedPtr* handle)
{
    ZelSharedPtrDestruct(handle);
}

ZelSharedPtr* ZelSharedPtr_ZelMediaFrameImplAssign(ZelSharedPtr* target, const ZelSharedPtr* source)
{
    return ZelSharedPtrAssign(target, source);
}

ZelBool ZelSharedPtr_ZelMediaFrameImplSwap(ZelSharedPtr* a, ZelSharedPtr* b)
{
    return ZelSharedPtrSwap(a, b);
}

ZelBool ZelSharedPtr_ZelMediaFrameImplEqual(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    // Compares identity, not content: two frames with equal bytes in separate records are unequal,
    // and two handles without a record are equal.
    return a->object == b->object;
}

ZelBool ZelSharedPtr_ZelMediaFrameImplLess(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    // Orders by record address, which suits sorted containers but says nothing about time or media
    // order. The integer cast gives unrelated pointers a usable order.
    return (uintptr_t)a->object < (uintptr_t)b->object;
}

ZelMediaType ZelMediaFrameGetType(const ZelSharedPtr* frame)
{
    return ZelMediaFrameGetImpl(frame)->mediaType;
}

static ZelProperties* Store_(const ZelSharedPtr* frame)
{
    return &ZelMediaFrameGetImpl(frame)->properties;
}

static ZelBool SetTime_(ZelProperties* store, const char* name, ZelTime time)
{
    ZelPropertyValue value;
    ZelPropertyValueConstructTime(&value, time, ZEL_TRUE);
    ZelBool ok = ZelPropertiesSetValueCStr(store, name, &value);
    ZelPropertyValueDestruct(&value);
    return ok;
}

// Writes both times as a pair. For example, with 10 stored, a call with elapsed time 20 whose
// timestamp write fails puts 10 back and returns false; with nothing stored before, the new 20 is
// removed.
ZelBool ZelMediaFrameSetElapsedTimeAndTimestamp(ZelSharedPtr* frame, ZelTime elapsedTime, ZelTime timestamp)
{
    ZelProperties* store = Store_(frame);
    /* A failed call leaves the store as it was, earlier "elapsedTime" included. */
    ZelPropertyValue previous;
    // The old value must be copied before the first write, because this pointer refers to the
    // entry about to be overwritten.
    const ZelPropertyValue* old = ZelPropertiesGetValueConstCStr(store, ELAPSED_TIME_);
    ZelBool hadPrevious = ZEL_FALSE;
    if (old != NULL)
    {
        if (ZelPropertyValueConstructCopy(&previous, old) == NULL)
            return ZEL_FALSE;
        hadPrevious = ZEL_TRUE;
    }
    ZelBool ok = SetTime_(store, ELAPSED_TIME_, elapsedTime);
    if (ok && !SetTime_(store, TIMESTAMP_, timestamp))
    {
        // Removal also covers a failed write-back, so the new elapsed time does not stay beside a
        // timestamp it does not belong to.
        if (!hadPrevious || !ZelPropertiesSetValueCStr(store, ELAPSED_TIME_, &previous))
            ZelPropertiesRemoveValueCStr(store, ELAPSED_TIME_);
        ok = ZEL_FALSE;
    }
    // The copy was constructed only if an earlier value existed; otherwise it is uninitialized and
    // must not be destructed.
    if (hadPrevious)
        ZelPropertyValueDestruct(&previous);
    return ok;
}

static ZelTime GetTime_(const ZelSharedPtr* frame, const char* name)
{
    const ZelTime* time = ZelPropertiesGetTimeCStr(Store_(frame), name);
    // Callers need to test for INT64_MAX before doing arithmetic, as adding to it overflows.
    return time != NULL ? *time : INT64_MAX;
}

ZelTime ZelMediaFrameGetElapsedTime(const ZelSharedPtr* frame)
{
    return GetTime_(frame, ELAPSED_TIME_);
}

ZelTime ZelMediaFrameGetTimestamp(const ZelSharedPtr* frame)
{
    return GetTime_(frame, TIMESTAMP_);
}

ZelBool ZelMediaFrameSetCodecMimeType(ZelSharedPtr* frame, const ZelString* mimeType)
{
    /* Frames that are filled again keep their type: then nothing needs building. */
    const ZelPropertyValue* current = ZelPropertiesGetValueConstCStr(Store_(frame), CODEC_MIME_TYPE_);
    // The type is checked before the string payload is read, since the entry could hold another
    // kind of value. On a match the stored text is left untouched.
    if (current != NULL && current->isMutable && current->type == ZEL_PROPERTYVALUETYPE_String &&
        ZelStringEqual(&current->payload.stringValue, mimeType))
        return ZEL_TRUE;
    ZelPropertyValue value;
    if (ZelPropertyValueConstructString(&value, mimeType, ZEL_TRUE) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelPropertiesSetValueCStr(Store_(frame), CODEC_MIME_TYPE_, &value);
    ZelPropertyValueDestruct(&value);
    return ok;
}

ZelBool ZelMediaFrameSetCodecMimeTypeCStr(ZelSharedPtr* frame, const char* mimeType)
{
    // The temporary text uses the frame's own allocator and is destroyed whether or not the set
    // succeeds.
    ZelString text;
    if (ZelStringConstructCStr(&text, mimeType, ZelMediaFrameGetImpl(frame)->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelMediaFrameSetCodecMimeType(frame, &text);
    ZelStringDestruct(&text);
    return ok;
}

const ZelString* ZelMediaFrameFindCodecMimeType(const ZelSharedPtr* frame)
{
    return ZelPropertiesGetStringCStr(Store_(frame), CODEC_MIME_TYPE_);
}

ZelBool ZelMediaFrameGetCodecMimeType(const ZelSharedPtr* frame, ZelString* out)
{
    const ZelString* text = ZelPropertiesGetStringCStr(Store_(frame), CODEC_MIME_TYPE_);
    // If the entry is absent or not a string, the assignment is skipped and out keeps its previous
    // text.
    return text != NULL && ZelStringAssign(out, text) != NULL;
}

ZelBool ZelMediaFrameInitialize(void)
{
    return ZEL_TRUE;
}

void ZelMediaFrameUninitialize(void) {}
