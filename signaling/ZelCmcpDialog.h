#ifndef SIGNALING_ZELCMCPDIALOG_H
#define SIGNALING_ZELCMCPDIALOG_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"

#include <atomic>

/* Command kinds in schema order, as the command's content choice numbers them. */
enum ZelCmcpCommandKind : int32_t
{
    ZEL_CMCP_COMMAND_CONFERENCE_CREATE = 1,
    ZEL_CMCP_COMMAND_CONFERENCE_MODIFY = 2,
    ZEL_CMCP_COMMAND_CONFERENCE_DESTROY = 3,
    ZEL_CMCP_COMMAND_MESH = 4,
    ZEL_CMCP_COMMAND_UNMESH = 5,
    ZEL_CMCP_COMMAND_ADD_USERS = 6,
    ZEL_CMCP_COMMAND_JOINED = 7,
    ZEL_CMCP_COMMAND_LEFT = 8,
    ZEL_CMCP_COMMAND_CONFERENCE_JOIN = 9,
    ZEL_CMCP_COMMAND_CONFERENCE_ACCEPT = 10,
    ZEL_CMCP_COMMAND_CONFERENCE_REJECT = 11,
    ZEL_CMCP_COMMAND_CONFERENCE_LEAVE = 12,
    ZEL_CMCP_COMMAND_CONFERENCE_UPDATE = 13,
    ZEL_CMCP_COMMAND_CONFERENCE_SHOW = 14,
    ZEL_CMCP_COMMAND_CONFERENCE_SHOW_SELECTED = 15,
    ZEL_CMCP_COMMAND_SUBSCRIBE = 16,
    ZEL_CMCP_COMMAND_UNSUBSCRIBE = 17,
    ZEL_CMCP_COMMAND_NOTIFY = 18,
    ZEL_CMCP_COMMAND_GENERIC = 19,
    ZEL_CMCP_COMMAND_UNPARSED = 20,
};

/* True for the three kinds that may open a dialog. */
ZelBool ZelCmcpCommandKindOpensDialog(int32_t kind);

typedef struct ZelCmcpManager ZelCmcpManager;
typedef struct ZelCmcpDialog ZelCmcpDialog;
typedef struct ZelCmcpPeerTransport ZelCmcpPeerTransport;

/* Called once per request that was sent: with the replies element of the answer, or with none and
   timedOut telling a missing answer from another transport failure. The transport keeps itself
   alive for the length of the call. */
typedef void (*ZelCmcpPeerTransportCompletion)(ZelCmcpPeerTransport* transport, const ZelSharedPtr* replies,
                                               void* request, ZelBool timedOut, void* userData);

typedef struct ZelCmcpPeerTransportOps
{
    const ZelString* (*getLocalName)(ZelCmcpPeerTransport* transport);
    const ZelString* (*getPeerName)(ZelCmcpPeerTransport* transport);
    const ZelString* (*getPeerUri)(ZelCmcpPeerTransport* transport); /* NULL when the peer has none */
    /* The pending request, or NULL (and no completion) when it could not be sent. The transport
       shares the commands handle if it keeps it. */
    void* (*sendCommands)(ZelCmcpPeerTransport* transport, const ZelSharedPtr* commands,
                          ZelCmcpPeerTransportCompletion completion, void* userData);
} ZelCmcpPeerTransportOps;

/* How a signaling road carries commands to one peer. */
struct ZelCmcpPeerTransport
{
    ZelRefCounted* refCount;
    const ZelCmcpPeerTransportOps* ops;
};

void ZelCmcpPeerTransportAcquire(ZelCmcpPeerTransport* transport);
void ZelCmcpPeerTransportRelease(ZelCmcpPeerTransport* transport);
/* The peer's name, "" when the transport gives none. */
const char* ZelCmcpPeerTransportGetPeerNameCStr(ZelCmcpPeerTransport* transport);

/* Fills the reply to a command received for the dialog; it may change the result or add content. */
typedef struct ZelCmcpDialogProcessTable
{
    void (*process)(ZelCmcpDialog* dialog, const ZelSharedPtr* command, ZelSharedPtr* reply);
} ZelCmcpDialogProcessTable;

/* The part every dialog record embeds. */
struct ZelCmcpDialog
{
    ZelString name; /* the commands' from attribute when not empty */
    uint32_t localNumber;
    std::atomic<uint32_t> remoteNumber; /* 0 until the peer's number is known */
    ZelRefCounted* owner;               /* the count of the record that embeds the dialog */
    ZelCmcpPeerTransport* peer;         /* one reference held */
    ZelCmcpManager* manager;
    const ZelCmcpDialogProcessTable* processCommand;
    uint8_t openedByPeer; /* counts against the manager's bound on such dialogs */
};

/* The reply to a sent command, or none with the transport's timed-out flag. */
typedef void (*ZelCmcpDialogCompletion)(ZelCmcpDialog* dialog, const ZelSharedPtr* reply, void* request,
                                        ZelBool timedOut, void* userData);

/* False only when the name cannot be copied. */
ZelBool ZelCmcpDialogConstruct(ZelCmcpDialog* dialog, const char* name, uint32_t number, ZelRefCounted* owner,
                               ZelCmcpPeerTransport* peer, ZelCmcpManager* manager,
                               const ZelCmcpDialogProcessTable* processCommand);
void ZelCmcpDialogDestruct(ZelCmcpDialog* dialog);

/* Sends one command (its content set; the header is the dialog's) in a commands element of its own.
   Nonzero when the transport took it: the completion, when given, then runs exactly once, and the
   dialog's owner is kept alive until it has. */
int ZelCmcpDialogSendCommand(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                             ZelCmcpDialogCompletion completion, void* userData);

/* Makes a command's content choice of one body, as the generated choice constructors do. */
typedef ZelSharedPtr* (*ZelCmcpCommandContentMake)(ZelSharedPtr* content, const ZelSharedPtr* body,
                                                   ZelAllocator* allocator);

/* ZelCmcpDialogSendCommand of a command holding the one body. */
int ZelCmcpDialogSendBody(ZelCmcpDialog* dialog, ZelCmcpCommandContentMake make, const ZelSharedPtr* body,
                          ZelCmcpDialogCompletion completion, void* userData);

/* The kind of a command's content; 0 for an empty handle. */
int32_t ZelCmcpCommandGetKind(const ZelSharedPtr* command);
/* Result code of a reply; 0 for an empty handle. */
uint32_t ZelCmcpReplyGetResult(const ZelSharedPtr* reply);
/* The remote number of a reply's dialog id; 0 when absent. */
uint32_t ZelCmcpReplyGetRemoteNumber(const ZelSharedPtr* reply);

#endif
