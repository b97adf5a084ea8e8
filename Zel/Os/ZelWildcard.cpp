#include "Zel/Os/ZelWildcard.h"

static bool CharMatches_(char p, char t, uint32_t flags)
{
    if (p == '?' && !(flags & ZEL_WILDCARD_LITERAL_QUESTION_MARK))
        return true;
    if (p == t)
        return true;
    if (flags & ZEL_WILDCARD_IGNORE_CASE)
    {
        char lp = (p >= 'A' && p <= 'Z') ? (char)(p + ('a' - 'A')) : p;
        char lt = (t >= 'A' && t <= 'Z') ? (char)(t + ('a' - 'A')) : t;
        return lp == lt;
    }
    return false;
}

/* Works on positions rather than copies; a star tries each later position where the pattern's
   next character matches, first match wins. */
static bool Match_(const char* p, uint32_t m, const char* t, uint32_t n, uint32_t flags)
{
    uint32_t i = 0, j = 0;
    while (i < m)
    {
        if (p[i] == '*')
        {
            while (i < m && p[i] == '*')
                ++i;
            if (i == m)
                return true;
            char d = p[i];
            for (uint32_t k = j; k < n; ++k)
                if (CharMatches_(d, t[k], flags) && Match_(p + i + 1, m - i - 1, t + k + 1, n - k - 1, flags))
                    return true;
            return false;
        }
        if (j == n || !CharMatches_(p[i], t[j], flags))
            return false;
        ++i;
        ++j;
    }
    return j == n;
}

ZelBool ZelStringWildcardMatch(const ZelString* pattern, uint32_t flags, const ZelString* text)
{
    return Match_(ZelStringCStr(pattern), pattern->size, ZelStringCStr(text), text->size, flags);
}
