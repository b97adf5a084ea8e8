#ifndef ZEL_CLIENT_ZELRECORDSWAP_H
#define ZEL_CLIENT_ZELRECORDSWAP_H

#include "Zel/Os/ZelElementTraits.h"

/* Exchanges two owning records through a temporary copy of the first; false when a copy or an
   assignment fails. */
template <typename T>
ZelBool ZelRecordSwap(T* a, T* b)
{
    typedef ZelElementTraits<T> Traits;
    T temporary;
    if (Traits::ConstructCopy(&temporary, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = Traits::Assign(a, b) != NULL && Traits::Assign(b, &temporary) != NULL;
    Traits::Destruct(&temporary);
    return ok;
}

#endif
