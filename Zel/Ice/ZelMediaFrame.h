#ifndef ZEL_ICE_ZELMEDIAFRAME_H
#define ZEL_ICE_ZELMEDIAFRAME_H

#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelSourceType.h" /* ZelMediaType */

/* The base of every audio and video frame that travels through the engine: a reference-counted handle
   (ZelSharedPtr) over an implementation record that audio and video frames begin with. A frame is
   filled before it is shared and only read afterwards; its property store locks itself. */


/* Gives a buffer back when its frame goes: (data, size, release context). */
typedef void (*ZelMediaFrameReleaseCallback)(void* data, uint32_t size, void* context);

typedef struct ZelMediaFrameImpl
{
    ZelMediaType mediaType;
    ZelMediaFormat format;
    void* data; /* NULL for an empty frame */
    uint32_t size;
    ZelMediaFrameReleaseCallback release; /* NULL: the frame never gives the buffer back */
    ZelProperties properties;
    void* releaseContext;
    ZelAllocator* allocator;
} ZelMediaFrameImpl;

/* Owns a buffer of size bytes from the allocator, copied from source when one is given. */
ZelMediaFrameImpl* ZelMediaFrameImplConstruct(ZelMediaFrameImpl* record, const void* source, uint32_t size,
                                              const ZelMediaFormat* format, ZelMediaType mediaType,
                                              const ZelProperties* properties, ZelAllocator* allocator);
/* Borrows the buffer; the callback gets it back when the frame is destroyed. */
ZelMediaFrameImpl* ZelMediaFrameImplConstructWithExternalBuffer(ZelMediaFrameImpl* record, void* buffer,
                                                                uint32_t size, void* releaseContext,
                                                                ZelMediaFrameReleaseCallback release,
                                                                const ZelMediaFormat* format, ZelMediaType mediaType,
                                                                const ZelProperties* properties,
                                                                ZelAllocator* allocator);
/* Gives the buffer back and destroys the properties; the record's storage is its owner's. */
void ZelMediaFrameImplDestruct(ZelMediaFrameImpl* record);
void* ZelMediaFrameImplGetBuffer(const ZelMediaFrameImpl* record);

/* Handles. */
ZelSharedPtr* ZelSharedPtr_ZelMediaFrameImplConstruct(ZelSharedPtr* handle, ZelMediaFrameImpl* record,
                                                      ZelSharedPtrDeleter deleter, ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelMediaFrameImplConstructCopy(ZelSharedPtr* handle, const ZelSharedPtr* source);
void ZelSharedPtr_ZelMediaFrameImplDestruct(ZelSharedPtr* handle);
ZelSharedPtr* ZelSharedPtr_ZelMediaFrameImplAssign(ZelSharedPtr* target, const ZelSharedPtr* source);
ZelBool ZelSharedPtr_ZelMediaFrameImplSwap(ZelSharedPtr* a, ZelSharedPtr* b);
ZelBool ZelSharedPtr_ZelMediaFrameImplEqual(const ZelSharedPtr* a, const ZelSharedPtr* b);
ZelBool ZelSharedPtr_ZelMediaFrameImplLess(const ZelSharedPtr* a, const ZelSharedPtr* b);

inline ZelMediaFrameImpl* ZelMediaFrameGetImpl(const ZelSharedPtr* frame)
{
    return static_cast<ZelMediaFrameImpl*>(frame->object);
}
ZelMediaType ZelMediaFrameGetType(const ZelSharedPtr* frame);

/* Times are nanoseconds; a getter answers INT64_MAX when the name is absent or not a time. */
ZelBool ZelMediaFrameSetElapsedTimeAndTimestamp(ZelSharedPtr* frame, ZelTime elapsedTime, ZelTime timestamp);
ZelTime ZelMediaFrameGetElapsedTime(const ZelSharedPtr* frame);
ZelTime ZelMediaFrameGetTimestamp(const ZelSharedPtr* frame);
ZelBool ZelMediaFrameSetCodecMimeType(ZelSharedPtr* frame, const ZelString* mimeType);
ZelBool ZelMediaFrameSetCodecMimeTypeCStr(ZelSharedPtr* frame, const char* mimeType);
/* False when absent, not a string, or the text cannot be copied into out. */
ZelBool ZelMediaFrameGetCodecMimeType(const ZelSharedPtr* frame, ZelString* out);
/* The stored text itself, without a copy: NULL when absent or not a string; valid until the frame's
   codec type is set again. */
const ZelString* ZelMediaFrameFindCodecMimeType(const ZelSharedPtr* frame);

/* The module pair of the audio and video layers' tables; nothing to set up. */
ZelBool ZelMediaFrameInitialize(void);
void ZelMediaFrameUninitialize(void);

#endif
