#ifndef API_SCRIPT_QUILOOBJECTJSON_H
#define API_SCRIPT_QUILOOBJECTJSON_H

/* The descriptive members of the public objects that the script binding shows: each writer fills
   the JSON object it is given, from the object's getters, and returns it. Texts a getter does not
   give are written empty; an enumeration value without a name leaves its member out. Frames carry
   the address of their buffer ("data"), for a reader in the same process. */

#include "api/include/quilo/QuiloCalendar.h"
#include "api/include/quilo/QuiloDevice.h"
#include "api/include/quilo/QuiloFrames.h"
#include "api/include/quilo/QuiloNetworkInterface.h"
#include "web/ZelJson.h"

#define QUILO_OBJECT_JSON_WRITER_(Kind) ZelJson* Quilo##Kind##ToJson(const Quilo##Kind* object, ZelJson* json);
#define QUILO_OBJECT_JSON_KINDS_(X)                                                                                 \
    X(LocalCamera) X(LocalMicrophone) X(LocalMonitor) X(LocalRenderer) X(LocalSpeaker) X(LocalWindowShare)           \
    X(RemoteCamera) X(RemoteMicrophone) X(RemoteRenderer) X(RemoteWindowShare) X(Participant) X(Room) X(Calendar)    \
    X(Meeting) X(NetworkInterface) X(VideoFrame) X(AudioFrame)
QUILO_OBJECT_JSON_KINDS_(QUILO_OBJECT_JSON_WRITER_)

/* The forms are never read back: readers leave their target as it is. */
#define QUILO_OBJECT_JSON_READER_(Kind)                                                                      \
    Quilo##Kind* Quilo##Kind##FromJson(Quilo##Kind* object, const ZelJson* json);
QUILO_OBJECT_JSON_KINDS_(QUILO_OBJECT_JSON_READER_)

#endif
