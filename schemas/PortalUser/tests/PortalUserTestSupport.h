#ifndef SCHEMAS_PORTALUSER_TESTS_PORTALUSERTESTSUPPORT_H
#define SCHEMAS_PORTALUSER_TESTS_PORTALUSERTESTSUPPORT_H

#include "schemas/PortalUser/ZelSchemaPortalUser.h"

#include "Zel/Os/ZelSharedPtr.h"
#include "tests/support/SchemaTestSupport.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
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
    return handle->refCount == NULL ? 0 : handle->refCount->useCount.load();
}

inline std::string PortalUserText(const ZelString* s)
{
    return s == NULL ? std::string("<absent>") : TestText(s);
}

/* A type value written as its own element, declaring the namespace as a document root does. */
template <typename Writer>
std::string PortalUserWritten(Writer writer, const ZelSharedPtr* value, const char* name,
                              const char* nsInScope = "")
{
    return TestWritten([&](ZelString* out) { return writer(value, name, "", PU_NS_, nsInScope, 0, out); });
}

/* Runs a Python helper with the Debian interpreter, which holds python3-zeep and python3-xmlschema
   even where another python3 comes first; answers its exit status and appends what it printed. */
inline int PortalUserPython(const std::string& arguments, std::string* printed)
{
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command = python + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == NULL)
        return -1;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != NULL)
        *printed += line;
    return pclose(pipe);
}

inline std::string PortalUserReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#endif
