/*
 * Builds the XML text of a search response in memory, as one string, for benchmarks to parse. The
 * result depends only on the requested count, so equal counts give identical bytes and different
 * parsers can be compared on them.
 */
#ifndef BENCH_PORTALSEARCHDOCUMENT_H
#define BENCH_PORTALSEARCHDOCUMENT_H

/* A portal directory page: a search answer of count entities, each carrying what a member found by
   a search carries, its room state included. */

#include "schemas/PortalUser/ZelSchemaPortalUser.h"

#include <stddef.h>

#include <string>

namespace bench
{

inline std::string PortalSearchResponse(size_t count)
{
    // The namespace macro is joined to its neighbours at compile time, so it must remain a string
    // literal. A count of 0 gives a total of 0 and no entities.
    std::string doc =
        "<SearchResponse xmlns=\"" ZEL_PORTAL_USER_NS "\"><total>" + std::to_string(count) + "</total>";
    for (size_t i = 0; i < count; ++i)
    {
        const std::string n = std::to_string(i);
        doc += "<Entity><entityID>" + n +
               "</entityID><EntityType>Member</EntityType><ownerID>0</ownerID>"
               "<displayName>User " +
               n + " &amp; guest</displayName><extension>1000" + n +
               "</extension>"
               "<emailAddress>user" +
               n +
               "@example.com</emailAddress><tenant>Default</tenant>"
               "<Language>en</Language><MemberStatus>Online</MemberStatus><MemberMode>Available</MemberMode>"
               "<canCallDirect>true</canCallDirect><canJoinMeeting>true</canJoinMeeting>"
               "<isInMyContacts>false</isInMyContacts><RoomStatus>Empty</RoomStatus>"
               "<RoomMode><roomURL>https://portal.example.com/flex.html?roomdirect.html&amp;key=" +
               n + "</roomURL><isLocked>false</isLocked><hasPIN>false</hasPIN></RoomMode></Entity>";
    }
    return doc + "</SearchResponse>";
}

} // namespace bench

#endif
