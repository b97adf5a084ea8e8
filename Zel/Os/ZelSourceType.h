#ifndef ZEL_OS_ZELSOURCETYPE_H
#define ZEL_OS_ZELSOURCETYPE_H

#include "Zel/Os/ZelTypes.h"

typedef enum ZelSourceType
{
    ZEL_SOURCETYPE_InteractiveAudio = 0,
    ZEL_SOURCETYPE_NoninteractiveAudio = 1,
    ZEL_SOURCETYPE_InteractiveVideo = 2,
    ZEL_SOURCETYPE_NoninteractiveVideo = 3,
    ZEL_SOURCETYPE_InteractiveOther = 4,
    ZEL_SOURCETYPE_NoninteractiveOther = 5
} ZelSourceType;

typedef enum ZelMediaType
{
    ZEL_MEDIATYPE_Audio = 0,
    ZEL_MEDIATYPE_Video = 1,
    ZEL_MEDIATYPE_Application = 2,
    ZEL_MEDIATYPE_Message = 3,
    ZEL_MEDIATYPE_Text = 4
} ZelMediaType;

/* Names of a value out of range are NULL. */
const char* ZelSourceTypeGetName(ZelSourceType type);
const char* ZelSourceTypeGetShortName(ZelSourceType type);
const char* ZelSourceTypeGetEnumName(ZelSourceType type);
/* The first name of the group that equals the text ignoring ASCII case. */
ZelBool ZelSourceTypeFromName(const char* text, ZelSourceType* type);
ZelBool ZelSourceTypeFromShortName(const char* text, ZelSourceType* type);
ZelBool ZelSourceTypeFromEnumName(const char* text, ZelSourceType* type);
/* Audio and video source types only. */
ZelBool ZelSourceTypeGetMediaType(ZelSourceType type, ZelMediaType* mediaType);

ZelBool ZelMediaTypeFromString(const char* text, ZelMediaType* type);
const char* ZelMediaTypeGetString(ZelMediaType type);

#endif
