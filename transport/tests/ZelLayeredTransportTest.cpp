/*
 * Checks two callbacks of the layered transport by calling them through the public functions, with
 * function tables filled in by hand instead of a real transport stack.
 */
#include "transport/ZelLayeredTransport.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* The socket beneath: answers what the test put in it. */
struct BaseSocket
{
    // Must stay the first member: BaseGetDscp casts the ZelTransportSocket pointer it gets
    // straight back to BaseSocket.
    ZelTransportSocket header;
    int32_t dscp;
    ZelBool answer;
};

ZelBool BaseGetDscp(ZelTransportSocket* socket, int32_t* dscp)
{
    BaseSocket* base = reinterpret_cast<BaseSocket*>(socket);
    *dscp = base->dscp;
    return base->answer;
}

TEST(LayeredTransport, AnswersWithItsAddressType)
{
    ZelLayeredTransport layered = {};
    layered.transport.plugIn = &layered.transportTable;
    layered.transportTable.GetAddressType = ZelTransportGetAddressTypeText_;
    // The transport is only zero-filled, so the test constructs this string itself and has to
    // destruct it at the end.
    ZelStringConstructDefault(&layered.addressType, ZelAllocatorGetDefault());
    EXPECT_STREQ(ZelTransportGetAddressType(&layered.transport), "");
    ZelStringAssignCStr(&layered.addressType, "TLS");
    EXPECT_STREQ(ZelTransportGetAddressType(&layered.transport), "TLS");
    ZelStringDestruct(&layered.addressType);
}

TEST(LayeredTransport, DscpIsReadFromTheSocketBeneath)
{
    ZelTransportSocketPlugIn withDscp = {};
    withDscp.GetDscp = BaseGetDscp;
    // GetDscp stays null here, for a base socket that does not offer the call.
    ZelTransportSocketPlugIn without = {};
    ZelTransportSocketPlugIn layeredTable = {};
    layeredTable.GetDscp = ZelTransportSocketForwardGetDscp_;

    BaseSocket base = {};
    base.header.plugIn = &withDscp;
    base.dscp = 46;
    base.answer = ZEL_TRUE;
    ZelLayeredTransportSocket layered = {};
    layered.header.plugIn = &layeredTable;
    layered.base = &base.header;

    // Starts at a value other than 46, so the match below shows the base's answer was written
    // through.
    int32_t dscp = -1;
    EXPECT_TRUE(ZelTransportSocketGetDscp(&layered.header, &dscp));
    EXPECT_EQ(dscp, 46);
    base.answer = ZEL_FALSE;
    EXPECT_FALSE(ZelTransportSocketGetDscp(&layered.header, &dscp)) << "the base's failure is passed on";
    base.header.plugIn = &without;
    EXPECT_FALSE(ZelTransportSocketGetDscp(&layered.header, &dscp));
    // With no base at all the forwarder has to report failure, not follow the null pointer.
    layered.base = NULL;
    EXPECT_FALSE(ZelTransportSocketGetDscp(&layered.header, &dscp));
}

} // namespace QUILO_UNITY_ID
} // namespace
