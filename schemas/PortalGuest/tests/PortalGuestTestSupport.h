#ifndef SCHEMAS_PORTALGUEST_TESTS_PORTALGUESTTESTSUPPORT_H
#define SCHEMAS_PORTALGUEST_TESTS_PORTALGUESTTESTSUPPORT_H

#include "schemas/PortalGuest/ZelSchemaPortalGuest.h"

#include "tests/support/SchemaTestSupport.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

/* Helpers shared by the guest service's binding tests. */

#define PG_NS_ ZEL_PORTAL_GUEST_NS
#define PG_DECLARE_ " xmlns=\"" ZEL_PORTAL_GUEST_NS "\""

inline const char* PortalGuestSchema()
{
    return QUILO_SCHEMA_DIR "/PortalGuest.xsd";
}

inline int32_t PortalGuestUseCount(const ZelSharedPtr* handle)
{
    return handle->refCount == NULL ? 0 : handle->refCount->useCount.load();
}

/* Runs a Python helper with the Debian interpreter, which holds python3-zeep and python3-xmlschema
   even where another python3 comes first; answers its exit status and appends what it printed. */
inline int PortalGuestPython(const std::string& arguments, std::string* printed)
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

inline std::string PortalGuestReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#endif
