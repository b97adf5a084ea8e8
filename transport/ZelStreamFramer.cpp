/*
 * Fills in the header shared by framer records and frames one contiguous block through it; the
 * work itself lies behind the record's function pointers.
 */
#include "transport/ZelStreamFramer.h"

ZelStreamFramer* ZelStreamFramerConstruct(ZelStreamFramer* framer, ZelStreamFramerParseFunction parse,
                                          ZelStreamFramerFrameFunction frame, ZelStreamFramerResetFunction reset,
                                          void* userData)
{
    framer->Parse = parse;
    framer->Frame = frame;
    framer->Reset = reset;
    framer->userData = userData;
    return framer;
}

void ZelStreamFramerDestruct(ZelStreamFramer* framer)
{
    (void)framer;
}

ZelBool ZelStreamFramerFrameBuffer(ZelStreamFramer* framer, const void* data, uint32_t length, ZelBool last,
                                   ZelStreamFramerSendFunction send, void* sendData)
{
    // This range lives on the stack, so Frame may use it only until it returns.
    ZelTransportBuffer range = {data, length};
    return framer->Frame(framer, framer->userData, &range, 1, last, send, sendData);
}
