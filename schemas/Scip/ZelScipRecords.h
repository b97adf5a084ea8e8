#pragma once

#include "schemas/Scip/ZelSchemaScip.h"
#include <stdint.h>

/* The SCIP values have no member getters: what was received is read from its records. A missing
   handle, or one that holds no record (a part the parser could not give), reads as NULL. */
template <typename Body>
inline const Body* ZelScipRecordOf(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

/* An optional member holds nothing valid while its bit is clear. */
template <typename Body>
inline bool ZelScipRecordHas(const Body* body, uint32_t bit)
{
    return body != NULL && (body->presence & (1u << bit)) != 0;
}

template <typename Part, typename Type>
inline const Part* ZelScipContentOf(const ZelSharedPtr* handle)
{
    const Type* type = ZelScipRecordOf<Type>(handle);
    return type != NULL ? ZelScipRecordOf<Part>(&type->content) : NULL;
}

template <typename Part, typename Type>
inline const Part* ZelScipAttributesOf(const ZelSharedPtr* handle)
{
    const Type* type = ZelScipRecordOf<Type>(handle);
    return type != NULL ? ZelScipRecordOf<Part>(&type->attributes) : NULL;
}

/* The kind of the message a command carries; 0 when it carries none. */
inline int32_t ZelScipCommandKindOf(const ZelSharedPtr* command)
{
    const ZelScipCommandContentBody* choice =
        ZelScipContentOf<ZelScipCommandContentBody, ZelScipCommandBody>(command);
    return choice != NULL ? choice->kind : 0;
}

/* A reply's result code, NULL when the reply has no attribute record. */
inline const uint32_t* ZelScipReplyResultOf(const ZelSharedPtr* reply)
{
    const ZelScipReplyAttributesBody* attrs =
        ZelScipAttributesOf<ZelScipReplyAttributesBody, ZelScipReplyBody>(reply);
    return attrs != NULL ? &attrs->result : NULL;
}
