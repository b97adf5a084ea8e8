/*
 * Checks how collators map locale names to library names, own those names and order text. A
 * comparison returns an ordering or, when it cannot be made, 0, so failure looks the same as
 * equality and the tests pair such cases with texts that would otherwise differ. The system
 * default orders by code point and is the fixed reference, while linguistic order is checked only
 * where the locale is installed. A tracking allocator that can be told to fail drives the
 * ownership and failure cases.
 */
#include "Zel/Os/ZelCollator.h"

#include "Zel/Os/Platform/ZelPlatformCollate.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelUtf32String.h"

#include "ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Builds a terminated UTF-32 string from bare units, which may be invalid on purpose. The text
// lives in the returned vector, so the vector must outlast the pointer taken with data().
std::vector<int32_t> CodePoints(std::initializer_list<int32_t> units)
{
    std::vector<int32_t> text(units);
    text.push_back(0);
    return text;
}

/* Every variant of the comparison, which must agree. */
std::vector<int32_t> CompareAll(const ZelCollator* collator, const char* a, const char* b)
{
    ZelString sa, sb;
    ZelStringConstructCStr(&sa, a, ZelAllocatorGetDefault());
    ZelStringConstructCStr(&sb, b, ZelAllocatorGetDefault());
    ZelUtf32String ua, ub;
    ZelUtf32StringConstructUtf8(&ua, a, ZelAllocatorGetDefault());
    ZelUtf32StringConstructUtf8(&ub, b, ZelAllocatorGetDefault());
    // The results are plain integers, so the four strings can be destructed before they are
    // returned. The order is C string, string, UTF-32 C string, UTF-32 string.
    std::vector<int32_t> results = {
        ZelCollatorCompareCStr(collator, a, b), ZelCollatorCompare(collator, &sa, &sb),
        ZelCollatorCompareUtf32CStr(collator, ZelUtf32StringCStr(&ua), ZelUtf32StringCStr(&ub)),
        ZelCollatorCompareUtf32String(collator, &ua, &ub)};
    ZelStringDestruct(&sa);
    ZelStringDestruct(&sb);
    ZelUtf32StringDestruct(&ua);
    ZelUtf32StringDestruct(&ub);
    return results;
}

// Reduces a result to -1, 0 or 1, since the tests rely on the direction of an ordering and not on
// its size: 7 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int32_t Sign(int32_t v)
{
    return (v > 0) - (v < 0);
}

TEST(CollatorTest, LocaleNamesBecomeLibraryNames)
{
    // A null name becomes the empty name, which the C library takes as the environment's locale,
    // while an empty name means code-point order. Letter case is normalised, and a script such as
    // Hant or a numeric region such as 419 is dropped, so zh-Hant-TW becomes zh_TW.UTF-8.
    struct
    {
        const char* name;
        const char* library;
    } cases[] = {
        {nullptr, ""},
        {"", "C.UTF-8"},
        {"!x-sys-default-locale", "C.UTF-8"},
        {"en-US", "en_US.UTF-8"},
        {"EN-us", "en_US.UTF-8"},
        {"de", "de.UTF-8"},
        {"zh-Hant-TW", "zh_TW.UTF-8"},
        {"sr-Latn", "sr.UTF-8"},
        {"es-419", "es.UTF-8"},
        {"fil-PH", "fil_PH.UTF-8"},
    };
    for (auto& c : cases)
    {
        char buffer[32];
        ASSERT_TRUE(ZelPlatformCollateLocaleName(c.name, buffer, sizeof buffer))
            << (c.name ? c.name : "(null)");
        EXPECT_STREQ(buffer, c.library) << (c.name ? c.name : "(null)");
    }
    // en_US.UTF-8 needs 11 characters and a terminator, so 8 bytes must be refused and not filled
    // with a shortened name.
    char small[8];
    EXPECT_FALSE(ZelPlatformCollateLocaleName("en-US", small, sizeof small));
    /* Names without a language are no locale at all, and neither are the library's own names. */
    for (const char* name : {"x-private", "i-klingon", "e", "1234", "-US", "de_DE.UTF-8", "C", "POSIX",
                             "not_a_locale", "foo.bar", "en-", "en--US", "en-!!", "en-US-!!", "en-abcdefghi"})
    {
        // With 32 bytes there is room enough for these names, so a refusal comes from the name's
        // form: "e" is too short for a language, "en-" ends in an empty part, and "en-abcdefghi"
        // has a part of nine letters.
        char buffer[32];
        EXPECT_FALSE(ZelPlatformCollateLocaleName(name, buffer, sizeof buffer)) << name;
    }
}

TEST(CollatorTest, ConstructorsOwnOnlyGivenNames)
{
    ZelTestAllocator allocator;
    ZelCollator user, system, named;
    ASSERT_EQ(ZelCollatorConstructUserDefault(&user, allocator.get()), &user);
    EXPECT_EQ(user.localeName, nullptr);
    // A size of 0 marks a name the collator does not own. It covers both the null user name and
    // the constant system name, and neither of them allocates.
    EXPECT_EQ(user.nameSize, 0u);
    ASSERT_EQ(ZelCollatorConstructSystemDefault(&system, allocator.get()), &system);
    EXPECT_STREQ(system.localeName, "!x-sys-default-locale");
    EXPECT_EQ(system.nameSize, 0u);
    EXPECT_TRUE(allocator.live.empty());

    ASSERT_EQ(ZelCollatorConstruct(&named, "en-US", allocator.get()), &named);
    EXPECT_STREQ(named.localeName, "en-US");
    // The size counts the terminator: five characters and one zero byte.
    EXPECT_EQ(named.nameSize, 6u);
    EXPECT_EQ(allocator.live.size(), 1u);

    ZelCollator failed;
    // The byte 0xFF occurs in no UTF-8 text, so construction fails here although the allocator
    // still works. The next failure comes from the allocator alone.
    EXPECT_EQ(ZelCollatorConstruct(&failed, "en-\xff", allocator.get()), nullptr) << "not UTF-8";
    allocator.FailNow();
    EXPECT_EQ(ZelCollatorConstruct(&failed, "fr-FR", allocator.get()), nullptr);
    allocator.Heal();

    /* A copy owns its own name and outlives the original. */
    ZelCollator copy, shared;
    ASSERT_EQ(ZelCollatorConstructCopy(&copy, &named), &copy);
    EXPECT_NE(copy.localeName, named.localeName);
    EXPECT_EQ(copy.nameSize, 6u);
    ASSERT_EQ(ZelCollatorConstructCopy(&shared, &system), &shared);
    EXPECT_EQ(shared.localeName, system.localeName) << "a constant name is shared";
    // The original goes first, so the copy's name is read, and used for a comparison, after the
    // block it was copied from has been given up.
    ZelCollatorDestruct(&named);
    EXPECT_STREQ(copy.localeName, "en-US");
    EXPECT_LT(ZelCollatorCompareCStr(&copy, "a", "b"), 0);

    /* A failed assign leaves the target as it was. */
    ZelCollator source;
    ASSERT_NE(ZelCollatorConstruct(&source, "de-DE", allocator.get()), nullptr);
    allocator.FailNow();
    // The new name has to be secured before the old one is released, otherwise this failure would
    // leave the copy without a name.
    EXPECT_EQ(ZelCollatorAssign(&copy, &source), nullptr);
    EXPECT_STREQ(copy.localeName, "en-US");
    allocator.Heal();
    ASSERT_EQ(ZelCollatorAssign(&copy, &source), &copy);
    EXPECT_STREQ(copy.localeName, "de-DE");
    EXPECT_NE(copy.localeName, source.localeName);
    // Assigning from a collator that owns nothing has to drop the owned name and set the size back
    // to 0 as well.
    ASSERT_EQ(ZelCollatorAssign(&copy, &user), &copy);
    EXPECT_EQ(copy.localeName, nullptr);
    EXPECT_EQ(copy.nameSize, 0u);

    // Name and size must move together. Source now holds the constant system name with size 0, and
    // shared holds the owned "de-DE" with 5 + 1 = 6 bytes.
    EXPECT_TRUE(ZelCollatorSwap(&source, &shared));
    EXPECT_STREQ(shared.localeName, "de-DE");
    EXPECT_EQ(shared.nameSize, 6u);
    EXPECT_EQ(source.nameSize, 0u);
    // After the swap, the size that travelled with each name decides which names are released. The
    // collator called named is left out because it was destructed above.
    for (ZelCollator* c : {&user, &system, &copy, &shared, &source})
        ZelCollatorDestruct(c);
}

TEST(CollatorTest, EveryFormComparesAlike)
{
    struct
    {
        const char* a;
        const char* b;
        int32_t order;
        bool anyLocale = true; /* false where only the code-point order decides */
    } cases[] = {
        {"", "", 0},
        {"same", "same", 0},
        {"a", "b", -1},
        {"b", "a", 1},
        {"", "a", -1},
        {"abc", "ab", 1},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 0},
        {"\xf0\x9f\x98\x80", "\xef\xbf\xbd", 1, false},
    };
    ZelTestAllocator allocator;
    ZelCollator system, user, named;
    ZelCollatorConstructSystemDefault(&system, allocator.get());
    ZelCollatorConstructUserDefault(&user, allocator.get());
    ZelCollatorConstruct(&named, "en-US", allocator.get());
    for (const ZelCollator* collator : {&system, &user, &named})
        for (auto& c : cases)
        {
            // The last pair is U+1F600 against U+FFFD. By code point the first is greater, but
            // compared as UTF-16 units its leading surrogate 0xD83D would sort below 0xFFFD, so
            // the case also rules out that shortcut. Linguistic locales may order the two
            // differently and are skipped.
            if (!c.anyLocale && collator != &system)
                continue;
            for (int32_t result : CompareAll(collator, c.a, c.b))
                EXPECT_EQ(Sign(result), c.order) << c.a << " / " << c.b;
        }
    // Only this collator owns a name; the two defaults hold nothing that needs releasing.
    ZelCollatorDestruct(&named);
}

TEST(CollatorTest, UnconvertibleTextsCompareEqual)
{
    ZelTestAllocator allocator;
    ZelCollator collator;
    ZelCollatorConstructSystemDefault(&collator, allocator.get());
    // "a" against "b" would be negative, so the 0 can only come from the stray byte.
    EXPECT_EQ(ZelCollatorCompareCStr(&collator, "a\xff", "b"), 0);
    EXPECT_EQ(ZelCollatorCompareCStr(&collator, "a", "\xc0\x80"), 0) << "overlong form";
    EXPECT_EQ(ZelCollatorCompareCStr(&collator, "\xed\xa0\x80", "b"), 0) << "encoded surrogate";

    // Three kinds of unit that are no valid code point: a surrogate, a value just above the last
    // code point 0x10FFFF, and a negative number.
    std::vector<int32_t> a = CodePoints({'a'}), surrogate = CodePoints({'b', 0xD800}),
                         beyond = CodePoints({0x110000}), negative = CodePoints({-1});
    EXPECT_EQ(ZelCollatorCompareUtf32CStr(&collator, a.data(), surrogate.data()), 0);
    // The first units already differ, so the 0 shows that the whole text is checked and the
    // comparison does not stop at the first difference. Both argument orders are tried, since
    // either side may be the bad one.
    EXPECT_EQ(ZelCollatorCompareUtf32CStr(&collator, surrogate.data(), a.data()), 0);
    EXPECT_EQ(ZelCollatorCompareUtf32CStr(&collator, beyond.data(), a.data()), 0);
    EXPECT_EQ(ZelCollatorCompareUtf32CStr(&collator, a.data(), negative.data()), 0);

    std::vector<int32_t> b = CodePoints({'b'});
    // Establishes that this pair really differs, so that a 0 in the loop below can only mean a
    // failed allocation.
    ASSERT_LT(ZelCollatorCompareUtf32CStr(&collator, a.data(), b.data()), 0);
    for (int fail = 0; fail < 2; ++fail)
    {
        allocator.FailAfter(fail);
        EXPECT_EQ(ZelCollatorCompareUtf32CStr(&collator, a.data(), b.data()), 0) << "allocation " << fail;
    }
    allocator.Heal();
    /* A string without text counts as empty. */
    ZelString empty, some;
    ZelStringConstructDefault(&empty, allocator.get());
    ZelStringConstructCStr(&some, "x", allocator.get());
    EXPECT_EQ(ZelCollatorCompare(&collator, &empty, &empty), 0);
    EXPECT_LT(ZelCollatorCompare(&collator, &empty, &some), 0);
    ZelStringDestruct(&some);
    ZelStringDestruct(&empty);
}

/* The code-point locale is the one every system has; a locale with real linguistic rules is
   compared only where one is installed. */
TEST(CollatorTest, SystemDefaultSortsByCodePoint)
{
    ZelCollator collator;
    ZelCollatorConstructSystemDefault(&collator, ZelAllocatorGetDefault());
    // 'B' is 0x42 and 'a' is 0x61, so upper case comes first. A linguistic order would put the "a"
    // before it.
    EXPECT_LT(ZelCollatorCompareCStr(&collator, "B", "a"), 0);
    EXPECT_GT(ZelCollatorCompareCStr(&collator, "\xc3\xa9", "z"), 0);
    ZelCollator unknown;
    // The name has the form of a language tag, so it can be mapped, and only the lookup in the
    // library fails. That case falls back, unlike a name that cannot be mapped at all.
    ASSERT_NE(ZelCollatorConstruct(&unknown, "xx-YY", ZelAllocatorGetDefault()), nullptr);
    EXPECT_LT(ZelCollatorCompareCStr(&unknown, "B", "a"), 0) << "a missing locale falls back to code points";
    EXPECT_EQ(ZelCollatorCompareCStr(&unknown, "same", "same"), 0);
    ZelCollatorDestruct(&unknown);
}

/* A name that is no language tag names no locale anywhere: every comparison fails, and fails as 0. */
TEST(CollatorTest, NameThatIsNoLocaleComparesEverythingEqual)
{
    for (const char* name : {"x-private", "not_a_locale"})
    {
        ZelCollator refused;
        // Construction accepts these names, so a caller learns nothing of the problem until
        // comparisons return 0.
        ASSERT_NE(ZelCollatorConstruct(&refused, name, ZelAllocatorGetDefault()), nullptr);
        // The leading std::pair fixes the element type of the list, which the bare braces after it
        // rely on.
        for (auto [a, b] : {std::pair{"B", "a"}, {"a", "b"}, {"", "z"}})
            for (int32_t result : CompareAll(&refused, a, b))
                EXPECT_EQ(result, 0) << name << ": " << a << " / " << b;
        ZelCollatorDestruct(&refused);
    }
}

TEST(CollatorTest, UserDefaultFallsBackWhenTheEnvironmentNamesAMissingLocale)
{
    const char* saved = getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string kept = saved ? saved : "";
    // LC_ALL overrides LC_COLLATE and LANG, so the outcome does not depend on what else the
    // environment sets.
    setenv("LC_ALL", "xx_YY.UTF-8", 1);
    ZelCollator collator;
    ZelCollatorConstructUserDefault(&collator, ZelAllocatorGetDefault());
    // The result is kept and judged after the environment is restored, so later tests see the old
    // value either way.
    int32_t order = ZelCollatorCompareCStr(&collator, "B", "a");
    if (saved)
        setenv("LC_ALL", kept.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_LT(order, 0);
}

TEST(CollatorTest, InstalledLocaleSortsLinguistically)
{
    int probe = 0;
    // The return value tells whether the library could compare in this locale at all; the order
    // stored in probe does not matter.
    if (!ZelPlatformCollateCompare("en_US.UTF-8", "a", "b", &probe))
        GTEST_SKIP() << "en_US.UTF-8 is not installed here";
    ZelCollator collator;
    ASSERT_NE(ZelCollatorConstruct(&collator, "en-US", ZelAllocatorGetDefault()), nullptr);
    EXPECT_LT(ZelCollatorCompareCStr(&collator, "a", "B"), 0) << "not byte order";
    EXPECT_LT(ZelCollatorCompareCStr(&collator, "\xc3\xa9", "z"), 0);
    ZelCollatorDestruct(&collator);
}

} // namespace QUILO_UNITY_ID
} // namespace
