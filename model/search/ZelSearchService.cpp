#include "model/search/ZelSearchService.h"

/* ---- form fields ---- */

static ZelSearchFormField* FormFieldFinish_(ZelSearchFormField* field, int32_t type, ZelAllocator* allocator)
{
    ZelVectorConstructDefault(&field->options, allocator);
    field->type = type;
    return field;
}

ZelSearchFormField* ZelSearchFormFieldConstruct(ZelSearchFormField* field, const ZelString* var, const ZelString* label,
                                                int32_t type, ZelAllocator* allocator)
{
    if (ZelStringConstructCopy(&field->var, var) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&field->label, label) == NULL)
    {
        ZelStringDestruct(&field->var);
        return NULL;
    }
    return FormFieldFinish_(field, type, allocator);
}

ZelSearchFormField* ZelSearchFormFieldConstructCStr(ZelSearchFormField* field, const char* var, const char* label,
                                                    int32_t type, ZelAllocator* allocator)
{
    if (ZelStringConstructCStr(&field->var, var ? var : "", allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&field->label, label ? label : "", allocator) == NULL)
    {
        ZelStringDestruct(&field->var);
        return NULL;
    }
    return FormFieldFinish_(field, type, allocator);
}

ZelSearchFormField* ZelSearchFormFieldConstructDefault(ZelSearchFormField* field, ZelAllocator* allocator)
{
    return ZelSearchFormFieldConstructCStr(field, "", "", ZEL_SEARCH_FORM_FIELD_STRING, allocator);
}

ZelSearchFormField* ZelSearchFormFieldConstructCopy(ZelSearchFormField* field, const ZelSearchFormField* source)
{
    if (ZelStringConstructCopy(&field->var, &source->var) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&field->label, &source->label) == NULL)
    {
        ZelStringDestruct(&field->var);
        return NULL;
    }
    if (ZelVectorConstructCopy(&field->options, &source->options) == NULL)
    {
        ZelStringDestruct(&field->label);
        ZelStringDestruct(&field->var);
        return NULL;
    }
    field->type = source->type;
    return field;
}

ZelSearchFormField* ZelSearchFormFieldAssign(ZelSearchFormField* field, const ZelSearchFormField* source)
{
    if (ZelStringAssign(&field->var, &source->var) == NULL || ZelStringAssign(&field->label, &source->label) == NULL ||
        ZelVectorAssign(&field->options, &source->options) == NULL)
        return NULL;
    field->type = source->type;
    return field;
}

void ZelSearchFormFieldDestruct(ZelSearchFormField* field)
{
    ZelVectorDestruct(&field->options);
    ZelStringDestruct(&field->label);
    ZelStringDestruct(&field->var);
}

/* ---- get-fields responses ---- */

template <typename T>
static ZelVector<T>* CopyOrEmpty_(ZelVector<T>* v, const ZelVector<T>* source, ZelAllocator* allocator)
{
    return source ? ZelVectorConstructCopy(v, source) : ZelVectorConstructDefault(v, allocator);
}

ZelSearchFieldsResponse* ZelSearchFieldsResponseConstruct(ZelSearchFieldsResponse* response, ZelAllocator* allocator)
{
    return ZelSearchFieldsResponseConstructFull(response, NULL, NULL, NULL, ZEL_SEARCH_FIELDS_ANSWERED, allocator);
}

ZelSearchFieldsResponse* ZelSearchFieldsResponseConstructFull(ZelSearchFieldsResponse* response,
                                                              const ZelVector<ZelSearchFormField>* fields,
                                                              const ZelVector<ZelSharedPtr>* returnFields,
                                                              const ZelVector<ZelSharedPtr>* orderbyFields,
                                                              int32_t status, ZelAllocator* allocator)
{
    if (CopyOrEmpty_(&response->fields, fields, allocator) == NULL)
        return NULL;
    if (CopyOrEmpty_(&response->returnFields, returnFields, allocator) == NULL)
    {
        ZelVectorDestruct(&response->fields);
        return NULL;
    }
    if (CopyOrEmpty_(&response->orderbyFields, orderbyFields, allocator) == NULL)
    {
        ZelVectorDestruct(&response->returnFields);
        ZelVectorDestruct(&response->fields);
        return NULL;
    }
    response->status = status;
    return response;
}

ZelSearchFieldsResponse* ZelSearchFieldsResponseConstructCopy(ZelSearchFieldsResponse* response,
                                                              const ZelSearchFieldsResponse* source)
{
    return ZelSearchFieldsResponseConstructFull(response, &source->fields, &source->returnFields,
                                                &source->orderbyFields, source->status, source->fields.allocator);
}

ZelSearchFieldsResponse* ZelSearchFieldsResponseAssign(ZelSearchFieldsResponse* response,
                                                       const ZelSearchFieldsResponse* source)
{
    if (ZelVectorAssign(&response->fields, &source->fields) == NULL ||
        ZelVectorAssign(&response->returnFields, &source->returnFields) == NULL ||
        ZelVectorAssign(&response->orderbyFields, &source->orderbyFields) == NULL)
        return NULL;
    response->status = source->status;
    return response;
}

void ZelSearchFieldsResponseDestruct(ZelSearchFieldsResponse* response)
{
    ZelVectorDestruct(&response->orderbyFields);
    ZelVectorDestruct(&response->returnFields);
    ZelVectorDestruct(&response->fields);
}

/* ---- services ---- */

ZelSearchService* ZelSearchServiceConstruct(ZelSearchService* service, const ZelString* address,
                                            ZelAllocator* allocator)
{
    if (ZelStringConstructCopy(&service->address, address) == NULL)
        return NULL;
    ZelVectorConstructDefault(&service->basicFields, allocator);
    ZelVectorConstructDefault(&service->advancedFields, allocator);
    ZelVectorConstructDefault(&service->returnFields, allocator);
    ZelVectorConstructDefault(&service->orderbyFields, allocator);
    ZelBitVectorConstructDefault(&service->known, allocator);
    service->allocator = allocator;
    return service;
}

ZelSearchService* ZelSearchServiceConstructCopy(ZelSearchService* service, const ZelSearchService* source)
{
    if (ZelStringConstructCopy(&service->address, &source->address) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&service->basicFields, &source->basicFields) == NULL)
        goto address;
    if (ZelVectorConstructCopy(&service->advancedFields, &source->advancedFields) == NULL)
        goto basic;
    if (ZelVectorConstructCopy(&service->returnFields, &source->returnFields) == NULL)
        goto advanced;
    if (ZelVectorConstructCopy(&service->orderbyFields, &source->orderbyFields) == NULL)
        goto returned;
    if (ZelBitVectorConstructCopy(&service->known, &source->known) == NULL)
        goto ordered;
    service->allocator = source->allocator;
    return service;
ordered:
    ZelVectorDestruct(&service->orderbyFields);
returned:
    ZelVectorDestruct(&service->returnFields);
advanced:
    ZelVectorDestruct(&service->advancedFields);
basic:
    ZelVectorDestruct(&service->basicFields);
address:
    ZelStringDestruct(&service->address);
    return NULL;
}

ZelSearchService* ZelSearchServiceAssign(ZelSearchService* service, const ZelSearchService* source)
{
    if (ZelStringAssign(&service->address, &source->address) == NULL ||
        ZelVectorAssign(&service->basicFields, &source->basicFields) == NULL ||
        ZelVectorAssign(&service->advancedFields, &source->advancedFields) == NULL ||
        ZelVectorAssign(&service->returnFields, &source->returnFields) == NULL ||
        ZelVectorAssign(&service->orderbyFields, &source->orderbyFields) == NULL ||
        ZelBitVectorAssign(&service->known, &source->known) == NULL)
        return NULL;
    service->allocator = source->allocator;
    return service;
}

void ZelSearchServiceDestruct(ZelSearchService* service)
{
    ZelBitVectorDestruct(&service->known);
    ZelVectorDestruct(&service->orderbyFields);
    ZelVectorDestruct(&service->returnFields);
    ZelVectorDestruct(&service->advancedFields);
    ZelVectorDestruct(&service->basicFields);
    ZelStringDestruct(&service->address);
}

ZelBool ZelSearchServiceSetAdvancedFields(ZelSearchService* service, const ZelVector<ZelSearchFormField>* fields,
                                          const ZelVector<ZelSharedPtr>* returnFields,
                                          const ZelVector<ZelSharedPtr>* orderbyFields)
{
    /* A form assigned only in part is not the service's form: it must not count as known. */
    if (ZelVectorAssign(&service->advancedFields, fields) == NULL ||
        ZelVectorAssign(&service->returnFields, returnFields) == NULL ||
        ZelVectorAssign(&service->orderbyFields, orderbyFields) == NULL)
    {
        ZelBitVectorUnset(&service->known, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN);
        return ZEL_FALSE;
    }
    return ZelBitVectorSet(&service->known, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN);
}

ZelBool ZelSearchServiceSetBasicFields(ZelSearchService* service, const ZelVector<ZelSearchFormField>* fields)
{
    if (ZelVectorAssign(&service->basicFields, fields) == NULL)
    {
        ZelBitVectorUnset(&service->known, ZEL_SEARCH_SERVICE_BASIC_KNOWN);
        return ZEL_FALSE;
    }
    return ZelBitVectorSet(&service->known, ZEL_SEARCH_SERVICE_BASIC_KNOWN);
}

ZelBool ZelSearchServiceSetBasicForm(ZelSearchService* service, const ZelSearchFieldsResponse* response)
{
    return response->status == ZEL_SEARCH_FIELDS_ANSWERED && ZelSearchServiceSetBasicFields(service, &response->fields);
}

ZelBool ZelSearchServiceSetAdvancedForm(ZelSearchService* service, const ZelSearchFieldsResponse* response)
{
    return response->status == ZEL_SEARCH_FIELDS_ANSWERED &&
           ZelSearchServiceSetAdvancedFields(service, &response->fields, &response->returnFields,
                                             &response->orderbyFields);
}
