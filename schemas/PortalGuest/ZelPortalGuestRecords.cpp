/* The guest service's records under the names their callers use where the generated family has
   none: the feature vectors' copies, default records, and the fault detail built from one
   alternative. Each builds whole or leaves nothing behind. */
#include "schemas/PortalGuest/ZelSchemaPortalGuest.h"

#define FEATURE_VECTOR_(T)                                                                                   \
    ZelVector<ZelSharedPtr>* ZelVector_ZelPortalGuestProtocol##T##ConstructCopy(                             \
        ZelVector<ZelSharedPtr>* destination, const ZelVector<ZelSharedPtr>* source)                         \
    {                                                                                                        \
        return ZelVectorConstructCopy(destination, source);                                                  \
    }                                                                                                        \
    ZelVector<ZelSharedPtr>* ZelVector_ZelPortalGuestProtocol##T##Assign(                                    \
        ZelVector<ZelSharedPtr>* destination, const ZelVector<ZelSharedPtr>* source)                         \
    {                                                                                                        \
        return ZelVectorAssign(destination, source);                                                         \
    }                                                                                                        \
    ZelBool ZelVector_ZelPortalGuestProtocol##T##Reserve(ZelVector<ZelSharedPtr>* vector, size_t n)          \
    {                                                                                                        \
        return ZelVectorReserve(vector, n);                                                                  \
    }                                                                                                        \
    void ZelVector_ZelPortalGuestProtocol##T##Clear(ZelVector<ZelSharedPtr>* vector)                         \
    {                                                                                                        \
        ZelVectorClear(vector);                                                                              \
    }

FEATURE_VECTOR_(PortalFeature)
FEATURE_VECTOR_(EndpointFeature)

#define NO_VALUE_NEW_(T)                                                                                     \
    ZelPortalGuestProtocol##T##Body* ZelPortalGuestProtocol##T##New(ZelAllocator* allocator)                 \
    {                                                                                                        \
        return ZelPortalGuestProtocol##T##NewDefault(allocator);                                             \
    }                                                                                                        \
    ZelPortalGuestProtocol##T##ContentBody* ZelPortalGuestProtocol##T##ContentNew(ZelAllocator* allocator)   \
    {                                                                                                        \
        return ZelPortalGuestProtocol##T##ContentNewDefault(allocator);                                      \
    }

NO_VALUE_NEW_(GetPortalVersionRequest)
NO_VALUE_NEW_(GetPortalFeaturesRequest)
NO_VALUE_NEW_(WhatIsMyIPAddressRequest)

ZelPortalGuestProtocolFaultResponseBody*
ZelPortalGuestProtocolFaultResponseConstructDefault(ZelAllocator* allocator)
{
    return ZelPortalGuestProtocolFaultResponseNewDefault(allocator);
}

ZelPortalGuestProtocolLogInAsGuestResponseContentBody*
ZelPortalGuestProtocolLogInAsGuestResponseContentConstructDefault(ZelAllocator* allocator)
{
    return ZelPortalGuestProtocolLogInAsGuestResponseContentNewDefault(allocator);
}

namespace
{
/* A detail's content is public only with its alternative chosen; this unchosen one is for the handle
   constructor below alone. */
ZelPortalGuestProtocolErrorMessageDetailContentBody*
ErrorMessageDetailContentNewDefault_(ZelAllocator* allocator)
{
    return static_cast<ZelPortalGuestProtocolErrorMessageDetailContentBody*>(
        ZelXsdBodyNew(&kZelPortalGuestProtocolErrorMessageDetailContentUnit, allocator));
}
} // namespace

ZelSharedPtr* ZelPortalGuestProtocolErrorMessageDetailContentConstruct(ZelSharedPtr* handle,
                                                                       ZelAllocator* allocator)
{
    ZelPortalGuestProtocolErrorMessageDetailContentBody* body =
        ErrorMessageDetailContentNewDefault_(allocator);
    if (body == NULL)
        return NULL;
    if (ZelSharedPtr_ZelPortalGuestProtocolErrorMessageDetailContentConstruct(handle, body, allocator) ==
        NULL)
    {
        ZelXsdBodyDelete(&kZelPortalGuestProtocolErrorMessageDetailContentUnit, body, allocator);
        return NULL;
    }
    return handle;
}

ZelBool ZelPortalGuestProtocolErrorMessageDetailContentSerializeFields(const ZelSharedPtr* value,
                                                                       const char* ns, const char* nsInScope,
                                                                       uint32_t options, ZelString* output)
{
    return ZelPortalGuestProtocolErrorMessageDetailContentSerialize(value, "", "", ns, nsInScope, options,
                                                                    output);
}

/* The detail is built by default and then given its alternative, so a failed text leaves no detail. */
#define FAULT_ALTERNATIVE_(A)                                                                                \
    ZelSharedPtr* ZelPortalGuestProtocolErrorMessageDetailConstruct##A##CStr(                                \
        ZelSharedPtr* handle, const char* text, ZelAllocator* allocator)                                     \
    {                                                                                                        \
        if (ZelSharedPtr_ZelPortalGuestProtocolErrorMessageDetailConstructDefault(handle, allocator) ==      \
            NULL)                                                                                            \
            return NULL;                                                                                     \
        if (ZelPortalGuestProtocolErrorMessageDetailSet##A##CStr(handle, text ? text : "") == NULL)          \
        {                                                                                                    \
            ZelSharedPtrClear(handle);                                                                       \
            return NULL;                                                                                     \
        }                                                                                                    \
        return handle;                                                                                       \
    }                                                                                                        \
    ZelSharedPtr* ZelPortalGuestProtocolErrorMessageDetailConstruct##A(                                      \
        ZelSharedPtr* handle, const ZelString* text, ZelAllocator* allocator)                                \
    {                                                                                                        \
        return ZelPortalGuestProtocolErrorMessageDetailConstruct##A##CStr(                                   \
            handle, text && text->data ? text->data : "", allocator);                                        \
    }                                                                                                        \
    ZelPortalGuestProtocolErrorMessageDetailBody* ZelPortalGuestProtocolErrorMessageDetailNew##A(            \
        const char* text, ZelAllocator* allocator)                                                           \
    {                                                                                                        \
        ZelSharedPtr handle = {};                                                                            \
        if (ZelPortalGuestProtocolErrorMessageDetailConstruct##A##CStr(&handle, text, allocator) == NULL)    \
            return NULL;                                                                                     \
        return static_cast<ZelPortalGuestProtocolErrorMessageDetailBody*>(ZelXsdHandleTakeBody(&handle));               \
    }                                                                                                        \
    ZelPortalGuestProtocolErrorMessageDetailContentBody*                                                     \
        ZelPortalGuestProtocolErrorMessageDetailContentNew##A(const char* text, ZelAllocator* allocator)     \
    {                                                                                                        \
        ZelSharedPtr handle = {};                                                                            \
        if (ZelPortalGuestProtocolErrorMessageDetailContentConstruct##A##CStr(&handle, text ? text : "",     \
                                                                              allocator) == NULL)            \
            return NULL;                                                                                     \
        return static_cast<ZelPortalGuestProtocolErrorMessageDetailContentBody*>(ZelXsdHandleTakeBody(&handle));        \
    }

FAULT_ALTERNATIVE_(GeneralFault)
FAULT_ALTERNATIVE_(EndpointNotBoundFault)
FAULT_ALTERNATIVE_(InvalidArgumentFault)
FAULT_ALTERNATIVE_(WrongPinFault)
FAULT_ALTERNATIVE_(ConferenceLockedFault)
FAULT_ALTERNATIVE_(ResourceNotAvailableFault)
FAULT_ALTERNATIVE_(AccessRestrictedFault)
FAULT_ALTERNATIVE_(AllLinesInUseFault)
FAULT_ALTERNATIVE_(RoomIsFullFault)
FAULT_ALTERNATIVE_(EmailAddressNotFoundFault)
FAULT_ALTERNATIVE_(NotificationEmailNotConfiguredFault)
FAULT_ALTERNATIVE_(InvalidModeratorPINFormatFault)
FAULT_ALTERNATIVE_(ControlMeetingFault)
FAULT_ALTERNATIVE_(ScheduledRoomCreationFault)
FAULT_ALTERNATIVE_(InPointToPointCallFault)
FAULT_ALTERNATIVE_(PrefixNotConfiguredException)
FAULT_ALTERNATIVE_(FeatureNotAvailableFault)
FAULT_ALTERNATIVE_(QuiloReplayNotAvailableFault)
FAULT_ALTERNATIVE_(PrefixNotConfiguredFault)
