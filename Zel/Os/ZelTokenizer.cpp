/*
 * Cuts a text into tokens in place, each call resuming at the cursor the previous one left, so the
 * returned pointers lie inside the caller's buffer.
 */
#include "Zel/Os/ZelTokenizer.h"

#include <string.h>

ZelTokenizer* ZelTokenizerConstruct(ZelTokenizer* tokenizer, char* text)
{
    tokenizer->cursor = text;
    return tokenizer;
}

void ZelTokenizerDestruct(ZelTokenizer*)
{
}

static bool IsSeparator_(const char* separators, char c)
{
    // strchr also finds the terminator, so NUL is ruled out first.
    return c != 0 && strchr(separators, c) != NULL;
}

char* ZelTokenizerNext(ZelTokenizer* tokenizer, const char* separators, ZelBool skipLeading, ZelBool unescape)
{
    char* p = tokenizer->cursor;
    if (p == NULL)
        return NULL;
    if (skipLeading)
    {
        while (IsSeparator_(separators, *p))
            ++p;
        if (*p == 0)
        {
            tokenizer->cursor = NULL;
            return NULL;
        }
    }
    char* token = p;
    while (*p != 0)
    {
        if (unescape && *p == '\\')
        {
            // Shifts the tail down, terminator included: `a\,b` becomes `a,b`, and the step past
            // the comma keeps it from ending the token.
            memmove(p, p + 1, strlen(p + 1) + 1);
            if (*p == 0) /* a trailing backslash just goes */
                break;
            ++p;
        }
        else if (IsSeparator_(separators, *p))
            break;
        else
            ++p;
    }
    if (*p == 0)
    {
        tokenizer->cursor = NULL;
    }
    else
    {
        *p = 0;
        // May now point at the terminator: without skipLeading, `a,` gives `a` and then one empty
        // token.
        tokenizer->cursor = p + 1;
    }
    return token;
}
