/*
 * Joins connections in pairs in memory for TLS tests and makes the certificates they use.
 * Connecting, sending and destroying only queue events under the transport's mutex; Pump takes
 * them off in order and calls the receivers with the mutex released. Destroyed connections are
 * marked dead and stay in the transport's list, so pointers in queued events remain valid.
 * Recorder is a receiver that stores what reaches it. CertificateFiles works in a temporary
 * directory, where MakeLeaf reads back the CA files that MakeCa wrote.
 */
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tlstest
{

// This cast and the two below rely on the library's record being the first member of the pipe
// type.
static PipeTransport* T_(ZelTransport* t)
{
    return reinterpret_cast<PipeTransport*>(t);
}
static PipeSocket* S_(ZelTransportSocket* s)
{
    return reinterpret_cast<PipeSocket*>(s);
}
static PipeConnection* C_(ZelTransportConnection* c)
{
    return reinterpret_cast<PipeConnection*>(c);
}

static ZelTransportSocket* CreateSocket_(ZelTransport* transport, const ZelTransportAddress* local, ZelStatusCode* status)
{
    PipeSocket* s = new PipeSocket;
    s->transport = T_(transport);
    ZelTransportSocketConstructBase(&s->head, &s->transport->socketTable);
    // Port 0 means the socket does not listen. Only a local address that carries a socket address
    // can make it a listener.
    s->port = (local->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) ? local->socketAddress.port : 0;
    if (s->port != 0)
        s->transport->listeners[s->port] = s;
    if (status != NULL)
        *status = 0;
    return &s->head;
}

static void DestroySocket_(ZelTransport* transport, ZelTransportSocket* socket)
{
    PipeSocket* s = S_(socket);
    std::lock_guard<std::mutex> lock(T_(transport)->mutex);
    // Later connects to this port are refused once the entry is gone.
    if (s->port != 0)
        T_(transport)->listeners.erase(s->port);
    ZelTransportSocketDestructBase(&s->head);
    delete s;
}

/* Any "host:port" text names the port on loopback; the host only matters to the TLS layer. */
static ZelTransportAddress* FromString_(ZelTransport*, ZelTransportAddress* address, const char* text, size_t length)
{
    // The text comes with a length, so it is copied to give atoi a terminated string.
    std::string t(text, length);
    // The last colon counts, so "[::1]:443" gives port 443. Without a colon the port is 0, which
    // no socket registers.
    size_t colon = t.rfind(':');
    ZelSocketAddress sa;
    memset(&sa, 0, sizeof sa);
    sa.family = ZEL_AF_INET;
    sa.address[0] = 127;
    sa.address[3] = 1;
    sa.port = colon == std::string::npos ? 0 : (uint16_t)atoi(t.c_str() + colon + 1);
    ZelTransportAddressSetSocketAddress(address, &sa);
    return address;
}

static const char* Type_(ZelTransport*)
{
    return "PIPE";
}

static const char* Name_(ZelTransport*)
{
    return "Pipe";
}

static ZelBool Yes_(ZelTransport*)
{
    return ZEL_TRUE;
}

static ZelBool No_(ZelTransport*)
{
    return ZEL_FALSE;
}

static ZelBool Start_(ZelTransportSocket* socket, ZelTransportReceiver* receiver, ZelStatusCode* status)
{
    S_(socket)->receiver = receiver;
    if (status != NULL)
        *status = 0;
    return ZEL_TRUE;
}

static void Stop_(ZelTransportSocket* socket)
{
    // Events that Pump reaches while there is no receiver are dropped, not kept for a later start.
    S_(socket)->receiver = nullptr;
}

static ZelTransportConnection* CreateConnection_(ZelTransportSocket* socket, const ZelTransportAddress* remote,
                                                 void* userData, int32_t* state, ZelStatusCode* status)
{
    PipeSocket* s = S_(socket);
    PipeTransport* t = s->transport;
    std::lock_guard<std::mutex> lock(t->mutex);
    // Only the port selects the listener; the address bytes are not looked at.
    auto it = t->listeners.find(remote->socketAddress.port);
    if (it == t->listeners.end())
    {
        *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        *status = 10; /* refused */
        return NULL;
    }
    auto a = std::make_unique<PipeConnection>();
    auto b = std::make_unique<PipeConnection>();
    a->head.plugIn = b->head.plugIn = &t->connectionTable;
    a->socket = s;
    b->socket = it->second;
    a->peer = b.get();
    b->peer = a.get();
    a->userData = userData;
    // Taken now because the unique_ptr is empty after the move below. The object itself does not
    // move, so the peer and event pointers stay good.
    PipeConnection* result = a.get();
    // Accept is queued first, so the listening side has its user data before any bytes from the
    // connecting side reach it.
    t->events.push_back({PipeEvent::Accept, b.get(), it->second, "", 0});
    if (!t->connectAtOnce)
        t->events.push_back({PipeEvent::ConnectComplete, a.get(), nullptr, "", 0});
    t->connections.push_back(std::move(a));
    t->connections.push_back(std::move(b));
    *state = t->connectAtOnce ? ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED : ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    *status = 0;
    return &result->head;
}

static void DestroyConnection_(ZelTransportSocket* socket, ZelTransportConnection* connection)
{
    PipeConnection* c = C_(connection);
    PipeTransport* t = S_(socket)->transport;
    std::lock_guard<std::mutex> lock(t->mutex);
    // A second destroy, or one after Closed was delivered, does nothing.
    if (c->dead)
        return;
    c->dead = true;
    // Goes behind data already queued, so the peer still receives what was sent before the
    // destroy.
    if (!c->peer->dead)
        t->events.push_back({PipeEvent::Closed, c->peer, nullptr, "", 0});
}

static ZelBool Send_(ZelTransportConnection* connection, const void* data, size_t length)
{
    PipeConnection* c = C_(connection);
    PipeTransport* t = c->socket->transport;
    std::lock_guard<std::mutex> lock(t->mutex);
    if (c->dead)
        return ZEL_FALSE;
    const char* p = static_cast<const char*>(data);
    // Records the whole send as one entry, before it is cut into chunks.
    if (t->recordSends)
        t->sends.emplace_back(p, length);
    // Cuts the bytes into separate deliveries: with a chunk of 3, a send of 7 arrives as 3, 3 and
    // 1. An empty send queues nothing. The chunk must be above 0, or the loop would not advance.
    for (size_t at = 0; at < length; at += t->chunk)
        t->events.push_back({PipeEvent::Data, c->peer, nullptr, std::string(p + at, std::min(t->chunk, length - at)), 0});
    return ZEL_TRUE;
}

// Closes the peer's side only: this end stays live until it gets its own Closed or is destroyed.
static void ShutDown_(ZelTransportConnection* connection)
{
    PipeConnection* c = C_(connection);
    std::lock_guard<std::mutex> lock(c->socket->transport->mutex);
    c->socket->transport->events.push_back({PipeEvent::Closed, c->peer, nullptr, "", 0});
}

PipeTransport::PipeTransport()
{
    // The tables are members, and sockets and connections point into them, so the transport must
    // outlive both.
    ZelTransportPlugInConstruct(&table, CreateSocket_, NULL, DestroySocket_, NULL, NULL, FromString_, NULL, NULL, NULL, Type_,
                                Name_, Yes_, No_, No_, No_);
    ZelTransportSocketPlugInConstruct(&socketTable, Start_, NULL, Stop_, CreateConnection_, DestroyConnection_, NULL,
                                      NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    ZelTransportConnectionPlugInConstruct(&connectionTable, NULL, ShutDown_, Send_, NULL, NULL, NULL, NULL, NULL, NULL,
                                          NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    head.plugIn = &table;
}

// Lets a test inject an event of its own, such as a close with an error status. The target
// connection must be set for every kind, since Pump reads it first.
void PipeTransport::Push(PipeEvent event)
{
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
}

// Counts ends, not pairs: an open link is 2, then 1 after one side is destroyed, and 0 once Pump
// has delivered Closed to the other.
size_t PipeTransport::LiveConnections()
{
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (auto& c : connections)
        n += !c->dead;
    return n;
}

// Handles at most limit events and returns true only when it finds the queue empty. With three
// events queued and none added, Pump(3) delivers them all yet returns false, while Pump(4) returns
// true. The limit also stops two sides that keep answering each other.
bool PipeTransport::Pump(size_t limit)
{
    for (size_t round = 0; round < limit; ++round)
    {
        PipeEvent e;
        {
            // Held only while taking the event. Receivers may call Send_ or DestroyConnection_,
            // which lock this same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex);
            if (events.empty())
                return true;
            e = std::move(events.front());
            events.pop_front();
            // An event for a dead connection is discarded but still uses up a round.
            if (e.to->dead)
                continue;
        }
        ZelTransportReceiver* r = e.kind == PipeEvent::Accept ? e.listener->receiver : e.to->socket->receiver;
        if (r == nullptr)
            continue;
        switch (e.kind)
        {
        case PipeEvent::Accept:
            e.to->userData = r->plugIn->NewConnection(r, &e.listener->head, &e.to->head, &head);
            // NULL user data means the receiver refused. The destroy queues Closed for the
            // connecting side, behind any ConnectComplete already waiting there.
            if (e.to->userData == nullptr)
                DestroyConnection_(&e.listener->head, &e.to->head);
            break;
        case PipeEvent::ConnectComplete:
            r->plugIn->ConnectComplete(r, &e.to->head, e.to->userData, 1, 0);
            break;
        case PipeEvent::Data:
            r->plugIn->ProcessData(r, &e.to->head, e.to->userData, (const uint8_t*)e.bytes.data(), e.bytes.size(), 0,
                                   NULL);
            break;
        case PipeEvent::Closed:
            // Marked before the call, so a send from inside the callback fails and a destroy there
            // does nothing more.
            e.to->dead = true;
            r->plugIn->ConnectionClosed(r, &e.to->head, e.to->userData, e.status);
            break;
        }
    }
    return false;
}

static Recorder* R_(ZelTransportReceiver* r)
{
    return reinterpret_cast<Recorder*>(r);
}

Recorder::Recorder()
{
    ZelTransportReceiverPlugInConstruct(
        &table,
        [](ZelTransportReceiver* r, ZelTransportSocket*, ZelTransportConnection* c, ZelTransport*) -> void* {
            if (R_(r)->refuseNew)
                return nullptr;
            R_(r)->accepted.push_back(c);
            // Any non-NULL value accepts the connection; the user data is not used by the other
            // callbacks.
            return r;
        },
        NULL, NULL,
        [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status) {
            R_(r)->connectResults.push_back({success != 0, status});
        },
        [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode status) {
            R_(r)->closedStatuses.push_back(status);
        },
        [](ZelTransportReceiver* r, ZelTransportConnection* c, void*, const uint8_t* data, size_t length, uint8_t,
           const ZelSocketPacketInfo*) {
            // A longer piece fails the test, but the bytes are still recorded.
            EXPECT_LE(length, 2048u);
            R_(r)->received[c].append((const char*)data, length);
            // Called after the append, so the hook sees the new bytes in the record.
            if (R_(r)->onData)
                R_(r)->onData(c);
        },
        NULL);
    head.plugIn = &table;
}

/* ---- certificates ---- */

CertificateFiles::CertificateFiles()
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zeltlsXXXXXX";
    dir = mkdtemp(pattern);
}

CertificateFiles::~CertificateFiles()
{
    // With an error code argument, a failed removal is reported there and not thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Writes whichever of the two is not NULL. The key is stored without encryption, as no cipher is
// given.
static void WritePem_(const std::string& path, EVP_PKEY* key, X509* cert)
{
    FILE* f = fopen(path.c_str(), "w");
    if (key != nullptr)
        PEM_write_PrivateKey(f, key, NULL, NULL, 0, NULL, NULL);
    if (cert != nullptr)
        PEM_write_X509(f, cert);
    fclose(f);
}

static void AddExt_(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, NULL, NULL, 0);
    // The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE".
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(NULL, &ctx, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    // The certificate holds its own copy, so this one must be freed.
    X509_EXTENSION_free(ext);
}

// Leaves the issuer, extensions and signature to the caller. The days count from now: -1 and 365
// are valid since yesterday, while -10 and -1 give an expired certificate.
static X509* NewCert_(EVP_PKEY* key, const std::string& commonName, long daysFrom, long daysTo, long serial)
{
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), daysFrom * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), daysTo * 86400L);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               (const unsigned char*)commonName.c_str(), -1, -1, 0);
    return cert;
}

static EVP_PKEY* ReadKey_(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    EVP_PKEY* key = PEM_read_PrivateKey(f, NULL, NULL, NULL);
    fclose(f);
    return key;
}

static X509* ReadCert_(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    X509* cert = PEM_read_X509(f, NULL, NULL, NULL);
    fclose(f);
    return cert;
}

void CertificateFiles::MakeCa(const std::string& name)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = NewCert_(key, name, -1, 365, 1);
    // Issuer and subject are the same name: the CA signs itself.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    AddExt_(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExt_(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Signed last, since the signature covers the issuer and the extensions.
    X509_sign(cert, key, EVP_sha256());
    WritePem_(Path(name + ".key"), key, nullptr);
    WritePem_(Path(name + ".crt"), nullptr, cert);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// An empty CA name makes the certificate self-signed; otherwise MakeCa must already have written
// that CA's files.
void CertificateFiles::MakeLeaf(const std::string& name, const std::string& ca, const std::string& commonName,
                                const std::string& subjectAltName, long daysFrom, long daysTo)
{
    static long serial = 100;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // The counter is shared by all objects in the process and raised before use, so leaves get
    // 101, 102 and so on.
    X509* cert = NewCert_(key, commonName, daysFrom, daysTo, ++serial);
    EVP_PKEY* signer = ca.empty() ? key : ReadKey_(Path(ca + ".key"));
    X509* issuer = ca.empty() ? cert : ReadCert_(Path(ca + ".crt"));
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    if (!subjectAltName.empty())
        AddExt_(cert, issuer, NID_subject_alt_name, subjectAltName);
    X509_sign(cert, signer, EVP_sha256());
    WritePem_(Path(name + ".key"), key, nullptr);
    WritePem_(Path(name + ".crt"), nullptr, cert);
    // For a self-signed leaf, signer and issuer are the same objects as key and cert, so freeing
    // them here too would free them twice.
    if (!ca.empty())
    {
        EVP_PKEY_free(signer);
        X509_free(issuer);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
}

// A file that cannot be opened reads as an empty string.
std::string CertificateFiles::Read(const std::string& name) const
{
    std::ifstream in(Path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Built with the default allocator; releasing the string is left to the caller.
ZelString MakeString(const char* text)
{
    ZelString s;
    ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault());
    return s;
}

} // namespace tlstest
