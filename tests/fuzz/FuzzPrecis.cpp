/* String preparation over arbitrary UTF-32 strings (four input bytes per code point, any value,
   negative and beyond U+10FFFF too): NFC is idempotent and absorbs NFD, NFD is idempotent, NFC's
   output passes its own quick check, and no operation fails while memory lasts. */
#include "xmpp/ZelPrecis.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Reads the input as code points and runs the normalisation functions over them, feeding results
// back in to compare forms that must agree. Case mapping, space mapping and the two class checks
// run on the same text, but only for whether they cope: their results are not compared. All
// strings are constructed before the first operation and destructed together at the end.
static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_precis: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    // One to three trailing bytes are dropped: 11 bytes give 2 code points.
    const uint32_t count = (uint32_t)(size / 4);
    // The extra unit holds the terminating zero and keeps the allocation from being empty when
    // there are no code points.
    int32_t* units = (int32_t*)malloc((count + 1) * sizeof(int32_t));
    // Copied because the fuzzer's bytes need not be aligned for int32_t.
    memcpy(units, data, count * sizeof(int32_t));
    units[count] = 0;

    ZelUtf32String in, nfc, nfcAgain, nfd, nfcOfNfd, nfdAgain, mapped;
    ZelUtf32StringConstructCStrLen(&in, units, count, allocator);
    ZelUtf32StringConstructDefault(&nfc, allocator);
    ZelUtf32StringConstructDefault(&nfcAgain, allocator);
    ZelUtf32StringConstructDefault(&nfd, allocator);
    ZelUtf32StringConstructDefault(&nfcOfNfd, allocator);
    ZelUtf32StringConstructDefault(&nfdAgain, allocator);
    ZelUtf32StringConstructDefault(&mapped, allocator);

    Check_(ZelUnicodeNormalizeNfc(&nfc, &in), "NFC failed");
    Check_(ZelUnicodeNormalizeNfc(&nfcAgain, &nfc), "NFC of NFC failed");
    Check_(ZelUtf32StringEqual(&nfc, &nfcAgain), "NFC is not idempotent");
    // Only a definite no is a failure. The quick check may also answer "maybe", which normalised
    // text can earn with a character that could combine with one before it.
    Check_(ZelUnicodeNfcQuickCheck(&nfc) != ZEL_UNICODE_NFC_NO, "NFC output fails the quick check");
    Check_(ZelUnicodeDecomposeCanonical(&nfd, &in), "NFD failed");
    Check_(ZelUnicodeNormalizeNfc(&nfcOfNfd, &nfd), "NFC of NFD failed");
    // Canonically equivalent strings share one NFC form, so decomposing first must not change the
    // result.
    Check_(ZelUtf32StringEqual(&nfc, &nfcOfNfd), "NFC(NFD(s)) differs from NFC(s)");
    Check_(ZelUnicodeDecomposeCanonical(&nfdAgain, &nfd), "NFD of NFD failed");
    Check_(ZelUtf32StringEqual(&nfd, &nfdAgain), "NFD is not idempotent");
    Check_(ZelUnicodeCaseMap(&mapped, &in), "case map failed");
    // Source and destination are the same string here and in the next call, so both functions must
    // cope with overwriting their own input.
    Check_(ZelPrecisMapSpaces(&mapped, &mapped), "space map failed");
    Check_(ZelUnicodeNormalizeNfc(&mapped, &mapped), "NFC in place failed");
    (void)ZelPrecisCheckIdentifierClass(&in, NULL);
    (void)ZelPrecisCheckFreeformClass(&nfc, NULL);

    ZelUtf32StringDestruct(&mapped);
    ZelUtf32StringDestruct(&nfdAgain);
    ZelUtf32StringDestruct(&nfcOfNfd);
    ZelUtf32StringDestruct(&nfd);
    ZelUtf32StringDestruct(&nfcAgain);
    ZelUtf32StringDestruct(&nfc);
    ZelUtf32StringDestruct(&in);
    free(units);
    return 0;
}
