/* One connection of the connector, through its public calls only, for a test that runs this program
   inside the local conference service's network namespace.

       quilo-connector-walk <host> <token> <display name> <resource id> <engine log file> <report file> [audio]

   Connects with the token and reports to the report file, a line each: "success" or "failure
   <reason>", "joined <name>" and "left <name>" as participants come and go; once its standard input
   gives a line (or ends) it disconnects and reports "disconnected <reason>", then "states ..." (the
   connector's states in the order they were seen) and "token <n>" (the log records that held the
   token). Exits 0 once the connector is released and the engine stopped. With "audio" it also takes
   the sound server's default microphone and speaker, reporting "microphone selected" and "speaker
   selected" as each is taken. */
#include "api/include/quilo/QuiloConnector.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace
{

struct Walk
{
    std::mutex m;
    std::condition_variable cv;
    QuiloConnector connector{};
    FILE* report = nullptr;
    std::string token;
    std::vector<int> states;
    int tokenRecords = 0;
    bool succeeded = false;
    bool failed = false;
    bool disconnected = false;
};

Walk gWalk;

/* Every category to INFO, and the stanzas sent and received. Not DEBUG: the lock primitives' own
   debug lines are written while they hold their locks. */
const char kLogFilter[] = "info sent";

void Report(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gWalk.m);
    fprintf(gWalk.report, "%s\n", line.c_str());
    fflush(gWalk.report);
}

/* The connector reports no state changes: its state is read at every log record (its own lines mark
   each step before it moves on) and every callback. Read under the lock, so that the list keeps the
   order the reads had. */
void NoteState()
{
    std::lock_guard<std::mutex> lock(gWalk.m);
    const int state = QuiloConnectorGetState(&gWalk.connector);
    if (gWalk.states.empty() || gWalk.states.back() != state)
        gWalk.states.push_back(state);
}

void OnLog(QuiloConnector*, const QuiloLogRecord* record)
{
    NoteState();
    if (record->message != nullptr && strstr(record->message, gWalk.token.c_str()) != nullptr)
    {
        std::lock_guard<std::mutex> lock(gWalk.m);
        ++gWalk.tokenRecords;
    }
}

void OnSuccess(QuiloConnector*)
{
    NoteState();
    Report("success");
    std::lock_guard<std::mutex> lock(gWalk.m);
    gWalk.succeeded = true;
    gWalk.cv.notify_all();
}

void OnFailure(QuiloConnector*, QuiloConnectorFailReason reason)
{
    NoteState();
    Report("failure " + std::to_string(reason));
    std::lock_guard<std::mutex> lock(gWalk.m);
    gWalk.failed = true;
    gWalk.cv.notify_all();
}

void OnDisconnected(QuiloConnector*, QuiloConnectorDisconnectReason reason)
{
    NoteState();
    Report("disconnected " + std::to_string(reason));
    std::lock_guard<std::mutex> lock(gWalk.m);
    gWalk.disconnected = true;
    gWalk.cv.notify_all();
}

std::string NameOf(QuiloParticipant* participant)
{
    const ZelString* name = QuiloParticipantGetName(participant);
    return name != nullptr && name->data != nullptr ? std::string(name->data, name->size) : "";
}

void OnJoined(QuiloConnector*, QuiloParticipant* participant)
{
    Report("joined " + NameOf(participant));
}

void OnLeft(QuiloConnector*, QuiloParticipant* participant)
{
    Report("left " + NameOf(participant));
}

void OnMicrophoneSelected(QuiloConnector*, QuiloLocalMicrophone* microphone)
{
    if (microphone != nullptr)
        Report("microphone selected");
}

void OnSpeakerSelected(QuiloConnector*, QuiloLocalSpeaker* speaker)
{
    if (speaker != nullptr)
        Report("speaker selected");
}

void OnDynamicChanged(QuiloConnector*, const ZelVector_QuiloParticipant*, const ZelVector_QuiloRemoteCamera*) {}
void OnLoudestChanged(QuiloConnector*, QuiloParticipant*, ZelBool) {}

template <typename F>
bool WaitFor(F condition, int seconds)
{
    std::unique_lock<std::mutex> lock(gWalk.m);
    return gWalk.cv.wait_for(lock, std::chrono::seconds(seconds), condition);
}

} // namespace

int main(int argc, char** argv)
{
    const bool audio = argc == 8 && strcmp(argv[7], "audio") == 0;
    if (argc != 7 && !audio)
    {
        fprintf(stderr, "usage: %s host token displayName resourceId engineLog report [audio]\n", argv[0]);
        return 2;
    }
    gWalk.report = fopen(argv[6], "w");
    if (gWalk.report == nullptr)
        return 2;
    gWalk.token = argv[2];
    if (!QuiloConnectorInitialize())
        return 1;
    if (QuiloConnectorConstruct(&gWalk.connector, nullptr, QUILO_CONNECTORVIEWSTYLE_Default, 4, kLogFilter, argv[5],
                                nullptr) == nullptr)
    {
        Report("construct failed");
        return 1;
    }
    if (!QuiloConnectorRegisterLogEventListener(&gWalk.connector, OnLog, kLogFilter) ||
        !QuiloConnectorRegisterParticipantEventListener(&gWalk.connector, OnJoined, OnLeft, OnDynamicChanged,
                                                        OnLoudestChanged))
    {
        Report("registration failed");
        return 1;
    }
    /* Listening for the audio devices finds them; the endpoint then takes the defaults. */
    if (audio && (!QuiloConnectorRegisterLocalMicrophoneEventListener(&gWalk.connector, nullptr, nullptr,
                                                                      OnMicrophoneSelected, nullptr) ||
                  !QuiloConnectorRegisterLocalSpeakerEventListener(&gWalk.connector, nullptr, nullptr,
                                                                   OnSpeakerSelected, nullptr)))
    {
        Report("registration failed");
        return 1;
    }
    NoteState();
    if (!QuiloConnectorConnect(&gWalk.connector, argv[1], argv[2], argv[3], argv[4], OnSuccess, OnFailure,
                               OnDisconnected))
        Report("connect refused");
    else if (WaitFor([] { return gWalk.succeeded || gWalk.failed; }, 300))
    {
        /* Connected or not, the walk back starts when the test says so. */
        std::string line;
        std::getline(std::cin, line);
        QuiloConnectorDisconnect(&gWalk.connector);
        if (!WaitFor([] { return gWalk.disconnected; }, 120))
            Report("no disconnect");
    }
    else
        Report("no answer");
    NoteState();
    QuiloConnectorUnregisterLogEventListener(&gWalk.connector);
    QuiloConnectorUnregisterParticipantEventListener(&gWalk.connector);
    if (audio)
    {
        QuiloConnectorUnregisterLocalMicrophoneEventListener(&gWalk.connector);
        QuiloConnectorUnregisterLocalSpeakerEventListener(&gWalk.connector);
    }
    std::string states = "states";
    int tokenRecords;
    {
        std::lock_guard<std::mutex> lock(gWalk.m);
        for (int s : gWalk.states)
            states += " " + std::to_string(s);
        tokenRecords = gWalk.tokenRecords;
    }
    Report(states);
    Report("token " + std::to_string(tokenRecords));
    QuiloConnectorDestruct(&gWalk.connector);
    QuiloConnectorUninitialize();
    fclose(gWalk.report);
    return 0;
}
