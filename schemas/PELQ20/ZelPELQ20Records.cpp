/* The control protocol's constructions that take more than the generated family gives: the legacy
   join from its six texts, and a message around a content that already exists. Each builds whole or
   leaves the caller's handle as it was. */
#include "schemas/PELQ20/ZelSchemaPELQ20.h"

namespace
{

/* The members in schema order, Token first, as the setters number them. */
typedef ZelString* (*SequenceSetCStr_)(ZelSharedPtr* handle, const char* text);
const SequenceSetCStr_ kSequenceSetters_[6] = {
    PELQ20JoinToLegacyRequestSequenceSetTokenCStr,       PELQ20JoinToLegacyRequestSequenceSetPrefixCStr,
    PELQ20JoinToLegacyRequestSequenceSetFromUserNameCStr, PELQ20JoinToLegacyRequestSequenceSetFromExtNumberCStr,
    PELQ20JoinToLegacyRequestSequenceSetToExtensionCStr, PELQ20JoinToLegacyRequestSequenceSetEndpointGuidCStr,
};

ZelSharedPtr* PELQ20JoinToLegacyRequestSequenceBuild_(ZelSharedPtr* handle, const char* const texts[6],
                                                      ZelAllocator* allocator)
{
    ZelSharedPtr built;
    if (ZelSharedPtr_PELQ20JoinToLegacyRequestSequenceConstructDefault(&built, allocator) == NULL)
        return NULL;
    for (int i = 0; i < 6; ++i) {
        if (kSequenceSetters_[i](&built, texts[i] != NULL ? texts[i] : "") == NULL) {
            ZelSharedPtrDestruct(&built);
            return NULL;
        }
    }
    *handle = built;
    return handle;
}

const char* TextOf_(const ZelString* text)
{
    return text != NULL ? ZelStringCStr(text) : "";
}

/* A value or content built around a sequence made from the texts; the sequence itself is shared. */
template <typename Construct>
ZelSharedPtr* AroundSequence_(ZelSharedPtr* handle, const char* const texts[6], ZelAllocator* allocator,
                              Construct construct)
{
    ZelSharedPtr sequence;
    if (PELQ20JoinToLegacyRequestSequenceBuild_(&sequence, texts, allocator) == NULL)
        return NULL;
    ZelSharedPtr built;
    ZelSharedPtr* result = construct(&built, &sequence, allocator);
    ZelSharedPtrDestruct(&sequence);
    if (result == NULL)
        return NULL;
    *handle = built;
    return handle;
}

} // namespace

ZelSharedPtr* PELQ20JoinToLegacyRequestSequenceConstructWithValuesCStr(
    ZelSharedPtr* handle, const char* token, const char* prefix, const char* fromUserName,
    const char* fromExtNumber, const char* toExtension, const char* endpointGuid, ZelAllocator* allocator)
{
    const char* const texts[6] = {token, prefix, fromUserName, fromExtNumber, toExtension, endpointGuid};
    return PELQ20JoinToLegacyRequestSequenceBuild_(handle, texts, allocator);
}

ZelSharedPtr* PELQ20JoinToLegacyRequestSequenceConstructWithValues(
    ZelSharedPtr* handle, const ZelString* token, const ZelString* prefix, const ZelString* fromUserName,
    const ZelString* fromExtNumber, const ZelString* toExtension, const ZelString* endpointGuid,
    ZelAllocator* allocator)
{
    const char* const texts[6] = {TextOf_(token),         TextOf_(prefix),      TextOf_(fromUserName),
                                  TextOf_(fromExtNumber), TextOf_(toExtension), TextOf_(endpointGuid)};
    return PELQ20JoinToLegacyRequestSequenceBuild_(handle, texts, allocator);
}

/* The content and the value around a sequence built from the texts, in both text forms. */
#define AROUND_SEQUENCE_(R)                                                                                  \
    ZelSharedPtr* R##ConstructWithValuesCStr(ZelSharedPtr* handle, const char* token, const char* prefix,    \
                                             const char* fromUserName, const char* fromExtNumber,            \
                                             const char* toExtension, const char* endpointGuid,              \
                                             ZelAllocator* allocator)                                        \
    {                                                                                                        \
        const char* const texts[6] = {token, prefix, fromUserName, fromExtNumber, toExtension, endpointGuid}; \
        return AroundSequence_(handle, texts, allocator,                                                     \
                               [](ZelSharedPtr* h, const ZelSharedPtr* s, ZelAllocator* a)                   \
                               { return R##ConstructWithValues(h, s, a); });                                 \
    }                                                                                                        \
    ZelSharedPtr* R##ConstructWithValues(ZelSharedPtr* handle, const ZelString* token, const ZelString* prefix, \
                                         const ZelString* fromUserName, const ZelString* fromExtNumber,      \
                                         const ZelString* toExtension, const ZelString* endpointGuid,        \
                                         ZelAllocator* allocator)                                            \
    {                                                                                                        \
        return R##ConstructWithValuesCStr(handle, TextOf_(token), TextOf_(prefix), TextOf_(fromUserName),    \
                                          TextOf_(fromExtNumber), TextOf_(toExtension),                      \
                                          TextOf_(endpointGuid), allocator);                                 \
    }

AROUND_SEQUENCE_(PELQ20JoinToLegacyRequestContent)
AROUND_SEQUENCE_(PELQ20JoinToLegacyRequest)

ZelSharedPtr* PELQ20MessageConstructWithValues(ZelSharedPtr* handle, const ZelSharedPtr* content,
                                               ZelAllocator* allocator)
{
    ZelSharedPtr built;
    if (PELQ20MessageConstruct(&built, allocator) == NULL)
        return NULL;
    if (PELQ20MessageSetContent(&built, content) == NULL) {
        ZelSharedPtrDestruct(&built);
        return NULL;
    }
    *handle = built;
    return handle;
}
