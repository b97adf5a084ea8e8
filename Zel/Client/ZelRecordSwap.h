#ifndef ZEL_CLIENT_ZELRECORDSWAP_H
#define ZEL_CLIENT_ZELRECORDSWAP_H

#include "Zel/Os/ZelElementTraits.h"

#include <string.h>

/* Exchanges two owning records byte for byte, so the swap cannot fail: through a temporary copy,
   an assignment that failed for memory after the first had succeeded left both records holding the
   second and lost the first, and the sorts that swap would drop a source or sink. Only kinds whose
   traits let them move as their bytes may be swapped so; the answer is always true. */
template <typename T>
ZelBool ZelRecordSwap(T* a, T* b)
{
    static_assert(ZelElementBitwiseMovable<T>, "a record swapped by its bytes must move as its bytes");
    alignas(T) unsigned char temporary[sizeof(T)];
    memcpy(temporary, (void*)a, sizeof(T));
    memcpy((void*)a, (void*)b, sizeof(T));
    memcpy((void*)b, temporary, sizeof(T));
    return ZEL_TRUE;
}

#endif
