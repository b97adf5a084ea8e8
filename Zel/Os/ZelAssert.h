/*
 * Turns a false ZEL_ASSERT into a call that passes on the expression text and its place, then
 * aborts.
 */
#ifndef ZEL_OS_ZELASSERT_H
#define ZEL_OS_ZELASSERT_H

#include "Zel/Os/ZelTypes.h"

typedef void (*ZelAssertHandler)(const char* expression, const char* function, const char* file, int line);

/* Reports the failed expression (to the handler, else standard error) and aborts. */
[[noreturn]] void ZelAssertFail(const char* expression, const char* function, const char* file, int line);
void ZelAssertSetHandler(ZelAssertHandler handler);

#if !defined(NDEBUG) || defined(ZEL_ENABLE_ASSERTS)
#define ZEL_ASSERTS_ENABLED 1
#define ZEL_ASSERT(expression) \
    ((expression) ? (void)0 : ZelAssertFail(#expression, __func__, __FILE__, __LINE__))
#else
#define ZEL_ASSERTS_ENABLED 0
/* The expression is not evaluated in this form, so a side effect inside ZEL_ASSERT would happen
   only with asserts enabled. */
#define ZEL_ASSERT(expression) ((void)0)
#endif

#endif
