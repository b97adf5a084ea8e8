/*
 * Keeps what is known about a search service: its address, its basic and advanced forms, and a
 * known bit for each form. Answers about a service's fields are built as ZelSearchFieldsResponse
 * records, and the form setters at the end copy from them only when the status is
 * ZEL_SEARCH_FIELDS_ANSWERED. A form's bit is set after its vectors are assigned and cleared when
 * an assignment fails, so test the bit before relying on the vectors. Copy, assignment and
 * destruction of all three records run from member lists.
 */
#include "model/search/ZelSearchService.h"

#include "model/ZelRecordMembers.h"

/* ---- form fields ---- */

static ZelSearchFormField* FormFieldFinish_(ZelSearchFormField* field, int32_t type, ZelAllocator* allocator)
{
    // Last step of both constructors that take texts: var and label must already be built. It
    // reports no failure, so the callers have nothing to undo after it.
    ZelVectorConstructDefault(&field->options, allocator);
    field->type = type;
    return field;
}

ZelSearchFormField* ZelSearchFormFieldConstruct(ZelSearchFormField* field, const ZelString* var, const ZelString* label,
                                                int32_t type, ZelAllocator* allocator)
{
    // The allocator goes only to the options vector; the two text copies aren't given it.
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
    // NULL texts become empty ones here, while ZelSearchFormFieldConstruct hands its pointers on
    // as they are.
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
    // Even the default field builds two strings, so this can return NULL like the constructor it
    // calls.
    return ZelSearchFormFieldConstructCStr(field, "", "", ZEL_SEARCH_FORM_FIELD_STRING, allocator);
}

// options is in the list, so a copied field has its source's options although no constructor takes
// any.
typedef ZelRecordMembers<ZelSearchFormField, &ZelSearchFormField::var, &ZelSearchFormField::label,
                         &ZelSearchFormField::options, &ZelSearchFormField::type>
    FormFieldMembers_;

ZelSearchFormField* ZelSearchFormFieldConstructCopy(ZelSearchFormField* field, const ZelSearchFormField* source)
{
    return FormFieldMembers_::ConstructCopy(field, source);
}

ZelSearchFormField* ZelSearchFormFieldAssign(ZelSearchFormField* field, const ZelSearchFormField* source)
{
    return FormFieldMembers_::Assign(field, source);
}

void ZelSearchFormFieldDestruct(ZelSearchFormField* field)
{
    FormFieldMembers_::Destruct(field);
}

/* ---- get-fields responses ---- */

template <typename T>
static ZelVector<T>* CopyOrEmpty_(ZelVector<T>* v, const ZelVector<T>* source, ZelAllocator* allocator)
{
    // Either way of building returns NULL on failure, so callers test one result whether or not a
    // source was given.
    return source ? ZelVectorConstructCopy(v, source) : ZelVectorConstructDefault(v, allocator);
}

ZelSearchFieldsResponse* ZelSearchFieldsResponseConstruct(ZelSearchFieldsResponse* response, ZelAllocator* allocator)
{
    // The result counts as answered with an empty form: passed to ZelSearchServiceSetBasicForm as
    // it is, it would mark the basic form as known. To report a failure, use another status.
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
        // The third vector failed, so the two before it are destroyed, last first.
        ZelVectorDestruct(&response->returnFields);
        ZelVectorDestruct(&response->fields);
        return NULL;
    }
    response->status = status;
    return response;
}

typedef ZelRecordMembers<ZelSearchFieldsResponse, &ZelSearchFieldsResponse::fields,
                         &ZelSearchFieldsResponse::returnFields, &ZelSearchFieldsResponse::orderbyFields,
                         &ZelSearchFieldsResponse::status>
    FieldsResponseMembers_;

ZelSearchFieldsResponse* ZelSearchFieldsResponseConstructCopy(ZelSearchFieldsResponse* response,
                                                              const ZelSearchFieldsResponse* source)
{
    return FieldsResponseMembers_::ConstructCopy(response, source);
}

ZelSearchFieldsResponse* ZelSearchFieldsResponseAssign(ZelSearchFieldsResponse* response,
                                                       const ZelSearchFieldsResponse* source)
{
    return FieldsResponseMembers_::Assign(response, source);
}

void ZelSearchFieldsResponseDestruct(ZelSearchFieldsResponse* response)
{
    FieldsResponseMembers_::Destruct(response);
}

/* ---- services ---- */

ZelSearchService* ZelSearchServiceConstruct(ZelSearchService* service, const ZelString* address,
                                            ZelAllocator* allocator)
{
    // Comes first so that a failure here leaves nothing to undo.
    if (ZelStringConstructCopy(&service->address, address) == NULL)
        return NULL;
    ZelVectorConstructDefault(&service->basicFields, allocator);
    ZelVectorConstructDefault(&service->advancedFields, allocator);
    ZelVectorConstructDefault(&service->returnFields, allocator);
    ZelVectorConstructDefault(&service->orderbyFields, allocator);
    ZelBitVectorConstructDefault(&service->known, allocator);
    // Kept as a bare pointer. The containers above were built on this allocator, so it has to
    // outlive the service.
    service->allocator = allocator;
    return service;
}

// known is listed with the forms it describes, so a copy counts the same forms as known as its
// source does.
typedef ZelRecordMembers<ZelSearchService, &ZelSearchService::address, &ZelSearchService::basicFields,
                         &ZelSearchService::advancedFields, &ZelSearchService::returnFields,
                         &ZelSearchService::orderbyFields, &ZelSearchService::known,
                         &ZelSearchService::allocator>
    ServiceMembers_;

ZelSearchService* ZelSearchServiceConstructCopy(ZelSearchService* service, const ZelSearchService* source)
{
    return ServiceMembers_::ConstructCopy(service, source);
}

ZelSearchService* ZelSearchServiceAssign(ZelSearchService* service, const ZelSearchService* source)
{
    return ServiceMembers_::Assign(service, source);
}

void ZelSearchServiceDestruct(ZelSearchService* service)
{
    ServiceMembers_::Destruct(service);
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
        // The tests stop at the first failure: if returnFields fails, advancedFields is already
        // new and orderbyFields still old. The bit goes even if an earlier form was known, since
        // that form is no longer whole.
        ZelBitVectorUnset(&service->known, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN);
        return ZEL_FALSE;
    }
    // The outcome of setting the bit is the function's result, so true means that the vectors are
    // assigned and the form is marked.
    return ZelBitVectorSet(&service->known, ZEL_SEARCH_SERVICE_ADVANCED_KNOWN);
}

ZelBool ZelSearchServiceSetBasicFields(ZelSearchService* service, const ZelVector<ZelSearchFormField>* fields)
{
    if (ZelVectorAssign(&service->basicFields, fields) == NULL)
    {
        // Clears only the basic bit; whether the advanced form is known doesn't change.
        ZelBitVectorUnset(&service->known, ZEL_SEARCH_SERVICE_BASIC_KNOWN);
        return ZEL_FALSE;
    }
    return ZelBitVectorSet(&service->known, ZEL_SEARCH_SERVICE_BASIC_KNOWN);
}

ZelBool ZelSearchServiceSetBasicForm(ZelSearchService* service, const ZelSearchFieldsResponse* response)
{
    // Without an answer nothing is assigned and the bit stays, so a form learnt earlier survives.
    // False therefore means either no answer or a failure while storing, and only a failed
    // assignment clears the bit. The response's returnFields and orderbyFields aren't used for the
    // basic form.
    return response->status == ZEL_SEARCH_FIELDS_ANSWERED && ZelSearchServiceSetBasicFields(service, &response->fields);
}

ZelBool ZelSearchServiceSetAdvancedForm(ZelSearchService* service, const ZelSearchFieldsResponse* response)
{
    // The status is tested first here too. All three vectors are taken over together, so an answer
    // with empty return or order-by vectors replaces those kept before.
    return response->status == ZEL_SEARCH_FIELDS_ANSWERED &&
           ZelSearchServiceSetAdvancedFields(service, &response->fields, &response->returnFields,
                                             &response->orderbyFields);
}
