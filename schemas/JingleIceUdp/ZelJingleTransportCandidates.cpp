#include "schemas/JingleIceUdp/ZelSchemaJingleIceUdp.h"

ZelSharedPtr* ZelJingleTransportCandidatesConstruct(ZelSharedPtr* candidates,
                                                    const ZelVector<ZelSharedPtr>* list,
                                                    ZelAllocator* allocator)
{
    if (ZelJingleTransportCandidatesConstructDefault(candidates, allocator) == NULL)
        return NULL;
    if (ZelJingleTransportCandidatesSetCandidate(candidates, list) == NULL)
    {
        ZelSharedPtrDestruct(candidates);
        return NULL;
    }
    return candidates;
}
