#ifndef APP_APPLOG_H
#define APP_APPLOG_H

/* The application's log: every text it shows or reports, one whole line at a time, to the file
   "QuiloConnectorAppLog.txt" in the working directory (emptied at each start) and to standard
   output. The log is made on first use and closed when the process exits. */

class AppLog
{
  public:
    /* "QuiloConnector App: " and the text. */
    static void Write(const char* text);
    /* "QuiloClientLibrary: " and the text: the engine's own lines. */
    static void WriteLibrary(const char* text);
    /* A box with the text, titled "Error!" with a warning, or "About QuiloConnector"; the text is
       logged once the user has closed it. Main thread only. */
    static void ShowMessage(const char* text, bool isError);
};

struct QuiloLogRecord;
typedef struct ZelSharedPtr ZelSharedPtr;
/* The connector's log listener: the record's message text as an engine line. */
void OnLog(ZelSharedPtr* connector, const QuiloLogRecord* record);

/* The About box for the engine's version text (null when it has none). */
void ShowAbout(const char* version);

#endif
