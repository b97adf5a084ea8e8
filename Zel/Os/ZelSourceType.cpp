#include "Zel/Os/ZelSourceType.h"

enum
{
    kSourceTypeCount_ = 6,
    kMediaTypeCount_ = 5
};

/* Three groups of six: names, short names, enumerator names. */
static const char* const kSourceTypeNames_[3 * kSourceTypeCount_] = {
    "interactive audio",
    "non-interactive audio",
    "interactive video",
    "non-interactive video",
    "interactive other",
    "non-interactive other",
    "audio",
    "streaming audio",
    "video",
    "application",
    "other",
    "other2",
    "ZEL_SOURCETYPE_InteractiveAudio",
    "ZEL_SOURCETYPE_NoninteractiveAudio",
    "ZEL_SOURCETYPE_InteractiveVideo",
    "ZEL_SOURCETYPE_NoninteractiveVideo",
    "ZEL_SOURCETYPE_InteractiveOther",
    "ZEL_SOURCETYPE_NoninteractiveOther",
};

static const char* const kMediaTypeNames_[kMediaTypeCount_] = {"audio", "video", "application", "message", "text"};

static ZelBool EqualNoCase_(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
        if (x != y)
            return ZEL_FALSE;
        if (x == '\0')
            return ZEL_TRUE;
    }
}

static const char* SourceTypeName_(int group, ZelSourceType type)
{
    if ((unsigned)type >= kSourceTypeCount_)
        return NULL;
    return kSourceTypeNames_[group * kSourceTypeCount_ + type];
}

static ZelBool SourceTypeFrom_(int group, const char* text, ZelSourceType* type)
{
    for (int i = 0; i < kSourceTypeCount_; ++i)
        if (EqualNoCase_(text, kSourceTypeNames_[group * kSourceTypeCount_ + i]))
        {
            *type = (ZelSourceType)i;
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

const char* ZelSourceTypeGetName(ZelSourceType type)
{
    return SourceTypeName_(0, type);
}

const char* ZelSourceTypeGetShortName(ZelSourceType type)
{
    return SourceTypeName_(1, type);
}

const char* ZelSourceTypeGetEnumName(ZelSourceType type)
{
    return SourceTypeName_(2, type);
}

ZelBool ZelSourceTypeFromName(const char* text, ZelSourceType* type)
{
    return SourceTypeFrom_(0, text, type);
}

ZelBool ZelSourceTypeFromShortName(const char* text, ZelSourceType* type)
{
    return SourceTypeFrom_(1, text, type);
}

ZelBool ZelSourceTypeFromEnumName(const char* text, ZelSourceType* type)
{
    return SourceTypeFrom_(2, text, type);
}

ZelBool ZelSourceTypeGetMediaType(ZelSourceType type, ZelMediaType* mediaType)
{
    switch (type)
    {
    case ZEL_SOURCETYPE_InteractiveAudio:
    case ZEL_SOURCETYPE_NoninteractiveAudio: *mediaType = ZEL_MEDIATYPE_Audio; return ZEL_TRUE;
    case ZEL_SOURCETYPE_InteractiveVideo:
    case ZEL_SOURCETYPE_NoninteractiveVideo: *mediaType = ZEL_MEDIATYPE_Video; return ZEL_TRUE;
    default: return ZEL_FALSE;
    }
}

ZelBool ZelMediaTypeFromString(const char* text, ZelMediaType* type)
{
    for (int i = 0; i < kMediaTypeCount_; ++i)
        if (EqualNoCase_(text, kMediaTypeNames_[i]))
        {
            *type = (ZelMediaType)i;
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

const char* ZelMediaTypeGetString(ZelMediaType type)
{
    return (unsigned)type < kMediaTypeCount_ ? kMediaTypeNames_[type] : NULL;
}
