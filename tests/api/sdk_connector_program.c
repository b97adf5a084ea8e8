/* The connector as the sample application drives it from C: device listeners, selections, privacy,
   the debug log server and a log listener. Prints "port <n>" once the debug server runs and waits for
   a line on standard input; then "closed" once it is stopped, and waits again. Returns 0 when every
   call behaves. */
#include <quilo/QuiloConnector.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

/* Walks one connector through its whole life in a single pass of main, where a false CHECK prints
   the failed expression to stderr and makes main return 1. The callbacks share nothing with main
   but three static counters: the log listener and the macro-built device listeners raise them, and
   main compares them straight after the calls that should have moved them. Listeners therefore
   have to be registered before the selections, and the selection reports have to arrive before the
   select calls return. The debug server's port is found by scanning the process's own descriptors. */
#define CHECK(condition)                                                    \
    do                                                                      \
    {                                                                       \
        if (!(condition))                                                   \
        {                                                                   \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                       \
        }                                                                   \
    } while (0)

static int gAdded = 0;
static int gSelectedNone = 0;
static int gConnectorLines = 0;

static void OnLog(QuiloConnector* connector, const QuiloLogRecord* record)
{
    (void)connector;
    /* The category is compared by its exact name, so records from other parts of the engine leave
       the count alone. */
    if (strcmp(record->categoryName, "QuiloConnector") == 0)
        ++gConnectorLines;
}

/* Token pasting builds four callbacks for a device kind: Camera gives CameraAdded, CameraRemoved,
   CameraSelected and CameraState, each taking a QuiloLocalCamera pointer. All kinds share the same
   two counters, and a selection counts only when its device is NULL. */
#define DEVICE_CALLBACKS(Kind)                                                          \
    static void Kind##Added(QuiloConnector* c, QuiloLocal##Kind* d)                     \
    {                                                                                   \
        (void)c;                                                                        \
        (void)d;                                                                        \
        ++gAdded;                                                                       \
    }                                                                                   \
    static void Kind##Removed(QuiloConnector* c, QuiloLocal##Kind* d)                   \
    {                                                                                   \
        (void)c;                                                                        \
        (void)d;                                                                        \
    }                                                                                   \
    static void Kind##Selected(QuiloConnector* c, QuiloLocal##Kind* d)                  \
    {                                                                                   \
        (void)c;                                                                        \
        gSelectedNone += d == NULL;                                                     \
    }                                                                                   \
    static void Kind##State(QuiloConnector* c, QuiloLocal##Kind* d, QuiloDeviceState s) \
    {                                                                                   \
        (void)c;                                                                        \
        (void)d;                                                                        \
        (void)s;                                                                        \
    }
DEVICE_CALLBACKS(Camera)
DEVICE_CALLBACKS(Microphone)
DEVICE_CALLBACKS(Speaker)
DEVICE_CALLBACKS(Monitor)
DEVICE_CALLBACKS(WindowShare)

/* The port of the one loopback listening socket the process has. */
static int DebugPort(void)
{
    /* 0 doubles as "not found", which main checks for; with several matches the highest descriptor
       would win. */
    int found = 0;
    /* Starts past standard input, output and error. Numbers that are not open, or are not sockets,
       fail in getsockname and are skipped. */
    for (int fd = 3; fd < 1024; ++fd)
    {
        struct sockaddr_in address;
        /* Set anew for each descriptor, because getsockname overwrites it with the size of the
           address it returned. */
        socklen_t length = sizeof(address);
        int listening = 0;
        socklen_t size = sizeof(listening);
        if (getsockname(fd, (struct sockaddr*)&address, &length) != 0 || address.sin_family != AF_INET)
            continue;
        /* SO_ACCEPTCONN is nonzero only after listen(), so datagram and connected sockets drop out
           here. */
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        if (address.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
            found = ntohs(address.sin_port);
    }
    return found;
}

static void Await(void)
{
    char line[16];
    /* End of input releases the wait just as a line does. At most 15 characters are read per call:
       a line of 20 would leave its last 5 and the newline to satisfy the next Await. */
    if (fgets(line, sizeof(line), stdin) == NULL)
        line[0] = '\0';
}

int main(void)
{
    CHECK(QuiloConnectorInitialize());
    QuiloConnector connector;
    CHECK(QuiloConnectorConstruct(&connector, NULL, QUILO_CONNECTORVIEWSTYLE_Default, 8, NULL, NULL, NULL) != NULL);
    /* Registered ahead of the other listeners, so that log lines from the later calls are counted
       too. */
    CHECK(QuiloConnectorRegisterLogEventListener(&connector, OnLog, "info"));
    CHECK(QuiloConnectorRegisterLocalCameraEventListener(&connector, CameraAdded, CameraRemoved, CameraSelected,
                                                         CameraState));
    CHECK(QuiloConnectorRegisterLocalMicrophoneEventListener(&connector, MicrophoneAdded, MicrophoneRemoved,
                                                             MicrophoneSelected, MicrophoneState));
    CHECK(QuiloConnectorRegisterLocalSpeakerEventListener(&connector, SpeakerAdded, SpeakerRemoved, SpeakerSelected,
                                                          SpeakerState));
    CHECK(QuiloConnectorRegisterLocalMonitorEventListener(&connector, MonitorAdded, MonitorRemoved, MonitorSelected,
                                                          MonitorState));
    CHECK(QuiloConnectorRegisterLocalWindowShareEventListener(&connector, WindowShareAdded, WindowShareRemoved,
                                                              WindowShareSelected, WindowShareState));
    /* This machine has no devices the engine can see yet. */
    CHECK(gAdded == 0);

    /* Selecting none is reported as none; privacy needs something selected. */
    CHECK(QuiloConnectorSelectLocalCamera(&connector, NULL));
    CHECK(QuiloConnectorSelectLocalMicrophone(&connector, NULL));
    CHECK(QuiloConnectorSelectLocalSpeaker(&connector, NULL));
    /* One NULL report each from camera, microphone and speaker; a further report made at
       registration would push the sum past 3. */
    CHECK(gSelectedNone == 3);
    CHECK(!QuiloConnectorSetCameraPrivacy(&connector, 1));
    CHECK(!QuiloConnectorSetMicrophonePrivacy(&connector, 1));
    CHECK(!QuiloConnectorSetSpeakerPrivacy(&connector, 1));
    CHECK(gConnectorLines >= 3);

    CHECK(QuiloConnectorEnableDebug(&connector, 0, "info"));
    /* EnableDebug tells main only whether it succeeded, so the port has to be looked up. */
    const int port = DebugPort();
    CHECK(port != 0);
    printf("port %d\n", port);
    /* Output to a pipe is buffered in full: without the flush the reader would wait for the port
       while this program waits for its line. */
    fflush(stdout);
    Await();
    /* Stopped before "closed" is printed, so a reader that sees the word can count on the call
       having returned. */
    QuiloConnectorDisableDebug(&connector);
    printf("closed\n");
    fflush(stdout);
    Await();

    /* The listeners come off while the connector still exists, and each removal has to report
       success. */
    CHECK(QuiloConnectorUnregisterLocalCameraEventListener(&connector));
    CHECK(QuiloConnectorUnregisterLocalMicrophoneEventListener(&connector));
    CHECK(QuiloConnectorUnregisterLocalSpeakerEventListener(&connector));
    CHECK(QuiloConnectorUnregisterLocalMonitorEventListener(&connector));
    CHECK(QuiloConnectorUnregisterLocalWindowShareEventListener(&connector));
    CHECK(QuiloConnectorUnregisterLogEventListener(&connector));
    QuiloConnectorDestruct(&connector);
    QuiloConnectorUninitialize();
    return 0;
}
