/* The HTTP readers over arbitrary bytes. The first byte picks requests ('R') or responses, the second
   the sizes of the blocks the stream arrives in: framing in blocks must agree with framing in one
   piece, a framed body must lie within the bytes received, and the record parsers and line readers
   must take any head. */
#include "web/ZelHttpMessageReader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_http: %s\n", what);
        abort();
    }
}

struct Outcome_
{
    ZelHttpMessageReaderState state;
    std::string body;
    int messages;
};

static Outcome_ Frame_(bool requests, const char* data, size_t size, size_t block)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelHttpMessageReader reader;
    ZelHttpMessageReaderConstruct(&reader, requests, allocator);
    Outcome_ out = {ZEL_HTTP_READER_HEAD, std::string(), 0};
    ZelHttpMessageReaderState state = ZEL_HTTP_READER_HEAD;
    for (size_t at = 0; at < size; at += block)
    {
        size_t n = size - at < block ? size - at : block;
        state = ZelHttpMessageReaderFeed(&reader, data + at, (uint32_t)n);
        while (state == ZEL_HTTP_READER_COMPLETE)
        {
            uint32_t bodySize = ZelHttpMessageReaderGetBodySize(&reader);
            Check_((uint64_t)reader.headSize + bodySize <= ZelStringLength(&reader.buffer),
                   "a body reaches past the bytes received");
            out.body.append(ZelHttpMessageReaderGetBody(&reader), bodySize);
            ++out.messages;
            if (requests)
            {
                ZelHttpRequest request;
                if (ZelHttpMessageReaderGetRequest(&reader, &request) != NULL)
                {
                    Check_(ZelStringLength(&request.body) == bodySize, "request body differs from the framed one");
                    ZelHttpRequestDestruct(&request);
                }
            }
            else
            {
                ZelHttpResponse response;
                ZelHttpResponseConstruct(&response, allocator);
                if (ZelHttpMessageReaderGetResponse(&reader, &response))
                    Check_(ZelHttpResponseGetBodySize(&response) == bodySize, "response body differs");
                ZelHttpResponseDestruct(&response);
            }
            state = ZelHttpMessageReaderNext(&reader);
        }
    }
    out.state = ZelHttpMessageReaderClose(&reader);
    ZelHttpMessageReaderDestruct(&reader);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    bool requests = data[0] == 'R';
    size_t block = (size_t)data[1] % 64 + 1;
    const char* text = reinterpret_cast<const char*>(data + 2);
    size -= 2;

    Outcome_ whole = Frame_(requests, text, size, size ? size : 1);
    Outcome_ pieces = Frame_(requests, text, size, block);
    Check_(whole.state == pieces.state, "framing in blocks ends in another state");
    Check_(whole.messages == pieces.messages, "framing in blocks finds other messages");
    Check_(whole.body == pieces.body, "framing in blocks gives other bodies");

    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelHttpRequest request;
    if (ZelHttpRequestConstructFromBuffer(&request, text, (uint32_t)size, allocator) != NULL)
    {
        ZelString wire;
        ZelStringConstructDefault(&wire, allocator);
        ZelHttpRequestToString(&request, &wire);
        ZelStringDestruct(&wire);
        ZelHttpRequestDestruct(&request);
    }
    ZelHttpResponse response;
    ZelHttpResponseConstruct(&response, allocator);
    if (ZelHttpResponseParse(&response, text, (uint32_t)size))
    {
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, 0, allocator);
        ZelHttpResponseToDataBuffer(&response, &wire);
        ZelDataBufferDestruct(&wire);
    }
    std::string line(text, size);
    ZelHttpResponseParseHeaderLine(&response, line.data());
    line.assign(text, size);
    ZelHttpResponseParseStatusLine(&response, line.data());
    ZelHttpResponseDestruct(&response);
    return 0;
}
