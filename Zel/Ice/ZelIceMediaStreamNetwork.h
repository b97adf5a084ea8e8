#ifndef ZEL_ICE_ZELICEMEDIASTREAMNETWORK_H
#define ZEL_ICE_ZELICEMEDIASTREAMNETWORK_H

#include "Zel/Ice/ZelIceMediaStream.h"

struct ZelTransportBuffer;

/* Binds the sockets of the instance's host candidates on every interface address and starts
   their STUN endpoints. An empty handle names the current instance and receives it. *complete
   tells whether gathering already ended (the callback is then not called). Needs the session's
   timer manager. */
ZelBool ZelIceMediaStreamStartAddressGathering(ZelIceMediaStream* stream, ZelSharedPtr* handle,
                                               ZelIceMediaStreamGatheringCallback callback, void* userData,
                                               uint8_t* complete);
/* Replaces the interface addresses. While the current instance gathers, the new ones get their
   host candidates at once and *added becomes 1. */
ZelBool ZelIceMediaStreamSetInterfaces(ZelIceMediaStream* stream, const ZelVector<ZelTransportAddress>* interfaces,
                                       uint8_t* added);
/* Pairs the candidates and starts the paced checks; the callback hears once how checking ended. */
ZelBool ZelIceMediaStreamStartConnectivityChecking(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                   ZelIceMediaStreamCheckingCallback callback,
                                                   void* userData);
/* Nominates every component's best succeeded pair now (controlling instances only). */
ZelBool ZelIceMediaStreamNominate(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
/* Ends all ICE work of the stream: guards disabled, timers and endpoints stopped, sockets closed. */
void ZelIceMediaStreamStop(ZelIceMediaStream* stream);
/* Stops the stream and gives it a fresh current instance and no active one; the handle is not used. */
ZelBool ZelIceMediaStreamReset(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
/* Closes one instance (an empty handle: the active one, else the current one): its gathering and checking end as
   failures, and its timers, sockets, candidates and pairs go. */
ZelBool ZelIceMediaStreamCloseInstance(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
/* Only while gathering runs: pending candidates end invalid and gathering completes. */
ZelBool ZelIceMediaStreamStopAddressGathering(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
/* Only while checking runs: unfinished checks and nominations stop, and checking ends. */
ZelBool ZelIceMediaStreamStopConnectivityChecking(ZelIceMediaStream* stream, const ZelSharedPtr* handle);
/* The component's selected pair: the local candidate its check's answer showed, and the remote one. */
ZelBool ZelIceMediaStreamGetSelectedLocalAddress(ZelIceMediaStream* stream, uint32_t component,
                                                 const ZelSharedPtr* handle, ZelTransportAddress* out);
ZelBool ZelIceMediaStreamGetSelectedRemoteAddress(ZelIceMediaStream* stream, uint32_t component,
                                                  const ZelSharedPtr* handle, ZelTransportAddress* out);
/* The selected pair's own candidates: the base its checks left from and the address they went to. */
ZelBool ZelIceMediaStreamGetSelectedBaseAddress(ZelIceMediaStream* stream, uint32_t component,
                                                const ZelSharedPtr* handle, ZelTransportAddress* out);
ZelBool ZelIceMediaStreamGetSelectedPairRemoteAddress(ZelIceMediaStream* stream, uint32_t component,
                                                      const ZelSharedPtr* handle, ZelTransportAddress* out);

/* What carries a component's media in the active instance: the plug-in and socket of the selected
   pair's local candidate and the pair's connection; NULL without a selected pair. */
ZelTransport* ZelIceMediaStreamGetSelectedTransport(ZelIceMediaStream* stream, uint32_t component);
ZelTransportSocket* ZelIceMediaStreamGetSelectedSocket(ZelIceMediaStream* stream, uint32_t component);
ZelTransportConnection* ZelIceMediaStreamGetSelectedConnection(ZelIceMediaStream* stream, uint32_t component);
/* Marks the component's packets with the DSCP value in the current and active instances, and in
   instances made later; SetDscp does so for every component. */
ZelBool ZelIceMediaStreamSetComponentDscp(ZelIceMediaStream* stream, uint32_t component, int32_t value);
ZelBool ZelIceMediaStreamSetDscp(ZelIceMediaStream* stream, int32_t value);

/* The empty vector receives the addresses of the component's local candidates. */
ZelBool ZelIceMediaStreamGetLocalCandidates(ZelIceMediaStream* stream, uint32_t component,
                                            const ZelSharedPtr* handle, ZelVector<ZelTransportAddress>* out,
                                            ZelBool validOnly);

/* Send on the selected pair of a component of the active instance. */
ZelBool ZelIceMediaStreamSend(ZelIceMediaStream* stream, uint32_t component, const void* data,
                              uint32_t length);
ZelBool ZelIceMediaStreamSendMsg(ZelIceMediaStream* stream, uint32_t component,
                                 const ZelTransportBuffer* buffers, uint32_t count);

/* Hands a datagram from source to the STUN endpoint of the component's first host candidate in
   the current instance, on the caller's thread, as its socket would. For fuzzing and tests. */
ZelBool ZelIceMediaStreamDeliverDatagram_(ZelIceMediaStream* stream, uint32_t component, const uint8_t* data,
                                          size_t length, const ZelTransportAddress* source);

/* The NAT64 prefixes (RFC 6052 lengths) learnt for the IPv6 host candidates of a component: while
   checking runs, and when it starts, they pair with the component's IPv4 remote candidates through
   each prefix. At most ZEL_ICE_MAX_NAT64_PREFIXES are kept. */
#define ZEL_ICE_MAX_NAT64_PREFIXES 4u
ZelBool ZelIceMediaStreamSetNat64Prefixes_(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                           uint32_t component, const ZelIpPrefix* prefixes, uint32_t count);

/* Connections peers open to a passive TCP candidate that no successful check has used yet: past this
   many, the oldest of them closes for each new one. A peer opens a handful per candidate. */
#define ZEL_ICE_MAX_UNCHECKED_CONNECTIONS 16u
/* Framers of stream connections alive in the process, for tests that watch them go. */
uint32_t ZelIceMediaStreamNetworkGetLiveFramerCount(void);

/* The instance's check-wait, nomination, close-unselected and close-instance timers, made when the
   instance is and destroyed with it; none without a timer manager. */
void ZelIceInstanceTimersConstruct_(ZelIceInstanceState* instance, ZelTimerManager* timers);
void ZelIceInstanceTimersDestruct_(ZelIceInstanceState* instance);

/* The paced steps the session's interval timer takes on a stream's current instance: the next
   waiting candidate starts, or the next check. A step that finds its phase over drops the stream's
   pacing flag: a restart ends the phase of the instance it replaces without clearing the flag, and
   until the new instance runs that phase the timer would otherwise come back every interval. */
void ZelIceMediaStreamRezeGathering_(const ZelWeakPtr* instance);
void ZelIceMediaStreamRezeChecking_(const ZelWeakPtr* instance);

/* A replaced instance closes once the session's linger time has passed. Outside the lock. */
void ZelIceMediaStreamStartCloseInstanceTimer_(const ZelSharedPtr* handle);

/* What the instance's timers do, exposed so that tests can fire them by hand. Each does nothing once
   the instance is gone or stopped. */
void ZelIceMediaStreamFireNominationTimer_(const ZelSharedPtr* handle);
void ZelIceMediaStreamFireCheckWaitTimer_(const ZelSharedPtr* handle);
void ZelIceMediaStreamKeepaliveTick_(const ZelSharedPtr* handle);
/* The linger after checking ended: every candidate and pair that no selected pair uses closes. */
void ZelIceMediaStreamFireCloseUnselectedTimer_(const ZelSharedPtr* handle);

#endif
