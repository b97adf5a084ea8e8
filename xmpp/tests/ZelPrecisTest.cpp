/*
 * Checks the Unicode mappings, the single code point lookups and the PRECIS string classes,
 * against two data files and against tables of chosen cases. Inputs are built as UTF-32 strings on
 * the fixture's test allocator, run through a mapping or a check, and compared as code point
 * lists, often in hex so that a failure is readable. The data files are read from the directory
 * named by QUILO_UNICODE_FIXTURES_DIR, and a test that cannot open its file fails at once. The
 * last test makes allocations fail one after another to see how each mapping behaves when memory
 * runs out.
 */
#include "xmpp/ZelPrecis.h"

#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<int32_t> Cps;

/* One ZelUtf32String for the length of a test, on the counting allocator. */
class Str
{
  public:
    Str(ZelAllocator* allocator, const Cps& cps = {})
    {
        ZelUtf32StringConstructCStrLen(&s_, cps.data(), (uint32_t)cps.size(), allocator);
    }
    ~Str() { ZelUtf32StringDestruct(&s_); }
    ZelUtf32String* get() { return &s_; }
    // Returns a copy, so the result stays valid after the string is destructed at the end of Map
    // or MapInPlace.
    Cps cps() const { return Cps(ZelUtf32StringCStr(&s_), ZelUtf32StringCStr(&s_) + s_.size); }

  private:
    ZelUtf32String s_;
};

// Writes code points as hex of at least four digits, separated by spaces: {0x73, 0x307} becomes
// "0073 0307". A negative value prints as its unsigned form, so -5 becomes "FFFFFFFB", which still
// fits the buffer with its space and terminator.
std::string Hex(const Cps& cps)
{
    std::string text;
    char buffer[16];
    for (int32_t cp : cps)
    {
        snprintf(buffer, sizeof buffer, "%s%04X", text.empty() ? "" : " ", (unsigned)cp);
        text += buffer;
    }
    return text;
}

// Reads hex numbers separated by white space, so "0073 0307" gives {0x73, 0x307} and blank text
// gives an empty list. A word that does not start as a number makes std::stoul throw, which fails
// the test.
Cps ParseHex(const std::string& text)
{
    Cps cps;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        cps.push_back((int32_t)std::stoul(word, nullptr, 16));
    return cps;
}

// The shape shared by the mappings under test: output first, then input. Both may be the same
// string, which MapInPlace relies on.
typedef ZelBool (*Mapping)(ZelUtf32String*, const ZelUtf32String*);

class ZelPrecisTest : public ::testing::Test
{
  protected:
    Cps Map(Mapping mapping, const Cps& input)
    {
        // The output starts empty and separate from the input, so this covers the case in which
        // the mapping cannot overwrite what it has yet to read.
        Str in(alloc.get(), input), out(alloc.get());
        EXPECT_TRUE(mapping(out.get(), in.get()));
        return out.cps();
    }
    /* The same mapping with one string as input and output. */
    Cps MapInPlace(Mapping mapping, const Cps& input)
    {
        Str s(alloc.get(), input);
        EXPECT_TRUE(mapping(s.get(), s.get()));
        return s.cps();
    }
    // The fixture is built anew for each test, so one test's allocator state does not reach
    // another.
    ZelTestAllocator alloc;
};

std::string FixturePath(const char* name)
{
    return std::string(QUILO_UNICODE_FIXTURES_DIR) + "/" + name;
}

/* Every line of the database's own conformance file, NFC and NFD, and every code point that its
   first part leaves out as its own normal form. */
TEST_F(ZelPrecisTest, PassesTheNormalizationConformanceFile)
{
    std::ifstream file(FixturePath("NormalizationTest.txt"));
    ASSERT_TRUE(file.is_open());
    std::string line;
    // One flag for each code point from 0 to 0x10FFFF, set for those that the first part lists.
    std::vector<bool> listed(0x110000);
    bool partOne = false;
    size_t lines = 0;
    size_t failures = 0;
    while (std::getline(file, line))
    {
        // Blank lines and comment lines carry no data and are not counted.
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '@')
        {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The flag goes up at the "@Part1" heading and down again at the next heading.
            partOne = line.rfind("@Part1", 0) == 0;
            continue;
        }
        std::vector<Cps> c;
        std::istringstream fields(line);
        std::string field;
        // Reads the five columns and stops; the count is tested first, so the comment after the
        // fifth semicolon is never parsed.
        for (int k = 0; k < 5 && std::getline(fields, field, ';'); ++k)
            c.push_back(ParseHex(field));
        ASSERT_EQ(c.size(), 5u) << line;
        // Lines in the first part describe a single character, so the first code point of column
        // one identifies it.
        if (partOne)
            listed[c[0][0]] = true;
        ++lines;
        /* c2 = NFC(c1) = NFC(c2) = NFC(c3); c4 = NFC(c4) = NFC(c5) */
        const int nfc[5] = {1, 1, 1, 3, 3};
        /* c3 = NFD(c1) = NFD(c2) = NFD(c3); c5 = NFD(c4) = NFD(c5) */
        const int nfd[5] = {2, 2, 2, 4, 4};
        // The two index tables name the column each result must equal. For k = 0 the NFC result is
        // compared with c[1] and the NFD result with c[2]; for k = 3 the columns are c[3] and
        // c[4].
        for (int k = 0; k < 5; ++k)
        {
            Cps gotNfc = Map(ZelUnicodeNormalizeNfc, c[k]);
            Cps gotNfd = Map(ZelUnicodeDecomposeCanonical, c[k]);
            if (gotNfc != c[nfc[k]] || gotNfd != c[nfd[k]])
            {
                // Every failing column is counted, but only the first 20 are printed, so a broken
                // table does not flood the log. The count is checked after the loop.
                if (++failures <= 20)
                    ADD_FAILURE() << line << "\n column " << k + 1 << ": NFC " << Hex(gotNfc) << ", NFD "
                                  << Hex(gotNfd);
            }
        }
    }
    EXPECT_EQ(failures, 0u);
    // A floor on the lines read: a truncated or nearly empty file would otherwise pass with no
    // failures.
    EXPECT_GT(lines, 18000u);
    size_t others = 0;
    for (int32_t cp = 0; cp < 0x110000; ++cp)
    {
        // Surrogates are left out along with the listed code points, because they are not
        // characters that can be normalized on their own.
        if (listed[cp] || (cp >= 0xD800 && cp <= 0xDFFF))
            continue;
        ++others;
        const Cps one{cp};
        // Asserts rather than expects, so the first mismatch ends the test instead of repeating
        // for up to a million code points.
        ASSERT_EQ(Map(ZelUnicodeNormalizeNfc, one), one) << Hex(one);
        ASSERT_EQ(Map(ZelUnicodeDecomposeCanonical, one), one) << Hex(one);
    }
    printf("Unicode %s: %zu conformance lines and %zu unlisted code points pass NFC and NFD\n",
           ZelUnicodeGetVersion(), lines, others);
    // Also puts the count into the test report, where it can be read without the console output.
    RecordProperty("ConformanceLines", (int)lines);
}

/* Python's own Unicode data (width mapping, then str.casefold) agrees with the case map on every
   code point it knows as assigned. */
TEST_F(ZelPrecisTest, CaseMapAgreesWithAnIndependentFolding)
{
    std::ifstream file(FixturePath("CaseFold.txt"));
    ASSERT_TRUE(file.is_open());
    // Indexed by code point. An empty entry means that the file gives no mapping, so the character
    // stands for itself.
    std::vector<Cps> expected(0x110000);
    std::vector<bool> assigned(0x110000);
    std::string line;
    while (std::getline(file, line))
    {
        if (line.rfind("R ", 0) == 0)
        {
            // An "R" line holds the first and last code point of an assigned range, and both ends
            // are included.
            Cps range = ParseHex(line.substr(2));
            for (int32_t cp = range[0]; cp <= range[1]; ++cp)
                assigned[cp] = true;
        }
        else if (line.rfind("M ", 0) == 0)
        {
            // An "M" line holds the source code point before the colon and its mapping after it,
            // which may be several code points. The source starts at offset 2, past the "M "
            // prefix, hence the length of colon - 2.
            size_t colon = line.find(':');
            expected[std::stoul(line.substr(2, colon - 2), nullptr, 16)] = ParseHex(line.substr(colon + 1));
        }
    }
    size_t checked = 0;
    size_t mapped = 0;
    for (int32_t cp = 0; cp < 0x110000; ++cp)
    {
        // Code points that the file does not know as assigned are skipped, since the library's
        // tables may come from data that assigns them.
        if (!assigned[cp])
            continue;
        ++checked;
        const int32_t* got = ZelUnicodeGetCaseMapping(cp);
        Cps gotCps;
        // A mapping is a list ended by 0, and a null pointer means there is none. Both sides then
        // have an empty list, so an unmapped character compares equal to an absent entry.
        for (; got != nullptr && *got != 0; ++got)
            gotCps.push_back(*got);
        if (!expected[cp].empty())
            ++mapped;
        const Cps want = expected[cp].empty() ? Cps{} : expected[cp];
        ASSERT_EQ(Hex(gotCps), Hex(want)) << "U+" << Hex({cp});
    }
    // Guards against a file with the ranges but few mappings, which would let the loop pass after
    // comparing little more than empty lists.
    EXPECT_GT(mapped, 1400u);
    printf("case map: %zu assigned code points checked, %zu mapped\n", checked, mapped);
}

TEST_F(ZelPrecisTest, MappingEdgeCases)
{
    /* a long run of marks, acute (230) and dot below (220) alternating: counted into place */
    Cps longRun{'a'}, longRunSorted{'a'}, longRunComposed{0x1EA1};
    // Even k adds an acute and odd k a dot below, giving 20 of each in alternating order.
    for (int k = 0; k < 40; ++k)
        longRun.push_back(k % 2 ? 0x323 : 0x301);
    // Sorting by combining class puts all 20 dots below (220) ahead of the 20 acutes (230). Marks
    // of equal class keep their order.
    longRunSorted.insert(longRunSorted.end(), 20, 0x323);
    longRunSorted.insert(longRunSorted.end(), 20, 0x301);
    // The base letter takes the first dot below and becomes 0x1EA1, which leaves 19. The 20 acutes
    // all stay, because 0x1EA1 and an acute have no composed form.
    longRunComposed.insert(longRunComposed.end(), 19, 0x323);
    longRunComposed.insert(longRunComposed.end(), 20, 0x301);
    struct Case
    {
        const char* what;
        Mapping mapping;
        Cps input;
        Cps expected;
    };
    // The rows start with the case map, which combines width mapping and case folding: 0xFF21
    // first narrows to 'A' and then folds to 'a'. Values outside the code space, such as -5 and
    // 0x110000, pass through unchanged. In the Hangul rows 0xAC00 takes the trailing consonant
    // 0x11C2, number 27 counting from 0x11A8 as 1, and becomes 0xAC1B; 0x11C3 is one past the
    // range that composes and stays apart.
    const Case cases[] = {
        {"sharp s folds to ss", ZelUnicodeCaseMap, {0xDF}, {0x73, 0x73}},
        {"dotted capital I folds fully", ZelUnicodeCaseMap, {0x130}, {0x69, 0x307}},
        {"fullwidth A narrows and folds", ZelUnicodeCaseMap, {0xFF21}, {0x61}},
        {"ideographic space narrows", ZelUnicodeCaseMap, {0x3000}, {0x20}},
        {"halfwidth katakana widens", ZelUnicodeCaseMap, {0xFF71}, {0x30A2}},
        {"roman numeral folds, no compatibility mapping", ZelUnicodeCaseMap, {0x2160}, {0x2170}},
        {"ligature is no width mapping", ZelUnicodeCaseMap, {0xFB01}, {0x66, 0x69}},
        {"others kept", ZelUnicodeCaseMap, {0x61, 0x1F600, -5, 0x110000}, {0x61, 0x1F600, -5, 0x110000}},
        {"e and acute compose", ZelUnicodeNormalizeNfc, {0x65, 0x301}, {0xE9}},
        {"jamo compose to a syllable", ZelUnicodeNormalizeNfc, {0x1100, 0x1161, 0x11A8}, {0xAC01}},
        {"last trailing consonant composes", ZelUnicodeNormalizeNfc, {0xAC00, 0x11C2}, {0xAC1B}},
        {"old trailing consonant is no syllable", ZelUnicodeNormalizeNfc, {0xAC00, 0x11C3}, {0xAC00, 0x11C3}},
        /* dot below (220) sorts before acute (230) whichever comes first */
        {"marks reordered before composing", ZelUnicodeNormalizeNfc, {0x61, 0x301, 0x323}, {0x1EA1, 0x301}},
        {"blocked mark stays apart", ZelUnicodeNormalizeNfc, {0x61, 0x315, 0x300, 0x5AE, 0x300, 0x62},
         {0xE0, 0x5AE, 0x300, 0x315, 0x62}},
        {"leading mark has no starter", ZelUnicodeNormalizeNfc, {0x301, 0x65}, {0x301, 0x65}},
        {"singleton decomposes", ZelUnicodeNormalizeNfc, {0x212B}, {0xC5}},
        {"exclusion stays decomposed", ZelUnicodeNormalizeNfc, {0x958}, {0x915, 0x93C}},
        {"empty", ZelUnicodeNormalizeNfc, {}, {}},
        {"NFD recurses", ZelUnicodeDecomposeCanonical, {0x1E69}, {0x73, 0x323, 0x307}},
        {"NFD of a syllable", ZelUnicodeDecomposeCanonical, {0xAC01}, {0x1100, 0x1161, 0x11A8}},
        {"NFD orders marks", ZelUnicodeDecomposeCanonical, {0x61, 0x301, 0x323}, {0x61, 0x323, 0x301}},
        {"NFD sorts a long run of marks", ZelUnicodeDecomposeCanonical, longRun, longRunSorted},
        {"NFC composes over a long run of marks", ZelUnicodeNormalizeNfc, longRun, longRunComposed},
        {"NFD keeps compatibility characters", ZelUnicodeDecomposeCanonical, {0xFB01, 0x2160}, {0xFB01, 0x2160}},
        {"spaces mapped", ZelPrecisMapSpaces, {0xA0, 0x2002, 0x200A, 0x202F, 0x205F, 0x3000}, {32, 32, 32, 32, 32, 32}},
        {"other spaces kept", ZelPrecisMapSpaces, {0x1680, 0x2000, 0x2001, 0x200B, 0x20, 0x09},
         {0x1680, 0x2000, 0x2001, 0x200B, 0x20, 0x09}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Hex(Map(c.mapping, c.input)), Hex(c.expected)) << c.what;
        // Running the row again with shared input and output catches a mapping that overwrites
        // code points before reading them, which matters most where the text grows, as when 0xDF
        // becomes two letters.
        EXPECT_EQ(Hex(MapInPlace(c.mapping, c.input)), Hex(c.expected)) << c.what << " (in place)";
    }
}

TEST_F(ZelPrecisTest, QuickCheck)
{
    struct Case
    {
        Cps input;
        uint32_t expected;
    };
    // MAYBE means that the check alone cannot decide. An acute after 'e' gives MAYBE although the
    // pair does compose, because the check looks at properties and does not try the composition.
    // NO is definite: 0x212B never occurs in NFC, and a class 220 mark after a class 230 mark is
    // out of order.
    const Case cases[] = {
        {{0x61, 0x62, 0xE9}, ZEL_UNICODE_NFC_YES},
        {{0x65, 0x301}, ZEL_UNICODE_NFC_MAYBE},
        {{0x61, 0x301, 0x323}, ZEL_UNICODE_NFC_NO}, /* out of canonical order */
        {{0x212B}, ZEL_UNICODE_NFC_NO},
        {{0x1100, 0x1161}, ZEL_UNICODE_NFC_MAYBE},
        {{0xAC00, 0xD7A3}, ZEL_UNICODE_NFC_YES},
        {{}, ZEL_UNICODE_NFC_YES},
    };
    for (const Case& c : cases)
    {
        Str s(alloc.get(), c.input);
        EXPECT_EQ(ZelUnicodeNfcQuickCheck(s.get()), c.expected) << Hex(c.input);
    }
}

TEST_F(ZelPrecisTest, SingleLookupsAndTheirBounds)
{
    EXPECT_EQ(ZelUnicodeGetCombiningClass(0x301), 230u);
    EXPECT_EQ(ZelUnicodeGetCombiningClass(0x94D), 9u);
    EXPECT_EQ(ZelUnicodeGetCombiningClass(0x1E94A), 7u); /* beyond the 7.0 bound, assigned since */
    EXPECT_EQ(ZelUnicodeGetNfcQuickCheck(0x301), ZEL_UNICODE_NFC_MAYBE);
    EXPECT_EQ(ZelUnicodeGetNfcQuickCheck(0x2F800), ZEL_UNICODE_NFC_NO);
    // The sign tells the role in a pair: positive for a character that can come first, negative
    // for one that can come second, and 0 for one that takes no part.
    EXPECT_GT(ZelUnicodeGetCompositionIndex(0x65), 0);
    EXPECT_LT(ZelUnicodeGetCompositionIndex(0x301), 0);
    EXPECT_EQ(ZelUnicodeGetCompositionIndex(0x2C), 0);
    EXPECT_EQ(ZelUnicodeComposePair(0x65, 0x301), 0xE9);
    // The order of the arguments matters: the same two characters swapped do not compose, and 0
    // reports that.
    EXPECT_EQ(ZelUnicodeComposePair(0x301, 0x65), 0);
    EXPECT_EQ(ZelUnicodeComposePair(0x915, 0x93C), 0); /* excluded composite */
    EXPECT_EQ(ZelUnicodeComposePair(0x11935, 0x11930), 0x11938); /* beyond the 7.0 bound */
    // The table holds one step, ended by 0: 0x1E69 gives 0x1E63 and 0x307. Full decomposition must
    // go on to split 0x1E63 into 0x73 and 0x323, as the "NFD recurses" case shows.
    const int32_t* d = ZelUnicodeGetCanonicalDecomposition(0x1E69);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Hex({d[0], d[1], d[2]}), Hex({0x1E63, 0x307, 0}));
    // The ligature has only a compatibility decomposition, which this lookup leaves out.
    EXPECT_EQ(ZelUnicodeGetCanonicalDecomposition(0xFB01), nullptr);
    // Hangul syllables are absent from this lookup; ZelUnicodeDecomposeHangul splits them instead.
    EXPECT_EQ(ZelUnicodeGetCanonicalDecomposition(0xAC00), nullptr);

    // Syllables come in groups of 28, one without a trailing consonant followed by 27 with one.
    // 0xAC00 starts a group, so it is LV, and 0xAC01 is LVT. 0xABFF and 0xD7A4 lie just outside
    // the block on either side.
    EXPECT_EQ(ZelUnicodeGetHangulSyllableType(0xAC00), ZEL_UNICODE_HANGUL_LV);
    EXPECT_EQ(ZelUnicodeGetHangulSyllableType(0xAC01), ZEL_UNICODE_HANGUL_LVT);
    EXPECT_EQ(ZelUnicodeGetHangulSyllableType(0xD7A4), ZEL_UNICODE_HANGUL_NONE);
    EXPECT_EQ(ZelUnicodeGetHangulSyllableType(0xABFF), ZEL_UNICODE_HANGUL_NONE);
    // Room for three jamo and the closing 0.
    int32_t jamo[4];
    EXPECT_EQ(ZelUnicodeDecomposeHangul(0xD7A3, jamo), 3u);
    // The last syllable uses the last jamo of each kind, numbers 18, 20 and 27 from zero: (18 * 21
    // + 20) * 28 + 27 = 11171, and 0xAC00 + 11171 = 0xD7A3.
    EXPECT_EQ(Hex({jamo[0], jamo[1], jamo[2], jamo[3]}), Hex({0x1112, 0x1175, 0x11C2, 0}));
    EXPECT_EQ(ZelUnicodeDecomposeHangul(0x61, jamo), 0u);
    // For a character that is not a syllable the count is 0, and the closing 0 is still written,
    // so the buffer can be read as an empty list.
    EXPECT_EQ(jamo[0], 0);
    // The same leading consonant and vowel without the trailing one give 27 less than 0xD7A3,
    // which is 0xD788.
    EXPECT_EQ(ZelUnicodeComposeHangul(0x1112, 0x1175), 0xD788);
    EXPECT_EQ(ZelUnicodeComposeHangul(0x1113, 0x1161), 0); /* old leading consonant */
    EXPECT_EQ(ZelUnicodeComposeHangul(0xAC01, 0x11A8), 0); /* already has its trailing consonant */

    EXPECT_TRUE(ZelPrecisIsSpace(0x3000));
    // The plain space is what the other spaces are mapped to, so it does not count as one of them
    // here.
    EXPECT_FALSE(ZelPrecisIsSpace(0x20));
    EXPECT_EQ(ZelUnicodeGetScript(0x3B1), ZEL_UNICODE_SCRIPT_GREEK);
    EXPECT_EQ(ZelUnicodeGetScript(0x5D0), ZEL_UNICODE_SCRIPT_HEBREW);
    EXPECT_EQ(ZelUnicodeGetScript(0x3042), ZEL_UNICODE_SCRIPT_HIRAGANA);
    EXPECT_EQ(ZelUnicodeGetScript(0x30A2), ZEL_UNICODE_SCRIPT_KATAKANA);
    EXPECT_EQ(ZelUnicodeGetScript(0x4E00), ZEL_UNICODE_SCRIPT_HAN);
    EXPECT_EQ(ZelUnicodeGetJoiningType(0x628), ZEL_UNICODE_JOINING_D);
    EXPECT_EQ(ZelUnicodeGetJoiningType(0x627), ZEL_UNICODE_JOINING_R);
    EXPECT_EQ(ZelUnicodeGetJoiningType(0x200D), ZEL_UNICODE_JOINING_C);
    EXPECT_EQ(ZelUnicodeGetJoiningType(0x64E), ZEL_UNICODE_JOINING_T); /* unlisted mark */
    EXPECT_EQ(ZelUnicodeGetJoiningType(0x1E900), ZEL_UNICODE_JOINING_D);

    /* Every table gives its default beyond the code space and for negative values. */
    for (int32_t cp : {-1, (int32_t)0x80000000, 0x110000, 0x7FFFFFFF})
    {
        EXPECT_EQ(ZelUnicodeGetCaseMapping(cp), nullptr);
        EXPECT_EQ(ZelUnicodeGetCanonicalDecomposition(cp), nullptr);
        EXPECT_EQ(ZelUnicodeGetCombiningClass(cp), 0u);
        EXPECT_EQ(ZelUnicodeGetNfcQuickCheck(cp), 0u);
        EXPECT_EQ(ZelUnicodeGetCompositionIndex(cp), 0);
        EXPECT_EQ(ZelUnicodeGetHangulSyllableType(cp), 0u);
        EXPECT_FALSE(ZelPrecisIsSpace(cp));
        // The default here is a refusal, unlike the zero or null of the other lookups. That is why
        // a string holding 0x110000 fails both classes in the next test.
        EXPECT_EQ(ZelPrecisGetProperty(cp), ZEL_PRECIS_DISALLOWED);
        EXPECT_EQ(ZelUnicodeGetScript(cp), 0u);
        EXPECT_EQ(ZelUnicodeGetJoiningType(cp), 0u);
    }
}

/* The classes over single code points, the contextual rules, and the examples of RFC 8264 and
   RFC 8265 (usernames take the IdentifierClass, passwords the FreeformClass). */
TEST_F(ZelPrecisTest, StringClassesAndContextualRules)
{
    // The expected answer of each class. In these rows whatever the identifier class accepts the
    // freeform class accepts too, while spaces, symbols and compatibility characters pass only the
    // freeform one.
    struct Case
    {
        const char* what;
        Cps text;
        bool identifier;
        bool freeform;
    };
    // The first rows depend on single code points, the later ones on neighbours or on the whole
    // string. For a ZWNJ not preceded by a virama, transparent marks are skipped on both sides: in
    // 0x628 0x64E 0x200C 0x64E 0x627 the letters that count are 0x628 (dual-joining) and 0x627
    // (right-joining), so it is allowed. With 0x627 before it, the left side does not join onward
    // and it is refused. The two Arabic digit sets exclude each other at any distance.
    const Case cases[] = {
        {"ASCII letters and symbols", {'j', 'u', 'l', 'i', 'e', 't', '@', 'e', 'x', '.', 'c', 'o', 'm'}, true, true},
        {"sharp s is an exception", {'f', 'u', 0xDF, 'b', 'a', 'l', 'l'}, true, true},
        {"Greek letters", {0x3C0, 0x3A3, 0x3C3, 0x3C2}, true, true},
        {"CJK extension B ideograph", {0x20000}, true, true},
        {"CJK extension G ideograph, assigned after 7.0", {0x30000}, true, true},
        {"ASCII space", {'f', 'o', 'o', ' ', 'b', 'a', 'r'}, false, true},
        {"chess king symbol", {0x265A}, false, true},
        {"roman numeral four (compatibility)", {0x2163}, false, true},
        {"ogham space mark", {'a', 0x1680, 'b'}, false, true},
        {"password with a symbol", {'J', 'a', 'c', 'k', ' ', 'o', 'f', ' ', 0x2666, 's'}, false, true},
        {"tab", {'a', 0x09, 'b'}, false, false},
        {"soft hyphen is ignorable", {'a', 0xAD}, false, false},
        {"tatweel is an exception", {0x628, 0x640, 0x628}, false, false},
        {"old Hangul jamo", {0x1100}, false, false},
        {"unassigned", {0x378}, false, false},
        {"noncharacter", {0xFFFF}, false, false},
        {"surrogate", {0xD800}, false, false},
        {"beyond the code space", {0x110000}, false, false},

        {"middle dot between two l", {'l', 0xB7, 'l'}, true, true},
        {"middle dot at the end", {'l', 0xB7}, false, false},
        {"middle dot at the start", {0xB7, 'l'}, false, false},
        {"middle dot after another letter", {'a', 0xB7, 'l'}, false, false},
        {"Greek numeral sign before Greek", {0x375, 0x3B1}, true, true},
        {"Greek numeral sign before Latin", {0x375, 'a'}, false, false},
        {"Greek numeral sign at the end", {0x3B1, 0x375}, false, false},
        {"geresh after Hebrew", {0x5D0, 0x5F3}, true, true},
        {"gershayim after Hebrew", {0x5D0, 0x5F4, 0x5D1}, true, true},
        {"geresh after Latin", {'a', 0x5F3}, false, false},
        {"geresh at the start", {0x5F3, 0x5D0}, false, false},
        {"Arabic-Indic digits alone", {0x660, 0x669}, true, true},
        {"extended Arabic-Indic digits alone", {0x6F0, 0x6F9}, true, true},
        {"the two digit sets mixed", {0x660, 0x6F0}, false, false},
        {"the two digit sets mixed, far apart", {0x6F5, 'a', 'b', 0x669}, false, false},
        {"many Arabic-Indic digits", Cps(300, 0x661), true, true},
        {"ZWNJ after a virama", {0x915, 0x94D, 0x200C, 0x937}, true, true},
        {"ZWNJ between dual-joining letters", {0x628, 0x200C, 0x628}, true, true},
        {"ZWNJ from dual to right-joining", {0x628, 0x200C, 0x627}, true, true},
        {"ZWNJ with transparent marks on both sides", {0x628, 0x64E, 0x200C, 0x64E, 0x627}, true, true},
        {"ZWNJ after a right-joining letter", {0x627, 0x200C, 0x628}, false, false},
        {"ZWNJ before a left-joining letter", {0x628, 0x200C, 0xA872}, false, false},
        {"ZWNJ between Latin letters", {'a', 0x200C, 'b'}, false, false},
        {"ZWNJ at the start", {0x200C, 0x628}, false, false},
        {"ZWNJ at the end", {0x628, 0x200C}, false, false},
        {"ZWNJ with only marks before", {0x64E, 0x200C, 0x628}, false, false},
        {"ZWJ after a virama", {0x915, 0x94D, 0x200D}, true, true},
        {"ZWJ after a letter", {0x915, 0x200D}, false, false},
        {"ZWJ at the start", {0x200D}, false, false},
        {"Katakana middle dot with Katakana", {0x30A2, 0x30FB, 0x30A4}, true, true},
        {"Katakana middle dot with Hiragana", {0x30FB, 0x3042}, true, true},
        {"Katakana middle dot with Han", {0x4E00, 0x30FB}, true, true},
        {"Katakana middle dot with Latin only", {'a', 0x30FB}, false, false},
        {"Katakana middle dot alone", {0x30FB}, false, false},
        {"empty", {}, true, true},
    };
    for (const Case& c : cases)
    {
        // The null second argument means that no positions are refused beforehand, so only the
        // text decides.
        Str s(alloc.get(), c.text);
        EXPECT_EQ(ZelPrecisCheckIdentifierClass(s.get(), nullptr), c.identifier) << c.what;
        EXPECT_EQ(ZelPrecisCheckFreeformClass(s.get(), nullptr), c.freeform) << c.what;
    }
}

TEST_F(ZelPrecisTest, RefusedPositionsFail)
{
    // The text passes both classes by itself, so a later failure can come only from the refused
    // positions.
    Str s(alloc.get(), {'a', 'b', 'c'});
    ZelBitVector refused;
    ZelBitVectorConstructDefault(&refused, alloc.get());
    EXPECT_TRUE(ZelPrecisCheckIdentifierClass(s.get(), &refused));
    ASSERT_TRUE(ZelBitVectorSet(&refused, 70)); /* beyond the string: no effect */
    EXPECT_TRUE(ZelPrecisCheckFreeformClass(s.get(), &refused));
    // Position 2 is the last character, 'c', so this also shows that the check reaches the end of
    // the string.
    ASSERT_TRUE(ZelBitVectorSet(&refused, 2));
    EXPECT_FALSE(ZelPrecisCheckIdentifierClass(s.get(), &refused));
    EXPECT_FALSE(ZelPrecisCheckFreeformClass(s.get(), &refused));
    ZelBitVectorDestruct(&refused);
}

/* Every allocation that can fail does, in turn: the operation reports it, leaves its output empty
   and loses no block; in place, too. */
TEST_F(ZelPrecisTest, RunningOutOfMemoryEmptiesTheOutput)
{
    const Mapping mappings[] = {ZelUnicodeCaseMap, ZelUnicodeNormalizeNfc, ZelUnicodeDecomposeCanonical,
                                ZelPrecisMapSpaces};
    /* long enough to grow past any first reservation */
    Cps input;
    // Each group gives the mappings something to change: 0xDF grows when folded, 0x1E69 and 0xAC01
    // become three code points when decomposed, 0x3000 is a space to map, and 'e' with an acute
    // composes. With the 40 marks added below, the input has 280 code points and its NFD has 440,
    // so the output must grow.
    for (int k = 0; k < 40; ++k)
        input.insert(input.end(), {0xDF, 0x1E69, 0xAC01, 0x3000, 0x65, 0x301});
    input.insert(input.end(), 40, 0x301); /* a run long enough to be counted into place */
    for (Mapping mapping : mappings)
    {
        for (bool inPlace : {false, true})
        {
            bool succeeded = false;
            // Each round allows one more allocation before failure, until the mapping succeeds. A
            // mapping that needs no allocation may succeed at budget 0. The bound of 64 only ends
            // the loop if it never does.
            for (int budget = 0; budget < 64 && !succeeded; ++budget)
            {
                // Both strings are made anew in each round and before failures are switched on,
                // because a failed round in place has emptied its input. The 'x' gives the output
                // something to lose, so that a size of 0 shows it was cleared.
                Str in(alloc.get(), input), out(alloc.get(), {'x'});
                ZelUtf32String* target = inPlace ? in.get() : out.get();
                alloc.FailAfter(budget);
                succeeded = mapping(target, in.get()) != ZEL_FALSE;
                // Ends the failures before the next round, whose strings must be constructed
                // normally.
                alloc.Heal();
                if (!succeeded)
                {
                    EXPECT_EQ(target->size, 0u) << "budget " << budget;
                }
            }
            // Without this, a mapping that failed in all 64 rounds would pass, since each round
            // checks only that a failure empties the output.
            EXPECT_TRUE(succeeded);
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
