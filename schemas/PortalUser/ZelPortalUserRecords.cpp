/* The second operation group's records under the names their callers use where the generated
   family spells them otherwise: the handle vectors they name and default type bodies. */
#include "schemas/PortalUser/ZelSchemaPortalUser.h"

#define VECTOR_COPY_(T)                                                                                 \
    ZelVector<ZelSharedPtr>* ZelVector_ZelPortalUserProtocol##T##ConstructCopy(                         \
        ZelVector<ZelSharedPtr>* destination, const ZelVector<ZelSharedPtr>* source)                   \
    {                                                                                                   \
        return ZelVectorConstructCopy(destination, source);                                            \
    }
#define VECTOR_ASSIGN_(T)                                                                               \
    ZelVector<ZelSharedPtr>* ZelVector_ZelPortalUserProtocol##T##Assign(ZelVector<ZelSharedPtr>* destination, \
                                                                        const ZelVector<ZelSharedPtr>* source) \
    {                                                                                                   \
        return ZelVectorAssign(destination, source);                                                   \
    }
#define VECTOR_DESTRUCT_(T)                                                                             \
    void ZelVector_ZelPortalUserProtocol##T##Destruct(ZelVector<ZelSharedPtr>* vector)                  \
    {                                                                                                   \
        ZelVectorDestruct(vector);                                                                      \
    }
#define VECTOR_CLEAR_(T)                                                                                \
    void ZelVector_ZelPortalUserProtocol##T##Clear(ZelVector<ZelSharedPtr>* vector)                     \
    {                                                                                                   \
        ZelVectorClear(vector);                                                                         \
    }
#define VECTOR_RESERVE_(T)                                                                              \
    ZelBool ZelVector_ZelPortalUserProtocol##T##Reserve(ZelVector<ZelSharedPtr>* vector, size_t n)      \
    {                                                                                                   \
        return ZelVectorReserve(vector, n);                                                            \
    }

VECTOR_COPY_(RoomProfile)
VECTOR_DESTRUCT_(RoomProfile)
VECTOR_ASSIGN_(RoomProfile)
VECTOR_RESERVE_(RoomProfile)
VECTOR_CLEAR_(RoomProfile)
VECTOR_COPY_(RoomAccessOption)
VECTOR_DESTRUCT_(RoomAccessOption)
VECTOR_ASSIGN_(RoomAccessOption)
VECTOR_RESERVE_(RoomAccessOption)
VECTOR_CLEAR_(RoomAccessOption)
VECTOR_COPY_(PortalFeature)
VECTOR_DESTRUCT_(PortalFeature)
VECTOR_DESTRUCT_(Entity)
VECTOR_COPY_(EndpointFeature)
VECTOR_ASSIGN_(EndpointFeature)


ZelSharedPtr* ZelPortalUserProtocolDirectCallRequestContentChoiceConstructDefault(ZelSharedPtr* handle,
                                                                                  ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceConstructDefault(handle, allocator);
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

