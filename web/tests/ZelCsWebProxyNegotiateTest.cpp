#include "web/ZelCsWebProxyNegotiate.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "web/Platform/ZelNegotiatePlatform.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A stand-in for the security library: answers OK or CONTINUE as scripted, and records what it was given. */
struct FakeState
{
    std::vector<ZelNegotiatePlatformResult> answers;
    std::vector<std::string> inputs;
    std::string spn;
    int contexts = 0;
    int credentials = 0;
    bool refuseCredentials = false;
} fake;

ZelBool FakeAvailable(char*, size_t)
{
    return ZEL_TRUE;
}

ZelBool FakeAcquire(void** credentials, int64_t* expiry, char* message, size_t size)
{
    if (fake.refuseCredentials)
    {
        snprintf(message, size, "no ticket");
        return ZEL_FALSE;
    }
    ++fake.credentials;
    *credentials = &fake;
    *expiry = INT64_MAX;
    return ZEL_TRUE;
}

ZelNegotiatePlatformResult FakeInit(void*, void** context, const char* spn, const uint8_t* input, uint32_t length,
                                    ZelString* out, char* message, size_t size)
{
    fake.spn = spn;
    fake.inputs.push_back(input ? std::string((const char*)input, length) : std::string("<none>"));
    if (*context == NULL)
    {
        ++fake.contexts;
        *context = &fake;
    }
    ZelNegotiatePlatformResult r = fake.answers.empty() ? ZEL_NEGOTIATE_PLATFORM_FAILED : fake.answers.front();
    if (!fake.answers.empty())
        fake.answers.erase(fake.answers.begin());
    if (r == ZEL_NEGOTIATE_PLATFORM_FAILED)
        snprintf(message, size, "scripted failure");
    else
        ZelStringAssignCStr(out, r == ZEL_NEGOTIATE_PLATFORM_OK ? "final" : "more");
    return r;
}

void FakeDeleteContext(void*)
{
    --fake.contexts;
}

void FakeFreeCredentials(void*)
{
    --fake.credentials;
}

const ZelNegotiatePlatformOps fakeOps = {FakeAvailable, FakeAcquire, FakeInit, FakeDeleteContext,
                                         FakeFreeCredentials};

class ZelCsWebProxyNegotiateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        fake = FakeState();
        ZelNegotiatePlatformSetOps(&fakeOps);
    }
    void TearDown() override
    {
        ZelNegotiatePlatformSetOps(NULL);
        EXPECT_EQ(fake.contexts, 0);
        EXPECT_EQ(fake.credentials, 0);
        ZelLogUninitialize();
    }
};

TEST_F(ZelCsWebProxyNegotiateTest, PrincipalNameIsTheProxyHostAlone)
{
    ZelCsWebProxyNegotiateSession session;
    ASSERT_NE(ZelCsWebProxyNegotiateSessionConstruct(&session, "proxy.corp.example:8080", ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_STREQ(ZelStringCStr(&session.servicePrincipalName), "HTTP/proxy.corp.example");
    ZelCsWebProxyNegotiateSessionDestruct(&session);

    ASSERT_NE(ZelCsWebProxyNegotiateSessionConstruct(&session, "proxy", ZelAllocatorGetDefault()), nullptr);
    EXPECT_STREQ(ZelStringCStr(&session.servicePrincipalName), "HTTP/proxy");
    ZelCsWebProxyNegotiateSessionDestruct(&session);

    EXPECT_EQ(ZelCsWebProxyNegotiateSessionConstruct(&session, "[2001:db8::1]:8080", ZelAllocatorGetDefault()),
              nullptr);
}

TEST_F(ZelCsWebProxyNegotiateTest, TokensFollowTheExchange)
{
    /* One round: complete at once. */
    fake.answers = {ZEL_NEGOTIATE_PLATFORM_OK};
    ZelCsWebProxyNegotiateSession session;
    ASSERT_NE(ZelCsWebProxyNegotiateSessionConstruct(&session, "p:1", ZelAllocatorGetDefault()), nullptr);
    ZelString token;
    ZelBool complete = ZEL_FALSE;
    ASSERT_TRUE(ZelCsWebProxyNegotiateSessionConstructToken(&session, &token, NULL, &complete));
    EXPECT_TRUE(complete);
    EXPECT_STREQ(ZelStringCStr(&token), "final");
    ZelStringDestruct(&token);
    ZelCsWebProxyNegotiateSessionDestruct(&session);

    /* Two rounds: the second needs the proxy's challenge, which reaches the library. */
    fake.answers = {ZEL_NEGOTIATE_PLATFORM_CONTINUE, ZEL_NEGOTIATE_PLATFORM_OK};
    fake.inputs.clear();
    ASSERT_NE(ZelCsWebProxyNegotiateSessionConstruct(&session, "p:1", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelCsWebProxyNegotiateSessionConstructToken(&session, &token, NULL, &complete));
    EXPECT_FALSE(complete);
    EXPECT_STREQ(ZelStringCStr(&token), "more");
    ZelStringDestruct(&token);
    EXPECT_FALSE(ZelCsWebProxyNegotiateSessionConstructToken(&session, &token, NULL, &complete));
    ZelString challenge;
    ZelStringConstructCStrLen(&challenge, "ch\0al", 5, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelCsWebProxyNegotiateSessionConstructToken(&session, &token, &challenge, &complete));
    EXPECT_TRUE(complete);
    ZelStringDestruct(&token);
    ZelStringDestruct(&challenge);
    EXPECT_EQ(fake.inputs, (std::vector<std::string>{"<none>", std::string("ch\0al", 5)}));
    ZelCsWebProxyNegotiateSessionDestruct(&session);

    /* A failing library gives no token, and the session still ends cleanly. */
    fake.answers = {};
    ASSERT_NE(ZelCsWebProxyNegotiateSessionConstruct(&session, "p:1", ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelCsWebProxyNegotiateSessionConstructToken(&session, &token, NULL, &complete));
    EXPECT_FALSE(complete);
    ZelCsWebProxyNegotiateSessionDestruct(&session);
}

/* The error lines name the step that failed, as they do wherever this runs; the library's own words
   go to the debug level. */
TEST_F(ZelCsWebProxyNegotiateTest, FailuresLogTheirStep)
{
    ZelCsWebProxyNegotiateSession session;
    {
        fake.refuseCredentials = true;
        ZelLogCapture errors(ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client"),
                             {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(ZelCsWebProxyNegotiateSessionConstruct(&session, "p:1", ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(errors.Messages(),
                  (std::vector<std::string>{
                      "WebProxyNegotiateSessionConstruct: pAcquireCredentialsHandle failed."}));
        fake.refuseCredentials = false;
    }
    {
        fake.answers = {};
        ASSERT_NE(ZelCsWebProxyNegotiateSessionConstruct(&session, "p:1", ZelAllocatorGetDefault()), nullptr);
        ZelLogCapture errors(ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client"),
                             {ZEL_LOGLEVEL_ERROR});
        ZelString token;
        ZelBool complete = ZEL_FALSE;
        EXPECT_FALSE(ZelCsWebProxyNegotiateSessionConstructToken(&session, &token, NULL, &complete));
        EXPECT_EQ(errors.Messages(), (std::vector<std::string>{"pInitializeSecurityContext failed: 2"}));
        ZelCsWebProxyNegotiateSessionDestruct(&session);
    }
}

/* The real library, without any Kerberos ticket here: either path must end without leaks or crashes. */
TEST(ZelCsWebProxyNegotiate, SystemLibraryFailsCleanlyWithoutTickets)
{
    ASSERT_TRUE(ZelLogInitialize());
    if (!ZelCsWebProxyNegotiateIsAvailable())
    {
        ZelLogUninitialize();
        GTEST_SKIP() << "no SPNEGO mechanism";
    }
    setenv("KRB5CCNAME", "FILE:/nonexistent/quilo-test-ccache", 1);
    ZelCsWebProxyNegotiateSession session;
    if (ZelCsWebProxyNegotiateSessionConstruct(&session, "proxy.invalid:3128", ZelAllocatorGetDefault()) != NULL)
    {
        ZelString token;
        ZelBool complete = ZEL_FALSE;
        if (ZelCsWebProxyNegotiateSessionConstructToken(&session, &token, NULL, &complete))
            ZelStringDestruct(&token);
        ZelCsWebProxyNegotiateSessionDestruct(&session);
    }
    unsetenv("KRB5CCNAME");
    ZelLogUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
