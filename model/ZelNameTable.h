#ifndef MODEL_ZELNAMETABLE_H
#define MODEL_ZELNAMETABLE_H

#include "Zel/Os/ZelTypes.h"

/* The names of a small enumeration, in value order. Values come from the application and from
   peers, so a value outside the table gives "?" rather than a read past its end. */
const char* ZelNameTableToString(const char* const* names, uint32_t count, int32_t value);
/* The index of the first name equal to the text ignoring ASCII case; false with *value
   untouched when none is (or the text is NULL). */
ZelBool ZelNameTableFromString(const char* const* names, uint32_t count, const char* text, int32_t* value);

/* The same for an enumeration type. */
template <typename E>
inline ZelBool ZelNameTableFromStringAs(const char* const* names, uint32_t count, const char* text, E* out)
{
    int32_t value;
    if (!ZelNameTableFromString(names, count, text, &value))
        return ZEL_FALSE;
    *out = (E)value;
    return ZEL_TRUE;
}

#endif
