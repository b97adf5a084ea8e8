#ifndef SCHEMAS_PROTOCOL_TESTS_ZELPROTOCOLTESTROOT_H
#define SCHEMAS_PROTOCOL_TESTS_ZELPROTOCOLTESTROOT_H

/* Documents whose root is one protocol type other than the header info, for tests and fuzz targets
   only. The binding parses header infos alone, and the other types reach it only inside the
   schemas that embed them; a root built here over a type's own descriptors reads and writes the
   type as those schemas do, without the binding exporting an entry point nobody else needs. */

#include "schemas/Protocol/ZelSchemaProtocol.h"
#include "xml/ZelXsdBinding.h"

template <const ZelXsdBindingUnit* U>
class ZelProtocolTestRoot
{
  public:
    ZelProtocolTestRoot(const char* name, const ZelXsdTypeReference* type)
        : name_(name), element_{name, ZelXsdNameHash(name), ZEL_PROTOCOL_NAMESPACE, 0, "", 0u, type},
          particle_{ZEL_XSD_PARTICLE_ELEMENT,
                    ZEL_PROTOCOL_NAMESPACE,
                    1,
                    1,
                    0,
                    ZelXsdHolderCreate_<U>,
                    ZelXsdHolderDestroy,
                    ZelXsdHolderSet,
                    &element_,
                    NULL,
                    NULL,
                    NULL,
                    NULL,
                    NULL,
                    NULL},
          cell_(&particle_)
    {
    }
    /* The cell points into the object. */
    ZelProtocolTestRoot(const ZelProtocolTestRoot&) = delete;
    ZelProtocolTestRoot& operator=(const ZelProtocolTestRoot&) = delete;

    ZelSharedPtr* Parse(const void* data, size_t length, ZelAllocator* allocator) const
    {
        return ZelXsdBindingParseBuffer(&cell_, data, length, allocator);
    }
    ZelSharedPtr* ParseCStr(const char* text, ZelAllocator* allocator) const
    {
        return ZelXsdBindingParseBufferCStr(&cell_, text, allocator);
    }
    /* The element declares the protocol namespace, as a document's root does. */
    ZelBool WriteDocument(const ZelSharedPtr* value, uint32_t shortNames, ZelString* output) const
    {
        return ZelXsdWriteType(U, value, name_, "", ZEL_PROTOCOL_NAMESPACE, ZEL_PROTOCOL_NAMESPACE,
                               shortNames, output);
    }
    static void FreeParseResult(ZelSharedPtr* result) { ZelXsdBindingDelete(result); }

  private:
    const char* name_;
    ZelXsdElementDescriptor element_;
    ZelXsdParticleDescriptor particle_;
    ZelXsdRootCell cell_;
};

/* Under the element names the embedding schemas give these types. */
inline const ZelProtocolTestRoot<&kZelProtocolSourceUnit> kZelProtocolTestSourceRoot{
    "source", &kZelProtocolSourceTypeRef};
inline const ZelProtocolTestRoot<&kZelProtocolShowParametersUnit> kZelProtocolTestShowParametersRoot{
    "params", &kZelProtocolShowParametersTypeRef};
inline const ZelProtocolTestRoot<&kZelProtocolPropertyUnit> kZelProtocolTestPropertyRoot{
    "properties", &kZelProtocolPropertyTypeRef};
inline const ZelProtocolTestRoot<&kZelProtocolResolutionUnit> kZelProtocolTestResolutionRoot{
    "windowSize", &kZelProtocolResolutionTypeRef};
inline const ZelProtocolTestRoot<&kZelProtocolRemoteControlUnit> kZelProtocolTestRemoteControlRoot{
    "rc", &kZelProtocolRemoteControlTypeRef};

#endif
