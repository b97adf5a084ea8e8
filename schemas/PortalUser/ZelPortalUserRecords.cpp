/* The second operation group's records under the names their callers use where the generated
   family spells them otherwise: default type bodies. */
#include "schemas/PortalUser/ZelSchemaPortalUser.h"

ZelSharedPtr* ZelPortalUserProtocolDirectCallRequestContentChoiceConstructDefault(ZelSharedPtr* handle,
                                                                                  ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceConstructEmpty(handle, allocator);
}

ZelPortalUserProtocolStartRecordingRequestBody* ZelPortalUserProtocolStartRecordingRequestConstructDefault(
    ZelAllocator* allocator)
{
    return ZelPortalUserProtocolStartRecordingRequestNew(allocator);
}

ZelPortalUserProtocolFaultResponseBody* ZelPortalUserProtocolFaultResponseAllocateDefault(ZelAllocator* allocator)
{
    return ZelPortalUserProtocolFaultResponseNew(allocator);
}

