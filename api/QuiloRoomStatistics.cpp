#include "api/QuiloClient.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"

/* The room's report, every 10 s while media is enabled: a fresh snapshot of the whole client, logged
   and handed to the signaling service. It uses a record of its own, never the endpoint's. */
void QuiloRoomStatisticsAsyncRun(ZelProperties* arguments)
{
    ZelPropertyValue* value = ZelPropertiesGetValueCStr(arguments, "pointer");
    ZelSharedPtr* pointer = value != NULL ? ZelPropertyValueGetSharedPtr(value) : NULL;
    QuiloRoom room;
    if (pointer == NULL || QuiloRoomConstructFromSharedPtr(&room, pointer) == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloRoomStatisticsAsyncRun QuiloLocalCamera is invalid");
        return;
    }
    QuiloRoomImpl* impl = room.implementation;
    QuiloEndpoint endpoint;
    if (ZelSharedPtrConstructFromWeakPtr(&endpoint, QuiloRoomGetEndpointWeakRef_(&room)) == NULL)
    {
        QuiloRoomDestruct(&room);
        return;
    }
    if (endpoint.object != NULL)
    {
        QuiloEndpointStats stats;
        QuiloEndpointStatsConstruct(&stats, impl->allocator);
        ZelString text, reflector;
        ZelStringConstructDefault(&text, impl->allocator);
        ZelStringConstructDefault(&reflector, impl->allocator);
        if (QuiloEndpointCollectStats(&endpoint, &stats) &&
            QuiloEndpointStatsWriteText_(&stats, &text, impl->allocator))
        {
            /* The text is the message itself, never a format. */
            ZelLogPrint(ZEL_LOGLEVEL_INFO, QuiloClientGetLogCategory(), __FILE__, __LINE__,
                        "QuiloRoomStatisticsAsyncRun", ZelStringCStr(&text));
            {
                ZelMutexHold hold(&impl->routeLock);
                ZelStringAssign(&reflector, &impl->mediaRoute.reflector);
            }
            QuiloUserSendStatistics_(&impl->user, &reflector, "client_stats", ZelStringCStr(&text));
        }
        ZelStringDestruct(&reflector);
        ZelStringDestruct(&text);
        QuiloEndpointStatsDestruct(&stats);
    }
    ZelSharedPtrDestruct(&endpoint);
    QuiloRoomDestruct(&room);
}
