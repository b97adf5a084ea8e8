/*
 * Four element writers each forward to an overload of the same name that takes one more parameter.
 * They fill that parameter with an empty string, pass everything else through unchanged and return
 * the overload's result. Only the argument count tells the two apart, so dropping the empty string
 * would make a function call itself without end.
 */
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"

/* The command bodies that members send name no declared namespace of a parent; these writers take
   only the namespace in scope. */

ZelBool ZelCmcpConferenceRejectElementWrite(const ZelSharedPtr* value, const char* nsInScope, uint32_t options,
                                            ZelString* output)
{
    return ZelCmcpConferenceRejectElementWrite(value, "", nsInScope, options, output);
}

ZelBool ZelCmcpConferenceLeaveElementWrite(const ZelSharedPtr* value, const char* nsInScope, uint32_t options,
                                           ZelString* output)
{
    return ZelCmcpConferenceLeaveElementWrite(value, "", nsInScope, options, output);
}

ZelBool ZelCmcpConferenceUpdateElementWrite(const ZelSharedPtr* value, const char* nsInScope, uint32_t options,
                                            ZelString* output)
{
    return ZelCmcpConferenceUpdateElementWrite(value, "", nsInScope, options, output);
}

ZelBool ZelCmcpConferenceShowElementWrite(const ZelSharedPtr* value, const char* nsInScope, uint32_t options,
                                          ZelString* output)
{
    return ZelCmcpConferenceShowElementWrite(value, "", nsInScope, options, output);
}
