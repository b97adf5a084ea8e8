#ifndef MODEL_SEARCH_ZELSEARCHSERVICE_H
#define MODEL_SEARCH_ZELSEARCHSERVICE_H

#include "Zel/Os/ZelBitVector.h"
#include "model/search/ZelSearchValues.h"

/* What is known of a search service: its forms, as get-fields queries answered them. Plain records
   with value semantics; the field-description vectors hold shared handles. Constructors and copies
   return the record or NULL with nothing left to destroy; nothing here logs. */

/* Form field types. */
#define ZEL_SEARCH_FORM_FIELD_STRING 0
#define ZEL_SEARCH_FORM_FIELD_TEXT 1
#define ZEL_SEARCH_FORM_FIELD_NUMBER 2
#define ZEL_SEARCH_FORM_FIELD_BOOLEAN 3
#define ZEL_SEARCH_FORM_FIELD_DATETIME 4
#define ZEL_SEARCH_FORM_FIELD_SET 5

/* Bits of ZelSearchService::known. */
#define ZEL_SEARCH_SERVICE_BASIC_KNOWN 0
#define ZEL_SEARCH_SERVICE_ADVANCED_KNOWN 1

typedef struct ZelSearchFormField
{
    ZelString var;   /* the key of a basic search term */
    ZelString label; /* the text shown for the field */
    ZelVector<ZelString> options;
    int32_t type; /* ZEL_SEARCH_FORM_FIELD_... */
} ZelSearchFormField;

/* var and label keep their own allocators; options are empty on the allocator. */
ZelSearchFormField* ZelSearchFormFieldConstruct(ZelSearchFormField* field, const ZelString* var, const ZelString* label,
                                                int32_t type, ZelAllocator* allocator);
ZelSearchFormField* ZelSearchFormFieldConstructCStr(ZelSearchFormField* field, const char* var, const char* label,
                                                    int32_t type, ZelAllocator* allocator);
ZelSearchFormField* ZelSearchFormFieldConstructDefault(ZelSearchFormField* field, ZelAllocator* allocator);
ZelSearchFormField* ZelSearchFormFieldConstructCopy(ZelSearchFormField* field, const ZelSearchFormField* source);
ZelSearchFormField* ZelSearchFormFieldAssign(ZelSearchFormField* field, const ZelSearchFormField* source);
void ZelSearchFormFieldDestruct(ZelSearchFormField* field);

template <>
struct ZelElementTraits<ZelSearchFormField>
    : ZelRecordElementTraits<ZelSearchFormField, ZelSearchFormFieldConstructCopy, ZelSearchFormFieldAssign,
                             ZelSearchFormFieldDestruct>
{
};

/* Response statuses. */
#define ZEL_SEARCH_FIELDS_ANSWERED 0
#define ZEL_SEARCH_FIELDS_UNREADABLE 2
#define ZEL_SEARCH_FIELDS_ERROR 3
#define ZEL_SEARCH_FIELDS_NO_ANSWER 4

/* The answer to a get-fields query; the description vectors are empty for a basic form. */
typedef struct ZelSearchFieldsResponse
{
    ZelVector<ZelSearchFormField> fields;
    ZelVector<ZelSharedPtr> returnFields;  /* ZelSearchFieldDescription handles */
    ZelVector<ZelSharedPtr> orderbyFields; /* ZelSearchFieldDescription handles */
    int32_t status;
} ZelSearchFieldsResponse;

ZelSearchFieldsResponse* ZelSearchFieldsResponseConstruct(ZelSearchFieldsResponse* response, ZelAllocator* allocator);
/* NULL description vectors give empty ones on the allocator. */
ZelSearchFieldsResponse* ZelSearchFieldsResponseConstructFull(ZelSearchFieldsResponse* response,
                                                              const ZelVector<ZelSearchFormField>* fields,
                                                              const ZelVector<ZelSharedPtr>* returnFields,
                                                              const ZelVector<ZelSharedPtr>* orderbyFields,
                                                              int32_t status, ZelAllocator* allocator);
ZelSearchFieldsResponse* ZelSearchFieldsResponseConstructCopy(ZelSearchFieldsResponse* response,
                                                              const ZelSearchFieldsResponse* source);
ZelSearchFieldsResponse* ZelSearchFieldsResponseAssign(ZelSearchFieldsResponse* response,
                                                       const ZelSearchFieldsResponse* source);
void ZelSearchFieldsResponseDestruct(ZelSearchFieldsResponse* response);

typedef struct ZelSearchService
{
    ZelAllocator* allocator;
    ZelString address; /* the key under which the service is found */
    ZelVector<ZelSearchFormField> basicFields;
    ZelVector<ZelSearchFormField> advancedFields;
    ZelVector<ZelSharedPtr> returnFields;  /* ZelSearchFieldDescription handles */
    ZelVector<ZelSharedPtr> orderbyFields; /* ZelSearchFieldDescription handles */
    ZelBitVector known;                    /* ZEL_SEARCH_SERVICE_..._KNOWN */
} ZelSearchService;

ZelSearchService* ZelSearchServiceConstruct(ZelSearchService* service, const ZelString* address,
                                            ZelAllocator* allocator);
/* Field descriptions are shared; strings and form fields are copied. */
ZelSearchService* ZelSearchServiceConstructCopy(ZelSearchService* service, const ZelSearchService* source);
/* Stops at the first member that cannot be assigned: NULL, the earlier members assigned. */
ZelSearchService* ZelSearchServiceAssign(ZelSearchService* service, const ZelSearchService* source);
void ZelSearchServiceDestruct(ZelSearchService* service);
/* Assigns the advanced form and marks it known. False when a member cannot be assigned; the
   advanced form then counts as unknown. */
ZelBool ZelSearchServiceSetAdvancedFields(ZelSearchService* service, const ZelVector<ZelSearchFormField>* fields,
                                          const ZelVector<ZelSharedPtr>* returnFields,
                                          const ZelVector<ZelSharedPtr>* orderbyFields);
/* The same for the basic form. */
ZelBool ZelSearchServiceSetBasicFields(ZelSearchService* service, const ZelVector<ZelSearchFormField>* fields);
/* Store the form a get-fields response carries; a response that is not answered (status other
   than 0) changes nothing and gives false. */
ZelBool ZelSearchServiceSetBasicForm(ZelSearchService* service, const ZelSearchFieldsResponse* response);
ZelBool ZelSearchServiceSetAdvancedForm(ZelSearchService* service, const ZelSearchFieldsResponse* response);

template <>
struct ZelElementTraits<ZelSearchService>
    : ZelRecordElementTraits<ZelSearchService, ZelSearchServiceConstructCopy, ZelSearchServiceAssign,
                             ZelSearchServiceDestruct>
{
};

inline void ZelVector_ZelSearchServiceDestruct(ZelVector<ZelSearchService>* services)
{
    ZelVectorDestruct(services);
}

/* Appends a copy of the service; false when it cannot be stored. */
inline ZelBool ZelVector_ZelSearchServicePushBack(ZelVector<ZelSearchService>* services, const ZelSearchService* service)
{
    return ZelVectorPushBack(services, service);
}

#endif
