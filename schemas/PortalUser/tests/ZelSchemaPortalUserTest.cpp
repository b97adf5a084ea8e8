#include "schemas/PortalUser/ZelSchemaPortalUser.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelSchemaPortalUser, Placeholder)
{
}

} // namespace QUILO_UNITY_ID
} // namespace
