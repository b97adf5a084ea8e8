/*
 * Builds HTTP request records from a URL and a method, from received bytes or from another record,
 * and writes them back out as message text. Each constructor returns NULL on failure and leaves
 * the caller nothing to destruct. Received bytes go through a private, terminated copy that the
 * parser cuts up in place, and the target and Host header end up in the record's URI. Writing uses
 * that URI, the method, the headers and the body, not the stored url or version text. Headers are
 * a plain list in order of arrival, which lookup and writing both walk from the front.
 */
#include "web/ZelHttpRequest.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelTokenizer.h"

#include <string.h>

// Names compare without regard to case and the first match wins, so a later duplicate is never
// seen here. The result points into the stored pair and lasts no longer than that pair's text;
// NULL means no such header.
const char* ZelHttpHeadersFind_(const ZelVector<ZelStringPair>* headers, const char* name)
{
    for (const ZelStringPair* p = headers->begin; p != headers->end; ++p)
        if (ZelCStrCompareNoCase(ZelStringCStr(&p->first), name) == 0)
            return ZelStringCStr(&p->second);
    return NULL;
}

// Searches by the stored length rather than to a terminator, so a CR or LF behind an embedded NUL
// is found too.
static bool BreaksLine_(const ZelString* s)
{
    return memchr(ZelStringCStr(s), '\r', ZelStringLength(s)) != NULL ||
           memchr(ZelStringCStr(s), '\n', ZelStringLength(s)) != NULL;
}

// Names and values are both checked, since a line break in either would end its header line early
// and turn the rest into a line of its own.
ZelBool ZelHttpHeadersWritable_(const ZelVector<ZelStringPair>* headers)
{
    for (const ZelStringPair* p = headers->begin; p != headers->end; ++p)
        if (BreaksLine_(&p->first) || BreaksLine_(&p->second))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// On failure the labels fall through, destructing in reverse order just the strings built before
// the failing step; a new field that can fail needs its own label in that chain.
ZelHttpRequest* ZelHttpRequestConstruct(ZelHttpRequest* request, const char* url, const char* method,
                                        ZelAllocator* allocator)
{
    request->allocator = allocator;
    if (ZelStringConstructCStr(&request->method, method, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&request->url, url, allocator) == NULL)
        goto method;
    if (ZelStringConstructCStr(&request->version, "1.1", allocator) == NULL)
        goto url;
    ZelVectorConstructEmpty(&request->headers, allocator);
    ZelStringConstructDefault(&request->body, allocator);
    if (ZelUriConstructCStr(&request->uri, url, allocator) == NULL)
        goto version;
    return request;
version:
    ZelStringDestruct(&request->version);
url:
    ZelStringDestruct(&request->url);
method:
    ZelStringDestruct(&request->method);
    return NULL;
}

/* Digits after the host's first ':'; the host text ends there. */
static uint32_t SplitPort_(char* host)
{
    // With "localhost:8080" the colon becomes the terminator, leaving "localhost" as the host, and
    // 8080 is returned. A host without a colon stays whole and gives 0.
    char* colon = strchr(host, ':');
    if (colon == NULL)
        return 0;
    *colon = 0;
    uint64_t port = 0;
    // The bound is tested before each digit, so the 64-bit value exceeds 32 bits by one digit at
    // most and cannot wrap; "4294967296" comes back as 4294967295.
    for (const char* p = colon + 1; *p >= '0' && *p <= '9' && port <= 0xFFFFFFFFu; ++p)
        port = port * 10 + (uint32_t)(*p - '0');
    return port > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)port;
}

/* The parse over the scratch copy; the request's strings are built, everything else is cut in place. */
static ZelHttpRequest* ParseRequest_(ZelHttpRequest* request, char* text, ZelAllocator* allocator)
{
    char* head = text;
    char* headEnd = strstr(text, "\r\n\r\n");
    const char* body = "";
    // Ending the head here keeps the line tokenizer out of the body. Without a blank line the
    // whole text counts as head and the body stays empty.
    if (headEnd != NULL)
    {
        *headEnd = 0;
        body = headEnd + 4;
    }
    ZelTokenizer lines;
    ZelTokenizerConstruct(&lines, head);
    char* requestLine = ZelTokenizerNext(&lines, "\r\n", ZEL_TRUE, ZEL_TRUE);
    if (requestLine == NULL)
        return NULL;
    ZelTokenizer tokens;
    ZelTokenizerConstruct(&tokens, requestLine);
    char* method = ZelTokenizerNext(&tokens, " ", ZEL_FALSE, ZEL_FALSE);
    char* target = method ? ZelTokenizerNext(&tokens, " ", ZEL_FALSE, ZEL_FALSE) : NULL;
    char* version = target ? ZelTokenizerNext(&tokens, " ", ZEL_TRUE, ZEL_FALSE) : NULL;
    ZelTokenizerDestruct(&tokens);
    // Nothing in the request has been built yet, so there is nothing to undo.
    if (version == NULL)
        return NULL;

    request->allocator = allocator;
    // All of these are built empty before the first step that can fail, so the single cleanup at
    // the end may destruct them whichever step failed.
    ZelStringConstructDefault(&request->method, allocator);
    ZelStringConstructDefault(&request->url, allocator);
    ZelStringConstructDefault(&request->version, allocator);
    ZelStringConstructDefault(&request->body, allocator);
    ZelVectorConstructEmpty(&request->headers, allocator);
    ZelString hostText;
    ZelStringConstructDefault(&hostText, allocator);
    // The body is taken as a C string and so stops at a NUL. The message reader passes only the
    // head and attaches the body by length afterwards. The url is stored now because the target is
    // cut up further down.
    bool ok = ZelStringAssignCStr(&request->body, body) && ZelStringAssignCStr(&request->method, method) &&
              ZelStringAssignCStr(&request->url, target) && ZelStringAssignCStr(&request->version, version);
    for (char* line; ok && (line = ZelTokenizerNext(&lines, "\r\n", ZEL_TRUE, ZEL_TRUE)) != NULL;)
    {
        ZelTokenizerConstruct(&tokens, line);
        char* name = ZelTokenizerNext(&tokens, ": ", ZEL_TRUE, ZEL_TRUE);
        char* value = name ? ZelTokenizerNext(&tokens, "", ZEL_FALSE, ZEL_FALSE) : NULL;
        ZelTokenizerDestruct(&tokens);
        // A line that yields no name or no value is dropped without failing the request.
        if (value == NULL)
            continue;
        while (*value == ' ')
            ++value;
        ZelStringPair pair;
        if (ZelStringPairConstructCStr(&pair, name, value, allocator) == NULL)
        {
            ok = false;
            break;
        }
        ok = ZelVectorPushBack(&request->headers, &pair);
        ZelStringPairDestruct(&pair);
    }
    ZelTokenizerDestruct(&lines);

    const char* fragment = "";
    const char* query = "";
    // The fragment is cut first because a '?' behind the '#' belongs to it: "/a?x=1#b?c" gives
    // fragment "b?c", then query "x=1" and path "/a".
    char* mark = strchr(target, '#');
    if (mark != NULL)
    {
        *mark = 0;
        fragment = mark + 1;
    }
    mark = strchr(target, '?');
    if (mark != NULL)
    {
        *mark = 0;
        query = mark + 1;
    }
    const char* host = ok ? ZelHttpHeadersFind_(&request->headers, "host") : NULL;
    if (host == NULL)
    {
        char* slash = strchr(target, '/');
        host = "";
        if (slash != NULL)
        {
            *slash = 0;
            host = slash + 1;
        }
    }
    // SplitPort_ writes into its argument, so it gets a copy and the stored Host header keeps its
    // port.
    ok = ok && ZelStringAssignCStr(&hostText, host) != NULL;
    uint32_t port = ok ? SplitPort_(hostText.data ? hostText.data : (char*)"") : 0;
    ok = ok && ZelUriConstructFromComponents(&request->uri, "http", "", ZelStringCStr(&hostText), port, NULL, target,
                                             query, fragment, allocator) != NULL;
    ZelStringDestruct(&hostText);
    // The URI is built last, so on this path it never exists and is not destructed.
    if (!ok)
    {
        ZelStringDestruct(&request->method);
        ZelStringDestruct(&request->url);
        ZelStringDestruct(&request->version);
        ZelStringDestruct(&request->body);
        ZelVectorDestruct(&request->headers);
        return NULL;
    }
    return request;
}

// The parser needs a terminator and writes into its text, hence the copy with one extra byte; the
// caller's buffer stays untouched. The copy is freed before returning, so no field of the request
// may point into it.
ZelHttpRequest* ZelHttpRequestConstructFromBuffer(ZelHttpRequest* request, const char* data, uint32_t size,
                                                  ZelAllocator* allocator)
{
    char* scratch = static_cast<char*>(ZelAllocatorAllocate(allocator, (size_t)size + 1));
    if (scratch == NULL)
        return NULL;
    memcpy(scratch, data, size);
    scratch[size] = 0;
    ZelHttpRequest* result = ParseRequest_(request, scratch, allocator);
    ZelAllocatorDeallocate(allocator, scratch, (size_t)size + 1);
    return result;
}

ZelHttpRequest* ZelHttpRequestConstructCopy(ZelHttpRequest* request, const ZelHttpRequest* other)
{
    request->allocator = other->allocator;
    if (ZelStringConstructCopy(&request->body, &other->body) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&request->method, &other->method) == NULL)
        goto body;
    if (ZelStringConstructCopy(&request->url, &other->url) == NULL)
        goto method;
    if (ZelStringConstructCopy(&request->version, &other->version) == NULL)
        goto url;
    if (ZelVectorConstructCopy(&request->headers, &other->headers) == NULL)
        goto version;
    if (ZelUriConstructCopy(&request->uri, &other->uri) == NULL)
        goto headers;
    return request;
headers:
    ZelVectorDestruct(&request->headers);
version:
    ZelStringDestruct(&request->version);
url:
    ZelStringDestruct(&request->url);
method:
    ZelStringDestruct(&request->method);
body:
    ZelStringDestruct(&request->body);
    return NULL;
}

// The copy is complete before the old contents go, so running out of memory leaves the request as
// it was. The local copy is not destructed, as its contents now belong to the request, which also
// takes over the other's allocator.
ZelHttpRequest* ZelHttpRequestAssign(ZelHttpRequest* request, const ZelHttpRequest* other)
{
    if (request == other)
        return request;
    ZelHttpRequest copy;
    if (ZelHttpRequestConstructCopy(&copy, other) == NULL)
        return NULL;
    ZelHttpRequestDestruct(request);
    *request = copy; /* every field moves by its bytes */
    return request;
}

void ZelHttpRequestDestruct(ZelHttpRequest* request)
{
    ZelStringDestruct(&request->method);
    ZelStringDestruct(&request->url);
    ZelStringDestruct(&request->version);
    ZelVectorDestruct(&request->headers);
    ZelStringDestruct(&request->body);
    ZelUriDestruct(&request->uri);
}

const ZelString* ZelHttpRequestGetMethod(const ZelHttpRequest* request)
{
    return &request->method;
}

const ZelString* ZelHttpRequestGetBody(const ZelHttpRequest* request)
{
    return &request->body;
}

const ZelUri* ZelHttpRequestGetUri(const ZelHttpRequest* request)
{
    return &request->uri;
}

ZelAllocator* ZelHttpRequestGetAllocator(const ZelHttpRequest* request)
{
    return request->allocator;
}

const char* ZelHttpRequestGetHeader(const ZelHttpRequest* request, const char* name)
{
    return ZelHttpHeadersFind_(&request->headers, name);
}

// Appends without replacing: adding a name already present leaves ZelHttpRequestGetHeader
// returning the earlier value. Line breaks are accepted here and refused when the request is
// written.
ZelHttpRequest* ZelHttpRequestAddHeader(ZelHttpRequest* request, const char* name, const char* value)
{
    ZelStringPair pair;
    if (ZelStringPairConstructCStr(&pair, name, value, request->allocator) == NULL)
        return NULL;
    ZelBool ok = ZelVectorPushBack(&request->headers, &pair);
    ZelStringPairDestruct(&pair);
    return ok ? request : NULL;
}

ZelHttpRequest* ZelHttpRequestSetBody(ZelHttpRequest* request, const ZelString* body)
{
    return ZelStringAssign(&request->body, body) ? request : NULL;
}

// Takes the length as given, so the body may hold NUL bytes. No Content-Length header is added or
// updated.
ZelHttpRequest* ZelHttpRequestSetBodyCStrLen(ZelHttpRequest* request, const char* bytes, uint32_t length)
{
    return ZelStringAssignCStrLen(&request->body, bytes, length) ? request : NULL;
}

// Appends to whatever the output already holds. The line break checks come first, so a refused
// request adds nothing, while a failed append can leave part of the message behind. The request
// line says HTTP/1.1 whatever version the record holds.
ZelBool ZelHttpRequestToString(const ZelHttpRequest* request, ZelString* out)
{
    if (BreaksLine_(&request->method) || BreaksLine_(&request->uri.host) || !ZelHttpHeadersWritable_(&request->headers))
        return ZEL_FALSE;
    if (!ZelStringAppend(out, &request->method) || !ZelStringAppendCStrLen(out, " /", 2) ||
        !ZelUriAppendPathQueryFragment(&request->uri, 0, out, ZEL_TRUE) ||
        !ZelStringAppendCStr(out, " HTTP/1.1\r\nHost: ") || !ZelStringAppend(out, &request->uri.host))
        return ZEL_FALSE;
    for (const ZelStringPair* p = request->headers.begin; p != request->headers.end; ++p)
        if (!ZelStringAppendCStrLen(out, "\r\n", 2) || !ZelStringAppend(out, &p->first) ||
            !ZelStringAppendCStrLen(out, ": ", 2) || !ZelStringAppend(out, &p->second))
            return ZEL_FALSE;
    return ZelStringAppendCStrLen(out, "\r\n\r\n", 4) && ZelStringAppend(out, &request->body);
}
