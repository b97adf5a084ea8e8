/* SOAP envelopes over arbitrary bytes: a document that parses is written; what was written parses
   and writes back to the same bytes. The same bytes, with the text after every pak, pak2, pin and
   password start tag replaced by a marker, are read again with validation on while every level of
   the parser's log is captured: no line may carry the marker. */
#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"
#include "tests/fuzz/FuzzSchemaRoundTrip.h"

#include <string>

namespace
{

const char kMarker_[] = "Sq7-secret-7qS";

const FuzzSchemaEntry kEnvelope_ = {"Envelope", ZelPortalSoapEnvelopeCreateFromXmlBuffer,
                                    ZelPortalSoapEnvelopeSerialize, ZelPortalSoapEnvelopeDestroy};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSchemaRoundTrip("fuzz_schema_portal_soap", kEnvelope_, data, size);
    const std::string doc(reinterpret_cast<const char*>(data), size);
    if (doc.find(kMarker_) != std::string::npos)
        return 0;
    const std::string marked = FuzzSchemaMarkTexts(doc, {"<pak>", "<pak2>", "<pin>", "<password>"}, kMarker_);
    if (marked != doc)
        FuzzSchemaExpectMarkerNotLogged("fuzz_schema_portal_soap", kEnvelope_, marked, kMarker_);
    return 0;
}
