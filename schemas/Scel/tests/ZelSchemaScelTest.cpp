#include "schemas/Scel/ZelSchemaScel.h"
TEST(ScelTest, Placeholder) {}
