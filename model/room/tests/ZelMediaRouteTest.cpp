/*
 * Checks that a media route keeps its reflector, conference id and settings through construct,
 * copy and assign, and that these report an exhausted allocator instead of crashing. The first
 * test walks through the contents on a working allocator; the second repeats each operation in
 * sweep rounds, where memory fails only between fail() and heal(). Fill supplies the same three
 * settings to both.
 */
#include "model/room/ZelMediaRoute.h"
#include "model/tests/ZelModelTestSupport.h"

namespace
{
namespace QUILO_UNITY_ID
{

// Adds two texts and one number, so that copies meet both kinds of value. The test strings end
// with this function while the route lives on, so callers read the settings after their sources
// are gone.
void Fill(ZelMediaRoute* route, ZelAllocator* allocator)
{
    ZelTestString addr("proxy.example.test", allocator), auth("user:pw", allocator);
    EXPECT_TRUE(ZelPropertiesSetStringCStr(&route->properties, "PROXY_ADDR", addr.get(), ZEL_TRUE));
    EXPECT_TRUE(ZelPropertiesSetIntCStr(&route->properties, "PROXY_PORT", 443, ZEL_TRUE));
    EXPECT_TRUE(ZelPropertiesSetStringCStr(&route->properties, "WEBPROXY_AUTH", auth.get(), ZEL_TRUE));
}

TEST(ZelMediaRoute, DefaultIsEmptyAndCopiesCarryTheSettings)
{
    // Declared first and therefore destroyed last, after the strings that use it.
    ZelTestAllocator a;
    ZelMediaRoute route;
    ASSERT_NE(ZelMediaRouteConstructDefault(&route, a.get()), nullptr);
    // The sizes are unsigned, so a sum of 0 shows in one check that both texts are empty.
    EXPECT_EQ(route.reflector.size + route.confId.size, 0u);
    EXPECT_EQ(ZelPropertiesGetValueCStr(&route.properties, "PROXY_ADDR"), nullptr);

    ZelTestString reflector("r1", a.get()), conf("c1", a.get());
    ZelMediaRoute full;
    ASSERT_NE(ZelMediaRouteConstruct(&full, reflector.get(), conf.get(), a.get()), nullptr);
    Fill(&full, a.get());

    ZelMediaRoute copy;
    ASSERT_NE(ZelMediaRouteConstructCopy(&copy, &full), nullptr);
    // Asserted before the next line dereferences it; a lost setting then ends the test instead of
    // reading through null.
    ASSERT_NE(ZelPropertiesGetIntCStr(&copy.properties, "PROXY_PORT"), nullptr);
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&copy.properties, "PROXY_PORT"), 443);

    ASSERT_NE(ZelMediaRouteAssign(&route, &full), nullptr);
    EXPECT_EQ(ZelTestText(&route.reflector), "r1");
    EXPECT_EQ(ZelTestText(&route.confId), "c1");
    ASSERT_NE(ZelPropertiesGetStringCStr(&route.properties, "WEBPROXY_AUTH"), nullptr);

    // Self-assignment must not release the contents before copying them; reflector and port are
    // read again to prove it.
    ASSERT_NE(ZelMediaRouteAssign(&route, &route), nullptr);
    EXPECT_EQ(ZelTestText(&route.reflector), "r1");
    EXPECT_EQ(*ZelPropertiesGetIntCStr(&route.properties, "PROXY_PORT"), 443);

    ZelMediaRouteDestruct(&copy);
    ZelMediaRouteDestruct(&full);
    ZelMediaRouteDestruct(&route);
}

TEST(ZelMediaRoute, EveryConstructCopyAndAssignSurvivesAnAllocationFailure)
{
    EXPECT_GT(ZelSweepAllocations(
                  [](ZelSweepRound& r)
                  {
                      ZelTestString reflector("reflector", r.get()), conf("conference", r.get());
                      ZelMediaRoute route;
                      // Inputs are built before this point, so only the operation under test meets
                      // the failure.
                      r.fail();
                      bool ok =
                          ZelMediaRouteConstruct(&route, reflector.get(), conf.get(), r.get()) != nullptr;
                      r.heal();
                      // A construct that answered null leaves nothing to destruct.
                      if (ok)
                          ZelMediaRouteDestruct(&route);
                      return ok;
                  }),
              1);
    for (bool assign : {false, true})
    {
        SCOPED_TRACE(assign ? "assign" : "copy");
        EXPECT_GT(ZelSweepAllocations(
                      [assign](ZelSweepRound& r)
                      {
                          ZelTestString reflector("reflector", r.get()), conf("conference", r.get());
                          ZelMediaRoute source, target;
                          EXPECT_NE(ZelMediaRouteConstruct(&source, reflector.get(), conf.get(), r.get()),
                                    nullptr);
                          Fill(&source, r.get());
                          if (assign)
                          {
                              // Assign needs a constructed target, while copy construction below
                              // takes raw storage, so the target is prepared in this mode only.
                              EXPECT_NE(ZelMediaRouteConstructDefault(&target, r.get()), nullptr);
                          }
                          r.fail();
                          bool ok = assign ? ZelMediaRouteAssign(&target, &source) != nullptr
                                           : ZelMediaRouteConstructCopy(&target, &source) != nullptr;
                          r.heal();
                          // A target of a failed assign was constructed earlier and still has to
                          // be destructed; one from a failed copy must not be.
                          if (ok || assign)
                              ZelMediaRouteDestruct(&target);
                          ZelMediaRouteDestruct(&source);
                          return ok;
                      }),
                  3);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
