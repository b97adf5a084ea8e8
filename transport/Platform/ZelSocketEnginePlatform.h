#ifndef TRANSPORT_PLATFORM_ZELSOCKETENGINEPLATFORM_H
#define TRANSPORT_PLATFORM_ZELSOCKETENGINEPLATFORM_H

#include "Zel/Os/ZelTypes.h"

/* One watched descriptor, laid out as the system's poll record. */
typedef struct ZelPollEntry
{
    int fd;
    short events;
    short revents;
} ZelPollEntry;

/* Interest bits of an entry. After a wait the same bits mean "ready": an error or hang-up makes
 * every watched direction ready, as select() reports it, so the callback meets the error. */
#define ZEL_POLL_READ 0x001
#define ZEL_POLL_EXCEPT 0x002
#define ZEL_POLL_WRITE 0x004

/* Waits until an entry is ready or the timeout (ns; negative waits without limit) passes.
 * Answers the number of ready entries, 0 on timeout, or -1 with the errno value in *error. */
int ZelSocketEnginePlatformPoll(ZelPollEntry* entries, uint32_t count, ZelTime timeout, int* error);
ZelBool ZelSocketEnginePlatformIsInterrupt(int error);

#endif
