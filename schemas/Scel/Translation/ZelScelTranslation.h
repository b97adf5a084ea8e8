#ifndef SCHEMAS_SCEL_TRANSLATION_ZELSCELTRANSLATION_H
#define SCHEMAS_SCEL_TRANSLATION_ZELSCELTRANSLATION_H

#include "model/session/ZelSessionDescription.h"

typedef struct ZelTransportManager ZelTransportManager;

/* Between SCEL capabilities elements and the signaling-neutral session description. Stateless:
   every call builds new records from its inputs with the allocator it is given. A record that
   cannot be translated is left out of its list and the rest goes on; the entry points fail only
   when their empty top-level value cannot be built. */

/* A capabilities handle for the description's connections, sources, info strings and bandwidth. */
ZelSharedPtr* ZelScelCapabilitiesConstructFromGeneric(ZelSharedPtr* capabilities,
                                                      const ZelSessionDescription* description,
                                                      ZelAllocator* allocator);

/* A description from a received capabilities element; candidates find their transport plug-in
   through the manager. */
ZelSessionDescription* ZelSessionDescriptionConstructFromScel(ZelSessionDescription* description,
                                                              const ZelSharedPtr* capabilities,
                                                              ZelTransportManager* manager,
                                                              ZelAllocator* allocator);

#endif
