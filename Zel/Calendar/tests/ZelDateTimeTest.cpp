#include "Zel/Calendar/ZelDateTime.h"

#include <gtest/gtest.h>

namespace {
namespace QUILO_UNITY_ID {

TEST(ZelDateTime, Placeholder)
{
    ASSERT_TRUE(ZelCalendarInitialize());
    ZelCalendarUninitialize();
}

}
}
