#ifndef MODEL_SEARCH_ZELSEARCHFIELD_H
#define MODEL_SEARCH_ZELSEARCHFIELD_H

#include "model/search/ZelSearchValues.h"

/* Field conditions built from a name and a value: the generated search values have every other
   operation. A NULL text or a string without text counts as empty; each result is a new body
   without a comparison, or NULL with the handle left empty and nothing kept. */
ZelSharedPtr* ZelSharedPtr_ZelSearchFieldAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                            const char* value, ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelSearchFieldAttrsConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                              const ZelString* value, ZelAllocator* allocator);
/* A field whose attributes are built as above from the same allocator. */
ZelSharedPtr* ZelSharedPtr_ZelSearchFieldConstructCStr(ZelSharedPtr* handle, const char* name, const char* value,
                                                       ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelSearchFieldConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                         const ZelString* value, ZelAllocator* allocator);

#endif
