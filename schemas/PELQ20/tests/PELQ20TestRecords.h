#ifndef SCHEMAS_PELQ20_TESTS_PELQ20TESTRECORDS_H
#define SCHEMAS_PELQ20_TESTS_PELQ20TESTRECORDS_H

#include "schemas/PELQ20/ZelSchemaPELQ20.h"

/* The binding has no member getters: its tests read members through the records, as its callers do. */

/* The record a handle holds; NULL for a NULL or empty handle. */
template <typename Body>
inline const Body* PELQ20Record(const ZelSharedPtr* handle)
{
    return handle == NULL ? NULL : static_cast<const Body*>(handle->object);
}

/* A value's content record, through the value record's content handle. */
template <typename ValueBody, typename ContentBody>
inline const ContentBody* PELQ20Content(const ZelSharedPtr* value)
{
    const ValueBody* body = PELQ20Record<ValueBody>(value);
    return body == NULL ? NULL : PELQ20Record<ContentBody>(&body->content);
}

/* A member that holds something only while its presence bit is set: NULL while the bit is clear. */
template <typename Member>
inline const Member* PELQ20Present(const Member* member, uint32_t presence, uint32_t bit)
{
    return (presence & bit) != 0 ? member : NULL;
}

#endif
