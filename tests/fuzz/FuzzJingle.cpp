/* A received jingle over arbitrary bytes: what parses writes back to itself, and its contents go to
   the session model and back. One round normalises (what the model does not carry is dropped, ids
   become names); from then on a round trip must write the same contents. */
#include "schemas/Jingle/ZelSchemaJingle.h"

#include "FuzzUdpTransportManager.h"
#include "xmpp/Jingle/ZelJingleTranslation.h"

namespace
{
ZelTransportManager* Manager_()
{
    return FuzzUdpTransportManager("fuzz_jingle", "jingle");
}

/* The description's contents written as one jingle; "" when there are none. */
std::string Written_(const ZelSessionDescription* description)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelVector<ZelSharedPtr> contents;
    if (ZelVector_ZelJingleContentConstructFromGeneric(&contents, description, a) == NULL)
        return "";
    ZelSharedPtr jingle;
    FuzzSchemaCheck(ZelJingleConstruct(&jingle, 9, "s", a) != NULL &&
                        ZelJingleSetContent(&jingle, &contents) != NULL,
                    "fuzz_jingle", "jingle", "contents could not be set");
    std::string text = FuzzSchemaWrite(
        "fuzz_jingle", {"jingle", ZelJingleElementParse, ZelJingleElementSerialize, ZelJingleElementDelete},
        &jingle, 0);
    ZelSharedPtrDestruct(&jingle);
    ZelVectorDestruct(&contents);
    return text;
}

/* The contents of a written jingle read into the model again. */
void Reread_(const std::string& text, ZelSessionDescription* description)
{
    ZelSharedPtr* jingle = ZelJingleElementParse(text.data(), text.size(), 0, ZelAllocatorGetDefault());
    FuzzSchemaCheck(jingle != NULL, "fuzz_jingle", "jingle", "written contents do not parse");
    FuzzSchemaCheck(ZelSessionDescriptionConstructFromJingle(description, ZelJingleGetContent(jingle),
                                                             Manager_(), ZelAllocatorGetDefault()) != NULL,
                    "fuzz_jingle", "jingle", "the description could not be built");
    ZelJingleElementDelete(jingle);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzSchemaEntry entry = {"jingle", ZelJingleElementParse, ZelJingleElementSerialize,
                                   ZelJingleElementDelete};
    FuzzSchemaRoundTrip("fuzz_jingle", entry, data, size);
    ZelSharedPtr* jingle = ZelJingleElementParse(data, size, 0, ZelAllocatorGetDefault());
    if (jingle == NULL)
        return 0;
    ZelSessionDescription first;
    FuzzSchemaCheck(ZelSessionDescriptionConstructFromJingle(&first, ZelJingleGetContent(jingle), Manager_(),
                                                             ZelAllocatorGetDefault()) != NULL,
                    "fuzz_jingle", "jingle", "the description could not be built");
    ZelJingleElementDelete(jingle);
    std::string once = Written_(&first);
    ZelSessionDescriptionDestruct(&first);
    if (once.empty())
        return 0;
    ZelSessionDescription second, third;
    Reread_(once, &second);
    std::string twice = Written_(&second);
    Reread_(twice, &third);
    FuzzSchemaCheck(Written_(&third) == twice, "fuzz_jingle", "jingle",
                    "contents do not settle after one round");
    ZelSessionDescriptionDestruct(&second);
    ZelSessionDescriptionDestruct(&third);
    return 0;
}
