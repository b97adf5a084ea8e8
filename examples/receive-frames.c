/* Joins a room without a window, counts the frames of the first remote camera with their size for a
   while, leaves and exits 0 when frames came.

       receive-frames <host> <token> <display name> <room> <CA file> [seconds]

   <room> is the resource id as the user knows it: the service appends the token's tenant itself.
   <CA file> is a PEM file of the authorities to trust for <host>; its text is what the connector
   takes. Prints "connected", then one "frames <n> size <width>x<height>" line a second and
   "disconnected <reason>" at the end. Exit status: 0 frames came, 1 none came, 2 bad arguments,
   3 the connection failed. */
/* clock_gettime and nanosleep */
#define _POSIX_C_SOURCE 200809L

#include <quilo/Quilo.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* What the callbacks tell the main thread. They run on the engine's threads, so every field is read
   and written under the lock. */
static struct
{
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int connected;
    int failed;
    int disconnected;
    int disconnectReason;
    QuiloRemoteCamera camera; /* our own reference to the first remote camera, once one came */
    int haveCamera;
    int cameraGone;
    unsigned frames;
    unsigned width, height;
} gState = {.lock = PTHREAD_MUTEX_INITIALIZER, .changed = PTHREAD_COND_INITIALIZER};

static void OnSuccess(QuiloConnector* connector)
{
    (void)connector;
    pthread_mutex_lock(&gState.lock);
    gState.connected = 1;
    pthread_cond_broadcast(&gState.changed);
    pthread_mutex_unlock(&gState.lock);
}

static void OnFailure(QuiloConnector* connector, QuiloConnectorFailReason reason)
{
    (void)connector;
    fprintf(stderr, "connection failed: reason %d\n", (int)reason);
    pthread_mutex_lock(&gState.lock);
    gState.failed = 1;
    pthread_cond_broadcast(&gState.changed);
    pthread_mutex_unlock(&gState.lock);
}

static void OnDisconnected(QuiloConnector* connector, QuiloConnectorDisconnectReason reason)
{
    (void)connector;
    pthread_mutex_lock(&gState.lock);
    gState.disconnected = 1;
    gState.disconnectReason = (int)reason;
    pthread_cond_broadcast(&gState.changed);
    pthread_mutex_unlock(&gState.lock);
}

/* The handle passed in is lent for the call: keep a copy of it, and do the rest on the main thread. */
static void OnCameraAdded(QuiloConnector* connector, QuiloRemoteCamera* camera, QuiloParticipant* participant)
{
    (void)connector;
    (void)participant;
    pthread_mutex_lock(&gState.lock);
    if (!gState.haveCamera && ZelSharedPtrConstructCopy(&gState.camera, camera) != NULL)
    {
        gState.haveCamera = 1;
        pthread_cond_broadcast(&gState.changed);
    }
    pthread_mutex_unlock(&gState.lock);
}

static void OnCameraRemoved(QuiloConnector* connector, QuiloRemoteCamera* camera,
                            QuiloParticipant* participant)
{
    (void)connector;
    (void)participant;
    pthread_mutex_lock(&gState.lock);
    if (gState.haveCamera && gState.camera.object == camera->object)
        gState.cameraGone = 1;
    pthread_mutex_unlock(&gState.lock);
}

static void OnCameraStateUpdated(QuiloConnector* connector, QuiloRemoteCamera* camera,
                                 QuiloParticipant* participant, QuiloDeviceState state)
{
    (void)connector;
    (void)camera;
    (void)participant;
    (void)state;
}

/* Decoded pictures, I420, on a decoder thread. Planes are padded: read each with its own pitch. */
static void OnFrame(QuiloConnector* connector, QuiloRemoteCamera* camera, QuiloParticipant* participant,
                    QuiloVideoFrame* frame)
{
    (void)connector;
    (void)camera;
    (void)participant;
    pthread_mutex_lock(&gState.lock);
    ++gState.frames;
    gState.width = QuiloVideoFrameGetWidth(frame);
    gState.height = QuiloVideoFrameGetHeight(frame);
    pthread_mutex_unlock(&gState.lock);
}

/* Waits under the lock until `flag` is set or `seconds` pass; the flag's value. A failure or the
   connection's end stops the wait too, except the wait for that end. */
static int WaitFor(const int* flag, int seconds)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    while (!*flag && !gState.disconnected && (!gState.failed || flag == &gState.disconnected))
        if (pthread_cond_timedwait(&gState.changed, &gState.lock, &until) != 0)
            break;
    return *flag;
}

static char* ReadFile(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    char* text = NULL;
    size_t size = 0;
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, file)) > 0; size += n)
    {
        char* grown = realloc(text, size + n + 1);
        if (grown == NULL)
        {
            free(text);
            fclose(file);
            return NULL;
        }
        text = grown;
        memcpy(text + size, block, n);
    }
    fclose(file);
    if (text != NULL)
        text[size] = '\0';
    return text;
}

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7)
    {
        fprintf(stderr, "usage: %s host token displayName room caFile [seconds]\n", argv[0]);
        return 2;
    }
    const int seconds = argc == 7 ? atoi(argv[6]) : 10;
    char* authorities = ReadFile(argv[5]);
    if (authorities == NULL || seconds <= 0)
    {
        fprintf(stderr, "cannot read %s\n", argv[5]);
        return 2;
    }

    if (!QuiloConnectorInitialize())
        return 3;
    QuiloConnector connector;
    /* No view: nothing is drawn and no local device is looked for. The log goes to the file named
       by QUILO_LOG_FILE, if set. */
    if (QuiloConnectorConstruct(&connector, NULL, QUILO_CONNECTORVIEWSTYLE_Default, 4, "warning",
                                getenv("QUILO_LOG_FILE"), NULL) == NULL)
    {
        QuiloConnectorUninitialize();
        return 3;
    }
    QuiloConnectorSetCertificateAuthorityList(&connector, authorities);
    free(authorities);
    QuiloConnectorRegisterRemoteCameraEventListener(&connector, OnCameraAdded, OnCameraRemoved,
                                                    OnCameraStateUpdated);

    int status = 3;
    if (QuiloConnectorConnect(&connector, argv[1], argv[2], argv[3], argv[4], OnSuccess, OnFailure,
                              OnDisconnected))
    {
        pthread_mutex_lock(&gState.lock);
        if (WaitFor(&gState.connected, 120))
        {
            printf("connected\n");
            fflush(stdout);
            status = 1;
            if (WaitFor(&gState.haveCamera, 60))
            {
                pthread_mutex_unlock(&gState.lock);
                /* Asked for up to 1280x720 at up to 30 frames a second (the interval is in nanoseconds). */
                QuiloConnectorRegisterRemoteCameraFrameListener(&connector, OnFrame, &gState.camera, 1280,
                                                                720, 1000000000LL / 30);
                for (int i = 0; i < seconds; ++i)
                {
                    struct timespec second = {1, 0};
                    nanosleep(&second, NULL);
                    pthread_mutex_lock(&gState.lock);
                    printf("frames %u size %ux%u\n", gState.frames, gState.width, gState.height);
                    fflush(stdout);
                    const int stop = gState.cameraGone || gState.disconnected;
                    pthread_mutex_unlock(&gState.lock);
                    if (stop)
                        break;
                }
                QuiloConnectorUnregisterRemoteCameraFrameListener(&connector, &gState.camera);
                pthread_mutex_lock(&gState.lock);
                if (gState.frames > 0)
                    status = 0;
            }
            else
                fprintf(stderr, "no remote camera came\n");
        }
        /* A failed login and a connection that ended by itself report their end on their own; the
           connector, Ready again, takes a disconnect then for an error. */
        const int leave = !gState.failed && !gState.disconnected;
        pthread_mutex_unlock(&gState.lock);
        if (leave)
            QuiloConnectorDisconnect(&connector);
        pthread_mutex_lock(&gState.lock);
        WaitFor(&gState.disconnected, 30);
        printf("disconnected %d\n", gState.disconnectReason);
        pthread_mutex_unlock(&gState.lock);
    }
    QuiloConnectorUnregisterRemoteCameraEventListener(&connector);
    if (gState.haveCamera)
        ZelSharedPtrDestruct(&gState.camera);
    QuiloConnectorDestruct(&connector);
    QuiloConnectorUninitialize();
    return status;
}
