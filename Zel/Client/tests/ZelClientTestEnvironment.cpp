#include "Zel/Client/ZelConstraintClass.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/ZelLog.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* The resource manager module's start: log categories, then the registry and its nine classes. */
class ResourceManagerModule : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelResourceManagerLogInitialize());
        ASSERT_TRUE(ZelResourceManagerUpdatesLogInitialize());
        ASSERT_TRUE(ZelResourceManagerInputsLogInitialize());
        ASSERT_TRUE(ZelConstraintClassRegistryInitialize());
        ASSERT_TRUE(ZelConstraintClassesRegister());
    }
    void TearDown() override
    {
        ZelConstraintClassesUnregister();
        ZelConstraintClassRegistryUninitialize();
        ZelLogUninitialize();
    }
};

const ::testing::Environment* const kModule_ = ::testing::AddGlobalTestEnvironment(new ResourceManagerModule);

} // namespace QUILO_UNITY_ID
} // namespace
