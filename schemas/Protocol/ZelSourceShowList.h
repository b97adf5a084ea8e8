#ifndef SCHEMAS_PROTOCOL_ZELSOURCESHOWLIST_H
#define SCHEMAS_PROTOCOL_ZELSOURCESHOWLIST_H

#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "schemas/Protocol/ZelShowParameters.h"

/* The numbered SHOW list of a request to show a source: the present values as parameters 2 to 12 in
   order, then the enable flag (1) of value 1. A value the list cannot carry is left out, with both
   values of its pair. NULL, with nothing held, only when storage fails. */
ZelVector<ZelRtcpShowParameter>*
ZelVector_ZelRtcpShowParameterConstructFromSourceShowParameters(ZelVector<ZelRtcpShowParameter>* list,
                                                                const ZelSourceShowParameters* parameters,
                                                                ZelAllocator* allocator);

/* Reads a received SHOW list; a paired bit is set only once both of its parameters were seen, the
   last occurrence of a number wins and numbers the record has no place for are skipped. NULL, the
   record unchanged, when the enable flag is missing. */
ZelSourceShowParameters*
ZelSourceShowParametersConstructFromShowList(ZelSourceShowParameters* parameters,
                                             const ZelVector<ZelRtcpShowParameter>* list);

#endif
