/* The WebSocket frame reader over arbitrary server bytes after an accepted opening. The first
   byte picks the size of the blocks the stream arrives in. Whatever comes in blocks must agree with
   the same bytes in one piece: the same close status, and the data handed up in one piece a prefix
   of the data handed up in blocks (a bad frame found whole may have been partly delivered before). */
#include "web/ZelWeb.h"
#include "web/ZelWebsocketConnection.h"
#include "web/tests/FakeStreamTransport.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_websocket: %s\n", what);
        abort();
    }
}

struct Outcome_
{
    std::string data;
    int closes = 0;
    uint16_t status = 0;
};

static void OnData_(ZelSharedPtr*, const ZelDataBuffer* payload, ZelBool, ZelBool, void* user)
{
    static_cast<Outcome_*>(user)->data.append(reinterpret_cast<const char*>(payload->data), payload->size);
}

static void OnClosed_(ZelSharedPtr*, uint16_t status, const ZelString*, void* user)
{
    static_cast<Outcome_*>(user)->closes++;
    static_cast<Outcome_*>(user)->status = status;
}

static Outcome_ Read_(const std::string& bytes, size_t block)
{
    Outcome_ out;
    FakeTransport transport;
    ZelWebsocketClient client;
    Check_(ZelWebsocketClientConstruct(&client, transport.Get(), NULL, ZelAllocatorGetDefault()) != NULL, "client");
    ZelHttpRequest request;
    ZelHttpRequestConstruct(&request, "ws://fuzz.test/", "GET", ZelAllocatorGetDefault());
    ZelSharedPtr handle;
    Check_(ZelWebsocketClientCreateConnection(&handle, &client, &request, NULL, OnData_, OnClosed_, &out) != NULL,
           "connection");
    ZelHttpRequestDestruct(&request);
    FakeConnection* c = transport.Last();
    size_t at = c->sent.find("Sec-Websocket-Key: ") + 19;
    char accept[ZEL_WEBSOCKET_ACCEPT_LENGTH + 1];
    Check_(ZelWebsocketMakeAcceptValue(c->sent.data() + at, 24, accept), "accept");
    transport.Deliver(c, std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Accept: ") + accept + "\r\n\r\n");
    for (size_t i = 0; i < bytes.size() && !c->destroyed; i += block)
        transport.Deliver(c, bytes.substr(i, block));
    ZelWebsocketConnectionTerminate(&handle, 1000, NULL);
    ZelSharedPtrDestruct(&handle);
    ZelWebsocketClientDestruct(&client);
    Check_(out.closes <= 1, "closed more than once");
    Check_(out.data.size() <= bytes.size(), "more data than bytes");
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = ZelWebInitialize();
    Check_(started, "web module");
    if (size < 1)
        return 0;
    size_t block = 1 + data[0] % 16;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Outcome_ whole = Read_(bytes, bytes.size() + 1);
    Outcome_ pieces = Read_(bytes, block);
    Check_(whole.status == pieces.status && whole.closes == pieces.closes, "close differs between blocks and whole");
    Check_(pieces.data.compare(0, whole.data.size(), whole.data) == 0, "data differs between blocks and whole");
    return 0;
}
