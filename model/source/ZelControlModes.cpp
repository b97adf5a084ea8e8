/*
 * Fills a mode record with defaults and converts source and chat modes to and from their names
 * through one shared table.
 */
#include "model/source/ZelControlModes.h"

#include "model/ZelNameTable.h"

/* Source modes, then chat modes. */
static const char* const kModeNames_[] = {
    "ZEL_SOURCECONTROLMODE_AlwaysOn", "ZEL_SOURCECONTROLMODE_AlwaysOff", "ZEL_SOURCECONTROLMODE_Default",
    "ZEL_CHATCONTROLMODE_AlwaysOn",   "ZEL_CHATCONTROLMODE_AlwaysOff",   "ZEL_CHATCONTROLMODE_Default",
};
static const char* const* const kSourceModeNames_ = kModeNames_;
// Both enumerations count from 0, so the chat names begin three entries in: chat mode 1 reads
// kModeNames_[4], the chat AlwaysOff.
static const char* const* const kChatModeNames_ = kModeNames_ + 3;

ZelControlModes* ZelControlModesConstructDefault(ZelControlModes* modes)
{
    // Default is 2, so zeroed memory would mean AlwaysOn; each entry has to be written.
    for (ZelSourceControlMode& mode : modes->modes)
        mode = ZEL_SOURCECONTROLMODE_Default;
    return modes;
}

const char* ZelSourceControlModeToString(int32_t mode)
{
    return ZelNameTableToString(kSourceModeNames_, 3, mode);
}

ZelBool ZelSourceControlModeFromString(const char* name, ZelSourceControlMode* out)
{
    return ZelNameTableFromStringAs(kSourceModeNames_, 3, name, out);
}

const char* ZelChatControlModeToString(int32_t mode)
{
    return ZelNameTableToString(kChatModeNames_, 3, mode);
}

ZelBool ZelChatControlModeFromString(const char* name, ZelChatControlMode* out)
{
    return ZelNameTableFromStringAs(kChatModeNames_, 3, name, out);
}
