/* Element code of the user service beyond the generated pattern: the OK element under a namespace
   in scope and the invitation's choice built and set by alternative. */
#include "schemas/PortalUser/ZelSchemaPortalUser.h"

// Pastes the long common prefix in front of a verb, so INVITE_(ContentChoiceWrite) becomes
// ZelPortalUserProtocolInviteToConferenceRequestContentChoiceWrite. It is used for functions and
// for body types such as INVITE_(ContentBody) alike. A search for a full name does not find its
// definition here; search for the part after the prefix instead.
#define INVITE_(verb) ZelPortalUserProtocolInviteToConferenceRequest##verb

// The value is a pointer to a plain uint32_t rather than a ZelSharedPtr handle, unlike the record
// elements further down. The caller supplies both the element's namespace and the one already in
// scope, and both are handed on unchanged, so the decision whether to declare anything is left to
// the writer.
ZelBool ZelPortalUserProtocolOKSerializeElementInScope(const uint32_t* value, const char* ns, const char* nsInScope,
                                                       uint32_t options, ZelString* output)
{
    return ZelPortalUserProtocolOKWriteElement(value, ns, nsInScope, options, output);
}

/* The body a handle holds alone, given up without being destroyed: for callers that wrap it later. */
template <typename Body>
static Body* TakeBody_(ZelSharedPtr* handle)
{
    // The cast is not checked at run time: Body has to be the very type that the handle was
    // constructed with. Each caller below names the body type beside the matching constructor, and
    // the two must be changed together.
    return static_cast<Body*>(ZelXsdHandleTakeBody(handle));
}

ZelSharedPtr* INVITE_(ContentChoiceConstruct)(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestContentChoiceConstructDefault(handle, allocator);
}

// Builds the choice in a temporary handle through the ordinary constructor, then detaches the body
// from it. The caller receives a bare body that no handle owns any more and has to wrap it or
// release it.
INVITE_(ContentChoiceBody) * INVITE_(ContentChoiceAllocateFromEntityID)(const char* text, ZelAllocator* allocator)
{
    // The empty braces zero the handle, so it refers to nothing until the constructor fills it in.
    ZelSharedPtr handle = {};
    if (INVITE_(ContentChoiceConstructEntityIDCStr)(&handle, text, allocator) == NULL)
        return NULL;
    // No destruct of the local handle follows, because the body has just been taken out of it.
    // Destroying that body here would leave the caller with a dangling pointer.
    return TakeBody_<INVITE_(ContentChoiceBody)>(&handle);
}

// Differs from the entity ID version only in the constructor, which decides the alternative the
// choice holds. The text itself carries no hint of that: both alternatives arrive as a plain const
// char*.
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

// Signature shared by the choice constructors of every alternative, so that a helper can be told
// which alternative to build by passing a function. A NULL result means that no choice was built.
typedef ZelSharedPtr* (*ChoiceConstruct_)(ZelSharedPtr*, const char*, ZelAllocator*);
// Fits both ContentConstructCStr and ConstructCStr, which is how one helper can build either a
// bare content or a whole request. The choice comes in as a const handle, so the constructor
// cannot take over the caller's handle and the caller still has to destruct it.
typedef ZelSharedPtr* (*RequestConstruct_)(ZelSharedPtr*, const char*, const ZelSharedPtr*, ZelAllocator*);

/* The request built around a new choice of one alternative; the choice is the request's alone. */
static ZelSharedPtr* ConstructWithChoice_(RequestConstruct_ construct, ChoiceConstruct_ choose, ZelSharedPtr* handle,
                                          const char* conferenceID, const char* text, ZelAllocator* allocator)
{
    // A local handle holds the choice only until the outer object has been built around it.
    ZelSharedPtr choice = {};
    // When the choice cannot be built, the function leaves before touching the output handle and
    // there is nothing to release.
    if (choose(&choice, text, allocator) == NULL)
        return NULL;
    // The result is kept in a variable instead of being returned at once, because the choice
    // handle must still be released afterwards.
    ZelSharedPtr* result = construct(handle, conferenceID, &choice, allocator);
    // Runs whether or not the construction worked. After a success it gives up this function's
    // hold and leaves the request as the only holder; after a failure it releases the choice,
    // which would otherwise leak.
    ZelSharedPtrDestruct(&choice);
    return result;
}

// Builds only the content, not the request around it. Conference ID and entity ID are both plain
// text pointers, so swapping them compiles without a warning; the conference ID comes first
// throughout this group.
ZelSharedPtr* INVITE_(ContentConstructEntityIDCStr)(ZelSharedPtr* handle, const char* conferenceID,
                                                    const char* entityID, ZelAllocator* allocator)
{
    return ConstructWithChoice_(INVITE_(ContentConstructCStr), INVITE_(ContentChoiceConstructEntityIDCStr), handle,
                                conferenceID, entityID, allocator);
}

// Unwraps both strings and joins the C string path, so there is one construction path to maintain.
// Only pointers travel from here on, without a length, so a text ends at its first zero byte, and
// both strings must stay unchanged until the call returns.
ZelSharedPtr* INVITE_(ContentConstructEntityID)(ZelSharedPtr* handle, const ZelString* conferenceID,
                                                const ZelString* entityID, ZelAllocator* allocator)
{
    return INVITE_(ContentConstructEntityIDCStr)(handle, ZelStringCStr(conferenceID), ZelStringCStr(entityID),
                                                 allocator);
}

// Builds the whole request. The only difference from the content version is the outer constructor,
// ConstructCStr in place of ContentConstructCStr; the choice is made in the same way.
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

// The invite counterpart of the entity ID constructor: the same outer constructor, with the other
// function choosing the alternative. Another alternative would need a choice constructor of the
// ChoiceConstruct_ signature and a pair of wrappers like these.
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

// Goes through the content constructor and then detaches the result. The body type in the take has
// to match: ContentBody belongs to the Content constructors, Body to those of the whole request.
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

// Same steps as for the content, but for the whole request, hence Body instead of ContentBody.
// NULL means that construction failed at some level, be it the choice or the request; the caller
// cannot tell which.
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

// Signature of the choice setters, which receive the choice handle inside a content and the new
// text. Passing the setter selects the alternative, just as ChoiceConstruct_ does for building.
typedef ZelString* (*ChoiceSet_)(ZelSharedPtr*, const char*);

/* The content is made exclusive, then its choice, so that handles sharing either keep their value. */
static ZelString* SetChoiceOfContent_(ChoiceSet_ set, ZelSharedPtr* content, const char* text)
{
    // An empty handle is refused rather than filled with a new content. The test covers only the
    // object inside, so the handle pointer itself must not be NULL. The order matters: the copy is
    // attempted only when there is something to copy.
    if (content->object == NULL || !ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestContentMakeExclusive(content))
        return NULL;
    // The object is read again after the exclusive step, since that step may have replaced it with
    // a copy. A body pointer fetched before it could still point to the shared content, and the
    // new text would then show up in other handles.
    return set(&static_cast<INVITE_(ContentBody)*>(content->object)->choice, text);
}

// Works from the outside in. Suppose handles A and B share one request and A is set: A first gets
// its own request, then that request gets its own content, and then the setter deals with the
// choice. Leaving out a level would let B see the change through whatever was still shared.
static ZelString* SetChoiceOfType_(ChoiceSet_ set, ZelSharedPtr* handle, const char* text)
{
    // There is no rollback: if a later level fails, the handle keeps the separate copy it got
    // here. NULL therefore means that the text was not set, not that the handle still shares its
    // body with others.
    if (handle->object == NULL || !ZelSharedPtr_ZelPortalUserProtocolInviteToConferenceRequestMakeExclusive(handle))
        return NULL;
    return SetChoiceOfContent_(set, &static_cast<INVITE_(Body)*>(handle->object)->content, text);
}

// Expects a handle to a content. SetEntityIDCStr below takes a handle to a request instead; both
// handles are of type ZelSharedPtr, so the compiler does not notice a mix-up and the cast in the
// helper would read the wrong body.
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

// The full path of a set on a request: SetChoiceOfType_ separates the request, SetChoiceOfContent_
// separates the content, and ContentChoiceSetEntityIDCStr receives the address of the choice
// inside it. The pointer returned is the one that last setter gives back.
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

// As with the constructors, the ZelString form only unwraps the text. The value pointer is handed
// straight to ZelStringCStr, with no test before it.
ZelString* INVITE_(SetInvite)(ZelSharedPtr* handle, const ZelString* value)
{
    return INVITE_(SetInviteCStr)(handle, ZelStringCStr(value));
}

/* ---- requests whose content is a choice of two texts ---- */

typedef ZelSharedPtr* (*WithChoice_)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);

/* A content or request around a new choice of one alternative, the choice its alone. */
static ZelSharedPtr* AroundChoice_(WithChoice_ construct, ChoiceConstruct_ choose, ZelSharedPtr* handle,
                                   const char* text, ZelAllocator* allocator)
{
    // Follows the same ownership steps as ConstructWithChoice_, but the outer constructor takes
    // nothing except the choice, as these requests have no conference ID beside it.
    ZelSharedPtr choice = {};
    if (choose(&choice, text, allocator) == NULL)
        return NULL;
    ZelSharedPtr* result = construct(handle, &choice, allocator);
    // Releases the local hold on both outcomes, after the constructor has had its chance to take
    // its own. Moving this above the construct call would hand over a choice that is already
    // released.
    ZelSharedPtrDestruct(&choice);
    return result;
}

/* The content is made exclusive, then its choice, so that handles sharing either keep their value;
   a failed copy writes nothing. */
template <typename ContentBody>
static ZelString* SetInContentChoice_(ZelBool (*exclusive)(ZelSharedPtr*), ChoiceSet_ set, ZelSharedPtr* content,
                                      const char* text)
{
    // The exclusive function is passed in because each content type has its own. It has to belong
    // to the same type as ContentBody: the template argument and the function pointer are not tied
    // together by the compiler.
    if (content->object == NULL || !exclusive(content))
        return NULL;
    return set(&static_cast<ContentBody*>(content->object)->choice, text);
}

// Neither body type can be deduced from the arguments, so callers name both. The two exclusive
// functions have the same signature, and swapping them would compile; the one for the request
// comes first, the one for its content second.
template <typename Body, typename ContentBody>
static ZelString* SetInTypeChoice_(ZelBool (*exclusive)(ZelSharedPtr*), ZelBool (*contentExclusive)(ZelSharedPtr*),
                                   ChoiceSet_ set, ZelSharedPtr* handle, const char* text)
{
    if (handle->object == NULL || !exclusive(handle))
        return NULL;
    // The address of the content is taken only after the request has become exclusive, so that it
    // points into this handle's own request and not into one still shared.
    return SetInContentChoice_<ContentBody>(contentExclusive, set, &static_cast<Body*>(handle->object)->content, text);
}

// One helper turns any constructor that takes a single text into a function returning a detached
// body. The choice, the content and the whole request all use it, each with its own Body.
template <typename Body>
static Body* BodyOf_(ZelSharedPtr* (*construct)(ZelSharedPtr*, const char*, ZelAllocator*), const char* text,
                     ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (construct(&handle, text, allocator) == NULL)
        return NULL;
    return TakeBody_<Body>(&handle);
}

// Generates the four functions that a request type needs once. First names the alternative that
// the plain Construct overloads pick: for the direct call, Construct with a text is the same as
// ConstructWithEntityIDCStr. That alternative must also be given to CHOICE_ALTERNATIVE_, which
// defines the function called here. Keep // comments out of the body: the line continuation would
// pull the following lines into the comment.
#define CHOICE_TYPE_(X, First)                                                                                 \
    ZelSharedPtr* ZelSharedPtr_##X##ContentChoiceConstructEmpty(ZelSharedPtr* handle, ZelAllocator* allocator) \
    {                                                                                                          \
        return ZelXsdHandleConstructDefault(&k##X##ContentChoiceUnit, handle, allocator);                     \
    }                                                                                                          \
    ZelBool X##ContentChoiceSerializeChildren(const ZelSharedPtr* value, const char* ns, const char* nsInScope, \
                                              uint32_t options, ZelString* output)                            \
    {                                                                                                          \
        return X##ContentChoiceSerialize(value, "", "", ns, nsInScope, options, output);                      \
    }                                                                                                          \
    ZelSharedPtr* X##Construct(ZelSharedPtr* handle, const char* text, ZelAllocator* allocator)               \
    {                                                                                                          \
        return ZelSharedPtr_##X##ConstructWith##First##CStr(handle, text, allocator);                         \
    }                                                                                                          \
    ZelSharedPtr* X##Construct(ZelSharedPtr* handle, const ZelString* value, ZelAllocator* allocator)         \
    {                                                                                                          \
        return ZelSharedPtr_##X##ConstructWith##First##CStr(handle, ZelStringCStr(value), allocator);         \
    }

// Generates fourteen functions for one alternative, covering construction, detached bodies,
// writing and setting for the choice, the content and the request. X##Construct is overloaded, by
// text and by choice handle; passing it to AroundChoice_ selects the overload taking a choice,
// because the WithChoice_ parameter type admits no other. Turning that parameter into a deduced
// template type would make the name ambiguous.
#define CHOICE_ALTERNATIVE_(X, Alt)                                                                            \
    ZelSharedPtr* ZelSharedPtr_##X##ContentChoiceConstructWith##Alt##CStr(ZelSharedPtr* handle, const char* text, \
                                                                          ZelAllocator* allocator)            \
    {                                                                                                          \
        return X##ContentChoiceConstruct##Alt##CStr(handle, text, allocator);                                 \
    }                                                                                                          \
    ZelSharedPtr* ZelSharedPtr_##X##ContentChoiceConstructWith##Alt(ZelSharedPtr* handle, const ZelString* value, \
                                                                    ZelAllocator* allocator)                  \
    {                                                                                                          \
        return X##ContentChoiceConstruct##Alt##CStr(handle, ZelStringCStr(value), allocator);                 \
    }                                                                                                          \
    X##ContentChoiceBody* X##ContentChoiceCreateWith##Alt##CStr(const char* text, ZelAllocator* allocator)     \
    {                                                                                                          \
        return BodyOf_<X##ContentChoiceBody>(X##ContentChoiceConstruct##Alt##CStr, text, allocator);          \
    }                                                                                                          \
    ZelBool X##ContentChoiceSerialize##Alt(const ZelString* value, const char* ns, const char* nsInScope,      \
                                           uint32_t options, ZelString* output)                               \
    {                                                                                                          \
        return X##ContentWrite##Alt(value, ns, nsInScope, options, output);                                   \
    }                                                                                                          \
    ZelSharedPtr* ZelSharedPtr_##X##ContentConstructWith##Alt##CStr(ZelSharedPtr* handle, const char* text,   \
                                                                    ZelAllocator* allocator)                  \
    {                                                                                                          \
        return AroundChoice_(X##ContentConstruct, X##ContentChoiceConstruct##Alt##CStr, handle, text, allocator); \
    }                                                                                                          \
    ZelSharedPtr* ZelSharedPtr_##X##ContentConstructWith##Alt(ZelSharedPtr* handle, const ZelString* value,   \
                                                              ZelAllocator* allocator)                        \
    {                                                                                                          \
        return ZelSharedPtr_##X##ContentConstructWith##Alt##CStr(handle, ZelStringCStr(value), allocator);    \
    }                                                                                                          \
    X##ContentBody* X##ContentCreateWith##Alt##CStr(const char* text, ZelAllocator* allocator)                 \
    {                                                                                                          \
        return BodyOf_<X##ContentBody>(ZelSharedPtr_##X##ContentConstructWith##Alt##CStr, text, allocator);   \
    }                                                                                                          \
    ZelSharedPtr* ZelSharedPtr_##X##ConstructWith##Alt##CStr(ZelSharedPtr* handle, const char* text,         \
                                                             ZelAllocator* allocator)                         \
    {                                                                                                          \
        return AroundChoice_(X##Construct, X##ContentChoiceConstruct##Alt##CStr, handle, text, allocator);    \
    }                                                                                                          \
    ZelSharedPtr* ZelSharedPtr_##X##ConstructWith##Alt(ZelSharedPtr* handle, const ZelString* value,          \
                                                       ZelAllocator* allocator)                               \
    {                                                                                                          \
        return ZelSharedPtr_##X##ConstructWith##Alt##CStr(handle, ZelStringCStr(value), allocator);           \
    }                                                                                                          \
    X##Body* X##CreateWith##Alt##CStr(const char* text, ZelAllocator* allocator)                               \
    {                                                                                                          \
        return BodyOf_<X##Body>(ZelSharedPtr_##X##ConstructWith##Alt##CStr, text, allocator);                 \
    }                                                                                                          \
    ZelString* ZelSharedPtr_##X##ContentSet##Alt##CStr(ZelSharedPtr* handle, const char* text)                \
    {                                                                                                          \
        return SetInContentChoice_<X##ContentBody>(ZelSharedPtr_##X##ContentMakeExclusive,                    \
                                                   X##ContentChoiceSet##Alt##CStr, handle, text);             \
    }                                                                                                          \
    ZelString* ZelSharedPtr_##X##ContentSet##Alt(ZelSharedPtr* handle, const ZelString* value)                \
    {                                                                                                          \
        return ZelSharedPtr_##X##ContentSet##Alt##CStr(handle, ZelStringCStr(value));                         \
    }                                                                                                          \
    ZelString* ZelSharedPtr_##X##Set##Alt##CStr(ZelSharedPtr* handle, const char* text)                       \
    {                                                                                                          \
        return SetInTypeChoice_<X##Body, X##ContentBody>(ZelSharedPtr_##X##MakeExclusive,                     \
                                                         ZelSharedPtr_##X##ContentMakeExclusive,              \
                                                         X##ContentChoiceSet##Alt##CStr, handle, text);       \
    }                                                                                                          \
    ZelString* ZelSharedPtr_##X##Set##Alt(ZelSharedPtr* handle, const ZelString* value)                       \
    {                                                                                                          \
        return ZelSharedPtr_##X##Set##Alt##CStr(handle, ZelStringCStr(value));                                \
    }

// Each request type gets one CHOICE_TYPE_ and one CHOICE_ALTERNATIVE_ per alternative: 4 + 2 * 14
// = 32 functions. CHOICE_TYPE_ comes first and calls a constructor that the next expansion
// defines, so that constructor has to be declared beforehand. Repeating a line for the same pair
// would define the same functions twice.
CHOICE_TYPE_(ZelPortalUserProtocolDirectCallRequest, EntityID)
CHOICE_ALTERNATIVE_(ZelPortalUserProtocolDirectCallRequest, EntityID)
CHOICE_ALTERNATIVE_(ZelPortalUserProtocolDirectCallRequest, Invite)
CHOICE_TYPE_(ZelPortalUserProtocolJoinConferenceRequest, ConferenceID)
CHOICE_ALTERNATIVE_(ZelPortalUserProtocolJoinConferenceRequest, ConferenceID)
CHOICE_ALTERNATIVE_(ZelPortalUserProtocolJoinConferenceRequest, Extension)

/* The empty choices under the short names the invitation's choice also answers to. */
ZelSharedPtr* ZelPortalUserProtocolDirectCallRequestContentChoiceConstructEmpty(ZelSharedPtr* handle,
                                                                                ZelAllocator* allocator)
{
    // The longer name is the one CHOICE_TYPE_ generates, so both names yield the same empty
    // choice.
    return ZelSharedPtr_ZelPortalUserProtocolDirectCallRequestContentChoiceConstructEmpty(handle, allocator);
}

ZelSharedPtr* ZelPortalUserProtocolJoinConferenceRequestContentChoiceConstructEmpty(ZelSharedPtr* handle,
                                                                                    ZelAllocator* allocator)
{
    return ZelSharedPtr_ZelPortalUserProtocolJoinConferenceRequestContentChoiceConstructEmpty(handle,
                                                                                              allocator);
}

/* ---- root writers of elements whose type belongs to another group ---- */

ZelBool ZelPortalUserProtocolEntityTypeSerializeRoot(const uint32_t* value, uint32_t options, ZelString* output)
{
    // A root has no surrounding element, so this form has no namespace parameters, in contrast to
    // the element writers below. The value is a pointer to a plain uint32_t, not a handle.
    return ZelPortalUserProtocolEntityTypeSerialize(value, options, output);
}

ZelBool ZelPortalUserProtocolLoginAttemptSerializeRoot(const ZelSharedPtr* value, uint32_t options, ZelString* output)
{
    // Calls the overload that takes three arguments. The same name passed to SerializeInScope_
    // further down means the overload with seven, picked by the TypeWriter_ parameter type.
    return ZelPortalUserProtocolLoginAttemptSerialize(value, options, output);
}

ZelBool ZelPortalUserProtocolWelcomeBannerContentSerializeRoot(const ZelSharedPtr* value, uint32_t options,
                                                              ZelString* output)
{
    return ZelPortalUserProtocolWelcomeBannerContentSerialize(value, options, output);
}

// Common signature of the record writers. Four text parameters stand side by side, so the compiler
// catches no swap: the second argument is the element name, the fourth the namespace to declare
// and the fifth the one in scope for what is written inside.
typedef ZelBool (*TypeWriter_)(const ZelSharedPtr*, const char*, const char*, const char*, const char*,
                               uint32_t, ZelString*);

/* An element of a record type inside a context whose namespace the caller knows: declared only where
   it differs. */
static ZelBool SerializeInScope_(TypeWriter_ write, const char* name, const ZelSharedPtr* value,
                                 const char* nsInScope, uint32_t options, ZelString* output)
{
    // The result is an empty text when nothing needs declaring, and it is dereferenced below, so
    // it must not be NULL.
    const char* declare = ZelXsdNamespaceToDeclare(nsInScope, ZEL_PORTAL_USER_NS);
    // If ZEL_PORTAL_USER_NS is already in scope, declare is empty and the inner elements are told
    // about nsInScope as it came. If another namespace is in scope, ZEL_PORTAL_USER_NS is passed
    // twice, as the declaration and as the new scope. Passing nsInScope in that second case would
    // tell the children about a namespace that this element has just replaced, and they would
    // declare theirs again.
    return write(value, name, "", declare, *declare ? declare : nsInScope, options, output);
}

// The ns argument is accepted for the sake of the signature but has no effect: the element belongs
// to ZEL_PORTAL_USER_NS whatever the caller passes. Only nsInScope influences the output. The same
// holds for the Filter and LoginAttempt writers that follow.
ZelBool ZelPortalUserProtocolWelcomeBannerContentSerializeElement(const ZelSharedPtr* value, const char* ns,
                                                                 const char* nsInScope, uint32_t options,
                                                                 ZelString* output)
{
    (void)ns;
    return SerializeInScope_(ZelPortalUserProtocolWelcomeBannerContentSerialize, "WelcomeBannerContent",
                             value, nsInScope, options, output);
}

ZelBool ZelPortalUserProtocolFilterSerializeElement(const ZelSharedPtr* value, const char* ns,
                                                    const char* nsInScope, uint32_t options,
                                                    ZelString* output)
{
    (void)ns;
    return SerializeInScope_(ZelPortalUserProtocolFilterSerialize, "Filter", value, nsInScope, options,
                             output);
}

ZelBool ZelPortalUserProtocolLoginAttemptSerializeElement(const ZelSharedPtr* value, const char* ns,
                                                          const char* nsInScope, uint32_t options,
                                                          ZelString* output)
{
    (void)ns;
    return SerializeInScope_(ZelPortalUserProtocolLoginAttemptSerialize, "LoginAttempt", value, nsInScope,
                             options, output);
}

/* ---- faults ---- */

#define DETAIL_(verb) ZelPortalUserProtocolErrorMessageDetail##verb

// The single list of faults, each row giving the name used in identifiers and the text used for
// display. It is expanded twice, once into the cases of KindToString and once into the functions
// of FAULT_CODE_. A new row needs a matching ZEL_PORTALUSERPROTOCOL_FAULT_ enumerator and the
// ContentWrite, Set and ContentConstruct functions for that fault. PrefixNotConfiguredException
// and PrefixNotConfiguredFault are two separate rows, not spellings of one.
#define FAULTS_(X)                                                                                             \
    X(GeneralFault, "generalFault")                                                                           \
    X(InvalidArgumentFault, "invalidArgumentFault")                                                           \
    X(WrongPINFault, "wrongPINFault")                                                                         \
    X(ConferenceLockedFault, "conferenceLockedFault")                                                         \
    X(ResourceNotAvailableFault, "resourceNotAvailableFault")                                                 \
    X(AccessRestrictedFault, "accessRestrictedFault")                                                         \
    X(InvalidModeratorPINFormatFault, "invalidModeratorPINFormatFault")                                       \
    X(ControlMeetingFault, "controlMeetingFault")                                                             \
    X(ScheduledRoomCreationFault, "scheduledRoomCreationFault")                                               \
    X(EndpointNotBoundFault, "endpointNotBoundFault")                                                         \
    X(InPointToPointCallFault, "inPointToPointCallFault")                                                     \
    X(PrefixNotConfiguredException, "prefixNotConfiguredException")                                           \
    X(FeatureNotAvailableFault, "featureNotAvailableFault")                                                   \
    X(QuiloReplayNotAvailableFault, "quiloReplayNotAvailableFault")                                           \
    X(PrefixNotConfiguredFault, "prefixNotConfiguredFault")

// For the first row this yields case ZEL_PORTALUSERPROTOCOL_FAULT_GeneralFault returning
// "generalFault". Two enumerators with the same value would be rejected by the compiler as
// duplicate cases.
#define FAULT_NAME_(Fault, text)                                                                             \
    case ZEL_PORTALUSERPROTOCOL_FAULT_##Fault:                                                               \
        return text;

/* The kinds leave gaps (no 3, no 6), so they are named by value, not by position. */
const char* DETAIL_(KindToString)(ZelPortalUserProtocolErrorMessageDetailKind kind)
{
    switch (kind)
    {
        FAULTS_(FAULT_NAME_)
    default:
        // A kind outside the list, including a value from one of the gaps, ends here, so the
        // result is never NULL. All results are string literals and must not be freed or modified.
        return "Unknown enum";
    }
}

// Two steps with a change of owner between them: a bare body is created first, then the handle is
// constructed around it. The handle owns the body only once the second step has succeeded.
ZelSharedPtr* DETAIL_(ContentConstruct)(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    DETAIL_(ContentBody)* body = DETAIL_(ContentNew)(allocator);
    if (body == NULL)
        return NULL;
    if (ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailContentConstruct(handle, body, allocator) == NULL)
    {
        // The handle did not take the body over, so it still belongs to this function and is
        // deleted with the same allocator that created it. Without this the body would leak.
        ZelXsdBodyDelete(&kZelPortalUserProtocolErrorMessageDetailContentUnit, body, allocator);
        return NULL;
    }
    return handle;
}

ZelBool DETAIL_(ContentSerializeChildren)(const ZelSharedPtr* value, const char* ns, const char* nsInScope,
                                          uint32_t options, ZelString* output)
{
    return DETAIL_(ContentSerialize)(value, "", "", ns, nsInScope, options, output);
}

// A fault setter takes the detail to change and the fault to put into it. NULL reports that the
// fault was not set.
typedef ZelSharedPtr* (*DetailSet_)(ZelSharedPtr*, const ZelSharedPtr*);

/* The storage unit's empty detail, then the fault set in it: what is built is released when the set fails. */
static ZelSharedPtr* ConstructDetail_(DetailSet_ set, ZelSharedPtr* handle, const ZelSharedPtr* parameter,
                                      ZelAllocator* allocator)
{
    // The output handle itself is filled here, not a local one, so from this point on a failure
    // has to clean up the caller's handle.
    if (ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailConstructDefault(handle, allocator) == NULL)
        return NULL;
    if (set(handle, parameter) == NULL)
    {
        // Without this the caller would get NULL together with a handle that still holds an empty
        // detail, and would have no reason to release it.
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    return handle;
}

// Like the constructor type that BodyOf_ takes, except that the value is a handle to a fault
// instead of a text. This is why the details need a body helper of their own.
typedef ZelSharedPtr* (*DetailConstruct_)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);

// Serves both the detail and its content; Body must be the type that the given constructor places
// in the handle. The parameter is passed on as const, so the caller keeps its own handle to the
// fault.
template <typename Body>
static Body* DetailBodyOf_(DetailConstruct_ construct, const ZelSharedPtr* parameter, ZelAllocator* allocator)
{
    ZelSharedPtr handle = {};
    if (construct(&handle, parameter, allocator) == NULL)
        return NULL;
    return TakeBody_<Body>(&handle);
}

// Generates five functions per fault. The name is pasted before DETAIL_ is expanded, so
// DETAIL_(Construct##Fault) for GeneralFault ends up as
// ZelPortalUserProtocolErrorMessageDetailConstructGeneralFault. A whole detail is built by
// ConstructDetail_, empty first and then set, whereas a content comes straight from its own
// ContentConstruct function. The text argument is unused here but must stay, because FAULTS_
// passes two arguments to whatever macro it is given.
#define FAULT_CODE_(Fault, text)                                                                               \
    ZelBool ZelPortalUserProtocol##Fault##SerializeElement(const ZelSharedPtr* value, const char* ns,          \
                                                           const char* nsInScope, uint32_t options,            \
                                                           ZelString* output)                                  \
    {                                                                                                          \
        return DETAIL_(ContentWrite##Fault)(value, ns, nsInScope, options, output);                           \
    }                                                                                                          \
    ZelSharedPtr* DETAIL_(Construct##Fault)(ZelSharedPtr* handle, const ZelSharedPtr* parameter,              \
                                            ZelAllocator* allocator)                                          \
    {                                                                                                          \
        return ConstructDetail_(DETAIL_(Set##Fault), handle, parameter, allocator);                           \
    }                                                                                                          \
    ZelSharedPtr* ZelSharedPtr_ZelPortalUserProtocolErrorMessageDetailContentConstructWith##Fault(             \
        ZelSharedPtr* handle, const ZelSharedPtr* parameter, ZelAllocator* allocator)                         \
    {                                                                                                          \
        return DETAIL_(ContentConstruct##Fault)(handle, parameter, allocator);                                \
    }                                                                                                          \
    DETAIL_(ContentBody) * DETAIL_(ContentCreateWith##Fault)(const ZelSharedPtr* parameter, ZelAllocator* allocator) \
    {                                                                                                          \
        return DetailBodyOf_<DETAIL_(ContentBody)>(DETAIL_(ContentConstruct##Fault), parameter, allocator);   \
    }                                                                                                          \
    DETAIL_(Body) * DETAIL_(CreateWith##Fault)(const ZelSharedPtr* parameter, ZelAllocator* allocator)         \
    {                                                                                                          \
        return DetailBodyOf_<DETAIL_(Body)>(DETAIL_(Construct##Fault), parameter, allocator);                 \
    }

// Fifteen rows with five functions each give 75 definitions from this one line. A compile error in
// any of them is reported here, so look at the fault name in the message to find the row that
// caused it.
FAULTS_(FAULT_CODE_)

/* The direct call's alternatives under the spelling of the second group's element code. */
#define PLAIN_CHOICE_SETTERS_(X, Alt)                                                                          \
    ZelString* X##ContentSet##Alt##CStr(ZelSharedPtr* handle, const char* text)                               \
    {                                                                                                          \
        return ZelSharedPtr_##X##ContentSet##Alt##CStr(handle, text);                                         \
    }                                                                                                          \
    ZelString* X##ContentSet##Alt(ZelSharedPtr* handle, const ZelString* value)                               \
    {                                                                                                          \
        return ZelSharedPtr_##X##ContentSet##Alt(handle, value);                                              \
    }                                                                                                          \
    ZelString* X##Set##Alt##CStr(ZelSharedPtr* handle, const char* text)                                      \
    {                                                                                                          \
        return ZelSharedPtr_##X##Set##Alt##CStr(handle, text);                                                \
    }                                                                                                          \
    ZelString* X##Set##Alt(ZelSharedPtr* handle, const ZelString* value)                                      \
    {                                                                                                          \
        return ZelSharedPtr_##X##Set##Alt(handle, value);                                                     \
    }

PLAIN_CHOICE_SETTERS_(ZelPortalUserProtocolDirectCallRequest, EntityID)
PLAIN_CHOICE_SETTERS_(ZelPortalUserProtocolDirectCallRequest, Invite)
