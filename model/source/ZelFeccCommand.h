#ifndef MODEL_SOURCE_ZELFECCCOMMAND_H
#define MODEL_SOURCE_ZELFECCCOMMAND_H

#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* Far-end camera-control commands. param names the camera parameter ("pan", "tilt", "zoom").
   A ZelString argument is copied with its own allocator, so the allocator argument of those forms
   is not used; a text argument is copied with the allocator given. */

typedef struct ZelFeccGo
{
    ZelString param;
    double vel; /* signed velocity */
} ZelFeccGo;

typedef struct ZelFeccStop
{
    ZelString param;
} ZelFeccStop;

typedef struct ZelFeccNudge
{
    ZelString param;
    int32_t nudges; /* signed number of steps */
} ZelFeccNudge;

typedef struct ZelFeccSet
{
    ZelString param;
    double val; /* target position */
} ZelFeccSet;

ZelFeccGo* ZelFeccGoConstruct(ZelFeccGo* go, const ZelString* param, double vel, ZelAllocator* alloc);
ZelFeccGo* ZelFeccGoConstructCStr(ZelFeccGo* go, const char* param, double vel, ZelAllocator* alloc);
ZelFeccGo* ZelFeccGoConstructCopy(ZelFeccGo* go, const ZelFeccGo* other);
/* A failed string assignment leaves the value untouched. */
ZelFeccGo* ZelFeccGoAssign(ZelFeccGo* go, const ZelFeccGo* other);
void ZelFeccGoDestruct(ZelFeccGo* go);

ZelFeccStop* ZelFeccStopConstruct(ZelFeccStop* stop, const ZelString* param, ZelAllocator* alloc);
ZelFeccStop* ZelFeccStopConstructCStr(ZelFeccStop* stop, const char* param, ZelAllocator* alloc);
ZelFeccStop* ZelFeccStopConstructCopy(ZelFeccStop* stop, const ZelFeccStop* other);
ZelFeccStop* ZelFeccStopAssign(ZelFeccStop* stop, const ZelFeccStop* other);
void ZelFeccStopDestruct(ZelFeccStop* stop);

ZelFeccNudge* ZelFeccNudgeConstruct(ZelFeccNudge* nudge, const ZelString* param, int32_t nudges,
                                    ZelAllocator* alloc);
ZelFeccNudge* ZelFeccNudgeConstructCStr(ZelFeccNudge* nudge, const char* param, int32_t nudges,
                                        ZelAllocator* alloc);
ZelFeccNudge* ZelFeccNudgeConstructCopy(ZelFeccNudge* nudge, const ZelFeccNudge* other);
ZelFeccNudge* ZelFeccNudgeAssign(ZelFeccNudge* nudge, const ZelFeccNudge* other);
void ZelFeccNudgeDestruct(ZelFeccNudge* nudge);

ZelFeccSet* ZelFeccSetConstruct(ZelFeccSet* set, const ZelString* param, double val, ZelAllocator* alloc);
ZelFeccSet* ZelFeccSetConstructCStr(ZelFeccSet* set, const char* param, double val, ZelAllocator* alloc);
ZelFeccSet* ZelFeccSetConstructCopy(ZelFeccSet* set, const ZelFeccSet* other);
ZelFeccSet* ZelFeccSetAssign(ZelFeccSet* set, const ZelFeccSet* other);
void ZelFeccSetDestruct(ZelFeccSet* set);

enum
{
    ZEL_FECC_GO = 0,
    ZEL_FECC_STOP = 1,
    ZEL_FECC_NUDGE = 2,
    ZEL_FECC_SET = 3
};

/* A tagged command. A kind outside 0..3 holds nothing: it cannot be copied and destructs to
   nothing. */
typedef struct ZelFeccCommand
{
    int32_t kind;
    union
    {
        ZelFeccGo go;
        ZelFeccStop stop;
        ZelFeccNudge nudge;
        ZelFeccSet set;
    };
} ZelFeccCommand;

ZelFeccCommand* ZelFeccCommandConstructGo(ZelFeccCommand* command, const ZelFeccGo* go);
ZelFeccCommand* ZelFeccCommandConstructStop(ZelFeccCommand* command, const ZelFeccStop* stop);
ZelFeccCommand* ZelFeccCommandConstructNudge(ZelFeccCommand* command, const ZelFeccNudge* nudge);
ZelFeccCommand* ZelFeccCommandConstructSet(ZelFeccCommand* command, const ZelFeccSet* set);
ZelFeccCommand* ZelFeccCommandConstructCopy(ZelFeccCommand* command, const ZelFeccCommand* other);
/* The old contents go first; on failure the command holds the other's kind with nothing owned,
   so its owner can still destroy it. */
ZelFeccCommand* ZelFeccCommandAssign(ZelFeccCommand* command, const ZelFeccCommand* other);
void ZelFeccCommandDestruct(ZelFeccCommand* command);

template <>
struct ZelElementTraits<ZelFeccCommand>
    : ZelRecordElementTraits<ZelFeccCommand, ZelFeccCommandConstructCopy, ZelFeccCommandAssign,
                             ZelFeccCommandDestruct>
{
};

typedef ZelVector<ZelFeccCommand> ZelVector_ZelFeccCommand;

inline ZelVector_ZelFeccCommand* ZelVector_ZelFeccCommandConstructCopy(ZelVector_ZelFeccCommand* v,
                                                                       const ZelVector_ZelFeccCommand* other)
{
    return ZelVectorConstructCopy(v, other);
}

inline void ZelVector_ZelFeccCommandDestruct(ZelVector_ZelFeccCommand* v)
{
    ZelVectorDestruct(v);
}

#endif
