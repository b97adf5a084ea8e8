#include "Zel/Os/ZelOsVersion.h"

#include "Zel/Os/Platform/ZelOsVersionPlatform.h"
#include "Zel/Os/ZelString.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(OsVersionTest, ParsesUpToThreeNumbers)
{
    struct
    {
        const char* text;
        uint32_t major, minor, build;
    } cases[] = {{"10.0.100.5", 10, 0, 100}, {"6.1", 6, 1, 0}, {"12", 12, 0, 0},
                 {"6.1.0-18-amd64", 6, 1, 0}, {"", 0, 0, 0}, {"x.2", 0, 2, 0}};
    for (auto& c : cases)
    {
        uint32_t a = 9, b = 9, d = 9;
        ZelOsVersionParse(c.text, &a, &b, &d);
        EXPECT_EQ(a, c.major) << c.text;
        EXPECT_EQ(b, c.minor) << c.text;
        EXPECT_EQ(d, c.build) << c.text;
    }
}

TEST(OsVersionTest, ReadsQuotedAndPlainReleaseValues)
{
    const std::string path = std::string(QUILO_TEST_DATA_DIR) + "/os-release";
    char value[64];
    ASSERT_TRUE(ZelPlatformOsReleaseGet(path.c_str(), "NAME", value, sizeof value));
    EXPECT_STREQ(value, "Example \"GNU\"/Linux");
    ASSERT_TRUE(ZelPlatformOsReleaseGet(path.c_str(), "VERSION_ID", value, sizeof value));
    EXPECT_STREQ(value, "12.4");
    ASSERT_TRUE(ZelPlatformOsReleaseGet(path.c_str(), "ID", value, sizeof value));
    EXPECT_STREQ(value, "example");
    EXPECT_FALSE(ZelPlatformOsReleaseGet(path.c_str(), "VERSION", value, sizeof value)) << "a prefix is no key";
    EXPECT_FALSE(ZelPlatformOsReleaseGet(path.c_str(), "PRETTY_NAME", value, 8)) << "too long for the room";
    EXPECT_FALSE(ZelPlatformOsReleaseGet((path + "-missing").c_str(), "NAME", value, sizeof value));
}

TEST(OsVersionTest, ThisSystemHasANameAndAVersion)
{
    ZelString name, version;
    ZelStringConstructDefault(&name, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&version, ZelAllocatorGetDefault());
    ASSERT_NE(ZelOsGetName(&name), nullptr);
    EXPECT_GT(ZelStringLength(&name), 0u);
    ASSERT_NE(ZelOsGetVersion(&version), nullptr);
    uint32_t major, minor, build;
    ASSERT_TRUE(ZelOsVersionGetNumbers(&major, &minor, &build));
    EXPECT_EQ(ZelOsGetMajorVersion(), major);
    EXPECT_EQ(ZelOsGetMinorVersion(), minor);
    EXPECT_EQ(ZelOsGetBuildVersion(), build);
    EXPECT_GT(major, 0u) << ZelStringCStr(&version);
    ZelStringDestruct(&name);
    ZelStringDestruct(&version);
}

/* Serves requests up to a size and refuses larger ones. */
struct UpTo
{
    ZelAllocator base;
    size_t most = 0, largest = 0;
    UpTo() { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        UpTo* self = static_cast<UpTo*>(a->userData);
        self->largest = bytes > self->largest ? bytes : self->largest;
        return self->most != 0 && bytes > self->most ? nullptr : malloc(bytes);
    }
    static void Deallocate(ZelAllocator*, void* p, size_t) { free(p); }
};

/* A name that is read but cannot be stored is a name that cannot be read: the next source is tried. */
TEST(OsVersionTest, ANameThatCannotBeStoredFallsBackToTheNextSource)
{
    UpTo allocator;
    ZelString name;
    ZelStringConstructDefault(&name, &allocator.base);
    ASSERT_NE(ZelStringAssignCStr(&name, "Windows"), nullptr);
    const size_t fallback = allocator.largest;
    ZelStringDestruct(&name);

    ZelString real;
    ZelStringConstructDefault(&real, ZelAllocatorGetDefault());
    ASSERT_NE(ZelOsGetName(&real), nullptr);
    const std::string text = ZelStringCStr(&real);
    ZelStringDestruct(&real);
    allocator.largest = 0;
    ZelStringConstructDefault(&name, &allocator.base);
    ASSERT_NE(ZelStringAssignCStr(&name, text.c_str()), nullptr);
    ZelStringDestruct(&name);
    if (allocator.largest <= fallback)
        GTEST_SKIP() << "this system's name \"" << text << "\" is no longer than the default";

    /* The kernel's name comes next, then the default; each fits where the distribution's did not. */
    char kernel[256] = "", release[256];
    ZelPlatformKernelGet(kernel, sizeof kernel, release, sizeof release);
    allocator.most = fallback;
    ZelStringConstructDefault(&name, &allocator.base);
    ASSERT_NE(ZelOsGetName(&name), nullptr);
    const std::string got = ZelStringCStr(&name);
    EXPECT_TRUE(got == kernel || got == "Windows") << got;
    ZelStringDestruct(&name);
}

} // namespace QUILO_UNITY_ID
} // namespace
