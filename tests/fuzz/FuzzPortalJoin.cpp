/* The conference manager's router address as the join dispatcher reads it: any bytes must give
   exactly one answer to the manager, and an accepted join only with a SCIP conference URI whose
   participant URI names the same transport. */
#include "portal/ZelPortalSession.h"
#include "signaling/ZelScipUri.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Turns the input into the address of a join event and dispatches it on a session whose client
// calls and join callback are fakes. Answer_ counts the replies in this counter, Join_ inspects
// the URIs the dispatcher made, and the entry point then requires a count of exactly one.
static int answers_ = 0;

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_portal_join: %s\n", what);
        abort();
    }
}

static ZelBool ParticipantId_(ZelCsEpClient*, ZelString* id)
{
    return ZelStringAssignCStr(id, "pid") != NULL;
}

static ZelBool Answer_(ZelCsEpClient*, const ZelCsEmcpClientCommand*, ZelBool)
{
    ++answers_;
    return ZEL_TRUE;
}

// Runs only when the dispatcher goes as far as joining; an address refused earlier never gets here
// but still has to be answered.
static ZelBool Join_(ZelPortalSession*, const ZelUri* conference, const ZelPortalSessionJoinEvent*,
                     const ZelUri* participant, const ZelString*, ZelBool, void*)
{
    ZelScipUri conf, part;
    Check_(ZelScipUriConstructFromUri(&conf, conference, ZelAllocatorGetDefault()) != NULL,
           "conference URI not SCIP");
    Check_(ZelScipUriConstructFromUri(&part, participant, ZelAllocatorGetDefault()) != NULL,
           "participant URI not SCIP");
    Check_(ZelStringEqual(&conf.transport, &part.transport), "transports differ");
    ZelScipUriDestruct(&part);
    ZelScipUriDestruct(&conf);
    return ZEL_TRUE;
}

// Answer_ fills two slots, so a reply through either one counts. A dispatch path that comes to
// need one of the NULL slots needs a fake here too.
static const ZelPortalSessionEpClientCalls kCalls_ = {
    ParticipantId_, Answer_, Answer_, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and kept for the whole process; the reference counted here is not
    // given up.
    static ZelPortalSessionRecord* session = []
    {
        ZelPortalSessionSetEpClientCalls(&kCalls_);
        ZelPortalSessionRecord* s = new ZelPortalSessionRecord();
        s->allocator = ZelAllocatorGetDefault();
        s->refCount.store(1);
        ZelMutexConstruct(&s->lock);
        s->callbacks.join = Join_;
        s->epClient = reinterpret_cast<ZelCsEpClient*>(s); /* never dereferenced by the fakes */
        return s;
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    ZelString address;
    // The address ends at the first NUL byte of the input: "ab", 0, "cd" is read as "ab".
    if (ZelStringConstructCStr(&address, text.c_str(), ZelAllocatorGetDefault()) == NULL)
        return 0;
    ZelPortalSessionEvent* event =
        ZelPortalSessionJoinEventConstruct_(NULL, NULL, NULL, &address, NULL, ZelAllocatorGetDefault());
    // The event is dispatched after this, so it must not depend on this string any more.
    ZelStringDestruct(&address);
    if (event == NULL)
        return 0;
    // The counter outlives an input; without the reset the second dispatched event would end with
    // a count of two.
    answers_ = 0;
    DispatchOneEvent_(session, event);
    ZelPortalSessionEventDestroy_(event);
    Check_(answers_ == 1, "not exactly one answer");
    return 0;
}
