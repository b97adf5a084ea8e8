/*
 * Builds, compares and filters media formats, which lists and associated-format links hold through
 * shared handles, and the feedback messages attached to them. Two formats are equal when media
 * type, encoding name, clock rate, channels and associated formats agree; duplicate removal and
 * list comparison rest on that test, the other list functions on the encoding name, to which the
 * rtx search adds the test on an associated format. A constructor undoes its finished steps before
 * it returns NULL. The filters erase in place, so a false result can leave a list partly filtered.
 */
#include "Zel/Ice/ZelMedia.h"

#include "Zel/Os/ZelCStr.h"

ZelFeedbackMessage* ZelFeedbackMessageConstruct(ZelFeedbackMessage* message, const char* type, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&message->type, type, allocator) == NULL)
        return NULL;
    ZelVectorConstructEmpty(&message->parameters, allocator);
    message->allocator = allocator;
    return message;
}

ZelFeedbackMessage* ZelFeedbackMessageConstructCopy(ZelFeedbackMessage* message, const ZelFeedbackMessage* source)
{
    if (ZelStringConstructCopy(&message->type, &source->type) == NULL)
        return NULL;
    // The type is already built at this point and must be destructed here, because a caller that
    // gets NULL has no message to destruct.
    if (ZelVectorConstructCopy(&message->parameters, &source->parameters) == NULL)
    {
        ZelStringDestruct(&message->type);
        return NULL;
    }
    message->allocator = source->allocator;
    return message;
}

// The message keeps its own allocator; only the type and the parameters are taken over. Assigning
// a message to itself returns early, before either member is touched.
ZelFeedbackMessage* ZelFeedbackMessageAssign(ZelFeedbackMessage* message, const ZelFeedbackMessage* source)
{
    if (message == source)
        return message;
    if (ZelStringAssign(&message->type, &source->type) == NULL ||
        ZelVectorAssign(&message->parameters, &source->parameters) == NULL)
        return NULL;
    return message;
}

void ZelFeedbackMessageDestruct(ZelFeedbackMessage* message)
{
    ZelVectorDestruct(&message->parameters);
    ZelStringDestruct(&message->type);
}

ZelBool ZelFeedbackMessageSetParameters(ZelFeedbackMessage* message, const ZelVector<ZelStringPair>* parameters)
{
    return ZelVectorAssign(&message->parameters, parameters) != NULL;
}

// Only the type is compared, without regard to case; messages that differ just in their parameters
// count as the same.
static ZelBool FeedbackTypeListed_(const ZelVector<ZelFeedbackMessage>* list, const ZelString* type)
{
    for (const ZelFeedbackMessage* m = list->begin; m != list->end; ++m)
        if (ZelCStrCompareNoCase(ZelStringCStr(&m->type), ZelStringCStr(type)) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Keeps the messages whose type also occurs in the reference, in their order and with their own
// parameters. An empty reference empties the list.
ZelBool ZelVector_ZelFeedbackMessageIntersect(ZelVector<ZelFeedbackMessage>* list,
                                              const ZelVector<ZelFeedbackMessage>* reference)
{
    for (ZelFeedbackMessage* m = list->begin; m != list->end;)
    {
        // After an erase m is not advanced, since the next message has moved into its place; the
        // end is read anew on each round for the same reason.
        if (FeedbackTypeListed_(reference, &m->type))
            ++m;
        else if (ZelVectorErase(list, m) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Clock rate 0 and one channel are starting values for the caller to replace. The name is built
// first because it is the one step checked for failure, so nothing needs undoing when it fails.
ZelMedia* ZelMediaConstruct(ZelMedia* format, uint32_t mediaType, const char* encodingName, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&format->encodingName, encodingName, allocator) == NULL)
        return NULL;
    format->mediaType = mediaType;
    format->clockRate = 0;
    format->channels = 1;
    ZelVectorConstructEmpty(&format->feedbackMessages, allocator);
    ZelVectorConstructEmpty(&format->parameters, allocator);
    ZelVectorConstructEmpty(&format->associatedFormats, allocator);
    format->allocator = allocator;
    return format;
}

void ZelMediaDestruct(ZelMedia* format)
{
    ZelVectorDestruct(&format->associatedFormats);
    ZelVectorDestruct(&format->parameters);
    ZelVectorDestruct(&format->feedbackMessages);
    ZelStringDestruct(&format->encodingName);
}

// Parameters and feedback messages do not take part, so formats that differ only there are equal.
// The associated formats are compared through ZelVector_ZelMediaEqual, which calls back into this
// function; the links must therefore not form a cycle.
ZelBool ZelMediaEqual(const ZelMedia* a, const ZelMedia* b)
{
    if (a == b)
        return ZEL_TRUE;
    if (a->mediaType != b->mediaType || a->clockRate != b->clockRate || a->channels != b->channels ||
        ZelCStrCompareNoCase(ZelStringCStr(&a->encodingName), ZelStringCStr(&b->encodingName)) != 0)
        return ZEL_FALSE;
    return ZelVector_ZelMediaEqual(&a->associatedFormats, &b->associatedFormats);
}

const char* ZelMediaTypeGetName(uint32_t mediaType)
{
    switch (mediaType)
    {
    case ZEL_MEDIA_TYPE_Audio:
        return "audio";
    case ZEL_MEDIA_TYPE_Video:
        return "video";
    case ZEL_MEDIA_TYPE_Application:
        return "application";
    default:
        return "unknown";
    }
}

static void ZelMediaDelete_(void* object, ZelAllocator* allocator)
{
    ZelMediaDestruct(static_cast<ZelMedia*>(object));
    ZelAllocatorDeallocate(allocator, object, sizeof(ZelMedia));
}

// On success the handle owns the format, and ZelMediaDelete_ later destructs and frees it with the
// same allocator. On NULL nothing stays allocated and the handle holds no format.
ZelSharedPtr* ZelSharedPtr_ZelMediaConstruct(ZelSharedPtr* handle, uint32_t mediaType, const char* encodingName,
                                             ZelAllocator* allocator)
{
    ZelMedia* format = ZelAllocatorNew_<ZelMedia>(allocator);
    if (format == NULL)
        return NULL;
    if (ZelMediaConstruct(format, mediaType, encodingName, allocator) == NULL)
    {
        // The failed constructor left nothing to destruct, so only the memory is returned. Once
        // the format is complete, the failure path below needs the full deleter.
        ZelAllocatorDeallocate(allocator, format, sizeof(ZelMedia));
        return NULL;
    }
    if (ZelSharedPtrConstruct(handle, format, ZelMediaDelete_, allocator) == NULL)
    {
        ZelMediaDelete_(format, allocator);
        return NULL;
    }
    return handle;
}

static ZelSharedPtr* ConstructWithRate_(ZelSharedPtr* handle, uint32_t mediaType, const char* name,
                                        uint32_t clockRate, ZelAllocator* allocator)
{
    if (ZelSharedPtr_ZelMediaConstruct(handle, mediaType, name, allocator) == NULL)
        return NULL;
    ZelSharedPtr_ZelMediaGet(handle)->clockRate = clockRate;
    return handle;
}

// The new format has no associated formats yet. ZelVector_ZelMediaFindRtx can find it for a given
// format only after the caller has put that format first among them.
ZelSharedPtr* ZelSharedPtr_ZelMediaConstructRtx(ZelSharedPtr* handle, uint32_t mediaType, uint32_t clockRate,
                                                ZelAllocator* allocator)
{
    return ConstructWithRate_(handle, mediaType, "rtx", clockRate, allocator);
}

ZelSharedPtr* ZelSharedPtr_ZelMediaConstructUlpfec(ZelSharedPtr* handle, uint32_t mediaType, uint32_t clockRate,
                                                   ZelAllocator* allocator)
{
    return ConstructWithRate_(handle, mediaType, "ulpfec", clockRate, allocator);
}

// Two empty handles are equal, and an empty one differs from any format. Handles to the same
// object are settled without comparing members.
ZelBool ZelSharedPtr_ZelMediaEqual(const ZelSharedPtr* a, const ZelSharedPtr* b)
{
    const ZelMedia* x = ZelSharedPtr_ZelMediaGet(a);
    const ZelMedia* y = ZelSharedPtr_ZelMediaGet(b);
    if (x == y)
        return ZEL_TRUE;
    if (x == NULL || y == NULL)
        return ZEL_FALSE;
    return ZelMediaEqual(x, y);
}

uint32_t ZelStringHashNoCase(const ZelString* s)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < s->size; ++i)
    {
        int32_t b = (signed char)s->data[i];
        // Only the letters A to Z are folded, so "Ab" and "ab" both give 97 * 33 + 98 = 3299.
        // Bytes from 0x80 up enter as negative values, and the sum wraps modulo 2^32.
        if (b >= 'A' && b <= 'Z')
            b += 32;
        h = h * 33u + (uint32_t)b;
    }
    return h;
}

// Uses only members that ZelMediaEqual compares too, which keeps the hash in step with equality.
// Media type and associated formats are left out, so rtx formats of one clock rate and channel
// count share a hash whatever they are associated with. An empty handle gives 0.
uint32_t ZelSharedPtr_ZelMediaHash(const ZelSharedPtr* handle)
{
    const ZelMedia* format = ZelSharedPtr_ZelMediaGet(handle);
    if (format == NULL)
        return 0;
    return ZelStringHashNoCase(&format->encodingName) + format->channels + format->clockRate;
}

// The handle must hold a format; unlike in NameIs_, an empty one is not checked for.
const char* ZelSharedPtr_ZelMediaGetTypeName(const ZelSharedPtr* handle)
{
    return ZelMediaTypeGetName(ZelSharedPtr_ZelMediaGet(handle)->mediaType);
}

static ZelBool NameIs_(const ZelSharedPtr* handle, const char* name)
{
    const ZelMedia* format = ZelSharedPtr_ZelMediaGet(handle);
    return format != NULL && ZelCStrCompareNoCase(ZelStringCStr(&format->encodingName), name) == 0;
}

// A null out turns a search into a plain test for presence. A failed assignment returns false,
// which the callers of the two searches see as not found.
static ZelBool CopyOut_(const ZelSharedPtr* found, ZelSharedPtr* out)
{
    if (out != NULL && ZelSharedPtrAssign(out, found) == NULL)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelVector_ZelMediaFindRtx(const ZelVector<ZelSharedPtr>* vector, const ZelSharedPtr* format,
                                  ZelSharedPtr* out)
{
    for (const ZelSharedPtr* p = vector->begin; p != vector->end; ++p)
    {
        if (!NameIs_(p, "rtx"))
            continue;
        const ZelVector<ZelSharedPtr>* associated = &ZelSharedPtr_ZelMediaGet(p)->associatedFormats;
        // Only the first associated format counts, and an rtx entry without one is passed over.
        // The comparison is by value, so the format may be a separate object with equal members.
        if (ZelVectorSize(associated) > 0 && ZelSharedPtr_ZelMediaEqual(associated->begin, format))
            return CopyOut_(p, out);
    }
    return ZEL_FALSE;
}

ZelBool ZelVector_ZelMediaFindUlpfec(const ZelVector<ZelSharedPtr>* vector, ZelSharedPtr* out)
{
    for (const ZelSharedPtr* p = vector->begin; p != vector->end; ++p)
        if (NameIs_(p, "ulpfec"))
            return CopyOut_(p, out);
    return ZEL_FALSE;
}

// The first of several equal formats stays and the order is kept: A B A C B becomes A B C. Erasing
// happens only behind the kept element, so its pointer still names the same entry. Several empty
// handles are reduced to one.
ZelBool ZelVector_ZelMediaRemoveDuplicates(ZelVector<ZelSharedPtr>* vector)
{
    for (ZelSharedPtr* kept = vector->begin; kept != vector->end; ++kept)
    {
        for (ZelSharedPtr* p = kept + 1; p != vector->end;)
        {
            if (!ZelSharedPtr_ZelMediaEqual(kept, p))
                ++p;
            else if (ZelVectorErase(vector, p) == NULL)
                return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// Entries are matched by name alone, whatever they are associated with, and empty handles stay in
// the list.
ZelBool ZelVector_ZelMediaRemoveRtx(ZelVector<ZelSharedPtr>* vector)
{
    for (ZelSharedPtr* p = vector->begin; p != vector->end;)
    {
        if (!NameIs_(p, "rtx"))
            ++p;
        else if (ZelVectorErase(vector, p) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The order matters: the same formats in another sequence are not equal. The size test comes first
// because the loop checks only p against its end and advances q along with it.
ZelBool ZelVector_ZelMediaEqual(const ZelVector<ZelSharedPtr>* a, const ZelVector<ZelSharedPtr>* b)
{
    if (ZelVectorSize(a) != ZelVectorSize(b))
        return ZEL_FALSE;
    for (const ZelSharedPtr *p = a->begin, *q = b->begin; p != a->end; ++p, ++q)
        if (!ZelSharedPtr_ZelMediaEqual(p, q))
            return ZEL_FALSE;
    return ZEL_TRUE;
}
