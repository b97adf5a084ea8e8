/*
 * Writes the conference element and the bare text of a selected participant, and holds 2 as the
 * package's current version. A package with no body, no attributes or no version set is not
 * current.
 */
#include "schemas/ZelSelectedParticipantPackage/ZelSchemaZelSelectedParticipantPackage.h"

ZelBool ZelSelPartPkgConferenceSerialize(const ZelString* conference, const char*, const char* nsInScope,
                                         uint32_t options, ZelString* output)
{
    // The namespace is declared only when the one in scope differs from this schema's own.
    const char* ns = ZelXsdNamespaceToDeclare(nsInScope, ZEL_SEL_PART_PKG_NAMESPACE);
    // Only the low byte of options picks the name: 1 gives c, while 0x100 still gives conference.
    // The full value is passed on.
    return ZelStringConvC2Xml(conference, (options & 0xFFu) ? "c" : "conference", "", ns, ZEL_SEL_PART_PKG_NAMESPACE,
                              options, output);
}

ZelBool ZelSelPartPkgSelectedParticipantSerializeContent(const ZelString* text, const char* ns, const char* nsInScope,
                                                         uint32_t options, ZelString* output)
{
    return ZelStringConvC2Xml(text, "", "", ns, nsInScope, options, output);
}

uint32_t ZelSelPartPkgSelectedParticipantPackageCurrentVersion(void)
{
    return 2;
}

ZelBool ZelSelPartPkgSelectedParticipantPackageIsCurrentVersion(const ZelSharedPtr* package)
{
    if (package == NULL || package->object == NULL)
        return ZEL_FALSE;
    const auto* body = static_cast<const ZelSelPartPkgSelectedParticipantPackageBody*>(package->object);
    const auto* attrs = static_cast<const ZelSelPartPkgSelectedParticipantPackageAttrsBody*>(body->attrs.object);
    return attrs != NULL && (attrs->presence & 1u) != 0 && attrs->version == 2;
}
