/*
 * Builds, copies, assigns and destroys the four camera command records and the tagged command that
 * holds one of them. Shared templates handle the param string that all four have, and the
 * CopyValue_ overloads supply the part that differs. A command stores its kind and then copies the
 * record into the matching union member. Copying and destroying rely on that kind later, so kind
 * and member must always change together.
 */
#include "model/source/ZelFeccCommand.h"

#include <stddef.h>

/* The four records differ only in their value member; copying takes it over as is. */
template <typename T>
static T* ConstructFrom_(T* record, const ZelString* param, ZelAllocator* alloc)
{
    (void)alloc;
    return ZelStringConstructCopy(&record->param, param) != NULL ? record : NULL;
}

template <typename T>
static T* ConstructFromCStr_(T* record, const char* param, ZelAllocator* alloc)
{
    // Null text is stored as an empty param instead of being refused.
    return ZelStringConstructCStr(&record->param, param != NULL ? param : "", alloc) != NULL ? record : NULL;
}

static void CopyValue_(ZelFeccGo* to, const ZelFeccGo* from) { to->vel = from->vel; }
// A stop has no value to copy, but the templates below call CopyValue_ for each record type and
// need this overload to compile.
static void CopyValue_(ZelFeccStop*, const ZelFeccStop*) {}
static void CopyValue_(ZelFeccNudge* to, const ZelFeccNudge* from) { to->nudges = from->nudges; }
static void CopyValue_(ZelFeccSet* to, const ZelFeccSet* from) { to->val = from->val; }

template <typename T>
static T* CopyRecord_(T* record, const T* other)
{
    // The string is the step that can fail, so it goes first and the value is written only once
    // the string exists.
    if (ZelStringConstructCopy(&record->param, &other->param) == NULL)
        return NULL;
    CopyValue_(record, other);
    return record;
}

template <typename T>
static T* AssignRecord_(T* record, const T* other)
{
    if (record == other)
        return record;
    // Assigning {"tilt", -1} to {"pan", 0.5} either changes both members or, when this returns
    // null, keeps vel at 0.5.
    if (ZelStringAssign(&record->param, &other->param) == NULL)
        return NULL;
    CopyValue_(record, other);
    return record;
}

/* The command reads param through any member of its overlay. */
static_assert(offsetof(ZelFeccGo, param) == 0 && offsetof(ZelFeccStop, param) == 0 &&
                  offsetof(ZelFeccNudge, param) == 0 && offsetof(ZelFeccSet, param) == 0,
              "every command record begins with param");

ZelFeccGo* ZelFeccGoConstruct(ZelFeccGo* go, const ZelString* param, double vel, ZelAllocator* alloc)
{
    // The value is stored before the string is tried, so it has been written even when the result
    // is null. The nudge and set constructors work the same way.
    go->vel = vel;
    return ConstructFrom_(go, param, alloc);
}

ZelFeccGo* ZelFeccGoConstructCStr(ZelFeccGo* go, const char* param, double vel, ZelAllocator* alloc)
{
    go->vel = vel;
    return ConstructFromCStr_(go, param, alloc);
}

ZelFeccGo* ZelFeccGoConstructCopy(ZelFeccGo* go, const ZelFeccGo* other) { return CopyRecord_(go, other); }
ZelFeccGo* ZelFeccGoAssign(ZelFeccGo* go, const ZelFeccGo* other) { return AssignRecord_(go, other); }
void ZelFeccGoDestruct(ZelFeccGo* go) { ZelStringDestruct(&go->param); }

ZelFeccStop* ZelFeccStopConstruct(ZelFeccStop* stop, const ZelString* param, ZelAllocator* alloc)
{
    return ConstructFrom_(stop, param, alloc);
}

ZelFeccStop* ZelFeccStopConstructCStr(ZelFeccStop* stop, const char* param, ZelAllocator* alloc)
{
    return ConstructFromCStr_(stop, param, alloc);
}

ZelFeccStop* ZelFeccStopConstructCopy(ZelFeccStop* stop, const ZelFeccStop* other) { return CopyRecord_(stop, other); }
ZelFeccStop* ZelFeccStopAssign(ZelFeccStop* stop, const ZelFeccStop* other) { return AssignRecord_(stop, other); }
void ZelFeccStopDestruct(ZelFeccStop* stop) { ZelStringDestruct(&stop->param); }

ZelFeccNudge* ZelFeccNudgeConstruct(ZelFeccNudge* nudge, const ZelString* param, int32_t nudges,
                                    ZelAllocator* alloc)
{
    nudge->nudges = nudges;
    return ConstructFrom_(nudge, param, alloc);
}

ZelFeccNudge* ZelFeccNudgeConstructCStr(ZelFeccNudge* nudge, const char* param, int32_t nudges,
                                        ZelAllocator* alloc)
{
    nudge->nudges = nudges;
    return ConstructFromCStr_(nudge, param, alloc);
}

ZelFeccNudge* ZelFeccNudgeConstructCopy(ZelFeccNudge* nudge, const ZelFeccNudge* other)
{
    return CopyRecord_(nudge, other);
}

ZelFeccNudge* ZelFeccNudgeAssign(ZelFeccNudge* nudge, const ZelFeccNudge* other)
{
    return AssignRecord_(nudge, other);
}

void ZelFeccNudgeDestruct(ZelFeccNudge* nudge) { ZelStringDestruct(&nudge->param); }

ZelFeccSet* ZelFeccSetConstruct(ZelFeccSet* set, const ZelString* param, double val, ZelAllocator* alloc)
{
    set->val = val;
    return ConstructFrom_(set, param, alloc);
}

ZelFeccSet* ZelFeccSetConstructCStr(ZelFeccSet* set, const char* param, double val, ZelAllocator* alloc)
{
    set->val = val;
    return ConstructFromCStr_(set, param, alloc);
}

ZelFeccSet* ZelFeccSetConstructCopy(ZelFeccSet* set, const ZelFeccSet* other) { return CopyRecord_(set, other); }
ZelFeccSet* ZelFeccSetAssign(ZelFeccSet* set, const ZelFeccSet* other) { return AssignRecord_(set, other); }
void ZelFeccSetDestruct(ZelFeccSet* set) { ZelStringDestruct(&set->param); }

ZelFeccCommand* ZelFeccCommandConstructGo(ZelFeccCommand* command, const ZelFeccGo* go)
{
    // The kind is set before the copy and stays set if the copy fails; a null result is the only
    // sign of the failure. The other three constructors follow the same order.
    command->kind = ZEL_FECC_GO;
    return CopyRecord_(&command->go, go) != NULL ? command : NULL;
}

ZelFeccCommand* ZelFeccCommandConstructStop(ZelFeccCommand* command, const ZelFeccStop* stop)
{
    command->kind = ZEL_FECC_STOP;
    return CopyRecord_(&command->stop, stop) != NULL ? command : NULL;
}

ZelFeccCommand* ZelFeccCommandConstructNudge(ZelFeccCommand* command, const ZelFeccNudge* nudge)
{
    command->kind = ZEL_FECC_NUDGE;
    return CopyRecord_(&command->nudge, nudge) != NULL ? command : NULL;
}

ZelFeccCommand* ZelFeccCommandConstructSet(ZelFeccCommand* command, const ZelFeccSet* set)
{
    command->kind = ZEL_FECC_SET;
    return CopyRecord_(&command->set, set) != NULL ? command : NULL;
}

ZelFeccCommand* ZelFeccCommandConstructCopy(ZelFeccCommand* command, const ZelFeccCommand* other)
{
    // Copied even when it is out of range: a kind of 7 gives null, and the target then carries 7,
    // which the destructor passes over.
    command->kind = other->kind;
    switch (other->kind)
    {
    // The source's kind selects the one union member that may be read.
    case ZEL_FECC_GO:
        return CopyRecord_(&command->go, &other->go) != NULL ? command : NULL;
    case ZEL_FECC_STOP:
        return CopyRecord_(&command->stop, &other->stop) != NULL ? command : NULL;
    case ZEL_FECC_NUDGE:
        return CopyRecord_(&command->nudge, &other->nudge) != NULL ? command : NULL;
    case ZEL_FECC_SET:
        return CopyRecord_(&command->set, &other->set) != NULL ? command : NULL;
    default:
        return NULL;
    }
}

void ZelFeccCommandDestruct(ZelFeccCommand* command)
{
    // The test relies on the four kinds being consecutive, 0 to 3. A new kind outside these bounds
    // would never have its param released. go.param stands for the param of whichever member is
    // held, since each record begins with it.
    if (command->kind >= ZEL_FECC_GO && command->kind <= ZEL_FECC_SET)
        ZelStringDestruct(&command->go.param);
}

ZelFeccCommand* ZelFeccCommandAssign(ZelFeccCommand* command, const ZelFeccCommand* other)
{
    // Without this check a self-assignment would destroy the string it is about to copy.
    if (command == other)
        return command;
    /* A copy that fails leaves an empty parameter or a kind that holds nothing, both safe to destroy. */
    ZelFeccCommandDestruct(command);
    // Constructing afresh lets the kind change, for example from a nudge to a set, which a member
    // by member assignment could not do.
    return ZelFeccCommandConstructCopy(command, other);
}
