#include "schemas/XmppMucUser/ZelSchemaXmppMucUser.h"

/* Log lines name an occupant's affiliation and role; a code outside the lists names no literal. */
const char* ZelXmppMucUserAffiliationName(int32_t code)
{
    return ZelXmppMucUserItemAttrsAffiliationGetName((uint32_t)code);
}

const char* ZelXmppMucUserRoleName(int32_t code)
{
    return ZelXmppMucUserItemAttrsRoleGetName((uint32_t)code);
}
