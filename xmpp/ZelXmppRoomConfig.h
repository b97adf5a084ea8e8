#ifndef XMPP_ZELXMPPROOMCONFIG_H
#define XMPP_ZELXMPPROOMCONFIG_H

#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelVector.h"
#include "model/room/ZelRoomProperties.h"

/* The room configuration data form (muc#roomconfig with our schedule, profile, creation-time,
   version and type fields) and ZelRoomProperties: the one mapping between them. Fields are
   ZelXmppDataField handles. */

#define ZEL_ROOMCONFIG_FIELD_COUNT 64

/* Nothing happens for NULL fields. */
void ZelRoomConfigurationFormRead(ZelRoomProperties* properties, const ZelVector<ZelSharedPtr>* fields,
                                  ZelAllocator* allocator);
/* Appends one field per configuration item: every row with type and label when full, else only
   present, non-empty items whose row bit is in the filter (NULL: all). False when a field could
   not be built (what was appended stays). */
ZelBool ZelRoomConfigurationFormWrite(const ZelRoomProperties* properties, ZelVector<ZelSharedPtr>* fields,
                                      ZelBool full, const ZelBitVector* filter, ZelAllocator* allocator);
/* Sets bit n for every field whose var is row n; unknown vars are ignored. */
ZelBool ZelRoomConfigurationFormGetFields(const ZelVector<ZelSharedPtr>* fields, ZelBitVector* offered,
                                          ZelAllocator* allocator);
/* Row of a var, or -1. */
int32_t ZelRoomConfigurationFormFindField(const char* var);
/* The var and the data-form type literal of a row; NULL outside the table. */
const char* ZelRoomConfigurationFormGetVar(uint32_t row);
const char* ZelRoomConfigurationFormGetType(uint32_t row);

#endif
