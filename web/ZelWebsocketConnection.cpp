#include "web/ZelWebsocketConnection.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "transport/ZelSha1.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelWeb.h"

#include <new>
#include <string.h>

static const char kAcceptGuid_[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

static int Category_(void)
{
    return ZelWebGetWebsocketLogCategory();
}


/* ---- Frames out ---- */

static void ZelWebsocketMask_(uint8_t* data, uint64_t length, const uint8_t key[4], uint8_t* index)
{
    uint8_t k = *index;
    for (uint64_t i = 0; i < length; ++i)
    {
        data[i] ^= key[k];
        k = (uint8_t)((k + 1) & 3);
    }
    *index = k;
}

/* Header and payload in one block and one Send. */
static ZelBool ZelWebsocketConnectionSendFrame_(ZelWebsocketConnection* impl, const void* data, uint32_t length, uint8_t opcode,
                          ZelBool fin)
{
    if (impl->transportConnection == NULL)
        return ZEL_FALSE;
    uint32_t header = 2 + (length > 65535 ? 8 : length > 125 ? 2 : 0) + (impl->clientFlag ? 4 : 0);
    uint64_t total = (uint64_t)header + length;
    if (total > UINT32_MAX)
        return ZEL_FALSE;
    ZelDataBuffer frame;
    if (ZelDataBufferConstruct(&frame, (uint32_t)total, impl->allocator) == NULL)
        return ZEL_FALSE;
    ZelDataBufferWriteBits8(&frame, (uint8_t)((fin ? 0x80 : 0) | (opcode & 0x0F)), 8);
    uint8_t maskBit = impl->clientFlag ? 0x80 : 0;
    if (length > 65535)
    {
        ZelDataBufferWriteBits8(&frame, (uint8_t)(maskBit | 127), 8);
        ZelDataBufferWriteBits64(&frame, length, 64);
    }
    else if (length > 125)
    {
        ZelDataBufferWriteBits8(&frame, (uint8_t)(maskBit | 126), 8);
        ZelDataBufferWriteBits16(&frame, (uint16_t)length, 16);
    }
    else
        ZelDataBufferWriteBits8(&frame, (uint8_t)(maskBit | length), 8);
    uint8_t key[4] = {0, 0, 0, 0};
    if (impl->clientFlag)
    {
        if (!ZelRandomGetBytes(key, sizeof(key)))
        {
            ZelDataBufferDestruct(&frame);
            return ZEL_FALSE;
        }
        ZelDataBufferWriteBytes(&frame, key, 4);
    }
    if (length > 0)
        ZelDataBufferWriteBytes(&frame, data, length);
    if (impl->clientFlag)
    {
        uint8_t index = 0;
        ZelWebsocketMask_(frame.data + header, length, key, &index);
    }
    ZelBool sent = ZelTransportConnectionSend(impl->transportConnection, frame.data, frame.size);
    ZelDataBufferDestruct(&frame);
    return sent;
}

static ZelBool ZelWebsocketConnectionSendClose_(ZelWebsocketConnection* impl, uint16_t status, const char* reason)
{
    size_t reasonLength = reason != NULL ? strlen(reason) : 0;
    /* A control frame holds 125 bytes at most, and a peer fails a longer close with 1002 instead of
       answering it: the reason is cut to what fits beside the status. */
    if (reasonLength > ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD - 2)
        reasonLength = ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD - 2;
    uint8_t payload[ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD];
    payload[0] = (uint8_t)(status >> 8);
    payload[1] = (uint8_t)status;
    if (reasonLength > 0)
        memcpy(payload + 2, reason, reasonLength);
    return ZelWebsocketConnectionSendFrame_(impl, payload, (uint32_t)(2 + reasonLength), ZEL_WEBSOCKET_OPCODE_CLOSE, ZEL_TRUE);
}

/* ---- Handles and the client's list ---- */

static ZelBool LockHandle_(ZelSharedPtr* handle, void* userData)
{
    if (userData == NULL)
        return ZEL_FALSE;
    return ZelSharedPtrConstructFromWeakPtr(handle, static_cast<ZelWeakPtr*>(userData)) != NULL;
}

static ZelWebsocketConnection* Impl_(ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<ZelWebsocketConnection*>(handle->object) : NULL;
}

/* The connection's lock and then its client's held: takes the connection off the client's list
   into *listed and answers the transport connection it leaves to be taken down. */
static ZelTransportConnection* Unlist_(ZelWebsocketConnection* impl, ZelSharedPtr* listed)
{
    ZelMutexAssertHeld(&impl->lock);
    ZelTransportConnection* connection = impl->transportConnection;
    if (impl->listEntry != NULL)
    {
        ZelSharedPtrSwap(listed, &impl->listEntry->element);
        ZelListErase(&impl->client->connections, impl->listEntry);
    }
    impl->transportConnection = NULL;
    impl->client = NULL;
    impl->listEntry = NULL;
    return connection;
}

/* The client a record is listed with, read under the record's lock; NULL once detached. */
static ZelWebsocketClient* ClientOf_(ZelWebsocketConnection* impl)
{
    ZelMutexLock(&impl->lock);
    ZelWebsocketClient* client = impl->client;
    ZelMutexUnlock(&impl->lock);
    return client;
}

/* Called without the connection's lock. A record another path detached meanwhile is left alone. */
static void ZelWebsocketClientRemoveConnection_(ZelWebsocketClient* client, ZelWebsocketConnection* impl)
{
    ZelSharedPtr listed;
    ZelSharedPtrConstructDefault(&listed);
    ZelTransportConnection* connection = NULL;
    ZelMutexLock(&impl->lock);
    if (client != NULL && impl->client == client)
    {
        ZelMutexLock(&client->lock);
        connection = Unlist_(impl, &listed);
        if (connection != NULL)
            ++client->removing;
        ZelMutexUnlock(&client->lock);
    }
    ZelMutexUnlock(&impl->lock);
    if (client != NULL && connection != NULL)
    {
        ZelTransportSocketDestroyConnection(client->socket, connection);
        ZelMutexLock(&client->lock);
        if (--client->removing == 0)
            ZelConditionNotifyAll(&client->removed);
        ZelMutexUnlock(&client->lock);
    }
    /* The list's reference may be the last one: let it go outside every lock. */
    ZelSharedPtrDestruct(&listed);
}

/* ---- Calls up to the user, never with the lock held ---- */

static void NotifyConnectComplete_(ZelSharedPtr* handle, ZelWebsocketConnection* impl, ZelBool success,
                                   const ZelHttpResponse* response)
{
    if (impl->connectComplete == NULL || !ZelCallbackGuardEnter(&impl->userGuard))
        return;
    impl->connectComplete(handle, success, response, impl->userData);
    ZelCallbackGuardLeave(&impl->userGuard);
}

static void NotifyData_(ZelSharedPtr* handle, ZelWebsocketConnection* impl, const ZelDataBuffer* piece,
                        ZelBool text, ZelBool complete)
{
    if (impl->dataReceived == NULL || !ZelCallbackGuardEnter(&impl->userGuard))
        return;
    impl->dataReceived(handle, piece, text, complete, impl->userData);
    ZelCallbackGuardLeave(&impl->userGuard);
}

static void NotifyClosed_(ZelSharedPtr* handle, ZelWebsocketConnection* impl, uint16_t status,
                          const ZelString* reason)
{
    if (impl->closed == NULL || !ZelCallbackGuardEnter(&impl->userGuard))
        return;
    impl->closed(handle, status, reason, impl->userData);
    ZelCallbackGuardLeave(&impl->userGuard);
}

/* The close of Close, Fail and destruction; entered with the lock held once. */
static ZelBool ZelWebsocketConnectionImplClose_(ZelWebsocketConnection* impl, uint16_t status, const char* reason)
{
    ZelMutexAssertHeld(&impl->lock);
    if (impl->state == ZEL_WEBSOCKET_STATE_OPEN)
    {
        ZelBool sent = ZelWebsocketConnectionSendClose_(impl, status, reason);
        impl->state = ZEL_WEBSOCKET_STATE_CLOSING;
        return sent;
    }
    if (impl->state == ZEL_WEBSOCKET_STATE_CLOSING)
        return ZEL_TRUE;
    impl->state = ZEL_WEBSOCKET_STATE_CLOSED;
    ZelMutexUnlock(&impl->lock);
    ZelWebsocketClientRemoveConnection_(ClientOf_(impl), impl);
    ZelMutexLock(&impl->lock);
    return ZEL_TRUE;
}

static void ReportClosed_(ZelSharedPtr* handle, ZelWebsocketConnection* impl, uint16_t status, const char* bytes,
                          uint32_t length)
{
    ZelString reason;
    ZelString* given = NULL;
    if (bytes != NULL && ZelStringConstructCStrLen(&reason, bytes, length, impl->allocator) != NULL)
        given = &reason;
    NotifyClosed_(handle, impl, status, given);
    if (given != NULL)
        ZelStringDestruct(given);
}

/* A protocol failure: close with 1002, and tell the user when the connection was open. */
static void ZelWebsocketConnectionFail_(ZelSharedPtr* handle, const char* reason)
{
    ZelWebsocketConnection* impl = Impl_(handle);
    int32_t was = impl->state;
    ZelWebsocketConnectionImplClose_(impl, ZEL_WEBSOCKET_STATUS_PROTOCOL_ERROR, reason);
    if (was == ZEL_WEBSOCKET_STATE_OPEN)
    {
        ZelMutexUnlock(&impl->lock);
        ReportClosed_(handle, impl, ZEL_WEBSOCKET_STATUS_PROTOCOL_ERROR, reason, (uint32_t)strlen(reason));
        ZelMutexLock(&impl->lock);
    }
}

/* ---- Handshake ---- */

ZelBool ZelWebsocketMakeAcceptValue(const char* key, uint32_t keyLength, char* out)
{
    ZelSha1 sha;
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Construct(&sha);
    ZelBool ok = ZelSha1Update(&sha, key, keyLength) && ZelSha1Update(&sha, kAcceptGuid_, sizeof(kAcceptGuid_) - 1) &&
                 ZelSha1Final(&sha, digest);
    ZelSha1Destruct(&sha);
    if (!ok)
        return ZEL_FALSE;
    ZelBase64Encode(digest, sizeof(digest), out, ZEL_FALSE);
    return ZEL_TRUE;
}

static ZelBool ZelWebsocketConnectionSendHandshake_(ZelWebsocketConnection* impl, const ZelHttpRequest* request)
{
    if (impl->state != ZEL_WEBSOCKET_STATE_CONNECTED)
        return ZEL_FALSE;
    ZelHttpRequest copy;
    if (ZelHttpRequestConstructCopy(&copy, request) == NULL)
        return ZEL_FALSE;
    ZelString text;
    ZelStringConstructDefault(&text, impl->allocator);
    ZelBool ok = ZelHttpRequestAddHeader(&copy, "Upgrade", "websocket") != NULL &&
                 ZelHttpRequestAddHeader(&copy, "Connection", "Upgrade") != NULL &&
                 ZelHttpRequestAddHeader(&copy, "Sec-Websocket-Key", ZelStringCStr(&impl->key)) != NULL &&
                 ZelHttpRequestAddHeader(&copy, "Sec-Websocket-Version", "13") != NULL &&
                 ZelHttpRequestToString(&copy, &text);
    ok = ok && ZelTransportConnectionSend(impl->transportConnection, ZelStringCStr(&text), ZelStringLength(&text));
    if (ok)
        impl->state = ZEL_WEBSOCKET_STATE_HANDSHAKE_SENT;
    ZelStringDestruct(&text);
    ZelHttpRequestDestruct(&copy);
    return ok;
}

static ZelBool SchemeIsSecure_(const ZelHttpRequest* request)
{
    return ZelCStrCompareNoCase(ZelStringCStr(&ZelHttpRequestGetUri(request)->scheme), "wss") == 0;
}

/* A wss URL must not go out over a connection that does not call itself secure. */
static ZelBool SecureEnough_(ZelWebsocketConnection* impl, const ZelHttpRequest* request)
{
    if (!SchemeIsSecure_(request))
        return ZEL_TRUE;
    uint8_t secure = 0;
    if (ZelTransportConnectionGetSecure(impl->transportConnection, &secure) && secure)
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
            "Connection failed: transport connection for secure URI %s not marked as secure",
            ZelUriGetCStr(ZelHttpRequestGetUri(request)));
    return ZEL_FALSE;
}

static ZelBool ValueIs_(const char* value, const char* expected)
{
    return value != NULL && ZelCStrCompareNoCase(value, expected) == 0;
}

/* *hardFailure is set when the accept value could not be computed: no answer can be judged then. */
static ZelBool HandshakeAccepted_(ZelWebsocketConnection* impl, const ZelHttpResponse* response,
                                  uint32_t bodySize, ZelBool* hardFailure)
{
    *hardFailure = ZEL_FALSE;
    if (ZelHttpResponseGetStatusCode(response) != 101 || bodySize != 0)
        return ZEL_FALSE;
    if (!ValueIs_(ZelHttpResponseGetHeader(response, "Connection"), "Upgrade") ||
        !ValueIs_(ZelHttpResponseGetHeader(response, "Upgrade"), "websocket"))
        return ZEL_FALSE;
    const char* accept = ZelHttpResponseGetHeader(response, "Sec-Websocket-Accept");
    if (accept == NULL)
        return ZEL_FALSE;
    char expected[ZEL_WEBSOCKET_ACCEPT_LENGTH + 1];
    if (!ZelWebsocketMakeAcceptValue(ZelStringCStr(&impl->key), ZelStringLength(&impl->key), expected))
    {
        *hardFailure = ZEL_TRUE;
        return ZEL_FALSE;
    }
    return strcmp(accept, expected) == 0;
}

/* An answer that cannot be judged closes the connection with no response; lock held, held again after. */
static ZelBool HandshakeFailed_(ZelSharedPtr* handle, ZelWebsocketConnection* impl, ZelHttpResponse* response,
                                void* block)
{
    if (response != NULL)
        ZelHttpResponseDestruct(response);
    if (block != NULL)
        ZelAllocatorDeallocate(impl->allocator, block, sizeof(ZelHttpResponse));
    impl->state = ZEL_WEBSOCKET_STATE_CLOSED;
    ZelMutexUnlock(&impl->lock);
    NotifyConnectComplete_(handle, impl, ZEL_FALSE, NULL);
    ZelMutexLock(&impl->lock);
    return ZEL_FALSE;
}

/* In HandshakeSent; false when the connection is not (or no longer) open to frames. */
static ZelBool ZelWebsocketConnectionProcessHandshakeResponse_(ZelSharedPtr* handle, ZelWebsocketConnection* impl)
{
    const char* data = ZelStringCStr(&impl->receiveBuffer);
    uint32_t size = ZelStringLength(&impl->receiveBuffer);
    uint32_t head = ZelStringFindCStr(&impl->receiveBuffer, "\r\n\r\n");
    if (head == ZEL_STRING_NPOS)
    {
        if (size <= ZEL_WEBSOCKET_MAX_HANDSHAKE_RESPONSE)
            return ZEL_FALSE;
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Websocket opening answer beyond %u bytes",
                ZEL_WEBSOCKET_MAX_HANDSHAKE_RESPONSE);
    }
    head = head == ZEL_STRING_NPOS ? 0 : head + 4;
    ZelHttpResponse* response = NULL;
    void* block = head != 0 ? ZelAllocatorAllocate(impl->allocator, sizeof(ZelHttpResponse)) : NULL;
    if (block != NULL)
    {
        response = ZelHttpResponseConstruct(static_cast<ZelHttpResponse*>(block), impl->allocator);
        if (response != NULL && !ZelHttpResponseParseHead(response, data, head))
        {
            ZelHttpResponseDestruct(response);
            response = NULL;
        }
    }
    if (response == NULL)
        return HandshakeFailed_(handle, impl, NULL, block);
    uint32_t bodySize = response->contentLength;
    /* A body the answer only announces would otherwise be gathered up to its declared length. */
    if ((uint64_t)head + bodySize > ZEL_WEBSOCKET_MAX_HANDSHAKE_RESPONSE)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Websocket opening answer beyond %u bytes",
                ZEL_WEBSOCKET_MAX_HANDSHAKE_RESPONSE);
        return HandshakeFailed_(handle, impl, response, block);
    }
    if ((uint64_t)size < (uint64_t)head + bodySize)
    {
        ZelHttpResponseDestruct(response);
        ZelAllocatorDeallocate(impl->allocator, block, sizeof(ZelHttpResponse));
        return ZEL_FALSE;
    }
    ZelBool hardFailure = ZEL_FALSE;
    ZelBool accepted = HandshakeAccepted_(impl, response, bodySize, &hardFailure);
    if (bodySize != 0)
        ZelHttpResponseAppendBodyCStrLen(response, data + head, bodySize);
    ZelStringErase(&impl->receiveBuffer, 0, head + bodySize);
    if (hardFailure)
        return HandshakeFailed_(handle, impl, response, block);
    impl->state = accepted ? ZEL_WEBSOCKET_STATE_OPEN : ZEL_WEBSOCKET_STATE_FAILED;
    ZelMutexUnlock(&impl->lock);
    NotifyConnectComplete_(handle, impl, accepted, response);
    ZelHttpResponseDestruct(response);
    ZelAllocatorDeallocate(impl->allocator, block, sizeof(ZelHttpResponse));
    ZelMutexLock(&impl->lock);
    return accepted && impl->state == ZEL_WEBSOCKET_STATE_OPEN;
}

/* ---- Frames in ---- */

/* What is left of a control frame too long to hold is read past, piece by piece, and dropped. */
static const uint8_t kDiscardedOpcode_ = 0x10;

static void ProcessDataFrame(ZelSharedPtr* handle, const ZelDataBuffer* piece, ZelBool text, ZelBool complete)
{
    ZelWebsocketConnection* impl = Impl_(handle);
    if (impl->state != ZEL_WEBSOCKET_STATE_OPEN)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Received %zu byte %s %s frame on websocket impl %p when in state %d",
                (size_t)piece->size, complete ? "complete" : "incomplete", text ? "text" : "binary", (void*)impl,
                impl->state);
        return;
    }
    ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, Category_(), "Received %zu byte %s %s frame on websocket impl %p",
            (size_t)piece->size, complete ? "complete" : "incomplete", text ? "text" : "binary", (void*)impl);
    ZelMutexUnlock(&impl->lock);
    NotifyData_(handle, impl, piece, text, complete);
    ZelMutexLock(&impl->lock);
}

static void ProcessCloseFrame(ZelSharedPtr* handle, const ZelDataBuffer* piece)
{
    ZelWebsocketConnection* impl = Impl_(handle);
    const uint8_t* payload = piece->data;
    const uint32_t length = piece->size;
    if (impl->state == ZEL_WEBSOCKET_STATE_OPEN)
    {
        uint16_t status = length >= 2 ? (uint16_t)((payload[0] << 8) | payload[1]) : 0;
        ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, Category_(), "Received close frame on websocket impl %p, status %d, reason %.*s",
                (void*)impl, (int)status, (int)(length >= 2 ? length - 2 : 0), length >= 2 ? (const char*)payload + 2 : "");
        impl->state = ZEL_WEBSOCKET_STATE_CLOSE_RECEIVED;
        ZelMutexUnlock(&impl->lock);
        ReportClosed_(handle, impl, status, status != 0 ? (const char*)payload + 2 : NULL, length >= 2 ? length - 2 : 0);
        ZelMutexLock(&impl->lock);
    }
    else
        ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, Category_(), "Received close frame on websocket impl %p", (void*)impl);
    if (impl->state == ZEL_WEBSOCKET_STATE_CLOSE_RECEIVED)
        ZelWebsocketConnectionSendFrame_(impl, payload, length, ZEL_WEBSOCKET_OPCODE_CLOSE, ZEL_TRUE);
    impl->state = ZEL_WEBSOCKET_STATE_CLOSED;
    ZelMutexUnlock(&impl->lock);
    ZelWebsocketClientRemoveConnection_(ClientOf_(impl), impl);
    ZelMutexLock(&impl->lock);
}

/* One piece of a frame; control frames always come whole. */
static void ProcessFrame(ZelSharedPtr* handle, ZelWebsocketConnection* impl, uint8_t opcode,
                         const ZelDataBuffer* piece, ZelBool complete)
{
    switch (opcode)
    {
    case ZEL_WEBSOCKET_OPCODE_CONTINUATION:
        ProcessDataFrame(handle, piece, impl->lastDataText, complete);
        break;
    case ZEL_WEBSOCKET_OPCODE_TEXT:
    case ZEL_WEBSOCKET_OPCODE_BINARY:
        impl->lastDataText = opcode == ZEL_WEBSOCKET_OPCODE_TEXT;
        ProcessDataFrame(handle, piece, impl->lastDataText, complete);
        break;
    case ZEL_WEBSOCKET_OPCODE_CLOSE:
        ProcessCloseFrame(handle, piece);
        break;
    case ZEL_WEBSOCKET_OPCODE_PING:
        ZelWebsocketConnectionSendFrame_(impl, piece->data, piece->size, ZEL_WEBSOCKET_OPCODE_PONG, ZEL_TRUE);
        break;
    case ZEL_WEBSOCKET_OPCODE_PONG:
    case kDiscardedOpcode_:
        break;
    default:
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Websocket frame received with unknown opcode %d", (int)opcode);
        ZelWebsocketConnectionFail_(handle, "Unknown opcode");
        break;
    }
}

static void ZelWebsocketConnectionProcessFrames_(ZelSharedPtr* handle, ZelWebsocketConnection* impl)
{
    uint32_t size = ZelStringLength(&impl->receiveBuffer);
    ZelDataBuffer copy;
    if (size == 0 || ZelDataBufferConstruct(&copy, size, impl->allocator) == NULL)
        return;
    ZelDataBufferWriteBytes(&copy, ZelStringCStr(&impl->receiveBuffer), size);
    uint8_t* d = copy.data;
    uint32_t p = 0;
    for (;;)
    {
        uint32_t f = p;
        ZelBool newFrame = !impl->inFrame;
        if (newFrame)
        {
            if (size - p < 2)
                break;
            uint8_t b0 = d[p], b1 = d[p + 1];
            uint8_t lengthCode = b1 & 0x7F;
            ZelBool masked = (b1 & 0x80) != 0;
            uint32_t header = 2 + (lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0) + (masked ? 4 : 0);
            if (size - p < header)
                break;
            uint64_t length = lengthCode;
            const uint8_t* q = d + p + 2;
            if (lengthCode == 126)
                length = ((uint64_t)q[0] << 8) | q[1];
            else if (lengthCode == 127)
            {
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | q[i];
            }
            uint8_t opcode = b0 & 0x0F;
            /* A control frame is handled whole, so one too long to hold is refused rather than gathered. */
            ZelBool oversized =
                opcode >= ZEL_WEBSOCKET_OPCODE_CLOSE && length > ZEL_WEBSOCKET_MAX_CONTROL_PAYLOAD;
            /* The failure leaves the frame to be read like any other. A header read again once more
               bytes are in fails again, which a closing connection takes as done already. */
            if ((lengthCode == 126 && length < 126) || (lengthCode == 127 && length <= 65535))
                ZelWebsocketConnectionFail_(handle, lengthCode == 126 ? "Value < 126 encoded in 2 bytes"
                                                                      : "Value <= 0xfff encoded in 8 bytes");
            else if (oversized)
                ZelWebsocketConnectionFail_(handle, "Control frame payload over 125 bytes");
            if (opcode >= ZEL_WEBSOCKET_OPCODE_CLOSE && !oversized && size - p - header < length)
                break;
            impl->frameOpcode = oversized ? kDiscardedOpcode_ : opcode;
            impl->frameFin = (b0 & 0x80) != 0;
            impl->frameMasked = masked;
            impl->maskIndex = 0;
            if (masked)
                memcpy(impl->maskingKey, d + p + header - 4, 4);
            impl->frameRemaining = length;
            p += header;
        }
        uint64_t available = size - p;
        uint32_t piece = (uint32_t)(impl->frameRemaining < available ? impl->frameRemaining : available);
        if (piece == 0 && impl->frameRemaining > 0)
        {
            /* Nothing of a new frame's payload yet: its header is read again with the bytes that
               bring some, since no partial frame is kept for it. */
            if (newFrame)
                p = f;
            break;
        }
        if (impl->frameMasked)
            ZelWebsocketMask_(d + p, piece, impl->maskingKey, &impl->maskIndex);
        impl->frameRemaining -= piece;
        ZelBool frameDone = impl->frameRemaining == 0;
        uint32_t offset = p;
        p += piece;
        impl->inFrame = !frameDone;
        ZelDataBuffer view;
        if (ZelDataBufferConstructSubBuffer(&view, &copy, offset, piece) == NULL)
        {
            ZelWebsocketConnectionFail_(handle, "Data received in bad state");
            continue;
        }
        ProcessFrame(handle, impl, impl->frameOpcode, &view, frameDone && impl->frameFin);
        ZelDataBufferDestruct(&view);
    }
    ZelStringErase(&impl->receiveBuffer, 0, p);
    ZelDataBufferDestruct(&copy);
}

/* ---- Receiver events of the client's socket ---- */

static void ZelWebsocketConnectionConnectComplete_(ZelTransportReceiver*, ZelTransportConnection*, void* userData, uint8_t success,
                             ZelStatusCode)
{
    ZelSharedPtr handle;
    if (!LockHandle_(&handle, userData))
        return;
    ZelWebsocketConnection* impl = Impl_(&handle);
    ZelMutexLock(&impl->lock);
    /* Taken down while it was connecting: nothing is left to complete. */
    if (impl->transportConnection == NULL)
    {
        ZelMutexUnlock(&impl->lock);
        ZelSharedPtrDestruct(&handle);
        return;
    }
    ZelBool ok = ZEL_FALSE;
    if (success)
    {
        impl->state = ZEL_WEBSOCKET_STATE_CONNECTED;
        ok = impl->hasPendingRequest && SecureEnough_(impl, &impl->pendingRequest) &&
             ZelWebsocketConnectionSendHandshake_(impl, &impl->pendingRequest);
        if (!ok)
            impl->state = ZEL_WEBSOCKET_STATE_FAILED;
    }
    else
        impl->state = ZEL_WEBSOCKET_STATE_CLOSED;
    if (impl->hasPendingRequest)
    {
        ZelHttpRequestDestruct(&impl->pendingRequest);
        impl->hasPendingRequest = 0;
    }
    ZelMutexUnlock(&impl->lock);
    if (!ok)
    {
        ZelWebsocketClientRemoveConnection_(ClientOf_(impl), impl);
        NotifyConnectComplete_(&handle, impl, ZEL_FALSE, NULL);
    }
    ZelSharedPtrDestruct(&handle);
}

static void ZelWebsocketConnectionConnectionClosed_(ZelTransportReceiver*, ZelTransportConnection*, void* userData, ZelStatusCode)
{
    ZelSharedPtr handle;
    if (!LockHandle_(&handle, userData))
        return;
    ZelWebsocketConnection* impl = Impl_(&handle);
    ZelMutexLock(&impl->lock);
    int32_t was = impl->state;
    impl->state = ZEL_WEBSOCKET_STATE_CLOSED;
    ZelMutexUnlock(&impl->lock);
    ZelWebsocketClientRemoveConnection_(ClientOf_(impl), impl);
    if (was == ZEL_WEBSOCKET_STATE_CONNECTED || was == ZEL_WEBSOCKET_STATE_HANDSHAKE_SENT)
        NotifyConnectComplete_(&handle, impl, ZEL_FALSE, NULL);
    else if (was == ZEL_WEBSOCKET_STATE_OPEN)
        NotifyClosed_(&handle, impl, 0, NULL);
    ZelSharedPtrDestruct(&handle);
}

static void ZelWebsocketConnectionDataReceived_(ZelTransportReceiver*, ZelTransportConnection*, void* userData, const uint8_t* data,
                          size_t length, uint8_t, const ZelSocketPacketInfo*)
{
    ZelSharedPtr handle;
    if (!LockHandle_(&handle, userData))
        return;
    ZelWebsocketConnection* impl = Impl_(&handle);
    ZelMutexLock(&impl->lock);
    if (length > UINT32_MAX - ZelStringLength(&impl->receiveBuffer) ||
        ZelStringAppendCStrLen(&impl->receiveBuffer, (const char*)data, (uint32_t)length) == NULL)
        ZelWebsocketConnectionFail_(&handle, "Data received in bad state");
    else
    {
        switch (impl->state)
        {
        case ZEL_WEBSOCKET_STATE_HANDSHAKE_SENT:
            /* What came behind the answer is read at once: it may be all the server sends. */
            if (ZelWebsocketConnectionProcessHandshakeResponse_(&handle, impl))
                ZelWebsocketConnectionProcessFrames_(&handle, impl);
            break;
        case ZEL_WEBSOCKET_STATE_OPEN:
        case ZEL_WEBSOCKET_STATE_CLOSING:
        case ZEL_WEBSOCKET_STATE_CLOSE_RECEIVED:
        case ZEL_WEBSOCKET_STATE_CLOSED:
            ZelWebsocketConnectionProcessFrames_(&handle, impl);
            break;
        default:
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(),
                    "Data received in surprising websocket connection state %d", impl->state);
            ZelWebsocketConnectionFail_(&handle, "Data received in bad state");
            break;
        }
    }
    ZelMutexUnlock(&impl->lock);
    ZelSharedPtrDestruct(&handle);
}

static const ZelTransportReceiverPlugIn receiverTable_ = {
    ZelWebsocketClientNewConnection, NULL, NULL, ZelWebsocketConnectionConnectComplete_, ZelWebsocketConnectionConnectionClosed_, ZelWebsocketConnectionDataReceived_,
    ZelWebsocketClientProcessPacket};

void* ZelWebsocketClientNewConnection(ZelTransportReceiver*, ZelTransportSocket*, ZelTransportConnection* connection,
                                      ZelTransport* transport)
{
    char remote[256];
    ZelTransportConnectionGetRemoteAddressStr(connection, remote, sizeof(remote));
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Not implemented: new connection received on websocket %s transport from %s",
            ZelTransportGetPlugInName(transport), remote);
    return NULL;
}

void ZelWebsocketClientProcessPacket(ZelTransportReceiver*, ZelTransportSocket*, const uint8_t*, size_t,
                                     ZelTransport* transport, const ZelTransportAddress* source,
                                     const ZelSocketPacketInfo*)
{
    char text[256] = "";
    if (source != NULL)
        ZelTransportAddressGetAddressAsStr(source, text, sizeof(text));
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Unexpected datagram data received on websocket %s transport from %s",
            ZelTransportGetPlugInName(transport), text);
}

/* ---- Client ---- */

ZelWebsocketClient* ZelWebsocketClientConstruct(ZelWebsocketClient* client, ZelTransport* baseTransport,
                                                const ZelTransportAddress* local, ZelAllocator* allocator)
{
    client->allocator = allocator;
    client->receiver.plugIn = &receiverTable_;
    client->baseTransport = baseTransport;
    ZelTransportAddress defaultLocal;
    if (local == NULL)
    {
        if (ZelTransportAddressConstruct(&defaultLocal, baseTransport) == NULL)
            return NULL;
        defaultLocal.connectionMode = ZEL_TRANSPORT_CONNECTION_MODE_ACT;
        defaultLocal.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    }
    client->socket = ZelTransportCreateSocket(baseTransport, local != NULL ? local : &defaultLocal, NULL);
    if (local == NULL)
        ZelTransportAddressDestruct(&defaultLocal);
    if (client->socket == NULL)
        return NULL;
    if (ZelMutexConstruct(&client->lock) == NULL)
    {
        ZelTransportDestroySocket(baseTransport, client->socket);
        return NULL;
    }
    if (ZelConditionConstruct(&client->removed, &client->lock) == NULL)
    {
        ZelMutexDestruct(&client->lock);
        ZelTransportDestroySocket(baseTransport, client->socket);
        return NULL;
    }
    client->removing = 0;
    ZelListConstructDefault(&client->connections, allocator);
    if (!ZelTransportSocketStart(client->socket, &client->receiver, NULL))
    {
        ZelTransportDestroySocket(baseTransport, client->socket);
        ZelListClear(&client->connections);
        ZelConditionDestruct(&client->removed);
        ZelMutexDestruct(&client->lock);
        return NULL;
    }
    return client;
}

void ZelWebsocketClientDestruct(ZelWebsocketClient* client)
{
    ZelTransportSocketStop(client->socket);
    /* The connections must not reach a transport connection that the socket takes down. One at a
       time, each under its own lock and then the client's, as a removal does it. */
    for (;;)
    {
        ZelSharedPtr first;
        ZelSharedPtrConstructDefault(&first);
        ZelMutexLock(&client->lock);
        if (!ZelListEmpty(&client->connections))
            ZelSharedPtrConstructCopy(&first, &ZelListBegin(&client->connections)->element);
        ZelMutexUnlock(&client->lock);
        if (first.object == NULL)
            break;
        ZelWebsocketConnection* impl = Impl_(&first);
        ZelSharedPtr listed;
        ZelSharedPtrConstructDefault(&listed);
        ZelTransportConnection* connection = NULL;
        ZelMutexLock(&impl->lock);
        ZelMutexLock(&client->lock);
        if (impl->client == client)
            connection = Unlist_(impl, &listed);
        ZelMutexUnlock(&client->lock);
        ZelMutexUnlock(&impl->lock);
        if (connection != NULL)
            ZelTransportSocketDestroyConnection(client->socket, connection);
        /* The last references may go here: outside every lock. */
        ZelSharedPtrDestruct(&listed);
        ZelSharedPtrDestruct(&first);
    }
    /* A removal that took its entry first may still be taking down its transport connection. */
    ZelMutexLock(&client->lock);
    while (client->removing != 0)
        ZelConditionWait(&client->removed);
    ZelMutexUnlock(&client->lock);
    ZelTransportDestroySocket(client->baseTransport, client->socket);
    ZelConditionDestruct(&client->removed);
    ZelMutexDestruct(&client->lock);
}

/* ---- Connection ---- */

static void ZelWebsocketConnectionDestruct(ZelWebsocketConnection* impl)
{
    ZelMutexLock(&impl->lock);
    if (impl->state != ZEL_WEBSOCKET_STATE_IDLE && impl->state != ZEL_WEBSOCKET_STATE_CLOSED)
        ZelWebsocketConnectionImplClose_(impl, ZEL_WEBSOCKET_STATUS_GOING_AWAY, NULL);
    ZelMutexUnlock(&impl->lock);
    /* A transport connection left here would call back into freed memory. */
    ZelWebsocketClientRemoveConnection_(ClientOf_(impl), impl);
    if (impl->hasPendingRequest)
        ZelHttpRequestDestruct(&impl->pendingRequest);
    ZelStringDestruct(&impl->key);
    ZelWeakPtrDestruct(&impl->self);
    ZelCallbackGuardDestruct(&impl->userGuard);
    ZelMutexDestruct(&impl->lock);
    ZelStringDestruct(&impl->receiveBuffer);
}

static void ZelWebsocketConnectionDelete_(void* object, ZelAllocator* allocator)
{
    ZelWebsocketConnection* impl = static_cast<ZelWebsocketConnection*>(object);
    ZelWebsocketConnectionDestruct(impl);
    impl->~ZelWebsocketConnection();
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelWebsocketConnection));
}

static ZelWebsocketConnection* ZelWebsocketConnectionImplConstruct_(ZelWebsocketConnection* impl, ZelWebsocketClient* client,
                                              ZelWebsocketConnectCompleteCallback connectComplete,
                                              ZelWebsocketDataReceivedCallback dataReceived,
                                              ZelWebsocketClosedCallback closed, void* userData)
{
    new (impl) ZelWebsocketConnection();
    impl->allocator = client->allocator;
    impl->connectComplete = connectComplete;
    impl->dataReceived = dataReceived;
    impl->closed = closed;
    impl->userData = userData;
    impl->clientFlag = 1;
    ZelWeakPtrConstructDefault(&impl->self);
    ZelStringConstructDefault(&impl->receiveBuffer, impl->allocator);
    ZelStringConstructDefault(&impl->key, impl->allocator);
    /* A fresh key for every opening handshake, as the protocol asks. */
    uint8_t nonce[16];
    if (!ZelRandomGetBytes(nonce, sizeof(nonce)) || !ZelBase64EncodeAppend(nonce, sizeof(nonce), &impl->key, ZEL_FALSE) ||
        ZelMutexConstruct(&impl->lock) == NULL)
    {
        ZelStringDestruct(&impl->key);
        ZelStringDestruct(&impl->receiveBuffer);
        return NULL;
    }
    if (ZelCallbackGuardConstruct(&impl->userGuard, impl->allocator) == NULL)
    {
        ZelMutexDestruct(&impl->lock);
        ZelStringDestruct(&impl->key);
        ZelStringDestruct(&impl->receiveBuffer);
        return NULL;
    }
    return impl;
}

/* Connection lock held. A connection the transport gives back unconnected is returned to it. One
   that cannot be listed stays stored, unlisted: the detach that follows the failure gives it back
   outside the lock, since a transport may wait there for a callback of it that waits for the lock. */
static ZelBool ZelWebsocketClientOpenTransportConnection_(ZelWebsocketClient* client,
                                                          ZelWebsocketConnection* impl, ZelSharedPtr* handle,
                                                          const ZelString* host, uint32_t port)
{
    ZelBool ok = ZEL_FALSE;
    ZelString where;
    ZelTransportAddress remote;
    if (ZelStringConstructFormatted(&where, client->allocator, "%s:%u", ZelStringCStr(host), port) == NULL)
        return ZEL_FALSE;
    if (ZelTransportAddressConstructFromString(&remote, client->baseTransport, ZelStringCStr(&where),
                                               ZelStringLength(&where)) != NULL)
    {
        int32_t state = 0;
        ZelTransportConnection* connection =
            ZelTransportSocketCreateConnection(client->socket, &remote, &impl->self, &state, NULL);
        if (connection != NULL && state != ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED)
        {
            ZelMutexLock(&client->lock);
            impl->transportConnection = connection;
            impl->client = client;
            impl->listEntry = ZelListInsert(&client->connections, ZelListEnd(&client->connections), handle);
            ZelMutexUnlock(&client->lock);
            if (impl->listEntry != NULL)
            {
                if (impl->state == ZEL_WEBSOCKET_STATE_IDLE)
                    impl->state = state == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING
                                      ? ZEL_WEBSOCKET_STATE_CONNECTING
                                      : ZEL_WEBSOCKET_STATE_CONNECTED;
                ok = ZEL_TRUE;
            }
        }
        else if (connection != NULL)
            ZelTransportSocketDestroyConnection(client->socket, connection);
        ZelTransportAddressDestruct(&remote);
    }
    ZelStringDestruct(&where);
    return ok;
}

static ZelSharedPtr* ZelSharedPtr_ZelWebsocketConnectionConstruct(ZelSharedPtr* handle, ZelWebsocketConnection* impl,
                                                                 ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, impl, ZelWebsocketConnectionDelete_, allocator);
}

ZelSharedPtr* ZelWebsocketClientCreateConnection(ZelSharedPtr* handle, ZelWebsocketClient* client,
                                                 const ZelHttpRequest* request,
                                                 ZelWebsocketConnectCompleteCallback connectComplete,
                                                 ZelWebsocketDataReceivedCallback dataReceived,
                                                 ZelWebsocketClosedCallback closed, void* userData)
{
    /* Empty on every failure, so that a caller that releases the handle it gave releases nothing. */
    ZelSharedPtrConstructDefault(handle);
    const ZelUri* uri = ZelHttpRequestGetUri(request);
    const char* scheme = ZelStringCStr(&uri->scheme);
    ZelBool secure = ZelCStrCompareNoCase(scheme, "wss") == 0;
    if (!secure && ZelCStrCompareNoCase(scheme, "ws") != 0)
        return NULL;
    uint32_t port = uri->port != 0 ? uri->port : secure ? 443 : 80;
    void* block = ZelAllocatorAllocate(client->allocator, sizeof(ZelWebsocketConnection));
    if (block == NULL)
        return NULL;
    ZelWebsocketConnection* impl = ZelWebsocketConnectionImplConstruct_(static_cast<ZelWebsocketConnection*>(block), client,
                                                  connectComplete, dataReceived, closed, userData);
    if (impl == NULL)
    {
        ZelAllocatorDeallocate(client->allocator, block, sizeof(ZelWebsocketConnection));
        return NULL;
    }
    if (ZelSharedPtr_ZelWebsocketConnectionConstruct(handle, impl, client->allocator) == NULL)
    {
        ZelWebsocketConnectionDelete_(impl, client->allocator);
        return NULL;
    }
    ZelWeakPtrConstructFromSharedPtr(&impl->self, handle);

    /* Opened, then listed under both locks, the connection's first, as every change of the list is made. */
    ZelMutexLock(&impl->lock);
    ZelBool ok = ZelWebsocketClientOpenTransportConnection_(client, impl, handle, &uri->host, port);
    if (ok && impl->state == ZEL_WEBSOCKET_STATE_CONNECTED)
        ok = SecureEnough_(impl, request) && ZelWebsocketConnectionSendHandshake_(impl, request);
    else if (ok && impl->state == ZEL_WEBSOCKET_STATE_CONNECTING)
    {
        ok = ZelHttpRequestConstructCopy(&impl->pendingRequest, request) != NULL;
        impl->hasPendingRequest = ok ? 1 : 0;
    }
    if (!ok)
        impl->state = ZEL_WEBSOCKET_STATE_CLOSED;
    ZelMutexUnlock(&impl->lock);
    if (ok)
        return handle;
    ZelWebsocketClientRemoveConnection_(ClientOf_(impl), impl);
    ZelSharedPtrClear(handle);
    return NULL;
}

ZelBool ZelWebsocketConnectionSend(ZelSharedPtr* handle, const void* data, uint32_t length, ZelBool text,
                                   ZelBool final)
{
    ZelWebsocketConnection* impl = Impl_(handle);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->lock);
    ZelBool sent = ZEL_FALSE;
    if (impl->state == ZEL_WEBSOCKET_STATE_OPEN)
    {
        uint8_t opcode = impl->sendingFragmented ? ZEL_WEBSOCKET_OPCODE_CONTINUATION
                         : text                  ? ZEL_WEBSOCKET_OPCODE_TEXT
                                                 : ZEL_WEBSOCKET_OPCODE_BINARY;
        sent = ZelWebsocketConnectionSendFrame_(impl, data, length, opcode, final);
        if (sent)
            impl->sendingFragmented = !final;
    }
    ZelMutexUnlock(&impl->lock);
    return sent;
}

ZelBool ZelWebsocketConnectionClose(ZelSharedPtr* handle, uint16_t status, const char* reason)
{
    ZelWebsocketConnection* impl = Impl_(handle);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&impl->lock);
    ZelBool result = ZelWebsocketConnectionImplClose_(impl, status, reason);
    ZelMutexUnlock(&impl->lock);
    return result;
}

ZelBool ZelWebsocketConnectionTerminate(ZelSharedPtr* handle, uint16_t status, const char* reason)
{
    ZelWebsocketConnection* impl = Impl_(handle);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelBool result = ZelWebsocketConnectionClose(handle, status, reason);
    ZelMutexLock(&impl->lock);
    impl->state = ZEL_WEBSOCKET_STATE_CLOSED;
    ZelMutexUnlock(&impl->lock);
    ZelWebsocketClientRemoveConnection_(ClientOf_(impl), impl);
    /* The caller may free what the callbacks use as soon as this returns. */
    ZelMutexAssertNotHeld(&impl->lock);
    ZelCallbackGuardDisable(&impl->userGuard);
    return result;
}

ZelTransportConnection* ZelWebsocketConnectionGetTransportConnection(ZelSharedPtr* handle)
{
    ZelWebsocketConnection* impl = Impl_(handle);
    if (impl == NULL)
        return NULL;
    ZelMutexLock(&impl->lock);
    ZelTransportConnection* connection = impl->transportConnection;
    ZelMutexUnlock(&impl->lock);
    return connection;
}

int32_t ZelWebsocketConnectionGetState(ZelSharedPtr* handle)
{
    ZelWebsocketConnection* impl = Impl_(handle);
    if (impl == NULL)
        return ZEL_WEBSOCKET_STATE_CLOSED;
    ZelMutexLock(&impl->lock);
    int32_t state = impl->state;
    ZelMutexUnlock(&impl->lock);
    return state;
}
