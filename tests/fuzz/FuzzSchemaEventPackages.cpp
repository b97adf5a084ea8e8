/* The participant, selected-participant and mesh packages over arbitrary bytes; the first byte picks
   the package. */
#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"
#include "schemas/ZelSelectedParticipantPackage/ZelSchemaZelSelectedParticipantPackage.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

namespace
{

// Hands each input to the shared round trip with one row of this table, which keeps a package's
// parser, writer and release function together. Adding or moving rows changes which package a
// saved input selects.
const FuzzSchemaEntry kEntries[] = {
    {"participant", ZelPartPkgParticipantPackageParse, ZelPartPkgParticipantPackageSerializeDocument,
     ZelPartPkgParticipantPackageFree},
    {"selectedParticipant", ZelSelPartPkgSelectedParticipantPackageParse,
     ZelSelPartPkgSelectedParticipantPackageSerializeDocument, ZelSelPartPkgSelectedParticipantPackageFree},
    {"mesh", ZelMeshPkgMeshPackageParse, ZelMeshPkgMeshPackageSerializeDocument, ZelMeshPkgMeshPackageFree},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Empty input has no byte to choose with. A first byte of 7 gives 7 % 3 = 1, the
    // selected-participant package; a single byte tests an empty document.
    if (size > 0)
        FuzzSchemaRoundTrip("fuzz_schema_event_packages", kEntries[data[0] % (sizeof kEntries / sizeof kEntries[0])],
                            data + 1, size - 1);
    return 0;
}
