#ifndef XML_ZELXSDSIMPLETYPE_H
#define XML_ZELXSDSIMPLETYPE_H

#include "Zel/Os/ZelString.h"

typedef struct ZelDataBuffer ZelDataBuffer;
template <typename T>
struct ZelVector;

/* Text forms of the built-in simple types, both ways, and the primitives every generated writer
   builds XML with. Conversions from text never fail: they read what fits the number and stop, so
   "12a" gives 12 and "" gives 0; validation is the only check and the parser decides when it runs. */

ZelBool ZelIntValidateXml(const void* facets, const ZelString* text);
ZelBool ZelUintValidateXml(const void* facets, const ZelString* text);
ZelBool ZelInt16ValidateXml(const void* facets, const ZelString* text);
ZelBool ZelUint16ValidateXml(const void* facets, const ZelString* text);
ZelBool ZelInt8ValidateXml(const void* facets, const ZelString* text);
ZelBool ZelUint8ValidateXml(const void* facets, const ZelString* text);
ZelBool ZelInt64ValidateXml(const void* facets, const ZelString* text);
ZelBool ZelUint64ValidateXml(const void* facets, const ZelString* text);
ZelBool ZelPositiveIntegerValidateXml(const void* facets, const ZelString* text);
ZelBool ZelNegativeIntegerValidateXml(const void* facets, const ZelString* text);
ZelBool ZelNonPositiveIntegerValidateXml(const void* facets, const ZelString* text);
ZelBool ZelFloat32ValidateXml(const void* facets, const ZelString* text);
ZelBool ZelFloat64ValidateXml(const void* facets, const ZelString* text);
ZelBool ZelBoolValidateXml(const void* facets, const ZelString* text);
ZelBool ZelBoolAnyCaseValidateXml(const void* facets, const ZelString* text);
ZelBool ZelXsdValidateAlways(const void* facets, const ZelString* text);

void ZelIntConvXml2C(void* value, const ZelString* text);    /* int32_t, saturating */
void ZelUintConvXml2C(void* value, const ZelString* text);
/* uint32_t with the base the text names: 0x hexadecimal, a leading 0 octal, else decimal. */
void ZelUintAutoBaseConvXml2C(void* value, const ZelString* text);   /* uint32_t */
void ZelUint16ConvXml2C(void* value, const ZelString* text); /* low 16 bits; both 16-bit types */
void ZelUint16AutoBaseConvXml2C(void* value, const ZelString* text); /* low 16 bits, base as above */
void ZelUint8ConvXml2C(void* value, const ZelString* text);  /* low 8 bits; both 8-bit types */
void ZelInt64ConvXml2C(void* value, const ZelString* text);
void ZelUint64ConvXml2C(void* value, const ZelString* text);
void ZelFloat32ConvXml2C(void* value, const ZelString* text);
void ZelFloat64ConvXml2C(void* value, const ZelString* text);
void ZelBoolConvXml2C(void* value, const ZelString* text); /* uint8_t: 1 exactly for "true" */
void ZelBoolAnyCaseConvXml2C(void* value, const ZelString* text); /* uint8_t: 1 for "true" in any case */
void ZelStringConvXml2C(void* value, const ZelString* text);
void ZelDataBufferConvXml2C(void* value, const ZelString* text); /* Base64 */

/* Element writers: (value, element name, prefix, namespace to declare, namespace in scope, options,
   output). An empty name writes the text alone. The namespace in scope and the options belong to
   generated writers and are ignored here. False only when an append fails; what was written stays. */
#define ZEL_XSD_WRITER_ARGS_                                                                         \
    const char *name, const char *prefix, const char *ns, const char *nsInScope, uint32_t options, \
        ZelString *output

ZelBool ZelBoolConvC2Xml(const uint8_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelInt8ConvC2Xml(const int8_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelInt16ConvC2Xml(const int16_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelIntConvC2Xml(const int32_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelInt64ConvC2Xml(const int64_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelUint8ConvC2Xml(const uint8_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelUint16ConvC2Xml(const uint16_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelUintConvC2Xml(const uint32_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelUint64ConvC2Xml(const uint64_t* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelFloat32ConvC2Xml(const float* value, ZEL_XSD_WRITER_ARGS_); /* "%f" like the 64-bit one */
ZelBool ZelFloat64ConvC2Xml(const double* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelDataBufferConvC2Xml(const ZelDataBuffer* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelStringConvC2Xml(const ZelString* value, ZEL_XSD_WRITER_ARGS_);
/* The text is XML already (captured xs:any content): copied as it is. */
ZelBool ZelStringConvC2XmlRaw(const ZelString* value, ZEL_XSD_WRITER_ARGS_);

/* Each element of the vector as an element of its own, stopping with false at the first that
   cannot be written. */
ZelBool ZelVector_ZelStringConvC2Xml(const ZelVector<ZelString>* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelVector_ZelStringConvC2XmlRaw(const ZelVector<ZelString>* value, ZEL_XSD_WRITER_ARGS_);
ZelBool ZelVector_ZelUintConvC2Xml(const ZelVector<uint32_t>* value, ZEL_XSD_WRITER_ARGS_);

/* "<" [prefix ":"] name [" xmlns" [":" prefix] "=\"" namespace "\""] ">"; nothing for an empty name.
   The namespace is escaped, so a URI cannot close its quotes. */
ZelBool ZelXsdWriteStartTag(const char* name, const char* prefix, const char* ns, ZelString* output);
/* The same without ">", so that attributes can follow. */
ZelBool ZelXsdWriteStartTagOpen(const char* name, const char* prefix, const char* ns, ZelString* output);
ZelBool ZelXsdWriteEndTag(const char* name, const char* prefix, ZelString* output);
/* One attribute: " name=\"value\"", the value escaped whatever it holds, kept raw XML included,
   so that no value can end its quotes early. */
ZelBool ZelXsdWriteAttribute(const char* name, const ZelString* value, ZelString* output);

/* '"' -> &quot;  '&' -> &amp;  '<' -> &lt;  everything else as it is. */
ZelBool ZelXsdEscapeText(ZelString* output, const ZelString* text);
ZelBool ZelXsdEscapeTextLen(ZelString* output, const char* text, uint32_t length);
ZelBool ZelStringEscapeXml(const ZelString* text, ZelString* output);
/* '"' -> &quot;  '&' -> &amp;  '\'' -> &apos;  '<' -> &lt; : for values written back into quotes. */
ZelBool ZelXsdEscapeAttributeValue(ZelString* output, const ZelString* text);

#endif
