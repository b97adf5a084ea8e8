#ifndef APP_APPCONNECTION_H
#define APP_APPCONNECTION_H

/* The application's one connector: its set-up at the end of the main window's creation, the
   connect and disconnect commands, the connection callbacks that drive the status, the participant
   label and the configuration panel, the debug log server, and the shutdown. */

#include "api/include/quilo/QuiloConnector.h"
#include "app/MainWindow.h"

#include <stdint.h>

/* Empty (no object) when construction failed. */
extern QuiloConnector appConnector;

/* The last step of the main window's creation, with the video panel's size. */
void SetUpConnector(int panelWidth, int panelHeight);
/* On the destroy message: releases the connector and stops the engine. */
void ShutDownConnector();

void ConnectToResource();
void DisconnectFromResource();
/* Disconnects and polls the state until it is no longer Connected, 90 times 100 ms at most. */
void DisconnectAndWait();
void UpdateConnectionState(AppConnectionState state, const char* text, bool panelChange);

/* Exit and the close message. */
void CloseMainWindow();
/* The connect button, Connect, Disconnect and Toggle Debug; false for any other command. */
bool ConnectionCommand(uint32_t id);

void OnSuccess(QuiloConnector* connector);
void OnFailure(QuiloConnector* connector, QuiloConnectorFailReason reason);
void OnDisconnected(QuiloConnector* connector, QuiloConnectorDisconnectReason reason);

void OnParticipantJoined(QuiloConnector* connector, QuiloParticipant* participant);
void OnParticipantLeft(QuiloConnector* connector, QuiloParticipant* participant);
void OnDynamicParticipantChanged(QuiloConnector* connector, const ZelVector_QuiloParticipant* participants,
                                 const ZelVector_QuiloRemoteCamera* remoteCameras);
void OnLoudestParticipantChanged(QuiloConnector* connector, QuiloParticipant* participant, ZelBool audioOnly);

#endif
