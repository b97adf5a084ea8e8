#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"

/* Names the envelope's callers use where the generated ones differ in form. */

const ZelXsdRootDescriptor& ZelPortalSoapEnvelopeRootTable = kZelPortalSoapEnvelopeRootDescriptor;

ZelSharedPtr* ZelPortalSoapEnvelopeConstruct(ZelSharedPtr* handle, const ZelSharedPtr* body, ZelAllocator* allocator)
{
    return ZelPortalSoapEnvelopeTypeConstruct(handle, body, allocator);
}

ZelBool ZelPortalSoapEnvelopeTypeSerializeUnparsed(const ZelSharedPtr* value, const char* ns, const char* nsInScope,
                                                   uint32_t options, ZelString* output)
{
    return ZelPortalSoapEnvelopeTypeUnparsedSerializeBody(value, ns, nsInScope, options, output);
}

ZelBool ZelPortalSoapEnvelopeTypeSerializeContentOnly(const ZelSharedPtr* value, const char* ns, const char* nsInScope,
                                                      uint32_t options, ZelString* output)
{
    return ZelPortalSoapEnvelopeTypeContentSerializeBody(value, ns, nsInScope, options, output);
}

ZelBool ZelPortalSoapBodyTypeSerializeContentOnly(const ZelPortalSoapBodyTypeBody* body, const char* ns,
                                                  const char* nsInScope, uint32_t options, ZelString* output)
{
    return ZelPortalSoapBodyTypeContentSerialize(&body->content, "", "", ns, nsInScope, options, output);
}

ZelBool ZelPortalSoapFaultTypeSerializeContentOnly(const ZelPortalSoapFaultTypeBody* body, const char* ns,
                                                   const char* nsInScope, uint32_t options, ZelString* output)
{
    return ZelPortalSoapFaultTypeContentSerialize(&body->content, "", "", ns, nsInScope, options, output);
}

ZelBool ZelPortalSoapBodyTypeChoiceSet(void* value, void* child, const ZelXsdParticleDescriptor* particle)
{
    return ZelXsdUnitSet(&kZelPortalSoapBodyTypeContentUnit, value, child, particle);
}

ZelBool ZelPortalSoapEnvelopeTypeAnyParticleSet(void* value, void* child)
{
    return kZelPortalSoapEnvelopeType_anyParticle.set(value, child);
}
