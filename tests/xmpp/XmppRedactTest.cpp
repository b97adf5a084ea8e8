/*
 * Checks that redacting XMPP text replaces room passwords with a byte count and leaves the
 * surrounding markup as it was. A helper runs the redactor on one input and hands back a
 * std::string, and a table pairs inputs with expected outputs, both secrets to hide and similar
 * markup that must survive.
 */
#include "xmpp/ZelXmppProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// The result is copied with its explicit size before out is destructed, because the returned
// string has to outlive that buffer.
std::string Redacted(const std::string& text)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelXmppProtocolRedact(text.data(), text.size(), &out));
    std::string result(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return result;
}

/* Room passwords travel in a join's password element and in the configuration form's private
   field, which the form sends without its type; everything else stays as it is. */
TEST(ZelXmppProtocolRedact, RoomPasswordsShowAsTheirLength)
{
    // The count covers the bytes hidden: pw-1234 gives 7, while the cut field gives 12, the 7
    // characters of its value tag plus the 5 of pw-12. An empty value element has nothing to hide
    // and passes through.
    const struct
    {
        const char* text;
        const char* shown;
    } cases[] = {
        {"<presence to='r@c/n'><x xmlns='http://jabber.org/protocol/muc'><password>pw-1234</password></x></presence>",
         "<presence to='r@c/n'><x xmlns='http://jabber.org/protocol/muc'><password>[7 bytes]</password></x></presence>"},
        {"<x type=\"submit\"><field var=\"muc#roomconfig_roomname\"><value>Vault</value></field>"
         "<field var=\"muc#roomconfig_roomsecret\"><value>pw-1234</value></field></x>",
         "<x type=\"submit\"><field var=\"muc#roomconfig_roomname\"><value>Vault</value></field>"
         "<field var=\"muc#roomconfig_roomsecret\"><value>[7 bytes]</value></field></x>"},
        {"<field var='other' type='text-private' label='Key'><value>ab</value><value>cde</value></field><value>x</value>",
         "<field var='other' type='text-private' label='Key'><value>[2 bytes]</value><value>[3 bytes]</value></field>"
         "<value>x</value>"},
        {"<field var='muc#roomconfig_roomsecret' type='text-private'><value/></field>",
         "<field var='muc#roomconfig_roomsecret' type='text-private'><value/></field>"},
        /* cut inside the field: nothing after its start tag shows */
        {"<field var='muc#roomconfig_roomsecret'><value>pw-12", "<field var='muc#roomconfig_roomsecret'>[12 bytes]"},
        {"<field var='muc#roomconfig_passwordprotectedroom'><value>1</value></field>",
         "<field var='muc#roomconfig_passwordprotectedroom'><value>1</value></field>"},
        {"<fields><fieldset/></fields>", "<fields><fieldset/></fields>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, Redacted(c.text)) << c.text;
}

} // namespace QUILO_UNITY_ID
} // namespace
