/*
 * Turns VP9 result codes into readable text and hands out the log category for decoder messages.
 * The texts sit in a table indexed by the code itself, so table and enumeration must change
 * together. The category is looked up through one cache object shared by the functions below.
 */
#include "codecs/VP9/ZelVp9CodecResult.h"

#include "Zel/Os/ZelLogCategoryCache.h"

namespace
{

constexpr const char* kTexts_[] = {
    "Ok",
    "Reconfigure has failed. Safely reverted to previous configuration.",
    "General invalid value",
    "General error",
    "Memory allocation error",
    "Output buffer callback memory allocation error",
    "Invalid codec",
    "Invalid quality layer",
    "Invalid dependency/quality layer",
    "Invalid temporal layer",
    "Invalid resolution",
    "Invalid resolution for the ref pic",
    "Unsupported temporal structure mode",
    "Unsupported spatial scalability mode",
    "Data buffer is too small",
    "No more recon image buffer is available",
    "Not a valid CPU profile",
    "All decoder threads are being used",
    "A ref pic is missing; might not be able to properly decode current pic",
    "Too many ref pics",
    "Invalid ref idx",
    "Cannot increase decoded pic buffer",
    "Invalid QP value",
    "The bitstream is invalid",
    "The bitstream is too large",
    "The resolution is not supported",
    "Unknown error",
    "Unsupported input frame type. Must be I420.",
    "Cannot conceal",
    "Cannot conceal IDR",
    "Decoded pic buffer reset",
    "No reconstructed image to output from",
    "Cannot conceal anymore",
    "Missing reference layer",
    "Invalid VP9 header",
    "Unsupported VP9 header",
};
// Catches a code added or removed without its text, but not texts in the wrong order: entry i must
// still describe code i.
static_assert(sizeof(kTexts_) / sizeof(kTexts_[0]) == ZEL_VP9_RESULT_UNSUPPORTED_HEADER + 1,
              "one text per code");

ZelLogCategoryCache decoderCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelVp9Decoder", "VP9 decoder related log");

} // namespace

const char* ZelVp9CodecErrorToString(ZelVp9CodecResult code)
{
    // The comparison is made in size_t, so a negative code becomes a huge value and gets the
    // fallback text instead of reading before the table.
    return code < sizeof(kTexts_) / sizeof(kTexts_[0]) ? kTexts_[code] : "Unknown error";
}

int ZelVp9DecoderGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&decoderCategory_);
}

ZelBool ZelVp9DecoderRegisterLogCategory_(void)
{
    // The category returned is dropped; the result is ZEL_TRUE whatever it was.
    ZelVp9DecoderGetLogCategory();
    return ZEL_TRUE;
}
