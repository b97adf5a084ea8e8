#ifndef SIGNALING_CS_ZELCSCONFMSG_H
#define SIGNALING_CS_ZELCSCONFMSG_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

/* Conference messages between participants (chat texts among them), built, encoded and read. */

enum
{
    ZEL_CS_CONF_MSG_CAMERA = 1,
    ZEL_CS_CONF_MSG_VISCA = 2,
    ZEL_CS_CONF_MSG_TEXT = 3,
    ZEL_CS_CONF_MSG_BLOCK_MEDIA = 4,
    ZEL_CS_CONF_MSG_MEDIA_OFF = 5,
    ZEL_CS_CONF_MSG_OTHER = 6
};

/* A chat text in the caller's handle (released with ZelSharedPtrDestruct); a private one carries no
   broadcast flag. NULL on failure. */
ZelSharedPtr* ZelCsConfMsgConstructText(ZelSharedPtr* message, uint32_t messageId, const ZelString* text,
                                        ZelBool broadcast);
/* Constructs output holding the document; NULL, with nothing left behind, on failure. */
ZelString* ZelCsConfMsgEncodeToXml(ZelString* output, const ZelSharedPtr* message);
/* A received message, released with ZelXsdRootValueDestroy; NULL for no text or one that does not parse. */
ZelSharedPtr* ZelCsConfMsgConstructFromXml(const char* text, uint32_t length);
/* The kind of the message (0 nothing selected, 1 to 6). */
uint32_t ZelCsConfMsgGetType(const ZelSharedPtr* message);
/* The text (owned by the message) and broadcast flag of a chat text; false for any other kind. */
ZelBool ZelCsConfMsgGetText(const ZelSharedPtr* message, const ZelString** text, ZelBool* broadcast);

#endif
