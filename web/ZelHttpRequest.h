#ifndef WEB_ZELHTTPREQUEST_H
#define WEB_ZELHTTPREQUEST_H

#include "Zel/Os/ZelStringPair.h"
#include "Zel/Os/ZelUri.h"

/* One HTTP/1.1 request, built to be sent or parsed from received bytes. */
typedef struct ZelHttpRequest
{
    ZelAllocator* allocator;
    ZelString method;
    ZelString url;
    ZelString version; /* "1.1", or the request line's third token as received; never written */
    ZelVector<ZelStringPair> headers; /* arrival or insertion order, duplicates kept */
    ZelString body;
    ZelUri uri;
} ZelHttpRequest;

/* Constructs return the request, or NULL with nothing left allocated. */
ZelHttpRequest* ZelHttpRequestConstruct(ZelHttpRequest* request, const char* url, const char* method,
                                        ZelAllocator* allocator);
/* Parses a received head and the bytes after it (up to the first NUL) as the body. */
ZelHttpRequest* ZelHttpRequestConstructFromBuffer(ZelHttpRequest* request, const char* data, uint32_t size,
                                                  ZelAllocator* allocator);
ZelHttpRequest* ZelHttpRequestConstructCopy(ZelHttpRequest* request, const ZelHttpRequest* other);
/* Unchanged when a copy fails. */
ZelHttpRequest* ZelHttpRequestAssign(ZelHttpRequest* request, const ZelHttpRequest* other);
void ZelHttpRequestDestruct(ZelHttpRequest* request);

const ZelString* ZelHttpRequestGetMethod(const ZelHttpRequest* request);
const ZelString* ZelHttpRequestGetBody(const ZelHttpRequest* request);
const ZelUri* ZelHttpRequestGetUri(const ZelHttpRequest* request);
ZelAllocator* ZelHttpRequestGetAllocator(const ZelHttpRequest* request);
/* The value of the first header of that name, ASCII case ignored; NULL when there is none. */
const char* ZelHttpRequestGetHeader(const ZelHttpRequest* request, const char* name);
/* Appends; an existing header of the name stays. */
ZelHttpRequest* ZelHttpRequestAddHeader(ZelHttpRequest* request, const char* name, const char* value);
ZelHttpRequest* ZelHttpRequestSetBody(ZelHttpRequest* request, const ZelString* body);
ZelHttpRequest* ZelHttpRequestSetBodyCStrLen(ZelHttpRequest* request, const char* bytes, uint32_t length);
/* Appends the wire text. False when memory runs out, or when a header would break out of its line
   (a CR or LF in a name or value): out then holds a partial text. */
ZelBool ZelHttpRequestToString(const ZelHttpRequest* request, ZelString* out);

/* Shared by both message kinds: the header list lookup and the check of a header before it is written. */
const char* ZelHttpHeadersFind_(const ZelVector<ZelStringPair>* headers, const char* name);
ZelBool ZelHttpHeadersWritable_(const ZelVector<ZelStringPair>* headers);

template <>
struct ZelElementTraits<ZelHttpRequest>
    : ZelRecordElementTraits<ZelHttpRequest, ZelHttpRequestConstructCopy, ZelHttpRequestAssign, ZelHttpRequestDestruct>
{
};

#endif
