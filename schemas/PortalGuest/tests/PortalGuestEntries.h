#ifndef SCHEMAS_PORTALGUEST_TESTS_PORTALGUESTENTRIES_H
#define SCHEMAS_PORTALGUEST_TESTS_PORTALGUESTENTRIES_H

#include "schemas/PortalGuest/ZelSchemaPortalGuest.h"

/* The complex-typed global elements of the guest service with their parse entries and document
   writers, for the round-trip tests and the fuzz target. */
typedef struct PortalGuestEntry
{
    const char* element;
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t options, ZelAllocator* allocator);
    ZelBool (*serialize)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* value);
    ZelXsdRootCell* (*root)(void);
    ZelSharedPtr* (*parseCStrWithFlags)(const char* text, uint32_t options, ZelAllocator* allocator);
    ZelSharedPtr* (*parseStringWithFlags)(const ZelString* text, uint32_t options, ZelAllocator* allocator);
    ZelSharedPtr* (*parseBuffer)(const void* data, size_t length, ZelAllocator* allocator);
    ZelSharedPtr* (*parseCStr)(const char* text, ZelAllocator* allocator);
} PortalGuestEntry;

#define PG_ENTRY_(Type)                                                                                      \
    PortalGuestEntry                                                                                         \
    {                                                                                                        \
#Type, ZelPortalGuestProtocol##Type##ParseBufferWithFlags,                                           \
            ZelPortalGuestProtocol##Type##SerializeRoot, ZelPortalGuestProtocol##Type##Free,                 \
            ZelPortalGuestProtocol##Type##GetRootTable, ZelPortalGuestProtocol##Type##ParseCStrWithFlags,    \
            ZelPortalGuestProtocol##Type##ParseStringWithFlags, ZelPortalGuestProtocol##Type##ParseBuffer,   \
            ZelPortalGuestProtocol##Type##ParseCStr                                                          \
    }

inline const PortalGuestEntry kPortalGuestEntries[] = {
    PG_ENTRY_(LogInAsGuestRequest),
    PG_ENTRY_(FaultResponse),
    PG_ENTRY_(ClientVersionRequest),
    PG_ENTRY_(EndpointFeature),
    PG_ENTRY_(UnraiseHandRequest),
    PG_ENTRY_(LinkEndpointToGuestResponse),
    PG_ENTRY_(RaiseHandRequest),
    PG_ENTRY_(GetPortalVersionResponse),
    PG_ENTRY_(SetEndpointDetailsResponse),
    PG_ENTRY_(WhatIsMyIPAddressRequest),
    PG_ENTRY_(PortalFeature),
    PG_ENTRY_(GetPortalVersionRequest),
    PG_ENTRY_(GuestJoinConferenceResponse),
    PG_ENTRY_(LinkEndpointToGuestRequest),
    PG_ENTRY_(SetEndpointDetailsRequest),
    PG_ENTRY_(LogInAsGuestResponse),
    PG_ENTRY_(ClientVersionResponse),
    PG_ENTRY_(RecoverPasswordResponse),
    PG_ENTRY_(RecoverPasswordRequest),
    PG_ENTRY_(WhatIsMyIPAddressResponse),
    PG_ENTRY_(GetPortalFeaturesRequest),
    PG_ENTRY_(GuestJoinConferenceRequest),
    PG_ENTRY_(GetPortalFeaturesResponse),
    PG_ENTRY_(UnraiseHandResponse),
    PG_ENTRY_(RaiseHandResponse),
};

#undef PG_ENTRY_

#endif
