/*
 * Builds, copies, assigns and destroys search requests, their terms and their results in storage
 * the caller gives. Members whose construction is checked come first and are undone on failure;
 * the plain members and a request's id follow. A new basic request ends in BasicFinish_, while an
 * advanced one, copies included, passes through ZelSearchRequestConstructWithId. Copies and
 * assignments carry the source's id over instead of drawing one, so a kept copy still answers to
 * the same id. The id counter is the only state shared between calls.
 */
#include "model/search/ZelSearchRequest.h"

#include "model/ZelRecordMembers.h"

#include <atomic>

/* The next id to hand out. Requests are built on several threads, and two pending requests with
   one id would get each other's answers, so an id is taken by compare-and-exchange. */
static std::atomic<uint32_t> g_nextSearchId_{1};

uint32_t ZelSearchNextId(void)
{
    // Relaxed order is enough: the counter guards no other data, and the exchange itself keeps two
    // threads from taking the same value.
    uint32_t current = g_nextSearchId_.load(std::memory_order_relaxed);
    uint32_t id;
    // The id is worked out inside the loop because a failed exchange reloads current with what
    // another thread stored. With 0xFFFFFFFE stored, this call returns it and stores 0xFFFFFFFF;
    // the next call turns that into 1 and stores 2. All ones has to stay out because it equals
    // ZEL_SEARCH_NEW_ID, which asks for a new id instead of being one.
    do
        id = current == 0 || current == 0xFFFFFFFFu ? 1u : current;
    while (!g_nextSearchId_.compare_exchange_weak(current, id + 1u, std::memory_order_relaxed));
    // current may still hold 0 or all ones at this point, so id is returned instead.
    return id;
}

/* Only tests reach the end of the sequence this way; it has no declaration in the header. */
void ZelSearchIdSequenceSetNext(uint32_t next)
{
    // Reserved values may be stored too, as ZelSearchNextId maps them when it draws: after a store
    // of 0xFFFFFFFF the next id is 1.
    g_nextSearchId_.store(next, std::memory_order_relaxed);
}

ZelSearchFieldValue* ZelSearchFieldValueConstructCStr(ZelSearchFieldValue* term, const char* field, const char* value,
                                                      ZelAllocator* allocator)
{
    // A NULL field or value counts as empty text, so only a failed string construction makes this
    // return NULL.
    if (ZelStringConstructCStr(&term->field, field ? field : "", allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&term->value, value ? value : "", allocator) == NULL)
    {
        // The caller has nothing to destroy after NULL, so the string already built is released
        // here.
        ZelStringDestruct(&term->field);
        return NULL;
    }
    return term;
}

// Copy and assignment work from this list, while ZelSearchFieldValueDestruct names the strings
// itself. A new member that owns memory has to be added in both places.
typedef ZelRecordMembers<ZelSearchFieldValue, &ZelSearchFieldValue::field, &ZelSearchFieldValue::value>
    FieldValueMembers_;

ZelSearchFieldValue* ZelSearchFieldValueConstructCopy(ZelSearchFieldValue* term, const ZelSearchFieldValue* source)
{
    return FieldValueMembers_::ConstructCopy(term, source);
}

ZelSearchFieldValue* ZelSearchFieldValueAssign(ZelSearchFieldValue* term, const ZelSearchFieldValue* source)
{
    return FieldValueMembers_::Assign(term, source);
}

void ZelSearchFieldValueDestruct(ZelSearchFieldValue* term)
{
    ZelStringDestruct(&term->field);
    ZelStringDestruct(&term->value);
}

/* A copy of the vector, or an empty one on the allocator for NULL. */
template <typename T>
static ZelVector<T>* CopyOrEmpty_(ZelVector<T>* v, const ZelVector<T>* source, ZelAllocator* allocator)
{
    // The allocator matters only for the empty vector; the copying call isn't given one.
    return source ? ZelVectorConstructCopy(v, source) : ZelVectorConstructDefault(v, allocator);
}

/* The members after the vectors, alike in both requests. */
template <typename Request>
static Request* CopyScalars_(Request* request, const Request* source)
{
    // userData is copied as a bare pointer: both requests then point to the same object, and
    // destroying a request doesn't touch it.
    request->id = source->id;
    request->serviceGiven = source->serviceGiven;
    request->searchType = source->searchType;
    request->callback = source->callback;
    request->userData = source->userData;
    return request;
}

/* ---- basic request ---- */

static ZelSearchBasicRequest* BasicFinish_(ZelSearchBasicRequest* request,
                                           const ZelVector<ZelSearchFieldValue>* fields,
                                           ZelAllocator* allocator, uint8_t serviceGiven, int32_t searchType,
                                           ZelSearchBasicRequestCallback callback, void* userData)
{
    // The service string must already be built. If the fields fail, it is destroyed here, so both
    // callers can pass the NULL straight on.
    if (CopyOrEmpty_(&request->fields, fields, allocator) == NULL)
    {
        ZelStringDestruct(&request->service);
        return NULL;
    }
    request->serviceGiven = serviceGiven;
    request->searchType = searchType;
    request->callback = callback;
    request->userData = userData;
    // Drawn after the last step that can fail, so a failed construction uses up no id.
    request->id = ZelSearchNextId();
    return request;
}

ZelSearchBasicRequest* ZelSearchBasicRequestConstruct(ZelSearchBasicRequest* request,
                                                      const ZelVector<ZelSearchFieldValue>* fields, int32_t searchType,
                                                      ZelSearchBasicRequestCallback callback, void* userData,
                                                      ZelAllocator* allocator)
{
    // Without a service the string is still built, so destruction needs no special case.
    // serviceGiven tells this apart from a service given as empty text.
    if (ZelStringConstructDefault(&request->service, allocator) == NULL)
        return NULL;
    return BasicFinish_(request, fields, allocator, ZEL_FALSE, searchType, callback, userData);
}

ZelSearchBasicRequest* ZelSearchBasicRequestConstructService(ZelSearchBasicRequest* request, const ZelString* service,
                                                             const ZelVector<ZelSearchFieldValue>* fields,
                                                             int32_t searchType, ZelSearchBasicRequestCallback callback,
                                                             void* userData)
{
    // service must not be NULL here, unlike in the advanced request: its allocator is read below
    // and serves the fields vector when fields is NULL.
    if (ZelStringConstructCopy(&request->service, service) == NULL)
        return NULL;
    return BasicFinish_(request, fields, service->allocator, ZEL_TRUE, searchType, callback, userData);
}

// The order differs from the struct: the two members that own memory come first and the plain ones
// follow. A member missing here would be passed over by copy, assignment and destruction alike.
typedef ZelRecordMembers<ZelSearchBasicRequest, &ZelSearchBasicRequest::service,
                         &ZelSearchBasicRequest::fields, &ZelSearchBasicRequest::id,
                         &ZelSearchBasicRequest::serviceGiven, &ZelSearchBasicRequest::searchType,
                         &ZelSearchBasicRequest::callback, &ZelSearchBasicRequest::userData>
    BasicRequestMembers_;

ZelSearchBasicRequest* ZelSearchBasicRequestConstructCopy(ZelSearchBasicRequest* request,
                                                          const ZelSearchBasicRequest* source)
{
    // Goes by the member list and not through BasicFinish_, which would draw a new id.
    return BasicRequestMembers_::ConstructCopy(request, source);
}

ZelSearchBasicRequest* ZelSearchBasicRequestAssign(ZelSearchBasicRequest* request, const ZelSearchBasicRequest* source)
{
    return BasicRequestMembers_::Assign(request, source);
}

void ZelSearchBasicRequestDestruct(ZelSearchBasicRequest* request)
{
    BasicRequestMembers_::Destruct(request);
}

/* ---- advanced request ---- */

ZelSearchRequest* ZelSearchRequestConstructWithId(ZelSearchRequest* request, const ZelString* service, uint32_t id,
                                                  const ZelSharedPtr* find, const ZelVector<ZelSharedPtr>* returnFields,
                                                  const ZelVector<ZelSharedPtr>* orderby, int32_t searchType,
                                                  ZelSearchRequestCallback callback, void* userData,
                                                  ZelAllocator* allocator)
{
    // Both ways of building the string return NULL on failure, so one test covers a copied service
    // and an empty one.
    if ((service ? ZelStringConstructCopy(&request->service, service)
                 : ZelStringConstructDefault(&request->service, allocator)) == NULL)
        return NULL;
    // A NULL find gives an empty handle. Otherwise the request takes its own share of the
    // condition tree, so the caller may release its handle while the request lives on.
    if (find)
        ZelSharedPtrConstructCopy(&request->find, find);
    else
        ZelSharedPtrConstructDefault(&request->find);
    if (CopyOrEmpty_(&request->returnFields, returnFields, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&request->find);
        ZelStringDestruct(&request->service);
        return NULL;
    }
    // By now three members are built, so three are destroyed, newest first. A member built between
    // these steps needs its own line in each failing branch after it.
    if (CopyOrEmpty_(&request->orderby, orderby, allocator) == NULL)
    {
        ZelVectorDestruct(&request->returnFields);
        ZelSharedPtrDestruct(&request->find);
        ZelStringDestruct(&request->service);
        return NULL;
    }
    // Set from the pointer, not the text: an empty but non-NULL service counts as given.
    request->serviceGiven = service != NULL;
    request->searchType = searchType;
    request->callback = callback;
    request->userData = userData;
    // An id of 7 stays 7, while 0xFFFFFFFF is replaced by the next of the sequence, so no finished
    // request carries the marker itself.
    request->id = id == ZEL_SEARCH_NEW_ID ? ZelSearchNextId() : id;
    return request;
}

ZelSearchRequest* ZelSearchRequestConstruct(ZelSearchRequest* request, const ZelSharedPtr* find,
                                            const ZelVector<ZelSharedPtr>* returnFields,
                                            const ZelVector<ZelSharedPtr>* orderby, int32_t searchType,
                                            ZelSearchRequestCallback callback, void* userData, ZelAllocator* allocator)
{
    return ZelSearchRequestConstructWithId(request, NULL, ZEL_SEARCH_NEW_ID, find, returnFields, orderby, searchType,
                                           callback, userData, allocator);
}

ZelSearchRequest* ZelSearchRequestConstructService(ZelSearchRequest* request, const ZelString* service,
                                                   const ZelSharedPtr* find, const ZelVector<ZelSharedPtr>* returnFields,
                                                   const ZelVector<ZelSharedPtr>* orderby, int32_t searchType,
                                                   ZelSearchRequestCallback callback, void* userData,
                                                   ZelAllocator* allocator)
{
    // A NULL service is accepted here too and gives the same kind of request as
    // ZelSearchRequestConstruct.
    return ZelSearchRequestConstructWithId(request, service, ZEL_SEARCH_NEW_ID, find, returnFields, orderby,
                                           searchType, callback, userData, allocator);
}

ZelSearchRequest* ZelSearchRequestConstructCopy(ZelSearchRequest* request, const ZelSearchRequest* source)
{
    // source->id passes through unchanged, because a built request never holds ZEL_SEARCH_NEW_ID.
    if (ZelSearchRequestConstructWithId(request, &source->service, source->id, &source->find, &source->returnFields,
                                        &source->orderby, source->searchType, source->callback, source->userData,
                                        source->service.allocator) == NULL)
        return NULL;
    // The service pointer passed above is never NULL, so the call has set serviceGiven to 1 even
    // for a source that had no service; this puts the source's value back.
    request->serviceGiven = source->serviceGiven;
    return request;
}

ZelSearchRequest* ZelSearchRequestAssign(ZelSearchRequest* request, const ZelSearchRequest* source)
{
    // The plain members go last. If returnFields fails, say, service and find have already been
    // assigned, while id, callback and userData are still the target's own.
    if (ZelStringAssign(&request->service, &source->service) == NULL)
        return NULL;
    ZelSharedPtrAssign(&request->find, &source->find);
    if (ZelVectorAssign(&request->returnFields, &source->returnFields) == NULL ||
        ZelVectorAssign(&request->orderby, &source->orderby) == NULL)
        return NULL;
    return CopyScalars_(request, source);
}

void ZelSearchRequestDestruct(ZelSearchRequest* request)
{
    // Reverse of the order in ZelSearchRequestConstructWithId, as in its failing branches.
    ZelVectorDestruct(&request->orderby);
    ZelVectorDestruct(&request->returnFields);
    ZelSharedPtrDestruct(&request->find);
    ZelStringDestruct(&request->service);
}

/* ---- result ---- */

ZelSearchResult* ZelSearchResultConstruct(ZelSearchResult* result, ZelAllocator* allocator)
{
    ZelVectorConstructDefault(&result->fields, allocator);
    ZelVectorConstructDefault(&result->records, allocator);
    result->total = 0;
    // An empty result starts as found; a caller with another outcome to report has to set the
    // status itself.
    result->status = ZEL_SEARCH_STATUS_FOUND;
    return result;
}

ZelSearchResult* ZelSearchResultConstructFull(ZelSearchResult* result, const ZelVector<ZelSharedPtr>* fields,
                                              const ZelVector<ZelSharedPtr>* records, uint32_t total, int32_t status)
{
    // Both vectors are handed on without the NULL test of CopyOrEmpty_, so pass an empty vector,
    // not NULL, when there are no rows.
    if (ZelVectorConstructCopy(&result->fields, fields) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&result->records, records) == NULL)
    {
        ZelVectorDestruct(&result->fields);
        return NULL;
    }
    // Taken as given and not compared with the number of records: a total of 250 beside 20 records
    // is a valid result.
    result->total = total;
    result->status = status;
    return result;
}

// Copy and assignment use this list, but ZelSearchResultDestruct names the two vectors itself, so
// another member that owns memory belongs in both.
typedef ZelRecordMembers<ZelSearchResult, &ZelSearchResult::fields, &ZelSearchResult::records,
                         &ZelSearchResult::total, &ZelSearchResult::status>
    ResultMembers_;

ZelSearchResult* ZelSearchResultConstructCopy(ZelSearchResult* result, const ZelSearchResult* source)
{
    return ResultMembers_::ConstructCopy(result, source);
}

ZelSearchResult* ZelSearchResultAssign(ZelSearchResult* result, const ZelSearchResult* source)
{
    return ResultMembers_::Assign(result, source);
}

void ZelSearchResultDestruct(ZelSearchResult* result)
{
    ZelVectorDestruct(&result->fields);
    ZelVectorDestruct(&result->records);
}
