#ifndef WEB_ZELHTTPMESSAGEREADER_H
#define WEB_ZELHTTPMESSAGEREADER_H

#include "web/ZelHttpRequest.h"
#include "web/ZelHttpResponse.h"

/* Frames HTTP/1.1 messages in a received byte stream, fed in blocks as they arrive: finds the end of
   the head, then takes the body by Content-Length, by chunked transfer coding (decoded in place so
   that the body lies right after the head) or, for a response with neither, up to the connection's
   close. Bytes after a complete message are kept for the next one. */

#define ZEL_HTTP_MAX_MESSAGE_SIZE 1024000u

typedef enum ZelHttpMessageReaderState
{
    ZEL_HTTP_READER_HEAD = 0,        /* waiting for the blank line that ends the head */
    ZEL_HTTP_READER_BODY = 1,        /* Content-Length bytes */
    ZEL_HTTP_READER_CHUNKED = 2,     /* chunks, then the trailer section */
    ZEL_HTTP_READER_UNTIL_CLOSE = 3, /* everything up to the close */
    ZEL_HTTP_READER_COMPLETE = 4,
    ZEL_HTTP_READER_FAILED =
        5, /* unframable (conflicting lengths, a chunk size past the limit) or the limit hit */
} ZelHttpMessageReaderState;

typedef struct ZelHttpMessageReader
{
    ZelAllocator* allocator;
    uint32_t readsRequests; /* 1 on a server connection */
    uint32_t state;
    ZelString buffer;       /* the current message, then whatever followed it */
    uint32_t headSize;      /* through the blank line; 0 until the head is complete */
    uint32_t contentLength; /* Content-Length, or the chunk sizes decoded so far */
    uint32_t chunkState; /* 0 the size, 1 the rest of its line, 2 the data and the CR LF after it, 3 trailer
                            lines */
    uint32_t chunkPosition; /* buffer offset of the next undecoded byte */
    uint32_t chunkSize;
    uint32_t searched;      /* buffer offset the search for the current line's end has reached */
    uint32_t messageSize;   /* bytes of the buffer that the complete message used */
} ZelHttpMessageReader;

ZelHttpMessageReader* ZelHttpMessageReaderConstruct(ZelHttpMessageReader* reader, ZelBool readsRequests,
                                                    ZelAllocator* allocator);
void ZelHttpMessageReaderDestruct(ZelHttpMessageReader* reader);

/* Takes the next received bytes; returns the state reached. Bytes given after completion wait for
   the next message. */
ZelHttpMessageReaderState ZelHttpMessageReaderFeed(ZelHttpMessageReader* reader, const char* bytes, uint32_t length);
/* The connection closed: a body read up to the close is complete; any other unfinished message failed. */
ZelHttpMessageReaderState ZelHttpMessageReaderClose(ZelHttpMessageReader* reader);
/* Drops the complete message and starts on the bytes that followed it. */
ZelHttpMessageReaderState ZelHttpMessageReaderNext(ZelHttpMessageReader* reader);

/* The body of the complete message. */
const char* ZelHttpMessageReaderGetBody(const ZelHttpMessageReader* reader);
uint32_t ZelHttpMessageReaderGetBodySize(const ZelHttpMessageReader* reader);
/* Builds the record of the complete message. */
ZelHttpRequest* ZelHttpMessageReaderGetRequest(const ZelHttpMessageReader* reader, ZelHttpRequest* request);
/* Fills a constructed response; its content length becomes the body size. */
ZelBool ZelHttpMessageReaderGetResponse(const ZelHttpMessageReader* reader, ZelHttpResponse* response);

#endif
