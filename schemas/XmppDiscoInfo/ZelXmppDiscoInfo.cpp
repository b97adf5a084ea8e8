#include "schemas/XmppDiscoInfo/ZelSchemaXmppDiscoInfo.h"

ZelVector<ZelSharedPtr>* ZelXmppDiscoInfoQuerySetForms(ZelSharedPtr* query, const ZelVector<ZelSharedPtr>* forms)
{
    // Forms extend an answer; on a request they would write an answer without identity or feature.
    if (query == NULL || forms == NULL || (ZelXmppDiscoInfoQueryGetIdentity(query) == NULL && ZelXmppDiscoInfoQueryGetFeature(query) == NULL))
        return NULL;
    return ZelXmppDiscoInfoQuerySetForm(query, forms);
}

ZelSharedPtr* ZelXmppDiscoInfoFormConstruct(ZelSharedPtr* handle, const ZelSharedPtr* form, ZelAllocator* allocator)
{
    return ZelXmppDiscoInfoFormConstructX(handle, form, allocator);
}
