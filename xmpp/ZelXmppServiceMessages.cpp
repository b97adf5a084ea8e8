/*
 * Builds the data model's received-message records, one maker for chat text and one for camera
 * control. The chat maker hands its arguments straight on to the model. The camera maker first
 * turns the element's schema records into a vector of model commands and then makes one message
 * from that vector and the camera's name. Temporaries are destructed here on each path, and the
 * caller gets the made handle, or NULL when no message came about.
 */
#include "xmpp/ZelXmppServiceMessages.h"

#include "model/contacts/ZelChatMessage.h"
#include "schemas/XmppFecc/ZelSchemaXmppFecc.h"

ZelSharedPtr* ZelXmppServiceChatMessageConstruct_(ZelSharedPtr* handle, const char* id, const char* userId,
                                                  const ZelContact* contact, const char* text, int32_t type,
                                                  ZelAllocator* allocator)
{
    return ZelChatMessageConstruct(handle, id, userId, ZEL_FALSE, NULL, contact,
                                   contact != NULL ? ZelMessageSenderType_User : ZelMessageSenderType_System,
                                   text, type, NULL, allocator);
}

/* Camera commands in order up to the first unknown one. */
static void ConvertFecc_(const ZelSharedPtr* commands, ZelVector<ZelFeccCommand>* out, ZelAllocator* allocator)
{
    // The list is borrowed from the schema record. When it is missing, the loop ends before its
    // first pass and out stays empty.
    const ZelVector<ZelSharedPtr>* list = ZelXmppFeccCommandsGetCommands(commands);
    for (size_t i = 0; list != NULL && i < ZelVectorSize(list); ++i)
    {
        const ZelSharedPtr* c = &list->begin[i];
        ZelFeccCommand command;
        // Stays NULL both for an element of no known kind and for a construct that fails, so one
        // test after the branches covers both.
        ZelFeccCommand* built = NULL;
        const ZelSharedPtr* element;
        if ((element = ZelXmppFeccCommandGetGo(c)) != NULL)
        {
            const ZelString* param = ZelXmppFeccGoGetParam(element);
            const double* vel = ZelXmppFeccGoGetVel(element);
            ZelFeccGo go;
            // An absent param goes on as an empty string and an absent velocity as 0.0; the other
            // branches fill their gaps the same way.
            if (ZelFeccGoConstructCStr(&go, param != NULL ? ZelStringCStr(param) : "", vel != NULL ? *vel : 0.0,
                                       allocator) != NULL)
            {
                built = ZelFeccCommandConstructGo(&command, &go);
                ZelFeccGoDestruct(&go);
            }
        }
        else if ((element = ZelXmppFeccCommandGetStop(c)) != NULL)
        {
            const ZelString* param = ZelXmppFeccStopGetParam(element);
            ZelFeccStop stop;
            if (ZelFeccStopConstructCStr(&stop, param != NULL ? ZelStringCStr(param) : "", allocator) != NULL)
            {
                built = ZelFeccCommandConstructStop(&command, &stop);
                ZelFeccStopDestruct(&stop);
            }
        }
        else if ((element = ZelXmppFeccCommandGetNudge(c)) != NULL)
        {
            const ZelString* param = ZelXmppFeccNudgeGetParam(element);
            const int32_t* nudges = ZelXmppFeccNudgeGetNudges(element);
            ZelFeccNudge nudge;
            if (ZelFeccNudgeConstructCStr(&nudge, param != NULL ? ZelStringCStr(param) : "",
                                          nudges != NULL ? *nudges : 0, allocator) != NULL)
            {
                built = ZelFeccCommandConstructNudge(&command, &nudge);
                ZelFeccNudgeDestruct(&nudge);
            }
        }
        else if ((element = ZelXmppFeccCommandGetSet(c)) != NULL)
        {
            const ZelString* param = ZelXmppFeccSetGetParam(element);
            const double* val = ZelXmppFeccSetGetVal(element);
            ZelFeccSet set;
            if (ZelFeccSetConstructCStr(&set, param != NULL ? ZelStringCStr(param) : "", val != NULL ? *val : 0.0,
                                        allocator) != NULL)
            {
                built = ZelFeccCommandConstructSet(&command, &set);
                ZelFeccSetDestruct(&set);
            }
        }
        // Ends the whole conversion instead of skipping one command, while what was pushed before
        // stays in out. For go, stop, unknown, nudge the result is go and stop.
        if (built == NULL)
            return;
        // The outcome is kept in a flag because the local command must be destructed whether or
        // not the push worked.
        ZelBool kept = ZelVectorPushBack(out, &command);
        ZelFeccCommandDestruct(&command);
        if (!kept)
            return;
    }
}

ZelSharedPtr* ZelXmppServiceFeccMessageConstruct_(ZelSharedPtr* handle, const char* id, const char* userId,
                                                  const ZelContact* contact, const ZelSharedPtr* fecc,
                                                  ZelAllocator* allocator)
{
    const ZelSharedPtr* commands = ZelXmppFeccMessageGetCommands(fecc);
    if (commands == NULL)
        return NULL;
    ZelVector<ZelFeccCommand> converted;
    ZelVectorConstructDefault(&converted, allocator);
    ConvertFecc_(commands, &converted, allocator);
    ZelSharedPtr* made = NULL;
    // With no command converted no message is made and handle is left alone.
    if (ZelVectorSize(&converted) > 0)
    {
        const ZelString* source = ZelXmppFeccCommandsGetSource(commands);
        ZelString camera;
        if (ZelStringConstructCStr(&camera, source != NULL ? ZelStringCStr(source) : "", allocator) != NULL)
        {
            made = ZelFeccMessageConstruct(handle, id, userId, ZEL_FALSE, contact, &camera, &converted,
                                           allocator);
            ZelStringDestruct(&camera);
        }
    }
    // Reached with or without a message, since the vector was constructed before the first step
    // that can fail.
    ZelVectorDestruct(&converted);
    return made;
}
