#ifndef APP_TESTS_QUILOSTANDIN_H
#define APP_TESTS_QUILOSTANDIN_H

/* The connector and device calls the application makes, scripted: every call is recorded, results
   and call-backs are set by the test, and the callbacks the application registers are kept so that
   the test can report devices, connections and participants from any thread. */

#include "api/include/quilo/QuiloConnector.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace QuiloStandIn
{

/* Kinds, as the application numbers them: camera, microphone, speaker, monitor, window share. */
constexpr int kDeviceKinds = 5;

struct DeviceListener
{
    void (*added)(QuiloConnector*, ZelSharedPtr*);
    void (*removed)(QuiloConnector*, ZelSharedPtr*);
    void (*selected)(QuiloConnector*, ZelSharedPtr*);
    /* Reported at registration, on the registering thread; selected is one of them or null. */
    std::vector<ZelSharedPtr*> known;
    ZelSharedPtr* knownSelected;
};

struct Script
{
    bool constructFails = false;
    /* "Camera", "Microphone", "Speaker", "Monitor", "WindowShare", "Participant", "Log". */
    std::set<std::string> failingRegistrations;
    bool connectResult = true;
    /* Runs inside QuiloConnectorDisconnect, on its caller's thread. */
    std::function<void()> onDisconnect;
    /* Runs inside a select call, with the kind and the device (null for none). */
    std::function<void(int kind, const ZelSharedPtr* device)> onSelect;
    const char* version = "4.1.16.8";
};

extern Script script;
extern DeviceListener listeners[kDeviceKinds];
extern QuiloConnectorOnSuccess onSuccess;
extern QuiloConnectorOnFailure onFailure;
extern QuiloConnectorOnDisconnected onDisconnected;
extern QuiloConnectorOnParticipantJoined onJoined;
extern QuiloConnectorOnParticipantLeft onLeft;
extern QuiloConnectorOnLoudestParticipantChanged onLoudest;
extern QuiloConnectorOnLog onLog;
extern int initializeCount;

/* The calls made so far, one text each ("Connect host|token|name|room", "SelectLocalCamera Cam A",
   "SelectLocalSpeaker (none)", "Disconnect", ...). */
std::vector<std::string> Calls();
/* The calls whose text starts with the prefix. */
std::vector<std::string> CallsStartingWith(const std::string& prefix);
void Reset();

/* A device handle; a null name stands for a device that has none. The application name is read
   for window shares. Destruct it when done. */
ZelSharedPtr MakeDevice(const char* name, const char* applicationName = nullptr);
ZelSharedPtr MakeParticipant(const char* name);
/* Whether every device made has been released by everyone. */
bool AllDevicesReleased();

/* A temporary handle over the application's connector, as the engine passes to callbacks, or over
   another connector object. */
ZelSharedPtr ConnectorHandle();
ZelSharedPtr ForeignConnectorHandle();

} // namespace QuiloStandIn

#endif
