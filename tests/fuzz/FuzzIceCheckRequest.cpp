/* A peer's connectivity-check request over arbitrary bytes: whatever parses is checked against fixed
   local credentials and answered, with a success response when accepted and with its error response
   otherwise; responses give their mapped address. The last byte chooses whether the remote ufrag is known yet. */
#include "Zel/Ice/ZelIceBindingMessage.h"
#include "transport/ZelSocketAddress.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelDataBuffer packet;
    if (!ZelDataBufferConstruct(&packet, (uint32_t)size, allocator))
        return 0;
    if (size)
        memcpy(packet.data, data, size);
    packet.size = (uint32_t)size;

    ZelStunMessage message;
    ZelBool sendError = ZEL_FALSE;
    if (ZelStunMessageConstructFromBuffer(&message, &packet, ZEL_TRUE, &sendError, allocator) != NULL)
    {
        ZelString ufrag, password, remote;
        ZelStringConstructCStr(&ufrag, "locl", allocator);
        ZelStringConstructCStr(&password, "localpassword012345678", allocator);
        ZelStringConstructCStr(&remote, "rmte", allocator);
        ZelIceCheckRequest check;
        ZelIceCheckRequestConstruct(&check, allocator);
        ZelBool remoteKnown = size > 0 && (data[size - 1] & 1);
        ZelStunMessage answer;
        ZelSocketAddress mapped;
        (void)ZelIceReadBindingResponse(&message, &mapped);
        if (!sendError)
        {
            if (ZelIceCheckRequestParse(&check, &message, &packet, &ufrag, &password, remoteKnown ? &remote : NULL,
                                        NULL))
            {
                ZelSocketAddress source;
                ZelSocketAddressConstructFromString(&source, "192.0.2.1:4000");
                if (ZelIceBuildBindingResponse(&answer, &message, &source, &password, allocator))
                    ZelStunMessageDestruct(&answer);
                (void)ZelIceCheckRequestResolveRole(&check, ZEL_TRUE, 5);
            }
            else if (ZelIceCheckRequestBuildRefusal(&answer, &check, &message, &password, NULL, allocator))
            {
                if (check.errorCode == 0)
                {
                    fprintf(stderr, "fuzz_ice_check_request: refusal without a code\n");
                    abort();
                }
                ZelStunMessageDestruct(&answer);
            }
        }
        ZelIceCheckRequestDestruct(&check);
        ZelStringDestruct(&remote);
        ZelStringDestruct(&password);
        ZelStringDestruct(&ufrag);
        ZelStunMessageDestruct(&message);
    }
    ZelDataBufferDestruct(&packet);
    return 0;
}
