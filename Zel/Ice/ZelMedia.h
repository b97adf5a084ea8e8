#ifndef ZEL_ICE_ZELMEDIA_H
#define ZEL_ICE_ZELMEDIA_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelStringPair.h"

/* Payload formats (codecs) of a connection description. A format lives behind a ZelSharedPtr so
   that every copy of a description refers to the same format objects. Encoding names compare
   without regard to ASCII case. */

enum
{
    ZEL_MEDIA_TYPE_Audio = 0,
    ZEL_MEDIA_TYPE_Video = 1,
    ZEL_MEDIA_TYPE_Application = 2
};

/* One RTCP feedback capability ("nack", "ccm fir", "abafb", "albr", ...). */
typedef struct ZelFeedbackMessage
{
    ZelString type;
    ZelVector<ZelStringPair> parameters;
    ZelAllocator* allocator;
} ZelFeedbackMessage;

ZelFeedbackMessage* ZelFeedbackMessageConstruct(ZelFeedbackMessage* message, const char* type, ZelAllocator* allocator);
ZelFeedbackMessage* ZelFeedbackMessageConstructCopy(ZelFeedbackMessage* message, const ZelFeedbackMessage* source);
ZelFeedbackMessage* ZelFeedbackMessageAssign(ZelFeedbackMessage* message, const ZelFeedbackMessage* source);
void ZelFeedbackMessageDestruct(ZelFeedbackMessage* message);
ZelBool ZelFeedbackMessageSetParameters(ZelFeedbackMessage* message, const ZelVector<ZelStringPair>* parameters);

template <>
struct ZelElementTraits<ZelFeedbackMessage>
    : ZelRecordElementTraits<ZelFeedbackMessage, ZelFeedbackMessageConstructCopy, ZelFeedbackMessageAssign,
                             ZelFeedbackMessageDestruct>
{
};

/* Keeps, in order, each message whose type occurs in the reference list (case-insensitive). */
ZelBool ZelVector_ZelFeedbackMessageIntersect(ZelVector<ZelFeedbackMessage>* list,
                                              const ZelVector<ZelFeedbackMessage>* reference);

typedef struct ZelMedia
{
    uint32_t mediaType;
    ZelString encodingName;
    uint32_t clockRate;
    uint32_t channels;
    ZelVector<ZelFeedbackMessage> feedbackMessages; /* for this format only */
    ZelVector<ZelStringPair> parameters;            /* in signaled order */
    /* "rtx": the format it retransmits (first element); "red": the formats it carries. */
    ZelVector<ZelSharedPtr> associatedFormats;
    ZelAllocator* allocator;
} ZelMedia;

/* Clock rate 0, one channel, empty lists. */
ZelMedia* ZelMediaConstruct(ZelMedia* format, uint32_t mediaType, const char* encodingName, ZelAllocator* allocator);
void ZelMediaDestruct(ZelMedia* format);
/* Media type, name, clock rate, channels and associated formats; parameters and feedback do not count. */
ZelBool ZelMediaEqual(const ZelMedia* a, const ZelMedia* b);
const char* ZelMediaTypeGetName(uint32_t mediaType);

/* The handle's object is a ZelMedia from the allocator; NULL with nothing allocated on failure. */
ZelSharedPtr* ZelSharedPtr_ZelMediaConstruct(ZelSharedPtr* handle, uint32_t mediaType, const char* encodingName,
                                             ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelMediaConstructRtx(ZelSharedPtr* handle, uint32_t mediaType, uint32_t clockRate,
                                                ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelMediaConstructUlpfec(ZelSharedPtr* handle, uint32_t mediaType, uint32_t clockRate,
                                                   ZelAllocator* allocator);
inline ZelMedia* ZelSharedPtr_ZelMediaGet(const ZelSharedPtr* handle)
{
    return static_cast<ZelMedia*>(handle->object);
}
/* The same object, or equal formats. */
ZelBool ZelSharedPtr_ZelMediaEqual(const ZelSharedPtr* a, const ZelSharedPtr* b);
/* Case-folded name hash plus channels plus clock rate: equal formats hash alike. */
uint32_t ZelSharedPtr_ZelMediaHash(const ZelSharedPtr* handle);
const char* ZelSharedPtr_ZelMediaGetTypeName(const ZelSharedPtr* handle);

/* h = h * 33 + byte, each byte a signed character with A-Z folded to a-z. */
uint32_t ZelStringHashNoCase(const ZelString* s);

/* Vectors of format handles. The finds copy the handle out when out is not NULL. */
ZelBool ZelVector_ZelMediaFindRtx(const ZelVector<ZelSharedPtr>* vector, const ZelSharedPtr* format,
                                  ZelSharedPtr* out);
ZelBool ZelVector_ZelMediaFindUlpfec(const ZelVector<ZelSharedPtr>* vector, ZelSharedPtr* out);
/* Keeps the first of each group of equal formats, in order. */
ZelBool ZelVector_ZelMediaRemoveDuplicates(ZelVector<ZelSharedPtr>* vector);
ZelBool ZelVector_ZelMediaRemoveRtx(ZelVector<ZelSharedPtr>* vector);
ZelBool ZelVector_ZelMediaEqual(const ZelVector<ZelSharedPtr>* a, const ZelVector<ZelSharedPtr>* b);

#endif
