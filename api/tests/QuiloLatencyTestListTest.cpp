#include "api/QuiloLatencyTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Draws
{
    std::vector<uint32_t> values;
    size_t next = 0;
};

uint32_t Draw(void* data)
{
    Draws* draws = static_cast<Draws*>(data);
    return draws->next < draws->values.size() ? draws->values[draws->next++] : 0;
}

struct Chosen
{
    std::string fqdn;
    uint16_t port;
    double latitude, longitude;
};

bool Read(const std::string& text, std::vector<uint32_t> draws, std::vector<Chosen>* chosen)
{
    Draws d{draws};
    ZelVector<QuiloLatencyTestReflector> reflectors;
    ZelVectorConstructDefault(&reflectors, ZelAllocatorGetDefault());
    bool ok = QuiloLatencyTestReadPoolList(text.data(), text.size(), Draw, &d, &reflectors, ZelAllocatorGetDefault());
    for (QuiloLatencyTestReflector* r = reflectors.begin; r != reflectors.end; ++r)
    {
        chosen->push_back({ZelStringCStr(&r->fqdn), r->port, r->latitude, r->longitude});
        QuiloLatencyTestReflectorDestruct(r);
    }
    ZelVectorDestruct(&reflectors);
    return ok;
}

std::string Fqdns(const std::vector<Chosen>& chosen)
{
    std::string out;
    for (const Chosen& c : chosen)
        out += (out.empty() ? "" : " ") + c.fqdn;
    return out;
}

const char* kFive = R"({"pools":[{"name":"eu","location":{"lat":50.1,"lon":8.7},"reflectors":[
    {"fqdn":"r0"},{"fqdn":"r1"},{"fqdn":"r2"},{"fqdn":"r3"},{"fqdn":"r4"}]}]})";

TEST(QuiloLatencyTestListTest, ChoosesTwoConsecutiveReflectorsPerPool)
{
    struct
    {
        const char* list;
        std::vector<uint32_t> draws;
        const char* fqdns;
    } cases[] = {
        {kFive, {1}, "r1 r2"},
        {kFive, {4}, "r4 r0"},  /* wraps past the last */
        {kFive, {13}, "r3 r4"}, /* the draw is taken modulo the count */
        {R"({"pools":[{"name":"one","reflectors":[{"fqdn":"only"}]}]})", {7}, "only"},
        {R"({"pools":[{"name":"empty","reflectors":[]},{"name":"none"},{"name":"b","reflectors":[{"fqdn":"b0"}]}]})",
         {0, 0}, "b0"},
        /* An entry without "fqdn" is skipped, not replaced by the next one. */
        {R"({"pools":[{"name":"x","reflectors":[{"host":"h"},{"fqdn":"x1"},{"fqdn":"x2"}]}]})", {0}, "x1"},
        {R"({"pools":[],"other":1})", {}, ""},
        {R"({"no pools":true})", {}, ""},
        {R"([1,2,3])", {}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list);
        std::vector<Chosen> chosen;
        EXPECT_TRUE(Read(c.list, c.draws, &chosen));
        EXPECT_EQ(Fqdns(chosen), c.fqdns);
    }
}

TEST(QuiloLatencyTestListTest, LocationComesFromTheListAndEveryReflectorIsProbedOn443)
{
    std::vector<Chosen> chosen;
    ASSERT_TRUE(Read(R"({"pools":[{"name":"eu","location":{"lat":50.5,"lon":8.25},
        "reflectors":[{"fqdn":"a","port":3478},{"fqdn":"b","port":70000}]},{"name":"us","reflectors":[{"fqdn":"c"}]}]})",
                     {0, 0}, &chosen));
    ASSERT_EQ(chosen.size(), 3u);
    for (const Chosen& c : chosen)
        EXPECT_EQ(c.port, 443) << c.fqdn;
    EXPECT_DOUBLE_EQ(chosen[0].latitude, 50.5);
    EXPECT_DOUBLE_EQ(chosen[0].longitude, 8.25);
    EXPECT_DOUBLE_EQ(chosen[2].latitude, 0);
    EXPECT_DOUBLE_EQ(chosen[2].longitude, 0);
}

TEST(QuiloLatencyTestListTest, TextThatIsNotJsonOrTooManyPools)
{
    std::vector<Chosen> chosen;
    EXPECT_FALSE(Read("<html>not found</html>", {}, &chosen));
    EXPECT_FALSE(Read(R"({"pools":[)", {}, &chosen));
    EXPECT_TRUE(chosen.empty());

    std::string many = R"({"pools":[)";
    for (int i = 0; i < 70; ++i)
        many += std::string(i ? "," : "") + R"({"name":"p","reflectors":[{"fqdn":"r)" + std::to_string(i) + "\"}]}";
    many += "]}";
    ASSERT_TRUE(Read(many, {}, &chosen));
    EXPECT_EQ(chosen.size(), QUILO_LATENCYTEST_MAX_POOLS);
    EXPECT_EQ(chosen.back().fqdn, "r63");
}

} // namespace QUILO_UNITY_ID
} // namespace
