/* Server challenges for every SASL mechanism the client answers, and the packet-line redaction,
   on arbitrary bytes. The first byte picks the mechanism. */
#include "xmpp/ZelXmppProtocol.h"
#include "xmpp/ZelXmppSasl.h"


namespace
{

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const uint32_t length = (uint32_t)(size - 1);
    // All seven strings are constructed before the switch, so the loop at the end can destruct
    // them whichever case ran.
    ZelString user, password, message, signature, answer, expected, output;
    ZelStringConstructCStr(&user, "alice@localhost", A_());
    ZelStringConstructCStr(&password, "secret1", A_());
    for (ZelString* s : {&message, &signature, &answer, &expected, &output})
        ZelStringConstructDefault(s, A_());
    // The remainder spreads all byte values over the five cases: 9 gives 4, the default.
    switch (data[0] % 5)
    {
    case 0:
        // The order matters: the first message goes into the final one, and the signature computed
        // there is what the success check compares with. The same bytes serve as the challenge and
        // as the success text.
        ZelXmppSaslScramClientFirst(&user, "NONCE", &message);
        ZelXmppSaslScramClientFinal(&message, text, length, &password, &signature, &answer);
        ZelXmppSaslScramCheckSuccess(text, length, &signature);
        break;
    case 1:
        // The answer also yields the response expected from the server, which the next call needs.
        ZelXmppSaslDigestMd5Answer(text, length, &user, &password, "cnonce", &answer, &expected);
        ZelXmppSaslDigestMd5CheckRspauth(text, length, &expected);
        break;
    case 2:
        ZelXmppSaslFacebookAnswer(text, length, &user, &password, &answer);
        break;
    case 3:
        ZelXmppProtocolRedact(text, length, &output);
        break;
    default:
    {
        ZelVector<ZelString> offered;
        ZelVectorConstructDefault(&offered, A_());
        ZelString name;
        // The input has no terminator, so the name is built with its length. This one offered name
        // is then tried against kinds 0 to 6.
        ZelStringConstructCStrLen(&name, text, length, A_());
        ZelVectorPushBack(&offered, &name);
        ZelStringDestruct(&name);
        for (int32_t kind = 0; kind < 7; ++kind)
            ZelXmppSaslChooseMechanism(kind, &offered);
        ZelVectorDestruct(&offered);
        break;
    }
    }
    for (ZelString* s : {&user, &password, &message, &signature, &answer, &expected, &output})
        ZelStringDestruct(s);
    return 0;
}
