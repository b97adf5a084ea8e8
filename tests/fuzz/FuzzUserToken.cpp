/* The login token reader over arbitrary text: it either finds an id that is the second field of
   the decoded bytes, with no NUL inside, or leaves the output as it was. */
#include "api/QuiloUser.h"
#include "Zel/Os/ZelBase64.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_user_token: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string token(reinterpret_cast<const char*>(data), size);
    ZelString id;
    ZelStringConstructCStr(&id, "unchanged", ZelAllocatorGetDefault());
    if (QuiloUserGetUserIdFromToken_(token.c_str(), &id))
    {
        std::string found(ZelStringCStr(&id), ZelStringLength(&id));
        Check_(!found.empty() && found.find('\0') == std::string::npos, "empty id or NUL inside");
        ZelString decoded;
        ZelStringConstructDefault(&decoded, ZelAllocatorGetDefault());
        Check_(ZelBase64DecodeAppend(token.c_str(), token.size(), &decoded) != 0, "an id from text that did not decode");
        std::string bytes(decoded.data, decoded.size);
        size_t first = bytes.find('\0');
        Check_(first != std::string::npos && bytes.compare(first + 1, found.size() + 1, found + '\0') == 0,
               "the id is not the second field");
        ZelStringDestruct(&decoded);
    }
    else
        Check_(std::string(ZelStringCStr(&id)) == "unchanged", "a refused token changed the output");
    ZelStringDestruct(&id);
    return 0;
}
