/* A received capabilities element over arbitrary bytes: what parses goes to the session model and
   back to SCEL and is written. One round normalises (what the model does not carry is dropped);
   from then on a round trip must write the same text. */
#include "schemas/Scel/Translation/ZelScelTranslation.h"
#include "schemas/Scel/ZelSchemaScel.h"

#include "FuzzUdpTransportManager.h"

namespace
{
// Takes the input through three readings and three writings, each reading starting from the text
// written before it. Read_ turns text into a session description and Written_ turns it back into
// text. Manager_ starts the schema once and supplies the transport manager that building a
// description needs.
ZelTransportManager* Manager_()
{
    static const bool started = ZelScelInitialize();
    FuzzSchemaCheck(started, "fuzz_scel_translation", "capabilities", "SCEL did not start");
    return FuzzUdpTransportManager("fuzz_scel_translation", "capabilities");
}

std::string Written_(const ZelSessionDescription* description)
{
    ZelSharedPtr capabilities;
    FuzzSchemaCheck(ZelScelCapabilitiesConstructFromGeneric(&capabilities, description, ZelAllocatorGetDefault()) !=
                        NULL,
                    "fuzz_scel_translation", "capabilities", "the capabilities could not be built");
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    FuzzSchemaCheck(ZelScelCapabilitiesSerialize(&capabilities, 0, &out), "fuzz_scel_translation", "capabilities",
                    "the writer failed");
    // Copies by length, so the text outlives the buffer and any zero byte in it is kept.
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    ZelSharedPtrDestruct(&capabilities);
    return text;
}

// Constructs the description on each path that returns, a default one if unparsable data is
// allowed, so the caller must destruct it every time.
void Read_(const void* data, size_t size, ZelSessionDescription* description, bool mustParse)
{
    ZelSharedPtr* parsed = ZelScelCapabilitiesParseBufferOnce(data, size, ZelAllocatorGetDefault());
    if (parsed == NULL)
    {
        FuzzSchemaCheck(!mustParse, "fuzz_scel_translation", "capabilities", "written capabilities do not parse");
        ZelSessionDescriptionConstruct(description, ZelAllocatorGetDefault());
        return;
    }
    FuzzSchemaCheck(ZelSessionDescriptionConstructFromScel(description, parsed, Manager_(), ZelAllocatorGetDefault()) !=
                        NULL,
                    "fuzz_scel_translation", "capabilities", "the description could not be built");
    ZelScelCapabilitiesDelete(parsed);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Called for its side effect: the schema has to be started before the first parse, and Read_
    // asks for the manager only after parsing.
    Manager_();
    // This trial parse sorts out unusable input, which is no failure. Read_ then parses the same
    // bytes again and aborts if they are refused.
    ZelSharedPtr* parsed = ZelScelCapabilitiesParseBufferOnce(data, size, ZelAllocatorGetDefault());
    if (parsed == NULL)
        return 0;
    ZelScelCapabilitiesDelete(parsed);
    ZelSessionDescription first, second, third;
    Read_(data, size, &first, true);
    std::string once = Written_(&first);
    ZelSessionDescriptionDestruct(&first);
    Read_(once.data(), once.size(), &second, true);
    std::string twice = Written_(&second);
    ZelSessionDescriptionDestruct(&second);
    Read_(twice.data(), twice.size(), &third, true);
    // Compares the third text with the second; the first may differ from the second, and that is
    // not checked.
    FuzzSchemaCheck(Written_(&third) == twice, "fuzz_scel_translation", "capabilities",
                    "capabilities do not settle after one round");
    ZelSessionDescriptionDestruct(&third);
    return 0;
}
