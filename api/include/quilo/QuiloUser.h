#ifndef QUILO_QUILOUSER_H
#define QUILO_QUILOUSER_H

/* One sign-in of the application to a conferencing service. Login outcomes arrive through the
   callbacks given with the login, on engine threads. */

#include "QuiloDevice.h"
#include "QuiloEndpoint.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuiloUserState
{
    QUILO_USERSTATE_Idle = 0,
    QUILO_USERSTATE_LoggingIn = 1,
    QUILO_USERSTATE_LoggedIn = 2,
    QUILO_USERSTATE_Reconnecting = 3
} QuiloUserState;

typedef enum QuiloUserLoginResult
{
    QUILO_USERLOGINRESULT_OK = 0,
    QUILO_USERLOGINRESULT_ConnectionFailed = 1,
    QUILO_USERLOGINRESULT_ConnectionLost = 2,
    QUILO_USERLOGINRESULT_ConnectionTimeout = 3,
    QUILO_USERLOGINRESULT_NoResponse = 4,
    QUILO_USERLOGINRESULT_Terminated = 5,
    QUILO_USERLOGINRESULT_InvalidUser = 6,
    QUILO_USERLOGINRESULT_InvalidPassword = 7,
    QUILO_USERLOGINRESULT_MiscAuthError = 8,
    QUILO_USERLOGINRESULT_Cancelled = 9,
    QUILO_USERLOGINRESULT_MiscError = 10,
    QUILO_USERLOGINRESULT_WebProxyAuthenticationRequired = 11
} QuiloUserLoginResult;

typedef enum QuiloUserLogoutReason
{
    QUILO_USERLOGOUTREASON_LoggedOut = 0,
    QUILO_USERLOGOUTREASON_ConnectionLost = 1,
    QUILO_USERLOGOUTREASON_ConnectionTimeout = 2,
    QUILO_USERLOGOUTREASON_NoResponse = 3,
    QUILO_USERLOGOUTREASON_Terminated = 4,
    QUILO_USERLOGOUTREASON_MiscError = 5
} QuiloUserLogoutReason;

typedef enum QuiloUserConnectionStatusChangedReason
{
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_OK = 0,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_LostContactWithServer = 1,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer = 2,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces = 3,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged = 4,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_MiscNetworkError = 5,
    QUILO_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError = 6
} QuiloUserConnectionStatusChangedReason;

typedef enum QuiloUserTokenType
{
    QUILO_USERTOKENTYPE_RefreshToken = 0,
    QUILO_USERTOKENTYPE_AccessToken = 1
} QuiloUserTokenType;

typedef void (*QuiloUserOnLoginComplete)(QuiloUser* user, QuiloUserLoginResult result, ZelBool secure);
typedef void (*QuiloUserOnLoggedOut)(QuiloUser* user, QuiloUserLogoutReason reason);
typedef void (*QuiloUserOnConnectionStatusChanged)(QuiloUser* user, QuiloUserConnectionStatusChangedReason reason);
typedef void (*QuiloUserOnTokenReceived)(QuiloUser* user, const ZelString* token, QuiloUserTokenType tokenType);
typedef void (*QuiloUserOnWebProxyCredentialsRequest)(QuiloUser* user);

QuiloUser* QuiloUserConstruct(QuiloUser* user, QuiloEndpoint* endpoint, ZelAllocator* allocator);
void QuiloUserDestruct(QuiloUser* user);
QuiloEndpoint* QuiloUserGetEndpoint(QuiloUser* user);
const ZelString* QuiloUserGetId(QuiloUser* user);
void QuiloUserSetUserData(QuiloUser* user, void* userData);
void* QuiloUserGetUserData(QuiloUser* user);
/* NULL leaves an empty text. */
void QuiloUserSetWebProxyAddressCredentials(QuiloUser* user, const char* proxyAddress, const char* username,
                                            const char* password);
/* Each text that is not NULL replaces its part of the trust settings. */
ZelBool QuiloUserSetCA(QuiloUser* user, const char* ca, const char* caFilePath, const char* caDir);

/* True when the login started: its outcome arrives once through onLoginComplete. False: nothing
   started and no callback follows. serviceType is "wss" (NULL or empty too), "ws", "xmpp" or "v",
   in any letter case; port 0 takes the scheme's default. */
ZelBool QuiloUserLogin(QuiloUser* user, const char* userName, const char* password, const char* host, uint32_t port,
                       const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                       QuiloUserOnLoggedOut onLoggedOut, QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                       QuiloUserOnTokenReceived onTokenReceived,
                       QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
ZelBool QuiloUserLoginWithTenantToken(QuiloUser* user, const char* provisionToken, const char* host, uint32_t port,
                                      const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                                      QuiloUserOnLoggedOut onLoggedOut,
                                      QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                                      QuiloUserOnTokenReceived onTokenReceived,
                                      QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
ZelBool QuiloUserLoginWithAccessToken(QuiloUser* user, const char* accessToken, const char* host, uint32_t port,
                                      const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                                      QuiloUserOnLoggedOut onLoggedOut,
                                      QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                                      QuiloUserOnTokenReceived onTokenReceived,
                                      QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
ZelBool QuiloUserLoginWithRefreshToken(QuiloUser* user, const char* refreshToken, const char* host, uint32_t port,
                                       const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                                       QuiloUserOnLoggedOut onLoggedOut,
                                       QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                                       QuiloUserOnTokenReceived onTokenReceived,
                                       QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
ZelBool QuiloUserLoginAsGuest(QuiloUser* user, const char* displayName, const char* host, uint32_t port,
                              const char* serviceType, QuiloUserOnLoginComplete onLoginComplete,
                              QuiloUserOnLoggedOut onLoggedOut,
                              QuiloUserOnConnectionStatusChanged onConnectionStatusChanged,
                              QuiloUserOnTokenReceived onTokenReceived,
                              QuiloUserOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
/* Queued on the endpoint's worker; false when the worker does not take it. */
ZelBool QuiloUserLogout(QuiloUser* user);

#ifdef __cplusplus
}
#endif

#endif
