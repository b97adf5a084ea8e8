#ifndef ZEL_OS_ZELTOKENIZER_H
#define ZEL_OS_ZELTOKENIZER_H

#include "Zel/Os/ZelTypes.h"

/* Splits a writable, terminated text in place: the separator ending a token becomes NUL. */
typedef struct ZelTokenizer
{
    char* cursor; /* where the next token starts; NULL once the text is exhausted */
} ZelTokenizer;

ZelTokenizer* ZelTokenizerConstruct(ZelTokenizer* tokenizer, char* text);
void ZelTokenizerDestruct(ZelTokenizer* tokenizer);
/* Without skipLeading every separator ends one token, so adjacent separators give empty tokens.
   With unescape a backslash is removed and the character after it kept literally. */
char* ZelTokenizerNext(ZelTokenizer* tokenizer, const char* separators, ZelBool skipLeading, ZelBool unescape);

#endif
