/*
 * Sets and reads the frame size and sample aspect ratio of a VP9 configuration through its handle,
 * adding zero checks and result codes to the plain member accessors.
 */
#include "schemas/Vp9EncoderConfig/ZelSchemaVp9EncoderConfig.h"

/* Codec results: 0 "Ok", 2 "General invalid value". */
static const int32_t kOk_ = 0;
// For example, a frame of 0 by 720 is stored as 16 by 720 and answered with this code.
static const int32_t kInvalidValue_ = 2;

int32_t ZelVp9EncoderConfigSetFrameDimensions(ZelSharedPtr* handle, int32_t width, int32_t height)
{
    /* A zero dimension is reported, but the smallest block size is stored so the encoder stays usable. */
    int32_t result = width == 0 || height == 0 ? kInvalidValue_ : kOk_;
    ZelVp9EncoderConfigSetWidth(handle, width == 0 ? 16 : width);
    ZelVp9EncoderConfigSetHeight(handle, height == 0 ? 16 : height);
    return result;
}

int32_t ZelVp9EncoderConfigSetSampleAspectRatio(ZelSharedPtr* handle, uint16_t sarWidth, uint16_t sarHeight)
{
    // Checked before either member is written, so a refused ratio leaves the previous pair intact.
    if (handle == NULL || sarWidth == 0 || sarHeight == 0)
        return kInvalidValue_;
    ZelVp9EncoderConfigSetSarWidth(handle, sarWidth);
    ZelVp9EncoderConfigSetSarHeight(handle, sarHeight);
    return kOk_;
}

void ZelVp9EncoderConfigGetSampleAspectRatio(const ZelSharedPtr* handle, uint16_t* sarWidth, uint16_t* sarHeight)
{
    // The fallback of 1 covers a missing value only; a stored 0 is returned as 0.
    const uint16_t* w = handle != NULL ? ZelVp9EncoderConfigGetSarWidth(handle) : NULL;
    const uint16_t* h = handle != NULL ? ZelVp9EncoderConfigGetSarHeight(handle) : NULL;
    *sarWidth = w != NULL ? *w : 1;
    *sarHeight = h != NULL ? *h : 1;
}
