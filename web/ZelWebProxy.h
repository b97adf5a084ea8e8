#ifndef WEB_ZELWEBPROXY_H
#define WEB_ZELWEBPROXY_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUri.h"
#include "Zel/Os/ZelVector.h"

/* A web proxy to cross. host is the name or address text, prefixed with "scheme://" when the
   configuration named a scheme; port 0 when none was given. */
typedef struct ZelWebProxy
{
    ZelAllocator* allocator;
    ZelString host;
    uint16_t port;
    ZelString* userName; /* NULL when absent */
    ZelString* password; /* NULL when absent; never logged */
} ZelWebProxy;

ZelWebProxy* ZelWebProxyConstruct(ZelWebProxy* proxy, const ZelString* host, uint16_t port, const ZelString* userName,
                                  const ZelString* password, ZelAllocator* allocator);
ZelWebProxy* ZelWebProxyConstructCopy(ZelWebProxy* proxy, const ZelWebProxy* other);
ZelWebProxy* ZelWebProxyAssign(ZelWebProxy* proxy, const ZelWebProxy* other);
void ZelWebProxyDestruct(ZelWebProxy* proxy);
const ZelString* ZelWebProxyGetHost(const ZelWebProxy* proxy);
uint16_t ZelWebProxyGetPort(const ZelWebProxy* proxy);
const ZelString* ZelWebProxyGetUserName(const ZelWebProxy* proxy);
const ZelString* ZelWebProxyGetPassword(const ZelWebProxy* proxy);

template <>
struct ZelElementTraits<ZelWebProxy>
    : ZelRecordElementTraits<ZelWebProxy, ZelWebProxyConstructCopy, ZelWebProxyAssign, ZelWebProxyDestruct>
{
};

typedef ZelVector<ZelWebProxy> ZelVector_ZelWebProxy;

#endif
