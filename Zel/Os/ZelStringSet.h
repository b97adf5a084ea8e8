#ifndef ZEL_OS_ZELSTRINGSET_H
#define ZEL_OS_ZELSTRINGSET_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelNamedCallbackRegistry.h"
#include "Zel/Os/ZelString.h"

/* A set of names: a string-keyed map whose values are always NULL. Takes no lock; must not
   move once built. Results are the ZEL_KEYED_ codes. */
typedef ZelHashMap<ZelString, void*> ZelHashMap_ZelStringVoidPtr;
typedef ZelHashMap_ZelStringVoidPtr ZelStringSet;

ZelStringSet* ZelStringSetConstruct(ZelStringSet* set, ZelAllocator* nodeAllocator, ZelAllocator* bucketAllocator);
void ZelStringSetDestruct(ZelStringSet* set);
ZelBool ZelStringSetContains(const ZelStringSet* set, const char* name);
int ZelStringSetAdd(ZelStringSet* set, const char* name);
int ZelStringSetReplace(ZelStringSet* set, const char* name);
int ZelStringSetRemove(ZelStringSet* set, const char* name);

#endif
