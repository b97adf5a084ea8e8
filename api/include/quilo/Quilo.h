#ifndef QUILO_QUILO_H
#define QUILO_QUILO_H

/* The whole public interface in one include. A calendar plug-in includes QuiloCalendarPlugin.h
   alone: it is the interface a plug-in exports, not one the library offers. */

#include "QuiloCalendar.h"
#include "QuiloCall.h"
#include "QuiloChatMessage.h"
#include "QuiloClient.h"
#include "QuiloClientElectron.h"
#include "QuiloCodec.h"
#include "QuiloConnector.h"
#include "QuiloContact.h"
#include "QuiloDevice.h"
#include "QuiloEndpoint.h"
#include "QuiloFrames.h"
#include "QuiloGateway.h"
#include "QuiloLatencyTest.h"
#include "QuiloLocalCamera.h"
#include "QuiloLocalMicrophone.h"
#include "QuiloLocalSpeaker.h"
#include "QuiloMediaFormat.h"
#include "QuiloNetworkInterface.h"
#include "QuiloParticipant.h"
#include "QuiloRemoteCamera.h"
#include "QuiloRemoteMicrophone.h"
#include "QuiloRemoteRenderer.h"
#include "QuiloRemoteSpeaker.h"
#include "QuiloRemoteWindowShare.h"
#include "QuiloRoom.h"
#include "QuiloRoomInfo.h"
#include "QuiloRoomProperties.h"
#include "QuiloStats.h"
#include "QuiloTransport.h"
#include "QuiloTypes.h"
#include "QuiloUser.h"
#include "QuiloVideoCapability.h"
#include "QuiloVirtualDeviceManager.h"

#endif
