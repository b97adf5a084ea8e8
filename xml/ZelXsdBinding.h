#ifndef XML_ZELXSDBINDING_H
#define XML_ZELXSDBINDING_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "xml/ZelXsdDescriptor.h"
#include "xml/ZelXsdSimpleType.h"

/* The storage pattern every generated binding shares. A value is a ZelSharedPtr over a body;
   copies share the body and every change makes the handle exclusive first. The generator emits
   for each type and part a unit table (member offsets, storage kinds, presence bits, the
   descriptors that the parser hands back to the set callbacks) and one-line named functions over
   the runtime below, so that per-type code stays data and a large vocabulary compiles quickly.

   A type's body holds its base (when it extends another type), its parts and its allocator; these
   always exist. A type of attributes alone may hold them in its own body instead, as an attribute
   part holds them (with presence words after the allocator when any is optional). A part's body holds its
   members in schema order, the allocator and presence words (one bit per member, or per optional member where
   required members always exist): a member is constructed when it first becomes present and is touched only
   while its bit is set. A choice record holds a kind (0 nothing, first + i the i-th alternative), one slot
   shared by the alternatives and the allocator: only the chosen alternative exists. A group that repeats, or
   a choice bound as a record, is a record of its own held by handle; a type whose whole content is a repeated
   choice may hold the vector of its records in place of a content part, and one whose content is a single
   choice may be that choice record itself. */

enum
{
    ZEL_XSD_STORE_STRING = 0, /* ZelString, escaped on output */
    ZEL_XSD_STORE_RAW,        /* ZelString that is XML already: captured elements, kept attribute text */
    ZEL_XSD_STORE_BOOL,       /* uint8_t */
    ZEL_XSD_STORE_INT8,
    ZEL_XSD_STORE_UINT8,
    ZEL_XSD_STORE_INT16,
    ZEL_XSD_STORE_UINT16,
    ZEL_XSD_STORE_INT32,
    ZEL_XSD_STORE_UINT32,
    ZEL_XSD_STORE_INT64,
    ZEL_XSD_STORE_UINT64,
    ZEL_XSD_STORE_FLOAT32,
    ZEL_XSD_STORE_FLOAT64,
    ZEL_XSD_STORE_ENUM,   /* uint32_t code of a generated enumeration */
    ZEL_XSD_STORE_HANDLE, /* ZelSharedPtr of another generated type or record */
    ZEL_XSD_STORE_DATABUFFER, /* ZelDataBuffer, Base64 in documents */
    ZEL_XSD_STORE_COUNT_
};

enum
{
    ZEL_XSD_ROLE_ELEMENT = 0, /* a child element */
    ZEL_XSD_ROLE_ANY,         /* xs:any content: raw strings */
    ZEL_XSD_ROLE_ATTRIBUTE,
    ZEL_XSD_ROLE_UNPARSED, /* attribute text kept as it is; parsing never fills it */
    ZEL_XSD_ROLE_PART,     /* a type's attributes or content part */
    ZEL_XSD_ROLE_TEXT,     /* a type's simple content */
    ZEL_XSD_ROLE_GROUP,    /* a nested group particle filling the same part */
    ZEL_XSD_ROLE_BASE,     /* a type's base type, whose content comes first */
    ZEL_XSD_ROLE_RECORD    /* a group record or choice record: written without tags of its own */
};

#define ZEL_XSD_NO_PRESENCE 0xFFFFFFFFu
/* A member's presence bit: its index, or none because the member always exists. */
#define ZEL_XSD_BIT_INDEX (-1)
#define ZEL_XSD_BIT_ALWAYS (-2)
/* The code an enumeration text outside the list converts to; an optional member keeps it absent. */
#define ZEL_XSD_ENUM_UNKNOWN 0xFFFFFFFFu
/* The one code of an empty type (its one text is the empty one). */
#define ZEL_XSD_EMPTY 0u

typedef struct ZelXsdBindingUnit ZelXsdBindingUnit;

/* A generated enumeration: dense codes from 0. */
typedef struct ZelXsdEnumTable
{
    const char* const* literals;
    uint32_t count;
    const char* unknownName; /* the name of a code outside the list */
    int32_t first = 1;       /* choice kinds: the code of the first alternative */
    ZelBool writeUnknown = ZEL_TRUE; /* a writer gives a code outside the list its unknown name */
    uint32_t unsetCode = ZEL_XSD_ENUM_UNKNOWN; /* what a value that nothing set holds */
    /* An optional member whose text is outside the list is present with the unknown code, so that
       a status the reader does not know never reads as a missing one (which often means OK). */
    ZelBool keepUnknown = ZEL_FALSE;
    /* Choice kinds whose codes leave gaps: the code of each alternative, increasing (first unused). */
    const int32_t* codes = NULL;
} ZelXsdEnumTable;

typedef struct ZelXsdBindingMember
{
    const char* name;      /* element or attribute name; "" for any and text */
    const char* shortName; /* the alternative element name, "" without one */
    const char* ns;        /* the element's namespace, "" when unqualified */
    uint32_t offset;
    uint8_t storage;
    uint8_t repeated; /* a ZelVector of the storage */
    uint8_t role;
    const ZelXsdBindingUnit* unit;       /* HANDLE: the unit of the member's type */
    const ZelXsdEnumTable* enumeration;  /* ENUM */
    const void* descriptor;              /* particle or attribute use that the set callbacks get */
    int32_t bit = ZEL_XSD_BIT_INDEX;     /* presence bit, or ZEL_XSD_BIT_ALWAYS */
    uint32_t groupFirst = 0;             /* GROUP with bit ZEL_XSD_BIT_ALWAYS: it fills members */
    uint32_t groupEnd = 0;               /* [groupFirst, groupEnd) alone; otherwise it merges all */
} ZelXsdBindingMember;

/* An attribute default, preset by the parser's create of an attribute part. */
typedef struct ZelXsdDefaultValue
{
    uint32_t index;
    const char* text;
} ZelXsdDefaultValue;

enum
{
    ZEL_XSD_UNIT_TYPE = 0,
    ZEL_XSD_UNIT_ATTRIBUTES,
    ZEL_XSD_UNIT_CONTENT, /* a content part, or the record of a repeated group */
    ZEL_XSD_UNIT_CHOICE
};

struct ZelXsdBindingUnit
{
    const char* typeName;
    uint8_t kind;
    uint32_t size;
    uint32_t allocatorOffset;
    uint32_t presenceOffset; /* ZEL_XSD_NO_PRESENCE for a type: its parts always exist; a choice's kind */
    uint32_t presenceWords;
    uint32_t memberCount;
    const ZelXsdBindingMember* members;
    ZelSharedPtrDeleter deleter;
    int32_t firstKind = 1; /* a choice's code of its first alternative */
    uint32_t defaultCount = 0;
    const ZelXsdDefaultValue* defaults = NULL;
    uint8_t baseAttributes = 0; /* a type whose base writes its own attributes on this element */
    uint8_t choiceType = 0;     /* a choice record that is a type of its own, written with its tags */
    const int32_t* codes = NULL; /* a choice's codes when they leave gaps: one per alternative, increasing */
    /* The members that always exist, groups aside, in member order: what a new body builds. The
       generator lists them; -1 (a unit written by hand) has the runtime look at every member. */
    int32_t alwaysCount = -1;
    const uint32_t* always = NULL;
    /* The members that may own storage (repeated ones, texts, records, buffers), groups aside, in
       member order: what a dropped body visits. -1 has the runtime look at every member. */
    int32_t owningCount = -1;
    const uint32_t* owning = NULL;
    /* Children compare their namespace with the caller's namespace in scope, not with the one this
       element declares, and a content part reads no namespace to declare: the schemas whose writers
       hand both namespaces on as they received them. */
    uint8_t callerScope = 0;
    /* Under an empty name a type with attributes still writes its content, without them: the
       vocabularies that embed a record's children in an element of their own. Otherwise such a
       type writes nothing there, since its attributes have no element to go on. */
    uint8_t emptyNameContent = 0;
    /* A text or vector setter whose copy fails still answers NULL, but leaves the member present and
       empty instead of as it was: the records whose readers take a failed set as a blank field. */
    uint8_t failedStoreLeavesEmpty = 0;
    /* Mixed text goes out after the children rather than before them: the records whose kept markup
       leads their text. */
    uint8_t textAfterContent = 0;
    /* A constructor's copy of a given text or vector keeps that value's allocator, not the body's
       (a C text, which has none, is copied with the body's): the records whose constructors copy
       their arguments as the arguments' own copy would. */
    uint8_t givenValuesKeepAllocator = 0;
};

/* ---- bodies and handles ---- */

/* A body with only its allocator set and no member present; NULL when allocation fails. Members
   that always exist are zero bytes here: construct them before the body goes behind a handle. */
void* ZelXsdBodyAlloc(const ZelXsdBindingUnit* unit, ZelAllocator* allocator);
/* A body with its default value: a type's parts are built too. */
void* ZelXsdBodyNew(const ZelXsdBindingUnit* unit, ZelAllocator* allocator);
/* Copies the present members; on failure what was copied is destructed and false returned. */
ZelBool ZelXsdBodyConstructCopy(const ZelXsdBindingUnit* unit, void* destination, const void* source);
void ZelXsdBodyDestruct(const ZelXsdBindingUnit* unit, void* body);
/* The deleter's work: destruct, then free the body. */
void ZelXsdBodyDelete(const ZelXsdBindingUnit* unit, void* body, ZelAllocator* allocator);

ZelSharedPtr* ZelXsdHandleConstruct(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, void* body,
                                    ZelAllocator* allocator);
ZelSharedPtr* ZelXsdHandleConstructDefault(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle,
                                           ZelAllocator* allocator);
/* The body of a handle that holds it alone, given up without its deleter running: for a caller that
   wraps it later. */
void* ZelXsdHandleTakeBody(ZelSharedPtr* handle);
ZelBool ZelXsdHandleMakeExclusive(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle);
/* The same for a handle whose unit the caller does not hold, over a body that is a vector of
   handles and the allocator alone (a type whose whole content is a repeated choice); the copy shares
   the vector's handles. A body with presence words after these is not of this form. */
ZelBool ZelXsdHandleVectorMakeExclusive(ZelSharedPtr* handle);
/* A new handle over a copy whose handles are deep copies in turn: nothing is shared. */
ZelSharedPtr* ZelXsdHandleConstructDeepCopy(const ZelXsdBindingUnit* unit, ZelSharedPtr* destination,
                                            const ZelSharedPtr* source);
ZelVector<ZelSharedPtr>* ZelXsdVectorConstructDeepCopy(const ZelXsdBindingUnit* unit,
                                                       ZelVector<ZelSharedPtr>* destination,
                                                       const ZelVector<ZelSharedPtr>* source);
ZelBool ZelXsdHandleEqual(const ZelSharedPtr* a, const ZelSharedPtr* b);
/* The first presence word (a choice record's kind); 0 without a body. */
uint32_t ZelXsdHandleGetPresence(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle);
/* A choice record's kind, 0 without a body. */
int32_t ZelXsdHandleGetKind(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle);
ZelAllocator* ZelXsdHandleGetAllocator(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle);
/* Readers for callers that hold a handle but not its unit; they rely on the generated layouts.
   The first 32-bit member of the body: a choice record's kind (0 without a body). */
int32_t ZelXsdGetValueKind(const ZelSharedPtr* handle);
/* The text of a type whose content is a text (its body starts with it): NULL without a body, ""
   for an empty text. */
const char* ZelXsdGetContentCStr(const ZelSharedPtr* handle);
/* The member's storage in the body, or NULL without a body or while the member is absent. */
const void* ZelXsdHandleGetMember(const ZelXsdBindingUnit* unit, const ZelSharedPtr* handle, uint32_t index);
/* The same for a member of one of a type's parts; never detaches. */
const void* ZelXsdHandleGetPartMember(const ZelXsdBindingUnit* type, const ZelSharedPtr* handle, uint32_t part,
                                      uint32_t index);

/* The member of a type's part, after the type and then the part have been made exclusive, so that
   the caller may change what it points to; NULL without a body, while the member is absent, or when
   a copy cannot be made. */
void* ZelXsdGetPartMemberExclusive(const ZelXsdBindingUnit* type, ZelSharedPtr* handle, uint32_t part,
                                   uint32_t index);

/* ---- setters ---- */

/* Makes the handle exclusive, then assigns the member or constructs it and sets its bit. The
   value has the member's storage type (a whole vector for a repeated member). Returns the stored
   member, or NULL with nothing changed (a member that could not be constructed stays absent), or,
   under failedStoreLeavesEmpty, with a text or vector member present and empty. */
void* ZelXsdSetMember(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index, const void* value);
/* String members from NUL-terminated text; NULL reads as "". */
void* ZelXsdSetMemberCStr(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index, const char* text);
/* The same through a type: NULL for an empty handle; the type and then its part are made exclusive. */
void* ZelXsdSetPartMember(const ZelXsdBindingUnit* type, ZelSharedPtr* handle, uint32_t part, uint32_t index,
                          const void* value);
void* ZelXsdSetPartMemberCStr(const ZelXsdBindingUnit* type, ZelSharedPtr* handle, uint32_t part, uint32_t index,
                              const char* text);

/* A new default body with the listed members set (where, values and cstrMask as below); NULL, with
   nothing kept, when anything fails. Under the unit's givenValuesKeepAllocator (the part's, for a
   member of a part) a text or vector value is copied with its own allocator. */
void* ZelXsdBodyNewWith(const ZelXsdBindingUnit* unit, ZelAllocator* allocator, uint32_t count, const uint32_t* where,
                        const void* const* values, uint32_t cstrMask);
/* Marks every member absent without destructing any; returns the body. */
void* ZelXsdBodyClearPresence(const ZelXsdBindingUnit* unit, void* body);

/* A new default value with the listed members set: where[i] is (part + 1) << 16 | (index + 1) for
   a member of a type's part, index + 1 for the unit's own; bit i of cstrMask marks NUL-terminated
   text. NULL, with the handle left unbuilt, when anything fails. */
ZelSharedPtr* ZelXsdConstructWith(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, ZelAllocator* allocator,
                                  uint32_t count, const uint32_t* where, const void* const* values,
                                  uint32_t cstrMask);

/* A new choice record holding a copy of the value as alternative index (with the value's allocator
   under the unit's givenValuesKeepAllocator); NULL on failure. */
ZelSharedPtr* ZelXsdChoiceConstruct(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index,
                                    const void* value, ZelAllocator* allocator);
ZelSharedPtr* ZelXsdChoiceConstructCStr(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle, uint32_t index,
                                        const char* text, ZelAllocator* allocator);

/* ---- writers (the element writer calling convention) ---- */

/* The namespace an element of `ns` declares under `nsInScope` (NULL for none): "" when it is the one in
   scope, else `ns`. */
const char* ZelXsdNamespaceToDeclare(const char* nsInScope, const char* ns);

/* A type: with an empty name its content alone, or nothing for a type with attributes unless its
   unit says emptyNameContent. Children in the namespace in scope declare nothing. */
ZelBool ZelXsdWriteType(const ZelXsdBindingUnit* unit, const ZelSharedPtr* value, ZEL_XSD_WRITER_ARGS_);
/* A part: the present attributes (" name=\"value\"") or the present content members; a choice
   record its chosen alternative. False when any of them cannot be written. */
ZelBool ZelXsdWritePart(const ZelXsdBindingUnit* unit, const ZelSharedPtr* value, ZEL_XSD_WRITER_ARGS_);
/* Each element in order, stopping with false at the first that cannot be written. */
ZelBool ZelXsdWriteVector(const ZelXsdBindingUnit* unit, const ZelVector<ZelSharedPtr>* value, ZEL_XSD_WRITER_ARGS_);
/* One member of a content part or choice record as its element (or, for kept children, their
   texts), whatever its presence bit; value is the member's storage. */
ZelBool ZelXsdWriteMember(const ZelXsdBindingUnit* unit, uint32_t index, const void* value, const char* nsInScope,
                          uint32_t options, ZelString* output);

/* ---- enumerations ---- */

/* One code as an element of that name, or its bare literal for an empty name. */
ZelBool ZelXsdWriteEnum(const ZelXsdEnumTable* table, const uint32_t* value, ZEL_XSD_WRITER_ARGS_);

const char* ZelXsdEnumGetName(const ZelXsdEnumTable* table, uint32_t value);
/* The literal alone; NULL and nothing appended for a code outside the list. */
ZelString* ZelXsdWriteEnumContent(const ZelXsdEnumTable* table, uint32_t value, ZelString* output);
/* A choice kind's name: literals[kind - first] (or the literal of the listed code), the unknown name
   for 0 and any code that names no alternative. */
const char* ZelXsdChoiceKindName(const ZelXsdEnumTable* table, int32_t kind);
/* Exact match; no match leaves the value unchanged and gives false. */
ZelBool ZelXsdEnumFromString(const ZelXsdEnumTable* table, const char* text, uint32_t* value);
ZelBool ZelXsdEnumValidate(const ZelXsdEnumTable* table, const ZelString* text);
void ZelXsdEnumConvert(const ZelXsdEnumTable* table, void* value, const ZelString* text);
/* Every empty type's conversion: the empty text stores ZEL_XSD_EMPTY, any other stores nothing. */
void ZelXsdEmptyConvXml2C(void* value, const ZelString* text);

template <const ZelXsdEnumTable* E>
ZelBool ZelXsdEnumValidate_(const void*, const ZelString* text)
{
    return ZelXsdEnumValidate(E, text);
}

template <const ZelXsdEnumTable* E>
void ZelXsdEnumConvert_(void* value, const ZelString* text)
{
    ZelXsdEnumConvert(E, value, text);
}

/* Lenient enumerations: every text passes the check, and one outside the list leaves the value as
   it was created (code 0). */
template <const ZelXsdEnumTable* E>
ZelBool ZelXsdEnumValidateAny_(const void*, const ZelString*)
{
    return ZEL_TRUE;
}

template <const ZelXsdEnumTable* E>
void ZelXsdEnumConvertKnown_(void* value, const ZelString* text)
{
    uint32_t code;
    if (ZelXsdEnumFromString(E, ZelStringCStr(text), &code))
        *static_cast<uint32_t*>(value) = code;
}

/* ---- descriptor callbacks ---- */

/* Values of types, parts and groups: a heap handle holding a default value. */
void* ZelXsdHolderCreate(const ZelXsdBindingUnit* unit, ZelAllocator* allocator);
/* While report is set (per thread), the next holder is created with its parts and base (a content
   part's required records) left empty and its unit stored in *report when any was; whoever asked fills them
   with ZelXsdHolderFillParts before the value is seen or handed on. Inline: the parser asks for every
   frame of a type or group. */
extern thread_local constinit const ZelXsdBindingUnit** gZelXsdPartsLeftOut;
inline void ZelXsdBindingReportPartsLeftOut(const ZelXsdBindingUnit** report)
{
    gZelXsdPartsLeftOut = report;
}
/* Builds every part or required record the holder still lacks as its default; false on failure. */
ZelBool ZelXsdHolderFillParts(const ZelXsdBindingUnit* unit, void* value);
void ZelXsdHolderDestroy(void* value, ZelAllocator* allocator);
ZelBool ZelXsdHolderSet(void* value, void* child); /* handle assignment */
/* The child descriptor picks the member; the holder is made exclusive before the store. */
ZelBool ZelXsdUnitSet(const ZelXsdBindingUnit* unit, void* value, void* child, const void* descriptor);
/* The same with the member index the generator recorded in the descriptor, which is checked against
   the unit and looked up as above when it names another member (or is ZEL_XSD_NO_MEMBER). */
ZelBool ZelXsdUnitSetAt(const ZelXsdBindingUnit* unit, void* value, void* child, const void* descriptor,
                        uint32_t memberHint);

template <const ZelXsdBindingUnit* U>
void* ZelXsdHolderCreate_(ZelAllocator* allocator)
{
    return ZelXsdHolderCreate(U, allocator);
}

/* The parser's attribute part: the unit's defaults preset, each present. */
void* ZelXsdHolderCreateWithDefaults(const ZelXsdBindingUnit* unit, ZelAllocator* allocator);
template <const ZelXsdBindingUnit* U>
void* ZelXsdHolderCreateWithDefaults_(ZelAllocator* allocator)
{
    return ZelXsdHolderCreateWithDefaults(U, allocator);
}

template <const ZelXsdBindingUnit* U>
ZelBool ZelXsdUnitSet_(void* value, void* child, const ZelXsdParticleDescriptor* descriptor)
{
    return ZelXsdUnitSetAt(U, value, child, descriptor,
                           descriptor ? descriptor->memberHint : ZEL_XSD_NO_MEMBER);
}

/* A type whose body is its content's record takes the parsed content over whole. */
inline ZelBool ZelXsdHolderAdopt_(void* value, void* child, const ZelXsdParticleDescriptor*)
{
    return ZelXsdHolderSet(value, child);
}

template <const ZelXsdBindingUnit* U>
ZelBool ZelXsdUnitSetAttribute_(void* value, void* child, const ZelXsdAttributeUseDescriptor* descriptor)
{
    return ZelXsdUnitSetAt(U, value, child, descriptor,
                           descriptor ? descriptor->memberHint : ZEL_XSD_NO_MEMBER);
}

/* The text of a mixed type's value, where its character data is appended; NULL when the value
   cannot be made exclusive. */
ZelString* ZelXsdUnitText(const ZelXsdBindingUnit* unit, void* value);
template <const ZelXsdBindingUnit* U>
ZelString* ZelXsdUnitText_(void* value)
{
    return ZelXsdUnitText(U, value);
}

/* A nested group's value is a holder of the same part: its present members move up. */
ZelBool ZelXsdUnitMerge(const ZelXsdBindingUnit* unit, void* value, void* child);
ZelBool ZelXsdUnitMergeRange(const ZelXsdBindingUnit* unit, void* value, void* child, uint32_t first, uint32_t end);
template <const ZelXsdBindingUnit* U>
ZelBool ZelXsdUnitMerge_(void* value, void* child)
{
    return ZelXsdUnitMerge(U, value, child);
}

/* While set (per thread), the set callbacks may take a text or vector out of their child instead of
   copying it: for the parser, which destroys each child it hands over. Inline: it is set and cleared
   around every value the parser hands up. */
extern thread_local constinit bool gZelXsdTakeChild;
inline void ZelXsdBindingSetTakeChild(ZelBool take)
{
    gZelXsdTakeChild = take != ZEL_FALSE;
}

/* Unsigned 32-bit numbers read in C notation (a "0x" prefix hexadecimal, a leading 0 octal), checked as
   decimal where the parser checks values; written in decimal. */
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUintCBase;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelUintCBase;
/* The same for unsigned 16-bit numbers, which keep the low 16 bits. */
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUint16CBase;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelUint16CBase;

/* Values of one occurrence or of a repeated particle, per storage kind. */
void* ZelXsdValueCreate(uint32_t storage, uint8_t repeated, ZelAllocator* allocator);
void ZelXsdValueDestroy(uint32_t storage, uint8_t repeated, void* value, ZelAllocator* allocator);
/* One finished occurrence: assigned, or appended when repeated. */
ZelBool ZelXsdValueSet(uint32_t storage, uint8_t repeated, void* value, void* child);

template <uint32_t S, uint8_t R>
void* ZelXsdValueCreate_(ZelAllocator* allocator)
{
    return ZelXsdValueCreate(S, R, allocator);
}

/* A parser cell of an enumeration whose unset values hold the first literal (a text outside its
   list stores nothing in it). */
void* ZelXsdEnumValueCreateAtFirst(ZelAllocator* allocator);

template <uint32_t S, uint8_t R>
void ZelXsdValueDestroy_(void* value, ZelAllocator* allocator)
{
    ZelXsdValueDestroy(S, R, value, allocator);
}

template <uint32_t S, uint8_t R>
ZelBool ZelXsdValueSet_(void* value, void* child)
{
    return ZelXsdValueSet(S, R, value, child);
}

/* ---- parse entry points ---- */

/* NULL for absent data or allocator, or when the parse fails; the caller owns the holder. */
ZelSharedPtr* ZelXsdBindingParse(ZelXsdRootCell* rootCell, const void* data, size_t length, uint32_t options,
                                 ZelAllocator* allocator);
/* The runtime's one-shot parse with options 0. */
ZelSharedPtr* ZelXsdBindingParseBuffer(ZelXsdRootCell* rootCell, const void* data, size_t length,
                                       ZelAllocator* allocator);
ZelSharedPtr* ZelXsdBindingParseBufferCStr(ZelXsdRootCell* rootCell, const char* text, ZelAllocator* allocator);
/* Releases the handle and frees the holder. */
void ZelXsdBindingDelete(ZelSharedPtr* result);

/* ---- names the hand-written modules over the bindings use ---- */

/* A root value the parser allocated: released, then its holder returned to the allocator. */
inline void ZelXsdRootValueDestroy(ZelSharedPtr* root)
{
    ZelXsdBindingDelete(root);
}

/* A new count block over the object, use and weak counts 1; NULL when it cannot be allocated. */
inline ZelSharedPtr* ZelSharedPtrConstructWithDeleter(ZelSharedPtr* handle, void* object, ZelSharedPtrDeleter deleter,
                                                      ZelAllocator* allocator)
{
    return ZelSharedPtrConstruct(handle, object, deleter, allocator);
}

/* A type's body wrapped in a value handle with the unit's deleter. */
inline ZelSharedPtr* ZelSharedPtr_ZelXsdTypeRecordConstruct(const ZelXsdBindingUnit* unit, ZelSharedPtr* handle,
                                                            void* record, ZelAllocator* allocator)
{
    return ZelXsdHandleConstruct(unit, handle, record, allocator);
}

/* Appends a shared copy (use count raised); a full vector doubles, an empty one starts at 2. */
inline ZelBool ZelVector_ZelSharedPtrPushBack(ZelVector<ZelSharedPtr>* vector, const ZelSharedPtr* handle)
{
    return ZelVectorPushBack(vector, handle);
}

inline ZelBool ZelVector_ZelSharedPtrReserve(ZelVector<ZelSharedPtr>* vector, size_t count)
{
    return ZelVectorReserve(vector, count);
}

#endif
