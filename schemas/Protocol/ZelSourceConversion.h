#ifndef SCHEMAS_PROTOCOL_ZELSOURCECONVERSION_H
#define SCHEMAS_PROTOCOL_ZELSOURCECONVERSION_H

#include "model/session/ZelSessionProperty.h"
#include "model/source/ZelSource.h"

/* Conversions between the protocol values the signaling layers write and read and the session
   model's records. A conversion that answers NULL leaves nothing to destroy. */

/* Appends one (name, version) property per identity; NULL, with the output untouched, when the
   identity list is NULL. */
ZelVector<ZelSessionProperty>* ZelVector_ZelSessionPropertyAppendProtocolIdentities(
    ZelVector<ZelSessionProperty>* properties, const ZelVector<ZelSharedPtr>* identities);
ZelVector<ZelSharedPtr>* ZelVector_ZelProtocolIdentityAppendSessionProperties(
    ZelVector<ZelSharedPtr>* identities, const ZelVector<ZelSessionProperty>* properties);

/* A parameter listed twice keeps its first range. */
ZelRemoteControl* ZelRemoteControlConstructFromProtocol(ZelRemoteControl* rc, const ZelSharedPtr* handle,
                                                        ZelAllocator* allocator);
ZelSharedPtr* ZelProtocolRemoteControlConstructFromRemoteControl(ZelSharedPtr* handle, const ZelRemoteControl* rc,
                                                                 ZelAllocator* allocator);
/* In key order; a parameter that cannot be made whole is left out. */
ZelBool ZelVector_ZelProtocolRemoteControlParameterAppendRemoteControl(ZelVector<ZelSharedPtr>* parameters,
                                                                       const ZelMap_ZelRemoteControlParameter* map,
                                                                       ZelAllocator* allocator);

/* NULL for a type that is none of the short names, or when the source cannot be built. */
ZelSource* ZelSourceConstructFromProtocol(ZelSource* source, const ZelSharedPtr* handle, ZelAllocator* allocator);
ZelSharedPtr* ZelProtocolSourceConstructFromSource(ZelSharedPtr* handle, const ZelSource* source,
                                                   ZelAllocator* allocator);
ZelStringPair* ZelStringPairConstructFromProtocolProperty(ZelStringPair* pair, const ZelSharedPtr* handle);
ZelSharedPtr* ZelProtocolSsrcMapConstructFromSourceSsrc(ZelSharedPtr* handle, const ZelSourceSsrcMap* group,
                                                        ZelAllocator* allocator);

#endif
