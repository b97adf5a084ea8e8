#include "api/QuiloCall.h"

#include "api/include/quilo/QuiloRemoteRenderer.h"

/* The call's name for its remote renderer's constructor. Weak so that the device fakes of the API
   tests can record it instead. */
__attribute__((weak)) QuiloRemoteRenderer* QuiloRemoteRendererConstructInCall(QuiloRemoteRenderer* renderer,
                                                                              const QuiloCall* call,
                                                                              ZelAllocator* allocator)
{
    return QuiloRemoteRendererConstructFromCall(renderer, call, allocator);
}
