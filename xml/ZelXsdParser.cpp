#include "xml/ZelXsdParser.h"

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelVector.h"
#include "xml/ZelXsdBinding.h"
#include "xml/ZelXsdSimpleType.h"

#include <emmintrin.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <tuple>
#include <utility>

static std::atomic<int> gZelXsdParserCategory{-1};

#define XSD_LOG_(level, ...) ZEL_LOG((level), gZelXsdParserCategory, __VA_ARGS__)
#define XSD_ERROR_(...) XSD_LOG_(ZEL_LOGLEVEL_ERROR, __VA_ARGS__)
#define XSD_WARNING_(...) XSD_LOG_(ZEL_LOGLEVEL_WARNING, __VA_ARGS__)
/* Debug lines are per element: whether they are wanted is asked once per parse call, so that a
   level that is off costs neither the call nor the formatting of its arguments. */
static thread_local bool tDebug_ = false;
#define XSD_DEBUG_(...)                                   \
    do                                                    \
    {                                                     \
        if (tDebug_)                                      \
            XSD_LOG_(ZEL_LOGLEVEL_DEBUG, __VA_ARGS__);    \
    } while (0)

enum
{
    FRAME_PARTICLE_ = 0,
    FRAME_CHOICE_ = 1,
    FRAME_SEQUENCE_ = 2,
    FRAME_ALL_ = 3,
    FRAME_COMPLEX_ = 4,
    FRAME_SIMPLE_ = 5,
    FRAME_ATTRIBUTE_SET_ = 6,
    FRAME_ATTRIBUTE_ = 7
};

/* Start results. */
enum
{
    START_FINISHED_ = 0, /* pop this frame and offer the element to the one below */
    START_TAKEN_ = 1,
    START_CAPTURED_ = 2, /* taken as text; the element record is not kept */
    START_ERROR_ = 3,
    START_INVALID_ = 4 /* a validation failure under the strict option */
};

enum Match_
{
    MATCH_,
    SKIP_,
    FAIL_
};

/* Element records kept for reuse, with the storage of their strings. */
#define FREE_ELEMENTS_MAX_ 32

struct ZelXsdStackFrame
{
    uint32_t kind;
    void* value;
    ZelXsdParser* parser; /* NULL once off the stack */
    ZelAllocator* allocator;
    const void* descriptor;
    /* particle */
    ZelXsdElementInfo* element; /* owned */
    uint32_t occurrences;
    uint8_t hookRoot;
    uint8_t elementOpen;
    /* choice */
    uint8_t matched;
    /* An element's frame that stands for the group member referring to it: the occurrences the
       member's own frame would count, 0 or 1. */
    uint8_t referenceOccurrences;
    /* sequence */
    uint32_t position;
    /* all */
    uint32_t* counts;
    uint32_t lastIndex;
    /* complex type */
    uint32_t phase;
    const char* elementName;
    ZelXsdElementHandler handler;
    /* simple type */
    uint32_t nesting;
    uint8_t capture;
    /* A particle that only passes its child's holder on: created when first needed, or the child's
       holder taken over as it stands. */
    uint8_t deferred;
    /* A hook took an occurrence this frame held, keeping it out of the value. */
    uint8_t keptOut;
    /* An element of one simple value (see DirectParticle_): 1, and 2 once the value its end converts
       is the frame's own, in place of a copy into a cell of the particle's. */
    uint8_t direct;
    /* The particle a frame stands for too: a group frame's for its type's content particle (see
       StartContent_), whose occurrences the group frame counts, and a base type's frame's for its base
       particle (see PushBaseChain_); an element's frame's for the group
       member referring to it (see StartReferenced_), whose occurrences referenceOccurrences counts. */
    const ZelXsdParticleDescriptor* absorbed;
    /* An element's frame that stands for the choice around it too (see StartChosen_): the choice, whose
       holder the element's end makes, fills and hands to the particle below. */
    const ZelXsdModelGroupDescriptor* chosenIn;
    /* The type's content particle that choice is (see StartContent_), which its frame stood for. */
    const ZelXsdParticleDescriptor* chosenFor;
    /* A type holder created without its parts: their unit, until the parts are filled. */
    const ZelXsdBindingUnit* partsLeftOut;
    /* An element of simple type reads its text into this particle frame, without a frame of its
       own: the type while the element is open, and the value its end converts the text into. */
    const ZelXsdSimpleTypeDescriptor* simpleType;
    void* simpleValue;
    /* group: the name table of a wide group, once looked up */
    uint8_t tableKnown;
    /* A type's content group whose holder went into the type's part as the group started (see
       ContentInPlace_): the value is that part's handle in the type's body. */
    uint8_t inPlace;
    const struct GroupTable_* table;
    /* A sequence's frame that stands for the frame of the member element it reads too, an element of
       one simple value (see StartHeld_), or a repeated choice's particle frame for the element of its
       member and the choice (see StartHeldChosen_): that member while the element is open, whose
       record, simple type, value and text are then this frame's. */
    const ZelXsdParticleDescriptor* heldMember;
    /* What a reused frame keeps: everything above starts afresh as zero bytes (see FrameCreate_). */
    ZelString text; /* constructed for every frame, so that a reused frame keeps its storage */
    ZelXsdStackFrame* nextFree;
    /* simpleValue of a generated vocabulary's enumeration or text, set when used (see SimpleOpen_) */
    union
    {
        uint64_t code;
        ZelString text;
    } simpleLocal;
};

/* Read at every plain attribute and simple element: a constant after start-up, not a call. */
static ZelAllocator* const gArenaAllocator_ = ZelXsdArenaAllocator();

static inline ZelAllocator* ArenaAllocator_()
{
    return gArenaAllocator_;
}

/* Text storage a frame keeps for its next use; more goes back with the value. */
#define FRAME_TEXT_KEPT_ 4096

static const ZelXsdParticleDescriptor* Particle_(const ZelXsdStackFrame* f)
{
    return static_cast<const ZelXsdParticleDescriptor*>(f->descriptor);
}

static const ZelXsdModelGroupDescriptor* Group_(const ZelXsdStackFrame* f)
{
    return static_cast<const ZelXsdModelGroupDescriptor*>(f->descriptor);
}

static const ZelXsdComplexTypeDescriptor* Complex_(const ZelXsdStackFrame* f)
{
    return static_cast<const ZelXsdComplexTypeDescriptor*>(f->descriptor);
}

static const ZelXsdSimpleTypeDescriptor* Simple_(const ZelXsdStackFrame* f)
{
    return static_cast<const ZelXsdSimpleTypeDescriptor*>(f->descriptor);
}

static const ZelXsdModelGroupDescriptor* ParticleGroup_(const ZelXsdParticleDescriptor* p)
{
    return p->kind == ZEL_XSD_PARTICLE_GROUP ? *p->modelGroup : *p->modelGroup2;
}

static const ZelXsdElementDescriptor* ParticleElement_(const ZelXsdParticleDescriptor* p)
{
    if (p->kind == ZEL_XSD_PARTICLE_ELEMENT)
        return p->element;
    if (p->kind == ZEL_XSD_PARTICLE_ELEMENT_REF)
        return ParticleElement_(*p->referencedParticle);
    return NULL;
}

/* While parsing, the text handler does nothing with empty text: the tokenizer keeps it then. In
   the other states every text event counts (it logs, fails or resets), so it is handed on. */
static inline void SetState_(ZelXsdParser* parser, int32_t state)
{
    parser->state = state;
    parser->tokenizer.skipEmptyText = state == ZEL_XSD_STATE_PARSING;
}

static unsigned long Line_(const ZelXsdParser* parser)
{
    return parser->tokenizer.line;
}

static unsigned long Column_(const ZelXsdParser* parser)
{
    return parser->tokenizer.column;
}

/* A string that only points at bytes it does not own: for lookups, never destructed. */
static ZelString View_(const char* bytes, uint32_t length)
{
    ZelString s = {NULL, const_cast<char*>(bytes), length, length};
    return s;
}

/* ZelStringAssign into a text that holds no block yet, for the many element and attribute texts a
   parse converts: a block of exactly the text's size, as the library cuts for an empty text,
   without its calls. False, with the text untouched, where the library's assign should answer. */
static inline bool AssignFresh_(ZelString* s, const ZelString* from)
{
    const uint32_t n = from->size;
    if (s->data != NULL || s->capacity != 0 || n == 0 || (uint64_t)n + 1 > s->allocator->maxAllocationSize)
        return false;
    char* block = static_cast<char*>(ZelAllocatorAllocate(s->allocator, (size_t)n + 1));
    if (block == NULL)
        return false;
    ZelXmlCopyBytes(block, from->data, n);
    block[n] = 0;
    s->data = block;
    s->size = n;
    s->capacity = n;
    return true;
}

/* The records' strings keep their blocks between elements, so a copy mostly fits where the last
   one was. Only for strings that own their storage (never a view): capacity then means a block. */
static inline ZelBool AssignKept_(ZelString* s, const ZelString* from)
{
    const uint32_t n = from->size;
    if (n == 0 || n > s->capacity)
        return ZelStringAssign(s, from) != NULL;
    ZelXmlCopyBytes(s->data, from->data, n);
    s->size = n;
    s->data[n] = 0;
    return ZEL_TRUE;
}

static inline ZelBool AppendKept_(ZelString* s, const ZelString* from)
{
    const uint32_t n = from->size;
    if (n == 0 || n > s->capacity - s->size)
        return ZelStringAppend(s, from) != NULL;
    ZelXmlCopyBytes(s->data + s->size, from->data, n);
    s->size += n;
    s->data[s->size] = 0;
    return ZEL_TRUE;
}

/* Prefix before the first colon, local name from there to the next colon. Every end tag asks: a
   name of at most 16 bytes in a block of at least 16 is looked at once, without the library's call. */
static void SplitName_(const char* name, uint32_t size, uint32_t capacity, const char** local,
                       uint32_t* localLength, uint32_t* prefixLength)
{
    if (size <= 16 && capacity >= 15)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
        const unsigned colons =
            (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))) & ((1u << size) - 1);
        if (colons == 0)
        {
            *local = name;
            *localLength = size;
            *prefixLength = 0;
            return;
        }
        const uint32_t first = (uint32_t)__builtin_ctz(colons);
        const unsigned rest = colons & (colons - 1);
        *prefixLength = first;
        *local = name + first + 1;
        *localLength = (rest != 0 ? (uint32_t)__builtin_ctz(rest) : size) - (first + 1);
        return;
    }
    const char* colon = static_cast<const char*>(memchr(name, ':', size));
    if (colon == NULL)
    {
        *local = name;
        *localLength = size;
        *prefixLength = 0;
        return;
    }
    *prefixLength = (uint32_t)(colon - name);
    *local = colon + 1;
    const char* end = name + size;
    const char* next = static_cast<const char*>(memchr(*local, ':', (size_t)(end - *local)));
    *localLength = (uint32_t)((next ? next : end) - *local);
}

/* SplitName_ and ZelXsdNameHashLen of the local name in one pass over a start tag's name. */
static inline uint32_t SplitNameHashed_(const char* name, uint32_t size, const char** local,
                                        uint32_t* localLength, uint32_t* prefixLength)
{
    uint32_t h = 0, i = 0;
    for (; i < size && name[i] != ':'; ++i)
        h = h * 33u + (uint32_t)(int32_t)(int8_t)name[i];
    if (i == size)
    {
        *local = name;
        *localLength = size;
        *prefixLength = 0;
        return h;
    }
    *prefixLength = i;
    const uint32_t start = ++i;
    for (h = 0; i < size && name[i] != ':'; ++i)
        h = h * 33u + (uint32_t)(int32_t)(int8_t)name[i];
    *local = name + start;
    *localLength = i - start;
    return h;
}

/* ---- element records ---- */

static ZelXsdElementInfo* ElementAcquire_(ZelXsdParser* parser)
{
    ZelXsdElementInfo* info = parser->freeElements;
    if (info != NULL)
    {
        parser->freeElements = info->nextFree;
        --parser->freeElementCount;
    }
    else
    {
        info = ZelAllocatorNew_<ZelXsdElementInfo>(parser->allocator);
        if (info == NULL)
            return NULL;
        memset(info, 0, sizeof *info);
        ZelStringConstructDefault(&info->name, parser->allocator);
        /* localName and prefix are views into name (see StartElemHdlr): never destructed. */
        ZelStringConstructDefault(&info->defaultNamespace, parser->allocator);
        ZelStringConstructDefault(&info->ns, parser->allocator);
        ZelStringConstructDefault(&info->matchNamespaceKept, parser->allocator);
        info->parser = parser;
        info->allocator = parser->allocator;
    }
    info->nextFree = NULL;
    info->localNameHash = 0;
    info->hasPrefix = 0;
    info->attributeCount = 0;
    info->hasDefaultNamespace = 0;
    info->namespaceResolved = 0;
    info->matchNamespaceKnown = 0;
    info->matchNamespace = NULL;
    info->equalNamespace = NULL;
    return info;
}

static void ElementDestroy_(ZelXsdElementInfo* info)
{
    for (uint32_t i = 0; i < info->attributeCapacity; ++i)
    {
        ZelStringDestruct(&info->attributes[i].name);
        ZelStringDestruct(&info->attributes[i].value);
    }
    if (info->attributes)
        ZelAllocatorDeallocate(info->allocator, info->attributes, info->attributeCapacity * sizeof(ZelXsdAttribute));
    if (info->hasPrefixMap)
        ZelHashMapDestruct(&info->prefixMap);
    ZelStringDestruct(&info->name);
    ZelStringDestruct(&info->defaultNamespace);
    ZelStringDestruct(&info->ns);
    ZelStringDestruct(&info->matchNamespaceKept);
    ZelAllocatorDeallocate(info->allocator, info, sizeof *info);
}

/* Apart: few elements declare prefixes, and the map's loop inline would make every frame's drop
   save registers for it. A reused record keeps its empty map, which needs no clearing. */
static __attribute__((noinline)) void ElementClearPrefixes_(ZelXsdElementInfo* info)
{
    ZelHashMapClear(&info->prefixMap);
}

static void ElementKeep_(ZelXsdElementInfo* info)
{
    ZelXsdParser* parser = info->parser;
    if (parser->freeElementCount >= FREE_ELEMENTS_MAX_)
    {
        ElementDestroy_(info);
        return;
    }
    if (info->hasPrefixMap && ZelHashMapSize(&info->prefixMap) != 0)
        ElementClearPrefixes_(info);
    info->nextFree = parser->freeElements;
    parser->freeElements = info;
    ++parser->freeElementCount;
}

/* Most frames and events hold no record: the test stays inline at the caller. */
static inline void ElementRelease_(ZelXsdElementInfo* info)
{
    if (info != NULL)
        ElementKeep_(info);
}

static ZelBool ElementAddAttribute_(ZelXsdElementInfo* info, const ZelString* name, const ZelString* value)
{
    if (info->attributeCount == info->attributeCapacity)
    {
        uint32_t capacity = info->attributeCapacity ? info->attributeCapacity * 2 : 2;
        ZelXsdAttribute* grown =
            static_cast<ZelXsdAttribute*>(ZelAllocatorAllocate(info->allocator, capacity * sizeof(ZelXsdAttribute)));
        if (grown == NULL)
            return ZEL_FALSE;
        if (info->attributes)
        {
            memcpy((void*)grown, (void*)info->attributes, info->attributeCapacity * sizeof(ZelXsdAttribute));
            ZelAllocatorDeallocate(info->allocator, info->attributes,
                                   info->attributeCapacity * sizeof(ZelXsdAttribute));
        }
        for (uint32_t i = info->attributeCapacity; i < capacity; ++i)
        {
            ZelStringConstructDefault(&grown[i].name, info->allocator);
            ZelStringConstructDefault(&grown[i].value, info->allocator);
        }
        info->attributes = grown;
        info->attributeCapacity = capacity;
    }
    ZelXsdAttribute* a = &info->attributes[info->attributeCount];
    if (!AssignKept_(&a->name, name) || !AssignKept_(&a->value, value))
        return ZEL_FALSE;
    a->nameHash = ZelXsdNameHashLen(ZelStringCStr(name), name->size);
    ++info->attributeCount;
    return ZEL_TRUE;
}

static ZelBool ElementAddPrefix_(ZelXsdElementInfo* info, const char* prefix, uint32_t length, const ZelString* uri)
{
    if (!info->hasPrefixMap)
    {
        if (ZelHashMapConstruct(&info->prefixMap, ZelStringHash, 2, info->allocator, info->allocator) == NULL)
            return ZEL_FALSE;
        info->hasPrefixMap = 1;
    }
    ZelHashMapEntry<ZelString, ZelString> entry;
    if (ZelStringConstructCStrLen(&entry.key, prefix, length, info->allocator) == NULL)
        return ZEL_FALSE;
    entry.value = *uri;
    /* The map copies key and value; the first declaration of a prefix stays. */
    ZelBool ok = ZelHashMapInsert(&info->prefixMap, &entry).first != NULL;
    ZelStringDestruct(&entry.key);
    return ok;
}

static const ZelString* ElementFindPrefix_(const ZelXsdElementInfo* info, const char* prefix, uint32_t length)
{
    if (!info->hasPrefixMap)
        return NULL;
    ZelString key = View_(prefix, length);
    auto* map = const_cast<ZelHashMap<ZelString, ZelString>*>(&info->prefixMap);
    auto* node = ZelHashMapFind(map, &key);
    return node == ZelHashMapEnd(map) ? NULL : &node->element.value;
}

static uint32_t ElementDeclarationCount_(const ZelXsdElementInfo* info)
{
    return info->attributeCount + (info->hasPrefixMap ? ZelHashMapSize(&info->prefixMap) : 0);
}

/* ---- frames ---- */

/* A frame's text is its own block or none: emptied inline, as every frame's end and reuse does. */
static inline void TextClear_(ZelString* text)
{
    text->size = 0;
    if (text->capacity != 0)
        text->data[0] = 0;
}

static void FrameRelease_(ZelXsdParser* parser, ZelXsdStackFrame* f)
{
    if (f->text.capacity > FRAME_TEXT_KEPT_)
    {
        ZelStringDestruct(&f->text);
        ZelStringConstructDefault(&f->text, parser->allocator);
    }
    else
        TextClear_(&f->text);
    if (parser->freeFrameCount >= ZEL_XSD_FRAMES_MAX)
    {
        ZelStringDestruct(&f->text);
        ZelAllocatorDeallocate(parser->allocator, f, sizeof *f);
        return;
    }
    f->nextFree = parser->freeFrames;
    parser->freeFrames = f;
    ++parser->freeFrameCount;
}

/* The value callbacks of a single value of each storage kind that a simple element's own value can
   stand for: the particle's cell would only be a copy of it, read by the parent's store as it is. */
template <uint32_t S>
static bool IsValuePair_(const ZelXsdParticleDescriptor* p)
{
    return p->set == ZelXsdValueSet_<S, 0> && p->destroy == ZelXsdValueDestroy_<S, 0>;
}

template <uint32_t... S>
static bool IsAnyValuePair_(const ZelXsdParticleDescriptor* p, std::integer_sequence<uint32_t, S...>)
{
    return (IsValuePair_<S>(p) || ...);
}

/* What a descriptor's constant fields decide (with the other descriptors it is asked with), asked
   for every element or frame: each thread remembers the answers for the descriptors met lately. A
   document meets a few dozen, and with one slot each two of them often took a slot from each other
   at every element: a set holds two, the one met last first, and there are twice as many sets as a
   document meets descriptors, so that where its descriptors lie in memory seldom makes three of them
   share one. All the descriptors asked with choose the set, as a group asked with each of its members
   would otherwise keep the answer of one. */
template <auto Answer, typename D, typename... More>
static inline auto Remembered_(const D* d, const More*... more)
{
    using Answer_ = decltype(Answer(d, more...));
    struct Slot
    {
        const D* descriptor;
        std::tuple<const More*...> more;
        Answer_ answer;
    };
    constexpr unsigned kSetBits = 6;
    static thread_local Slot tSlots[1u << kSetBits][2];
    uint64_t key = (uintptr_t)d;
    ((key = key * 31 + (uintptr_t)more), ...);
    Slot* set = tSlots[(key * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits)];
    const std::tuple<const More*...> asked(more...);
    if (set[0].descriptor == d && set[0].more == asked)
        return set[0].answer;
    if (set[1].descriptor == d && set[1].more == asked)
        return set[1].answer;
    set[1] = set[0];
    set[0] = Slot{d, asked, Answer(d, more...)};
    return set[0].answer;
}

/* A non-root element of simple type in a generated vocabulary (values from the arena) that occurs
   once and whose particle holds one plain value or text: its frame takes over the element's
   converted value (see ParticleProcessValue). */
static bool DirectParticleOf_(const ZelXsdParticleDescriptor* p)
{
    if (p->maxOccurs != 1 || p->create == NULL)
        return false;
    const ZelXsdTypeReference* type = p->element->type;
    if (type->kind == ZEL_XSD_TYPE_COMPLEX || type->simpleType == &ZelXsdSimpleType_AnyType)
        return false;
    return IsValuePair_<ZEL_XSD_STORE_STRING>(p) ||
           IsAnyValuePair_(
               p, std::integer_sequence<uint32_t, ZEL_XSD_STORE_BOOL, ZEL_XSD_STORE_INT8, ZEL_XSD_STORE_UINT8,
                                        ZEL_XSD_STORE_INT16, ZEL_XSD_STORE_UINT16, ZEL_XSD_STORE_INT32,
                                        ZEL_XSD_STORE_UINT32, ZEL_XSD_STORE_INT64, ZEL_XSD_STORE_UINT64,
                                        ZEL_XSD_STORE_FLOAT32, ZEL_XSD_STORE_FLOAT64, ZEL_XSD_STORE_ENUM>{});
}

/* Asked for every particle frame. */
static inline __attribute__((always_inline)) bool DirectParticle_(const ZelXsdParser* parser,
                                                                  const ZelXsdParticleDescriptor* p)
{
    if (parser->depth == 0 || p->kind != ZEL_XSD_PARTICLE_ELEMENT || parser->allocator != ArenaAllocator_())
        return false;
    return Remembered_<DirectParticleOf_>(p);
}

/* Frames come and go with every element, so the parser keeps the ones it freed for reuse. */
static ZelXsdStackFrame* FrameCreate_(ZelXsdParser* parser, uint32_t kind, const void* descriptor)
{
    ZelXsdStackFrame* f = parser->freeFrames;
    if (f != NULL)
    {
        parser->freeFrames = f->nextFree;
        --parser->freeFrameCount;
    }
    else
    {
        f = ZelAllocatorNew_<ZelXsdStackFrame>(parser->allocator);
        if (f == NULL)
            return NULL;
        ZelStringConstructDefault(&f->text, parser->allocator);
    }
    /* One block store clears the fields before the text; the few that start otherwise follow. */
    memset((void*)f, 0, offsetof(ZelXsdStackFrame, text));
    f->kind = kind;
    f->parser = parser;
    f->allocator = parser->allocator;
    f->descriptor = descriptor;
    f->elementOpen = kind == FRAME_PARTICLE_;
    f->nextFree = NULL;
    ZelXsdCreateFunc create = NULL;
    switch (kind)
    {
    case FRAME_PARTICLE_:
        create = Particle_(f)->create;
        /* A handle cell of the runtime's is a holder too: a global element's, which takes its type's
           holder as it stands instead of a cell to swap it into. */
        if (create != NULL && Particle_(f)->set == ZelXsdHolderSet &&
            (Particle_(f)->destroy == ZelXsdHolderDestroy ||
             (create == ZelXsdValueCreate_<ZEL_XSD_STORE_HANDLE, 0> &&
              Particle_(f)->destroy == ZelXsdValueDestroy_<ZEL_XSD_STORE_HANDLE, 0>)))
        {
            f->deferred = 1;
            create = NULL;
        }
        else if (create != NULL && DirectParticle_(parser, Particle_(f)))
        {
            f->direct = 1;
            create = NULL;
        }
        break;
    case FRAME_CHOICE_:
        create = Group_(f)->create;
        /* A choice's holder is made when an alternative reaches it: the stanzas of a stream, which
           their hooks take, never do. */
        if (create != NULL && Group_(f)->destroy == ZelXsdHolderDestroy)
        {
            f->deferred = 1;
            create = NULL;
        }
        break;
    case FRAME_SEQUENCE_:
    case FRAME_ALL_:
        create = Group_(f)->create;
        break;
    case FRAME_COMPLEX_:
        create = Complex_(f)->create;
        break;
    case FRAME_SIMPLE_:
        create = Simple_(f)->create;
        break;
    case FRAME_ATTRIBUTE_SET_:
        create = static_cast<const ZelXsdAttributeSetDescriptor*>(descriptor)->create;
        break;
    case FRAME_ATTRIBUTE_:
        create = static_cast<const ZelXsdAttributeUseDescriptor*>(descriptor)->create;
        break;
    }
    if (kind == FRAME_ALL_ && Group_(f)->particleCount > 0)
    {
        size_t bytes = Group_(f)->particleCount * sizeof(uint32_t);
        f->counts = static_cast<uint32_t*>(ZelAllocatorAllocate(parser->allocator, bytes));
        if (f->counts == NULL)
        {
            FrameRelease_(parser, f);
            return NULL;
        }
        memset(f->counts, 0, bytes);
    }
    if (create != NULL)
    {
        /* Types and groups: their values reach no one before StackFrameProcessValue fills them. */
        if (kind == FRAME_COMPLEX_ || kind == FRAME_CHOICE_ || kind == FRAME_SEQUENCE_ || kind == FRAME_ALL_)
            ZelXsdBindingReportPartsLeftOut(&f->partsLeftOut);
        f->value = create(parser->allocator);
        ZelXsdBindingReportPartsLeftOut(NULL);
        if (f->value == NULL)
        {
            if (f->counts)
                ZelAllocatorDeallocate(parser->allocator, f->counts, Group_(f)->particleCount * sizeof(uint32_t));
            FrameRelease_(parser, f);
            return NULL;
        }
    }
    return f;
}

/* What a particle frame's own simple record holds goes with it (see SimpleOpen_). */
static __attribute__((noinline)) void SimpleLocalDestroy_(ZelXsdStackFrame* f)
{
    if (f->simpleType == &ZelXsdSimpleType_ZelString)
        ZelStringDestruct(&f->simpleLocal.text);
}

/* Destroys a particle frame's simple value: its cell, or what the frame's own record holds. */
static inline void SimpleValueDestroy_(ZelXsdStackFrame* f, ZelAllocator* allocator)
{
    if (f->simpleValue != &f->simpleLocal)
        f->simpleType->destroy(f->simpleValue, allocator);
    else
        SimpleLocalDestroy_(f);
}

/* What a sequence's frame holds of the member element it reads goes with it, as that element's frame
   would have gone before it. */
static __attribute__((noinline)) void HeldDrop_(ZelXsdStackFrame* f)
{
    ElementRelease_(f->element);
    f->element = NULL;
    if (f->simpleValue != NULL && f->simpleType->destroy != NULL)
        SimpleValueDestroy_(f, f->allocator);
    f->simpleType = NULL;
    f->simpleValue = NULL;
    f->heldMember = NULL;
}

static void StackFrameDestroy(ZelXsdParser* parser, ZelXsdStackFrame* f)
{
    ZelAllocator* allocator = f->allocator;
    ZelXsdDestroyFunc destroy = NULL;
    switch (f->kind)
    {
    case FRAME_PARTICLE_:
        destroy = Particle_(f)->destroy;
        ElementRelease_(f->element);
        if (f->simpleType != NULL && f->simpleValue != NULL && f->simpleType->destroy != NULL)
            SimpleValueDestroy_(f, allocator);
        if (f->direct == 2)
        {
            /* The value taken over: the element's own, which may live in the frame. */
            const ZelXsdSimpleTypeDescriptor* type = Particle_(f)->element->type->simpleType;
            destroy = type->destroy;
            if (f->value == &f->simpleLocal)
            {
                if (type == &ZelXsdSimpleType_ZelString)
                    ZelStringDestruct(&f->simpleLocal.text);
                f->value = NULL;
            }
        }
        break;
    case FRAME_CHOICE_:
    case FRAME_SEQUENCE_:
    case FRAME_ALL_:
        destroy = Group_(f)->destroy;
        if (f->heldMember != NULL)
            HeldDrop_(f);
        if (f->counts)
            ZelAllocatorDeallocate(allocator, f->counts, Group_(f)->particleCount * sizeof(uint32_t));
        if (f->inPlace && f->value != NULL)
        {
            /* A group that does not hand its value on leaves its type's part empty, as before it
               began. */
            ZelSharedPtrDestruct(static_cast<ZelSharedPtr*>(f->value));
            ZelSharedPtrConstructDefault(static_cast<ZelSharedPtr*>(f->value));
            f->value = NULL;
        }
        break;
    case FRAME_COMPLEX_:
        destroy = Complex_(f)->destroy;
        break;
    case FRAME_SIMPLE_:
        destroy = Simple_(f)->destroy;
        break;
    case FRAME_ATTRIBUTE_SET_:
        destroy = static_cast<const ZelXsdAttributeSetDescriptor*>(f->descriptor)->destroy;
        break;
    case FRAME_ATTRIBUTE_:
        destroy = static_cast<const ZelXsdAttributeUseDescriptor*>(f->descriptor)->destroy;
        break;
    default:
        XSD_ERROR_("Can't understand parser frame type %lu", (unsigned long)f->kind);
        break;
    }
    /* The frame goes back before its value: the value's destroy is then the last call, made with
       nothing of the frame kept across it. */
    void* value = f->value;
    FrameRelease_(parser, f);
    if (destroy != NULL && value != NULL)
        destroy(value, allocator);
}

static inline __attribute__((always_inline)) ZelXsdDestroyFunc FrameDestroyFunc_(const ZelXsdStackFrame* f)
{
    switch (f->kind)
    {
    case FRAME_PARTICLE_:
        return Particle_(f)->destroy;
    case FRAME_CHOICE_:
    case FRAME_SEQUENCE_:
    case FRAME_ALL_:
        return Group_(f)->destroy;
    case FRAME_COMPLEX_:
        return Complex_(f)->destroy;
    case FRAME_SIMPLE_:
        return Simple_(f)->destroy;
    case FRAME_ATTRIBUTE_SET_:
        return static_cast<const ZelXsdAttributeSetDescriptor*>(f->descriptor)->destroy;
    case FRAME_ATTRIBUTE_:
        return static_cast<const ZelXsdAttributeUseDescriptor*>(f->descriptor)->destroy;
    default:
        return NULL;
    }
}

/* The value of a deferred particle that no child handed its holder to, of an element of one
   simple value that none reached, or of a choice that no alternative reached: the default one. */
static ZelBool Materialize_(ZelXsdParser* parser, ZelXsdStackFrame* f)
{
    if (!(f->deferred | f->direct) || f->value != NULL)
        return ZEL_TRUE;
    f->value = (f->kind == FRAME_PARTICLE_ ? Particle_(f)->create : Group_(f)->create)(parser->allocator);
    return f->value != NULL;
}

/* A type holder is complete before anyone outside the frame sees it. */
static ZelBool FillParts_(ZelXsdStackFrame* f)
{
    if (f->partsLeftOut == NULL)
        return ZEL_TRUE;
    if (!ZelXsdHolderFillParts(f->partsLeftOut, f->value))
        return ZEL_FALSE;
    f->partsLeftOut = NULL;
    return ZEL_TRUE;
}

static ZelXsdStackFrame* Top_(ZelXsdParser* parser)
{
    return parser->depth ? parser->frames[parser->depth - 1] : NULL;
}

/* Whether extra more frames reach the limit, which counts a frame that stands for others too as all
   of them. Only a deep stack can be near it: the frames are counted then. */
static __attribute__((noinline)) bool StackFullCounted_(const ZelXsdParser* parser, uint32_t extra)
{
    uint32_t depth = parser->depth;
    for (uint32_t i = 0; i < parser->depth; ++i)
        depth +=
            (parser->frames[i]->absorbed != NULL) + (parser->frames[i]->chosenIn != NULL) +
            (parser->frames[i]->chosenFor != NULL) +
            (parser->frames[i]->heldMember != NULL) * (parser->frames[i]->kind == FRAME_PARTICLE_ ? 2 : 1);
    return depth + extra >= ZEL_XSD_FRAMES_MAX;
}

static inline bool StackFull_(const ZelXsdParser* parser, uint32_t extra)
{
    return 3 * parser->depth + extra >= ZEL_XSD_FRAMES_MAX && StackFullCounted_(parser, extra);
}

static ZelXsdStackFrame* Push_(ZelXsdParser* parser, uint32_t kind, const void* descriptor)
{
    if (StackFull_(parser, 0))
    {
        XSD_ERROR_("Parser stack of %u frames is full at line %lu column %lu", ZEL_XSD_FRAMES_MAX, Line_(parser),
                   Column_(parser));
        return NULL;
    }
    ZelXsdStackFrame* f = FrameCreate_(parser, kind, descriptor);
    if (f == NULL)
        return NULL;
    parser->frames[parser->depth++] = f;
    return f;
}

static ZelXsdStackFrame* PushParticle_(ZelXsdParser* parser, const ZelXsdParticleDescriptor* particle)
{
    return Push_(parser, FRAME_PARTICLE_, particle);
}

static ZelXsdStackFrame* Pop_(ZelXsdParser* parser)
{
    ZelXsdStackFrame* f = parser->frames[--parser->depth];
    f->parser = NULL;
    return f;
}

static void PopDrop_(ZelXsdParser* parser)
{
    StackFrameDestroy(parser, Pop_(parser));
}

static void DropAbove_(ZelXsdParser* parser, uint32_t depth)
{
    while (parser->depth > depth)
        PopDrop_(parser);
}

static void DestroyResult_(ZelXsdParser* parser)
{
    if (parser->result == NULL)
        return;
    const ZelXsdParticleDescriptor* root = *parser->rootCell;
    if (root->destroy)
        root->destroy(parser->result, parser->allocator);
    parser->result = NULL;
}

static void ClearStack_(ZelXsdParser* parser)
{
    DropAbove_(parser, 0);
    DestroyResult_(parser);
    ElementRelease_(parser->currentElement);
    parser->currentElement = NULL;
}

/* ---- stack dump ---- */

static const char* GroupDumpName_(const ZelXsdParser* parser, const ZelXsdParticleDescriptor* p)
{
    uint32_t g = ParticleGroup_(p)->kind;
    return g == ZEL_XSD_GROUP_CHOICE                                                      ? "CHOICE"
           : g == ZEL_XSD_GROUP_ALL || (parser->options & ZEL_XSD_OPTION_SEQUENCE_AS_ALL) ? "ALL"
                                                                                          : "SEQUENCE";
}

static void StackDump_(ZelXsdParser* parser)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_ERROR, gZelXsdParserCategory))
        return;
    ZelString* dump = &parser->scratch;
    ZelStringClear(dump);
    for (uint32_t i = parser->depth; i-- > 0;)
    {
        const ZelXsdStackFrame* f = parser->frames[i];
        if (f->kind == FRAME_PARTICLE_)
        {
            const ZelXsdParticleDescriptor* p = Particle_(f);
            const ZelXsdElementDescriptor* e = ParticleElement_(p);
            if (e != NULL)
                ZelStringAppendFormatted(dump, "\t<%s.%d>\n", e->localName, (int)f->occurrences);
            else if (p->kind == ZEL_XSD_PARTICLE_ANY)
                ZelStringAppendFormatted(dump, "\t<ANY.%d>\n", (int)f->occurrences);
            else if (p->kind == ZEL_XSD_PARTICLE_GROUP || p->kind == ZEL_XSD_PARTICLE_GROUP2)
                ZelStringAppendFormatted(dump, "\t<%s.%d>\n", GroupDumpName_(parser, p), (int)f->occurrences);
        }
        else if (f->kind == FRAME_ATTRIBUTE_)
        {
            const ZelXsdAttributeUseDescriptor* use = static_cast<const ZelXsdAttributeUseDescriptor*>(f->descriptor);
            if (use->kind == ZEL_XSD_ATTRIBUTE_USE_DECLARATION)
                ZelStringAppendFormatted(dump, "\t[ATTR=%s]\n", use->declaration->name);
        }
        if (f->absorbed != NULL && f->kind == FRAME_PARTICLE_)
            ZelStringAppendFormatted(dump, "\t<%s.%d>\n", ParticleElement_(f->absorbed)->localName,
                                     (int)f->referenceOccurrences);
        else if (f->absorbed != NULL && f->absorbed->kind != ZEL_XSD_PARTICLE_BASE)
            ZelStringAppendFormatted(dump, "\t<%s.%d>\n", GroupDumpName_(parser, f->absorbed),
                                     (int)f->occurrences);
        if (f->chosenFor != NULL)
            ZelStringAppendFormatted(dump, "\t<%s.%d>\n", GroupDumpName_(parser, f->chosenFor),
                                     (int)(f->occurrences != 0));
    }
    if (dump->size > 0)
        XSD_ERROR_("Stack Dump\n%s", ZelStringCStr(dump));
}

/* ---- hand-over ---- */

static ZelBool AllStackFrameCheckChildCount(const ZelXsdStackFrame* f)
{
    const ZelXsdModelGroupDescriptor* g = Group_(f);
    for (uint32_t i = 0; i < g->particleCount; ++i)
        if (!ParticleIsEmptiable(g->particles[i]) && f->counts[i] < g->particles[i]->minOccurs)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* The members a sequence closed before reaching must all be able to stay empty. */
static ZelBool SequenceCheckRest_(const ZelXsdStackFrame* f)
{
    const ZelXsdModelGroupDescriptor* g = Group_(f);
    for (uint32_t i = f->position; i < g->particleCount; ++i)
        if (!ParticleIsEmptiable(g->particles[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static const char* TypeName_(const ZelXsdTypeReference* type)
{
    return type->kind == ZEL_XSD_TYPE_COMPLEX ? type->complexType->typeName : type->simpleType->typeName;
}

/* ---- hooks and handlers ---- */

/* The slot of a descriptor that holds what the map answered for it at the current generation. */
static ZelXsdCallbackSlot* CallbackSlot_(ZelXsdCallbackSlot* slots, const void* descriptor, uint32_t generation,
                                         bool* known)
{
    uintptr_t key = (uintptr_t)descriptor;
    ZelXsdCallbackSlot* slot = &slots[((key >> 3) ^ (key >> 11)) % ZEL_XSD_CALLBACK_SLOTS];
    *known = slot->descriptor == descriptor && slot->generation == generation;
    return slot;
}

static void* MapFind_(ZelXsdParser* parser, ZelHashMap<ZelString, void*>* map, const ZelString* key)
{
    void* value = NULL;
    ZelMutexLock(&parser->lock);
    auto* node = ZelHashMapFind(map, key);
    if (node != ZelHashMapEnd(map))
        value = node->element.value;
    ZelMutexUnlock(&parser->lock);
    return value;
}

/* The hook registered for an element particle's namespace and name, or NULL. */
static void* HookOf_(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p)
{
    /* Read before the map: a change meanwhile leaves the slot stale, to be looked up again. */
    uint32_t generation = parser->mapGeneration.load(std::memory_order_acquire);
    bool known;
    ZelXsdCallbackSlot* slot = CallbackSlot_(parser->hookSlots, p, generation, &known);
    if (known)
        return slot->callback;
    ZelString* key = &parser->scratch;
    bool built = ZelStringAssignCStr(key, p->ns) != NULL;
    built = ZelStringAppendChar(key, '#') != NULL && built;
    built = ZelStringAppendCStr(key, p->element->localName) != NULL && built;
    void* hook = MapFind_(parser, &parser->hookMap, key);
    if (built) /* an answer for a key cut short is not kept */
        *slot = ZelXsdCallbackSlot{p, hook, generation};
    return hook;
}

/* The handler registered for an element's local name, or NULL. */
static void* HandlerOf_(ZelXsdParser* parser, const ZelXsdElementDescriptor* e)
{
    uint32_t generation = parser->mapGeneration.load(std::memory_order_acquire);
    bool known;
    ZelXsdCallbackSlot* slot = CallbackSlot_(parser->handlerSlots, e, generation, &known);
    if (known)
        return slot->callback;
    ZelString key = View_(e->localName, (uint32_t)strlen(e->localName));
    *slot = ZelXsdCallbackSlot{e, MapFind_(parser, &parser->handlerMap, &key), generation};
    return slot->callback;
}

/* Every child handed to a set callback is destroyed right after: the callbacks may take its texts and
   vectors instead of copying them. Hooks run outside this. */
struct TakeChild_
{
    TakeChild_() { ZelXsdBindingSetTakeChild(ZEL_TRUE); }
    ~TakeChild_() { ZelXsdBindingSetTakeChild(ZEL_FALSE); }
};

/* *childValue is the child's, destroyed with childDestroy after this; a value taken over is
   cleared there. */
static ZelBool ParticleProcessValue(ZelXsdParser* parser, ZelXsdStackFrame* parent, void** childValue,
                                     ZelXsdDestroyFunc childDestroy)
{
    const ZelXsdParticleDescriptor* p = Particle_(parent);
    ZelBool store = ZEL_TRUE;
    if (p->kind == ZEL_XSD_PARTICLE_GROUP && (*p->modelGroup)->streamed)
        store = ZEL_FALSE;
    if (p->kind == ZEL_XSD_PARTICLE_ELEMENT && (p->hookPoint || parent->hookRoot) &&
        parser->hookCount.load(std::memory_order_acquire) != 0)
    {
        ZelXsdElementHook hook = reinterpret_cast<ZelXsdElementHook>(HookOf_(parser, p));
        if (hook != NULL)
        {
            hook(parser, p->element->localName, p->ns, TypeName_(p->element->type), *childValue, &store,
                 parser->userContext);
            parent->keptOut |= !store;
            if (parser->allocator == ZelXsdArenaAllocator())
                ZelXsdArenaSeal(&parser->arena);
        }
    }
    if (!store || p->set == NULL)
        return ZEL_TRUE;
    if (parent->direct == 1 && parent->value == NULL && *childValue != NULL && parent->simpleType != NULL)
    {
        /* The element's own value, taken as it stands: the parent's store reads it as it would the copy. */
        parent->value = *childValue;
        parent->direct = 2;
        *childValue = NULL;
        return ZEL_TRUE;
    }
    if (parent->deferred && parent->value == NULL && *childValue != NULL && childDestroy == ZelXsdHolderDestroy)
    {
        /* What the set would share, taken as it stands: the child frame drops its holder anyway. */
        parent->value = *childValue;
        *childValue = NULL;
        return ZEL_TRUE;
    }
    if (parent->deferred && parent->value == NULL && *childValue != NULL)
    {
        /* The set exchanges the holder's handle with the child's whole (a hooked element's empty
           one, say): a default built first would go with the child unseen. An empty holder serves;
           it comes from the allocator, not the cell cache, so that a parse whose allocator fails
           gives up here as it did when the default was built. */
        auto* holder =
            static_cast<ZelSharedPtr*>(ZelAllocatorAllocate(parser->allocator, sizeof(ZelSharedPtr)));
        if (holder == NULL)
            return ZEL_FALSE;
        parent->value = ZelSharedPtrConstructDefault(holder);
    }
    if (!Materialize_(parser, parent))
        return ZEL_FALSE;
    TakeChild_ take;
    return p->set(parent->value, *childValue);
}

/* Whether a frame holds nothing but what hooks took: an element a hook took, a choice whose one
   alternative a hook took, or a particle that passes holders on and kept none of its occurrences. Handed on, it would leave an empty
   record behind in its parent for every hooked stanza of a stream that lives as long as its session. */
static ZelBool KeptOutWhole_(const ZelXsdStackFrame* f)
{
    if (!f->keptOut)
        return ZEL_FALSE;
    if (f->kind == FRAME_CHOICE_)
        return ZEL_TRUE;
    /* Every occurrence of an element meets the same hook. */
    return f->kind == FRAME_PARTICLE_ &&
           (Particle_(f)->kind == ZEL_XSD_PARTICLE_ELEMENT || (f->deferred && f->value == NULL));
}

static ZelBool AbsorbedProcessValue_(ZelXsdParser* parser, ZelXsdStackFrame* child, ZelXsdStackFrame* parent);

static ZelBool ReferencedProcessValue_(ZelXsdParser* parser, ZelXsdStackFrame* child,
                                       ZelXsdStackFrame* parent);

static ZelBool ChosenProcessValue_(ZelXsdParser* parser, ZelXsdStackFrame* child, ZelXsdStackFrame* parent);

/* The occurrences of the member that took the all group's last element. */
static void AllStackFrameUpdateChildCount(ZelXsdStackFrame* parent, uint32_t occurrences)
{
    if (parent->lastIndex < Group_(parent)->particleCount)
        parent->counts[parent->lastIndex] = occurrences;
    XSD_DEBUG_("Updating <all> element count at pos %u to %u", parent->lastIndex, (unsigned)occurrences);
}

static ZelBool StackFrameProcessValue(ZelXsdParser* parser, ZelXsdStackFrame* child, ZelXsdStackFrame* parent)
{
    if (child->chosenIn != NULL)
        return ChosenProcessValue_(parser, child, parent);
    if (child->absorbed != NULL && child->kind == FRAME_PARTICLE_)
        return ReferencedProcessValue_(parser, child, parent);
    if (child->absorbed != NULL && parent->kind == FRAME_COMPLEX_)
        return AbsorbedProcessValue_(parser, child, parent);
    const ZelBool keptOut = KeptOutWhole_(child) && (parent->kind == FRAME_CHOICE_ || parent->kind == FRAME_SEQUENCE_ ||
                                                     parent->kind == FRAME_PARTICLE_);
    if (!keptOut && (!Materialize_(parser, child) || !FillParts_(child)))
    {
        XSD_ERROR_("No memory for the value of a parser frame.");
        return ZEL_FALSE;
    }
    if (child->kind == FRAME_PARTICLE_ && child->occurrences < Particle_(child)->minOccurs)
    {
        XSD_ERROR_("Count mismatch.");
        return ZEL_FALSE;
    }
    if (child->kind == FRAME_SEQUENCE_ && (parser->options & ZEL_XSD_OPTION_REQUIRED) &&
        !SequenceCheckRest_(child))
    {
        XSD_ERROR_("Count mismatch.");
        return ZEL_FALSE;
    }
    if (child->kind == FRAME_ALL_ && !AllStackFrameCheckChildCount(child))
    {
        XSD_ERROR_("In <all>, missing element");
        return ZEL_FALSE;
    }
    if (keptOut)
    {
        /* A sequence holds other members; a choice or a particle held only this. */
        if (parent->kind != FRAME_SEQUENCE_)
            parent->keptOut = 1;
        return ZEL_TRUE;
    }
    const ZelXsdParticleDescriptor* childParticle = static_cast<const ZelXsdParticleDescriptor*>(child->descriptor);
    if (parent->kind == FRAME_PARTICLE_)
        return ParticleProcessValue(parser, parent, &child->value, FrameDestroyFunc_(child));
    if (!Materialize_(parser, parent))
    {
        XSD_ERROR_("No memory for the value of a parser frame.");
        return ZEL_FALSE;
    }
    TakeChild_ take;
    switch (parent->kind)
    {
    case FRAME_CHOICE_:
    case FRAME_SEQUENCE_:
        return Group_(parent)->set == NULL || Group_(parent)->set(parent->value, child->value, childParticle);
    case FRAME_ALL_:
    {
        if (Group_(parent)->set != NULL && !Group_(parent)->set(parent->value, child->value, childParticle))
            return ZEL_FALSE;
        AllStackFrameUpdateChildCount(parent, child->occurrences);
        return ZEL_TRUE;
    }
    case FRAME_COMPLEX_:
        return Complex_(parent)->set == NULL || Complex_(parent)->set(parent->value, child->value, childParticle);
    case FRAME_ATTRIBUTE_SET_:
    {
        const ZelXsdAttributeSetDescriptor* set = static_cast<const ZelXsdAttributeSetDescriptor*>(parent->descriptor);
        return set->set == NULL ||
               set->set(parent->value, child->value,
                        static_cast<const ZelXsdAttributeUseDescriptor*>(child->descriptor));
    }
    case FRAME_ATTRIBUTE_:
    {
        const ZelXsdAttributeUseDescriptor* use = static_cast<const ZelXsdAttributeUseDescriptor*>(parent->descriptor);
        return use->set == NULL || use->set(parent->value, child->value);
    }
    default:
        return ZEL_FALSE;
    }
}

/* Pops the top frame into the one below; the popped frame is destroyed either way. */
/* StackFrameProcessValue for a group frame that stands for its content particle, or a base type's frame for its
   base particle: the frame's holder into the particle, then the particle's into the type, as the two
   frames would hand them. A failure in the
   first leaves the particle's frame behind, as it would be. */
static ZelBool AbsorbedProcessValue_(ZelXsdParser* parser, ZelXsdStackFrame* child, ZelXsdStackFrame* parent)
{
    const ZelXsdParticleDescriptor* p = child->absorbed;
    const ZelBool keptOut = KeptOutWhole_(child);
    bool ok = keptOut || (Materialize_(parser, child) && FillParts_(child));
    if (!ok)
        XSD_ERROR_("No memory for the value of a parser frame.");
    else if (child->kind == FRAME_SEQUENCE_ && (parser->options & ZEL_XSD_OPTION_REQUIRED) &&
             !SequenceCheckRest_(child))
    {
        XSD_ERROR_("Count mismatch.");
        ok = false;
    }
    else if (child->kind == FRAME_ALL_ && !AllStackFrameCheckChildCount(child))
    {
        XSD_ERROR_("In <all>, missing element");
        ok = false;
    }
    if (!ok)
    {
        if (ZelXsdStackFrame* pf = PushParticle_(parser, p))
            pf->occurrences = child->occurrences;
        return ZEL_FALSE;
    }
    if (child->inPlace)
    {
        /* Already the type's part: only the count is left to check. */
        if (child->occurrences < p->minOccurs)
        {
            XSD_ERROR_("Count mismatch.");
            return ZEL_FALSE;
        }
        child->value = NULL;
        return ZEL_TRUE;
    }
    void* held = NULL;
    if (!keptOut)
    {
        held = child->value;
        child->value = NULL;
    }
    if (held == NULL && (held = p->create(parser->allocator)) == NULL)
    {
        XSD_ERROR_("No memory for the value of a parser frame.");
        return ZEL_FALSE;
    }
    if (child->occurrences < p->minOccurs)
    {
        XSD_ERROR_("Count mismatch.");
        p->destroy(held, parser->allocator);
        return ZEL_FALSE;
    }
    {
        TakeChild_ take;
        ok = Complex_(parent)->set == NULL || Complex_(parent)->set(parent->value, held, p);
    }
    p->destroy(held, parser->allocator);
    return ok;
}

/* StackFrameProcessValue for an element's frame that stands for the group member referring to it: the
   element's value into the member, then the member's into the group, as the two frames would hand
   them; the member's frame would only pass the element's handle on, so the group takes it from the
   element's frame. A member that could take another occurrence, a failure in the first step, or a
   recovery (whose every step stays as it was) leaves the member's frame behind as it would be. */
static __attribute__((noinline)) ZelBool
ReferencedProcessValue_(ZelXsdParser* parser, ZelXsdStackFrame* child, ZelXsdStackFrame* parent)
{
    const ZelXsdParticleDescriptor* p = child->absorbed;
    const ZelBool keptOut = KeptOutWhole_(child);
    bool ok = keptOut || (Materialize_(parser, child) && FillParts_(child));
    if (!ok)
        XSD_ERROR_("No memory for the value of a parser frame.");
    else if (child->occurrences < Particle_(child)->minOccurs)
    {
        XSD_ERROR_("Count mismatch.");
        ok = false;
    }
    if (!ok || child->referenceOccurrences < p->maxOccurs || parser->state != ZEL_XSD_STATE_PARSING)
    {
        ZelXsdStackFrame* pf = PushParticle_(parser, p);
        if (pf == NULL)
            return ZEL_FALSE;
        pf->occurrences = child->referenceOccurrences;
        if (!ok)
            return ZEL_FALSE;
        if (keptOut)
        {
            pf->keptOut = 1;
            return ZEL_TRUE;
        }
        return ParticleProcessValue(parser, pf, &child->value, FrameDestroyFunc_(child));
    }
    if (keptOut && parent->kind != FRAME_ALL_)
    {
        if (parent->kind != FRAME_SEQUENCE_)
            parent->keptOut = 1;
        return ZEL_TRUE;
    }
    /* The element's handle goes with its frame; a member that kept none hands its default. */
    void* held = keptOut ? NULL : child->value;
    void* made = NULL;
    if (held == NULL && (held = made = p->create(parser->allocator)) == NULL)
    {
        XSD_ERROR_("No memory for the value of a parser frame.");
        return ZEL_FALSE;
    }
    const ZelXsdModelGroupDescriptor* g = Group_(parent);
    if (!Materialize_(parser, parent))
    {
        XSD_ERROR_("No memory for the value of a parser frame.");
        ok = false;
    }
    else
    {
        TakeChild_ take;
        ok = g->set == NULL || g->set(parent->value, held, p);
    }
    if (made != NULL)
        p->destroy(made, parser->allocator);
    if (ok && parent->kind == FRAME_ALL_)
    {
        AllStackFrameUpdateChildCount(parent, child->referenceOccurrences);
    }
    return ok;
}

/* The frames an element's frame that stands for its choice leaves behind where the frames it stands
   for would stay: the choice's, matched and holding value, and that of the member referring to the
   element. */
static ZelBool ChosenPushBack_(ZelXsdParser* parser, ZelXsdStackFrame* child, void* value, bool member)
{
    ZelXsdStackFrame* cf = Push_(parser, FRAME_CHOICE_, child->chosenIn);
    if (cf == NULL)
        return ZEL_FALSE;
    cf->matched = 1;
    cf->value = value;
    if (child->chosenFor != NULL)
    {
        cf->absorbed = child->chosenFor;
        cf->occurrences = child->occurrences != 0;
    }
    child->chosenIn = NULL;
    child->chosenFor = NULL;
    if (member && child->absorbed != NULL)
    {
        ZelXsdStackFrame* pf = PushParticle_(parser, child->absorbed);
        if (pf == NULL)
            return ZEL_FALSE;
        pf->occurrences = child->referenceOccurrences;
    }
    return ZEL_TRUE;
}

/* StackFrameProcessValue for an element's frame that stands for the choice around it (and for the member
   referring to it, see ReferencedProcessValue_): the element's value into a new holder of the choice,
   then that into the particle below, or into the type whose content the choice is, as the frames
   would hand them. A recovery, whose every step
   stays as it was, and a failure leave the choice's frame behind as it would be. */
static __attribute__((noinline)) ZelBool ChosenProcessValue_(ZelXsdParser* parser, ZelXsdStackFrame* child,
                                                             ZelXsdStackFrame* parent)
{
    if (parser->state != ZEL_XSD_STATE_PARSING ||
        (child->absorbed != NULL && child->referenceOccurrences < child->absorbed->maxOccurs))
    {
        if (!ChosenPushBack_(parser, child, NULL, false))
            return ZEL_FALSE;
        return StackFrameProcessValue(parser, child, Top_(parser));
    }
    const ZelXsdModelGroupDescriptor* g = child->chosenIn;
    const ZelBool keptOut = KeptOutWhole_(child);
    bool ok = keptOut || (Materialize_(parser, child) && FillParts_(child));
    if (!ok)
        XSD_ERROR_("No memory for the value of a parser frame.");
    else if (child->occurrences < Particle_(child)->minOccurs)
    {
        XSD_ERROR_("Count mismatch.");
        ok = false;
    }
    if (!ok)
    {
        ChosenPushBack_(parser, child, NULL, true);
        return ZEL_FALSE;
    }
    if (keptOut && child->chosenFor != NULL)
    {
        /* The type's part takes its default, as the choice's frame would hand it at the next event. */
        if (!ChosenPushBack_(parser, child, NULL, false))
            return ZEL_FALSE;
        Top_(parser)->keptOut = 1;
        return ZEL_TRUE;
    }
    if (keptOut)
    {
        /* The choice held only this, and so does the particle's occurrence of it. */
        parent->keptOut = 1;
        return ZEL_TRUE;
    }
    void* choice = g->create(parser->allocator);
    if (choice == NULL)
    {
        XSD_ERROR_("No memory for the value of a parser frame.");
        ChosenPushBack_(parser, child, NULL, false);
        return ZEL_FALSE;
    }
    {
        TakeChild_ take;
        ok = g->set == NULL ||
             g->set(choice, child->value, child->absorbed != NULL ? child->absorbed : Particle_(child));
    }
    if (!ok)
    {
        ChosenPushBack_(parser, child, choice, false);
        return ZEL_FALSE;
    }
    /* What the particle or type refuses stays with the choice's frame, for the next event to hand on. */
    if (const ZelXsdParticleDescriptor* p = child->chosenFor)
    {
        TakeChild_ take;
        ok = Complex_(parent)->set == NULL || Complex_(parent)->set(parent->value, choice, p);
    }
    else
        ok = ParticleProcessValue(parser, parent, &choice, g->destroy);
    if (!ok && ChosenPushBack_(parser, child, choice, false))
        return ZEL_TRUE;
    if (choice != NULL)
        g->destroy(choice, parser->allocator);
    return ok;
}

static ZelBool PopAndHand_(ZelXsdParser* parser)
{
    ZelXsdStackFrame* child = Pop_(parser);
    ZelXsdStackFrame* parent = Top_(parser);
    ZelBool ok = parent != NULL && StackFrameProcessValue(parser, child, parent);
    StackFrameDestroy(parser, child);
    return ok;
}

/* ---- namespaces and matching ---- */

static ZelBool IsOpenElementFrame_(const ZelXsdStackFrame* f)
{
    /* A particle frame keeps the record of its last occurrence after that element has ended;
       only the elements still open are in scope. */
    return f->kind == FRAME_PARTICLE_ && f->element != NULL && f->elementOpen;
}

/* The namespace an open element binds the prefix to, innermost first; NULL when none does. */
static const ZelString* PrefixInScope_(const ZelXsdParser* parser, const char* prefix, uint32_t length)
{
    for (uint32_t i = parser->depth; i-- > 0;)
    {
        const ZelXsdStackFrame* f = parser->frames[i];
        if (!IsOpenElementFrame_(f))
            continue;
        const ZelString* uri = ElementFindPrefix_(f->element, prefix, length);
        if (uri != NULL)
            return uri;
    }
    return NULL;
}

static const char* NsPrefixMapping_(ZelXsdParser* parser, const char* prefix, uint32_t length)
{
    const ZelString* uri = PrefixInScope_(parser, prefix, length);
    if (uri != NULL)
        return ZelStringCStr(uri);
    XSD_ERROR_("Not able to find a mapping for the namespace prefix %.*s", (int)length, prefix);
    return NULL;
}

const char* ZelXsdParserGetNsPrefixMapping(ZelXsdParser* parser, const char* prefix)
{
    return NsPrefixMapping_(parser, prefix, (uint32_t)strlen(prefix));
}

/* The element's namespace as its own copy, when it was found in another record. */
static ZelBool KeepMatchNamespace_(ZelXsdElementInfo* info)
{
    const char* ns = info->matchNamespace;
    if (ns == ZelStringCStr(&info->ns) || ns == ZelStringCStr(&info->matchNamespaceKept))
        return ZEL_TRUE;
    if (ZelStringAssignCStr(&info->matchNamespaceKept, ns) == NULL)
        return ZEL_FALSE;
    info->matchNamespace = ZelStringCStr(&info->matchNamespaceKept);
    return ZEL_TRUE;
}

/* The namespace a qualified declaration compares with; NULL when it cannot be resolved. Looked up
   once per element, since every particle it is offered to would find the same. */
static const char* MatchNamespace_(ZelXsdParser* parser, ZelXsdElementInfo* info)
{
    if (info->matchNamespaceKnown)
        return info->matchNamespace;
    const char* ns = NULL;
    if (info->namespaceResolved)
        ns = ZelStringCStr(&info->ns);
    else if (info->hasPrefix)
    {
        ns = NsPrefixMapping_(parser, ZelStringCStr(&info->prefix), info->prefix.size);
        if (ns == NULL || *ns == '\0')
        {
            XSD_ERROR_("Can't resolve the prefix %.*s from the parser", (int)info->prefix.size,
                       ZelStringCStr(&info->prefix));
            StackDump_(parser);
            ns = NULL;
        }
    }
    else
    {
        for (uint32_t i = parser->depth; i-- > 0;)
        {
            const ZelXsdStackFrame* f = parser->frames[i];
            if (!IsOpenElementFrame_(f))
                continue;
            const ZelXsdElementInfo* open = f->element;
            if (open->hasDefaultNamespace)
            {
                ns = ZelStringCStr(&open->defaultNamespace);
                /* An unprefixed element is in the namespace it declares: a literal found equal to its
                   own is equal to this one, and the elements it scopes need not compare again. */
                if (!open->hasPrefix && open->namespaceResolved)
                    info->equalNamespace = open->equalNamespace;
                break;
            }
            /* An unprefixed element that declares none is in the scope of the same declaration, and
               found it already: the search stops there, with the literal it found equal. */
            if (open != info && !open->hasPrefix && open->matchNamespaceKnown && open->matchNamespace != NULL)
            {
                ns = open->matchNamespace;
                info->equalNamespace = open->equalNamespace;
                break;
            }
        }
        if (ns == NULL || *ns == '\0')
        {
            XSD_ERROR_("Can't resolve the default NS for %.*s from the parser", (int)info->localName.size,
                       ZelStringCStr(&info->localName));
            StackDump_(parser);
            ns = NULL;
        }
    }
    info->matchNamespaceKnown = 1;
    info->matchNamespace = ns;
    return ns;
}

/* The hashes have already agreed, so this mostly confirms a match: names are short, and a loop
   costs less than measuring the declared name and comparing through the library. A document's
   name holds no NUL, so the declared name's end stops the loop at the first byte past it. */
static inline bool LocalNameEquals_(const ZelXsdElementInfo* info, const char* name)
{
    const char* local = info->localName.data;
    uint32_t n = info->localName.size;
    for (uint32_t i = 0; i < n; ++i)
        if (local[i] != name[i])
            return false;
    return name[n] == '\0';
}

/* Declarations of one vocabulary mostly share the literal of their namespace, and the siblings an
   element is offered to mostly share one: the literal last found equal answers without a compare. */
static inline bool NamespaceEquals_(ZelXsdElementInfo* info, const char* ns, const char* declared)
{
    if (declared == info->equalNamespace)
        return true;
    if (strcmp(ns, declared) != 0)
        return false;
    info->equalNamespace = declared;
    return true;
}

static inline bool HasAlternativeName_(const ZelXsdElementDescriptor* e)
{
    return e->alternativeName != NULL && e->alternativeName[0] != '\0';
}

static inline __attribute__((always_inline)) Match_
RegularElementMatchElement(ZelXsdParser* parser, const ZelXsdElementDescriptor* e,
                            const ZelXsdParticleDescriptor* particle, ZelXsdElementInfo* info)
{
    /* The alternative name's bytes are read only when its hash is the one that agreed: most
       particles asked differ by hash, and the literal lies apart from its descriptor. */
    if (info->localNameHash != e->nameHash &&
        !(info->localNameHash == e->alternativeNameHash && HasAlternativeName_(e)))
        return FAIL_;
    if (e->qualified)
    {
        const char* ns = MatchNamespace_(parser, info);
        bool known = ns != NULL && *ns != '\0';
        if (particle->ns[0] != '\0' && (known ? !NamespaceEquals_(info, ns, particle->ns)
                                              : (parser->options & ZEL_XSD_OPTION_QUALIFIED) != 0))
            return FAIL_;
    }
    if (LocalNameEquals_(info, e->localName))
        return MATCH_;
    if (HasAlternativeName_(e) && LocalNameEquals_(info, e->alternativeName))
        return MATCH_;
    return FAIL_;
}

static Match_ ParticleMatchNested_(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p,
                                   ZelXsdElementInfo* info, const ZelXsdParticleDescriptor** matched);

/* Most particles asked are elements: those are answered inline, without the frame of the call that
   walks references, bases and groups. */
static inline __attribute__((always_inline)) Match_
ParticleMatchElement(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p, ZelXsdElementInfo* info,
                      const ZelXsdParticleDescriptor** matched)
{
    if (p->kind != ZEL_XSD_PARTICLE_ELEMENT)
        return ParticleMatchNested_(parser, p, info, matched);
    if (RegularElementMatchElement(parser, p->element, p, info) == MATCH_)
    {
        *matched = p;
        return MATCH_;
    }
    return ParticleIsEmptiable(p) ? SKIP_ : FAIL_;
}

/* ---- name tables of wide groups ---- */

/* A group's members in schema order are tried one by one against each child element. For a wide
   group most of them cannot match the child's name, and trying them changes nothing: a member
   that does not match answers the same whatever the name (its "no match" answer), and only one
   whose names hash as the child's does can reach a namespace lookup or a log line. So a table
   built once per group maps each name hash to the members that may match it, in schema order;
   wildcards and bases may match any name and are in every list. The walks of choices and of groups
   read in any order try only those and answer for the others from their precomputed "no match"
   answers; a sequence read in order is walked, since its next member is mostly the one. */

/* Narrower groups are walked: the compares cost less than the lookup. */
#define GROUP_TABLE_MIN_ 4
/* Descriptor nesting a table follows; a group nested deeper is walked as before. */
#define GROUP_TABLE_DEPTH_ 32
/* Tables of one process: every wide group that documents reach, once. Past this many, the rest are
   walked. */
#define GROUP_TABLES_MAX_ 4096

struct GroupBucket_
{
    uint32_t hash;
    uint32_t first; /* into indices */
    uint32_t count; /* 0: an empty bucket */
};

struct GroupTable_
{
    const ZelXsdModelGroupDescriptor* group;
    uint8_t walk; /* the group could not be tabled */
    /* The group's answer when none of its members matches: [0] read in schema order, [1] in any order. */
    uint8_t none[2];
    uint32_t mask;
    const GroupBucket_* buckets;
    const uint32_t* indices;
    uint32_t openFirst; /* members any name may match, for a hash no named member has */
    uint32_t openCount;
    size_t bytes;
};

static std::atomic<GroupTable_*> gGroupTables_[GROUP_TABLES_MAX_];
static std::atomic<uint32_t> gGroupTableCount_{0};

static uint32_t BucketOf_(uint32_t hash, uint32_t mask)
{
    return (hash ^ (hash >> 15)) & mask;
}

/* The name hashes a particle can match; open when it may match any name. False past the depth. */
static bool MemberNames_(const ZelXsdParticleDescriptor* p, uint32_t depth, ZelVector<uint64_t>* pairs,
                         uint32_t index, bool* open)
{
    if (depth > GROUP_TABLE_DEPTH_)
        return false;
    switch (p->kind)
    {
    case ZEL_XSD_PARTICLE_ELEMENT:
    {
        const ZelXsdElementDescriptor* e = p->element;
        uint64_t pair = (uint64_t)e->nameHash << 32 | index;
        if (!ZelVectorPushBack(pairs, &pair))
            return false;
        if (e->alternativeName == NULL || e->alternativeName[0] == '\0')
            return true;
        pair = (uint64_t)e->alternativeNameHash << 32 | index;
        return ZelVectorPushBack(pairs, &pair) != ZEL_FALSE;
    }
    case ZEL_XSD_PARTICLE_ELEMENT_REF:
        return MemberNames_(*p->referencedParticle, depth + 1, pairs, index, open);
    case ZEL_XSD_PARTICLE_GROUP:
    case ZEL_XSD_PARTICLE_GROUP2:
    {
        const ZelXsdModelGroupDescriptor* g = ParticleGroup_(p);
        for (uint32_t i = 0; i < g->particleCount; ++i)
            if (!MemberNames_(g->particles[i], depth + 1, pairs, index, open))
                return false;
        return true;
    }
    case ZEL_XSD_PARTICLE_ANY:
    case ZEL_XSD_PARTICLE_BASE: /* also the one that logs as it looks */
        *open = true;
        return true;
    default:
        return true;
    }
}

static Match_ NoMatch_(const ZelXsdParticleDescriptor* p, bool anyOrder, uint32_t depth, bool* ok);

static Match_ GroupNoMatch_(const ZelXsdModelGroupDescriptor* g, bool anyOrder, uint32_t depth, bool* ok)
{
    if (g->particleCount == 0)
        return FAIL_;
    if (g->kind == ZEL_XSD_GROUP_SEQUENCE && !anyOrder)
    {
        for (uint32_t i = 0; i < g->particleCount; ++i)
        {
            Match_ m = NoMatch_(g->particles[i], anyOrder, depth + 1, ok);
            if (m != SKIP_)
                return m;
        }
        return SKIP_;
    }
    Match_ m = FAIL_;
    for (uint32_t i = 0; i < g->particleCount; ++i)
        m = NoMatch_(g->particles[i], anyOrder, depth + 1, ok);
    return m;
}

/* What ParticleMatchElement answers for p when nothing in it matches. */
static Match_ NoMatch_(const ZelXsdParticleDescriptor* p, bool anyOrder, uint32_t depth, bool* ok)
{
    if (depth > GROUP_TABLE_DEPTH_)
    {
        *ok = false;
        return FAIL_;
    }
    Match_ m = FAIL_;
    switch (p->kind)
    {
    case ZEL_XSD_PARTICLE_ELEMENT_REF:
        m = NoMatch_(*p->referencedParticle, anyOrder, depth + 1, ok);
        break;
    case ZEL_XSD_PARTICLE_BASE:
    {
        const ZelXsdTypeReference* type = *p->typeReference;
        if (type->kind != ZEL_XSD_TYPE_COMPLEX)
            break;
        const ZelXsdComplexTypeDescriptor* t = type->complexType;
        m = SKIP_;
        if (t->base != NULL)
            m = NoMatch_(t->base, anyOrder, depth + 1, ok);
        if (m == SKIP_)
            m = t->content ? NoMatch_(t->content, anyOrder, depth + 1, ok) : SKIP_;
        break;
    }
    case ZEL_XSD_PARTICLE_GROUP:
    case ZEL_XSD_PARTICLE_GROUP2:
        m = GroupNoMatch_(ParticleGroup_(p), anyOrder, depth, ok);
        break;
    default:
        break;
    }
    if (m == FAIL_)
        return ParticleIsEmptiable(p) ? SKIP_ : FAIL_;
    return m;
}

static int ComparePairs_(const void* a, const void* b)
{
    uint64_t x = *static_cast<const uint64_t*>(a);
    uint64_t y = *static_cast<const uint64_t*>(b);
    return x < y ? -1 : x > y;
}

/* The table of g in one block; a table marked walk when g cannot be tabled. NULL without memory. */
static GroupTable_* GroupTableBuild_(const ZelXsdModelGroupDescriptor* g)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    uint32_t n = g->particleCount;
    ZelVector<uint64_t> pairs;
    ZelVectorConstructDefault(&pairs, allocator);
    ZelVector<uint32_t> open;
    ZelVectorConstructDefault(&open, allocator);
    bool ok = true;
    for (uint32_t i = 0; ok && i < n; ++i)
    {
        bool isOpen = false;
        ok = MemberNames_(g->particles[i], 1, &pairs, i, &isOpen);
        if (ok && isOpen)
            ok = ZelVectorPushBack(&open, &i) != ZEL_FALSE;
    }
    GroupTable_ probe = {};
    probe.group = g;
    bool anyOrderOk = true;
    probe.none[0] = (uint8_t)GroupNoMatch_(g, false, 0, &ok);
    probe.none[1] = (uint8_t)GroupNoMatch_(g, true, 0, &anyOrderOk);
    ok = ok && anyOrderOk;
    /* One entry per member and hash, sorted by hash then member. */
    size_t pairCount = 0;
    if (ok)
    {
        qsort(pairs.begin, ZelVectorSize(&pairs), sizeof(uint64_t), ComparePairs_);
        for (size_t i = 0; i < ZelVectorSize(&pairs); ++i)
            if (pairCount == 0 || pairs.begin[pairCount - 1] != pairs.begin[i])
                pairs.begin[pairCount++] = pairs.begin[i];
    }
    uint32_t hashes = 0;
    for (size_t i = 0; i < pairCount; ++i)
        if (i == 0 || pairs.begin[i] >> 32 != pairs.begin[i - 1] >> 32)
            ++hashes;
    uint32_t buckets = 1;
    while (buckets < 2 * hashes)
        buckets <<= 1;
    size_t openCount = ZelVectorSize(&open);
    size_t indexCount = ok ? pairCount + (size_t)hashes * openCount + openCount : 0;
    size_t bytes = sizeof(GroupTable_) + (ok ? buckets * sizeof(GroupBucket_) : 0) + indexCount * sizeof(uint32_t);
    GroupTable_* t = static_cast<GroupTable_*>(ZelAllocatorAllocate(allocator, bytes));
    if (t != NULL)
    {
        *t = probe;
        t->bytes = bytes;
        t->walk = !ok;
        if (ok)
        {
            GroupBucket_* b = reinterpret_cast<GroupBucket_*>(t + 1);
            uint32_t* indices = reinterpret_cast<uint32_t*>(b + buckets);
            memset(b, 0, buckets * sizeof(GroupBucket_));
            t->mask = buckets - 1;
            t->buckets = b;
            t->indices = indices;
            uint32_t out = 0;
            for (size_t i = 0; i < pairCount;)
            {
                uint32_t hash = (uint32_t)(pairs.begin[i] >> 32);
                GroupBucket_* bucket = &b[BucketOf_(hash, t->mask)];
                while (bucket->count != 0)
                    bucket = &b[(bucket - b + 1) & t->mask];
                bucket->hash = hash;
                bucket->first = out;
                /* The named members of this hash merged with the open ones, in schema order. */
                size_t k = 0;
                for (; i < pairCount && pairs.begin[i] >> 32 == hash; ++i)
                {
                    uint32_t member = (uint32_t)pairs.begin[i];
                    for (; k < openCount && open.begin[k] < member; ++k)
                        indices[out++] = open.begin[k];
                    if (k < openCount && open.begin[k] == member)
                        ++k;
                    indices[out++] = member;
                }
                for (; k < openCount; ++k)
                    indices[out++] = open.begin[k];
                bucket->count = out - bucket->first;
            }
            t->openFirst = out;
            t->openCount = (uint32_t)openCount;
            for (size_t k = 0; k < openCount; ++k)
                indices[out++] = open.begin[k];
        }
    }
    ZelVectorDestruct(&pairs);
    ZelVectorDestruct(&open);
    return t;
}

/* The table of a wide group, built by the first parse that meets it; NULL: walk the group. */
static const GroupTable_* GroupTableOf_(const ZelXsdModelGroupDescriptor* g)
{
    if (g->particleCount < GROUP_TABLE_MIN_)
        return NULL;
    uintptr_t key = (uintptr_t)g;
    uint32_t start = (uint32_t)((key >> 4) ^ (key >> 17)) % GROUP_TABLES_MAX_;
    GroupTable_* built = NULL;
    for (uint32_t n = 0, i = start; n < GROUP_TABLES_MAX_; ++n, i = (i + 1) % GROUP_TABLES_MAX_)
    {
        GroupTable_* t = gGroupTables_[i].load(std::memory_order_acquire);
        if (t == NULL)
        {
            /* Keep a quarter of the slots free so that a miss ends soon. */
            if (built == NULL && gGroupTableCount_.load(std::memory_order_relaxed) >= GROUP_TABLES_MAX_ / 4 * 3)
                return NULL;
            if (built == NULL && (built = GroupTableBuild_(g)) == NULL)
                return NULL;
            if (gGroupTables_[i].compare_exchange_strong(t, built, std::memory_order_acq_rel))
            {
                gGroupTableCount_.fetch_add(1, std::memory_order_relaxed);
                return built->walk ? NULL : built;
            }
            /* Another thread filled the slot first: t is its table. */
        }
        if (t->group == g)
        {
            if (built != NULL)
                ZelAllocatorDeallocate(ZelAllocatorGetDefault(), built, built->bytes);
            return t->walk ? NULL : t;
        }
    }
    if (built != NULL)
        ZelAllocatorDeallocate(ZelAllocatorGetDefault(), built, built->bytes);
    return NULL;
}

/* The members of the table that may match the element, in schema order. */
static const uint32_t* GroupCandidates_(const GroupTable_* t, const ZelXsdElementInfo* info, uint32_t* count)
{
    uint32_t hash = info->localNameHash;
    for (uint32_t i = BucketOf_(hash, t->mask);; i = (i + 1) & t->mask)
    {
        const GroupBucket_* b = &t->buckets[i];
        if (b->count == 0)
            break;
        if (b->hash == hash)
        {
            *count = b->count;
            return t->indices + b->first;
        }
    }
    *count = t->openCount;
    return t->indices + t->openFirst;
}

/* The table of a group frame's group, looked up at the frame's first element. */
static const GroupTable_* FrameTable_(ZelXsdStackFrame* f)
{
    if (!f->tableKnown)
    {
        f->table = GroupTableOf_(Group_(f));
        f->tableKnown = 1;
    }
    return f->table;
}

/* A group's answer depends on the element and the options alone, so its frame, started for the same
   element, would find the same member first. Debug lines would go missing from the walk it spares:
   with them on, every frame walks. */
static inline ZelXsdMatchedMember* MatchedSlot_(ZelXsdParser* parser, const ZelXsdModelGroupDescriptor* g)
{
    uintptr_t key = (uintptr_t)g;
    return &parser->matchedMembers[(key ^ (key >> 7)) / 8 % ZEL_XSD_MATCHED_MEMBERS];
}

static inline void KeepMatched_(ZelXsdParser* parser, const ZelXsdModelGroupDescriptor* g, uint32_t index)
{
    ZelXsdMatchedMember* slot = MatchedSlot_(parser, g);
    slot->start = parser->matchStart;
    slot->group = g;
    slot->index = index;
}

/* The member of the group that the element matched, or particleCount when not known. */
static inline uint32_t MatchedMember_(ZelXsdParser* parser, const ZelXsdModelGroupDescriptor* g)
{
    const ZelXsdMatchedMember* slot = MatchedSlot_(parser, g);
    if (slot->start != parser->matchStart || slot->group != g || tDebug_)
        return g->particleCount;
    return slot->index;
}

static Match_ ModelGroupMatchElement(ZelXsdParser* parser, const ZelXsdModelGroupDescriptor* g,
                                      ZelXsdElementInfo* info, const ZelXsdParticleDescriptor** matched)
{
    if (g->particleCount == 0)
        return FAIL_;
    /* A sequence read in order is walked: its search ends at the first required member, soon. */
    bool inOrder = g->kind == ZEL_XSD_GROUP_SEQUENCE && !(parser->options & ZEL_XSD_OPTION_SEQUENCE_AS_ALL);
    /* Narrow groups never have a table; the others' tables are remembered by each thread. */
    if (const GroupTable_* t =
            inOrder || g->particleCount < GROUP_TABLE_MIN_ ? NULL : Remembered_<GroupTableOf_>(g))
    {
        uint32_t count;
        const uint32_t* members = GroupCandidates_(t, info, &count);
        for (uint32_t k = 0; k < count; ++k)
            if (ParticleMatchElement(parser, g->particles[members[k]], info, matched) == MATCH_)
            {
                KeepMatched_(parser, g, members[k]);
                return MATCH_;
            }
        return (Match_)t->none[(parser->options & ZEL_XSD_OPTION_SEQUENCE_AS_ALL) ? 1 : 0];
    }
    if (inOrder)
    {
        for (uint32_t i = 0; i < g->particleCount; ++i)
        {
            Match_ m = ParticleMatchElement(parser, g->particles[i], info, matched);
            if (m == MATCH_)
                KeepMatched_(parser, g, i);
            if (m != SKIP_)
                return m;
        }
        return SKIP_;
    }
    Match_ m = FAIL_;
    for (uint32_t i = 0; i < g->particleCount; ++i)
    {
        m = ParticleMatchElement(parser, g->particles[i], info, matched);
        if (m == MATCH_)
        {
            KeepMatched_(parser, g, i);
            return m;
        }
    }
    return m;
}

static Match_ ComplexTypeMatchElement(ZelXsdParser* parser, const ZelXsdComplexTypeDescriptor* t,
                                       ZelXsdElementInfo* info, const ZelXsdParticleDescriptor** matched)
{
    if (t->base != NULL)
    {
        XSD_DEBUG_("Searching element %s in base", ZelStringCStr(&info->name));
        Match_ m = ParticleMatchElement(parser, t->base, info, matched);
        if (m != SKIP_)
            return m;
    }
    return t->content ? ParticleMatchElement(parser, t->content, info, matched) : SKIP_;
}

static Match_ ParticleMatchNested_(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p,
                                   ZelXsdElementInfo* info, const ZelXsdParticleDescriptor** matched)
{
    Match_ m = FAIL_;
    switch (p->kind)
    {
    case ZEL_XSD_PARTICLE_ELEMENT:
        m = RegularElementMatchElement(parser, p->element, p, info);
        if (m == MATCH_)
            *matched = p;
        break;
    case ZEL_XSD_PARTICLE_ELEMENT_REF:
        m = ParticleMatchElement(parser, *p->referencedParticle, info, matched);
        break;
    case ZEL_XSD_PARTICLE_BASE:
    {
        const ZelXsdTypeReference* type = *p->typeReference;
        m = type->kind == ZEL_XSD_TYPE_COMPLEX ? ComplexTypeMatchElement(parser, type->complexType, info, matched)
                                               : FAIL_;
        break;
    }
    case ZEL_XSD_PARTICLE_GROUP:
    case ZEL_XSD_PARTICLE_GROUP2:
        m = ModelGroupMatchElement(parser, ParticleGroup_(p), info, matched);
        break;
    case ZEL_XSD_PARTICLE_ANY:
        /* A wildcard may leave one element name to the particles that follow it. */
        if (p->element != NULL && LocalNameEquals_(info, p->element->localName))
            break;
        m = MATCH_;
        *matched = p;
        break;
    default:
        break;
    }
    if (m == FAIL_)
        return ParticleIsEmptiable(p) ? SKIP_ : FAIL_;
    return m;
}

/* ---- capture of xs:any content ---- */

static ZelBool CaptureLimit_(ZelXsdParser* parser, const ZelString* text)
{
    if (text->size <= ZEL_XSD_VALUE_TEXT_MAX)
        return ZEL_TRUE;
    XSD_ERROR_("Element text longer than %u bytes at line %lu column %lu", ZEL_XSD_VALUE_TEXT_MAX, Line_(parser),
               Column_(parser));
    return ZEL_FALSE;
}

/* One namespace declaration of a captured start tag. */
struct CaptureDeclaration_
{
    const char* prefix;
    uint32_t length;
    const ZelString* uri;
};

/* Whether the captured text binds the prefix for the element being started in it. */
static bool CaptureBinds_(const ZelXsdParser* parser, const ZelString* text, const char* prefix,
                          uint32_t length)
{
    for (uint32_t i = 0; i < parser->captureBoundCount; ++i)
        if (parser->captureBound[i][2] == length &&
            memcmp(text->data + parser->captureBound[i][1], prefix, length) == 0)
            return true;
    return false;
}

/* Records a prefix whose declaration the text holds from offset on, for the elements inside the one
   at level. */
static void CaptureBind_(ZelXsdParser* parser, uint32_t level, uint32_t offset, uint32_t length)
{
    if (parser->captureBoundCount == ZEL_XSD_CAPTURE_PREFIXES_MAX)
    {
        parser->captureBoundFull = 1;
        return;
    }
    uint32_t* entry = parser->captureBound[parser->captureBoundCount++];
    entry[0] = level;
    entry[1] = offset;
    entry[2] = length;
}

/* A prefix of the element's name or of one of its attributes that an element outside the captured text
   declares is declared on the element's tag in the text too, so that the text written back elsewhere
   still names its namespaces. */
static void CaptureDeclare_(const ZelXsdParser* parser, const ZelString* text, const ZelXsdElementInfo* info,
                            CaptureDeclaration_* declarations, uint32_t* count, const char* prefix,
                            uint32_t length)
{
    if (length == 0 || (length == 3 && memcmp(prefix, "xml", 3) == 0) ||
        ElementFindPrefix_(info, prefix, length) || CaptureBinds_(parser, text, prefix, length))
        return;
    for (uint32_t i = 0; i < *count; ++i)
        if (declarations[i].length == length && memcmp(declarations[i].prefix, prefix, length) == 0)
            return;
    const ZelString* uri = PrefixInScope_(parser, prefix, length);
    if (uri != NULL)
        declarations[(*count)++] = {prefix, length, uri};
}

static int CaptureDeclarationCompare_(const CaptureDeclaration_* a, const CaptureDeclaration_* b)
{
    /* An empty prefix ("xmlns:" alone) is stored without text. */
    const uint32_t shorter = a->length < b->length ? a->length : b->length;
    const int c = shorter == 0 ? 0 : memcmp(a->prefix, b->prefix, shorter);
    return c != 0 ? c : (int)a->length - (int)b->length;
}

/* The start tag without its ">". The element's own prefix declarations and those it takes from outside
   are written in one prefix order: read again, all of them are the element's own, and the same element
   must write back the same. Each is recorded as bound at level. */
static ZelBool AppendStartTagOpen_(ZelXsdParser* parser, ZelString* text, const ZelXsdElementInfo* info,
                                   uint32_t level)
{
    ZelBool ok = ZelStringAppendChar(text, '<') != NULL && ZelStringAppend(text, &info->name) != NULL;
    for (uint32_t i = 0; ok && i < info->attributeCount; ++i)
    {
        const ZelXsdAttribute* a = &info->attributes[i];
        ok = ZelStringAppendChar(text, ' ') != NULL && ZelStringAppend(text, &a->name) != NULL &&
             ZelStringAppendCStrLen(text, "=\"", 2) != NULL && ZelXsdEscapeAttributeValue(text, &a->value) &&
             ZelStringAppendChar(text, '"') != NULL;
    }
    /* Written where the element's own would be, so that read again it is its own and comes back here. */
    const ZelString* defaultNamespace =
        info->hasDefaultNamespace ? &info->defaultNamespace : parser->captureDefault;
    const bool declaresDefault =
        info->hasDefaultNamespace ||
        (parser->captureDefaultNeeded && parser->captureDefaultLevel == 0 && !info->hasPrefix);
    if (ok && declaresDefault)
    {
        ok = ZelStringAppendCStrLen(text, " xmlns=\"", 8) != NULL &&
             (defaultNamespace == NULL || ZelXsdEscapeAttributeValue(text, defaultNamespace)) &&
             ZelStringAppendChar(text, '"') != NULL;
        if (parser->captureDefaultLevel == 0)
            parser->captureDefaultLevel = level;
    }
    if (!ok)
        return ZEL_FALSE;
    /* Own declarations and attributes share one bound, and each outside prefix comes from the name or
       an attribute: one more than the bound holds them all. */
    CaptureDeclaration_ declarations[ZEL_XSD_ATTRIBUTES_MAX + 1];
    uint32_t count = 0;
    if (info->hasPrefixMap)
    {
        auto* map = const_cast<ZelHashMap<ZelString, ZelString>*>(&info->prefixMap);
        for (auto* n = ZelHashMapBegin(map); n != ZelHashMapEnd(map) && count < ZEL_XSD_ATTRIBUTES_MAX; n = n->next)
            declarations[count++] = {n->element.key.data, n->element.key.size, &n->element.value};
    }
    if (!parser->captureBoundFull)
    {
        if (info->hasPrefix)
            CaptureDeclare_(parser, text, info, declarations, &count, info->prefix.data, info->prefix.size);
        for (uint32_t i = 0; i < info->attributeCount; ++i)
        {
            const ZelString* name = &info->attributes[i].name;
            const char* colon = static_cast<const char*>(memchr(name->data, ':', name->size));
            if (colon != NULL)
                CaptureDeclare_(parser, text, info, declarations, &count, name->data,
                                (uint32_t)(colon - name->data));
        }
    }
    for (uint32_t i = 1; i < count; ++i)
    {
        const CaptureDeclaration_ d = declarations[i];
        uint32_t j = i;
        for (; j > 0 && CaptureDeclarationCompare_(&declarations[j - 1], &d) > 0; --j)
            declarations[j] = declarations[j - 1];
        declarations[j] = d;
    }
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        const CaptureDeclaration_* d = &declarations[i];
        ok = ZelStringAppendCStrLen(text, " xmlns:", 7) != NULL;
        const uint32_t offset = text->size;
        ok = ok && ZelStringAppendCStrLen(text, d->prefix, d->length) != NULL &&
             ZelStringAppendCStrLen(text, "=\"", 2) != NULL && ZelXsdEscapeAttributeValue(text, d->uri) &&
             ZelStringAppendChar(text, '"') != NULL;
        if (ok)
            CaptureBind_(parser, level, offset, d->length);
    }
    return ok;
}

/* Whether the unprefixed elements of the text about to be captured, at info, must declare the default
   namespace in force outside it: the text is written back inside its parent with the parent's own
   namespace as the default, which is the one in force only for an unprefixed parent. */
static void CaptureOutsideDefault_(ZelXsdParser* parser, const ZelXsdElementInfo* info)
{
    parser->captureDefault = NULL;
    parser->captureDefaultLevel = 0;
    parser->captureDefaultNeeded = 0;
    const ZelXsdElementInfo* parent = NULL;
    const ZelString* parentNs = NULL;
    const ZelString* inForce = NULL;
    for (uint32_t i = parser->depth; i-- > 0 && (inForce == NULL || (parent != NULL && parentNs == NULL));)
    {
        const ZelXsdStackFrame* f = parser->frames[i];
        /* The wildcard's own frame may already hold the record of the element being captured. */
        if (!IsOpenElementFrame_(f) || f->element == info)
            continue;
        if (parent == NULL)
        {
            parent = f->element;
            if (!parent->hasPrefix)
                return;
            if (parent->namespaceResolved)
                parentNs = &parent->ns;
        }
        if (parentNs == NULL)
            parentNs = ElementFindPrefix_(f->element, parent->prefix.data, parent->prefix.size);
        if (inForce == NULL && f->element->hasDefaultNamespace)
            inForce = &f->element->defaultNamespace;
    }
    const uint32_t inForceSize = inForce != NULL ? inForce->size : 0;
    const uint32_t parentSize = parentNs != NULL ? parentNs->size : 0;
    if (parent == NULL ||
        (inForceSize == parentSize && (inForceSize == 0 || memcmp(inForce->data, parentNs->data, inForceSize) == 0)))
        return;
    parser->captureDefault = inForceSize > 0 ? inForce : NULL;
    parser->captureDefaultNeeded = 1;
}

/* The start tag of an element of raw text being captured, at nesting level (1 for the outermost). */
static ZelBool CaptureStartTag_(ZelXsdParser* parser, ZelString* text, const ZelXsdElementInfo* info,
                                uint32_t level)
{
    if (level == 1)
    {
        parser->captureBoundCount = 0;
        parser->captureBoundFull = 0;
        CaptureOutsideDefault_(parser, info);
    }
    return AppendStartTagOpen_(parser, text, info, level) && ZelStringAppendChar(text, '>') != NULL;
}

/* The end of the element at level + 1 in the captured text: its declarations no longer apply. */
static void CaptureEnd_(ZelXsdParser* parser, uint32_t level)
{
    while (parser->captureBoundCount > 0 && parser->captureBound[parser->captureBoundCount - 1][0] > level)
        --parser->captureBoundCount;
    if (parser->captureDefaultLevel > level)
        parser->captureDefaultLevel = 0;
}

/* ---- start of an element ---- */

static int StackFrameStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info);
static int ParticleStartMatched_(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info);
static int ParticleStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info);

/* After the hashes agreed, as for element names: a document's name holds no NUL, so the declared
   name's end stops the loop at the first byte past it, and the answer is the library's (same length,
   same bytes) without measuring the name first. */
static inline bool AttributeNameEquals_(const ZelString* name, const char* declared)
{
    const char* s = name->data;
    uint32_t n = name->size;
    for (uint32_t i = 0; i < n; ++i)
        if (declared[i] != s[i])
            return false;
    return declared[n] == '\0';
}

/* ZelXsdNameHashLen of a literal, at compile time. */
static constexpr uint32_t NameHashOf_(const char* name, uint32_t hash = 0)
{
    return *name == 0 ? hash : NameHashOf_(name + 1, hash * 33u + (uint32_t)(int32_t)(int8_t)*name);
}

/* The declaration a use stands for, through its references; NULL past 16 of them. */
static const ZelXsdAttributeDescriptor* UseDeclaration_(const ZelXsdAttributeUseDescriptor* use)
{
    for (uint32_t hops = 0; use->kind == ZEL_XSD_ATTRIBUTE_USE_REFERENCE; ++hops)
    {
        if (hops == 16)
            return NULL;
        use = *use->referencedUse;
    }
    return use->declaration;
}

static ZelBool AttributeUseMatches_(const ZelXsdAttributeUseDescriptor* use, const ZelXsdAttribute* a)
{
    const ZelXsdAttributeDescriptor* d = UseDeclaration_(use);
    return d != NULL && a->nameHash == d->nameHash && AttributeNameEquals_(&a->name, d->name);
}

/* The prefix "xml" names the XML namespace in every document, and our vocabularies declare that
   namespace's language as an unprefixed "lang" of the language type: "xml:lang", as servers write
   it (RFC 6120 4.7.4), is that attribute. A declared name has no colon, so no use takes "xml:lang"
   by its name: the language is looked for only once every use has refused an attribute, and the
   attributes that a use takes never pay for it. */
static const ZelXsdAttributeUseDescriptor* LanguageUse_(const ZelXsdAttributeSetDescriptor* set,
                                                        const ZelXsdAttribute* a)
{
    constexpr uint32_t kXmlLangHash = NameHashOf_("xml:lang");
    if (a->nameHash != kXmlLangHash || !AttributeNameEquals_(&a->name, "xml:lang"))
        return NULL;
    for (uint32_t i = 0; i < set->useCount; ++i)
    {
        const ZelXsdAttributeDescriptor* d = UseDeclaration_(set->uses[i]);
        if (d != NULL && strcmp(d->name, "lang") == 0 && d->type != NULL && d->type->simpleType != NULL &&
            strcmp(d->type->simpleType->typeName, "ZelXmlNamespaceLangType") == 0)
            return set->uses[i];
    }
    return NULL;
}

/* The use that takes the attribute: the first whose declaration has its name, else the language's. */
static const ZelXsdAttributeUseDescriptor* MatchingUse_(const ZelXsdAttributeSetDescriptor* set,
                                                        const ZelXsdAttribute* a)
{
    for (uint32_t i = 0; i < set->useCount; ++i)
        if (AttributeUseMatches_(set->uses[i], a))
            return set->uses[i];
    return LanguageUse_(set, a);
}

/* A text attribute, the most common kind: the use's value and the type's are both a text, so the
   converted copy goes to the set as the use's value from a local record, and neither value needs a
   cell of its own. */
static int TextAttributeRead_(ZelXsdParser* parser, const ZelXsdAttributeSetDescriptor* set, void* setValue,
                              const ZelXsdAttributeUseDescriptor* use, const ZelXsdAttribute* a)
{
    const ZelXsdSimpleTypeDescriptor* type = use->declaration->type->simpleType;
    if ((parser->options & ZEL_XSD_OPTION_VALIDATE) && !type->converter->validate(type->facets, &a->value))
    {
        XSD_ERROR_("Data validation failed for attribute <%s=(%u bytes)> at line %lu column %lu",
                   ZelStringCStr(&a->name), a->value.size, Line_(parser), Column_(parser));
        if (parser->options & ZEL_XSD_OPTION_STRICT)
            return START_INVALID_;
    }
    /* Every text attribute passes through this record: made and, once its text was exchanged for
       the member's empty one, dropped inline. */
    ZelString text = {parser->allocator, NULL, 0, 0};
    int result = START_TAKEN_;
    if (!AssignFresh_(&text, &a->value) && !ZelXsdSimpleTypeConvert(type, &text, &a->value))
    {
        XSD_ERROR_("No memory for the value of attribute %s.", ZelStringCStr(&a->name));
        result = START_ERROR_;
    }
    else
    {
        TakeChild_ take;
        if (set->set != NULL && !set->set(setValue, &text, use))
            result = START_ERROR_;
    }
    if (text.data != NULL)
        ZelStringDestruct(&text);
    return result;
}

/* The runtime's cells of plain values, enumerations first: attributes are mostly of these. */
template <uint32_t... S>
struct PlainCells_
{
    static constexpr ZelXsdCreateFunc creates[] = {ZelXsdValueCreate_<S, 0>...};
    static constexpr ZelXsdDestroyFunc destroys[] = {ZelXsdValueDestroy_<S, 0>...};
    static constexpr uint32_t storages[] = {S...};
};
typedef PlainCells_<ZEL_XSD_STORE_ENUM, ZEL_XSD_STORE_BOOL, ZEL_XSD_STORE_UINT32, ZEL_XSD_STORE_INT32,
                    ZEL_XSD_STORE_UINT64, ZEL_XSD_STORE_INT64, ZEL_XSD_STORE_UINT16, ZEL_XSD_STORE_INT16,
                    ZEL_XSD_STORE_UINT8, ZEL_XSD_STORE_INT8, ZEL_XSD_STORE_FLOAT64, ZEL_XSD_STORE_FLOAT32>
    PlainUseCells_;

/* The place in PlainUseCells_ of the use's cells, or -1 when they are not the runtime's plain ones. */
static int32_t PlainUseCell_(const ZelXsdAttributeUseDescriptor* use)
{
    for (size_t i = 0; i < sizeof PlainUseCells_::storages / sizeof PlainUseCells_::storages[0]; ++i)
        if (use->create == PlainUseCells_::creates[i])
            return use->destroy == PlainUseCells_::destroys[i] ? (int32_t)i : -1;
    return -1;
}

/* What a new plain cell holds: no literal for an enumeration, zero bytes otherwise. */
static inline uint64_t PlainCellStart_(int32_t cell)
{
    uint64_t v = 0;
    if (PlainUseCells_::storages[cell] == ZEL_XSD_STORE_ENUM)
        memset(&v, 0xFF, sizeof(uint32_t));
    return v;
}

/* What both attribute readers do once the use's and the type's values are made (missing: the type's
   could not be): check and convert the text, hand the type's value to the use and the use's to the
   set, and destroy the type's value with simpleDestroy. */
static inline __attribute__((always_inline)) int
AttributeValuesRead_(ZelXsdParser* parser, const ZelXsdAttributeSetDescriptor* set, void* setValue,
                     const ZelXsdAttributeUseDescriptor* use, const ZelXsdAttribute* a, void* useValue,
                     void* simpleValue, bool missing, ZelXsdDestroyFunc simpleDestroy)
{
    const ZelXsdSimpleTypeDescriptor* type = use->declaration->type->simpleType;
    ZelAllocator* allocator = parser->allocator;
    int result = START_TAKEN_;
    if (missing)
        result = START_ERROR_;
    else if ((parser->options & ZEL_XSD_OPTION_VALIDATE) &&
             !type->converter->validate(type->facets, &a->value))
    {
        XSD_ERROR_("Data validation failed for attribute <%s=(%u bytes)> at line %lu column %lu",
                   ZelStringCStr(&a->name), a->value.size, Line_(parser), Column_(parser));
        if (parser->options & ZEL_XSD_OPTION_STRICT)
            result = START_INVALID_;
    }
    if (result == START_TAKEN_ && !ZelXsdSimpleTypeConvert(type, simpleValue, &a->value))
    {
        XSD_ERROR_("No memory for the value of attribute %s.", ZelStringCStr(&a->name));
        result = START_ERROR_;
    }
    if (result == START_TAKEN_)
    {
        ZelBool ok;
        {
            TakeChild_ take;
            ok = use->set == NULL || use->set(useValue, simpleValue);
        }
        if (simpleDestroy != NULL && simpleValue != NULL)
            simpleDestroy(simpleValue, allocator);
        simpleValue = NULL;
        {
            TakeChild_ take;
            ok = (set->set == NULL || set->set(setValue, useValue, use)) && ok;
        }
        if (!ok)
            result = START_ERROR_;
    }
    if (simpleDestroy != NULL && simpleValue != NULL)
        simpleDestroy(simpleValue, allocator);
    return result;
}

/* AttributeRead_ for a use whose value is a plain cell of the runtime's: that value lives in a local
   record holding what a new cell would (no literal for an enumeration, zero bytes otherwise) and
   owning nothing, so that the attribute takes no cell. */
static __attribute__((noinline)) int
PlainAttributeRead_(ZelXsdParser* parser, const ZelXsdAttributeSetDescriptor* set, void* setValue,
                    const ZelXsdAttributeUseDescriptor* use, const ZelXsdAttribute* a, int32_t cell)
{
    const ZelXsdSimpleTypeDescriptor* type = use->declaration->type->simpleType;
    ZelAllocator* allocator = parser->allocator;
    uint64_t useValue = PlainCellStart_(cell);
    /* A generated enumeration's value is such a cell too, and lives beside it. */
    const int32_t simpleCell =
        type->create == PlainUseCells_::creates[0] && type->destroy == PlainUseCells_::destroys[0] ? 0 : -1;
    uint64_t simpleLocal = simpleCell >= 0 ? PlainCellStart_(simpleCell) : 0;
    ZelXsdDestroyFunc simpleDestroy = simpleCell >= 0 ? NULL : type->destroy;
    void* simpleValue = simpleCell >= 0        ? &simpleLocal
                        : type->create != NULL ? type->create(allocator)
                                               : NULL;
    return AttributeValuesRead_(parser, set, setValue, use, a, &useValue, simpleValue,
                                simpleCell < 0 && type->create != NULL && simpleValue == NULL, simpleDestroy);
}

/* A declared attribute straight into its set's value: what the use and simple frames would do, in
   the same order, with the values in locals. Nothing else runs while the attribute is read, so no
   one misses the frames. */
static int AttributeRead_(ZelXsdParser* parser, const ZelXsdAttributeSetDescriptor* set, void* setValue,
                          const ZelXsdAttributeUseDescriptor* use, const ZelXsdAttribute* a)
{
    const ZelXsdSimpleTypeDescriptor* type = use->declaration->type->simpleType;
    ZelAllocator* allocator = parser->allocator;
    if (type->converter->convert == ZelStringConvXml2C && use->set == ZelXsdValueSet_<ZEL_XSD_STORE_STRING, 0>)
        return TextAttributeRead_(parser, set, setValue, use, a);
    /* Generated vocabularies, whose values come from the arena, hold plain attributes in the
       runtime's cells; hand-written ones need not look. */
    const int32_t cell = allocator == ArenaAllocator_() ? PlainUseCell_(use) : -1;
    if (cell >= 0)
        return PlainAttributeRead_(parser, set, setValue, use, a, cell);
    void* useValue = use->create != NULL ? use->create(allocator) : NULL;
    if (use->create != NULL && useValue == NULL)
        return START_ERROR_;
    void* simpleValue = type->create != NULL ? type->create(allocator) : NULL;
    const int result = AttributeValuesRead_(parser, set, setValue, use, a, useValue, simpleValue,
                                            type->create != NULL && simpleValue == NULL, type->destroy);
    if (use->destroy != NULL && useValue != NULL)
        use->destroy(useValue, allocator);
    return result;
}

/* Push_, with the stack limit counting frames that are not there (see ReadAttributes_). */
static ZelXsdStackFrame* PushReserving_(ZelXsdParser* parser, uint32_t reserved, uint32_t kind,
                                        const void* descriptor)
{
    if (StackFull_(parser, reserved))
    {
        XSD_ERROR_("Parser stack of %u frames is full at line %lu column %lu", ZEL_XSD_FRAMES_MAX,
                   Line_(parser), Column_(parser));
        return NULL;
    }
    return Push_(parser, kind, descriptor);
}

static int AttrSetProcessAttribute(ZelXsdParser* parser, const ZelXsdAttributeSetDescriptor* set,
                                    void* setValue, const ZelXsdAttribute* a, bool open, uint32_t reserved)
{
    uint32_t base = parser->depth;
    if (const ZelXsdAttributeUseDescriptor* use = MatchingUse_(set, a))
    {
        /* A stack too full for the two frames fails below as it always has. */
        if (use->kind == ZEL_XSD_ATTRIBUTE_USE_DECLARATION && !StackFull_(parser, reserved + 1))
            return AttributeRead_(parser, set, setValue, use, a);
        if (PushReserving_(parser, reserved, FRAME_ATTRIBUTE_, use) == NULL)
            return START_ERROR_;
        while (use->kind == ZEL_XSD_ATTRIBUTE_USE_REFERENCE)
        {
            use = *use->referencedUse;
            if (PushReserving_(parser, reserved, FRAME_ATTRIBUTE_, use) == NULL)
            {
                DropAbove_(parser, base);
                return START_ERROR_;
            }
        }
        const ZelXsdSimpleTypeDescriptor* type = use->declaration->type->simpleType;
        ZelXsdStackFrame* sf = PushReserving_(parser, reserved, FRAME_SIMPLE_, type);
        if (sf == NULL)
        {
            DropAbove_(parser, base);
            return START_ERROR_;
        }
        if ((parser->options & ZEL_XSD_OPTION_VALIDATE) && !type->converter->validate(type->facets, &a->value))
        {
            XSD_ERROR_("Data validation failed for attribute <%s=(%u bytes)> at line %lu column %lu",
                       ZelStringCStr(&a->name), a->value.size, Line_(parser), Column_(parser));
            if (parser->options & ZEL_XSD_OPTION_STRICT)
            {
                DropAbove_(parser, base);
                return START_INVALID_;
            }
        }
        if (!ZelXsdSimpleTypeConvert(type, sf->value, &a->value))
        {
            XSD_ERROR_("No memory for the value of attribute %s.", ZelStringCStr(&a->name));
            DropAbove_(parser, base);
            return START_ERROR_;
        }
        ZelBool ok = ZEL_TRUE;
        while (parser->depth > base)
            ok = PopAndHand_(parser) && ok;
        return ok ? START_TAKEN_ : START_ERROR_;
    }
    if (set->anyAttribute || open)
        return START_TAKEN_;
    if (parser->lenient)
    {
        XSD_WARNING_("Attribute [%s=(%u bytes)] not found. Proceeding since the parsing is not strict.",
                     ZelStringCStr(&a->name), a->value.size);
        return START_TAKEN_;
    }
    XSD_ERROR_("Attribute [%s=(%u bytes)] not found.", ZelStringCStr(&a->name), a->value.size);
    StackDump_(parser);
    return START_ERROR_;
}

/* Whether the attributes particle frame would only pass the set's holder on to the type: a deferred
   particle that takes its one child's holder as it stands. The set's frame then hands it over itself. */
static bool AttributesNeedNoParticle_(const ZelXsdParticleDescriptor* p,
                                      const ZelXsdAttributeSetDescriptor* set)
{
    return p->create != NULL && p->set == ZelXsdHolderSet && p->destroy == ZelXsdHolderDestroy &&
           p->minOccurs <= 1 && set->create != NULL && set->destroy == ZelXsdHolderDestroy;
}

enum AttributesRead_ : uint8_t
{
    ATTRIBUTES_FRAMED_,  /* through the particle's frame and the set's */
    ATTRIBUTES_SET_,     /* into the set's holder, without the particle's frame */
    ATTRIBUTES_DECLARED_ /* the same, and every use declares its attribute */
};

static bool DeclaresOnly_(const ZelXsdAttributeSetDescriptor* set);

static AttributesRead_ AttributesReadOf_(const ZelXsdParticleDescriptor* p)
{
    const ZelXsdAttributeSetDescriptor* set = *p->attributeSet;
    if (!AttributesNeedNoParticle_(p, set))
        return ATTRIBUTES_FRAMED_;
    return DeclaresOnly_(set) ? ATTRIBUTES_DECLARED_ : ATTRIBUTES_SET_;
}

/* The set's holder into the type's value, as the particle frame between them would have handed it. */
static ZelBool HandAttributes_(ZelXsdStackFrame* cf, void* holder)
{
    const ZelXsdComplexTypeDescriptor* t = Complex_(cf);
    TakeChild_ take;
    return t->set == NULL || t->set(cf->value, holder, t->attributes);
}

/* The member of a type's unit that holds the part of unit kind `kind` named by particle: a handle of
   a part that always exists, in a unit without presence bits; -1 otherwise. */
static int32_t PartMemberOf_(const ZelXsdBindingUnit* unit, const void* particle, uint8_t kind)
{
    if (unit->kind != ZEL_XSD_UNIT_TYPE || unit->presenceOffset != ZEL_XSD_NO_PRESENCE)
        return -1;
    uint32_t i = 0;
    while (i < unit->memberCount && unit->members[i].descriptor != particle)
        ++i;
    if (i == unit->memberCount)
        return -1;
    const ZelXsdBindingMember* m = &unit->members[i];
    if (m->role != ZEL_XSD_ROLE_PART || m->storage != ZEL_XSD_STORE_HANDLE || m->repeated ||
        m->unit == NULL || m->unit->kind != kind)
        return -1;
    if (unit->alwaysCount >= 0)
    {
        uint32_t k = 0;
        while (k < (uint32_t)unit->alwaysCount && unit->always[k] != i)
            ++k;
        if (k == (uint32_t)unit->alwaysCount)
            return -1;
    }
    return (int32_t)i;
}

/* The member of a type's unit that holds its attribute part, when a holder left out is built as the
   set's own holder starts (a unit without defaults), the same record; -1 otherwise. */
static int32_t AttributesMemberOf_(const ZelXsdBindingUnit* unit, const void* particle)
{
    const int32_t i = PartMemberOf_(unit, particle, ZEL_XSD_UNIT_ATTRIBUTES);
    return i >= 0 && unit->members[i].unit->defaultCount != 0 ? -1 : i;
}

/* AttributesMemberOf_, remembered by each thread for the units met lately. */
static int32_t AttributesMember_(const ZelXsdBindingUnit* unit, const void* particle)
{
    return Remembered_<AttributesMemberOf_>(unit, particle);
}

/* Whether the type holder of frame cf left its attribute part out, to be built when its parts are
   filled: then as the set's own holder starts, the same record. */
static bool AttributesFilledLater_(const ZelXsdStackFrame* cf)
{
    const ZelXsdBindingUnit* unit = cf->partsLeftOut;
    if (unit == NULL)
        return false;
    const int32_t i = AttributesMember_(unit, Complex_(cf)->attributes);
    if (i < 0)
        return false;
    const ZelXsdBindingMember* m = &unit->members[i];
    const void* body = static_cast<const ZelSharedPtr*>(cf->value)->object;
    return body != NULL &&
           reinterpret_cast<const ZelSharedPtr*>(static_cast<const char*>(body) + m->offset)->object == NULL;
}

/* Whether every use of a set declares its attribute: none then needs frames to read it. */
static bool DeclaresOnly_(const ZelXsdAttributeSetDescriptor* set)
{
    for (uint32_t i = 0; i < set->useCount; ++i)
        if (set->uses[i]->kind != ZEL_XSD_ATTRIBUTE_USE_DECLARATION)
            return false;
    return true;
}

/* Reads the element's attributes through the type's attribute set into the value of frame cf.
   open: attributes that the set does not declare belong to another set of the chain. */
static int ReadAttributes_(ZelXsdParser* parser, ZelXsdStackFrame* cf, ZelXsdElementInfo* info, bool open)
{
    const ZelXsdComplexTypeDescriptor* t = Complex_(cf);
    const ZelXsdAttributeSetDescriptor* set = *t->attributes->attributeSet;
    int result = START_TAKEN_;
    if (const AttributesRead_ read = Remembered_<AttributesReadOf_>(t->attributes);
        read != ATTRIBUTES_FRAMED_)
    {
        /* The stack limit still counts both frames, so that the same documents fail at it. */
        if (StackFull_(parser, 1))
        {
            XSD_ERROR_("Parser stack of %u frames is full at line %lu column %lu", ZEL_XSD_FRAMES_MAX,
                       Line_(parser), Column_(parser));
            return START_ERROR_;
        }
        if (info->attributeCount == 0)
        {
            if (AttributesFilledLater_(cf))
                return START_TAKEN_;
            /* Nothing to read: the set's default value goes straight to the type. */
            void* holder = set->create(parser->allocator);
            if (holder == NULL)
                return START_ERROR_;
            ZelBool ok = HandAttributes_(cf, holder);
            set->destroy(holder, parser->allocator);
            return ok ? START_TAKEN_ : START_ERROR_;
        }
        /* Declarations are read straight into the set's holder, which then needs no frame to hold
           it; a reference use hands its value down the stack to the set's frame. The limit counts
           the frame and the two an attribute would take, as when the frame is there. */
        ZelXsdStackFrame* sf = NULL;
        void* holder;
        if (read == ATTRIBUTES_DECLARED_ && !StackFull_(parser, 3))
        {
            if ((holder = set->create(parser->allocator)) == NULL)
                return START_ERROR_;
        }
        else
        {
            if ((sf = Push_(parser, FRAME_ATTRIBUTE_SET_, set)) == NULL)
                return START_ERROR_;
            holder = sf->value;
        }
        for (uint32_t i = 0; i < info->attributeCount; ++i)
        {
            int r = AttrSetProcessAttribute(parser, set, holder, &info->attributes[i], open, 1);
            if (r == START_ERROR_ || r == START_INVALID_)
            {
                result = r;
                break;
            }
        }
        if (sf != NULL)
            Pop_(parser);
        ZelBool ok = HandAttributes_(cf, holder);
        if (sf != NULL)
            StackFrameDestroy(parser, sf);
        else
            set->destroy(holder, parser->allocator);
        return !ok && result == START_TAKEN_ ? START_ERROR_ : result;
    }
    ZelXsdStackFrame* pf = PushParticle_(parser, t->attributes);
    if (pf == NULL)
        return START_ERROR_;
    pf->occurrences = 1;
    ZelXsdStackFrame* sf = Push_(parser, FRAME_ATTRIBUTE_SET_, set);
    if (sf == NULL)
    {
        PopDrop_(parser);
        return START_ERROR_;
    }
    for (uint32_t i = 0; i < info->attributeCount; ++i)
    {
        int r = AttrSetProcessAttribute(parser, set, sf->value, &info->attributes[i], open, 0);
        if (r == START_ERROR_ || r == START_INVALID_)
        {
            result = r;
            break;
        }
    }
    ZelBool ok = PopAndHand_(parser);
    ok = PopAndHand_(parser) && ok;
    if (!ok && result == START_TAKEN_)
        result = START_ERROR_;
    return result;
}

static inline int SimpleOpen_(ZelXsdParser* parser, ZelXsdStackFrame* f,
                              const ZelXsdSimpleTypeDescriptor* type);

/* Whether a base particle would only pass its type's holder on: one occurrence that takes the holder
   it is handed as it stands, of a type whose holder goes as it is. */
static bool BaseAbsorbable_(const ZelXsdParticleDescriptor* p)
{
    if (p->minOccurs != 1 || p->maxOccurs != 1 || p->hookPoint || p->create == NULL ||
        p->set != ZelXsdHolderSet || p->destroy != ZelXsdHolderDestroy)
        return false;
    const ZelXsdComplexTypeDescriptor* t = (*p->typeReference)->complexType;
    return t->create != NULL && t->destroy == ZelXsdHolderDestroy;
}

static bool BaseAbsorbed_(const ZelXsdParser* parser, const ZelXsdParticleDescriptor* p)
{
    return Remembered_<BaseAbsorbable_>(p) && !StackFull_(parser, 1);
}

/* The frames of a base chain: the base particle, then each type in turn, down to a simple type
   or a complex type without base. A cyclic chain stops at the frame limit. A base that keeps its
   own attributes (the deriving type says so) reads them from the element too, when one is given. */
static int PushBaseChain_(ZelXsdParser* parser, const ZelXsdComplexTypeDescriptor* derived, ZelXsdElementInfo* info)
{
    const ZelXsdParticleDescriptor* baseParticle = derived->base;
    for (;;)
    {
        const ZelXsdTypeReference* type = *baseParticle->typeReference;
        ZelXsdStackFrame* cf;
        if (type->kind == ZEL_XSD_TYPE_COMPLEX && BaseAbsorbed_(parser, baseParticle))
        {
            /* The base type's frame stands for its particle too, which would only pass its holder on. */
            if ((cf = Push_(parser, FRAME_COMPLEX_, type->complexType)) == NULL)
            {
                /* What the particle's frame would keep for the recovery. */
                if (ZelXsdStackFrame* pf = PushParticle_(parser, baseParticle))
                    pf->occurrences = 1;
                return START_ERROR_;
            }
            cf->absorbed = baseParticle;
            cf->occurrences = 1;
        }
        else
        {
            ZelXsdStackFrame* pf = PushParticle_(parser, baseParticle);
            if (pf == NULL)
                return START_ERROR_;
            pf->occurrences = 1;
            /* Simple content reads its text into the base's frame, as an element of simple type does. */
            if (type->kind != ZEL_XSD_TYPE_COMPLEX && type->simpleType != &ZelXsdSimpleType_AnyType)
                return SimpleOpen_(parser, pf, type->simpleType);
            if (type->kind != ZEL_XSD_TYPE_COMPLEX)
                return Push_(parser, FRAME_SIMPLE_, type->simpleType) != NULL ? START_TAKEN_ : START_ERROR_;
            if ((cf = Push_(parser, FRAME_COMPLEX_, type->complexType)) == NULL)
                return START_ERROR_;
        }
        cf->phase = 1;
        if (info != NULL && derived->baseAttributes && type->complexType->attributes != NULL)
        {
            int r = ReadAttributes_(parser, cf, info, true);
            if (r != START_TAKEN_)
                return r;
        }
        derived = type->complexType;
        if (derived->base == NULL)
            return START_TAKEN_;
        baseParticle = derived->base;
    }
}

static int ComplexTypeBeginElement_(ZelXsdParser* parser, ZelXsdStackFrame* cf, ZelXsdElementInfo* info)
{
    const ZelXsdComplexTypeDescriptor* t = Complex_(cf);
    int result = START_TAKEN_;
    if (t->attributes != NULL)
    {
        cf->phase = 1;
        result = ReadAttributes_(parser, cf, info, t->baseAttributes != 0);
        if (result == START_TAKEN_ && cf->handler != NULL)
        {
            if (!FillParts_(cf))
                return START_ERROR_;
            cf->handler(parser, cf->elementName, t->typeName, cf->value, parser->userContext);
        }
    }
    if (t->base != NULL && result == START_TAKEN_)
    {
        cf->phase = 2;
        result = PushBaseChain_(parser, t, info);
    }
    return result;
}

/* Ends the element text of a particle frame: the value, if still there, is destroyed. */
static void DropSimple_(ZelXsdParser* parser, ZelXsdStackFrame* f)
{
    if (f->simpleValue != NULL && f->simpleType->destroy != NULL)
        SimpleValueDestroy_(f, parser->allocator);
    f->simpleValue = NULL;
    f->simpleType = NULL;
    if (f->text.capacity > FRAME_TEXT_KEPT_)
    {
        ZelStringDestruct(&f->text);
        ZelStringConstructDefault(&f->text, parser->allocator);
    }
    else
        TextClear_(&f->text);
}

/* Hands the element's simple value to the particle, as a simple frame popped into it would. */
static inline __attribute__((always_inline)) ZelBool HandSimple_(ZelXsdParser* parser, ZelXsdStackFrame* f,
                                                                 bool hand)
{
    ZelBool ok =
        !hand || ParticleProcessValue(parser, f, &f->simpleValue,
                                       f->simpleValue == &f->simpleLocal ? NULL : f->simpleType->destroy);
    DropSimple_(parser, f);
    return ok;
}

/* Whether a simple type's value is the runtime's enumeration cell; *start is what a new one holds. */
static inline bool EnumerationCell_(const ZelXsdSimpleTypeDescriptor* type, uint64_t* start)
{
    if (type->destroy != ZelXsdValueDestroy_<ZEL_XSD_STORE_ENUM, 0>)
        return false;
    *start = 0;
    if (type->create == ZelXsdEnumValueCreateAtFirst)
        return true;
    if (type->create != ZelXsdValueCreate_<ZEL_XSD_STORE_ENUM, 0>)
        return false;
    memset(start, 0xFF, sizeof(uint32_t));
    return true;
}

static inline __attribute__((always_inline)) int SimpleOpen_(ZelXsdParser* parser, ZelXsdStackFrame* f,
                                                             const ZelXsdSimpleTypeDescriptor* type)
{
    /* The limit counts the frame such an element once took. */
    if (StackFull_(parser, 0))
    {
        XSD_ERROR_("Parser stack of %u frames is full at line %lu column %lu", ZEL_XSD_FRAMES_MAX, Line_(parser),
                   Column_(parser));
        return START_ERROR_;
    }
    void* value = NULL;
    /* A generated vocabulary's enumeration or text (its values come from the arena) reads into the
       frame; its set copies the code or takes the text's block. */
    if (parser->allocator == ArenaAllocator_() && type == &ZelXsdSimpleType_ZelString)
        value = ZelStringConstructDefault(&f->simpleLocal.text, parser->allocator);
    else if (parser->allocator == ArenaAllocator_() && EnumerationCell_(type, &f->simpleLocal.code))
        value = &f->simpleLocal;
    else if (type->create != NULL && (value = type->create(parser->allocator)) == NULL)
        return START_ERROR_;
    f->simpleType = type;
    f->simpleValue = value;
    TextClear_(&f->text);
    return START_TAKEN_;
}

static inline ZelBool LocalNameIs_(const ZelXsdElementInfo* info, const char* local, uint32_t length);

/* 0 once the value is handed over. On failure the value stays for the recovery to hand on. */
static int SimpleClose_(ZelXsdParser* parser, ZelXsdStackFrame* f, const ZelString* name, const char* local,
                        uint32_t localLength)
{
    const ZelXsdSimpleTypeDescriptor* type = f->simpleType;
    if ((parser->options & ZEL_XSD_OPTION_VALIDATE) && !type->converter->validate(type->facets, &f->text))
    {
        /* By length, not text: the element's text would put a password, token or SASL payload in the log. */
        XSD_ERROR_("Data validation failed for simpletype <%s=(%u bytes)> at line %lu column %lu",
                   ZelStringCStr(name), f->text.size, Line_(parser), Column_(parser));
        if (parser->options & ZEL_XSD_OPTION_STRICT)
            return START_INVALID_;
    }
    if (!(f->simpleValue == &f->simpleLocal && type == &ZelXsdSimpleType_ZelString &&
          AssignFresh_(&f->simpleLocal.text, &f->text)) &&
        !ZelXsdSimpleTypeConvert(type, f->simpleValue, &f->text))
    {
        XSD_ERROR_("No memory for the value of <%s>.", ZelStringCStr(name));
        return START_ERROR_;
    }
    bool hand = !(f->hookRoot && !LocalNameIs_(f->element, local, localLength));
    return HandSimple_(parser, f, hand) ? 0 : START_ERROR_;
}

static int RegularElementStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f,
                                         const ZelXsdElementDescriptor* e, ZelXsdElementInfo* info)
{
    if (f->element != info)
    {
        ElementRelease_(f->element);
        f->element = info;
    }
    parser->currentKept = 1;
    const ZelXsdTypeReference* type = e->type;
    if (type->kind != ZEL_XSD_TYPE_COMPLEX && type->simpleType != &ZelXsdSimpleType_AnyType)
        return SimpleOpen_(parser, f, type->simpleType);
    if (type->kind != ZEL_XSD_TYPE_COMPLEX)
        return Push_(parser, FRAME_SIMPLE_, type->simpleType) ? START_TAKEN_ : START_ERROR_;
    ZelXsdStackFrame* cf = Push_(parser, FRAME_COMPLEX_, type->complexType);
    if (cf == NULL)
        return START_ERROR_;
    if (parser->handlerCount.load(std::memory_order_acquire) != 0)
    {
        void* handler = HandlerOf_(parser, e);
        if (handler != NULL)
        {
            cf->handler = reinterpret_cast<ZelXsdElementHandler>(handler);
            cf->elementName = e->localName;
        }
    }
    return ComplexTypeBeginElement_(parser, cf, info);
}

static uint32_t GroupFrameKind_(const ZelXsdParser* parser, const ZelXsdModelGroupDescriptor* g)
{
    if (g->kind == ZEL_XSD_GROUP_CHOICE)
        return FRAME_CHOICE_;
    if (g->kind == ZEL_XSD_GROUP_SEQUENCE && !(parser->options & ZEL_XSD_OPTION_SEQUENCE_AS_ALL))
        return FRAME_SEQUENCE_;
    return FRAME_ALL_;
}

static bool ReferenceAbsorbable_(const ZelXsdParticleDescriptor* p);

/* Whether a choice's frame would only make its holder for one element and hand it on: a choice whose
   holder is made when an alternative reaches it, and an alternative that is one occurrence of an
   element, or a reference ReferenceAbsorbable_ lets its element's frame stand for. */
static bool ChoiceAbsorbableOf_(const ZelXsdModelGroupDescriptor* g, const ZelXsdParticleDescriptor* member)
{
    if (g->kind != ZEL_XSD_GROUP_CHOICE || g->create == NULL || g->destroy != ZelXsdHolderDestroy)
        return false;
    if (member->kind == ZEL_XSD_PARTICLE_ELEMENT)
        return member->maxOccurs == 1;
    return member->kind == ZEL_XSD_PARTICLE_ELEMENT_REF && ReferenceAbsorbable_(member);
}

static inline __attribute__((always_inline)) bool
ChoiceAbsorbed_(const ZelXsdParser* parser, const ZelXsdModelGroupDescriptor* g, uint32_t known)
{
    const ZelXsdParticleDescriptor* member = g->particles[known];
    return Remembered_<ChoiceAbsorbableOf_>(g, member) &&
           !StackFull_(parser, member->kind == ZEL_XSD_PARTICLE_ELEMENT_REF ? 2 : 1);
}

/* The element that a choice's known member names starts in one frame that stands for the choice (and
   the member) too, one or two frames fewer for every such element, as the choice's frame would have
   started it. */
static __attribute__((noinline)) int StartChosen_(ZelXsdParser* parser, const ZelXsdModelGroupDescriptor* g,
                                                  const ZelXsdParticleDescriptor* member,
                                                  ZelXsdElementInfo* info,
                                                  const ZelXsdParticleDescriptor* content = NULL)
{
    const uint32_t depth = parser->depth;
    const bool referenced = member->kind == ZEL_XSD_PARTICLE_ELEMENT_REF;
    ZelXsdStackFrame* ef = PushParticle_(parser, referenced ? *member->referencedParticle : member);
    if (ef == NULL)
    {
        /* What the choice's frame would keep for the recovery. */
        if (ZelXsdStackFrame* cf = Push_(parser, FRAME_CHOICE_, g))
        {
            cf->matched = 1;
            cf->absorbed = content;
        }
        return START_ERROR_;
    }
    ef->chosenIn = g;
    ef->chosenFor = content;
    if (referenced)
    {
        ef->absorbed = member;
        ef->hookRoot = member->hookPoint != 0;
    }
    int r = ParticleStartMatched_(parser, ef, info);
    if (referenced && (r == START_TAKEN_ || r == START_CAPTURED_))
        ef->referenceOccurrences = 1;
    else if (r == START_FINISHED_)
        DropAbove_(parser, depth);
    return r;
}

static inline bool HeldAbsorbable_(const ZelXsdParser* parser, const ZelXsdParticleDescriptor* p);

static int StartHeldChosen_(ZelXsdParser* parser, ZelXsdStackFrame* f, const ZelXsdModelGroupDescriptor* g,
                            const ZelXsdParticleDescriptor* member, ZelXsdElementInfo* info);

static int ElementRefStartElementNs(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p, ZelXsdElementInfo* info)
{
    ZelXsdStackFrame* rf = PushParticle_(parser, *p->referencedParticle);
    if (rf == NULL)
        return START_ERROR_;
    rf->hookRoot = p->hookPoint != 0;
    /* The reference matched, so the element it names does: its fresh frame is not asked again. */
    if (Particle_(rf)->kind == ZEL_XSD_PARTICLE_ELEMENT && Particle_(rf)->maxOccurs > 0)
        return ParticleStartMatched_(parser, rf, info);
    return ParticleStartElementNs(parser, rf, info);
}

static int ModelGroupStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, const ZelXsdModelGroupDescriptor* g,
                                    ZelXsdElementInfo* info)
{
    /* Asked of every group started here, so the fields that most groups fail on come first. */
    if (g->kind == ZEL_XSD_GROUP_CHOICE && g->destroy == ZelXsdHolderDestroy)
    {
        const uint32_t known = MatchedMember_(parser, g);
        if (known < g->particleCount && ChoiceAbsorbed_(parser, g, known))
        {
            if (HeldAbsorbable_(parser, g->particles[known]) && Top_(parser) == f && f->element == NULL &&
                !f->hookRoot && !StackFull_(parser, 2))
                return StartHeldChosen_(parser, f, g, g->particles[known], info);
            return StartChosen_(parser, g, g->particles[known], info);
        }
    }
    ZelXsdStackFrame* gf = Push_(parser, GroupFrameKind_(parser, g), g);
    if (gf == NULL)
        return START_ERROR_;
    return StackFrameStartElementNs(parser, gf, info);
}

static int AnyStartElementNs(ZelXsdParser* parser, ZelXsdElementInfo* info)
{
    ZelXsdStackFrame* sf = Push_(parser, FRAME_SIMPLE_, &ZelXsdSimpleType_AnyType);
    if (sf == NULL)
        return START_ERROR_;
    sf->capture = 1;
    sf->nesting = 1;
    if (!CaptureStartTag_(parser, &sf->text, info, 1) || !CaptureLimit_(parser, &sf->text))
        return START_ERROR_;
    return START_CAPTURED_;
}

static int StartParticle_(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    const ZelXsdParticleDescriptor* p = Particle_(f);
    switch (p->kind)
    {
    case ZEL_XSD_PARTICLE_ELEMENT:
        return RegularElementStartElementNs(parser, f, p->element, info);
    case ZEL_XSD_PARTICLE_ELEMENT_REF:
        return ElementRefStartElementNs(parser, p, info);
    case ZEL_XSD_PARTICLE_BASE:
    {
        const ZelXsdTypeReference* type = *p->typeReference;
        if (type->kind != ZEL_XSD_TYPE_COMPLEX)
            return Push_(parser, FRAME_SIMPLE_, type->simpleType) ? START_TAKEN_ : START_ERROR_;
        ZelXsdStackFrame* cf = Push_(parser, FRAME_COMPLEX_, type->complexType);
        if (cf == NULL)
            return START_ERROR_;
        cf->phase = 1;
        if (type->complexType->base != NULL)
            return PushBaseChain_(parser, type->complexType, NULL);
        return START_TAKEN_;
    }
    case ZEL_XSD_PARTICLE_GROUP:
    case ZEL_XSD_PARTICLE_GROUP2:
        return ModelGroupStartElementNs(parser, f, ParticleGroup_(p), info);
    case ZEL_XSD_PARTICLE_ANY:
        return AnyStartElementNs(parser, info);
    default:
        return START_FINISHED_;
    }
}

/* After a match. A start that failed partway keeps its frames for the recovery; one that finished,
   or failed before pushing anything, leaves nothing of its own behind (neither frames nor the
   element record), so that the element offered to the frames below is not offered here again. */
static int ParticleStartMatched_(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    uint32_t depth = parser->depth;
    int r = StartParticle_(parser, f, info);
    if (r == START_TAKEN_ || r == START_CAPTURED_)
    {
        ++f->occurrences;
        f->elementOpen = 1;
        return r;
    }
    if (r == START_INVALID_)
        return r;
    if (r == START_ERROR_ && (parser->depth > depth || f->occurrences < Particle_(f)->minOccurs))
        return START_ERROR_;
    DropAbove_(parser, depth);
    if (f->element == info)
    {
        f->element = NULL;
        parser->currentKept = 0;
    }
    return START_FINISHED_;
}

/* In a group read in any order, a wildcard that has taken an element leaves the next one to a named
   member that matches it, as it would have had that element come first. */
static ZelBool WildcardYields_(ZelXsdParser* parser, const ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    uint32_t i = parser->depth;
    while (i > 0 && parser->frames[i - 1] != f)
        --i;
    if (i < 2 || parser->frames[i - 2]->kind != FRAME_ALL_)
        return ZEL_FALSE;
    const ZelXsdModelGroupDescriptor* g = Group_(parser->frames[i - 2]);
    for (uint32_t k = 0; k < g->particleCount; ++k)
    {
        const ZelXsdParticleDescriptor* matched = NULL;
        if (g->particles[k]->kind != ZEL_XSD_PARTICLE_ANY &&
            ParticleMatchElement(parser, g->particles[k], info, &matched) == MATCH_)
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

static int ParticleStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    const ZelXsdParticleDescriptor* p = Particle_(f);
    if (f->occurrences >= p->maxOccurs)
        return START_FINISHED_;
    if (p->kind == ZEL_XSD_PARTICLE_ANY && f->occurrences > 0 && WildcardYields_(parser, f, info))
        return START_FINISHED_;
    const ZelXsdParticleDescriptor* matched = NULL;
    if (ParticleMatchElement(parser, p, info, &matched) == MATCH_)
        return ParticleStartMatched_(parser, f, info);
    return f->occurrences < p->minOccurs ? START_ERROR_ : START_FINISHED_;
}

/* Whether a reference among a group's members would only pass its element's holder on: one
   occurrence of a reference to one occurrence of an element of complex type, both of which take
   the holders they are handed as they stand. */
static bool ReferenceAbsorbable_(const ZelXsdParticleDescriptor* p)
{
    if (p->maxOccurs != 1 || p->create == NULL || p->set != ZelXsdHolderSet ||
        p->destroy != ZelXsdHolderDestroy)
        return false;
    /* The element's value is a handle: its own holder, or a cell the type's holder is swapped into. */
    const ZelXsdParticleDescriptor* r = *p->referencedParticle;
    if (r->kind != ZEL_XSD_PARTICLE_ELEMENT || r->maxOccurs != 1 || r->set != ZelXsdHolderSet ||
        r->element->type->kind != ZEL_XSD_TYPE_COMPLEX ||
        !((r->create != NULL && r->destroy == ZelXsdHolderDestroy) ||
          (r->create == ZelXsdValueCreate_<ZEL_XSD_STORE_HANDLE, 0> &&
           r->destroy == ZelXsdValueDestroy_<ZEL_XSD_STORE_HANDLE, 0>)))
        return false;
    return true;
}

static __attribute__((noinline)) bool ReferenceAbsorbed_(const ZelXsdParser* parser,
                                                         const ZelXsdParticleDescriptor* p)
{
    if (!ReferenceAbsorbable_(p))
        return false;
    const uint32_t kind = parser->frames[parser->depth - 1]->kind;
    return (kind == FRAME_CHOICE_ || kind == FRAME_SEQUENCE_ || kind == FRAME_ALL_) && !StackFull_(parser, 1);
}

/* StartMember_ for a member that refers to an element: the element's frame stands for the member's
   too, one frame fewer for every such element, as the member's frame would have started it. */
static __attribute__((noinline)) int StartReferenced_(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p,
                                                      ZelXsdElementInfo* info)
{
    const uint32_t depth = parser->depth;
    ZelXsdStackFrame* rf = PushParticle_(parser, *p->referencedParticle);
    if (rf == NULL)
        return START_ERROR_; /* as when the member's own frame could not be made */
    rf->absorbed = p;
    rf->hookRoot = p->hookPoint != 0;
    int r = ParticleStartMatched_(parser, rf, info);
    if (r == START_TAKEN_ || r == START_CAPTURED_)
        rf->referenceOccurrences = 1;
    else if (r == START_FINISHED_)
        DropAbove_(parser, depth);
    return r;
}

/* A fresh particle frame for a group member that matched; one that finishes at once is dropped. */
static int StartMember_(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p, ZelXsdElementInfo* info)
{
    if (p->maxOccurs == 0)
        return START_FINISHED_;
    uint32_t depth = parser->depth;
    ZelXsdStackFrame* pf = PushParticle_(parser, p);
    if (pf == NULL)
        return START_ERROR_;
    int r = ParticleStartMatched_(parser, pf, info);
    if (r == START_FINISHED_)
        DropAbove_(parser, depth);
    return r;
}

/* StartMember_ for a member of a group, which may refer to an element. */
static inline int StartGroupMember_(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p,
                                    ZelXsdElementInfo* info)
{
    if (p->kind == ZEL_XSD_PARTICLE_ELEMENT_REF && ReferenceAbsorbed_(parser, p))
        return StartReferenced_(parser, p, info);
    return StartMember_(parser, p, info);
}

static int ChoiceStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    if (f->matched)
        return START_FINISHED_;
    f->matched = 1;
    const ZelXsdModelGroupDescriptor* g = Group_(f);
    if (uint32_t known = MatchedMember_(parser, g); known < g->particleCount)
        return StartGroupMember_(parser, g->particles[known], info);
    if (const GroupTable_* t = FrameTable_(f))
    {
        uint32_t count;
        const uint32_t* members = GroupCandidates_(t, info, &count);
        for (uint32_t k = 0; k < count; ++k)
        {
            const ZelXsdParticleDescriptor* matched = NULL;
            if (ParticleMatchElement(parser, g->particles[members[k]], info, &matched) == MATCH_)
                return StartGroupMember_(parser, g->particles[members[k]], info);
        }
        return START_FINISHED_;
    }
    for (uint32_t i = 0; i < g->particleCount; ++i)
    {
        const ZelXsdParticleDescriptor* matched = NULL;
        if (ParticleMatchElement(parser, g->particles[i], info, &matched) == MATCH_)
            return StartGroupMember_(parser, g->particles[i], info);
    }
    return START_FINISHED_;
}

/* Whether a sequence's frame can stand for the frame of a member element it starts: one occurrence,
   not hooked, of one simple value of a generated vocabulary, which its frame would read (see
   SimpleOpen_) and hand over whole at its end. Read unvalidated, so that the messages of a
   validation stay where they were. A kept frame is at hand for the element's frame, should anything
   else than its text and end come first. */
static inline __attribute__((always_inline)) bool HeldAbsorbable_(const ZelXsdParser* parser,
                                                                  const ZelXsdParticleDescriptor* p)
{
    if (parser->allocator != ArenaAllocator_() || p->kind != ZEL_XSD_PARTICLE_ELEMENT || p->maxOccurs != 1 ||
        p->hookPoint || (parser->options & ZEL_XSD_OPTION_VALIDATE) || parser->freeFrames == NULL)
        return false;
    const ZelXsdTypeReference* type = p->element->type;
    if (type->kind == ZEL_XSD_TYPE_COMPLEX || type->simpleType->create == NULL)
        return false;
    return DirectParticle_(parser, p) && !StackFull_(parser, 1);
}

/* StartMember_ for a member HeldAbsorbable_ admits: the element reads into the sequence's frame, as
   it would into its own, one frame fewer for every such element. */
/* The element of member opens in frame f, which holds its record, value and text from now on; false,
   with nothing held, when its value cannot be created. */
static inline __attribute__((always_inline)) bool HeldOpen_(ZelXsdParser* parser, ZelXsdStackFrame* f,
                                                            const ZelXsdParticleDescriptor* member,
                                                            ZelXsdElementInfo* info)
{
    const ZelXsdSimpleTypeDescriptor* type = member->element->type->simpleType;
    void* value = &f->simpleLocal;
    if (type == &ZelXsdSimpleType_ZelString)
        ZelStringConstructDefault(&f->simpleLocal.text, parser->allocator);
    else if (!EnumerationCell_(type, &f->simpleLocal.code) &&
             (value = type->create(parser->allocator)) == NULL)
        return false;
    f->heldMember = member;
    f->element = info;
    parser->currentKept = 1;
    f->simpleType = type;
    f->simpleValue = value;
    TextClear_(&f->text);
    return true;
}

static int StartHeld_(ZelXsdParser* parser, ZelXsdStackFrame* sf, const ZelXsdParticleDescriptor* p,
                      ZelXsdElementInfo* info)
{
    if (HeldOpen_(parser, sf, p, info))
        return START_TAKEN_;
    /* As the element's frame fails: kept for the recovery when the member is required. */
    if (p->minOccurs == 0)
        return START_FINISHED_;
    if (ZelXsdStackFrame* pf = PushParticle_(parser, p))
        pf->element = info;
    parser->currentKept = 1;
    return START_ERROR_;
}

/* The element's own frame, as it would stand: open with its text, or (handed) holding the value its
   end converted. Anything but its text and its end goes to that frame. */
static void HeldPush_(ZelXsdParser* parser, ZelXsdStackFrame* sf, bool handed)
{
    const ZelXsdParticleDescriptor* p = sf->heldMember;
    sf->heldMember = NULL;
    ZelXsdStackFrame* pf = PushParticle_(parser, p); /* the kept frame HeldAbsorbable_ saw */
    if (pf == NULL)
    {
        sf->heldMember = p;
        HeldDrop_(sf);
        return;
    }
    pf->element = sf->element;
    sf->element = NULL;
    pf->occurrences = 1;
    if (sf->kind == FRAME_PARTICLE_)
        pf->chosenIn = ParticleGroup_(Particle_(sf));
    pf->simpleLocal = sf->simpleLocal;
    void* value = sf->simpleValue == &sf->simpleLocal ? &pf->simpleLocal : sf->simpleValue;
    if (handed)
    {
        pf->value = value;
        pf->direct = 2;
    }
    else
    {
        pf->simpleType = sf->simpleType;
        pf->simpleValue = value;
    }
    sf->simpleType = NULL;
    sf->simpleValue = NULL;
    std::swap(pf->text, sf->text);
}

/* The held element's end up to its hand-over: its text converted into its value and its end tag
   checked; false once its frame stands where it would (open, or holding the converted value). */
static inline __attribute__((always_inline)) bool HeldClose_(ZelXsdParser* parser, ZelXsdStackFrame* f,
                                                             const ZelString* name, const char* local,
                                                             uint32_t localLength)
{
    const ZelXsdSimpleTypeDescriptor* type = f->simpleType;
    if (!(type == &ZelXsdSimpleType_ZelString && AssignFresh_(&f->simpleLocal.text, &f->text)) &&
        !ZelXsdSimpleTypeConvert(type, f->simpleValue, &f->text))
    {
        XSD_ERROR_("No memory for the value of <%s>.", ZelStringCStr(name));
        HeldPush_(parser, f, false);
        return false;
    }
    if (f->text.capacity > FRAME_TEXT_KEPT_)
    {
        ZelStringDestruct(&f->text);
        ZelStringConstructDefault(&f->text, parser->allocator);
    }
    else
        TextClear_(&f->text);
    if (!LocalNameIs_(f->element, local, localLength))
    {
        HeldPush_(parser, f, true);
        return false;
    }
    return true;
}

static __attribute__((noinline)) void HeldPushOpen_(ZelXsdParser* parser, ZelXsdStackFrame* sf)
{
    HeldPush_(parser, sf, false);
}

/* StartChosen_ for a member HeldAbsorbable_ admits, from the frame of the particle the choice
   repeats in: the element reads into that frame, as it would into its own, which stood for the
   choice's too; one frame fewer for every such element of a stanza. */
static __attribute__((noinline)) int StartHeldChosen_(ZelXsdParser* parser, ZelXsdStackFrame* f,
                                                      const ZelXsdModelGroupDescriptor* g,
                                                      const ZelXsdParticleDescriptor* member,
                                                      ZelXsdElementInfo* info)
{
    if (HeldOpen_(parser, f, member, info))
        return START_TAKEN_;
    return StartChosen_(parser, g, member, info); /* whose frame fails as it always has */
}

/* What ChosenPushBack_ leaves of the choice, for the element a particle frame held. */
static ZelBool HeldChoicePush_(ZelXsdParser* parser, ZelXsdStackFrame* f, void* value)
{
    ZelXsdStackFrame* cf = Push_(parser, FRAME_CHOICE_, ParticleGroup_(Particle_(f)));
    if (cf == NULL)
        return ZEL_FALSE;
    cf->matched = 1;
    cf->value = value;
    return ZEL_TRUE;
}

/* ParticleEndElementNs of the element a repeated choice's particle frame holds, then ChosenProcessValue_ of
   its value into a new holder of the choice and that into the particle, as the element's frame would
   end and hand them. 1 once handed over; a failure leaves the frames where they would stand. */
static __attribute__((noinline)) int HeldChosenEnd_(ZelXsdParser* parser, ZelXsdStackFrame* f,
                                                    const ZelString* name, const char* local,
                                                    uint32_t localLength)
{
    const ZelXsdParticleDescriptor* member = f->heldMember;
    if (!HeldClose_(parser, f, name, local, localLength))
        return START_ERROR_;
    /* From here the element's frame would be off the stack. */
    f->heldMember = NULL;
    const ZelXsdModelGroupDescriptor* g = ParticleGroup_(Particle_(f));
    void* choice = g->create(parser->allocator);
    if (choice == NULL)
    {
        XSD_ERROR_("No memory for the value of a parser frame.");
        HeldChoicePush_(parser, f, NULL);
        HeldDrop_(f);
        return START_ERROR_;
    }
    ZelBool ok;
    {
        TakeChild_ take;
        ok = g->set == NULL || g->set(choice, f->simpleValue, member);
    }
    if (!ok)
    {
        if (!HeldChoicePush_(parser, f, choice))
            g->destroy(choice, parser->allocator);
        HeldDrop_(f);
        return START_ERROR_;
    }
    ok = ParticleProcessValue(parser, f, &choice, g->destroy);
    if (!ok && HeldChoicePush_(parser, f, choice))
    {
        HeldDrop_(f);
        return 1;
    }
    if (choice != NULL)
        g->destroy(choice, parser->allocator);
    HeldDrop_(f);
    return ok ? 1 : START_ERROR_;
}

/* ParticleEndElementNs of the held element's frame: its value converted, checked against the end tag and
   handed to the sequence as that frame's end would. 1 once handed over; a failure leaves the
   element's frame where it would stand. */
static __attribute__((noinline)) int HeldEnd_(ZelXsdParser* parser, ZelXsdStackFrame* sf,
                                              const ZelString* name, const char* local, uint32_t localLength)
{
    const ZelXsdParticleDescriptor* p = sf->heldMember;
    if (!HeldClose_(parser, sf, name, local, localLength))
        return START_ERROR_;
    ZelBool ok = ZEL_TRUE;
    if (p->minOccurs > 1)
    {
        XSD_ERROR_("Count mismatch.");
        ok = ZEL_FALSE;
    }
    else
    {
        TakeChild_ take;
        ok = Group_(sf)->set == NULL || Group_(sf)->set(sf->value, sf->simpleValue, p);
    }
    HeldDrop_(sf);
    return ok ? 1 : START_ERROR_;
}

/* StartGroupMember_ for a member of a sequence. */
static inline __attribute__((always_inline)) int StartSequenceMember_(ZelXsdParser* parser,
                                                                      ZelXsdStackFrame* f,
                                                                      const ZelXsdParticleDescriptor* p,
                                                                      ZelXsdElementInfo* info)
{
    if (HeldAbsorbable_(parser, p))
        return StartHeld_(parser, f, p, info);
    return StartGroupMember_(parser, p, info);
}

static int SequenceStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    const ZelXsdModelGroupDescriptor* g = Group_(f);
    /* A fresh frame passes over the members before the known one, which could all be left out. */
    if (uint32_t known = f->position == 0 ? MatchedMember_(parser, g) : g->particleCount;
        known < g->particleCount)
    {
        f->position = known + 1;
        int r = StartSequenceMember_(parser, f, g->particles[known], info);
        if (r != START_FINISHED_)
            return r;
    }
    while (f->position < g->particleCount)
    {
        const ZelXsdParticleDescriptor* p = g->particles[f->position++];
        const ZelXsdParticleDescriptor* matched = NULL;
        if (ParticleMatchElement(parser, p, info, &matched) != MATCH_)
        {
            if ((parser->options & ZEL_XSD_OPTION_REQUIRED) && !ParticleIsEmptiable(p))
            {
                XSD_ERROR_("Count mismatch.");
                return START_ERROR_;
            }
            continue;
        }
        int r = StartSequenceMember_(parser, f, p, info);
        if (r != START_FINISHED_)
            return r;
    }
    return START_FINISHED_;
}

static int AllStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    const ZelXsdModelGroupDescriptor* g = Group_(f);
    const GroupTable_* t = FrameTable_(f);
    uint32_t count = g->particleCount;
    const uint32_t* members = t != NULL ? GroupCandidates_(t, info, &count) : NULL;
    /* The members before the known one do not match. */
    uint32_t known = MatchedMember_(parser, g);
    for (uint32_t k = 0; k < count; ++k)
    {
        uint32_t i = members != NULL ? members[k] : k;
        const ZelXsdParticleDescriptor* matched = NULL;
        if (known < g->particleCount)
        {
            if (i != known)
                continue;
            known = g->particleCount;
        }
        else if (ParticleMatchElement(parser, g->particles[i], info, &matched) != MATCH_)
            continue;
        int r = StartGroupMember_(parser, g->particles[i], info);
        if (r != START_FINISHED_)
        {
            f->lastIndex = i;
            return r;
        }
    }
    return START_FINISHED_;
}

/* Whether a type's part would only pass its group's holder on: one occurrence of a group that is
   not streamed, whose holders the particle takes as they stand. */
static bool ContentAbsorbable_(const ZelXsdParticleDescriptor* p)
{
    if ((p->kind != ZEL_XSD_PARTICLE_GROUP && p->kind != ZEL_XSD_PARTICLE_GROUP2) || p->minOccurs != 1 ||
        p->maxOccurs != 1 || p->hookPoint || p->create == NULL || p->set != ZelXsdHolderSet ||
        p->destroy != ZelXsdHolderDestroy)
        return false;
    const ZelXsdModelGroupDescriptor* g = ParticleGroup_(p);
    return !g->streamed && g->create != NULL && g->destroy == ZelXsdHolderDestroy;
}

static bool ContentAbsorbed_(const ZelXsdParser* parser, const ZelXsdParticleDescriptor* p)
{
    return Remembered_<ContentAbsorbable_>(p) && !StackFull_(parser, 1);
}

/* The member of a type's unit that holds its content part, when the type's set would put the content
   group's holder there by exchanging it with the empty handle a holder left out starts with; -1
   otherwise. */
static int32_t ContentMemberOf_(const ZelXsdBindingUnit* unit, const void* particle)
{
    return PartMemberOf_(unit, particle, ZEL_XSD_UNIT_CONTENT);
}

/* A content group's holder goes into the type's part as the group starts, where the part was left
   out, instead of being handed there by the type's set at the group's end: the group then fills the
   part in place. */
static void ContentInPlace_(ZelXsdParser* parser, ZelXsdStackFrame* cf, ZelXsdStackFrame* gf)
{
    const ZelXsdBindingUnit* unit = cf->partsLeftOut;
    if (unit == NULL || Complex_(cf)->set == ZelXsdHolderAdopt_)
        return;
    const int32_t i = Remembered_<ContentMemberOf_>(unit, static_cast<const void*>(gf->absorbed));
    if (i < 0)
        return;
    void* body = static_cast<ZelSharedPtr*>(cf->value)->object;
    if (body == NULL)
        return;
    auto* part = reinterpret_cast<ZelSharedPtr*>(static_cast<char*>(body) + unit->members[i].offset);
    if (part->object != NULL || part->refCount != NULL)
        return;
    auto* holder = static_cast<ZelSharedPtr*>(gf->value);
    *part = *holder;
    ZelSharedPtrConstructDefault(holder);
    Group_(gf)->destroy(holder, parser->allocator);
    gf->value = part;
    gf->inPlace = 1;
}

/* StartMember_ for a part of a type. Most types hold their content in one group: its frame stands for
   the particle's too, one frame fewer for every element of complex type. */
static int StartContent_(ZelXsdParser* parser, const ZelXsdParticleDescriptor* p, ZelXsdElementInfo* info)
{
    if (!ContentAbsorbed_(parser, p))
        return StartMember_(parser, p, info);
    const uint32_t depth = parser->depth;
    const ZelXsdModelGroupDescriptor* g = ParticleGroup_(p);
    /* A choice of elements: the element's frame stands for the choice and for the particle too. */
    if (g->kind == ZEL_XSD_GROUP_CHOICE && g->destroy == ZelXsdHolderDestroy)
    {
        const uint32_t known = MatchedMember_(parser, g);
        if (known < g->particleCount && g->particles[known]->kind == ZEL_XSD_PARTICLE_ELEMENT &&
            ChoiceAbsorbed_(parser, g, known) && !StackFull_(parser, 2))
            return StartChosen_(parser, g, g->particles[known], info, p);
    }
    ZelXsdStackFrame* gf = Push_(parser, GroupFrameKind_(parser, g), g);
    if (gf == NULL)
    {
        /* What the particle's frame would keep for the recovery. */
        PushParticle_(parser, p);
        return START_ERROR_;
    }
    gf->absorbed = p;
    if (gf->kind != FRAME_CHOICE_ && gf->value != NULL && parser->frames[depth - 1]->kind == FRAME_COMPLEX_)
        ContentInPlace_(parser, parser->frames[depth - 1], gf);
    int r = StackFrameStartElementNs(parser, gf, info);
    if (r == START_TAKEN_ || r == START_CAPTURED_)
    {
        gf->occurrences = 1;
        return r;
    }
    if (r == START_INVALID_ || r == START_ERROR_)
        return r;
    DropAbove_(parser, depth);
    return START_FINISHED_;
}

static int ComplexTypeStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    const ZelXsdComplexTypeDescriptor* t = Complex_(f);
    for (;;)
    {
        const ZelXsdParticleDescriptor* part;
        if (f->phase <= 1 && t->base != NULL)
        {
            f->phase = 2;
            part = t->base;
        }
        else if (f->phase <= 2)
        {
            f->phase = 3;
            part = t->content;
        }
        else
            part = NULL;
        if (part == NULL)
        {
            f->phase = 0;
            return START_FINISHED_;
        }
        const ZelXsdParticleDescriptor* matched = NULL;
        Match_ m = ParticleMatchElement(parser, part, info, &matched);
        if (m == FAIL_)
        {
            XSD_ERROR_("Error processing %s.", ZelStringCStr(&info->name));
            StackDump_(parser);
            return START_ERROR_;
        }
        if (m == SKIP_)
            continue;
        if (matched != NULL && matched->kind == ZEL_XSD_PARTICLE_ANY)
            XSD_WARNING_("Matched xs:any to element \"%s\" at line %lu column %lu", ZelStringCStr(&info->name),
                         Line_(parser), Column_(parser));
        int r = StartContent_(parser, part, info);
        if (r == START_FINISHED_)
            continue;
        if (r == START_ERROR_ || r == START_INVALID_)
        {
            XSD_ERROR_("Error processing %s.", ZelStringCStr(&info->name));
            StackDump_(parser);
        }
        return r;
    }
}

static int StackFrameStartElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, ZelXsdElementInfo* info)
{
    switch (f->kind)
    {
    case FRAME_PARTICLE_:
        if (f->simpleType != NULL)
        {
            /* A child element in simple content, which the held element's own frame refuses too. */
            if (f->heldMember != NULL)
                HeldPushOpen_(parser, f);
            return START_ERROR_;
        }
        return ParticleStartElementNs(parser, f, info);
    case FRAME_CHOICE_:
        return ChoiceStartElementNs(parser, f, info);
    case FRAME_SEQUENCE_:
        if (f->heldMember != NULL)
        {
            /* A child in simple content, which the element's own frame refuses. */
            HeldPushOpen_(parser, f);
            return START_ERROR_;
        }
        return SequenceStartElementNs(parser, f, info);
    case FRAME_ALL_:
        return AllStartElementNs(parser, f, info);
    case FRAME_COMPLEX_:
        return ComplexTypeStartElementNs(parser, f, info);
    case FRAME_SIMPLE_:
        if (Simple_(f) != &ZelXsdSimpleType_AnyType)
            return START_ERROR_;
        if (!CaptureStartTag_(parser, &f->text, info, f->nesting + 1) || !CaptureLimit_(parser, &f->text))
            return START_ERROR_;
        ++f->nesting;
        return START_CAPTURED_;
    default:
        XSD_ERROR_("Can't understand parser frame type %lu", (unsigned long)f->kind);
        return START_ERROR_;
    }
}

static ZelBool IsHookRoot_(const ZelXsdStackFrame* f)
{
    return f->kind == FRAME_PARTICLE_ && f->hookRoot;
}

static void StackRecoverAfterStart_(ZelXsdParser* parser)
{
    if (parser->depth == 0)
        return;
    while (parser->depth > 0 && !IsHookRoot_(Top_(parser)))
        PopDrop_(parser);
    if (parser->depth == 0)
    {
        XSD_ERROR_("Cannot recover parser from error");
        SetState_(parser, ZEL_XSD_STATE_ERROR);
    }
    else if (Top_(parser)->simpleType != NULL)
        DropSimple_(parser, Top_(parser));
}

static void StartElementNs(ZelXsdParser* parser, ZelXsdElementInfo* info)
{
    int r = START_ERROR_;
    ++parser->matchStart;
    if (parser->depth == 0 && PushParticle_(parser, *parser->rootCell) == NULL)
        goto failed;
    for (;;)
    {
        ZelXsdStackFrame* top = Top_(parser);
        r = StackFrameStartElementNs(parser, top, info);
        if (r != START_FINISHED_)
            break;
        if (IsHookRoot_(top))
        {
            r = START_ERROR_;
            break;
        }
        ZelXsdStackFrame* child = Pop_(parser);
        if (parser->depth == 0)
        {
            StackFrameDestroy(parser, child);
            r = START_ERROR_;
            break;
        }
        /* A group's holder was made without its required records: no memory to build them now
           fails the element, as it failed the group's start before. */
        if (child->kind != FRAME_COMPLEX_ && child->kind != FRAME_PARTICLE_ && !FillParts_(child))
        {
            XSD_ERROR_("No memory for the value of a parser frame.");
            StackFrameDestroy(parser, child);
            r = START_ERROR_;
            break;
        }
        StackFrameProcessValue(parser, child, Top_(parser)); /* a failed hand-over drops the value and goes on */
        /* The namespace found for the element may have been declared by the record that frame holds,
           still in scope in the document: the element keeps a copy before the record goes (without
           the memory for one, the frames left look it up again). */
        if (info->matchNamespaceKnown && info->matchNamespace != NULL && child->element != NULL &&
            child->element != info && !KeepMatchNamespace_(info))
            info->matchNamespaceKnown = 0;
        StackFrameDestroy(parser, child);
    }
    if (r != START_ERROR_ && r != START_INVALID_)
        return;
failed:
    XSD_ERROR_("Parsing failed on <%s> at line %lu column %lu", ZelStringCStr(&info->name), Line_(parser),
               Column_(parser));
    StackDump_(parser);
    SetState_(parser, ZEL_XSD_STATE_RECOVERING);
    XSD_ERROR_("Recovering from parsing failure...");
    StackRecoverAfterStart_(parser);
}

/* ---- end of an element ---- */

/* Every element's end asks: inline, without the library's calls. */
static inline ZelBool LocalNameIs_(const ZelXsdElementInfo* info, const char* local, uint32_t length)
{
    return info != NULL && info->localName.size == length &&
           ZelXmlSameBytes(info->localName.data, local, length);
}

static int ParticleEndElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, const ZelString* name, const char* local,
                        uint32_t localLength)
{
    if (f->simpleType != NULL)
    {
        if (f->heldMember != NULL)
            return HeldChosenEnd_(parser, f, name, local, localLength);
        int r = SimpleClose_(parser, f, name, local, localLength);
        if (r != 0)
            return r;
    }
    if (!f->elementOpen)
        return 0;
    const ZelXsdParticleDescriptor* p = Particle_(f);
    int own = p->kind == ZEL_XSD_PARTICLE_ELEMENT || p->kind == ZEL_XSD_PARTICLE_ANY;
    /* The end tag of another element: its own frames did not take it, so the document went
       astray; finishing this element here would hand over a value cut short. */
    if (p->kind == ZEL_XSD_PARTICLE_ELEMENT && f->element != NULL && !LocalNameIs_(f->element, local, localLength))
        return START_ERROR_;
    if (f->occurrences < p->maxOccurs)
    {
        f->elementOpen = 0;
        return own ? 1 : 0;
    }
    if (parser->depth == 1)
    {
        if (!Materialize_(parser, f))
            return START_ERROR_;
        if (parser->rootCallback != NULL)
            parser->rootCallback(parser, f->value, parser->userContext);
        else
        {
            DestroyResult_(parser);
            parser->result = f->value;
            f->value = NULL;
        }
    }
    if (f->hookRoot && f->element != NULL && !LocalNameIs_(f->element, local, localLength))
        return START_ERROR_;
    if (parser->depth == 1)
        PopDrop_(parser);
    else if (!PopAndHand_(parser))
        return START_ERROR_;
    return own ? 1 : 0;
}

static int SimpleTypeEndElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, const ZelString* name)
{
    int answer = 0;
    const ZelXsdSimpleTypeDescriptor* type = Simple_(f);
    if (type == &ZelXsdSimpleType_AnyType && f->nesting > 0)
    {
        if (ZelStringAppendCStrLen(&f->text, "</", 2) == NULL || ZelStringAppend(&f->text, name) == NULL ||
            ZelStringAppendChar(&f->text, '>') == NULL || !CaptureLimit_(parser, &f->text))
            return START_ERROR_;
        --f->nesting;
        CaptureEnd_(parser, f->nesting);
        answer = f->capture && f->nesting == 0 ? 0 : 1;
        if (f->nesting > 0)
            return answer;
    }
    if ((parser->options & ZEL_XSD_OPTION_VALIDATE) && !type->converter->validate(type->facets, &f->text))
    {
        /* By length, not text: the element's text would put a password, token or SASL payload in the log. */
        XSD_ERROR_("Data validation failed for simpletype <%s=(%u bytes)> at line %lu column %lu",
                   ZelStringCStr(name), f->text.size, Line_(parser), Column_(parser));
        if (parser->options & ZEL_XSD_OPTION_STRICT)
            return START_INVALID_;
    }
    if (!ZelXsdSimpleTypeConvert(type, f->value, &f->text))
    {
        XSD_ERROR_("No memory for the value of <%s>.", ZelStringCStr(name));
        return START_ERROR_;
    }
    return answer;
}

static int StackFrameEndElementNs(ZelXsdParser* parser, ZelXsdStackFrame* f, const ZelString* name, const char* local,
                     uint32_t localLength)
{
    switch (f->kind)
    {
    case FRAME_PARTICLE_:
        return ParticleEndElementNs(parser, f, name, local, localLength);
    case FRAME_SIMPLE_:
        return SimpleTypeEndElementNs(parser, f, name);
    case FRAME_COMPLEX_:
        /* Phase 3: the content was entered and its group checks itself when it closes. */
        if ((parser->options & ZEL_XSD_OPTION_REQUIRED) && Complex_(f)->content != NULL && f->phase != 3 &&
            !ParticleIsEmptiable(Complex_(f)->content))
        {
            XSD_ERROR_("Count mismatch.");
            return START_ERROR_;
        }
        return 0;
    case FRAME_SEQUENCE_:
        return f->heldMember != NULL ? HeldEnd_(parser, f, name, local, localLength) : 0;
    case FRAME_CHOICE_:
    case FRAME_ALL_:
        return 0;
    default:
        XSD_ERROR_("Can't understand parser frame type %lu", (unsigned long)f->kind);
        return START_ERROR_;
    }
}

static void StackRecoverAfterEnd_(ZelXsdParser* parser)
{
    if (parser->depth == 0)
        return;
    while (parser->depth > 0)
    {
        ZelXsdStackFrame* top = Top_(parser);
        /* Text that failed its conversion goes on as a simple frame's value did. */
        bool pending = top->kind == FRAME_PARTICLE_ && top->simpleType != NULL;
        if (!pending && IsHookRoot_(top))
            break;
        if (pending ? !HandSimple_(parser, top, true) : (parser->depth == 1 || !PopAndHand_(parser)))
        {
            DropAbove_(parser, 0);
            XSD_ERROR_("Cannot recover parser from error");
            SetState_(parser, ZEL_XSD_STATE_ERROR);
            return;
        }
    }
}

/* While recovering, only the end tag of the element that the top frame holds counts. */
static void RecoverOnEnd_(ZelXsdParser* parser, const char* local, uint32_t localLength)
{
    ZelXsdStackFrame* top = Top_(parser);
    if (top == NULL || top->kind != FRAME_PARTICLE_ || !LocalNameIs_(top->element, local, localLength))
        return;
    if (parser->depth == 1)
    {
        PopDrop_(parser);
        return;
    }
    if (PopAndHand_(parser))
    {
        SetState_(parser, ZEL_XSD_STATE_PARSING);
        XSD_ERROR_("Recovery complete, ready to parse elements");
    }
}

/* ---- tokenizer handlers ---- */

static ZelXsdParser* Owner_(ZelXmlParser* tokenizer)
{
    return static_cast<ZelXsdParser*>(tokenizer->userContext);
}

/* -1 lets the event go on; otherwise the handler's answer. Text events pass no name: their text may be a
   secret, so only its length is logged. */
static int GateState_(ZelXsdParser* parser, const char* event, const ZelString* name, uint32_t length)
{
    switch (parser->state)
    {
    case ZEL_XSD_STATE_RECOVERING:
        return ZEL_TRUE;
    case ZEL_XSD_STATE_RESET_PENDING:
        ClearStack_(parser);
        SetState_(parser, ZEL_XSD_STATE_PARSING);
        return ZEL_TRUE;
    case ZEL_XSD_STATE_ERROR:
        if (name != NULL)
            XSD_ERROR_("%s<%s>:Parser is in error.", event, ZelStringCStr(name));
        else
            XSD_ERROR_("%s<(%u bytes)>:Parser is in error.", event, length);
        return ZEL_FALSE;
    default:
        return -1;
    }
}

/* Every attribute and text event asks: the parsing state answers without a call. */
static inline int Gate_(ZelXsdParser* parser, const char* event, const ZelString* name, uint32_t length)
{
    return parser->state == ZEL_XSD_STATE_PARSING ? -1 : GateState_(parser, event, name, length);
}

static ZelBool Fail_(ZelXsdParser* parser)
{
    SetState_(parser, ZEL_XSD_STATE_ERROR);
    return ZEL_FALSE;
}

static ZelBool StartElemHdlr(ZelXmlParser* tokenizer, const ZelString* name)
{
    ZelXsdParser* parser = Owner_(tokenizer);
    switch (parser->state)
    {
    case ZEL_XSD_STATE_RECOVERING:
        return ZEL_TRUE;
    case ZEL_XSD_STATE_ERROR:
        XSD_ERROR_("Start<%s>:Parser already in error.", ZelStringCStr(name));
        return ZEL_FALSE;
    case ZEL_XSD_STATE_RESET_PENDING:
        XSD_DEBUG_("Resetting the parser on the arrival of %s", ZelStringCStr(name));
        ClearStack_(parser);
        SetState_(parser, ZEL_XSD_STATE_PARSING);
        break;
    }
    XSD_DEBUG_("Processing B<%s> in the internal callback", ZelStringCStr(name));
    ElementRelease_(parser->currentElement);
    parser->currentElement = NULL;
    ZelXsdElementInfo* info = ElementAcquire_(parser);
    if (info == NULL)
        return Fail_(parser);
    const char* local;
    uint32_t localLength, prefixLength;
    const uint32_t localHash =
        SplitNameHashed_(ZelStringCStr(name), name->size, &local, &localLength, &prefixLength);
    info->hasPrefix = prefixLength > 0;
    if (!AssignKept_(&info->name, name))
    {
        ElementRelease_(info);
        return Fail_(parser);
    }
    /* The parts are views of the record's own copy: one copy of the name per element. The prefix
       is never NUL-terminated, the local name only when no second colon follows it. */
    const char* stored = ZelStringCStr(&info->name);
    info->localName = View_(stored + (local - ZelStringCStr(name)), localLength);
    info->prefix = View_(stored, prefixLength);
    info->localNameHash = localHash;
    parser->currentElement = info;
    XSD_DEBUG_("Received element name %s stored as %.*s:%.*s", ZelStringCStr(name), (int)prefixLength, stored,
               (int)localLength, ZelStringCStr(&info->localName));
    return ZEL_TRUE;
}

static ZelBool AttrHdlr(ZelXmlParser* tokenizer, const ZelString* name, const ZelString* value)
{
    ZelXsdParser* parser = Owner_(tokenizer);
    int gate = Gate_(parser, "Attr", name, 0);
    if (gate >= 0)
        return gate;
    ZelXsdElementInfo* info = parser->currentElement;
    if (info == NULL)
        return ZEL_TRUE;
    if (ElementDeclarationCount_(info) >= ZEL_XSD_ATTRIBUTES_MAX)
    {
        XSD_ERROR_("More than %u attributes on <%s> at line %lu column %lu", ZEL_XSD_ATTRIBUTES_MAX,
                   ZelStringCStr(&info->name), Line_(parser), Column_(parser));
        return Fail_(parser);
    }
    ZelBool ok;
    /* Only "xmlns" and "xmlns:" declare, and in that case only: "xmlnsq" or "XMLNS" read as a
       declaration would move the element into a namespace that a plain XML reader never sees. */
    const bool declares =
        name->size >= 5 && memcmp(name->data, "xmlns", 5) == 0 && (name->size == 5 || name->data[5] == ':');
    if (!declares)
        ok = ElementAddAttribute_(info, name, value);
    else if (name->size > 5)
        ok = ElementAddPrefix_(info, name->data + 6, name->size - 6, value);
    else
    {
        ok = AssignKept_(&info->defaultNamespace, value);
        info->hasDefaultNamespace = 1;
    }
    return ok ? ZEL_TRUE : Fail_(parser);
}

static ZelBool EndOfStartElemHdlr(ZelXmlParser* tokenizer, const ZelString* name)
{
    ZelXsdParser* parser = Owner_(tokenizer);
    int gate = Gate_(parser, "EndOfStartElemHdlr", name, 0);
    if (gate >= 0)
        return gate;
    ZelXsdElementInfo* info = parser->currentElement;
    parser->currentElement = NULL;
    if (info == NULL)
        return ZEL_TRUE;
    if (info->hasPrefix)
    {
        const ZelString* uri = ElementFindPrefix_(info, ZelStringCStr(&info->prefix), info->prefix.size);
        if (uri != NULL)
            info->namespaceResolved = AssignKept_(&info->ns, uri);
    }
    else if (info->hasDefaultNamespace)
        info->namespaceResolved = AssignKept_(&info->ns, &info->defaultNamespace);
    parser->currentKept = 0;
    StartElementNs(parser, info);
    if (!parser->currentKept)
        ElementRelease_(info);
    return ZEL_TRUE;
}

static ZelBool CharacterData_(ZelXsdParser* parser, const ZelString* text);

/* Most text events while parsing are the empty ones before tags: they return before the body's
   registers are saved. */
static ZelBool CharHdlr(ZelXmlParser* tokenizer, const ZelString* text)
{
    ZelXsdParser* parser = Owner_(tokenizer);
    if (parser->state == ZEL_XSD_STATE_PARSING && (text->size == 0 || parser->depth == 0))
        return ZEL_TRUE;
    return CharacterData_(parser, text);
}

static __attribute__((noinline)) ZelBool CharacterData_(ZelXsdParser* parser, const ZelString* text)
{
    int gate = Gate_(parser, "CharData", NULL, text->size);
    if (gate >= 0)
        return gate;
    if (text->size == 0 || parser->depth == 0)
        return ZEL_TRUE;
    XSD_DEBUG_("Appended [(%u bytes)]\n", text->size);
    ZelXsdStackFrame* top = Top_(parser);
    ZelString* target = NULL;
    if ((top->kind == FRAME_PARTICLE_ || top->heldMember != NULL) && top->simpleType != NULL)
        target = &top->text;
    else if (top->kind == FRAME_SIMPLE_)
    {
        target = &top->text;
        if (Simple_(top) == &ZelXsdSimpleType_AnyType)
        {
            if (!ZelXsdEscapeText(target, text))
                return Fail_(parser);
            return CaptureLimit_(parser, target) ? ZEL_TRUE : Fail_(parser);
        }
    }
    else
    {
        for (uint32_t i = parser->depth; i-- > 0;)
        {
            ZelXsdStackFrame* f = parser->frames[i];
            if (f->kind != FRAME_COMPLEX_)
                continue;
            if (Complex_(f)->text != NULL)
                target = Complex_(f)->text(f->value);
            break;
        }
    }
    if (target == NULL)
        return ZEL_TRUE;
    if (!AppendKept_(target, text))
        return Fail_(parser);
    return CaptureLimit_(parser, target) ? ZEL_TRUE : Fail_(parser);
}

static ZelBool EndElementNs(ZelXmlParser* tokenizer, const ZelString* name)
{
    ZelXsdParser* parser = Owner_(tokenizer);
    if (parser->state == ZEL_XSD_STATE_ERROR)
    {
        XSD_ERROR_("End<%s>:Parser is in error.", ZelStringCStr(name));
        return ZEL_FALSE;
    }
    if (parser->state == ZEL_XSD_STATE_RESET_PENDING)
    {
        ClearStack_(parser);
        SetState_(parser, ZEL_XSD_STATE_PARSING);
        return ZEL_TRUE;
    }
    XSD_DEBUG_("Processing E<%s>", ZelStringCStr(name));
    const char* local;
    uint32_t localLength, prefixLength;
    SplitName_(ZelStringCStr(name), name->size, name->capacity, &local, &localLength, &prefixLength);
    if (parser->state == ZEL_XSD_STATE_RECOVERING)
    {
        RecoverOnEnd_(parser, local, localLength);
        return ZEL_TRUE;
    }
    while (parser->depth > 0)
    {
        ZelXsdStackFrame* top = Top_(parser);
        uint32_t depth = parser->depth;
        int r = StackFrameEndElementNs(parser, top, name, local, localLength);
        if (r == START_ERROR_ || r == START_INVALID_)
            goto failed;
        if (r != 0)
            return ZEL_TRUE;
        if (parser->depth < depth)
            continue; /* the frame handed itself over */
        if (IsHookRoot_(top) || parser->depth == 1)
            goto failed;
        ZelXsdStackFrame* child = Pop_(parser);
        ZelXsdStackFrame* parent = Top_(parser);
        ZelBool ok = ZEL_TRUE;
        if (!(IsHookRoot_(parent) && !LocalNameIs_(parent->element, local, localLength)))
            ok = StackFrameProcessValue(parser, child, parent);
        StackFrameDestroy(parser, child);
        if (!ok)
            goto failed;
    }
    return ZEL_TRUE;
failed:
    XSD_ERROR_("Parsing failed on </%s> at line %lu column %lu", ZelStringCStr(name), Line_(parser), Column_(parser));
    StackDump_(parser);
    SetState_(parser, ZEL_XSD_STATE_RECOVERING);
    XSD_ERROR_("Recovering from parsing failure...");
    StackRecoverAfterEnd_(parser);
    return ZEL_TRUE;
}

/* ---- life and use ---- */

/* A caller may free what a hand-written root type built with the allocator it gave, so only
   values that keep their allocator come from the arena. */
static bool UsesArena_(ZelXsdRootCell* rootCell, ZelAllocator* allocator)
{
    if (allocator != ZelAllocatorGetDefault() || rootCell == NULL || *rootCell == NULL)
        return false;
    ZelXsdDestroyFunc destroy = (*rootCell)->destroy;
    if (destroy == ZelXsdHolderDestroy || destroy == ZelXsdValueDestroy_<ZEL_XSD_STORE_HANDLE, 0>)
        return true;
    const ZelXsdParticleDescriptor* root = *rootCell;
    return root->kind == ZEL_XSD_PARTICLE_ELEMENT && root->element->type->kind == ZEL_XSD_TYPE_COMPLEX &&
           root->element->type->complexType->keepsAllocator;
}

ZelXsdParser* ZelXsdParserConstruct(ZelXsdParser* parser, ZelXsdRootCell* rootCell, uint32_t options,
                                    ZelAllocator* allocator)
{
    parser->state = ZEL_XSD_STATE_PARSING;
    parser->depth = 0;
    parser->lenient = 0;
    parser->allocator = UsesArena_(rootCell, allocator) ? ZelXsdArenaAllocator() : allocator;
    ZelXsdArenaConstruct(&parser->arena);
    parser->result = NULL;
    parser->rootCallback = NULL;
    parser->rootCell = rootCell;
    parser->userContext = NULL;
    parser->options = options;
    parser->currentElement = NULL;
    parser->hookCount.store(0);
    parser->handlerCount.store(0);
    parser->currentKept = 0;
    parser->freeElements = NULL;
    parser->freeElementCount = 0;
    parser->freeFrames = NULL;
    parser->freeFrameCount = 0;
    ZelXsdCellCacheConstruct(&parser->cells, parser->allocator);
    parser->mapGeneration.store(0);
    memset(parser->hookSlots, 0, sizeof parser->hookSlots);
    parser->matchStart = 0;
    memset(parser->matchedMembers, 0, sizeof parser->matchedMembers);
    parser->captureBoundCount = 0;
    parser->captureBoundFull = 0;
    parser->captureDefault = NULL;
    parser->captureDefaultLevel = 0;
    parser->captureDefaultNeeded = 0;
    memset(parser->handlerSlots, 0, sizeof parser->handlerSlots);
    if (ZelXmlParserConstruct(&parser->tokenizer, 4, parser, allocator) == NULL)
        return NULL;
    ZelXmlParserSetStartElementHandler(&parser->tokenizer, StartElemHdlr);
    ZelXmlParserSetEndElementHandler(&parser->tokenizer, EndElementNs);
    ZelXmlParserSetAttributeHandler(&parser->tokenizer, AttrHdlr);
    ZelXmlParserSetCharacterDataHandler(&parser->tokenizer, CharHdlr);
    ZelXmlParserSetEndOfStartElementHandler(&parser->tokenizer, EndOfStartElemHdlr);
    SetState_(parser, ZEL_XSD_STATE_PARSING);
    if (ZelHashMapConstruct(&parser->hookMap, ZelStringHash, 0, allocator, allocator) == NULL)
        goto noHooks;
    if (ZelHashMapConstruct(&parser->handlerMap, ZelStringHash, 0, allocator, allocator) == NULL)
        goto noHandlers;
    if (ZelMutexConstruct(&parser->lock) == NULL)
        goto noLock;
    if (ZelStringConstructDefault(&parser->scratch, allocator) == NULL)
        goto noScratch;
    return parser;
noScratch:
    ZelMutexDestruct(&parser->lock);
noLock:
    ZelHashMapDestruct(&parser->handlerMap);
noHandlers:
    ZelHashMapDestruct(&parser->hookMap);
noHooks:
    ZelXmlParserDestruct(&parser->tokenizer);
    return NULL;
}

void ZelXsdParserDestruct(ZelXsdParser* parser)
{
    ZelXmlParserDestruct(&parser->tokenizer);
    parser->state = ZEL_XSD_STATE_RESET_PENDING;
    ClearStack_(parser);
    while (parser->freeElements != NULL)
    {
        ZelXsdElementInfo* info = parser->freeElements;
        parser->freeElements = info->nextFree;
        ElementDestroy_(info);
    }
    parser->freeElementCount = 0;
    while (parser->freeFrames != NULL)
    {
        ZelXsdStackFrame* f = parser->freeFrames;
        parser->freeFrames = f->nextFree;
        ZelStringDestruct(&f->text);
        ZelAllocatorDeallocate(parser->allocator, f, sizeof *f);
    }
    parser->freeFrameCount = 0;
    ZelXsdCellCacheFlush(&parser->cells);
    ZelXsdArenaDestruct(&parser->arena);
    ZelMutexDestruct(&parser->lock);
    ZelHashMapDestruct(&parser->hookMap);
    ZelHashMapDestruct(&parser->handlerMap);
    ZelStringDestruct(&parser->scratch);
}

/* Reads a document that was written escaped: &lt; &amp; &quot; become the bytes they stand for. */
typedef struct EscapedSource_
{
    ZelXmlByteSource source;
    const uint8_t* data;
    size_t length;
    size_t position;
} EscapedSource_;

static int EscapedSourceNext_(ZelXmlByteSource* source, uint8_t* byte)
{
    EscapedSource_* s = reinterpret_cast<EscapedSource_*>(source);
    if (s->position >= s->length)
        return ZEL_XML_BYTE_SOURCE_END;
    const uint8_t* p = s->data + s->position;
    size_t left = s->length - s->position;
    static const struct
    {
        const char* entity;
        size_t length;
        uint8_t byte;
    } kEntities[] = {{"&lt;", 4, '<'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}};
    if (*p == '&')
        for (const auto& e : kEntities)
            if (left >= e.length && memcmp(p, e.entity, e.length) == 0)
            {
                *byte = e.byte;
                s->position += e.length;
                return ZEL_XML_BYTE_SOURCE_BYTE;
            }
    *byte = *p;
    ++s->position;
    return ZEL_XML_BYTE_SOURCE_BYTE;
}

/* Answers the arena lent before, to be lent again after the call. */
static ZelXsdArena* LendArena_(ZelXsdParser* parser)
{
    ZelXsdArena* before = ZelXsdArenaLend(NULL);
    ZelXsdArenaLend(parser->allocator == ZelXsdArenaAllocator() ? &parser->arena : before);
    return before;
}

void* ZelXsdParserParse(ZelXsdParser* parser, const void* data, size_t length)
{
    parser->rootCallback = NULL;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint8_t* lt = static_cast<const uint8_t*>(memchr(bytes, '<', length));
    ZelBool ok;
    tDebug_ = ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, gZelXsdParserCategory);
    ZelXsdCellCache* lent = ZelXsdCellCacheLend(&parser->cells);
    ZelXsdArena* lentArena = LendArena_(parser);
    if (lt != NULL && memchr(bytes, 0, (size_t)(lt - bytes)) == NULL)
    {
        ZelXmlMemorySource source;
        ZelXmlMemorySourceConstruct(&source, data, length, ZEL_FALSE);
        ok = ZelXmlParserParse(&parser->tokenizer, &source.source);
    }
    else
    {
        EscapedSource_ source;
        ZelXmlByteSourceConstruct(&source.source, EscapedSourceNext_, &source);
        source.data = bytes;
        source.length = length;
        source.position = 0;
        ok = ZelXmlParserParse(&parser->tokenizer, &source.source);
    }
    ZelXsdCellCacheLend(lent);
    /* One document: what it freed goes back now, not when the parser goes. */
    ZelXsdCellCacheFlush(&parser->cells);
    if (parser->allocator == ZelXsdArenaAllocator())
        ZelXsdArenaSeal(&parser->arena);
    ZelXsdArenaLend(lentArena);
    if (!ok)
        return NULL;
    void* result = parser->result;
    parser->result = NULL;
    return result;
}

void* ZelXsdParseBuffer(const void* data, size_t length, ZelXsdRootCell* rootCell, ZelAllocator* allocator)
{
    if (data == NULL || allocator == NULL)
        return NULL;
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, rootCell, 0, allocator) == NULL)
        return NULL;
    void* result = ZelXsdParserParse(&parser, data, length);
    ZelXsdParserDestruct(&parser);
    return result;
}

void* ZelXsdParseCStr(const char* text, ZelXsdRootCell* rootCell, ZelAllocator* allocator)
{
    if (text == NULL)
        return NULL;
    return ZelXsdParseBuffer(text, strlen(text), rootCell, allocator);
}

ZelBool ZelXsdParserParseMore(ZelXsdParser* parser, ZelXmlByteSource* source)
{
    if (parser->state == ZEL_XSD_STATE_RESET_PENDING)
    {
        ClearStack_(parser);
        SetState_(parser, ZEL_XSD_STATE_PARSING);
    }
    tDebug_ = ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, gZelXsdParserCategory);
    ZelXsdCellCache* lent = ZelXsdCellCacheLend(&parser->cells);
    ZelXsdArena* lentArena = LendArena_(parser);
    ZelBool ok = ZelXmlParserParse(&parser->tokenizer, source);
    ZelXsdArenaLend(lentArena);
    ZelXsdCellCacheLend(lent);
    return ok ? ZEL_TRUE : Fail_(parser);
}

void ZelXsdParserReset(ZelXsdParser* parser)
{
    ZelXmlParserReset(&parser->tokenizer);
    SetState_(parser, ZEL_XSD_STATE_RESET_PENDING);
}

void ZelXsdParserSetLenient(ZelXsdParser* parser, int32_t lenient)
{
    parser->lenient = lenient;
}

void ZelXsdParserSetUserData(ZelXsdParser* parser, void* userContext)
{
    parser->userContext = userContext;
}

void ZelXsdParserSetRootCallback(ZelXsdParser* parser, ZelXsdRootCallback callback, void*)
{
    parser->rootCallback = callback;
}

static ZelBool MapSet_(ZelXsdParser* parser, ZelHashMap<ZelString, void*>* map, std::atomic<uint32_t>* count,
                       const ZelString* key, void* value)
{
    ZelHashMapEntry<ZelString, void*> entry;
    entry.key = *key;
    entry.value = value;
    ZelMutexLock(&parser->lock);
    auto inserted = ZelHashMapInsert(map, &entry);
    if (inserted.first != NULL)
        inserted.first->element.value = value;
    count->store(ZelHashMapSize(map), std::memory_order_release);
    parser->mapGeneration.fetch_add(1, std::memory_order_acq_rel);
    ZelMutexUnlock(&parser->lock);
    return inserted.first != NULL;
}

ZelBool ZelXsdParserSetElementHandler(ZelXsdParser* parser, const char* localName, ZelXsdElementHandler handler)
{
    ZelString key;
    if (ZelStringConstructCStr(&key, localName, parser->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = MapSet_(parser, &parser->handlerMap, &parser->handlerCount, &key, reinterpret_cast<void*>(handler));
    ZelStringDestruct(&key);
    return ok;
}

ZelBool ZelXsdParserSetElementHook(ZelXsdParser* parser, const char* localName, const char* ns,
                                   ZelXsdElementHook hook)
{
    ZelString key;
    if (ZelStringConstructFormatted(&key, parser->allocator, "%s#%s", ns ? ns : "", localName) == NULL)
        return ZEL_FALSE;
    ZelBool ok = MapSet_(parser, &parser->hookMap, &parser->hookCount, &key, reinterpret_cast<void*>(hook));
    ZelStringDestruct(&key);
    return ok;
}

ZelBool ZelXsdParserInitialize(void)
{
    /* Registering again gives the same number, and a log restart may have forgotten it. */
    gZelXsdParserCategory = ZelLogRegisterCategory("ZelXsdParser", "XSD Parser");
    return gZelXsdParserCategory != -1;
}

void ZelXsdParserUninitialize(void)
{
}

int ZelXsdParserGetLogCategory(void)
{
    return gZelXsdParserCategory;
}
