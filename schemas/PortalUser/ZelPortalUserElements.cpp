/* Element code of the user service beyond the generated pattern: the OK element under a namespace
   in scope, the vector operations its callers name, and the invitation's choice built and set by
   alternative. */
#include "schemas/PortalUser/ZelSchemaPortalUser.h"

#define INVITE_(verb) ZelPortalUserProtocolInviteToConferenceRequest##verb

ZelBool ZelPortalUserProtocolOKSerializeElementInScope(const uint32_t* value, const char* ns, const char* nsInScope,
                                                       uint32_t options, ZelString* output)
{
    return ZelPortalUserProtocolOKWriteElement(value, ns, nsInScope, options, output);
}

ZelVector<ZelSharedPtr>* ZelVector_ZelPortalUserProtocolEntityAssign(ZelVector<ZelSharedPtr>* destination,
                                                                     const ZelVector<ZelSharedPtr>* source)
{
    return ZelVectorAssign(destination, source);
}

ZelVector<ZelSharedPtr>* ZelVector_ZelPortalUserProtocolPortalFeatureAssign(ZelVector<ZelSharedPtr>* destination,
                                                                            const ZelVector<ZelSharedPtr>* source)
{
    return ZelVectorAssign(destination, source);
}

ZelVector<ZelSharedPtr>* ZelVector_ZelPortalUserProtocolEntityConstructCopy(ZelVector<ZelSharedPtr>* destination,
                                                                            const ZelVector<ZelSharedPtr>* source)
{
    return ZelVectorConstructCopy(destination, source);
}

void ZelVector_ZelPortalUserProtocolEntityClear(ZelVector<ZelSharedPtr>* vector)
{
    ZelVectorClear(vector);
}

void ZelVector_ZelPortalUserProtocolLectureModeParticipantClear(ZelVector<ZelSharedPtr>* vector)
{
    ZelVectorClear(vector);
}

void ZelVector_ZelPortalUserProtocolLoginAttemptClear(ZelVector<ZelSharedPtr>* vector)
{
    ZelVectorClear(vector);
}

void ZelVector_ZelPortalUserProtocolRecorderClear(ZelVector<ZelSharedPtr>* vector)
{
    ZelVectorClear(vector);
}

/* The body a handle holds alone, given up without being destroyed: for callers that wrap it later. */
template <typename Body>
static Body* TakeBody_(ZelSharedPtr* handle)
{
    void* body = handle->object;
    handle->deleter = NULL;
    ZelSharedPtrDestruct(handle);
    return static_cast<Body*>(body);
}

ZelSharedPtr* INVITE_(ContentChoiceConstruct)(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestContentChoiceConstructDefault(handle, allocator);
}

INVITE_(ContentChoiceBody) * INVITE_(ContentChoiceAllocateFromEntityID)(const char* text, ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (INVITE_(ContentChoiceConstructEntityIDCStr)(&handle, text, allocator) == NULL)
        return NULL;
    return TakeBody_<INVITE_(ContentChoiceBody)>(&handle);
}

INVITE_(ContentChoiceBody) * INVITE_(ContentChoiceAllocateFromInvite)(const char* text, ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (INVITE_(ContentChoiceConstructInviteCStr)(&handle, text, allocator) == NULL)
        return NULL;
    return TakeBody_<INVITE_(ContentChoiceBody)>(&handle);
}

/* A chosen alternative that cannot be written fails the choice, or a truncated request would be
   sent as written. */
ZelBool INVITE_(ContentChoiceWrite)(const ZelSharedPtr* value, const char* ns, const char* nsInScope, uint32_t options,
                                    ZelString* output)
{
    return INVITE_(ContentChoiceSerialize)(value, "", "", ns, nsInScope, options, output);
}

typedef ZelSharedPtr* (*ChoiceConstruct_)(ZelSharedPtr*, const char*, ZelAllocator*);
typedef ZelSharedPtr* (*RequestConstruct_)(ZelSharedPtr*, const char*, const ZelSharedPtr*, ZelAllocator*);

/* The request built around a new choice of one alternative; the choice is the request's alone. */
static ZelSharedPtr* ConstructWithChoice_(RequestConstruct_ construct, ChoiceConstruct_ choose, ZelSharedPtr* handle,
                                          const char* conferenceID, const char* text, ZelAllocator* allocator)
{
    ZelSharedPtr choice = {};
    if (choose(&choice, text, allocator) == NULL)
        return NULL;
    ZelSharedPtr* result = construct(handle, conferenceID, &choice, allocator);
    ZelSharedPtrDestruct(&choice);
    return result;
}

ZelSharedPtr* INVITE_(ContentConstructEntityIDCStr)(ZelSharedPtr* handle, const char* conferenceID,
                                                    const char* entityID, ZelAllocator* allocator)
{
    return ConstructWithChoice_(INVITE_(ContentConstructCStr), INVITE_(ContentChoiceConstructEntityIDCStr), handle,
                                conferenceID, entityID, allocator);
}

ZelSharedPtr* INVITE_(ContentConstructEntityID)(ZelSharedPtr* handle, const ZelString* conferenceID,
                                                const ZelString* entityID, ZelAllocator* allocator)
{
    return INVITE_(ContentConstructEntityIDCStr)(handle, ZelStringCStr(conferenceID), ZelStringCStr(entityID),
                                                 allocator);
}

ZelSharedPtr* INVITE_(ConstructEntityIDCStr)(ZelSharedPtr* handle, const char* conferenceID, const char* entityID,
                                             ZelAllocator* allocator)
{
    return ConstructWithChoice_(INVITE_(ConstructCStr), INVITE_(ContentChoiceConstructEntityIDCStr), handle,
                                conferenceID, entityID, allocator);
}

ZelSharedPtr* INVITE_(ConstructEntityID)(ZelSharedPtr* handle, const ZelString* conferenceID,
                                         const ZelString* entityID, ZelAllocator* allocator)
{
    return INVITE_(ConstructEntityIDCStr)(handle, ZelStringCStr(conferenceID), ZelStringCStr(entityID), allocator);
}

ZelSharedPtr* INVITE_(ContentConstructInviteCStr)(ZelSharedPtr* handle, const char* conferenceID, const char* invite,
                                                  ZelAllocator* allocator)
{
    return ConstructWithChoice_(INVITE_(ContentConstructCStr), INVITE_(ContentChoiceConstructInviteCStr), handle,
                                conferenceID, invite, allocator);
}

ZelSharedPtr* INVITE_(ContentConstructInvite)(ZelSharedPtr* handle, const ZelString* conferenceID,
                                              const ZelString* invite, ZelAllocator* allocator)
{
    return INVITE_(ContentConstructInviteCStr)(handle, ZelStringCStr(conferenceID), ZelStringCStr(invite), allocator);
}

ZelSharedPtr* INVITE_(ConstructInviteCStr)(ZelSharedPtr* handle, const char* conferenceID, const char* invite,
                                           ZelAllocator* allocator)
{
    return ConstructWithChoice_(INVITE_(ConstructCStr), INVITE_(ContentChoiceConstructInviteCStr), handle,
                                conferenceID, invite, allocator);
}

ZelSharedPtr* INVITE_(ConstructInvite)(ZelSharedPtr* handle, const ZelString* conferenceID, const ZelString* invite,
                                       ZelAllocator* allocator)
{
    return INVITE_(ConstructInviteCStr)(handle, ZelStringCStr(conferenceID), ZelStringCStr(invite), allocator);
}

INVITE_(ContentBody) * INVITE_(ContentAllocateFromEntityID)(const char* conferenceID, const char* entityID,
                                                           ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (INVITE_(ContentConstructEntityIDCStr)(&handle, conferenceID, entityID, allocator) == NULL)
        return NULL;
    return TakeBody_<INVITE_(ContentBody)>(&handle);
}

INVITE_(ContentBody) * INVITE_(ContentAllocateFromInvite)(const char* conferenceID, const char* invite,
                                                         ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (INVITE_(ContentConstructInviteCStr)(&handle, conferenceID, invite, allocator) == NULL)
        return NULL;
    return TakeBody_<INVITE_(ContentBody)>(&handle);
}

INVITE_(Body) * INVITE_(AllocateFromEntityID)(const char* conferenceID, const char* entityID, ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (INVITE_(ConstructEntityIDCStr)(&handle, conferenceID, entityID, allocator) == NULL)
        return NULL;
    return TakeBody_<INVITE_(Body)>(&handle);
}

INVITE_(Body) * INVITE_(AllocateFromInvite)(const char* conferenceID, const char* invite, ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (INVITE_(ConstructInviteCStr)(&handle, conferenceID, invite, allocator) == NULL)
        return NULL;
    return TakeBody_<INVITE_(Body)>(&handle);
}

typedef ZelString* (*ChoiceSet_)(ZelSharedPtr*, const char*);

/* The content is made exclusive, then its choice, so that handles sharing either keep their value. */
static ZelString* SetChoiceOfContent_(ChoiceSet_ set, ZelSharedPtr* content, const char* text)
{
    if (content->object == NULL || !ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestContentMakeExclusive(content))
        return NULL;
    return set(&static_cast<INVITE_(ContentBody)*>(content->object)->choice, text);
}

static ZelString* SetChoiceOfType_(ChoiceSet_ set, ZelSharedPtr* handle, const char* text)
{
    if (handle->object == NULL || !ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestMakeExclusive(handle))
        return NULL;
    return SetChoiceOfContent_(set, &static_cast<INVITE_(Body)*>(handle->object)->content, text);
}

ZelString* INVITE_(ContentSetEntityIDCStr)(ZelSharedPtr* handle, const char* text)
{
    return SetChoiceOfContent_(INVITE_(ContentChoiceSetEntityIDCStr), handle, text);
}

ZelString* INVITE_(ContentSetEntityID)(ZelSharedPtr* handle, const ZelString* value)
{
    return INVITE_(ContentSetEntityIDCStr)(handle, ZelStringCStr(value));
}

ZelString* INVITE_(ContentSetInviteCStr)(ZelSharedPtr* handle, const char* text)
{
    return SetChoiceOfContent_(INVITE_(ContentChoiceSetInviteCStr), handle, text);
}

ZelString* INVITE_(ContentSetInvite)(ZelSharedPtr* handle, const ZelString* value)
{
    return INVITE_(ContentSetInviteCStr)(handle, ZelStringCStr(value));
}

ZelString* INVITE_(SetEntityIDCStr)(ZelSharedPtr* handle, const char* text)
{
    return SetChoiceOfType_(INVITE_(ContentChoiceSetEntityIDCStr), handle, text);
}

ZelString* INVITE_(SetEntityID)(ZelSharedPtr* handle, const ZelString* value)
{
    return INVITE_(SetEntityIDCStr)(handle, ZelStringCStr(value));
}

ZelString* INVITE_(SetInviteCStr)(ZelSharedPtr* handle, const char* text)
{
    return SetChoiceOfType_(INVITE_(ContentChoiceSetInviteCStr), handle, text);
}

ZelString* INVITE_(SetInvite)(ZelSharedPtr* handle, const ZelString* value)
{
    return INVITE_(SetInviteCStr)(handle, ZelStringCStr(value));
}
