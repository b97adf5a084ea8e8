#ifndef WEB_ZELHTTPRESPONSE_H
#define WEB_ZELHTTPRESPONSE_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelHttpLine.h"
#include "Zel/Os/ZelStringPair.h"

/* One HTTP/1.1 response, filled from received bytes or built to be sent. */
typedef struct ZelHttpResponse
{
    ZelAllocator* allocator;
    uint32_t statusCode;    /* 0 after construction */
    ZelString contentType;  /* "text/html" after construction */
    uint32_t contentLength; /* from Content-Length or the decoded chunks; when not 0, what a body append takes */
    ZelDataBuffer body;     /* its block may be shared */
    ZelVector<ZelStringPair> headers;
} ZelHttpResponse;

ZelHttpResponse* ZelHttpResponseConstruct(ZelHttpResponse* response, ZelAllocator* allocator);
/* The body block is shared with the source. */
ZelHttpResponse* ZelHttpResponseConstructCopy(ZelHttpResponse* response, const ZelHttpResponse* other);
ZelHttpResponse* ZelHttpResponseAssign(ZelHttpResponse* response, const ZelHttpResponse* other);
void ZelHttpResponseDestruct(ZelHttpResponse* response);

void ZelHttpResponseSetStatusCode(ZelHttpResponse* response, uint32_t code);
uint32_t ZelHttpResponseGetStatusCode(const ZelHttpResponse* response);
/* The body becomes an exclusive copy of the string's bytes. */
ZelBool ZelHttpResponseSetContentString(ZelHttpResponse* response, const char* contentType, const ZelString* content);
/* The body shares the buffer's block. */
ZelBool ZelHttpResponseSetContentDataBuffer(ZelHttpResponse* response, const char* contentType,
                                            const ZelDataBuffer* content);
ZelBool ZelHttpResponseAddHeader(ZelHttpResponse* response, const char* name, const char* value);
const char* ZelHttpResponseGetHeader(const ZelHttpResponse* response, const char* name);
const uint8_t* ZelHttpResponseGetBody(const ZelHttpResponse* response);
uint32_t ZelHttpResponseGetBodySize(const ZelHttpResponse* response);

/* Reads the status line and the header lines of a head (cut at the first blank line). True when the
   status line was read. */
ZelBool ZelHttpResponseParseHead(ZelHttpResponse* response, const char* data, uint32_t size);
/* A whole message: the head, then the bytes after it as the body. */
ZelBool ZelHttpResponseParse(ZelHttpResponse* response, const char* data, uint32_t size);
/* Appends the content length's worth of bytes (all of them when it is 0), but never more than the
   `available` bytes given. */
ZelBool ZelHttpResponseAppendBodyCStrLen(ZelHttpResponse* response, const char* bytes, uint32_t available);
/* The same over a terminated text. */
ZelBool ZelHttpResponseAppendBodyCStr(ZelHttpResponse* response, const char* text);
/* Writes the wire form; false (out unchanged) when memory runs out or a header would break out of its line. */
ZelBool ZelHttpResponseToDataBuffer(const ZelHttpResponse* response, ZelDataBuffer* out);

/* The reason text of a status, by its low 16 bits. */
inline const char* ZelHttpGetStatusText(uint32_t code)
{
    return ZelHttpGetReasonPhrase((uint16_t)code);
}

/* The line readers over the fields of a response record. */
ZelBool ZelHttpResponseParseStatusLine(ZelHttpResponse* response, char* line);
ZelBool ZelHttpResponseParseHeaderLine(ZelHttpResponse* response, char* line);

#endif
