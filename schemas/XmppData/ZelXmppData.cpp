#include "schemas/XmppData/ZelSchemaXmppData.h"

/* The plural names callers use for the repeated children. */
ZelVector<ZelSharedPtr>* ZelXmppDataElementSetFields(ZelSharedPtr* x, const ZelVector<ZelSharedPtr>* fields)
{
    return ZelXmppDataElementSetField(x, fields);
}

ZelVector<ZelSharedPtr>* ZelXmppDataElementSetItems(ZelSharedPtr* x, const ZelVector<ZelSharedPtr>* items)
{
    return ZelXmppDataElementSetItem(x, items);
}

ZelVector<ZelString>* ZelXmppDataFieldSetValues(ZelSharedPtr* field, const ZelVector<ZelString>* values)
{
    return ZelXmppDataFieldSetValue(field, values);
}

ZelVector<ZelSharedPtr>* ZelXmppDataFieldSetOptions(ZelSharedPtr* field, const ZelVector<ZelSharedPtr>* options)
{
    return ZelXmppDataFieldSetOption(field, options);
}
