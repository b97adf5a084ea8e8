#ifndef ZEL_CLIENT_ZELRECORDSWAP_H
#define ZEL_CLIENT_ZELRECORDSWAP_H

#include "Zel/Os/ZelElementTraits.h"

#include <string.h>

/* Exchanges two owning records. A kind whose traits allow it to move as its bytes is exchanged
   byte for byte, so the swap cannot fail: through a temporary copy, an assignment that failed for
   memory after the first had succeeded left both records holding the second and lost the first,
   and the sorts that swap would drop a source or sink. Other kinds go through a temporary copy of
   the first; false when a copy or an assignment fails. */
template <typename T>
ZelBool ZelRecordSwap(T* a, T* b)
{
    if constexpr (ZelElementBitwiseMovable<T>)
    {
        alignas(T) unsigned char temporary[sizeof(T)];
        memcpy(temporary, (void*)a, sizeof(T));
        memcpy((void*)a, (void*)b, sizeof(T));
        memcpy((void*)b, temporary, sizeof(T));
        return ZEL_TRUE;
    }
    else
    {
        typedef ZelElementTraits<T> Traits;
        T temporary;
        if (Traits::ConstructCopy(&temporary, a) == NULL)
            return ZEL_FALSE;
        ZelBool ok = Traits::Assign(a, b) != NULL && Traits::Assign(b, &temporary) != NULL;
        Traits::Destruct(&temporary);
        return ok;
    }
}

#endif
