/* Client-control messages from the manager as the session reads them: any bytes get exactly one
   AppEvent when they are a request document and none otherwise, and a non-empty AppEvent is a
   response document. Nothing may crash or leak. */
#include "Zel/Os/ZelDataBuffer.h"
#include "portal/ZelPortalSessionEpClient.h"
#include "schemas/PELQ20/ZelSchemaPELQ20.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

static int events_ = 0;

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_portal_appmsg: %s\n", what);
        abort();
    }
}

static ZelBool AppEvent_(ZelCsEpClient*, void*, const ZelDataBuffer* data)
{
    ++events_;
    if (data->size == 0)
        return ZEL_TRUE;
    ZelSharedPtr* answer = PELQ20RootParseBuffer(data->data, data->size, ZelAllocatorGetDefault());
    Check_(answer != NULL, "unreadable answer");
    const PELQ20MessageBody* root = static_cast<const PELQ20MessageBody*>(answer->object);
    Check_(root != NULL && PELQ20MessageContentGetKind(&root->content) == 2, "answer is no response");
    PELQ20RootDestroy(answer);
    return ZEL_TRUE;
}

static ZelPortalSessionEpClientCalls Calls_()
{
    ZelPortalSessionEpClientCalls calls = {};
    calls.sendAppEvent = AppEvent_;
    return calls;
}

/* Whether the bytes are a request document, read apart from the session. */
static bool IsRequest_(const uint8_t* data, size_t size)
{
    ZelSharedPtr* document = size == 0 ? NULL : PELQ20RootParseBuffer(data, size, ZelAllocatorGetDefault());
    if (document == NULL)
        return false;
    const PELQ20MessageBody* root = static_cast<const PELQ20MessageBody*>(document->object);
    const ZelSharedPtr* request =
        root == NULL || PELQ20MessageContentGetKind(&root->content) != 1
            ? NULL
            : &static_cast<const PELQ20MessageContentBody*>(root->content.object)->value.request;
    bool is = request != NULL && request->object != NULL;
    PELQ20RootDestroy(document);
    return is;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZelTimerManager timers;
    static ZelPortalSessionRecord* session = []
    {
        static const ZelPortalSessionEpClientCalls calls = Calls_();
        ZelPortalSessionSetEpClientCalls(&calls);
        ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetDefault());
        ZelPortalSessionRecord* s = new ZelPortalSessionRecord();
        s->allocator = ZelAllocatorGetDefault();
        s->refCount.store(1);
        ZelMutexConstruct(&s->lock);
        ZelStringConstructCStr(&s->bindKey, "key", s->allocator);
        /* Started by a bind, never fired: no thread runs this manager. */
        ZelTimerConstruct(&s->bindCheckTimer, NULL, s, &timers);
        return s;
    }();
    ZelDataBuffer message;
    if (ZelDataBufferConstruct(&message, (uint32_t)size, ZelAllocatorGetDefault()) == NULL)
        return 0;
    ZelDataBufferWriteBytes(&message, data, (uint32_t)size);
    events_ = 0;
    /* The session record is the client as well: the fakes never read it. */
    AppMsg_(reinterpret_cast<ZelCsEpClient*>(session), session, NULL, &message);
    ZelDataBufferDestruct(&message);
    ZelTimerStop(&session->bindCheckTimer);
    session->epClient = NULL;
    Check_(events_ == (IsRequest_(data, size) ? 1 : 0), "not one AppEvent per request");
    return 0;
}
