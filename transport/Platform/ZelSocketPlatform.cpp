/*
 * Wraps the Linux socket calls one by one, turns errno values into the socket layer's status codes
 * and converts addresses between their parts and the system's structures. A failing call leaves
 * its cause in errno, so the caller has to read it before another call on the same thread replaces
 * it. The one piece of shared state is a spare descriptor: listening fills it, and accepting
 * spends and refills it when the process or system has no descriptors left.
 */
#include "transport/Platform/ZelSocketPlatform.h"

#include "transport/ZelSocket.h"

#include "Zel/Os/ZelTestHook.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

// These equalities let the layer's constants go straight into the system calls without a
// translation step, so a platform with other values has to stop the build here.
static_assert(ZEL_AF_INET == AF_INET && ZEL_AF_INET6 == AF_INET6, "address families");
static_assert(ZEL_SOCK_STREAM == SOCK_STREAM && ZEL_SOCK_DGRAM == SOCK_DGRAM, "socket types");
static_assert(ZEL_IPPROTO_TCP == IPPROTO_TCP && ZEL_IPPROTO_UDP == IPPROTO_UDP, "protocols");
static_assert(ZEL_SHUTDOWN_RECEIVE == SHUT_RD && ZEL_SHUTDOWN_SEND == SHUT_WR &&
                  ZEL_SHUTDOWN_BOTH == SHUT_RDWR,
              "shutdown directions");
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr_in6) == 28, "socket address sizes");
// Keeps a full vector array in ZelSocketPlatformSendMsg within what one sendmsg call takes.
static_assert(ZEL_SOCKET_SEND_MSG_MAX_BUFFERS <= IOV_MAX, "gathered send");

int ZelSocketPlatformLastError(void)
{
    return errno;
}

// Puts back a cause that was saved before other calls could overwrite errno, so that
// ZelSocketPlatformLastError answers it again.
void ZelSocketPlatformSetLastError(int error)
{
    errno = error;
}

// Several causes share one status, so the mapping cannot be reversed: EMFILE (process limit) and
// ENFILE (system limit) both become ZEL_SOCKET_STATUS_TOO_MANY_SOCKETS. Numbers without a case end
// in the miscellaneous status.
int32_t ZelSocketPlatformErrorToStatus(int error)
{
    switch (error)
    {
    case 0:
        return ZEL_SOCKET_STATUS_OK;
    case EPFNOSUPPORT:
    case EAFNOSUPPORT:
        return ZEL_SOCKET_STATUS_FAMILY_NOT_SUPPORTED;
    case ESOCKTNOSUPPORT:
        return ZEL_SOCKET_STATUS_SOCKET_TYPE_NOT_SUPPORTED;
    case EPROTONOSUPPORT:
        return ZEL_SOCKET_STATUS_PROTOCOL_NOT_SUPPORTED;
    case EADDRINUSE:
        return ZEL_SOCKET_STATUS_ADDRESS_IN_USE;
    case EADDRNOTAVAIL:
        return ZEL_SOCKET_STATUS_ADDRESS_NOT_AVAILABLE;
    // EAGAIN has the same value on Linux, so this case covers both names; a second label for it
    // would not compile.
    case EWOULDBLOCK:
        return ZEL_SOCKET_STATUS_WOULD_BLOCK;
    case EINPROGRESS:
        return ZEL_SOCKET_STATUS_IN_PROGRESS;
    case ENETDOWN:
        return ZEL_SOCKET_STATUS_NETWORK_DOWN;
    case ENETUNREACH:
        return ZEL_SOCKET_STATUS_NETWORK_UNREACHABLE;
    case EHOSTDOWN:
        return ZEL_SOCKET_STATUS_HOST_DOWN;
    case EHOSTUNREACH:
        return ZEL_SOCKET_STATUS_HOST_UNREACHABLE;
    case ETIMEDOUT:
        return ZEL_SOCKET_STATUS_TIMED_OUT;
    case ECONNREFUSED:
        return ZEL_SOCKET_STATUS_CONNECTION_REFUSED;
    case ENOTCONN:
        return ZEL_SOCKET_STATUS_NOT_CONNECTED;
    /* A closed or never-opened descriptor is this system's form of "not a socket". */
    case ENOTSOCK:
    case EBADF:
        return ZEL_SOCKET_STATUS_INVALID_SOCKET;
    /* Sending on a stream whose sending side is shut down. */
    case ESHUTDOWN:
    case EPIPE:
        return ZEL_SOCKET_STATUS_SHUT_DOWN;
    case EMSGSIZE:
        return ZEL_SOCKET_STATUS_MESSAGE_TOO_BIG;
    case ECONNRESET:
        return ZEL_SOCKET_STATUS_CONNECTION_RESET;
    case ECONNABORTED:
        return ZEL_SOCKET_STATUS_CONNECTION_ABORTED;
    case ENOMEM:
        return ZEL_SOCKET_STATUS_NO_MEMORY;
    case EINTR:
        return ZEL_SOCKET_STATUS_INTERRUPTED;
    case ENOBUFS:
        return ZEL_SOCKET_STATUS_NO_BUFFER_SPACE;
    /* Packet filters refuse with EPERM here. */
    case EACCES:
    case EPERM:
        return ZEL_SOCKET_STATUS_PERMISSION_DENIED;
    case EMFILE:
    case ENFILE:
        return ZEL_SOCKET_STATUS_TOO_MANY_SOCKETS;
    case ENOPROTOOPT:
        return ZEL_SOCKET_STATUS_OPTION_NOT_SUPPORTED;
    default:
        return ZEL_SOCKET_STATUS_MISCELLANEOUS;
    }
}

const char* ZelSocketPlatformErrorText(int error)
{
    // strerrordesc_np answers null for an unknown number, hence the fallback. Its texts are
    // constant strings, so threads do not share a buffer as they may with strerror.
    return strerrordesc_np(error) ? strerrordesc_np(error) : "Unknown error";
}

// On entry *length is the room in buffer, on success the size written. With 28 bytes of room an
// IPv4 address clears all 28, fills the first 16 and sets *length to 16. Too little room or
// another family answers false and leaves buffer and *length untouched. The caller supplies 4
// address bytes for IPv4 and 16 for IPv6.
ZelBool ZelSocketPlatformAddressEncode(void* buffer, uint32_t* length, int32_t family, const uint8_t* bytes,
                                       uint16_t port, uint32_t scopeId)
{
    if (family == AF_INET)
    {
        if (*length < sizeof(sockaddr_in))
            return ZEL_FALSE;
        // Built in a local and copied out, because buffer need not be aligned for the structure.
        sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        memcpy(&sa.sin_addr, bytes, 4);
        // Clears the whole room, not just the structure, so no old bytes stay behind the shorter
        // IPv4 form.
        memset(buffer, 0, *length);
        memcpy(buffer, &sa, sizeof sa);
        *length = sizeof sa;
        return ZEL_TRUE;
    }
    if (family == AF_INET6)
    {
        if (*length < sizeof(sockaddr_in6))
            return ZEL_FALSE;
        sockaddr_in6 sa;
        memset(&sa, 0, sizeof sa);
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        memcpy(&sa.sin6_addr, bytes, 16);
        // Unlike the port, the scope id stays in host byte order.
        sa.sin6_scope_id = scopeId;
        memset(buffer, 0, *length);
        memcpy(buffer, &sa, sizeof sa);
        *length = sizeof sa;
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

// No length is passed, so the caller must know that sockaddr holds the whole structure its family
// calls for, 16 or 28 bytes, and that bytes has room for 4 or 16. Another family answers false
// with the outputs unchanged.
ZelBool ZelSocketPlatformAddressDecode(const void* sockaddr, int32_t* family, uint8_t* bytes, uint16_t* port,
                                       uint32_t* scopeId)
{
    sa_family_t saFamily;
    memcpy(&saFamily, sockaddr, sizeof saFamily);
    if (saFamily == AF_INET)
    {
        sockaddr_in sa;
        memcpy(&sa, sockaddr, sizeof sa);
        *family = AF_INET;
        memcpy(bytes, &sa.sin_addr, 4);
        *port = ntohs(sa.sin_port);
        *scopeId = 0;
        return ZEL_TRUE;
    }
    if (saFamily == AF_INET6)
    {
        sockaddr_in6 sa;
        memcpy(&sa, sockaddr, sizeof sa);
        *family = AF_INET6;
        memcpy(bytes, &sa.sin6_addr, 16);
        *port = ntohs(sa.sin6_port);
        *scopeId = sa.sin6_scope_id;
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

int ZelSocketPlatformOpen(int32_t family, int32_t type, int32_t protocol)
{
    // The flag is set as the descriptor is created; a later fcntl would leave a gap in which
    // another thread's fork and exec could inherit it.
    return socket(family, type | SOCK_CLOEXEC, protocol);
}

int ZelSocketPlatformClose(int handle)
{
    // On Linux the descriptor is released even when close reports EINTR. Calling it again could
    // close a descriptor another thread has just been given.
    return close(handle);
}

int ZelSocketPlatformBind(int handle, const void* address, uint32_t length)
{
    return bind(handle, (const struct sockaddr*)address, length);
}

int ZelSocketPlatformConnect(int handle, const void* address, uint32_t length)
{
    // On a non-blocking socket -1 with EINPROGRESS is the usual start of a connection, not its
    // failure.
    return connect(handle, (const struct sockaddr*)address, length);
}

/* A descriptor held back for the moment the process has none left: a listener that cannot accept
   stays readable, and its engine would call it again at once, for ever. With the reserve the
   waiting peer is taken and shut, so each failure costs one peer, not a spinning processor. */
static std::atomic<int> gReserve_{-1};

// Fills the reserve if it is empty. Threads may arrive together: the compare-exchange lets one
// store its descriptor, and the others close theirs. A failed open is ignored but may change
// errno, which is why the accept path restores errno after calling this.
static void Reserve_(void)
{
    if (gReserve_.load() >= 0)
        return;
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int none = -1;
    if (fd >= 0 && !gReserve_.compare_exchange_strong(none, fd))
        close(fd);
}

int ZelSocketPlatformListen(int handle, int backlog)
{
    // Taken before peers can queue, so the reserve is normally there by the time accepting runs
    // out of descriptors.
    Reserve_();
    return listen(handle, backlog);
}

int ZelSocketPlatformAccept(int handle, void* address, uint32_t* length)
{
    socklen_t n = *length;
    int result = accept4(handle, (struct sockaddr*)address, &n, SOCK_CLOEXEC);
    *length = n;
    // Other failures, such as EWOULDBLOCK on an empty queue, go straight back; only a lack of
    // descriptors leads to the shedding below.
    if (result >= 0 || (errno != EMFILE && errno != ENFILE))
        return result;
    const int error = errno;
    // The exchange hands the reserve to one thread only. Others that fail at the same moment get
    // -1 and skip the shedding, so no descriptor is closed twice.
    int reserve = gReserve_.exchange(-1);
    if (reserve >= 0)
    {
        // Frees the one slot that the next accept4 needs.
        close(reserve);
        int shed = accept4(handle, NULL, NULL, SOCK_CLOEXEC);
        if (shed >= 0)
        {
            /* The shut peer's descriptor is the next reserve: closed and opened again, its place
               could go to another thread's descriptor in between, and the reserve with it. */
            shutdown(shed, SHUT_RDWR);
            ZEL_TEST_HOOK("ZelSocketPlatformAccept");
            // If another thread has filled the reserve in the meantime, this descriptor is surplus
            // and gets closed.
            int none = -1;
            if (!gReserve_.compare_exchange_strong(none, shed))
                close(shed);
        }
    }
    /* Still without one (another thread took the place first): taken back once one is free. */
    Reserve_();
    // The caller sees the original EMFILE or ENFILE, even when a peer was taken and shut, and not
    // whatever the steps above left in errno.
    errno = error;
    return -1;
}

// The system stores the address's full size in *length even if it had to cut the address to fit,
// so a value above the room passed in means a truncated address. The same holds for the peer name,
// accept and receive-from calls.
int ZelSocketPlatformGetLocalName(int handle, void* address, uint32_t* length)
{
    socklen_t n = *length;
    int result = getsockname(handle, (struct sockaddr*)address, &n);
    *length = n;
    return result;
}

int ZelSocketPlatformGetPeerName(int handle, void* address, uint32_t* length)
{
    socklen_t n = *length;
    int result = getpeername(handle, (struct sockaddr*)address, &n);
    *length = n;
    return result;
}

int ZelSocketPlatformShutdown(int handle, int how)
{
    return shutdown(handle, how);
}

ptrdiff_t ZelSocketPlatformSend(int handle, const void* data, size_t length)
{
    // MSG_NOSIGNAL turns a SIGPIPE, which would by default end the process, into a plain EPIPE. A
    // non-blocking stream may take fewer bytes than asked, so the caller has to send the rest.
    return send(handle, data, length, MSG_NOSIGNAL);
}

ptrdiff_t ZelSocketPlatformReceive(int handle, void* buffer, size_t size)
{
    // Zero on a stream means the peer has finished sending; on a datagram socket it can be an
    // empty datagram.
    return recv(handle, buffer, size, 0);
}

ptrdiff_t ZelSocketPlatformReceiveFrom(int handle, void* buffer, size_t size, void* address, uint32_t* length)
{
    socklen_t n = *length;
    // A datagram longer than size is cut and its tail lost: 1500 bytes read into a room of 1000
    // answer 1000.
    ptrdiff_t result = recvfrom(handle, buffer, size, 0, (struct sockaddr*)address, &n);
    *length = n;
    return result;
}

ptrdiff_t ZelSocketPlatformSendTo(int handle, const void* data, size_t length, const void* address,
                                  uint32_t addressLength)
{
    return sendto(handle, data, length, MSG_NOSIGNAL, (const struct sockaddr*)address, addressLength);
}

// Sends several buffers in one call, so on a datagram socket they leave as a single datagram
// without being joined in memory first.
ptrdiff_t ZelSocketPlatformSendMsg(int handle, const ZelSocketPlatformBuffer* buffers, uint32_t count,
                                   const void* address, uint32_t addressLength)
{
    iovec vectors[ZEL_SOCKET_SEND_MSG_MAX_BUFFERS];
    if (count > ZEL_SOCKET_SEND_MSG_MAX_BUFFERS)
    {
        // Checked before the fixed array is filled; the errno value gives the caller the
        // message-too-big status.
        errno = EMSGSIZE;
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // The cast is needed because iovec also serves receiving; sendmsg only reads through it.
        vectors[i].iov_base = (void*)buffers[i].data;
        vectors[i].iov_len = buffers[i].length;
    }
    msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_name = (void*)address;
    // With a null address the message goes to the connected peer, and the length has to be zero as
    // well.
    message.msg_namelen = address ? addressLength : 0;
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    return sendmsg(handle, &message, MSG_NOSIGNAL);
}

static ZelBool OptionLevelAndName_(ZelSocketPlatformOption option, int* level, int* name)
{
    switch (option)
    {
    case ZEL_SOCKET_OPTION_SEND_BUFFER:
        *level = SOL_SOCKET, *name = SO_SNDBUF;
        return ZEL_TRUE;
    case ZEL_SOCKET_OPTION_RECEIVE_BUFFER:
        *level = SOL_SOCKET, *name = SO_RCVBUF;
        return ZEL_TRUE;
    case ZEL_SOCKET_OPTION_NO_DELAY:
        *level = IPPROTO_TCP, *name = TCP_NODELAY;
        return ZEL_TRUE;
    case ZEL_SOCKET_OPTION_TYPE:
        *level = SOL_SOCKET, *name = SO_TYPE;
        return ZEL_TRUE;
    case ZEL_SOCKET_OPTION_ERROR:
        *level = SOL_SOCKET, *name = SO_ERROR;
        return ZEL_TRUE;
    case ZEL_SOCKET_OPTION_V6_ONLY:
        *level = IPPROTO_IPV6, *name = IPV6_V6ONLY;
        return ZEL_TRUE;
    case ZEL_SOCKET_OPTION_TOS:
        *level = IPPROTO_IP, *name = IP_TOS;
        return ZEL_TRUE;
    case ZEL_SOCKET_OPTION_TRAFFIC_CLASS:
        *level = IPPROTO_IPV6, *name = IPV6_TCLASS;
        return ZEL_TRUE;
    }
    // An unknown option fails with the errno the system itself uses, so callers need no separate
    // case for it.
    errno = ENOPROTOOPT;
    return ZEL_FALSE;
}

int ZelSocketPlatformGetOption(int handle, ZelSocketPlatformOption option, int32_t* value)
{
    int level, name;
    if (!OptionLevelAndName_(option, &level, &name))
        return -1;
    int v = 0;
    socklen_t n = sizeof v;
    // Reading SO_ERROR also clears it, so a pending error can be fetched once. Linux doubles
    // buffer sizes for its own bookkeeping: 65536 set within the limits reads back as 131072. On
    // failure *value keeps its old content.
    if (getsockopt(handle, level, name, &v, &n) < 0)
        return -1;
    *value = v;
    return 0;
}

int ZelSocketPlatformSetOption(int handle, ZelSocketPlatformOption option, int32_t value)
{
    int level, name;
    if (!OptionLevelAndName_(option, &level, &name))
        return -1;
    int v = value;
    return setsockopt(handle, level, name, &v, sizeof v);
}

int ZelSocketPlatformSetNonBlocking(int handle, ZelBool nonBlocking)
{
    // The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would drop the others.
    int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0)
        return -1;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(handle, F_SETFL, flags);
}
