/*
 * Runs the recorder table on top of the camera table: the notify, add, change, remove and clear
 * calls pass their arguments straight to the camera functions and return their result. Construct
 * is where a table becomes a recorder table, so it has to come before the other table calls. The
 * status parser stands apart from the table and turns a status text into a bit mask.
 */
#include "signaling/cs/ZelCsConfDataRecorderData.h"

#include <string.h>

ZelCsConfDataRecorderTable* ZelCsConfDataRecorderTableConstruct(ZelCsConfDataRecorderTable* table,
                                                                ZelAllocator* allocator)
{
    if (ZelCsConfDataCameraTableConstruct(table, allocator) == NULL)
        return NULL;
    // Set after the camera construct has succeeded, so nothing it writes to these two fields can
    // replace the recorder's values.
    table->recorder = ZEL_TRUE;
    // Points to a string literal naming this source file; it lives as long as the program and must
    // not be freed.
    table->logFile = __FILE__;
    return table;
}

// Splits the text at spaces and ORs one result per word. "Recording Paused" gives 0x2 | 0x8 = 0xA;
// NULL or a text of spaces gives 0.
uint32_t ZelCsConfDataRecorderStatusFlags(const ZelString* status)
{
    // The position decides the bit: keyword k sets 1 << k, so the order must stay in step with the
    // enum in the header.
    static const char* const keywords[] = {"Error", "Recording", "WebCasting", "Paused"};
    uint32_t flags = 0;
    const char* p = status != NULL ? ZelStringCStr(status) : "";
    while (*p != '\0')
    {
        if (*p == ' ')
        {
            ++p;
            continue;
        }
        // At least 1 here, because p is on neither a space nor the end, so the loop always
        // advances. Other white space, such as a tab, counts as part of the word.
        size_t n = strcspn(p, " ");
        uint32_t bit = ZEL_CS_CONF_DATA_RECORDER_OTHER;
        // Compares only the n characters of the word and respects case, so "Rec" also yields 0x2,
        // while "recording" matches no keyword and keeps the OTHER bits.
        for (uint32_t k = 0; k < 4; ++k)
            if (n <= strlen(keywords[k]) && strncmp(p, keywords[k], n) == 0)
            {
                bit = 1u << k;
                break;
            }
        flags |= bit;
        p += n;
    }
    return flags;
}

ZelBool ZelCsConfDataRecorderDataRecvdNotify(ZelCsConfDataRecorderTable* table,
                                             const ZelCsConfDataMessage* message, const ZelString* focusId,
                                             const ZelString* originId, ZelCsConfDataMessage* resultMessage,
                                             ZelBool* updated)
{
    return ZelCsConfDataCameraDataRecvdNotify(table, message, focusId, originId, resultMessage, updated);
}

ZelBool ZelCsConfDataRecorderDataAddWithResultList(ZelCsConfDataRecorderTable* table, const ZelString* altId,
                                                   const ZelString* participantId, const ZelString* focusId,
                                                   const ZelString* originId, const ZelString* recorderId,
                                                   const ZelString* name, const ZelString* type,
                                                   const ZelString* control, const ZelString* source,
                                                   const ZelString* status, ZelCsConfDataItemList* resultList)
{
    // The camera function receives recorderId in sixth place; these are ZelString pointers, so a
    // swapped pair would still compile.
    return ZelCsConfDataCameraDataAddWithResultList(table, altId, participantId, focusId, originId,
                                                    recorderId, name, type, control, source, status,
                                                    resultList);
}

ZelBool ZelCsConfDataRecorderDataChangeWithResultList(ZelCsConfDataRecorderTable* table,
                                                      const ZelString* altId, const ZelString* recorderId,
                                                      const ZelString* name, const ZelString* type,
                                                      const ZelString* control, const ZelString* source,
                                                      const ZelString* status, const ZelString* participantId,
                                                      const ZelString* focusId,
                                                      ZelCsConfDataItemList* resultList)
{
    // participantId and focusId come last here, but directly after altId in the add call.
    return ZelCsConfDataCameraDataChangeWithResultList(table, altId, recorderId, name, type, control, source,
                                                       status, participantId, focusId, resultList);
}

ZelBool ZelCsConfDataRecorderDataRemoveWithResultList(ZelCsConfDataRecorderTable* table,
                                                      const ZelString* altId, const ZelString* recorderId,
                                                      const ZelString* participantId,
                                                      const ZelString* focusId,
                                                      ZelCsConfDataItemList* resultList)
{
    return ZelCsConfDataCameraDataRemoveWithResultList(table, altId, recorderId, participantId, focusId,
                                                       resultList);
}

ZelBool ZelCsConfDataRecorderDataClearWithResultList(ZelCsConfDataRecorderTable* table,
                                                     const ZelString* participantId, const ZelString* focusId,
                                                     ZelCsConfDataItemList* resultList)
{
    return ZelCsConfDataCameraDataClearWithResultList(table, participantId, focusId, resultList);
}
