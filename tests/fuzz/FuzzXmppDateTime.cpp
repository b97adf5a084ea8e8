/* Date-time texts over arbitrary bytes: an accepted text prints, and what is printed reads back as the
   same whole second. */
#include "schemas/XmppDelay/ZelSchemaXmppDelay.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int64_t time = 0;
    if (ZelXmppDateTimeFromString(&time, text.c_str()) == NULL)
        return 0;
    char printed[32];
    if (ZelXmppDateTimeToString(time, printed, sizeof printed) >= sizeof printed)
        abort();
    int64_t again = 0;
    if (time >= 0 &&
        (ZelXmppDateTimeFromString(&again, printed) == NULL || again != time - time % 1000000000))
    {
        fprintf(stderr, "fuzz_xmpp_date_time: %s printed as %s reads back as %lld\n", text.c_str(), printed,
                (long long)again);
        abort();
    }
    return 0;
}
