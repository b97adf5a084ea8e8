#include "web/ZelHttpMessageReader.h"

#include "Zel/Os/ZelHttpLine.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

/* Looked up at each use: the numbers change when logging restarts. */
static int Category_(const ZelHttpMessageReader* reader)
{
    return reader->readsRequests ? ZelLogRegisterCategory("ZelHttpServer", "HTTP Server")
                                 : ZelLogRegisterCategory("ZelHttpClient", "HTTP Client");
}

static void ZelHttpConnectionReset_(ZelHttpMessageReader* reader)
{
    reader->state = ZEL_HTTP_READER_HEAD;
    reader->headSize = 0;
    reader->contentLength = 0;
    reader->chunkState = 0;
    reader->chunkPosition = 0;
    reader->chunkSize = 0;
    reader->searched = 0;
    reader->messageSize = 0;
}

ZelHttpMessageReader* ZelHttpMessageReaderConstruct(ZelHttpMessageReader* reader, ZelBool readsRequests,
                                                    ZelAllocator* allocator)
{
    reader->allocator = allocator;
    reader->readsRequests = readsRequests ? 1 : 0;
    ZelStringConstructDefault(&reader->buffer, allocator);
    ZelHttpConnectionReset_(reader);
    return reader;
}

void ZelHttpMessageReaderDestruct(ZelHttpMessageReader* reader)
{
    ZelStringDestruct(&reader->buffer);
}

/* No line: the failure reaches the user as a 503 or the peer as a 400; the cause names the case. */
static ZelHttpMessageReaderState Fail_(ZelHttpMessageReader* reader, const char* why)
{
    (void)why;
    reader->state = ZEL_HTTP_READER_FAILED;
    return ZEL_HTTP_READER_FAILED;
}

static ZelHttpMessageReaderState Complete_(ZelHttpMessageReader* reader, uint32_t bodySize, uint32_t messageSize)
{
    reader->contentLength = bodySize;
    reader->messageSize = messageSize;
    reader->state = ZEL_HTTP_READER_COMPLETE;
    return ZEL_HTTP_READER_COMPLETE;
}

static bool NameIs_(const char* p, const char* end, const char* name)
{
    size_t n = strlen(name);
    if ((size_t)(end - p) != n)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        char c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

static bool IsBlank_(char c)
{
    return c == ' ' || c == '\t';
}

/* The framing facts of a head: its status (responses), its Content-Length and Transfer-Encoding. */
struct Framing_
{
    uint32_t status;
    bool hasLength;
    uint32_t length;
    bool hasCoding;
    bool chunked; /* chunked is the final coding */
    const char* error;
};

/* Its decimal value, saturated rather than wrapped. Two values that differ leave no way to tell
   where the next message starts: whichever we took, a sender meaning the other would have its
   body read as the next answer. */
static void ReadLength_(Framing_* f, const char* p, const char* end)
{
    uint32_t value = ZelHttpReadUnsignedLen(p, (size_t)(end - p));
    if (f->hasLength && f->length != value)
        f->error = "conflicting Content-Length values";
    f->hasLength = true;
    f->length = value;
}

static void ReadCoding_(Framing_* f, const char* p, const char* end)
{
    f->hasCoding = true;
    const char* last = end;
    while (last != p && last[-1] != ',')
        --last;
    while (last != end && IsBlank_(*last))
        ++last;
    f->chunked = NameIs_(last, end, "chunked");
}

/* A header name: one or more token characters. */
static bool IsToken_(const char* p, const char* end)
{
    if (p == end)
        return false;
    for (; p != end; ++p)
    {
        const unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c >= 0x7F || strchr("\"(),/:;<=>?@[\\]{}", c) != NULL)
            return false;
    }
    return true;
}

/* method SP target SP HTTP-version, each part present. */
static const char* RequestLineError_(const char* line, const char* stop)
{
    const char* space = static_cast<const char*>(memchr(line, ' ', (size_t)(stop - line)));
    if (space == NULL || !IsToken_(line, space))
        return "malformed request line";
    const char* target = space + 1;
    space = static_cast<const char*>(memchr(target, ' ', (size_t)(stop - target)));
    if (space == NULL || space == target)
        return "malformed request line";
    const char* version = space + 1;
    if (stop - version != 8 || memcmp(version, "HTTP/1.", 7) != 0 || version[7] < '0' || version[7] > '9')
        return "malformed request line";
    return NULL;
}

static Framing_ ReadFraming_(const char* head, uint32_t size, bool response)
{
    Framing_ f = {0, false, 0, false, false, NULL};
    const char* end = head + size;
    const char* line = head;
    bool first = true;
    while (line < end && f.error == NULL)
    {
        const char* eol = static_cast<const char*>(memchr(line, '\n', (size_t)(end - line)));
        if (eol == NULL)
            eol = end;
        const char* stop = eol;
        while (stop != line && (stop[-1] == '\r' || IsBlank_(stop[-1])))
            --stop;
        if (first && stop != line)
        {
            first = false;
            if (response)
            {
                const char* p = static_cast<const char*>(memchr(line, ' ', (size_t)(stop - line)));
                for (int i = 0; p != NULL && ++p < stop && i < 3 && *p >= '0' && *p <= '9'; ++i)
                    f.status = f.status * 10 + (uint32_t)(*p - '0');
            }
            else
                f.error = RequestLineError_(line, stop);
        }
        else if (stop != line)
        {
            const char* colon = static_cast<const char*>(memchr(line, ':', (size_t)(stop - line)));
            /* A server must refuse what a proxy before it may read otherwise (RFC 9112 5): a line that
               is no field, a folded one, a blank before the colon. */
            if (!response && (colon == NULL || !IsToken_(line, colon)))
                f.error = IsBlank_(*line) ? "folded or indented header line" : "malformed header line";
            else if (colon != NULL)
            {
                const char* value = colon + 1;
                while (value != stop && IsBlank_(*value))
                    ++value;
                if (NameIs_(line, colon, "content-length"))
                    ReadLength_(&f, value, stop);
                else if (NameIs_(line, colon, "transfer-encoding"))
                    ReadCoding_(&f, value, stop);
            }
        }
        line = eol + 1;
    }
    return f;
}

static ZelHttpMessageReaderState ZelHttpConnectionProcessHead_(ZelHttpMessageReader* reader)
{
    const char* data = ZelStringCStr(&reader->buffer);
    uint32_t size = ZelStringLength(&reader->buffer);
    uint32_t from = reader->chunkPosition > 3 ? reader->chunkPosition - 3 : 0;
    uint32_t found = ZEL_STRING_NPOS;
    for (uint32_t i = from; i + 4 <= size; ++i)
    {
        if (data[i] == '\r' && memcmp(data + i, "\r\n\r\n", 4) == 0)
        {
            found = i;
            break;
        }
    }
    if (found == ZEL_STRING_NPOS)
    {
        reader->chunkPosition = size;
        return ZEL_HTTP_READER_HEAD;
    }
    reader->headSize = found + 4;
    reader->chunkPosition = 0;
    bool response = !reader->readsRequests;
    Framing_ f = ReadFraming_(data, found, response);
    if (f.error != NULL)
        return Fail_(reader, f.error);
    if (!response)
    {
        /* Requests come with a length or without a body; a coding we do not decode could hide a
           second request in this one's body. */
        if (f.hasCoding)
            return Fail_(reader, "request with a transfer coding");
        if (!f.hasLength || f.length == 0)
            return Complete_(reader, 0, reader->headSize);
        reader->contentLength = f.length;
        reader->state = ZEL_HTTP_READER_BODY;
        return ZEL_HTTP_READER_BODY;
    }
    if ((f.status >= 100 && f.status < 200) || f.status == 204 || f.status == 304)
        return Complete_(reader, 0, reader->headSize);
    if (f.hasCoding)
    {
        /* The coding decides over any Content-Length; without chunked last only the close ends it. */
        reader->state = f.chunked ? ZEL_HTTP_READER_CHUNKED : ZEL_HTTP_READER_UNTIL_CLOSE;
        reader->chunkPosition = reader->headSize;
        reader->searched = reader->headSize;
        reader->contentLength = 0;
        return (ZelHttpMessageReaderState)reader->state;
    }
    if (f.hasLength)
    {
        if (f.length == 0)
            return Complete_(reader, 0, reader->headSize);
        reader->contentLength = f.length;
        reader->state = ZEL_HTTP_READER_BODY;
        return ZEL_HTTP_READER_BODY;
    }
    reader->state = ZEL_HTTP_READER_UNTIL_CLOSE;
    return ZEL_HTTP_READER_UNTIL_CLOSE;
}

/* Offset of the first ';' or CR (anyCr) or of the first CR LF at or after the chunk position, or
   NPOS. What was searched is not searched again: a line that trickles in byte by byte would
   otherwise cost the square of its length. */
static uint32_t FindLineStop_(ZelHttpMessageReader* reader, bool anyCr)
{
    const char* data = ZelStringCStr(&reader->buffer);
    uint32_t size = ZelStringLength(&reader->buffer);
    uint32_t i = reader->searched > reader->chunkPosition ? reader->searched : reader->chunkPosition;
    for (; i < size; ++i)
    {
        if (anyCr && data[i] == ';')
            return i;
        if (data[i] != '\r')
            continue;
        if (anyCr)
            return i;
        if (i + 1 == size)
            break; /* its LF may yet come */
        if (data[i + 1] == '\n')
            return i;
    }
    reader->searched = i;
    return ZEL_STRING_NPOS;
}

static void MoveTo_(ZelHttpMessageReader* reader, uint32_t position, uint32_t chunkState)
{
    reader->chunkPosition = position;
    reader->searched = position;
    reader->chunkState = chunkState;
}

static ZelHttpMessageReaderState ZelHttpConnectionDecodeChunks_(ZelHttpMessageReader* reader)
{
    for (;;)
    {
        if (reader->chunkState == 0)
        {
            /* The size is the hexadecimal text up to the first ';' or CR. */
            uint32_t stop = FindLineStop_(reader, true);
            if (stop == ZEL_STRING_NPOS)
                return ZEL_HTTP_READER_CHUNKED;
            const char* line = ZelStringCStr(&reader->buffer) + reader->chunkPosition;
            uint64_t chunk = 0;
            for (uint32_t i = 0; i < stop - reader->chunkPosition; ++i)
            {
                char c = line[i];
                int digit = c >= '0' && c <= '9'   ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
                if (digit < 0)
                    break;
                chunk = chunk * 16 + (uint32_t)digit;
                /* Checked at every digit, so that no size can wrap. */
                if (chunk + reader->contentLength > ZEL_HTTP_MAX_MESSAGE_SIZE)
                    return Fail_(reader, "chunk size beyond the message size limit");
            }
            reader->chunkSize = (uint32_t)chunk;
            reader->chunkState = 1;
            reader->searched = stop;
            continue;
        }
        if (reader->chunkState == 1 || reader->chunkState == 3)
        {
            /* The rest of the size line, with any extension; then, after the last chunk, trailer
               lines up to the empty one, so that no late CR LF is left to start the next message. */
            uint32_t crlf = FindLineStop_(reader, false);
            if (crlf == ZEL_STRING_NPOS)
                return ZEL_HTTP_READER_CHUNKED;
            if (reader->chunkState == 3 && crlf == reader->chunkPosition)
                return Complete_(reader, reader->contentLength, crlf + 2);
            MoveTo_(reader, crlf + 2, reader->chunkState == 3 || reader->chunkSize == 0 ? 3 : 2);
            continue;
        }
        /* Chunk data and the two bytes after it, the data moved down to the end of the decoded body. */
        uint32_t size = ZelStringLength(&reader->buffer);
        if ((uint64_t)size < (uint64_t)reader->chunkPosition + reader->chunkSize + 2)
            return ZEL_HTTP_READER_CHUNKED;
        char* data = reader->buffer.data;
        memmove(data + reader->headSize + reader->contentLength, data + reader->chunkPosition, reader->chunkSize);
        reader->contentLength += reader->chunkSize;
        MoveTo_(reader, reader->chunkPosition + reader->chunkSize + 2, 0);
        reader->chunkSize = 0;
    }
}

static ZelHttpMessageReaderState Run_(ZelHttpMessageReader* reader)
{
    if (reader->state == ZEL_HTTP_READER_HEAD && ZelHttpConnectionProcessHead_(reader) == ZEL_HTTP_READER_HEAD)
        return ZEL_HTTP_READER_HEAD;
    switch (reader->state)
    {
    case ZEL_HTTP_READER_BODY:
        if (ZelStringLength(&reader->buffer) - reader->headSize >= reader->contentLength)
            return Complete_(reader, reader->contentLength, reader->headSize + reader->contentLength);
        return ZEL_HTTP_READER_BODY;
    case ZEL_HTTP_READER_CHUNKED:
        return ZelHttpConnectionDecodeChunks_(reader);
    default:
        return (ZelHttpMessageReaderState)reader->state;
    }
}

ZelHttpMessageReaderState ZelHttpMessageReaderFeed(ZelHttpMessageReader* reader, const char* bytes, uint32_t length)
{
    if (reader->state == ZEL_HTTP_READER_FAILED)
        return ZEL_HTTP_READER_FAILED;
    uint64_t size = (uint64_t)ZelStringLength(&reader->buffer) + length;
    if (size >= ZEL_HTTP_MAX_MESSAGE_SIZE)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(reader), "Message of size %zu bytes exceeded maximum size",
                (size_t)size);
        reader->state = ZEL_HTTP_READER_FAILED;
        return ZEL_HTTP_READER_FAILED;
    }
    if (ZelStringAppendCStrLen(&reader->buffer, bytes, length) == NULL)
        return Fail_(reader, "out of memory");
    if (reader->state == ZEL_HTTP_READER_COMPLETE)
        return ZEL_HTTP_READER_COMPLETE;
    return Run_(reader);
}

ZelHttpMessageReaderState ZelHttpMessageReaderClose(ZelHttpMessageReader* reader)
{
    switch (reader->state)
    {
    case ZEL_HTTP_READER_UNTIL_CLOSE:
    {
        uint32_t size = ZelStringLength(&reader->buffer);
        return Complete_(reader, size - reader->headSize, size);
    }
    case ZEL_HTTP_READER_HEAD:
        if (ZelStringLength(&reader->buffer) == 0)
            return ZEL_HTTP_READER_HEAD; /* closed between messages */
        return Fail_(reader, "connection closed inside a message");
    case ZEL_HTTP_READER_COMPLETE:
    case ZEL_HTTP_READER_FAILED:
        return (ZelHttpMessageReaderState)reader->state;
    default:
        return Fail_(reader, "connection closed inside a message");
    }
}

ZelHttpMessageReaderState ZelHttpMessageReaderNext(ZelHttpMessageReader* reader)
{
    if (reader->state != ZEL_HTTP_READER_COMPLETE)
        return (ZelHttpMessageReaderState)reader->state;
    ZelStringErase(&reader->buffer, 0, reader->messageSize);
    ZelHttpConnectionReset_(reader);
    if (ZelStringLength(&reader->buffer) == 0)
        return ZEL_HTTP_READER_HEAD;
    return Run_(reader);
}

const char* ZelHttpMessageReaderGetBody(const ZelHttpMessageReader* reader)
{
    return ZelStringCStr(&reader->buffer) + reader->headSize;
}

uint32_t ZelHttpMessageReaderGetBodySize(const ZelHttpMessageReader* reader)
{
    return reader->state == ZEL_HTTP_READER_COMPLETE ? reader->contentLength : 0;
}

/* The body follows the head: a request gets exactly it, a response has it appended, with the
   decoded total as its length when it came in chunks. */
static ZelBool ZelHttpConnectionAttachBody_(const ZelHttpMessageReader* reader, ZelHttpRequest* request,
                                            ZelHttpResponse* response)
{
    const char* body = ZelHttpMessageReaderGetBody(reader);
    if (request != NULL)
        return ZelHttpRequestSetBodyCStrLen(request, body, reader->contentLength) != NULL;
    response->contentLength = reader->contentLength;
    return ZelHttpResponseAppendBodyCStrLen(response, body, reader->contentLength);
}

ZelHttpRequest* ZelHttpMessageReaderGetRequest(const ZelHttpMessageReader* reader, ZelHttpRequest* request)
{
    if (reader->state != ZEL_HTTP_READER_COMPLETE)
        return NULL;
    if (ZelHttpRequestConstructFromBuffer(request, ZelStringCStr(&reader->buffer), reader->headSize,
                                          reader->allocator) == NULL)
        return NULL;
    if (!ZelHttpConnectionAttachBody_(reader, request, NULL))
    {
        ZelHttpRequestDestruct(request);
        return NULL;
    }
    return request;
}

ZelBool ZelHttpMessageReaderGetResponse(const ZelHttpMessageReader* reader, ZelHttpResponse* response)
{
    if (reader->state != ZEL_HTTP_READER_COMPLETE ||
        !ZelHttpResponseParseHead(response, ZelStringCStr(&reader->buffer), reader->headSize))
        return ZEL_FALSE;
    return ZelHttpConnectionAttachBody_(reader, NULL, response);
}
