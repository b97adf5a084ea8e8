#ifndef WEB_TESTS_TLSTESTSUPPORT_H
#define WEB_TESTS_TLSTESTSUPPORT_H

/* Test doubles for the TLS transport: an in-memory stream transport whose events the test
 * delivers one by one, a receiver that records what the TLS layer reports, and certificates
 * made at run time. */

#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTlsTransport.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tlstest
{

struct PipeTransport;

struct PipeSocket
{
    ZelTransportSocket head;
    PipeTransport* transport;
    ZelTransportReceiver* receiver = nullptr;
    uint16_t port = 0;
};

struct PipeConnection
{
    ZelTransportConnection head;
    PipeSocket* socket = nullptr;
    PipeConnection* peer = nullptr;
    void* userData = nullptr;
    bool dead = false;
};

struct PipeEvent
{
    enum Kind
    {
        Accept,
        ConnectComplete,
        Data,
        Closed
    } kind;
    PipeConnection* to;
    PipeSocket* listener;
    std::string bytes;
    int32_t status;
};

/* Sockets listen on the port of their address; a connection to a port is accepted by the
 * socket there. Sends are delivered, in chunks of at most `chunk` bytes, when the test pumps. */
struct PipeTransport
{
    ZelTransport head;
    ZelTransportPlugIn table;
    ZelTransportSocketPlugIn socketTable;
    ZelTransportConnectionPlugIn connectionTable;
    std::mutex mutex;
    std::deque<PipeEvent> events;
    std::map<uint16_t, PipeSocket*> listeners;
    std::vector<std::unique_ptr<PipeConnection>> connections; /* kept until the end, so late events stay safe */
    size_t chunk = 1 << 20;
    bool connectAtOnce = false;
    /* When set, each send's bytes in the order they were sent, for tests that read the wire. */
    bool recordSends = false;
    std::vector<std::string> sends;

    PipeTransport();
    /* Delivers queued events until none is left; false when that took too many rounds. */
    bool Pump(size_t limit = 1000000);
    void Push(PipeEvent event);
    size_t LiveConnections();
};

/* What a user of the TLS socket sees. */
struct Recorder
{
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::vector<ZelTransportConnection*> accepted;
    std::map<ZelTransportConnection*, std::string> received;
    std::vector<std::pair<bool, int32_t>> connectResults;
    std::vector<int32_t> closedStatuses;
    bool refuseNew = false;
    std::function<void(ZelTransportConnection*)> onData;

    Recorder();
};

/* PEM files in a temporary directory, removed with the record. */
struct CertificateFiles
{
    std::string dir;
    CertificateFiles();
    ~CertificateFiles();
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    /* A CA "<name>.crt"/"<name>.key", self-signed. */
    void MakeCa(const std::string& name);
    /* A leaf signed by the CA (or self-signed when ca is empty), valid from daysFrom to daysTo
     * around now, with the subjectAltName text given (e.g. "DNS:localhost,IP:127.0.0.1"). */
    void MakeLeaf(const std::string& name, const std::string& ca, const std::string& commonName,
                  const std::string& subjectAltName, long daysFrom = -1, long daysTo = 30);
    std::string Read(const std::string& name) const;
};

ZelString MakeString(const char* text);

} // namespace tlstest

#endif
