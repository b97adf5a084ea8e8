#ifndef XML_ZELXSDDESCRIPTOR_H
#define XML_ZELXSDDESCRIPTOR_H

#include "Zel/Os/ZelString.h"

/* The constant graph that generated bindings describe their schemas with. Descriptors are shared
   by every parser and thread; a descriptor's address is its identity, and set callbacks compare
   the child descriptor they are given with the addresses of their own. Optional strings are "",
   never NULL. References go through one-word cells so that tables may point at records emitted
   later or in another schema. */

typedef struct ZelXsdSimpleTypeDescriptor ZelXsdSimpleTypeDescriptor;
typedef struct ZelXsdComplexTypeDescriptor ZelXsdComplexTypeDescriptor;
typedef struct ZelXsdModelGroupDescriptor ZelXsdModelGroupDescriptor;
typedef struct ZelXsdParticleDescriptor ZelXsdParticleDescriptor;
typedef struct ZelXsdAttributeSetDescriptor ZelXsdAttributeSetDescriptor;
typedef struct ZelXsdAttributeUseDescriptor ZelXsdAttributeUseDescriptor;

/* Values are opaque records that create allocates from the allocator it is given; whoever created
   one destroys it with the same descriptor. Set callbacks copy or share, never take over. */
typedef void* (*ZelXsdCreateFunc)(ZelAllocator* allocator);
typedef void (*ZelXsdDestroyFunc)(void* value, ZelAllocator* allocator);

typedef ZelBool (*ZelXsdValidateFunc)(const void* facets, const ZelString* text);
typedef void (*ZelXsdConvertFunc)(void* value, const ZelString* text);
typedef void (*ZelXsdConstructInPlaceFunc)(void* value, ZelAllocator* allocator);

typedef struct ZelXsdSimpleTypeConverter
{
    const char* xmlTypeName; /* documentation only */
    ZelXsdValidateFunc validate;
    ZelXsdConvertFunc convert;
    ZelXsdConstructInPlaceFunc constructInPlace; /* strings and data buffers only */
} ZelXsdSimpleTypeConverter;

struct ZelXsdSimpleTypeDescriptor
{
    const char* typeName;
    const char* ns;
    ZelXsdCreateFunc create;
    ZelXsdDestroyFunc destroy;
    const void* reserved;
    const void* facets;
    const ZelXsdSimpleTypeConverter* converter;
};

enum
{
    ZEL_XSD_TYPE_SIMPLE = 0,
    ZEL_XSD_TYPE_COMPLEX = 1
};

typedef struct ZelXsdTypeReference
{
    uint32_t kind;
    const ZelXsdSimpleTypeDescriptor* simpleType;
    const ZelXsdComplexTypeDescriptor* complexType;
} ZelXsdTypeReference;

typedef struct ZelXsdElementDescriptor
{
    const char* localName;
    uint32_t nameHash;
    const char* ns;
    uint8_t qualified; /* matching also compares the namespace */
    const char* alternativeName; /* the short form some vocabularies give every element */
    uint32_t alternativeNameHash; /* 0 without an alternative name */
    const ZelXsdTypeReference* type;
} ZelXsdElementDescriptor;

enum
{
    ZEL_XSD_PARTICLE_ELEMENT = 0,
    ZEL_XSD_PARTICLE_ELEMENT_REF = 1,
    ZEL_XSD_PARTICLE_ATTRIBUTES = 2,
    ZEL_XSD_PARTICLE_BASE = 3,
    ZEL_XSD_PARTICLE_GROUP = 4,
    ZEL_XSD_PARTICLE_ANY = 5,
    ZEL_XSD_PARTICLE_GROUP2 = 6 /* a group the emptiability rule and the streamed flag ignore */
};

#define ZEL_XSD_UNBOUNDED 0xFFFFFFFFu
/* No member index known for a descriptor: its unit's setter looks the member up. */
#define ZEL_XSD_NO_MEMBER 0xFFFFFFFFu

typedef ZelBool (*ZelXsdParticleSetFunc)(void* particleValue, void* childValue);

struct ZelXsdParticleDescriptor
{
    uint32_t kind;
    const char* ns;
    uint32_t minOccurs;
    uint32_t maxOccurs;
    uint8_t hookPoint;
    ZelXsdCreateFunc create;
    ZelXsdDestroyFunc destroy;
    ZelXsdParticleSetFunc set;
    const ZelXsdElementDescriptor* element;                       /* kind 0 */
    const ZelXsdParticleDescriptor* const* referencedParticle;    /* kind 1 */
    const ZelXsdAttributeSetDescriptor* const* attributeSet;      /* kind 2 */
    const ZelXsdTypeReference* const* typeReference;              /* kind 3 */
    const ZelXsdModelGroupDescriptor* const* modelGroup;          /* kind 4 */
    const ZelXsdModelGroupDescriptor* const* modelGroup2;         /* kind 6 */
    const ZelXsdTypeReference* const* anyType;                    /* kind 5 */
    /* The index of the member that stores this particle's value in the unit the generator bound it
       to, so that the unit's setter need not look it up; checked against the unit before use. */
    uint32_t memberHint = ZEL_XSD_NO_MEMBER;
};

enum
{
    ZEL_XSD_GROUP_CHOICE = 0,
    ZEL_XSD_GROUP_SEQUENCE = 1,
    ZEL_XSD_GROUP_ALL = 2
};

typedef ZelBool (*ZelXsdGroupSetFunc)(void* groupValue, void* childValue, const ZelXsdParticleDescriptor* child);

struct ZelXsdModelGroupDescriptor
{
    uint32_t kind;
    ZelXsdCreateFunc create;
    ZelXsdDestroyFunc destroy;
    ZelXsdGroupSetFunc set;
    uint32_t particleCount;
    const ZelXsdParticleDescriptor* const* particles; /* schema order */
    uint8_t streamed; /* members go out one by one through hooks; the group value is not stored */
};

typedef ZelBool (*ZelXsdComplexSetFunc)(void* value, void* childValue, const ZelXsdParticleDescriptor* child);
typedef ZelString* (*ZelXsdTextAccessorFunc)(void* value);

struct ZelXsdComplexTypeDescriptor
{
    const char* typeName;
    const char* ns;
    ZelXsdCreateFunc create;
    ZelXsdDestroyFunc destroy;
    ZelXsdComplexSetFunc set; /* child: the attributes, base or content particle */
    ZelXsdTextAccessorFunc text; /* mixed content only */
    const ZelXsdParticleDescriptor* attributes; /* kind 2 */
    const ZelXsdParticleDescriptor* base;       /* kind 3 */
    const ZelXsdParticleDescriptor* content;
    /* 1: the base keeps its own attributes, read from this element into the base value; the
       attribute sets of the chain then let each other's attributes pass */
    uint8_t baseAttributes = 0;
    /* 1: a value of the type, as a document's element, and all it holds are freed with the
       allocator that built them, whatever allocator destroy is given, so that a parser may build
       them from its arena as it does a generated vocabulary's */
    uint8_t keepsAllocator = 0;
};

typedef struct ZelXsdAttributeDescriptor
{
    const char* name; /* as written in documents, prefix included */
    uint32_t nameHash;
    const ZelXsdTypeReference* type; /* always simple */
} ZelXsdAttributeDescriptor;

enum
{
    ZEL_XSD_ATTRIBUTE_USE_DECLARATION = 0,
    ZEL_XSD_ATTRIBUTE_USE_REFERENCE = 1
};

typedef ZelBool (*ZelXsdAttributeUseSetFunc)(void* useValue, void* simpleValue);

struct ZelXsdAttributeUseDescriptor
{
    uint32_t kind;
    uint32_t flags1; /* recorded by the generator, never read */
    uint32_t flags2;
    const char* note;
    ZelXsdCreateFunc create;
    ZelXsdDestroyFunc destroy;
    ZelXsdAttributeUseSetFunc set;
    const ZelXsdAttributeDescriptor* declaration;              /* kind 0 */
    const ZelXsdAttributeUseDescriptor* const* referencedUse;  /* kind 1 */
    uint32_t memberHint = ZEL_XSD_NO_MEMBER;                   /* as a particle's */
};

typedef ZelBool (*ZelXsdAttributeSetSetFunc)(void* setValue, void* useValue, const ZelXsdAttributeUseDescriptor* use);

struct ZelXsdAttributeSetDescriptor
{
    ZelXsdCreateFunc create;
    ZelXsdDestroyFunc destroy;
    ZelXsdAttributeSetSetFunc set;
    uint32_t useCount;
    const ZelXsdAttributeUseDescriptor* const* uses;
    uint8_t anyAttribute; /* unknown attributes are ignored instead of failing */
};

/* The cell a parse entry point hands the parser: it holds the document element's particle. */
typedef const ZelXsdParticleDescriptor* const ZelXsdRootCell;

/* A root cell with a pointer-sized word after it, as some bindings hand it to their callers. The
   parser reads the first member alone, which is the very cell the parse entry points start from. */
typedef struct ZelXsdRootDescriptor
{
    const ZelXsdParticleDescriptor* rootParticle;
    const void* reserved; /* always NULL */
} ZelXsdRootDescriptor;

/* Converts text into a value of the type; false when a text value could not be stored, which the
   converters themselves cannot report. */
ZelBool ZelXsdSimpleTypeConvert(const ZelXsdSimpleTypeDescriptor* type, void* value, const ZelString* text);

/* h = h * 33 + (signed char)byte from 0, wrapping at 32 bits. */
uint32_t ZelXsdNameHash(const char* name);
/* Inline: the parser hashes every element and attribute name it reads. */
inline uint32_t ZelXsdNameHashLen(const char* name, uint32_t length)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i)
        h = h * 33u + (uint32_t)(int32_t)(int8_t)name[i];
    return h;
}

ZelBool ParticleIsEmptiable(const ZelXsdParticleDescriptor* particle);
ZelBool ModelGroupIsEmptiable(const ZelXsdModelGroupDescriptor* group);

/* The small records that create callbacks allocate and destroy callbacks free (value cells, holders)
   live for one element or less while a parser runs. A parser lends a cache of them to its thread for
   the length of a parse call: a freed cell of its allocator waits there for the next create of its
   size instead of going back to the allocator. Blocks keep their allocator and size either way. Every
   cell is created and freed at least once per element, so a size finds its row by arithmetic: one
   row per size in steps of ZEL_XSD_CELL_STEP bytes up to ZEL_XSD_CELL_STEP * ZEL_XSD_CELL_SIZES. */
#define ZEL_XSD_CELL_STEP 4
#define ZEL_XSD_CELL_SIZES 32
#define ZEL_XSD_CELL_DEPTH 16

typedef struct ZelXsdCellCache
{
    ZelAllocator* allocator;
    uint32_t count[ZEL_XSD_CELL_SIZES];
    void* blocks[ZEL_XSD_CELL_SIZES][ZEL_XSD_CELL_DEPTH];
} ZelXsdCellCache;

void ZelXsdCellCacheConstruct(ZelXsdCellCache* cache, ZelAllocator* allocator);
/* Gives every kept block back to the allocator. */
void ZelXsdCellCacheFlush(ZelXsdCellCache* cache);
/* The cache this thread's cells use from now on (NULL: none); answers the one used before. */
ZelXsdCellCache* ZelXsdCellCacheLend(ZelXsdCellCache* cache);

/* Inline: two calls per element; the cache is read without a call. */
extern thread_local constinit ZelXsdCellCache* gZelXsdCellCache;

/* The row of a size, or ZEL_XSD_CELL_SIZES for one the cache does not keep. */
inline uint32_t ZelXsdCellRow(size_t size)
{
    size_t row = size / ZEL_XSD_CELL_STEP - 1;
    return size % ZEL_XSD_CELL_STEP == 0 && row < ZEL_XSD_CELL_SIZES ? (uint32_t)row : ZEL_XSD_CELL_SIZES;
}

/* A cell's block is the size of its row, so that the booleans and short numbers of one byte or two
   share the smallest row instead of going to the allocator each time. Created and freed with the
   same size, a cell's block always reaches the allocator at the same rounded size. */
inline size_t ZelXsdCellSize(size_t size)
{
    return size < (size_t)ZEL_XSD_CELL_STEP * ZEL_XSD_CELL_SIZES
               ? (size + ZEL_XSD_CELL_STEP - 1) / ZEL_XSD_CELL_STEP * ZEL_XSD_CELL_STEP
               : size;
}

inline void* ZelXsdCellAllocate(ZelAllocator* allocator, size_t size)
{
    size = ZelXsdCellSize(size);
    ZelXsdCellCache* cache = gZelXsdCellCache;
    if (cache != NULL && cache->allocator == allocator)
    {
        uint32_t row = ZelXsdCellRow(size);
        if (row < ZEL_XSD_CELL_SIZES && cache->count[row] > 0)
            return cache->blocks[row][--cache->count[row]];
    }
    return ZelAllocatorAllocate(allocator, size);
}

inline void ZelXsdCellDeallocate(ZelAllocator* allocator, void* block, size_t size)
{
    size = ZelXsdCellSize(size);
    ZelXsdCellCache* cache = gZelXsdCellCache;
    if (cache != NULL && cache->allocator == allocator)
    {
        uint32_t row = ZelXsdCellRow(size);
        if (row < ZEL_XSD_CELL_SIZES && cache->count[row] < ZEL_XSD_CELL_DEPTH)
        {
            cache->blocks[row][cache->count[row]++] = block;
            return;
        }
    }
    ZelAllocatorDeallocate(allocator, block, size);
}

/* The allocator of the values a parse over the default allocator builds. Every block of a parse
   was one malloc and one free of its own, and a document's values come and go together: a parser
   lends its thread a run of chunks that blocks are cut from in order, and a chunk goes back once
   every block cut from it is freed (by whichever thread frees the last) and the parser has moved
   on. A block records its chunk in the bytes below it, so it may be freed anywhere and at any time,
   like any block of the default allocator; blocks asked for while no parser lends its chunks, or
   too large to share one, come from the default allocator with the same record. Values keep it as
   their allocator, so it never goes away. */
ZelAllocator* ZelXsdArenaAllocator(void);

typedef struct ZelXsdArenaChunk ZelXsdArenaChunk;
typedef struct ZelXsdArena
{
    ZelXsdArenaChunk* chunk; /* the chunk blocks are cut from; NULL before the first */
    char* next;
    char* end;
    int64_t handed;     /* blocks cut from the chunk */
    uint64_t used;      /* bytes cut since the last seal */
    uint64_t fit;       /* what the next document is expected to take */
    uint32_t nextBytes; /* the size of the next chunk */
} ZelXsdArena;

void ZelXsdArenaConstruct(ZelXsdArena* arena);
/* Lets go of the current chunk, which goes back once its blocks have. */
void ZelXsdArenaDestruct(ZelXsdArena* arena);
/* A document or a hooked stanza ends: what comes next is cut from a chunk of its own, sized to what
   this one took, so that a record kept long holds its own blocks' chunks and not the freed space of
   the documents around it. */
void ZelXsdArenaSeal(ZelXsdArena* arena);
/* The arena this thread's arena blocks are cut from from now on (NULL: none); answers the one
   before. */
ZelXsdArena* ZelXsdArenaLend(ZelXsdArena* arena);

/* Below every arena block: how far back its chunk starts (0 for a block of the default allocator)
   and the bytes it took. */
typedef struct ZelXsdArenaHead
{
    uint32_t back;
    uint32_t bytes;
} ZelXsdArenaHead;

/* Larger blocks would leave too much of a chunk unused: they come from the default allocator. */
#define ZEL_XSD_ARENA_LARGEST 8192u

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_XSD_ARENA_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_XSD_ARENA_POISONED 1
#endif
#endif
#ifndef ZEL_XSD_ARENA_POISONED
#define ZEL_XSD_ARENA_POISONED 0
#endif

/* Inline: the binding cuts a few records per element, and the allocator's indirect call was much of
   what each cost. */
extern thread_local constinit ZelXsdArena* gZelXsdLentArena;

/* A block of the arena allocator cut from the lent arena's chunk, as the allocator would cut it;
   NULL where the allocator must be asked instead (no arena lent, the chunk full, a large block, or
   a build whose blocks are poisoned while free). */
inline void* ZelXsdArenaCut(size_t bytes)
{
#if ZEL_XSD_ARENA_POISONED
    (void)bytes;
    return NULL;
#else
    ZelXsdArena* arena = gZelXsdLentArena;
    /* Head and block together end on 8 past a multiple of 16, where the next head starts. */
    const size_t need = (sizeof(ZelXsdArenaHead) + bytes + 15) & ~(size_t)15;
    if (arena == NULL || bytes > ZEL_XSD_ARENA_LARGEST || (size_t)(arena->end - arena->next) < need)
        return NULL;
    ZelXsdArenaHead* head = reinterpret_cast<ZelXsdArenaHead*>(arena->next);
    head->back = (uint32_t)(arena->next - reinterpret_cast<char*>(arena->chunk));
    head->bytes = (uint32_t)need;
    arena->next += need;
    ++arena->handed;
    return head + 1;
#endif
}
/* Chunks not yet given back and their bytes, over every thread: for tests. */
uint64_t ZelXsdArenaGetChunkCount(void);
uint64_t ZelXsdArenaGetChunkBytes(void);

/* The system's own namespace of the built-in simple types. */
#define ZEL_XSD_NAMESPACE "https://quilo.example/ns/Zel"

/* Built-in simple types and one shared kind-0 type reference for each. The last four share a type
   name with the 64-bit ones but validate differently, so they are descriptors of their own. */
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelInt;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUint;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUintAutoBase;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelInt16;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUint16;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelInt8;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUint8;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelFloat32;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelFloat64;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelBool;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelBoolAnyCase;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelDataBuffer;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelString;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_AnyType;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelInt64;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_ZelUint64;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_PositiveInteger;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_NonNegativeInteger;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_NegativeInteger;
extern const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_NonPositiveInteger;

extern const ZelXsdTypeReference ZelXsdTypeReference_ZelInt;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelUint;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelUintAutoBase;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelInt16;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelUint16;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelInt8;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelUint8;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelFloat32;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelFloat64;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelBool;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelBoolAnyCase;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelDataBuffer;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelString;
extern const ZelXsdTypeReference ZelXsdTypeReference_AnyType;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelInt64;
extern const ZelXsdTypeReference ZelXsdTypeReference_ZelUint64;
extern const ZelXsdTypeReference ZelXsdTypeReference_PositiveInteger;
extern const ZelXsdTypeReference ZelXsdTypeReference_NonNegativeInteger;
extern const ZelXsdTypeReference ZelXsdTypeReference_NegativeInteger;
extern const ZelXsdTypeReference ZelXsdTypeReference_NonPositiveInteger;

#endif
