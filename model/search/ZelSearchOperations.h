/*
 * Declares builders that make search values in one call from member values, behind a shared handle
 * or as a bare body. Values grow from the inside out: texts make fields, a field handle goes into
 * a content or a choice, and a vector of choice handles makes a group. Built parts are passed on
 * as handles, so a body from a factory needs one before it can join a larger value. Every handle
 * is a ZelSharedPtr, so the compiler can't tell a return field from an order-by field; the caller
 * must pass the kind the function's name states.
 */
#ifndef MODEL_SEARCH_ZELSEARCHOPERATIONS_H
#define MODEL_SEARCH_ZELSEARCHOPERATIONS_H

#include "model/search/ZelSearchValues.h"

/* What the layers above build search values with, beside the generated handle, setter and body
   operations: handle constructors from member values, body factories from member values, presence
   clearing and the comparison text.

   Handle constructors allocate one new body (nested bodies from the same allocator), copy strings
   and vectors (element handles shared), share handle arguments and leave optional members absent.
   A NULL text, a NULL string or a string without text counts as "". Each returns the handle, or
   NULL with the handle left empty and nothing kept. */

ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyFieldAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                   ZelAllocator* allocator);
/* The name comes from a ZelString here and from a C string in the CStr twin; the choice depends
   only on what the caller holds. A string with no text gives the same empty name as a NULL
   pointer, so an empty name in the result doesn't show which of them was passed. */
ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyFieldAttrsConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                                     ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyFieldConstructCStr(ZelSharedPtr* handle, const char* name,
                                                              ZelAllocator* allocator);
/* Nested bodies are made along with the field, so one NULL result covers a failure at any depth
   and leaves no half-built field to release. */
ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyFieldConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                                ZelAllocator* allocator);
/* The field is shared, not copied: the content holds its own share beside the caller's, so the
   caller still releases its handle afterwards, and a change made to the field body through either
   handle shows in both. */
ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyContentConstructField(ZelSharedPtr* handle, const ZelSharedPtr* field,
                                                                 ZelAllocator* allocator);
/* Goes one level further out than the content constructor: it takes the same field handle and
   makes the content in between itself. This is the kind of handle a request lists in its orderby
   vector; a content handle there would compile but be the wrong kind. */
ZelSharedPtr* ZelSharedPtr_ZelSearchOrderbyConstructField(ZelSharedPtr* handle, const ZelSharedPtr* field,
                                                          ZelAllocator* allocator);

ZelSharedPtr* ZelSharedPtr_ZelSearchFieldDescriptionAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                       const char* desc,
                                                                       ZelSearchFieldDescriptionType type,
                                                                       ZelAllocator* allocator);
/* The name comes before the description and both have the same type, so swapped arguments compile
   and show up only as wrong texts in the result. */
ZelSharedPtr* ZelSharedPtr_ZelSearchFieldDescriptionAttrsConstructString(ZelSharedPtr* handle,
                                                                         const ZelString* name,
                                                                         const ZelString* desc,
                                                                         ZelSearchFieldDescriptionType type,
                                                                         ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                  const char* desc,
                                                                  ZelSearchFieldDescriptionType type,
                                                                  ZelAllocator* allocator);
/* Gives the kind of handle that a search result keeps in its fields vector; the attributes
   constructors above make only the inner part. */
ZelSharedPtr* ZelSharedPtr_ZelSearchFieldDescriptionConstructString(ZelSharedPtr* handle,
                                                                    const ZelString* name,
                                                                    const ZelString* desc,
                                                                    ZelSearchFieldDescriptionType type,
                                                                    ZelAllocator* allocator);

/* The vector is copied but its elements are shared. With three field handles in it, the content
   gets its own vector of three handles on the same three bodies: a fourth handle added to the
   caller's vector later doesn't reach the content, while a change to one of the three bodies does. */
ZelSharedPtr* ZelSharedPtr_ZelSearchRecordContentConstructFields(ZelSharedPtr* handle,
                                                                 const ZelVector<ZelSharedPtr>* fields,
                                                                 ZelAllocator* allocator);
/* The elements must be record field handles, not the field descriptions that a result holds beside
   its records. */
ZelSharedPtr* ZelSharedPtr_ZelSearchRecordConstructFields(ZelSharedPtr* handle, const ZelVector<ZelSharedPtr>* fields,
                                                          ZelAllocator* allocator);
/* Kind 0, holding nothing: what a default construction of the choice gives. */
ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldChoiceConstructEmpty(ZelSharedPtr* handle,
                                                                    ZelAllocator* allocator);
/* Kind 1 holding the one text. */
ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimpleValue(ZelSharedPtr* handle, const ZelString* value,
                                                                          ZelAllocator* allocator);

ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                  ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldAttrsConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                                    ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldConstructCStr(ZelSharedPtr* handle, const char* name,
                                                             ZelAllocator* allocator);
/* Takes a name and no values, so whatever the field is to hold has to be set on it afterwards. */
ZelSharedPtr* ZelSharedPtr_ZelSearchRecordFieldConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                               ZelAllocator* allocator);

ZelSharedPtr* ZelSharedPtr_ZelSearchReturnFieldAttrsConstructCStr(ZelSharedPtr* handle, const char* name,
                                                                  ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelSearchReturnFieldAttrsConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                                    ZelAllocator* allocator);
ZelSharedPtr* ZelSharedPtr_ZelSearchReturnFieldConstructCStr(ZelSharedPtr* handle, const char* name,
                                                             ZelAllocator* allocator);
/* This whole return field, not its attributes alone, is what a request expects in its returnFields
   vector. */
ZelSharedPtr* ZelSharedPtr_ZelSearchReturnFieldConstructString(ZelSharedPtr* handle, const ZelString* name,
                                                               ZelAllocator* allocator);

/* Body factories from member values: a body built as by the handle constructors, not yet behind a
   handle, or NULL with nothing kept. Allocate, AllocateDefault and Destruct are generated. */
ZelSearchFieldAttrsBody* ZelSearchFieldAttrsAllocateCStr(const char* name, const char* value, ZelAllocator* allocator);
/* The caller owns the bare body until it puts it behind a handle. If it gives the body up before
   that, it has to release it itself, as no share count does so. */
ZelSearchFieldBody* ZelSearchFieldAllocateCStr(const char* name, const char* value, ZelAllocator* allocator);
/* For a AND (b OR c), wrap b and c each with this function, pass the two choices to
   ZelSearchOrAllocateChoices and wrap that group with ZelSearchAndChoiceAllocateOr. Then wrap a
   with ZelSearchAndChoiceAllocateField, pass both and-choices to ZelSearchAndAllocateChoices, and
   give that group to ZelSearchFindAllocateAnd. Each body goes behind a handle before the next step
   takes it. */
ZelSearchOrChoiceBody* ZelSearchOrChoiceAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator);
/* An or-choice takes a field or an and-group, and an and-choice takes a field or an or-group.
   These factories put no group directly inside one of its own kind, so the levels alternate. */
ZelSearchOrChoiceBody* ZelSearchOrChoiceAllocateAnd(const ZelSharedPtr* group, ZelAllocator* allocator);
/* Takes choice handles, not field handles: each term has to be wrapped as an or-choice first. */
ZelSearchOrBody* ZelSearchOrAllocateChoices(const ZelVector<ZelSharedPtr>* choices, ZelAllocator* allocator);
ZelSearchAndChoiceBody* ZelSearchAndChoiceAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator);
ZelSearchAndChoiceBody* ZelSearchAndChoiceAllocateOr(const ZelSharedPtr* group, ZelAllocator* allocator);
ZelSearchAndBody* ZelSearchAndAllocateChoices(const ZelVector<ZelSharedPtr>* choices, ZelAllocator* allocator);
/* A query with one term needs no group: its field goes straight into the condition. */
ZelSearchFindBody* ZelSearchFindAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator);
ZelSearchFindBody* ZelSearchFindAllocateAnd(const ZelSharedPtr* group, ZelAllocator* allocator);
ZelSearchFindBody* ZelSearchFindAllocateOr(const ZelSharedPtr* group, ZelAllocator* allocator);
ZelSearchOrderbyFieldAttrsBody* ZelSearchOrderbyFieldAttrsAllocateCStr(const char* name, ZelAllocator* allocator);
ZelSearchOrderbyFieldBody* ZelSearchOrderbyFieldAllocateCStr(const char* name, ZelAllocator* allocator);
ZelSearchOrderbyContentBody* ZelSearchOrderbyContentAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator);
ZelSearchOrderbyBody* ZelSearchOrderbyAllocateField(const ZelSharedPtr* field, ZelAllocator* allocator);
ZelSearchFieldDescriptionAttrsBody*
ZelSearchFieldDescriptionAttrsAllocateCStr(const char* name, const char* desc,
                                           ZelSearchFieldDescriptionType type, ZelAllocator* allocator);
ZelSearchFieldDescriptionBody* ZelSearchFieldDescriptionAllocateCStr(const char* name, const char* desc,
                                                                     ZelSearchFieldDescriptionType type,
                                                                     ZelAllocator* allocator);
ZelSearchRecordContentBody* ZelSearchRecordContentAllocateFields(const ZelVector<ZelSharedPtr>* fields,
                                                                  ZelAllocator* allocator);
ZelSearchRecordBody* ZelSearchRecordAllocateFields(const ZelVector<ZelSharedPtr>* fields, ZelAllocator* allocator);
/* Takes a vector of texts, where the SimpleValue handle constructor above takes a single one. The
   strings are copied, so the caller may destroy its vector after the call. */
ZelSearchRecordFieldChoiceBody* ZelSearchRecordFieldChoiceAllocateSimple(const ZelVector<ZelString>* values,
                                                                          ZelAllocator* allocator);
/* The elements are record handles, so one record field can hold whole records with fields of their
   own. Unlike the texts of the simple form, these stay shared with the caller. */
ZelSearchRecordFieldChoiceBody* ZelSearchRecordFieldChoiceAllocateRecords(const ZelVector<ZelSharedPtr>* records,
                                                                           ZelAllocator* allocator);
ZelSearchRecordFieldAttrsBody* ZelSearchRecordFieldAttrsAllocateCStr(const char* name, ZelAllocator* allocator);
ZelSearchRecordFieldBody* ZelSearchRecordFieldAllocateCStr(const char* name, ZelAllocator* allocator);
ZelSearchReturnFieldAttrsBody* ZelSearchReturnFieldAttrsAllocateCStr(const char* name, ZelAllocator* allocator);
ZelSearchReturnFieldBody* ZelSearchReturnFieldAllocateCStr(const char* name, ZelAllocator* allocator);

/* Every optional member marked absent, none destructed: for bodies whose members were never built. */
ZelSearchFieldAttrsBody* ZelSearchFieldAttrsClearPresence(ZelSearchFieldAttrsBody* body);
/* A member marked absent no longer counts as something to destroy, so on a body with live members
   this would lose what they own. Call it on new storage, before an optional member is built. */
ZelSearchOrderbyFieldContentBody* ZelSearchOrderbyFieldContentClearPresence(ZelSearchOrderbyFieldContentBody* body);
ZelSearchOrderbyAttrsBody* ZelSearchOrderbyAttrsClearPresence(ZelSearchOrderbyAttrsBody* body);
ZelSearchFieldDescriptionContentBody* ZelSearchFieldDescriptionContentClearPresence(
    ZelSearchFieldDescriptionContentBody* body);
ZelSearchFieldDescriptionAttrsBody* ZelSearchFieldDescriptionAttrsClearPresence(ZelSearchFieldDescriptionAttrsBody* body);
/* Works on the field's own body, where the matching functions for order-by fields, descriptions
   and return fields take a content body. */
ZelSearchRecordFieldBody* ZelSearchRecordFieldClearPresence(ZelSearchRecordFieldBody* body);
ZelSearchRecordFieldAttrsBody* ZelSearchRecordFieldAttrsClearPresence(ZelSearchRecordFieldAttrsBody* body);
ZelSearchReturnFieldContentBody* ZelSearchReturnFieldContentClearPresence(ZelSearchReturnFieldContentBody* body);
ZelSearchReturnFieldAttrsBody* ZelSearchReturnFieldAttrsClearPresence(ZelSearchReturnFieldAttrsBody* body);

/* Appends the comparison's text ("E" ... "NI"); NULL, appending nothing, for any other code. */
ZelString* ZelSearchFieldCompareAppendName(ZelSearchFieldCompare compare, ZelString* output);

#endif
