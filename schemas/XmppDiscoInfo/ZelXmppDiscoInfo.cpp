#include "schemas/XmppDiscoInfo/ZelSchemaXmppDiscoInfo.h"

ZelVector<ZelSharedPtr>* ZelXmppDiscoInfoQuerySetForms(ZelSharedPtr* query, const ZelVector<ZelSharedPtr>* forms)
{
    // Forms extend an answer's content; a request has none, and setting them must not make it an answer.
    if (query == NULL || forms == NULL || (ZelXmppDiscoInfoQueryGetPresence(query) & 1u) == 0)
        return NULL;
    return ZelXmppDiscoInfoQuerySetForm(query, forms);
}

ZelSharedPtr* ZelXmppDiscoInfoFormConstruct(ZelSharedPtr* handle, const ZelSharedPtr* form, ZelAllocator* allocator)
{
    return ZelXmppDiscoInfoFormConstructX(handle, form, allocator);
}
