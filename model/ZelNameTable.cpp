#include "model/ZelNameTable.h"

#include "Zel/Os/ZelCStr.h"

const char* ZelNameTableToString(const char* const* names, uint32_t count, int32_t value)
{
    return (uint32_t)value < count ? names[value] : "?";
}

ZelBool ZelNameTableFromString(const char* const* names, uint32_t count, const char* text, int32_t* value)
{
    if (text == NULL)
        return ZEL_FALSE;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (ZelCStrCompareNoCase(names[i], text) == 0)
        {
            *value = (int32_t)i;
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}
