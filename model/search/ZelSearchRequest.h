#ifndef MODEL_SEARCH_ZELSEARCHREQUEST_H
#define MODEL_SEARCH_ZELSEARCHREQUEST_H

#include "model/search/ZelSearchValues.h"

/* Search requests and their results. Records fill storage that the caller gives; constructors and
   copies return the record or NULL with nothing left to destroy; an assignment returns the target
   or NULL, possibly with its first members already assigned. Nothing here logs. */

/* Search types. */
#define ZEL_SEARCH_TYPE_USER 0
#define ZEL_SEARCH_TYPE_ROOM 1
#define ZEL_SEARCH_TYPE_MESSAGE 2

/* Result statuses. */
#define ZEL_SEARCH_STATUS_FOUND 0
#define ZEL_SEARCH_STATUS_NONE 1
#define ZEL_SEARCH_STATUS_UNREADABLE 2
#define ZEL_SEARCH_STATUS_ERROR 3
#define ZEL_SEARCH_STATUS_NO_REPLY 4

/* The next id of the process-wide sequence: 1 to 0xFFFFFFFE, then 1 again; never 0 or all ones.
   Safe to call from any thread; no two calls get the same id within one round. */
uint32_t ZelSearchNextId(void);

/* One term of a basic request. */
typedef struct ZelSearchFieldValue
{
    ZelString field;
    ZelString value;
} ZelSearchFieldValue;

ZelSearchFieldValue* ZelSearchFieldValueConstructCStr(ZelSearchFieldValue* term, const char* field, const char* value,
                                                      ZelAllocator* allocator);
ZelSearchFieldValue* ZelSearchFieldValueConstructCopy(ZelSearchFieldValue* term, const ZelSearchFieldValue* source);
ZelSearchFieldValue* ZelSearchFieldValueAssign(ZelSearchFieldValue* term, const ZelSearchFieldValue* source);
void ZelSearchFieldValueDestruct(ZelSearchFieldValue* term);

template <>
struct ZelElementTraits<ZelSearchFieldValue>
    : ZelRecordElementTraits<ZelSearchFieldValue, ZelSearchFieldValueConstructCopy, ZelSearchFieldValueAssign,
                             ZelSearchFieldValueDestruct>
{
};

typedef struct ZelSearchResult
{
    ZelVector<ZelSharedPtr> fields;  /* ZelSearchFieldDescription handles, in reply order */
    ZelVector<ZelSharedPtr> records; /* ZelSearchRecord handles, in reply order */
    uint32_t total;                  /* hits the service reports for the whole query */
    int32_t status;                  /* ZEL_SEARCH_STATUS_... */
} ZelSearchResult;

typedef struct ZelSearchBasicRequest ZelSearchBasicRequest;
typedef struct ZelSearchRequest ZelSearchRequest;
/* Called once with the kept copy of the request, the result and the request's user data. */
typedef void (*ZelSearchBasicRequestCallback)(const ZelSearchBasicRequest* request, const ZelSearchResult* result,
                                              void* userData);
typedef void (*ZelSearchRequestCallback)(const ZelSearchRequest* request, const ZelSearchResult* result,
                                         void* userData);

struct ZelSearchBasicRequest
{
    uint32_t id;
    ZelString service;  /* empty when none was given */
    uint8_t serviceGiven;
    ZelVector<ZelSearchFieldValue> fields;
    int32_t searchType; /* ZEL_SEARCH_TYPE_... */
    ZelSearchBasicRequestCallback callback;
    void* userData;
};

/* A NULL fields vector gives an empty one on the allocator. */
ZelSearchBasicRequest* ZelSearchBasicRequestConstruct(ZelSearchBasicRequest* request,
                                                      const ZelVector<ZelSearchFieldValue>* fields, int32_t searchType,
                                                      ZelSearchBasicRequestCallback callback, void* userData,
                                                      ZelAllocator* allocator);
ZelSearchBasicRequest* ZelSearchBasicRequestConstructService(ZelSearchBasicRequest* request, const ZelString* service,
                                                             const ZelVector<ZelSearchFieldValue>* fields,
                                                             int32_t searchType, ZelSearchBasicRequestCallback callback,
                                                             void* userData);
/* The copy keeps the source's id. */
ZelSearchBasicRequest* ZelSearchBasicRequestConstructCopy(ZelSearchBasicRequest* request,
                                                          const ZelSearchBasicRequest* source);
ZelSearchBasicRequest* ZelSearchBasicRequestAssign(ZelSearchBasicRequest* request, const ZelSearchBasicRequest* source);
void ZelSearchBasicRequestDestruct(ZelSearchBasicRequest* request);

/* The advanced request. */
struct ZelSearchRequest
{
    uint32_t id;
    ZelString service; /* the search service, or the room of a message search; empty when none was given */
    uint8_t serviceGiven;
    ZelSharedPtr find;                    /* ZelSearchFind; the request holds one share */
    ZelVector<ZelSharedPtr> returnFields; /* ZelSearchReturnField handles */
    ZelVector<ZelSharedPtr> orderby;      /* ZelSearchOrderby handles, in order */
    int32_t searchType;
    ZelSearchRequestCallback callback;
    void* userData;
};

#define ZEL_SEARCH_NEW_ID 0xFFFFFFFFu

/* service, returnFields and orderby may be NULL (empty, on the allocator); an id of
   ZEL_SEARCH_NEW_ID takes the next one of the sequence, but only once everything else is built. */
ZelSearchRequest* ZelSearchRequestConstructWithId(ZelSearchRequest* request, const ZelString* service, uint32_t id,
                                                  const ZelSharedPtr* find, const ZelVector<ZelSharedPtr>* returnFields,
                                                  const ZelVector<ZelSharedPtr>* orderby, int32_t searchType,
                                                  ZelSearchRequestCallback callback, void* userData,
                                                  ZelAllocator* allocator);
ZelSearchRequest* ZelSearchRequestConstruct(ZelSearchRequest* request, const ZelSharedPtr* find,
                                            const ZelVector<ZelSharedPtr>* returnFields,
                                            const ZelVector<ZelSharedPtr>* orderby, int32_t searchType,
                                            ZelSearchRequestCallback callback, void* userData, ZelAllocator* allocator);
ZelSearchRequest* ZelSearchRequestConstructService(ZelSearchRequest* request, const ZelString* service,
                                                   const ZelSharedPtr* find, const ZelVector<ZelSharedPtr>* returnFields,
                                                   const ZelVector<ZelSharedPtr>* orderby, int32_t searchType,
                                                   ZelSearchRequestCallback callback, void* userData,
                                                   ZelAllocator* allocator);
ZelSearchRequest* ZelSearchRequestConstructCopy(ZelSearchRequest* request, const ZelSearchRequest* source);
/* Releases the target's old condition tree. */
ZelSearchRequest* ZelSearchRequestAssign(ZelSearchRequest* request, const ZelSearchRequest* source);
void ZelSearchRequestDestruct(ZelSearchRequest* request);

ZelSearchResult* ZelSearchResultConstruct(ZelSearchResult* result, ZelAllocator* allocator);
ZelSearchResult* ZelSearchResultConstructFull(ZelSearchResult* result, const ZelVector<ZelSharedPtr>* fields,
                                              const ZelVector<ZelSharedPtr>* records, uint32_t total, int32_t status);
ZelSearchResult* ZelSearchResultConstructCopy(ZelSearchResult* result, const ZelSearchResult* source);
ZelSearchResult* ZelSearchResultAssign(ZelSearchResult* result, const ZelSearchResult* source);
void ZelSearchResultDestruct(ZelSearchResult* result);

#endif
