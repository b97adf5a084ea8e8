#include "app/AppLog.h"

#include "api/include/quilo/QuiloConnector.h"
#include "app/Platform/AppPlatform.h"
#include "Zel/Os/Platform/ZelPlatformFile.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

namespace
{

const char kApplicationPrefix_[] = "QuiloConnector App: ";
const char kLibraryPrefix_[] = "QuiloClientLibrary: ";
const char kFileName_[] = "QuiloConnectorAppLog.txt";

struct AppLogState_
{
    /* Opened as the engine opens what it writes: the working directory may be one that others can
       write to, and the name one they planted as a link or a file of their own. */
    ZelPlatformStream* file;
    /* One whole line, file half and standard-output half, at a time. */
    std::recursive_mutex lock;

    /* A file that cannot be opened is not reported: the lines still reach standard output. */
    AppLogState_() : file(ZelPlatformFileOpen(kFileName_, "w")) {}
    ~AppLogState_()
    {
        if (file != nullptr)
            ZelPlatformFileClose(file);
    }
};

AppLogState_& State_()
{
    static AppLogState_ state;
    return state;
}

void WriteLine_(const char* prefix, const char* text)
{
    AppLogState_& state = State_();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    if (state.file != nullptr)
    {
        ZelPlatformFileWrite(state.file, prefix, strlen(prefix));
        ZelPlatformFileWrite(state.file, text, strlen(text));
        ZelPlatformFileWrite(state.file, "\n", 1);
        ZelPlatformFileFlush(state.file);
    }
    fputs(prefix, stdout);
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

} // namespace

void AppLog::Write(const char* text)
{
    WriteLine_(kApplicationPrefix_, text);
}

void AppLog::WriteLibrary(const char* text)
{
    WriteLine_(kLibraryPrefix_, text);
}

void AppLog::ShowMessage(const char* text, bool isError)
{
    AppMessageBox(text, isError ? "Error!" : "About QuiloConnector", isError);
    Write(text);
}

void ShowAbout(const char* version)
{
    std::string text = "QuiloClient-WindowsSDK Version ";
    if (version != nullptr)
        text += version;
    text += "\n\nCopyright (c) The Quilo Authors. All rights reserved.";
    AppLog::ShowMessage(text.c_str(), false);
}

void OnLog(QuiloConnector*, const QuiloLogRecord* record)
{
    if (record != nullptr)
        AppLog::WriteLibrary(record->message != nullptr ? record->message : "");
}
