#ifndef SCHEMAS_PORTALUSER_TESTS_PORTALUSERTESTSUPPORT_H
#define SCHEMAS_PORTALUSER_TESTS_PORTALUSERTESTSUPPORT_H

#include "schemas/PortalUser/ZelSchemaPortalUser.h"

#include "Zel/Os/ZelSharedPtr.h"
#include "tests/support/SchemaRoundTrips.h"

#include <string>

/* Helpers shared by the user service's binding tests. */

#define PU_NS_ ZEL_PORTAL_USER_NS
#define PU_DECLARE_ " xmlns=\"" ZEL_PORTAL_USER_NS "\""

inline const char* PortalUserSchema()
{
    return QUILO_SCHEMA_DIR "/PortalUser.xsd";
}

inline int32_t PortalUserUseCount(const ZelSharedPtr* handle)
{
    return SchemaTestUseCount(handle);
}

inline std::string PortalUserText(const ZelString* s)
{
    return s == NULL ? std::string("<absent>") : TestText(s);
}

/* A type value written as its own element, declaring the namespace as a document root does: its
   element writer puts the namespace in scope for the children too. */
template <typename Writer>
std::string PortalUserWritten(Writer writer, const ZelSharedPtr* value, const char* name,
                              const char* nsInScope = PU_NS_)
{
    return TestWritten([&](ZelString* out) { return writer(value, name, "", PU_NS_, nsInScope, 0, out); });
}

inline int PortalUserPython(const std::string& arguments, std::string* printed)
{
    return SchemaTestPython(arguments, printed);
}

inline std::string PortalUserReadFile(const std::string& path)
{
    return SchemaTestReadFile(path);
}

#endif
