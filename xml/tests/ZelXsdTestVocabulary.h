/*
 * Describes a small catalog format as constant tables that a generic XML parser can walk, together
 * with the records it fills and a writer that turns them back into XML. Elements, attributes and
 * groups are descriptors linked by address, from the root particle down to the simple types. Each
 * carries callbacks that create a record, destroy it and store a finished child in its parent. A
 * value thus climbs from leaf to catalog through successive set calls, with presence bits marking
 * which members are filled. The writer reads the same bits and emits members in schema order.
 */
#ifndef XML_TESTS_ZELXSDTESTVOCABULARY_H
#define XML_TESTS_ZELXSDTESTVOCABULARY_H

/* A small hand-written vocabulary over the binding runtime, shared by the unit tests, the fuzz
   target and the benchmark:

   <catalog version="uint">              sequence: title?, item*, any*
     <item id="int" kind="book|disc">    sequence: name, choice(price | code), tag*

   Every record is its own part: the complex type, its attribute set and content group all fill
   a record of the same kind, and the set callbacks move the present members of the child into
   the parent. Records and attribute values are value cells, as the generated holders are: the
   many that a parse fills and merges come back from the parser's cache. Like generated values,
   records free themselves with the allocator that built them, so a parser over the default
   allocator builds them from its arena. */

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"
#include "xml/ZelXsdBinding.h"
#include "xml/ZelXsdDescriptor.h"
#include "xml/ZelXsdSimpleType.h"

#include <string.h>

#define TEST_CATALOG_NS "urn:quilo:test:catalog"

/* Two separate sets of bits that share the same values: TEST_CATALOG_TITLE and TEST_ITEM_KIND are
   both 2. A catalog bit has meaning only in TestCatalog::presence and an item bit only in
   TestItem::presence. */
enum
{
    TEST_CATALOG_VERSION = 1u << 0,
    TEST_CATALOG_TITLE = 1u << 1,
    TEST_CATALOG_ITEMS = 1u << 2,
    TEST_CATALOG_ANY = 1u << 3,
    TEST_ITEM_ID = 1u << 0,
    TEST_ITEM_KIND = 1u << 1,
    TEST_ITEM_NAME = 1u << 2,
    TEST_ITEM_PRICE = 1u << 3,
    TEST_ITEM_CODE = 1u << 4,
    TEST_ITEM_TAGS = 1u << 5
};

/* The values are used as indexes into kKinds in TestItemWrite, and kTestKindLiterals lists the
   same words in the same order. A new kind has to go into both arrays, and the writer's upper
   bound, TEST_KIND_DISC, has to move with it. */
enum TestKind
{
    TEST_KIND_BOOK = 0,
    TEST_KIND_DISC = 1
};

/* The four numbers first, so that no padding takes the record past the arena's next 16 bytes. */
struct TestItem
{
    /* Tells a missing member from one that is zero. A new record has kind 0, which is also
       TEST_KIND_BOOK, so only the TEST_ITEM_KIND bit says that a book was really given. */
    uint32_t presence;
    int32_t id;
    uint32_t kind;
    uint32_t code;
    ZelString name;
    double price;
    ZelVector<ZelString> tags;
    ZelAllocator* allocator;
};

struct TestCatalog
{
    uint32_t presence;
    uint32_t version;
    ZelString title;
    ZelVector<TestItem*> items;
    ZelVector<ZelString> any;
    ZelAllocator* allocator;
};

/* ---- records ---- */

inline void* TestItemCreate(ZelAllocator* allocator)
{
    TestItem* item = static_cast<TestItem*>(ZelXsdCellAllocate(allocator, sizeof(TestItem)));
    if (item == NULL)
        return NULL;
    /* Must come before the constructors, as it would otherwise wipe the string and vector they set
       up. It clears the presence bits too, since a cell reused from the cache need not be zero. */
    memset((void*)item, 0, sizeof *item);
    ZelStringConstructDefault(&item->name, allocator);
    ZelVectorConstructDefault(&item->tags, allocator);
    item->allocator = allocator;
    return item;
}

/* Ignores the allocator argument and uses the one stored at creation, so a record goes back to
   where it came from whatever the caller passes. The members are released first because they live
   inside the cell. The value must not be null. */
inline void TestItemDestroy(void* value, ZelAllocator*)
{
    TestItem* item = static_cast<TestItem*>(value);
    ZelStringDestruct(&item->name);
    ZelVectorDestruct(&item->tags);
    ZelXsdCellDeallocate(item->allocator, item, sizeof *item);
}

inline void* TestCatalogCreate(ZelAllocator* allocator)
{
    TestCatalog* c = static_cast<TestCatalog*>(ZelXsdCellAllocate(allocator, sizeof(TestCatalog)));
    if (c == NULL)
        return NULL;
    memset((void*)c, 0, sizeof *c);
    ZelStringConstructDefault(&c->title, allocator);
    ZelVectorConstructDefault(&c->items, allocator);
    ZelVectorConstructDefault(&c->any, allocator);
    c->allocator = allocator;
    return c;
}

inline void TestCatalogDestroy(void* value, ZelAllocator*)
{
    TestCatalog* c = static_cast<TestCatalog*>(value);
    /* The catalog owns its items but the vector holds only pointers to them, so each is destroyed
       here, while begin and end can still be read. */
    for (TestItem** i = c->items.begin; i != c->items.end; ++i)
        TestItemDestroy(*i, c->allocator);
    ZelVectorDestruct(&c->items);
    ZelVectorDestruct(&c->any);
    ZelStringDestruct(&c->title);
    ZelXsdCellDeallocate(c->allocator, c, sizeof *c);
}

/* Moves the present members of the child into the parent. Numbers are copied; the name and tags
   are swapped, so the parent's former content ends up in the child and is released with it. Where
   both have a member the child's wins, and its tags replace the parent's list rather than extend
   it. For example, a parent with id (1) and a child with name and price (4 + 8) give presence 13. */
inline ZelBool TestItemMerge(void* parent, void* child)
{
    TestItem* d = static_cast<TestItem*>(parent);
    TestItem* s = static_cast<TestItem*>(child);
    if (s->presence & TEST_ITEM_ID)
        d->id = s->id;
    if (s->presence & TEST_ITEM_KIND)
        d->kind = s->kind;
    if (s->presence & TEST_ITEM_NAME)
        ZelStringSwap(&d->name, &s->name);
    if (s->presence & TEST_ITEM_PRICE)
        d->price = s->price;
    if (s->presence & TEST_ITEM_CODE)
        d->code = s->code;
    if (s->presence & TEST_ITEM_TAGS)
        ZelVectorSwap(&d->tags, &s->tags);
    d->presence |= s->presence;
    /* The child now holds the parent's former content, which must not count as present: merging
       the same child again changes nothing. */
    s->presence = 0;
    return ZEL_TRUE;
}

inline ZelBool TestCatalogMerge(void* parent, void* child)
{
    TestCatalog* d = static_cast<TestCatalog*>(parent);
    TestCatalog* s = static_cast<TestCatalog*>(child);
    if (s->presence & TEST_CATALOG_VERSION)
        d->version = s->version;
    if (s->presence & TEST_CATALOG_TITLE)
        ZelStringSwap(&d->title, &s->title);
    /* The swap hands over ownership of the item pointers as well. Each list stays with exactly one
       catalog, so destroying the child cannot free items that the parent now holds. */
    if (s->presence & TEST_CATALOG_ITEMS)
        ZelVectorSwap(&d->items, &s->items);
    if (s->presence & TEST_CATALOG_ANY)
        ZelVectorSwap(&d->any, &s->any);
    d->presence |= s->presence;
    s->presence = 0;
    return ZEL_TRUE;
}

/* Adapts the merge to the callback form that also receives the particle. The particle is not
   needed: whichever one filled the child, its presence bits already say what to move. */
inline ZelBool TestItemMergeSet(void* parent, void* child, const ZelXsdParticleDescriptor*)
{
    return TestItemMerge(parent, child);
}

inline ZelBool TestCatalogMergeSet(void* parent, void* child, const ZelXsdParticleDescriptor*)
{
    return TestCatalogMerge(parent, child);
}

/* ---- the kind enumeration ---- */

/* Matched through the runtime's enumeration table, as a generated enumeration is; an unknown text
   leaves the value as it was. */
inline const char* const kTestKindLiterals[] = {"book", "disc"};
/* The 2 is the number of literals and is not derived from the array, so it has to be changed along
   with it. */
inline const ZelXsdEnumTable kTestKindTable = {kTestKindLiterals, 2, "unknown"};

inline ZelBool TestKindValidate(const void*, const ZelString* text)
{
    return ZelXsdEnumValidate(&kTestKindTable, text);
}

inline void TestKindConvert(void* value, const ZelString* text)
{
    uint32_t code;
    if (ZelXsdEnumFromString(&kTestKindTable, ZelStringCStr(text), &code))
        *static_cast<uint32_t*>(value) = code;
}

/* A kind is stored as a uint32_t, so it borrows the create and destroy pair of the unsigned type.
   The wrappers look the pointers up when called; the descriptor below then needs only function
   addresses and does not depend on another static object being initialised first. */
inline void* TestUintCreate(ZelAllocator* allocator)
{
    return ZelXsdSimpleType_ZelUint.create(allocator);
}

inline void TestUintDestroy(void* value, ZelAllocator* allocator)
{
    ZelXsdSimpleType_ZelUint.destroy(value, allocator);
}

inline const ZelXsdSimpleTypeConverter kTestKindConverter = {"KindType", TestKindValidate, TestKindConvert, NULL};
inline const ZelXsdSimpleTypeDescriptor kTestKindType = {"TestKindType", TEST_CATALOG_NS, TestUintCreate,
                                                         TestUintDestroy, NULL, NULL, &kTestKindConverter};
inline const ZelXsdTypeReference kTestKindTypeRef = {ZEL_XSD_TYPE_SIMPLE, &kTestKindType, NULL};

/* ---- attribute uses: the value is the simple value, copied over ---- */

template <typename T>
inline ZelBool TestCopyPlain(void* use, void* value)
{
    /* Copies raw bytes, so T must be a plain number and both cells must hold at least sizeof(T)
       bytes. */
    memcpy(use, value, sizeof(T));
    return ZEL_TRUE;
}

template <typename T>
inline void* TestCreatePlain(ZelAllocator* allocator)
{
    /* The size given here must be given again on release, so a descriptor has to pair
       TestCreatePlain and TestDestroyPlain with the same T. */
    void* v = ZelXsdCellAllocate(allocator, sizeof(T));
    if (v)
        memset(v, 0, sizeof(T));
    return v;
}

template <typename T>
inline void TestDestroyPlain(void* value, ZelAllocator* allocator)
{
    ZelXsdCellDeallocate(allocator, value, sizeof(T));
}

inline const ZelXsdAttributeDescriptor kTestVersionDecl = {"version", 1866518246u, &ZelXsdTypeReference_ZelUint};
/* TestCatalogAttributeSet recognises this object by its address. Being inline, the constant is one
   object in the whole program, so the comparison also holds when the header is included in several
   source files. */
inline const ZelXsdAttributeUseDescriptor kTestVersionUse = {
    ZEL_XSD_ATTRIBUTE_USE_DECLARATION, 0, 0, "", TestCreatePlain<uint32_t>, TestDestroyPlain<uint32_t>,
    TestCopyPlain<uint32_t>, &kTestVersionDecl, NULL};
inline const ZelXsdAttributeDescriptor kTestIdDecl = {"id", 3565, &ZelXsdTypeReference_ZelInt};
inline const ZelXsdAttributeUseDescriptor kTestIdUse = {
    ZEL_XSD_ATTRIBUTE_USE_DECLARATION, 0, 0, "", TestCreatePlain<int32_t>, TestDestroyPlain<int32_t>,
    TestCopyPlain<int32_t>, &kTestIdDecl, NULL};
inline const ZelXsdAttributeDescriptor kTestKindDecl = {"kind", 3963334, &kTestKindTypeRef};
inline const ZelXsdAttributeUseDescriptor kTestKindUse = {
    ZEL_XSD_ATTRIBUTE_USE_DECLARATION, 0, 0, "", TestCreatePlain<uint32_t>, TestDestroyPlain<uint32_t>,
    TestCopyPlain<uint32_t>, &kTestKindDecl, NULL};

/* Stores a finished attribute value in the catalog and marks it present. A use other than version
   is refused with ZEL_FALSE and leaves the record unchanged. */
inline ZelBool TestCatalogAttributeSet(void* set, void* use, const ZelXsdAttributeUseDescriptor* d)
{
    TestCatalog* c = static_cast<TestCatalog*>(set);
    if (d != &kTestVersionUse)
        return ZEL_FALSE;
    c->version = *static_cast<uint32_t*>(use);
    c->presence |= TEST_CATALOG_VERSION;
    return ZEL_TRUE;
}

inline ZelBool TestItemAttributeSet(void* set, void* use, const ZelXsdAttributeUseDescriptor* d)
{
    TestItem* item = static_cast<TestItem*>(set);
    if (d == &kTestIdUse)
    {
        /* The cast must match the type the use was created with: int32_t for id, uint32_t for kind
           below. The value is copied, so the record keeps no pointer into the attribute's cell. */
        item->id = *static_cast<int32_t*>(use);
        item->presence |= TEST_ITEM_ID;
        return ZEL_TRUE;
    }
    if (d == &kTestKindUse)
    {
        item->kind = *static_cast<uint32_t*>(use);
        item->presence |= TEST_ITEM_KIND;
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

inline const ZelXsdAttributeUseDescriptor* const kTestCatalogUses[] = {&kTestVersionUse};
inline const ZelXsdAttributeSetDescriptor kTestCatalogAttributeSet = {
    TestCatalogCreate, TestCatalogDestroy, TestCatalogAttributeSet, 1, kTestCatalogUses, 0};
/* Attribute particles take the address of a pointer to the set, not of the set itself, so the
   pointer needs an object of its own. */
inline const ZelXsdAttributeSetDescriptor* const kTestCatalogAttributeSetCell = &kTestCatalogAttributeSet;
inline const ZelXsdAttributeUseDescriptor* const kTestItemUses[] = {&kTestIdUse, &kTestKindUse};
inline const ZelXsdAttributeSetDescriptor kTestItemAttributeSet = {TestItemCreate, TestItemDestroy,
                                                                   TestItemAttributeSet, 2, kTestItemUses, 0};
inline const ZelXsdAttributeSetDescriptor* const kTestItemAttributeSetCell = &kTestItemAttributeSet;

/* ---- element particles that store one member ---- */

inline ZelBool TestSetTitle(void* parent, void* child)
{
    TestCatalog* c = static_cast<TestCatalog*>(parent);
    c->presence |= TEST_CATALOG_TITLE;
    return ZelStringSwap(&c->title, static_cast<ZelString*>(child));
}

/* Moves the parsed item into a new one from the catalog's allocator, and the emptied child stays
   with the caller to destroy. If the new item cannot be allocated, nothing has moved yet. If the
   push fails, the new item already holds the content and is destroyed here, as nothing else refers
   to it. The presence bit is set only once the item is in the list. */
inline ZelBool TestAppendItem(void* parent, void* child)
{
    TestCatalog* c = static_cast<TestCatalog*>(parent);
    TestItem* item = static_cast<TestItem*>(TestItemCreate(c->allocator));
    if (item == NULL)
        return ZEL_FALSE;
    TestItemMerge(item, child);
    if (!ZelVectorPushBack(&c->items, &item))
    {
        TestItemDestroy(item, c->allocator);
        return ZEL_FALSE;
    }
    c->presence |= TEST_CATALOG_ITEMS;
    return ZEL_TRUE;
}

/* The text moves in rather than being copied, as a generated binding's does: a copy would take a
   second block and leave the first unused in the parse's arena. */
inline ZelBool TestAppendText_(ZelVector<ZelString>* texts, ZelString* text)
{
    ZelString empty;
    ZelStringConstructDefault(&empty, text->allocator);
    if (!ZelVectorPushBack(texts, &empty))
        return ZEL_FALSE;
    /* The push has just succeeded, so end - 1 is the new empty slot. The text goes in and the
       caller's string takes the empty one; after a failed push the caller's text is untouched. */
    return ZelStringSwap(texts->end - 1, text);
}

/* Collects the content matched by the wildcard, one string per match. TestCatalogWrite puts these
   strings out unescaped, so they have to be complete XML already. */
inline ZelBool TestAppendAny(void* parent, void* child)
{
    TestCatalog* c = static_cast<TestCatalog*>(parent);
    c->presence |= TEST_CATALOG_ANY;
    return TestAppendText_(&c->any, static_cast<ZelString*>(child));
}

inline ZelBool TestSetName(void* parent, void* child)
{
    TestItem* item = static_cast<TestItem*>(parent);
    item->presence |= TEST_ITEM_NAME;
    return ZelStringSwap(&item->name, static_cast<ZelString*>(child));
}

/* Only sets the price. That price and code exclude each other is stated by the choice group, not
   checked here or in TestItemMerge, so a record built by hand can carry both. */
inline ZelBool TestSetPrice(void* parent, void* child)
{
    TestItem* item = static_cast<TestItem*>(parent);
    item->presence |= TEST_ITEM_PRICE;
    item->price = *static_cast<double*>(child);
    return ZEL_TRUE;
}

inline ZelBool TestSetCode(void* parent, void* child)
{
    TestItem* item = static_cast<TestItem*>(parent);
    item->presence |= TEST_ITEM_CODE;
    item->code = *static_cast<uint32_t*>(child);
    return ZEL_TRUE;
}

inline ZelBool TestAppendTag(void* parent, void* child)
{
    TestItem* item = static_cast<TestItem*>(parent);
    item->presence |= TEST_ITEM_TAGS;
    return TestAppendText_(&item->tags, static_cast<ZelString*>(child));
}

/* ---- the graph ---- */

extern const ZelXsdComplexTypeDescriptor kTestItemType;
extern const ZelXsdComplexTypeDescriptor kTestCatalogType;
/* The references come before the types they point to, which are defined near the end. Only the
   address is needed here, so the extern declarations above are enough. */
inline const ZelXsdTypeReference kTestItemTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kTestItemType};
inline const ZelXsdTypeReference kTestCatalogTypeRef = {ZEL_XSD_TYPE_COMPLEX, NULL, &kTestCatalogType};

/* The hash is passed as a literal and must be changed with the name. The values used here follow
   from starting at 0 and taking hash * 33 + character for each letter in 32 bits: tag gives 116,
   then 3925, then 129628. Longer names such as catalog wrap around. */
#define TEST_ELEMENT_(id, name, hash, typeRef) \
    inline const ZelXsdElementDescriptor id = {name, hash, TEST_CATALOG_NS, 1, "", 0, typeRef};
TEST_ELEMENT_(kTestCatalogDecl, "catalog", 2943617275u, &kTestCatalogTypeRef)
TEST_ELEMENT_(kTestTitleDecl, "title", 141470210u, &ZelXsdTypeReference_ZelString)
TEST_ELEMENT_(kTestItemDecl, "item", 3903151, &kTestItemTypeRef)
TEST_ELEMENT_(kTestNameDecl, "name", 4062401, &ZelXsdTypeReference_ZelString)
TEST_ELEMENT_(kTestPriceDecl, "price", 137037683u, &ZelXsdTypeReference_ZelFloat64)
TEST_ELEMENT_(kTestCodeDecl, "code", 3682043, &ZelXsdTypeReference_ZelUint)
TEST_ELEMENT_(kTestTagDecl, "tag", 129628, &ZelXsdTypeReference_ZelString)

#define TEST_ELEMENT_PARTICLE_(id, minOccurs, maxOccurs, create, destroy, set, element)                   \
    inline const ZelXsdParticleDescriptor id = {ZEL_XSD_PARTICLE_ELEMENT, TEST_CATALOG_NS, minOccurs, maxOccurs, \
                                                0, create, destroy, set, &element, NULL, NULL, NULL, NULL, NULL,  \
                                                NULL};
TEST_ELEMENT_PARTICLE_(kTestCatalogParticle, 1, 1, TestCatalogCreate, TestCatalogDestroy, TestCatalogMerge,
                       kTestCatalogDecl)
TEST_ELEMENT_PARTICLE_(kTestTitleParticle, 0, 1, TestCatalogCreate, TestCatalogDestroy, TestSetTitle, kTestTitleDecl)
TEST_ELEMENT_PARTICLE_(kTestItemParticle, 0, ZEL_XSD_UNBOUNDED, TestCatalogCreate, TestCatalogDestroy, TestAppendItem,
                       kTestItemDecl)
TEST_ELEMENT_PARTICLE_(kTestNameParticle, 1, 1, TestItemCreate, TestItemDestroy, TestSetName, kTestNameDecl)
TEST_ELEMENT_PARTICLE_(kTestPriceParticle, 1, 1, TestItemCreate, TestItemDestroy, TestSetPrice, kTestPriceDecl)
TEST_ELEMENT_PARTICLE_(kTestCodeParticle, 1, 1, TestItemCreate, TestItemDestroy, TestSetCode, kTestCodeDecl)
TEST_ELEMENT_PARTICLE_(kTestTagParticle, 0, ZEL_XSD_UNBOUNDED, TestItemCreate, TestItemDestroy, TestAppendTag,
                       kTestTagDecl)

inline const ZelXsdTypeReference* const kTestAnyTypeCell = &ZelXsdTypeReference_AnyType;
/* A particle creates the record of its parent, not of its own content: this one, like the title
   and item particles, builds a TestCatalog into which its set callback puts the child. It has no
   element descriptor, as it stands for no particular name, and gives a type for the content
   instead. */
inline const ZelXsdParticleDescriptor kTestAnyParticle = {
    ZEL_XSD_PARTICLE_ANY, TEST_CATALOG_NS, 0, ZEL_XSD_UNBOUNDED, 0, TestCatalogCreate, TestCatalogDestroy,
    TestAppendAny, NULL, NULL, NULL, NULL, NULL, NULL, &kTestAnyTypeCell};

/* The member count is taken from the array, so the argument must be the array itself and not a
   pointer to it. The macro also defines a pointer named with the suffix Cell, whose address the
   group particles take. */
#define TEST_GROUP_(id, kind, create, destroy, set, particles)                                  \
    inline const ZelXsdModelGroupDescriptor id = {kind, create, destroy, set, ZEL_ARRAY_SIZE(particles), \
                                                  particles, 0};                                 \
    inline const ZelXsdModelGroupDescriptor* const id##Cell = &id;

inline const ZelXsdParticleDescriptor* const kTestPriceOrCode[] = {&kTestPriceParticle, &kTestCodeParticle};
/* The choice fills a TestItem of its own, which then carries either the price or the code bit, and
   TestItemMerge passes that on to the surrounding sequence. */
TEST_GROUP_(kTestPriceOrCodeGroup, ZEL_XSD_GROUP_CHOICE, TestItemCreate, TestItemDestroy, TestItemMergeSet,
            kTestPriceOrCode)
inline const ZelXsdParticleDescriptor kTestPriceOrCodeParticle = {
    ZEL_XSD_PARTICLE_GROUP, TEST_CATALOG_NS, 1, 1, 0, TestItemCreate, TestItemDestroy, TestItemMerge, NULL, NULL,
    NULL, NULL, &kTestPriceOrCodeGroupCell, NULL, NULL};

/* The order is the order of the sequence in the document. TestItemWrite has to emit the members in
   the same order for its output to fit the schema. */
inline const ZelXsdParticleDescriptor* const kTestItemMembers[] = {&kTestNameParticle, &kTestPriceOrCodeParticle,
                                                                  &kTestTagParticle};
TEST_GROUP_(kTestItemGroup, ZEL_XSD_GROUP_SEQUENCE, TestItemCreate, TestItemDestroy, TestItemMergeSet,
            kTestItemMembers)
inline const ZelXsdParticleDescriptor* const kTestCatalogMembers[] = {&kTestTitleParticle, &kTestItemParticle,
                                                                     &kTestAnyParticle};
/* The wildcard comes last, after the optional title and the items. */
TEST_GROUP_(kTestCatalogGroup, ZEL_XSD_GROUP_SEQUENCE, TestCatalogCreate, TestCatalogDestroy, TestCatalogMergeSet,
            kTestCatalogMembers)

inline const ZelXsdParticleDescriptor kTestItemContent = {
    ZEL_XSD_PARTICLE_GROUP, TEST_CATALOG_NS, 1, 1, 0, TestItemCreate, TestItemDestroy, TestItemMerge, NULL, NULL,
    NULL, NULL, &kTestItemGroupCell, NULL, NULL};
inline const ZelXsdParticleDescriptor kTestCatalogContent = {
    ZEL_XSD_PARTICLE_GROUP, TEST_CATALOG_NS, 1, 1, 0, TestCatalogCreate, TestCatalogDestroy, TestCatalogMerge, NULL,
    NULL, NULL, NULL, &kTestCatalogGroupCell, NULL, NULL};
inline const ZelXsdParticleDescriptor kTestItemAttributes = {
    ZEL_XSD_PARTICLE_ATTRIBUTES, TEST_CATALOG_NS, 1, 1, 0, TestItemCreate, TestItemDestroy, TestItemMerge, NULL,
    NULL, &kTestItemAttributeSetCell, NULL, NULL, NULL, NULL};
inline const ZelXsdParticleDescriptor kTestCatalogAttributes = {
    ZEL_XSD_PARTICLE_ATTRIBUTES, TEST_CATALOG_NS, 1, 1, 0, TestCatalogCreate, TestCatalogDestroy, TestCatalogMerge,
    NULL, NULL, &kTestCatalogAttributeSetCell, NULL, NULL, NULL, NULL};

/* Attributes and content are gathered in separate TestItem records and merged into the type's own.
   An item with id, kind, name and code gets 1 + 2 = 3 from its attributes and 4 + 16 = 20 from its
   content, so its presence ends as 23. */
inline const ZelXsdComplexTypeDescriptor kTestItemType = {"TestItemType", TEST_CATALOG_NS, TestItemCreate,
                                                          TestItemDestroy, TestItemMergeSet, NULL,
                                                          &kTestItemAttributes, NULL, &kTestItemContent};
inline const ZelXsdComplexTypeDescriptor kTestCatalogType = {"TestCatalogType",
                                                             TEST_CATALOG_NS,
                                                             TestCatalogCreate,
                                                             TestCatalogDestroy,
                                                             TestCatalogMergeSet,
                                                             NULL,
                                                             &kTestCatalogAttributes,
                                                             NULL,
                                                             &kTestCatalogContent,
                                                             0,
                                                             1};

/* Entry point of the graph: the catalog element, its type, the attributes and the content group
   are all reached from this particle. */
inline ZelXsdRootCell kTestCatalogRoot = &kTestCatalogParticle;

/* ---- writer ---- */

inline ZelBool TestItemWrite(const TestItem* item, ZelString* out)
{
    static const char* const kKinds[] = {"book", "disc"};
    /* No namespace is written here. The item relies on the default namespace declared by the
       catalog's start tag, so an item written on its own would be in none. */
    ZelBool ok = ZelXsdWriteStartTagOpen("item", "", "", out);
    if (ok && (item->presence & TEST_ITEM_ID))
        ok = ZelStringAppendCStr(out, " id=\"") && ZelIntConvC2Xml(&item->id, "", "", "", "", 0, out) &&
             ZelStringAppendChar(out, '"');
    /* The bound protects the lookup in kKinds. The kind is unsigned, so an upper limit is enough;
       a value beyond it leaves the attribute out and does not fail the write. */
    if (ok && (item->presence & TEST_ITEM_KIND) && item->kind <= TEST_KIND_DISC)
    {
        /* The attribute writer takes a ZelString, so the literal is wrapped in a temporary one
           over the output's allocator. It is released whether or not the write succeeded, as ok is
           only looked at afterwards. */
        ZelString kind;
        ZelStringConstructCStr(&kind, kKinds[item->kind], out->allocator);
        ok = ZelXsdWriteAttribute("kind", &kind, out);
        ZelStringDestruct(&kind);
    }
    ok = ok && ZelStringAppendChar(out, '>');
    if (ok && (item->presence & TEST_ITEM_NAME))
        ok = ZelStringConvC2Xml(&item->name, "name", "", "", TEST_CATALOG_NS, 0, out);
    if (ok && (item->presence & TEST_ITEM_PRICE))
        ok = ZelFloat64ConvC2Xml(&item->price, "price", "", "", TEST_CATALOG_NS, 0, out);
    if (ok && (item->presence & TEST_ITEM_CODE))
        ok = ZelUintConvC2Xml(&item->code, "code", "", "", TEST_CATALOG_NS, 0, out);
    if (ok && (item->presence & TEST_ITEM_TAGS))
        ok = ZelVector_ZelStringConvC2Xml(&item->tags, "tag", "", "", TEST_CATALOG_NS, 0, out);
    /* After a failure no end tag is added, and the output keeps whatever was written up to that
       point. The caller must discard it when ZEL_FALSE comes back. */
    return ok && ZelXsdWriteEndTag("item", "", out);
}

inline ZelBool TestCatalogWrite(const TestCatalog* c, ZelString* out)
{
    /* Declares the default namespace for everything inside. The tag is left open so that the
       version can follow, and its bracket is added below even when there is no version. */
    ZelBool ok = ZelXsdWriteStartTagOpen("catalog", "", TEST_CATALOG_NS, out);
    if (ok && (c->presence & TEST_CATALOG_VERSION))
        ok = ZelStringAppendCStr(out, " version=\"") && ZelUintConvC2Xml(&c->version, "", "", "", "", 0, out) &&
             ZelStringAppendChar(out, '"');
    ok = ok && ZelStringAppendChar(out, '>');
    if (ok && (c->presence & TEST_CATALOG_TITLE))
        ok = ZelStringConvC2Xml(&c->title, "title", "", "", TEST_CATALOG_NS, 0, out);
    /* The loop condition includes ok, so the first item that fails stops the rest and the failure
       reaches the return value. */
    if (ok && (c->presence & TEST_CATALOG_ITEMS))
        for (TestItem* const* i = c->items.begin; ok && i != c->items.end; ++i)
            ok = TestItemWrite(*i, out);
    if (ok && (c->presence & TEST_CATALOG_ANY))
        ok = ZelVector_ZelStringConvC2XmlRaw(&c->any, "", "", "", TEST_CATALOG_NS, 0, out);
    return ok && ZelXsdWriteEndTag("catalog", "", out);
}

#endif
