/* Arbitrary RTP headers and payloads into every audio decoder's Decode slot, RED with Opus and with
   PCMU inside. Input: one byte choosing the decoder, then records of sequence (2), timestamp (4),
   marker and payload type (1), payload length (1) and the payload. */
#include "Zel/Client/ZelCodecTable.h"
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "audio/ZelAudioFrame.h"
#include "codecs/plugins/ZelOpusPlugIn.h"
#include "codecs/plugins/ZelPcmuPlugIn.h"
#include "codecs/plugins/ZelRedPlugIn.h"
#include "codecs/plugins/ZelSpeexPlugIn.h"
#include "tests/fuzz/FuzzDecodeRecords.h"

#include <string.h>

namespace
{

// Each row must describe a format its decoder can be built from, because a NULL decoder aborts the
// run. inner stays NULL except for red, and a non-NULL value makes the target attach a second
// medium.
struct Choice_
{
    const char* name;
    uint32_t rate;
    uint32_t channels;
    const char* inner; /* RED's binding */
};

// The row is the first input byte modulo the table length: with eight rows, byte 14 gives 14 % 8 =
// 6, which is red around OPUS at 48000. Adding or reordering rows changes what stored inputs
// select.
const Choice_ kChoices_[] = {
    {"OPUS", 48000, 1, NULL},  {"OPUS", 16000, 2, NULL}, {"SPEEX", 8000, 1, NULL},  {"SPEEX", 16000, 1, NULL},
    {"SPEEX", 32000, 1, NULL}, {"PCMU", 8000, 1, NULL},  {"red", 48000, 1, "OPUS"}, {"red", 8000, 1, "PCMU"},
};

const ZelMediaDecoderOps* Ops_(const char* name)
{
    if (strcmp(name, "OPUS") == 0)
        return ZelOpusDecoderPlugInGetOps();
    if (strcmp(name, "SPEEX") == 0)
        return ZelSpeexDecoderPlugInGetOps();
    if (strcmp(name, "PCMU") == 0)
        return ZelPcmuDecoderPlugInGetOps();
    // Any name not matched above ends up here, so a new codec in kChoices_ needs its own branch
    // before this return.
    return ZelRedDecoderPlugInGetOps();
}

ZelBool Drop_(const ZelSharedPtr*, void*)
{
    return ZEL_TRUE;
}

ZelCodecTable* Table_()
{
    // The lambda runs on the first call only, so the plug-ins are initialised once and later
    // inputs share one table.
    static ZelCodecTable* table = []
    {
        ZelOpusPlugInInitialize();
        ZelSpeexPlugInInitialize();
        ZelRedPlugInInitialize();
        static ZelCodecTable t;
        ZelCodecTableConstruct(&t, ZelAllocatorGetDefault());
        // Just the formats named as inner in kChoices_ are registered; a new inner name needs its
        // decoder here too.
        ZelCodecTableSetDecoder(&t, "OPUS", ZelOpusDecoderPlugInGetOps(), NULL);
        ZelCodecTableSetDecoder(&t, "PCMU", ZelPcmuDecoderPlugInGetOps(), NULL);
        return &t;
    }();
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x10000)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelRedPlugInContext context = {};
    context.codecTable = Table_();
    for (uint8_t& pt : context.payloadTypes)
        pt = 96;
    const Choice_& choice = kChoices_[data[0] % (sizeof kChoices_ / sizeof kChoices_[0])];
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Audio, choice.name, allocator);
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = choice.rate;
    ZelSharedPtr_ZelMediaGet(&medium)->channels = choice.channels;
    if (choice.inner != NULL)
    {
        ZelSharedPtr binding;
        ZelSharedPtr_ZelMediaConstruct(&binding, ZEL_MEDIA_TYPE_Audio, choice.inner, allocator);
        // The inner format takes the outer clock rate, for example 8000 for both red and PCMU.
        ZelSharedPtr_ZelMediaGet(&binding)->clockRate = choice.rate;
        ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&medium)->associatedFormats, &binding);
        ZelSharedPtrDestruct(&binding);
    }
    const ZelMediaDecoderOps* ops = Ops_(choice.name);
    // The decoder receives the address of context, a local of this call, and is released before
    // the function returns.
    ZelMediaDecoder* decoder = ops->Construct(NULL, &medium, NULL, &context, allocator);
    if (decoder == NULL)
        abort();
    decoder->deliveryCallback = Drop_;
    FuzzDecodeRecords(ops, decoder, data + 1, size - 1, ZEL_MEDIATYPE_Audio, FUZZ_MARKER_AND_PAYLOAD_TYPE);
    ZelMediaDecoderRelease(decoder);
    ZelSharedPtrDestruct(&medium);
    return 0;
}
