#include "api/QuiloCall.h"

#include "Zel/Os/ZelNotBuiltYet.h"

/* What the call needs of parts still to come. Each is weak so that the real definition replaces it;
   delete the entry then. Until the remote renderer can belong to a call, a call cannot enter. */

__attribute__((weak)) QuiloRemoteRenderer* QuiloRemoteRendererConstructInCall(QuiloRemoteRenderer*, const QuiloCall*,
                                                                              ZelAllocator*)
{
    QUILO_NOT_BUILT_YET(NULL);
}
