#ifndef API_QUILOUSER_H
#define API_QUILOUSER_H

#include "Zel/Os/ZelString.h"

/* The user id a login token carries: the token is Base64 of NUL-terminated fields and the id is
   the second. False, with userId unchanged, for text that is not Base64, decodes to nothing, or
   whose second field is empty or does not end within the decoded bytes. */
ZelBool QuiloUserGetUserIdFromToken_(const char* token, ZelString* userId);

#endif
