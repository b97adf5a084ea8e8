/* Answers over arbitrary bytes into the contact and search processing, as if each had been asked
   for: roster results and pushes, vCards, basic and advanced field queries and searches. Byte 0
   chooses the processing; the rest is the iq. Nothing is connected, so nothing is sent. */
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppContactManagement.h"
#include "xmpp/ZelXmppSearchManagement.h"

#include <stdlib.h>

#include <string>

namespace
{
void Fields_(const ZelString*, const ZelVector<ZelSearchFormField>*, int32_t, void*) {}
void AdvancedFields_(const ZelString*, int32_t, const ZelSearchFieldsResponse*, void*) {}
void Searched_(const ZelSearchBasicRequest*, const ZelSearchResult*, void*) {}
void AdvancedSearched_(const ZelSearchRequest*, const ZelSearchResult*, void*) {}

/* A pending entry of transaction 1, as a sent request leaves it. */
void PendFields_(ZelXmppSearchManagement* m, uint32_t advanced, ZelAllocator* a)
{
    // The allocation runs no constructor, so the fields are filled in by hand. The map stores the
    // bare pointer, and nothing in this function frees the entry.
    auto* r = static_cast<ZelXmppSearchFieldRequest*>(ZelAllocatorAllocate(a, sizeof(ZelXmppSearchFieldRequest)));
    ZelStringConstructCStr(&r->service, "vjud.localhost", a);
    r->transaction = 1;
    r->advanced = advanced;
    r->kind = 0;
    r->callback = Fields_;
    r->advancedCallback = AdvancedFields_;
    r->userData = NULL;
    // The key must equal both r->transaction and the 1 handed to the callbacks below, or the
    // answer would not match this entry.
    ZelHashMapEntry<uint32_t, ZelXmppSearchFieldRequest*> e = {1, r};
    ZelHashMapInsert(&m->pendingFieldRequests, &e);
}

// Builds only one of the two requests: s->request when advanced is set, s->basic otherwise. The
// flag must therefore agree with the callback that the caller runs next.
void PendSearch_(ZelXmppSearchManagement* m, uint8_t advanced, ZelAllocator* a)
{
    auto* s = static_cast<ZelXmppSearchEntry*>(ZelAllocatorAllocate(a, sizeof(ZelXmppSearchEntry)));
    s->transaction = 1;
    s->id = 7;
    s->advanced = advanced;
    ZelString service;
    ZelStringConstructCStr(&service, "vjud.localhost", a);
    if (advanced)
        ZelSearchRequestConstructService(&s->request, &service, NULL, NULL, NULL, 0, AdvancedSearched_, NULL, a);
    else
        ZelSearchBasicRequestConstructService(&s->basic, &service, NULL, 0, Searched_, NULL);
    ZelStringDestruct(&service);
    ZelHashMapEntry<uint32_t, ZelXmppSearchEntry*> e = {1, s};
    ZelHashMapInsert(&m->pendingSearches, &e);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Initialized once per process, on the first input; if that fails, each input returns without
    // doing anything.
    static const bool initialized = ZelSignalingInitialize();
    if (!initialized || size < 1)
        return 0;
    ZelAllocator* a = ZelAllocatorGetDefault();
    // The copy gives the text the terminating zero that the fuzzer's bytes do not promise. With a
    // single input byte the text is empty.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    ZelSharedPtr* iq = ZelXmppClientIqParseCStr(text.c_str(), 0, a);
    // Text that is not an iq leaves before the managers exist, so there is nothing to destruct
    // here.
    if (iq == NULL)
        return 0;
    // Both managers are built anew for each parsed iq, whichever one the case uses, so no roster
    // or pending entry carries over to the next input.
    ZelXmppContactManagement contacts;
    ZelXmppSearchManagement search;
    if (ZelXmppContactManagementConstruct(&contacts, NULL, NULL, a) == NULL)
        abort();
    if (ZelXmppSearchManagementConstruct(&search, NULL, NULL, NULL, a) == NULL)
        abort();
    // The remainder is 0 to 5, so default stands for 5 alone: a first byte of 11 gives an advanced
    // search, 99 gives 3, the advanced field query.
    switch (data[0] % 6)
    {
    case 0:
        ZelXmppContactManagementOnRosterResponse(&contacts, iq);
        // The push goes to the same manager after the response, so it meets whatever contacts the
        // response left there.
        ZelXmppContactManagementProcessRosterPush(&contacts, iq);
        break;
    case 1:
        ZelXmppContactManagementOnVCardResponse(&contacts, 1, iq);
        break;
    case 2:
        // The entry has to be pending before the callback runs, since the callback is given only
        // the transaction number and the iq.
        PendFields_(&search, 0, a);
        ZelXmppSearchManagementGetFieldsCallback_(&search, 1, iq);
        break;
    case 3:
        PendFields_(&search, 1, a);
        ZelXmppSearchManagementGetFieldsAdvancedCallback_(&search, 1, iq);
        break;
    case 4:
        PendSearch_(&search, 0, a);
        ZelXmppSearchManagementSendRequestCallback_(&search, 1, iq);
        break;
    default:
        PendSearch_(&search, 1, a);
        ZelXmppSearchManagementSendRequestAdvancedCallback_(&search, 1, iq);
        break;
    }
    ZelXmppSearchManagementDestruct(&search);
    ZelXmppContactManagementDestruct(&contacts);
    // Deleted last, so the iq outlives both managers that may have been handed it.
    ZelXmppClientIqDelete(iq);
    return 0;
}
