#include "web/ZelWebProxy.h"

#include "transport/Platform/ZelCryptoPlatform.h"

static ZelString* NewCopy_(const ZelString* source, ZelAllocator* allocator)
{
    ZelString* s = ZelAllocatorNew_<ZelString>(allocator);
    if (s == NULL)
        return NULL;
    if (ZelStringConstructCStrLen(s, ZelStringCStr(source), ZelStringLength(source), allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return NULL;
    }
    return s;
}

/* The slots hold credentials: their text is wiped before the memory goes back. */
static void DeleteString_(ZelAllocator* allocator, ZelString* s)
{
    if (s == NULL)
        return;
    if (s->data != NULL)
        ZelCryptoWipe(s->data, s->capacity);
    ZelStringDestruct(s);
    ZelAllocatorDeallocate(allocator, s, sizeof *s);
}

ZelWebProxy* ZelWebProxyConstruct(ZelWebProxy* proxy, const ZelString* host, uint16_t port, const ZelString* userName,
                                  const ZelString* password, ZelAllocator* allocator)
{
    proxy->allocator = allocator;
    proxy->port = port;
    proxy->userName = NULL;
    proxy->password = NULL;
    if (ZelStringConstructCopy(&proxy->host, host) == NULL)
        return NULL;
    if ((userName != NULL && (proxy->userName = NewCopy_(userName, allocator)) == NULL) ||
        (password != NULL && (proxy->password = NewCopy_(password, allocator)) == NULL))
    {
        ZelWebProxyDestruct(proxy);
        return NULL;
    }
    return proxy;
}

ZelWebProxy* ZelWebProxyConstructCopy(ZelWebProxy* proxy, const ZelWebProxy* other)
{
    return ZelWebProxyConstruct(proxy, &other->host, other->port, other->userName, other->password, other->allocator);
}

/* Makes *slot hold a copy of source (or nothing), keeping the slot unchanged on failure. */
static ZelBool AssignOptional_(ZelString** slot, const ZelString* source, ZelAllocator* allocator)
{
    if (source == NULL)
    {
        DeleteString_(allocator, *slot);
        *slot = NULL;
        return ZEL_TRUE;
    }
    /* A fresh copy rather than an assignment, which could leave the old text in a freed buffer. */
    ZelString* copy = NewCopy_(source, allocator);
    if (copy == NULL)
        return ZEL_FALSE;
    DeleteString_(allocator, *slot);
    *slot = copy;
    return ZEL_TRUE;
}

ZelWebProxy* ZelWebProxyAssign(ZelWebProxy* proxy, const ZelWebProxy* other)
{
    if (proxy == other)
        return proxy;
    /* The allocator stays: taking the other's would hand these strings back to an allocator
       that never gave them out. */
    if (ZelStringAssign(&proxy->host, &other->host) == NULL ||
        !AssignOptional_(&proxy->userName, other->userName, proxy->allocator) ||
        !AssignOptional_(&proxy->password, other->password, proxy->allocator))
        return NULL;
    proxy->port = other->port;
    return proxy;
}

void ZelWebProxyDestruct(ZelWebProxy* proxy)
{
    ZelStringDestruct(&proxy->host);
    DeleteString_(proxy->allocator, proxy->userName);
    DeleteString_(proxy->allocator, proxy->password);
    proxy->userName = NULL;
    proxy->password = NULL;
}

const ZelString* ZelWebProxyGetHost(const ZelWebProxy* proxy)
{
    return &proxy->host;
}

uint16_t ZelWebProxyGetPort(const ZelWebProxy* proxy)
{
    return proxy->port;
}

const ZelString* ZelWebProxyGetUserName(const ZelWebProxy* proxy)
{
    return proxy->userName;
}

const ZelString* ZelWebProxyGetPassword(const ZelWebProxy* proxy)
{
    return proxy->password;
}
