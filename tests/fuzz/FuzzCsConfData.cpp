/* Conference-data texts applied in turn to one store kept across inputs: whatever arrives, every
   index, heap and counter of the store must still hold afterwards. */
#include "signaling/cs/ZelCsConfData.h"
#include "signaling/cs/tests/ZelCsConfDataChecks.h"
#include "xml/ZelXsdBinding.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZelCsConfData* store = [] {
        static ZelCsConfData storage;
        return ZelCsConfDataConstruct(&storage);
    }();
    if (store == nullptr || size == 0 || size > 1u << 20)
        return 0;
    /* The first byte picks a focus, so that scoped full updates and the focus checks are reached. */
    const char* const focuses[] = {nullptr, "f", "g"};
    const char* focus = focuses[data[0] % 3];
    ZelCsConfDataMessage* message = ZelCsConfDataMessageConstructFromXml((const char*)data + 1, (uint32_t)(size - 1));
    if (message == nullptr)
        return 0;
    if (ZelCsConfDataMessageGetType(message) == ZEL_CS_CONF_DATA_MESSAGE_NOTIFY)
    {
        ZelString focusText;
        if (focus != nullptr)
            ZelStringConstructCStrLen(&focusText, focus, 1, ZelMallocAllocatorGetDefault());
        ZelCsConfDataMessage result = {};
        ZelBool updated = ZEL_FALSE;
        if (ZelCsConfDataMessageConstruct(&result, 0, ZEL_CS_CONF_DATA_MESSAGE_NOTIFY) != nullptr)
        {
            ZelCsConfDataRecvdNotify(store, message, focus ? &focusText : nullptr, nullptr, &result, &updated);
            ZelSharedPtrDestruct(&result);
        }
        if (focus != nullptr)
            ZelStringDestruct(&focusText);
        const std::string problem = ZelCsConfDataCheck(store);
        if (!problem.empty())
        {
            fprintf(stderr, "conference data inconsistent: %s\n", problem.c_str());
            abort();
        }
    }
    ZelXsdRootValueDestroy(message);
    return 0;
}
