#ifndef ZEL_OS_ZELWILDCARD_H
#define ZEL_OS_ZELWILDCARD_H

#include "Zel/Os/ZelString.h"

/* Letters A-Z and a-z match without regard to case (ASCII only). */
#define ZEL_WILDCARD_IGNORE_CASE 1u
/* '?' is an ordinary character that matches only itself. */
#define ZEL_WILDCARD_LITERAL_QUESTION_MARK 2u

/* True when the whole text matches the whole pattern; '*' matches any run, also an empty one. */
ZelBool ZelStringWildcardMatch(const ZelString* pattern, uint32_t flags, const ZelString* text);

/* The network layer's name for the same match. */
inline ZelBool ZelStringMatchWildcard(const ZelString* pattern, uint32_t flags, const ZelString* text)
{
    return ZelStringWildcardMatch(pattern, flags, text);
}

#endif
