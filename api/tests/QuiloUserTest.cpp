#include "api/QuiloUser.h"
#include "Zel/Os/ZelBase64.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Base64(const std::string& bytes)
{
    std::string out(ZelBase64EncodedLength(bytes.size()) + 1, '\0');
    out.resize(ZelBase64Encode(bytes.data(), bytes.size(), out.data(), ZEL_FALSE));
    return out;
}

TEST(QuiloUserTokenTest, TheSecondFieldIsTheUserId)
{
    using namespace std::string_literals;
    struct
    {
        std::string token;
        const char* id; /* nullptr: no id */
    } cases[] = {
        {Base64("session\0ann@example.com\0" "1700000000\0"s), "ann@example.com"},
        {Base64("s\0a@b@tenant.example\0"s), "a@b@tenant.example"},
        {Base64("\0bob\0"s), "bob"},                          /* an empty first field */
        {Base64("session\0ann@example.com"s), nullptr},       /* the id runs to the end of the bytes */
        {Base64("session\0"s), nullptr},                      /* no second field at all */
        {Base64("session"s), nullptr},                        /* no field ends */
        {Base64("session\0\0more\0"s), nullptr},              /* an empty id */
        {"", nullptr},                                        /* decodes to nothing */
        {"c2Vzc2lvbgBhbm4A*", nullptr},                       /* outside the alphabet */
        {"c2Vzc2lvbgBhbm4", nullptr},                         /* not a whole number of quads */
        {"c2Vzc2lvbgBhbm4A", "ann"},
    };
    for (const auto& c : cases)
    {
        ZelString id;
        ZelStringConstructCStr(&id, "before", ZelAllocatorGetDefault());
        ZelBool found = QuiloUserGetUserIdFromToken_(c.token.c_str(), &id);
        EXPECT_EQ(found != 0, c.id != nullptr) << c.token;
        EXPECT_STREQ(ZelStringCStr(&id), c.id != nullptr ? c.id : "before") << c.token;
        ZelStringDestruct(&id);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
