#ifndef ZEL_OS_ZELURI_H
#define ZEL_OS_ZELURI_H

#include "Zel/Os/ZelStringPair.h"

/* One path segment: "name;a=1&b" has the name "name" and the parameters (a, 1) and (b, ""). */
typedef struct ZelUriPathSegment
{
    ZelAllocator* allocator;
    ZelString name;
    ZelVector<ZelStringPair> parameters;
} ZelUriPathSegment;

/* A parsed URI with every component stored decoded. The stored text is always the unescaped text rebuilt
   from the components. Names are looked up byte for byte; the first of duplicate names wins. One thread
   at a time, readers included, until the host-port cache is built. */
typedef struct ZelUri
{
    ZelString scheme;
    ZelString userInfo; /* only the part before the first ':' */
    ZelString host;
    uint32_t port; /* 0: none */
    ZelString hostPort;
    uint8_t hostPortValid;
    ZelVector<ZelUriPathSegment> pathSegments;
    ZelVector<ZelStringPair> parameters; /* ";name=value" after the host and port */
    ZelVector<ZelStringPair> query;
    ZelString fragment;
    ZelString text;
    ZelAllocator* allocator;
} ZelUri;

ZelUriPathSegment* ZelUriPathSegmentConstructCopy(ZelUriPathSegment* segment, const ZelUriPathSegment* other);
ZelUriPathSegment* ZelUriPathSegmentAssign(ZelUriPathSegment* segment, const ZelUriPathSegment* other);
void ZelUriPathSegmentDestruct(ZelUriPathSegment* segment);
ZelBool ZelUriPathSegmentEqual(const ZelUriPathSegment* a, const ZelUriPathSegment* b);
ZelBool ZelUriPathSegmentLess(const ZelUriPathSegment* a, const ZelUriPathSegment* b);
const char* ZelUriPathSegmentGetParameterCStr(const ZelUriPathSegment* segment, const char* name);
const ZelString* ZelUriPathSegmentGetParameter(const ZelUriPathSegment* segment, const char* name);
/* Decodes name and value before appending. */
ZelBool ZelUriPathSegmentAddParameter(ZelUriPathSegment* segment, const char* name, const char* value);

/* Constructs return the URI or NULL, with nothing left allocated. */
ZelUri* ZelUriConstructCStr(ZelUri* uri, const char* text, ZelAllocator* allocator);
/* From encoded component texts; empty texts (or NULL) stand for absent components. */
ZelUri* ZelUriConstruct(ZelUri* uri, const char* scheme, const char* userInfo, const char* host, uint32_t port,
                        const char* parameterText, const char* pathText, const char* queryText,
                        const char* fragmentText, ZelAllocator* allocator);
ZelUri* ZelUriConstructFromComponents(ZelUri* uri, const char* scheme, const char* userInfo, const char* host,
                                      uint32_t port, const char* parameterText, const char* pathText,
                                      const char* queryText, const char* fragmentText, ZelAllocator* allocator);
ZelUri* ZelUriConstructDefault(ZelUri* uri, ZelAllocator* allocator);
/* Bound to the source's allocator. */
ZelUri* ZelUriConstructCopy(ZelUri* uri, const ZelUri* other);
/* Unchanged on failure. */
ZelUri* ZelUriAssign(ZelUri* uri, const ZelUri* other);
void ZelUriDestruct(ZelUri* uri);

/* Scheme and host ignore ASCII case; the order folds them so that it agrees with equality. */
ZelBool ZelUriEqual(const ZelUri* a, const ZelUri* b);
ZelBool ZelUriLess(const ZelUri* a, const ZelUri* b);
uint32_t ZelUriHash(const ZelUri* uri);

const ZelString* ZelUriGetString(const ZelUri* uri);
const char* ZelUriGetCStr(const ZelUri* uri);
/* Stored text when useStored, else the text rebuilt from the components; NULL on allocation failure. */
ZelString* ZelUriToString(const ZelUri* uri, ZelString* out, ZelBool useStored);
/* useStored: appends the stored text; otherwise replaces out with the rebuilt text. */
ZelBool ZelUriAppendString(const ZelUri* uri, ZelString* out, ZelBool useStored);
/* Returns the length the whole text needs; the buffer is always terminated when size is not 0. */
size_t ZelUriFormatString(const ZelUri* uri, char* buffer, size_t size);
/* Appends the path from segment firstSegment on, the query and the fragment; escape for the wire. */
ZelBool ZelUriAppendPathQueryFragment(const ZelUri* uri, uint32_t firstSegment, ZelString* out, ZelBool escape);
ZelBool ZelUriWritePathQueryFragment(const ZelUri* uri, uint32_t firstSegment, ZelString* out, ZelBool escape);
/* Appends text with every byte but the unreserved ones escaped, so that it parses back as one component. */
ZelBool ZelUriAppendEscapedCStr(ZelString* out, const char* text);
/* Segment names joined by '/', no parameters, no leading '/'; returns the segment count. */
uint32_t ZelUriAppendPath(const ZelUri* uri, ZelString* out, ZelBool escape);
ZelString* ZelUriGetAuthority(const ZelUri* uri, ZelString* out);
size_t ZelUriFormatAuthority(const ZelUri* uri, char* buffer, size_t size);
/* host ':' port, the port written even when 0; built once and then kept. NULL on allocation failure. */
const ZelString* ZelUriGetHostPort(ZelUri* uri);

uint32_t ZelUriGetNumPathSegments(const ZelUri* uri);
const char* ZelUriGetPathSegmentCStr(const ZelUri* uri, uint32_t index);
const ZelString* ZelUriGetPathSegment(const ZelUri* uri, uint32_t index);
const char* ZelUriGetPathSegmentParameterCStr(const ZelUri* uri, uint32_t index, const char* name);
const ZelString* ZelUriGetPathSegmentParameter(const ZelUri* uri, uint32_t index, const char* name);
/* Returns the new segment count, 0 on failure. */
uint32_t ZelUriAddPathSegment(ZelUri* uri, const char* segmentText);
ZelBool ZelUriAddPathSegmentParameter(ZelUri* uri, uint32_t index, const char* name, const char* value);

const char* ZelUriGetParameterCStr(const ZelUri* uri, const char* name);
const ZelString* ZelUriGetParameter(const ZelUri* uri, const char* name);
ZelBool ZelUriAddParameter(ZelUri* uri, const char* name, const char* value);

uint32_t ZelUriGetNumQueryParameters(const ZelUri* uri);
/* NULL when the index is not below the count. */
const char* ZelUriGetQueryParameterNameCStr(const ZelUri* uri, uint32_t index);
const ZelStringPair* ZelUriGetQueryParameterAt(const ZelUri* uri, uint32_t index);
/* NULL when absent, "" when given without a value, else the decoded value. */
const char* ZelUriGetQueryParameterCStr(const ZelUri* uri, const char* name);
const ZelString* ZelUriGetQueryParameter(const ZelUri* uri, const char* name);
ZelBool ZelUriAddQueryParameter(ZelUri* uri, const char* name, const char* value);

template <>
struct ZelElementTraits<ZelUriPathSegment>
    : ZelRecordElementTraits<ZelUriPathSegment, ZelUriPathSegmentConstructCopy, ZelUriPathSegmentAssign,
                             ZelUriPathSegmentDestruct>
{
    static ZelBool Equal(const ZelUriPathSegment* a, const ZelUriPathSegment* b) { return ZelUriPathSegmentEqual(a, b); }
    static ZelBool Less(const ZelUriPathSegment* a, const ZelUriPathSegment* b) { return ZelUriPathSegmentLess(a, b); }
};

template <>
struct ZelElementTraits<ZelUri> : ZelRecordElementTraits<ZelUri, ZelUriConstructCopy, ZelUriAssign, ZelUriDestruct>
{
    static ZelBool Equal(const ZelUri* a, const ZelUri* b) { return ZelUriEqual(a, b); }
    static ZelBool Less(const ZelUri* a, const ZelUri* b) { return ZelUriLess(a, b); }
};

#endif
