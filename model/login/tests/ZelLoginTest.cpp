#include "model/login/ZelLoginCredentials.h"
#include "model/login/ZelLoginTokens.h"
#include "model/tests/ZelModelTestSupport.h"

TEST(ZelLoginCredentials, NullTextsGiveEmptyStringsAndTheKindIsKept)
{
    ZelTestAllocator a;
    ZelLoginCredentials c;
    ASSERT_NE(ZelLoginCredentialsConstruct(&c, nullptr, nullptr, 7, nullptr, a.get()), nullptr);
    EXPECT_EQ(c.kind, 7);
    EXPECT_EQ(c.userName.size + c.secret.size + c.applicationName.size, 0u);
    ZelLoginCredentialsDestruct(&c);

    ASSERT_NE(ZelLoginCredentialsConstructDefault(&c, a.get()), nullptr);
    EXPECT_EQ(c.kind, ZEL_LOGINCREDENTIALSKIND_Guest);
    EXPECT_EQ(c.userName.size + c.secret.size + c.applicationName.size, 0u);
    EXPECT_EQ(a.LiveCount(), 0u);
    ZelLoginCredentialsDestruct(&c);
}

TEST(ZelLoginCredentials, CopyKeepsEachStringsAllocatorAndAssignReplacesAll)
{
    ZelTestAllocator a, b;
    ZelLoginCredentials c;
    ASSERT_NE(
        ZelLoginCredentialsConstruct(&c, "alice", "pw", ZEL_LOGINCREDENTIALSKIND_Password, "app", a.get()),
        nullptr);
    ZelStringDestruct(&c.secret);
    ASSERT_NE(ZelStringConstructCStr(&c.secret, "other-allocator", b.get()), nullptr);

    ZelLoginCredentials copy;
    ASSERT_NE(ZelLoginCredentialsConstructCopy(&copy, &c), nullptr);
    EXPECT_EQ(copy.userName.allocator, a.get());
    EXPECT_EQ(copy.secret.allocator, b.get());
    EXPECT_EQ(ZelTestText(&copy.secret), "other-allocator");
    EXPECT_EQ(copy.kind, ZEL_LOGINCREDENTIALSKIND_Password);

    ZelLoginCredentials target;
    ASSERT_NE(ZelLoginCredentialsConstruct(&target, "bob", "tok", ZEL_LOGINCREDENTIALSKIND_AccessToken,
                                           nullptr, a.get()),
              nullptr);
    ASSERT_NE(ZelLoginCredentialsAssign(&target, &copy), nullptr);
    EXPECT_EQ(target.kind, ZEL_LOGINCREDENTIALSKIND_Password);
    EXPECT_EQ(ZelTestText(&target.userName), "alice");
    EXPECT_EQ(ZelTestText(&target.applicationName), "app");
    EXPECT_EQ(target.secret.allocator, a.get()); /* an assignment keeps the target's allocator */
    ZelLoginCredentialsDestruct(&target);
    ZelLoginCredentialsDestruct(&copy);
    ZelLoginCredentialsDestruct(&c);
}

TEST(ZelLoginTokens, PresenceBitsDecideWhatTheGettersGive)
{
    ZelTestAllocator a;
    ZelTestString access("A", a.get()), refresh("R", a.get());
    ZelLoginTokens t;
    ZelLoginTokensConstructDefault(&t, a.get());
    EXPECT_EQ(ZelLoginTokensGetAccessToken(&t), nullptr);
    EXPECT_EQ(ZelLoginTokensGetRefreshToken(&t), nullptr);

    ASSERT_TRUE(ZelLoginTokensSet(&t, refresh.get(), access.get()));
    ASSERT_NE(ZelLoginTokensGetAccessToken(&t), nullptr);
    ASSERT_NE(ZelLoginTokensGetRefreshToken(&t), nullptr);
    EXPECT_EQ(ZelTestText(ZelLoginTokensGetAccessToken(&t)), "A");
    EXPECT_EQ(ZelTestText(ZelLoginTokensGetRefreshToken(&t)), "R");

    /* Copy and assign carry the bits with the strings. */
    ZelLoginTokens copy;
    ASSERT_NE(ZelLoginTokensConstructCopy(&copy, &t), nullptr);
    EXPECT_EQ(copy.flags, 3u);

    ZelTestString newer("A2", a.get());
    ASSERT_TRUE(ZelLoginTokensSetAccessToken(&t, newer.get()));
    EXPECT_EQ(ZelTestText(ZelLoginTokensGetAccessToken(&t)), "A2");
    EXPECT_EQ(ZelLoginTokensGetRefreshToken(&t), nullptr) << "an earlier refresh token no longer counts";

    ASSERT_NE(ZelLoginTokensAssign(&copy, &t), nullptr);
    EXPECT_EQ(copy.flags, 1u);
    EXPECT_EQ(ZelLoginTokensGetRefreshToken(&copy), nullptr);
    EXPECT_EQ(ZelTestText(ZelLoginTokensGetAccessToken(&copy)), "A2");
    ZelLoginTokensDestruct(&copy);
    ZelLoginTokensDestruct(&t);
}

TEST(ZelLoginRecords, EveryConstructCopyAndAssignSurvivesAnAllocationFailure)
{
    EXPECT_GT(ZelSweepAllocations(
                  [](ZelSweepRound& r)
                  {
                      ZelLoginCredentials c;
                      r.fail();
                      bool ok =
                          ZelLoginCredentialsConstruct(&c, "user", "secret", 1, "app", r.get()) != nullptr;
                      r.heal();
                      if (ok)
                          ZelLoginCredentialsDestruct(&c);
                      return ok;
                  }),
              2);

    auto copyOrAssign = [](bool assign)
    {
        return ZelSweepAllocations(
            [assign](ZelSweepRound& r)
            {
                ZelLoginCredentials source, target;
                EXPECT_NE(ZelLoginCredentialsConstruct(&source, "user", "secret", 1, "app", r.get()),
                          nullptr);
                if (assign)
                {
                    EXPECT_NE(ZelLoginCredentialsConstructDefault(&target, r.get()), nullptr);
                }
                r.fail();
                bool ok = assign ? ZelLoginCredentialsAssign(&target, &source) != nullptr
                                 : ZelLoginCredentialsConstructCopy(&target, &source) != nullptr;
                r.heal();
                if (ok || assign)
                    ZelLoginCredentialsDestruct(&target);
                ZelLoginCredentialsDestruct(&source);
                return ok;
            });
    };
    EXPECT_GT(copyOrAssign(false), 2);
    EXPECT_GT(copyOrAssign(true), 2);

    auto tokens = [](int op)
    {
        return ZelSweepAllocations(
            [op](ZelSweepRound& r)
            {
                ZelLoginTokens source, target;
                ZelLoginTokensConstructDefault(&source, r.get());
                ZelTestString access("access", r.get()), refresh("refresh", r.get());
                EXPECT_TRUE(ZelLoginTokensSet(&source, refresh.get(), access.get()));
                if (op != 0)
                    ZelLoginTokensConstructDefault(&target, r.get());
                r.fail();
                bool ok = op == 0   ? ZelLoginTokensConstructCopy(&target, &source) != nullptr
                          : op == 1 ? ZelLoginTokensAssign(&target, &source) != nullptr
                                    : ZelLoginTokensSet(&target, refresh.get(), access.get()) != 0;
                r.heal();
                if (ok || op != 0)
                    ZelLoginTokensDestruct(&target);
                ZelLoginTokensDestruct(&source);
                return ok;
            });
    };
    for (int op = 0; op < 3; ++op)
        EXPECT_EQ(tokens(op), 2) << "operation " << op;
}
