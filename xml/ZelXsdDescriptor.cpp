#include "xml/ZelXsdDescriptor.h"

#include "Zel/Os/ZelDataBuffer.h"
#include "xml/ZelXsdSimpleType.h"

#include <atomic>
#include <new>

#include <string.h>

#if ZEL_XSD_ARENA_POISONED
#define XSD_ARENA_POISON_ 1
#endif
#ifdef XSD_ARENA_POISON_
#include <sanitizer/asan_interface.h>
#define XSD_POISON_(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define XSD_UNPOISON_(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define XSD_POISON_(p, n) ((void)(p), (void)(n))
#define XSD_UNPOISON_(p, n) ((void)(p), (void)(n))
#endif

uint32_t ZelXsdNameHash(const char* name)
{
    return name ? ZelXsdNameHashLen(name, (uint32_t)strlen(name)) : 0;
}

ZelBool ModelGroupIsEmptiable(const ZelXsdModelGroupDescriptor* group)
{
    if (group->kind == ZEL_XSD_GROUP_CHOICE)
    {
        for (uint32_t i = 0; i < group->particleCount; ++i)
            if (ParticleIsEmptiable(group->particles[i]))
                return ZEL_TRUE;
        return ZEL_FALSE;
    }
    for (uint32_t i = 0; i < group->particleCount; ++i)
        if (!ParticleIsEmptiable(group->particles[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ParticleIsEmptiable(const ZelXsdParticleDescriptor* particle)
{
    if (particle->kind == ZEL_XSD_PARTICLE_GROUP && particle->minOccurs > 0)
        return ModelGroupIsEmptiable(*particle->modelGroup);
    return particle->minOccurs == 0;
}

/* ---- cells ---- */

thread_local constinit ZelXsdCellCache* gZelXsdCellCache = NULL;

void ZelXsdCellCacheConstruct(ZelXsdCellCache* cache, ZelAllocator* allocator)
{
    memset(cache, 0, sizeof *cache);
    cache->allocator = allocator;
}

void ZelXsdCellCacheFlush(ZelXsdCellCache* cache)
{
    for (uint32_t row = 0; row < ZEL_XSD_CELL_SIZES; ++row)
        while (cache->count[row] > 0)
            ZelAllocatorDeallocate(cache->allocator, cache->blocks[row][--cache->count[row]],
                                   (size_t)(row + 1) * ZEL_XSD_CELL_STEP);
}

ZelXsdCellCache* ZelXsdCellCacheLend(ZelXsdCellCache* cache)
{
    ZelXsdCellCache* before = gZelXsdCellCache;
    gZelXsdCellCache = cache;
    return before;
}

/* ---- the arena ---- */

/* While a chunk is current its count holds this bias on top of the blocks that are out, so that
   the frees of other threads never take it to zero; the arena settles what it cut when it moves on. */
#define ARENA_BIAS_ ((int64_t)1 << 40)
#define ARENA_FIRST_BYTES_ 1024u
#define ARENA_CHUNK_BYTES_ 65536u
#define ARENA_LARGEST_ ZEL_XSD_ARENA_LARGEST

struct ZelXsdArenaChunk
{
    std::atomic<int64_t> live;
    uint64_t bytes;
};

/* A document's records and texts are mostly a few dozen bytes, and its teardown walks them all:
   eight bytes of head rather than sixteen keep more of them in the cache. */
typedef ZelXsdArenaHead ArenaHead_;

/* A chunk's first head sits this far past its header, so that every block after a head of 8 bytes
   starts on 16. */
#define ARENA_HEAD_PAD_ (16u - sizeof(ArenaHead_))
/* A block of the default allocator keeps the same 16-byte alignment below its head. */
#define ARENA_APART_PAD_ 16u

static_assert(sizeof(ZelXsdArenaChunk) == 16 && sizeof(ArenaHead_) == 8, "blocks stay 16-byte aligned");
static_assert(ARENA_CHUNK_BYTES_ <= 0xFFFFFFFFu, "a block's distance to its chunk fits its head");

thread_local constinit ZelXsdArena* gZelXsdLentArena = NULL;
static std::atomic<uint64_t> gArenaChunks_{0};
static std::atomic<uint64_t> gArenaBytes_{0};

/* A stream seals its arena at every hooked stanza, whose values mostly go before the next starts:
   each thread keeps the last chunk that went back, so that the next start takes it instead of a
   block from the allocator and back for every stanza. The spare counts as given back; the
   thread's end frees it, and a chunk going back after that is freed at once. */
static thread_local constinit ZelXsdArenaChunk* tSpareChunk_ = NULL;
static thread_local constinit bool tSpareGone_ = false;

struct SpareReaper_
{
    bool armed = false;
    ~SpareReaper_()
    {
        tSpareGone_ = true;
        if (tSpareChunk_ != NULL)
            ZelAllocatorDeallocate(ZelAllocatorGetDefault(), tSpareChunk_, tSpareChunk_->bytes);
        tSpareChunk_ = NULL;
    }
};
static thread_local SpareReaper_ tSpareReaper_;

/* Apart from the frees, which then save no registers. */
static __attribute__((noinline)) void ChunkFree_(ZelXsdArenaChunk* chunk)
{
    XSD_UNPOISON_(chunk, chunk->bytes);
    gArenaChunks_.fetch_sub(1, std::memory_order_relaxed);
    gArenaBytes_.fetch_sub(chunk->bytes, std::memory_order_relaxed);
    if (!tSpareGone_ && chunk->bytes <= ARENA_CHUNK_BYTES_)
    {
        tSpareReaper_.armed = true; /* the thread's end now frees the spare */
        ZelXsdArenaChunk* older = tSpareChunk_;
        tSpareChunk_ = chunk;
        chunk = older;
        if (chunk == NULL)
            return;
    }
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), chunk, chunk->bytes);
}

/* The spare when it holds *bytes and at most twice that (*bytes is then its size), else a block
   of the allocator. */
static ZelXsdArenaChunk* ChunkAllocate_(size_t* bytes)
{
    ZelXsdArenaChunk* spare = tSpareChunk_;
    if (spare != NULL && spare->bytes >= *bytes && spare->bytes <= 2 * *bytes)
    {
        tSpareChunk_ = NULL;
        *bytes = spare->bytes;
        return spare;
    }
    return static_cast<ZelXsdArenaChunk*>(ZelAllocatorAllocate(ZelAllocatorGetDefault(), *bytes));
}

/* The arena lets go of its chunk: what it cut replaces the bias. */
static void ChunkRetire_(ZelXsdArena* arena)
{
    ZelXsdArenaChunk* chunk = arena->chunk;
    if (chunk == NULL)
        return;
    /* Blocks are cut in order from the first head on: the bytes cut are counted here, not per block. */
    arena->used += (uint64_t)(arena->next - (reinterpret_cast<char*>(chunk + 1) + ARENA_HEAD_PAD_));
    const int64_t change = arena->handed - ARENA_BIAS_;
    if (chunk->live.fetch_add(change, std::memory_order_acq_rel) + change == 0)
        ChunkFree_(chunk);
    arena->chunk = NULL;
    arena->next = arena->end = NULL;
    arena->handed = 0;
}

/* Apart from ArenaAllocate_, whose every block cut from the chunk then saves no registers. */
static __attribute__((noinline)) bool ChunkStart_(ZelXsdArena* arena, size_t need)
{
    ChunkRetire_(arena);
    size_t bytes = arena->nextBytes;
    while (bytes < need + sizeof(ZelXsdArenaChunk) + ARENA_HEAD_PAD_)
        bytes *= 2;
    ZelXsdArenaChunk* chunk = ChunkAllocate_(&bytes);
    if (chunk == NULL)
        return false;
    new (&chunk->live) std::atomic<int64_t>(ARENA_BIAS_);
    chunk->bytes = bytes;
    gArenaChunks_.fetch_add(1, std::memory_order_relaxed);
    gArenaBytes_.fetch_add(bytes, std::memory_order_relaxed);
    arena->chunk = chunk;
    arena->next = reinterpret_cast<char*>(chunk + 1) + ARENA_HEAD_PAD_;
    arena->end = reinterpret_cast<char*>(chunk) + bytes;
    XSD_POISON_(chunk + 1, (size_t)(arena->end - reinterpret_cast<char*>(chunk + 1)));
    arena->nextBytes = arena->nextBytes < ARENA_CHUNK_BYTES_ / 2 ? arena->nextBytes * 2 : ARENA_CHUNK_BYTES_;
    return true;
}

/* A block of need bytes, head included, cut from a chunk that has room for it. */
static inline __attribute__((always_inline)) void* ArenaCut_(ZelXsdArena* arena, size_t need)
{
    ArenaHead_* head = reinterpret_cast<ArenaHead_*>(arena->next);
    XSD_UNPOISON_(head, need);
    head->back = (uint32_t)(arena->next - reinterpret_cast<char*>(arena->chunk));
    head->bytes = (uint32_t)need;
    arena->next += need;
    ++arena->handed;
    return head + 1;
}

/* ArenaAllocate_ when the chunk is full, no arena is lent or the block is too large: apart, so that
   the common cut saves no registers. */
static __attribute__((noinline)) void* ArenaAllocateApart_(ZelXsdArena* arena, size_t bytes, size_t need)
{
    if (arena != NULL && bytes <= ARENA_LARGEST_ && ChunkStart_(arena, need))
        return ArenaCut_(arena, need);
    if (bytes > 0xFFFFFFFFu - ARENA_APART_PAD_)
        return NULL;
    char* raw = static_cast<char*>(ZelAllocatorAllocate(ZelAllocatorGetDefault(), ARENA_APART_PAD_ + bytes));
    if (raw == NULL)
        return NULL;
    ArenaHead_* head = reinterpret_cast<ArenaHead_*>(raw + ARENA_APART_PAD_) - 1;
    head->back = 0;
    head->bytes = (uint32_t)(ARENA_APART_PAD_ + bytes);
    return head + 1;
}

static void* ArenaAllocate_(ZelAllocator*, size_t bytes)
{
    ZelXsdArena* arena = gZelXsdLentArena;
    /* Head and block together end on 8 past a multiple of 16, where the next head starts. */
    const size_t need = (sizeof(ArenaHead_) + bytes + 15) & ~(size_t)15;
    if (arena != NULL && bytes <= ARENA_LARGEST_ && (size_t)(arena->end - arena->next) >= need)
        return ArenaCut_(arena, need);
    return ArenaAllocateApart_(arena, bytes, need);
}

static __attribute__((noinline)) void ArenaDeallocateApart_(void* block, const ArenaHead_* head)
{
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), static_cast<char*>(block) - ARENA_APART_PAD_,
                           head->bytes);
}

static void ArenaDeallocate_(ZelAllocator*, void* block, size_t)
{
    if (block == NULL)
        return;
    ArenaHead_* head = static_cast<ArenaHead_*>(block) - 1;
    if (head->back == 0)
    {
        ArenaDeallocateApart_(block, head);
        return;
    }
    ZelXsdArenaChunk* chunk = reinterpret_cast<ZelXsdArenaChunk*>(reinterpret_cast<char*>(head) - head->back);
    XSD_POISON_(block, head->bytes - sizeof(ArenaHead_));
    if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        ChunkFree_(chunk);
}

static ZelAllocator gArenaAllocator_ = {ArenaAllocate_, ArenaDeallocate_, 0xFFFFFFFFu, NULL};

ZelAllocator* ZelXsdArenaAllocator(void)
{
    return &gArenaAllocator_;
}

void ZelXsdArenaConstruct(ZelXsdArena* arena)
{
    arena->chunk = NULL;
    arena->next = arena->end = NULL;
    arena->handed = 0;
    arena->nextBytes = ARENA_FIRST_BYTES_;
    arena->used = 0;
    arena->fit = 0;
}

void ZelXsdArenaSeal(ZelXsdArena* arena)
{
    ChunkRetire_(arena);
    /* The larger of the recent documents, falling slowly, and a quarter more, so that documents of a
       few sizes in turn each fit one chunk and a kept one holds little more than itself. */
    const uint64_t decayed = arena->fit - arena->fit / 16;
    arena->fit = arena->used > decayed ? arena->used : decayed;
    const uint64_t bytes = (arena->fit + arena->fit / 4 + sizeof(ZelXsdArenaChunk) + 127) & ~(uint64_t)127;
    arena->nextBytes = (uint32_t)(bytes > ARENA_CHUNK_BYTES_ ? ARENA_CHUNK_BYTES_ : bytes);
    arena->used = 0;
}

void ZelXsdArenaDestruct(ZelXsdArena* arena)
{
    ChunkRetire_(arena);
}

ZelXsdArena* ZelXsdArenaLend(ZelXsdArena* arena)
{
    ZelXsdArena* before = gZelXsdLentArena;
    gZelXsdLentArena = arena;
    return before;
}

uint64_t ZelXsdArenaGetChunkCount(void)
{
    return gArenaChunks_.load(std::memory_order_relaxed);
}

uint64_t ZelXsdArenaGetChunkBytes(void)
{
    return gArenaBytes_.load(std::memory_order_relaxed);
}

/* ---- built-in simple types ---- */

template <typename T>
static void* CreatePlain_(ZelAllocator* allocator)
{
    T* value = static_cast<T*>(ZelXsdCellAllocate(allocator, sizeof(T)));
    if (value)
        memset(value, 0, sizeof(T));
    return value;
}

template <typename T>
static void DestroyPlain_(void* value, ZelAllocator* allocator)
{
    if (value)
        ZelXsdCellDeallocate(allocator, value, sizeof(T));
}

static void* CreateString_(ZelAllocator* allocator)
{
    ZelString* s = static_cast<ZelString*>(ZelXsdCellAllocate(allocator, sizeof(ZelString)));
    if (s && ZelStringConstructDefault(s, allocator) == NULL)
    {
        ZelXsdCellDeallocate(allocator, s, sizeof(ZelString));
        return NULL;
    }
    return s;
}

static void DestroyString_(void* value, ZelAllocator* allocator)
{
    if (value == NULL)
        return;
    ZelStringDestruct((ZelString*)value);
    ZelXsdCellDeallocate(allocator, value, sizeof(ZelString));
}

static void ConstructStringInPlace_(void* value, ZelAllocator* allocator)
{
    ZelStringConstructDefault((ZelString*)value, allocator);
}

static void* CreateDataBuffer_(ZelAllocator* allocator)
{
    ZelDataBuffer* b = static_cast<ZelDataBuffer*>(ZelXsdCellAllocate(allocator, sizeof(ZelDataBuffer)));
    if (b)
        ZelDataBufferConstruct(b, 0, allocator);
    return b;
}

static void DestroyDataBuffer_(void* value, ZelAllocator* allocator)
{
    if (value == NULL)
        return;
    ZelDataBufferDestruct((ZelDataBuffer*)value);
    ZelXsdCellDeallocate(allocator, value, sizeof(ZelDataBuffer));
}

static void ConstructDataBufferInPlace_(void* value, ZelAllocator* allocator)
{
    ZelDataBufferConstruct((ZelDataBuffer*)value, 0, allocator);
}

#define ZEL_XSD_CONVERTER_(id, xmlName, validate, convert, inPlace) \
    static const ZelXsdSimpleTypeConverter kConverter##id##_ = {xmlName, validate, convert, inPlace};

ZEL_XSD_CONVERTER_(Int, "integer", ZelIntValidateXml, ZelIntConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Uint, "unsignedInteger", ZelUintValidateXml, ZelUintConvXml2C, NULL)
/* Peers that write numbers in C notation: no check, the text is read as far as it goes. */
ZEL_XSD_CONVERTER_(UintAutoBase, "unsignedInteger", ZelXsdValidateAlways, ZelUintAutoBaseConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Int16, "short", ZelInt16ValidateXml, ZelUint16ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Uint16, "unsignedShort", ZelUint16ValidateXml, ZelUint16ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Int8, "byte", ZelInt8ValidateXml, ZelUint8ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Uint8, "unsignedByte", ZelUint8ValidateXml, ZelUint8ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Float32, "float", ZelFloat32ValidateXml, ZelFloat32ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Float64, "double", ZelFloat64ValidateXml, ZelFloat64ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Bool, "Boolean", ZelBoolValidateXml, ZelBoolConvXml2C, NULL)
ZEL_XSD_CONVERTER_(BoolAnyCase, "Boolean", ZelBoolAnyCaseValidateXml, ZelBoolAnyCaseConvXml2C, NULL)
ZEL_XSD_CONVERTER_(DataBuffer, "base64Binary", ZelXsdValidateAlways, ZelDataBufferConvXml2C,
                   ConstructDataBufferInPlace_)
ZEL_XSD_CONVERTER_(String, "string", ZelXsdValidateAlways, ZelStringConvXml2C, ConstructStringInPlace_)
ZEL_XSD_CONVERTER_(Int64, "integer 64 bit", ZelInt64ValidateXml, ZelInt64ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(Uint64, "unsignedInteger 64 bit", ZelUint64ValidateXml, ZelUint64ConvXml2C, NULL)
/* Held unsigned: the signed conversion would stop every valid value above 2^63 - 1 at that limit. */
ZEL_XSD_CONVERTER_(PositiveInteger, "integer 64 bit", ZelPositiveIntegerValidateXml, ZelUint64ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(NonNegativeInteger, "integer 64 bit", ZelUint64ValidateXml, ZelUint64ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(NegativeInteger, "integer 64 bit", ZelNegativeIntegerValidateXml, ZelInt64ConvXml2C, NULL)
ZEL_XSD_CONVERTER_(NonPositiveInteger, "integer 64 bit", ZelNonPositiveIntegerValidateXml, ZelInt64ConvXml2C,
                   NULL)

#define ZEL_XSD_SIMPLE_(id, typeName, create, destroy, converter)                                        \
    const ZelXsdSimpleTypeDescriptor ZelXsdSimpleType_##id = {typeName, ZEL_XSD_NAMESPACE, create, destroy, \
                                                              NULL, NULL, &converter};                     \
    const ZelXsdTypeReference ZelXsdTypeReference_##id = {ZEL_XSD_TYPE_SIMPLE, &ZelXsdSimpleType_##id, NULL};

ZEL_XSD_SIMPLE_(ZelInt, "ZelXsdSimpleType_ZelInt", CreatePlain_<int32_t>, DestroyPlain_<int32_t>, kConverterInt_)
ZEL_XSD_SIMPLE_(ZelUint, "ZelXsdSimpleType_ZelUint", CreatePlain_<uint32_t>, DestroyPlain_<uint32_t>,
                kConverterUint_)
ZEL_XSD_SIMPLE_(ZelUintAutoBase, "ZelXsdSimpleType_ZelUint", CreatePlain_<uint32_t>, DestroyPlain_<uint32_t>,
                kConverterUintAutoBase_)
ZEL_XSD_SIMPLE_(ZelInt16, "ZelXsdSimpleType_ZelInt16", CreatePlain_<int16_t>, DestroyPlain_<int16_t>,
                kConverterInt16_)
ZEL_XSD_SIMPLE_(ZelUint16, "ZelXsdSimpleType_ZelUint16", CreatePlain_<uint16_t>, DestroyPlain_<uint16_t>,
                kConverterUint16_)
ZEL_XSD_SIMPLE_(ZelInt8, "ZelXsdSimpleType_ZelInt8", CreatePlain_<int8_t>, DestroyPlain_<int8_t>, kConverterInt8_)
ZEL_XSD_SIMPLE_(ZelUint8, "ZelXsdSimpleType_ZelUint8", CreatePlain_<uint8_t>, DestroyPlain_<uint8_t>,
                kConverterUint8_)
ZEL_XSD_SIMPLE_(ZelFloat32, "ZelXsdSimpleType_ZelFloat32", CreatePlain_<float>, DestroyPlain_<float>,
                kConverterFloat32_)
ZEL_XSD_SIMPLE_(ZelFloat64, "ZelXsdSimpleType_ZelFloat64", CreatePlain_<double>, DestroyPlain_<double>,
                kConverterFloat64_)
ZEL_XSD_SIMPLE_(ZelBool, "ZelXsdSimpleType_ZelBool", CreatePlain_<uint8_t>, DestroyPlain_<uint8_t>, kConverterBool_)
ZEL_XSD_SIMPLE_(ZelBoolAnyCase, "ZelXsdSimpleType_ZelBool", CreatePlain_<uint8_t>, DestroyPlain_<uint8_t>,
                kConverterBoolAnyCase_)
ZEL_XSD_SIMPLE_(ZelDataBuffer, "ZelXsdSimpleType_ZelDataBuffer", CreateDataBuffer_, DestroyDataBuffer_,
                kConverterDataBuffer_)
ZEL_XSD_SIMPLE_(ZelString, "ZelXsdSimpleType_ZelString", CreateString_, DestroyString_, kConverterString_)
ZEL_XSD_SIMPLE_(AnyType, "ZelXsdSimpleType_AnyType", CreateString_, DestroyString_, kConverterString_)
ZEL_XSD_SIMPLE_(ZelInt64, "ZelXsdSimpleType_ZelInt64", CreatePlain_<int64_t>, DestroyPlain_<int64_t>,
                kConverterInt64_)
ZEL_XSD_SIMPLE_(ZelUint64, "ZelXsdSimpleType_ZelUint64", CreatePlain_<uint64_t>, DestroyPlain_<uint64_t>,
                kConverterUint64_)
ZEL_XSD_SIMPLE_(PositiveInteger, "ZelXsdSimpleType_ZelUint64", CreatePlain_<uint64_t>, DestroyPlain_<uint64_t>,
                kConverterPositiveInteger_)
ZEL_XSD_SIMPLE_(NonNegativeInteger, "ZelXsdSimpleType_ZelUint64", CreatePlain_<uint64_t>,
                DestroyPlain_<uint64_t>, kConverterNonNegativeInteger_)
ZEL_XSD_SIMPLE_(NegativeInteger, "ZelXsdSimpleType_ZelInt64", CreatePlain_<int64_t>, DestroyPlain_<int64_t>,
                kConverterNegativeInteger_)
ZEL_XSD_SIMPLE_(NonPositiveInteger, "ZelXsdSimpleType_ZelInt64", CreatePlain_<int64_t>, DestroyPlain_<int64_t>,
                kConverterNonPositiveInteger_)

ZelBool ZelXsdSimpleTypeConvert(const ZelXsdSimpleTypeDescriptor* type, void* value, const ZelString* text)
{
    type->converter->convert(value, text);
    if (type->converter->convert == ZelStringConvXml2C)
        return static_cast<const ZelString*>(value)->size == text->size;
    return ZEL_TRUE;
}
