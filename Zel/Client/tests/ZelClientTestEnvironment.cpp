#include "Zel/Client/ZelResourceManager.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* The resource manager module (log categories, then the registry and its nine classes), started through
   its counted entry so that tests starting and stopping the client module leave it up. */
class ResourceManagerModule : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(ZelResourceManagerInitialize());
    }
    void TearDown() override { ZelResourceManagerUninitialize(); }
};

const ::testing::Environment* const kModule_ = ::testing::AddGlobalTestEnvironment(new ResourceManagerModule);

} // namespace QUILO_UNITY_ID
} // namespace
