#include "api/QuiloUser.h"

#include "Zel/Os/ZelBase64.h"

#include <string.h>

/* Alone in its unit: the token fuzz target links nothing else of the user. */
ZelBool QuiloUserGetUserIdFromToken_(const char* token, ZelString* userId)
{
    if (token == NULL)
        return ZEL_FALSE;
    ZelString decoded;
    ZelStringConstructDefault(&decoded, userId->allocator);
    ZelBool found = ZEL_FALSE;
    if (ZelBase64DecodeAppend(token, strlen(token), &decoded) && ZelStringLength(&decoded) != 0)
    {
        /* Fields are read only up to the decoded length: a token need not end its last field. */
        const char* end = decoded.data + decoded.size;
        const char* first = static_cast<const char*>(memchr(decoded.data, '\0', decoded.size));
        const char* id = first != NULL ? first + 1 : end;
        const char* idEnd = id < end ? static_cast<const char*>(memchr(id, '\0', (size_t)(end - id))) : NULL;
        if (idEnd != NULL && idEnd != id)
            found = ZelStringAssignRange(userId, id, idEnd) != NULL;
    }
    ZelStringDestruct(&decoded);
    return found;
}
