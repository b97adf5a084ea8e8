#ifndef SIGNALING_ZELCMCPMANAGER_H
#define SIGNALING_ZELCMCPMANAGER_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "signaling/ZelCmcpDialog.h"

/* Handlers of dialogs that a peer opens; interface records whose first word is their operation table. */
typedef struct ZelCmcpServerMemberHandler ZelCmcpServerMemberHandler;
typedef struct ZelCmcpSubscribeHandler ZelCmcpSubscribeHandler;
typedef struct ZelCmcpConferenceHandler ZelCmcpConferenceHandler;

typedef struct ZelCmcpClientSubscriberInterface ZelCmcpClientSubscriberInterface;
typedef struct ZelCmcpClientSubscriberListener ZelCmcpClientSubscriberListener;
typedef struct ZelCmcpMember ZelCmcpMember;
typedef struct ZelCmcpMemberUser ZelCmcpMemberUser;

/* At most this many dialogs opened by peers live in one manager at a time. */
#define ZEL_CMCP_MANAGER_PEER_DIALOG_LIMIT 4096u

/* The dialogs of one signaling stack, numbered from 1, and the handlers of dialogs its peers open.
   The lock guards the maps, the counters and the handler words only: no handler or dialog
   operation runs under it. */
struct ZelCmcpManager
{
    ZelMutex lock;
    ZelHashMap<uint32_t, ZelCmcpDialog*> dialogs; /* one owner reference each */
    uint32_t nextDialogNumber;
    ZelHashMap<ZelString, void*> serverMembers; /* ZelCmcpServerMember by peer name; one reference each */
    ZelCmcpServerMemberHandler* memberHandler;  /* NULL: joins are not accepted */
    ZelCmcpSubscribeHandler* subscribeHandler;
    ZelCmcpConferenceHandler* conferenceHandler;
    void* conferenceHandlerOwner;
    ZelAllocator* allocator;
    uint32_t peerDialogs; /* dialogs in the map that a peer opened */
};

ZelCmcpManager* ZelCmcpManagerConstruct(ZelCmcpManager* manager, ZelAllocator* allocator);
/* The owner ends its dialogs first; references the maps still hold are dropped here. */
void ZelCmcpManagerDestruct(ZelCmcpManager* manager);

void ZelCmcpManagerSetServerMemberHandler(ZelCmcpManager* manager, ZelCmcpServerMemberHandler* handler);
void ZelCmcpManagerSetSubscribeHandler(ZelCmcpManager* manager, ZelCmcpSubscribeHandler* handler);
void ZelCmcpManagerSetConferenceHandler(ZelCmcpManager* manager, ZelCmcpConferenceHandler* handler,
                                        void* owner);

/* A subscription to a package on the peer, registered under a new number; the interface with one
   reference for the caller, or NULL. The name, when given, is sent as the commands' sender. */
ZelCmcpClientSubscriberInterface*
ZelCmcpManagerCreateClientSubscriber(ZelCmcpManager* manager, const char* name, const char* package,
                                     const ZelVector<ZelString>* resources,
                                     ZelCmcpClientSubscriberListener* listener, ZelCmcpPeerTransport* peer);

/* A membership of the conference on the peer, registered under a new number; the interface with one
   reference for the caller, or NULL. With a mesh id the member also follows the conference's mesh. */
ZelCmcpMember* ZelCmcpManagerCreateClientMember(ZelCmcpManager* manager, const char* conference, const char* meshId,
                                                ZelCmcpMemberUser* user, ZelCmcpPeerTransport* peer);

typedef struct ZelCmcpClientConferenceInterface ZelCmcpClientConferenceInterface;
typedef struct ZelCmcpClientConferenceListener ZelCmcpClientConferenceListener;
/* A conference-control dialog to the peer, registered under a new number; the interface with one
   reference for the caller, or NULL. The name, when given, is sent as the commands' sender. */
ZelCmcpClientConferenceInterface* ZelCmcpManagerCreateClientConference(ZelCmcpManager* manager, const char* name,
                                                                       ZelCmcpClientConferenceListener* listener,
                                                                       ZelCmcpPeerTransport* peer);

/* Numbers start at 1 and are never reused. */
uint32_t ZelCmcpManagerNextDialogNumber(ZelCmcpManager* manager);
/* Registers the dialog under its local number and takes a reference to its owner; false when the
   number is taken or memory runs out. */
ZelBool ZelCmcpManagerAddDialog(ZelCmcpManager* manager, ZelCmcpDialog* dialog);
/* The dialog with one owner reference added, or NULL. */
ZelCmcpDialog* ZelCmcpManagerFindDialog(ZelCmcpManager* manager, uint32_t number);
/* Unregisters the dialog and drops the map's reference; false when it was not registered. */
ZelBool ZelCmcpManagerRemoveDialog(ZelCmcpManager* manager, uint32_t number);

typedef struct ZelCmcpServerMember ZelCmcpServerMember;
/* Erases the member's entry under its peer name and drops that reference. */
void ZelCmcpManagerRemoveServerMember(ZelCmcpManager* manager, ZelCmcpServerMember* member);
/* The first member of the peer in the conference, with a reference added, or NULL. */
ZelCmcpServerMember* ZelCmcpManagerFindServerMember(ZelCmcpManager* manager, const ZelString* peerName,
                                                    const ZelString* conference);

/* Answers a received commands element: out replies (constructed here) holds one reply per processed
   command, or a version mismatch. False, with nothing constructed, only when no answer could be built. */
ZelBool ZelCmcpManagerProcessCommands(ZelCmcpManager* manager, ZelCmcpPeerTransport* peer,
                                      const ZelSharedPtr* commands, ZelSharedPtr* replies);

#endif
