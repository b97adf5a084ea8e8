/* A generated binding over arbitrary bytes: the value family's fixture vocabulary, with long names
   and with short ones. */
#include "schemas/Values/ZelSchemaValues.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzSchemaEntry kRoster = {"roster", ZelValuesRosterParse, ZelValuesRosterSerializeDocument,
                                            ZelValuesRosterFree};
    FuzzSchemaRoundTrip("fuzz_schema_values", kRoster, data, size);
    return 0;
}
