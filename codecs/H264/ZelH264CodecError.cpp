/*
 * Turns numeric codec error codes and SPS status codes into readable text. Each function uses its
 * argument directly as an index into its own constant table, so the order of the strings is the
 * mapping itself. Numbers past the end of a table give one shared fallback text, so neither
 * function returns null. The results point to string literals, which live as long as the program
 * and must not be freed or modified.
 */
#include "codecs/H264/ZelH264CodecError.h"

namespace
{
// Serves both as filler inside the error table and as the out-of-range result, so a caller cannot
// tell code 1 from code 64 by the text.
constexpr const char* kUnknown_ = "Unknown error";

/* Codes 1 and 34 have no text of their own. */
constexpr const char* kCodecErrors_[] = {
    "Ok",
    kUnknown_,
    "General invalid value",
    "General error",
    "Memory allocation error",
    "OutputBufferCallback memory allocation error",
    "Invalid codec",
    "Invalid dependency layer",
    "Invalid quality layer",
    "Invalid dependency/quality layer",
    "Invalid temporal layer",
    "SPS not assigned yet",
    "Data buffer size too small",
    "# of PPS data buffer is too small",
    "Invalid size",
    "Base and enhancement layer temporal modes do not match",
    "Missing a reference frame",
    "No more buffer available in the frame list for the reconstructed image",
    "Sequence parameter set changed",
    "No initial parameter",
    "Missing base layer",
    "Incomplete NAL unit",
    "Invalid NAL byte",
    "Unsupported NAL type",
    "Too many start code emulations",
    "Unsupported slice type",
    "Possible duplicate slice",
    "The slice header contains an invalid value",
    "Invalid Sequence Parameter Set ID",
    "Invalid Picture Parameter Set ID",
    "Unsupported Sequence Parameter Set",
    "Unsupported Picture Parameter Set",
    "Unsupported macroblock mode",
    "Unsupported prediction type",
    kUnknown_,
    "Invalid bitstream",
    "Bitstream too large",
    "Invalid quantization parameter",
    "Illegal dependency",
    "Invalid temporal layering mode",
    "Unsupported rate control method",
    "Invalid search accuracy mode for motion estimation",
    "Invalid search range for motion estimation",
    "Invalid parameters for hierarchical motion estimation",
    "Unsupported spatial scalability type",
    "Cannot conceal",
    "Cannot conceal IDR",
    "No base image for single loop",
    "Invalid intra-refresh cycle",
    "Unsupported supplemental enhancement information",
    "SEI num too large",
    "Invalid bitstream for supplemental enhancement information",
    "Prefix NAL unit extension flag not supported",
    "Decoder is currently using all of its available threads; need to wait until a thread is available",
    "Unsupported resolution",
    "SPS can only change for IDR",
    "Decoder Error at Motion compensation; likely to be bitstream error",
    "Decoded image buffer is reset (possibly due to an error)",
    "No decoded image to output from the decoder",
    "Cannot conceal anymore",
    "Unsupported codec version",
    "Resolution in configuration does not match the input picture resolution",
    "Wrong number of TL0 reference frames",
    "Unsupported input frame type. Must be I420.",
};
// Stops the build when an entry is added or dropped, which would shift every later text to the
// wrong code. Two swapped entries keep the count at 64 and still compile.
static_assert(sizeof(kCodecErrors_) / sizeof(kCodecErrors_[0]) == 64);

// Indexed by status, 0 to 12; the length follows from the initializers, so a text appended here is
// reachable without touching the lookup.
constexpr const char* kSpsStatuses_[] = {
    "Ok",
    "Invalid SPS ID",
    "Unsupported chroma format",
    "Unsupported luma bit depth",
    "Unsupported chroma bit depth",
    "Transform bypass not supported",
    "Scaling matix not supported",
    "Maximum frame num is too large",
    "Field coding is not supported",
    "Unsupported profile",
    "Unsupported extended_spatial_scalability",
    "Unsupported additional_extension_2",
    "General error",
};
} // namespace

const char* ZelH264CodecErrorToString(uint32_t code)
{
    // The parameter is unsigned, so one upper bound is enough: a caller's -1 arrives as 4294967295
    // and yields the fallback.
    return code < ZEL_ARRAY_SIZE(kCodecErrors_) ? kCodecErrors_[code] : kUnknown_;
}

// Statuses are numbered separately from codec errors: 3 is an unsupported luma bit depth here but
// a general error there.
const char* ZelH264SpsStatusToString(uint32_t status)
{
    return status < ZEL_ARRAY_SIZE(kSpsStatuses_) ? kSpsStatuses_[status] : kUnknown_;
}
