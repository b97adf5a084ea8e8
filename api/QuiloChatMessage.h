#ifndef API_QUILOCHATMESSAGE_H
#define API_QUILOCHATMESSAGE_H

#include "api/include/quilo/QuiloChatMessage.h"
#include "Zel/Os/ZelString.h"

template <>
struct ZelElementTraits<QuiloChatMessage>
    : ZelRecordElementTraits<QuiloChatMessage, QuiloChatMessageConstructCopy, QuiloChatMessageAssign,
                             QuiloChatMessageDestruct>
{
};

#endif
