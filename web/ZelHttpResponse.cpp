/*
 * Holds one HTTP response as fields, fills it from received bytes and writes it out as wire bytes.
 * Reading cuts the head at the first blank line, lets its lines fill the status, content type,
 * length and headers, and then appends the bytes behind it to the body. The head has to be read
 * first, because the content length found there limits the append. Writing puts the status line,
 * the stored headers, the content type and the body's real size in front of the body. A body block
 * may be shared, so an append first asks for an exclusive one.
 */
#include "web/ZelHttpResponse.h"

#include "web/ZelHttpRequest.h"

#include "Zel/Os/ZelTokenizer.h"

#include <stdio.h>
#include <string.h>

// Gathers pointers to the response's own members, so the line readers store straight into it. The
// record is good only while the response stays at its address.
static ZelHttpResponseLineFields Fields_(ZelHttpResponse* response)
{
    return {response->allocator, &response->statusCode, &response->contentType, &response->contentLength,
            &response->headers};
}

// The inner call picks the overload that takes the field record, so this is no recursion. The
// header line reader below works the same way.
ZelBool ZelHttpResponseParseStatusLine(ZelHttpResponse* response, char* line)
{
    ZelHttpResponseLineFields fields = Fields_(response);
    return ZelHttpResponseParseStatusLine(&fields, line);
}

ZelBool ZelHttpResponseParseHeaderLine(ZelHttpResponse* response, char* line)
{
    ZelHttpResponseLineFields fields = Fields_(response);
    return ZelHttpResponseParseHeaderLine(&fields, line);
}

// The content type is built first, so a NULL return leaves nothing to release.
ZelHttpResponse* ZelHttpResponseConstruct(ZelHttpResponse* response, ZelAllocator* allocator)
{
    response->allocator = allocator;
    response->statusCode = 0;
    response->contentLength = 0;
    if (ZelStringConstructCStr(&response->contentType, "text/html", allocator) == NULL)
        return NULL;
    ZelDataBufferConstruct(&response->body, 0, allocator); /* capacity 0: no block */
    ZelVectorConstructEmpty(&response->headers, allocator);
    return response;
}

// The copy lives in the source's allocator. A failure releases what was built before it, so after
// NULL the response must not be destructed.
ZelHttpResponse* ZelHttpResponseConstructCopy(ZelHttpResponse* response, const ZelHttpResponse* other)
{
    response->allocator = other->allocator;
    response->statusCode = other->statusCode;
    response->contentLength = other->contentLength;
    if (ZelStringConstructCopy(&response->contentType, &other->contentType) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&response->headers, &other->headers) == NULL)
    {
        ZelStringDestruct(&response->contentType);
        return NULL;
    }
    ZelDataBufferConstructCopy(&response->body, &other->body);
    // The position belongs to the buffer record and not to the shared block, so the copy starts at
    // 0 wherever the source stood.
    response->body.bitPos = 0;
    return response;
}

// The whole copy is built before the old content goes, so a failure leaves the response as it was.
// The copy is then moved in by its bytes and must not be destructed here. The response takes over
// the source's allocator too.
ZelHttpResponse* ZelHttpResponseAssign(ZelHttpResponse* response, const ZelHttpResponse* other)
{
    if (response == other)
        return response;
    ZelHttpResponse copy;
    if (ZelHttpResponseConstructCopy(&copy, other) == NULL)
        return NULL;
    ZelHttpResponseDestruct(response);
    *response = copy;
    return response;
}

void ZelHttpResponseDestruct(ZelHttpResponse* response)
{
    ZelStringDestruct(&response->contentType);
    ZelDataBufferDestruct(&response->body);
    ZelVectorDestruct(&response->headers);
}

void ZelHttpResponseSetStatusCode(ZelHttpResponse* response, uint32_t code)
{
    response->statusCode = code;
}

uint32_t ZelHttpResponseGetStatusCode(const ZelHttpResponse* response)
{
    return response->statusCode;
}

// The new body is filled aside and swapped in last, so false leaves the old body in place.
// contentLength stays as it is: the writer takes the length from the body.
ZelBool ZelHttpResponseSetContentString(ZelHttpResponse* response, const char* contentType, const ZelString* content)
{
    ZelDataBuffer body;
    if (ZelDataBufferConstruct(&body, ZelStringLength(content), response->allocator) == NULL)
        return ZEL_FALSE;
    if (ZelStringAssignCStr(&response->contentType, contentType) == NULL)
    {
        ZelDataBufferDestruct(&body);
        return ZEL_FALSE;
    }
    // An empty string asks for capacity 0, which gives no block to copy into.
    if (ZelStringLength(content) != 0)
        memcpy(body.data, ZelStringCStr(content), ZelStringLength(content));
    body.size = ZelStringLength(content);
    ZelDataBufferDestruct(&response->body);
    response->body = body;
    return ZEL_TRUE;
}

// The body is replaced only after the content type was stored, so false leaves the old body in
// place.
ZelBool ZelHttpResponseSetContentDataBuffer(ZelHttpResponse* response, const char* contentType,
                                            const ZelDataBuffer* content)
{
    if (ZelStringAssignCStr(&response->contentType, contentType) == NULL)
        return ZEL_FALSE;
    ZelDataBufferAssign(&response->body, content);
    response->body.bitPos = 0;
    return ZEL_TRUE;
}

ZelBool ZelHttpResponseAddHeader(ZelHttpResponse* response, const char* name, const char* value)
{
    ZelStringPair pair;
    if (ZelStringPairConstructCStr(&pair, name, value, response->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVectorPushBack(&response->headers, &pair);
    // The list holds its own copy of the pair, so this one goes whether or not the push worked.
    ZelStringPairDestruct(&pair);
    return ok;
}

const char* ZelHttpResponseGetHeader(const ZelHttpResponse* response, const char* name)
{
    return ZelHttpHeadersFind_(&response->headers, name);
}

// No terminator is added behind the bytes and zeros may lie among them, so read them together with
// ZelHttpResponseGetBodySize.
const uint8_t* ZelHttpResponseGetBody(const ZelHttpResponse* response)
{
    return response->body.data;
}

uint32_t ZelHttpResponseGetBodySize(const ZelHttpResponse* response)
{
    return response->body.size;
}

/* Offset of the first blank line in the bytes, or size when there is none. */
static uint32_t FindHeadEnd_(const char* data, uint32_t size)
{
    for (uint32_t i = 0; i + 4 <= size; ++i)
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
            return i;
    return size;
}

// The line readers take writable text, so the head is copied to a scratch block and ended with a
// NUL. The head is at most size bytes long, so size + 1 has room for both; the release has to name
// the same number.
ZelBool ZelHttpResponseParseHead(ZelHttpResponse* response, const char* data, uint32_t size)
{
    char* scratch = static_cast<char*>(ZelAllocatorAllocate(response->allocator, (size_t)size + 1));
    if (scratch == NULL)
        return ZEL_FALSE;
    uint32_t headSize = FindHeadEnd_(data, size);
    memcpy(scratch, data, headSize);
    scratch[headSize] = 0;
    ZelHttpResponseLineFields fields = Fields_(response);
    ZelTokenizer lines;
    ZelTokenizerConstruct(&lines, scratch);
    char* line = ZelTokenizerNext(&lines, "\r\n", ZEL_TRUE, ZEL_TRUE);
    // The first line must be a status line. When it is refused, no header line is read.
    ZelBool ok = line != NULL && ZelHttpResponseParseStatusLine(&fields, line);
    while (ok && (line = ZelTokenizerNext(&lines, "\r\n", ZEL_TRUE, ZEL_TRUE)) != NULL)
        ZelHttpResponseParseHeaderLine(&fields, line); /* a line that is no header is skipped */
    ZelTokenizerDestruct(&lines);
    ZelAllocatorDeallocate(response->allocator, scratch, (size_t)size + 1);
    return ok;
}

/* The data are taken as bytes, not as text ending at a zero byte: a body without a length (one read
   to the connection's end) may hold zeros, and cutting it there would lose the rest of it. */
ZelBool ZelHttpResponseParse(ZelHttpResponse* response, const char* data, uint32_t size)
{
    if (!ZelHttpResponseParseHead(response, data, size))
        return ZEL_FALSE;
    uint32_t headSize = FindHeadEnd_(data, size);
    // For "HTTP/1.1 200 OK\r\n\r\nhi" the size is 21 and the head ends at 15, so the body starts
    // at 19 and has 2 bytes. Without a blank line the head is the whole data and the body is
    // empty.
    uint32_t bodyStart = headSize + 4 <= size ? headSize + 4 : size;
    return ZelHttpResponseAppendBodyCStrLen(response, data + bodyStart, size - bodyStart);
}

// The content length limits one call and does not count what the body already holds. With a length
// of 5, 8 given bytes append 5 and 3 given bytes append 3; with a length of 0 all of them are
// taken.
ZelBool ZelHttpResponseAppendBodyCStrLen(ZelHttpResponse* response, const char* bytes, uint32_t available)
{
    uint32_t n = response->contentLength != 0 && response->contentLength < available ? response->contentLength
                                                                                      : available;
    if (n == 0)
        return ZEL_TRUE;
    ZelDataBuffer* body = &response->body;
    // Added in 64 bits, since a 32-bit sum could wrap and ask for too little room.
    uint64_t need = (uint64_t)body->size + n;
    if (need > 0xFFFFFFFFu || !ZelDataBufferEnsureExclusiveCapacity(body, (uint32_t)need, response->allocator))
        return ZEL_FALSE;
    memcpy(body->data + body->size, bytes, n);
    body->size += n;
    return ZEL_TRUE;
}

ZelBool ZelHttpResponseAppendBodyCStr(ZelHttpResponse* response, const char* text)
{
    return ZelHttpResponseAppendBodyCStrLen(response, text, (uint32_t)strlen(text));
}

ZelBool ZelHttpResponseToDataBuffer(const ZelHttpResponse* response, ZelDataBuffer* out)
{
    // A line break inside the content type would start a header line of its own, so it is refused
    // like one in the list, before anything is allocated.
    if (!ZelHttpHeadersWritable_(&response->headers) ||
        memchr(ZelStringCStr(&response->contentType), '\r', ZelStringLength(&response->contentType)) ||
        memchr(ZelStringCStr(&response->contentType), '\n', ZelStringLength(&response->contentType)))
        return ZEL_FALSE;
    ZelString head;
    ZelStringConstructCStr(&head, "HTTP/1.1 ", response->allocator);
    // A code without a reason text goes out as the 500 line; the stored status code keeps its
    // value.
    const char* text = ZelHttpGetStatusText(response->statusCode);
    bool ok = head.data != NULL;
    if (ok && text != NULL)
        ok = ZelStringAppendFormatted(&head, "%u %s\r\n", response->statusCode, text) != NULL;
    else if (ok)
        ok = ZelStringAppendCStr(&head, "500 Internal Server Error\r\n") != NULL;
    for (const ZelStringPair* p = response->headers.begin; ok && p != response->headers.end; ++p)
        ok = ZelStringAppendFormatted(&head, "%s: %s\r\n", ZelStringCStr(&p->first), ZelStringCStr(&p->second));
    ok = ok && ZelStringAppendFormatted(&head, "Content-Type: %s\r\nContent-Length: %lu\r\n\r\n",
                                        ZelStringCStr(&response->contentType), (unsigned long)response->body.size);
    // With status 200 OK, no added headers, text/html and a body of 2 bytes, the head takes 17 +
    // 25 + 21 = 63 bytes and the total is 65.
    uint64_t total = (uint64_t)ZelStringLength(&head) + response->body.size;
    ok = ok && total <= 0xFFFFFFFFu;
    if (ok)
    {
        /* Room first, so that a failure leaves the output as it was. */
        ZelDataBuffer next;
        // next begins as a second holder of out's block. Asking for an exclusive block moves it
        // off that one, so out keeps its bytes until the assignment.
        ZelDataBufferConstructCopy(&next, out);
        ok = ZelDataBufferEnsureExclusiveCapacityDiscard(&next, (uint32_t)total, response->allocator);
        if (ok)
        {
            memcpy(next.data, ZelStringCStr(&head), ZelStringLength(&head));
            if (response->body.size != 0)
                memcpy(next.data + ZelStringLength(&head), response->body.data, response->body.size);
            next.size = (uint32_t)total;
            next.bitPos = 0;
            ZelDataBufferAssign(out, &next);
        }
        ZelDataBufferDestruct(&next);
    }
    ZelStringDestruct(&head);
    return ok;
}
