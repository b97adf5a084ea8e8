/*
 * Declares the functions that read and build conference-data documents. A received text goes
 * through ZelCsConfDataMessageConstructFromXml; the table getters then give an item list, and the
 * matching ListGetInfo call takes one item apart by index. Building runs the other way: ListAdd
 * calls fill a ZelCsConfDataItemList, and an Add...Table call puts that list into a message made
 * with ZelCsConfDataMessageConstruct. Many fields travel as pointers, so a missing value can be
 * told from a zero one, and pointers that were read must not be used after the message is
 * released.
 */
#ifndef SIGNALING_CS_ZELCSCONFDATAMESSAGE_H
#define SIGNALING_CS_ZELCSCONFDATAMESSAGE_H

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelVector.h"

/* Conference-data documents: the cameras, recorders, participants and routers of a conference, read
   and written table by table and item by item. Read operations return pointers into the message. */

typedef ZelSharedPtr ZelCsConfDataMessage;
/* Items of the four kinds share this one type, so the compiler does not catch a camera list handed
   to a participant function. The caller has to pair a list with the functions of its own kind. */
typedef ZelVector<ZelSharedPtr> ZelCsConfDataItemList;

/* The participant code branches on these values: ADD, REMOVE and CHANGE each run an operation,
   while OTHER runs none. Its item handler returns the type as its result and uses -1 for an item
   it cannot read, so no type here may be negative. */
enum { ZEL_CS_CONF_DATA_ITEM_ADD = 0, ZEL_CS_CONF_DATA_ITEM_REMOVE = 1, ZEL_CS_CONF_DATA_ITEM_CHANGE = 2,
       ZEL_CS_CONF_DATA_ITEM_OTHER = 3 };
/* Message types are numbered apart from item types although both travel as int32_t: 1 is PUB for a
   message but REMOVE for an item. */
enum { ZEL_CS_CONF_DATA_MESSAGE_SUB = 0, ZEL_CS_CONF_DATA_MESSAGE_PUB = 1, ZEL_CS_CONF_DATA_MESSAGE_NOTIFY = 2,
       ZEL_CS_CONF_DATA_MESSAGE_OTHER = 3 };
enum { ZEL_CS_CONF_DATA_ON_JOIN_ACTIVE = 0, ZEL_CS_CONF_DATA_ON_JOIN_CLEARED = 1, ZEL_CS_CONF_DATA_ON_JOIN_DC = 2 };

/* The participant code reads these three through const int32_t pointers and passes them on, so
   they must stay aliases of int32_t. None is a real value: a participant change with a clearance
   pointer to 0 sets None, while a NULL pointer leaves the stored clearance alone. */
typedef int32_t ZelCsConfDataClientType; /* 0 None, 1 Guest, 2 Recorder, 3 Legacy, 4 Control */
typedef int32_t ZelCsConfDataClearance;  /* 0 None, 1 Owner, 2 Admin, 3 Moderator, 4 Operator */
typedef int32_t ZelCsConfDataJob;        /* 0 None, 1 Lecturer */

/* The category of the conference-data lines (messages and tables). */
int ZelCsConfDataGetLogCategory(void);

/* A parsed message, released with ZelXsdRootValueDestroy; NULL for no text or one that does not parse. */
ZelCsConfDataMessage* ZelCsConfDataMessageConstructFromXml(const char* text, uint32_t length);
/* Version "1.0.1.0" and the given id and type in the caller's handle (ZelSharedPtrDestruct releases it). */
ZelCsConfDataMessage* ZelCsConfDataMessageConstruct(ZelCsConfDataMessage* message, uint32_t messageId,
                                                    int32_t messageType);
/* 3 (Other) for a null or empty handle. */
int32_t ZelCsConfDataMessageGetType(const ZelCsConfDataMessage* message);

ZelBool ZelCsConfDataMessageGetCameraTableFull(const ZelCsConfDataMessage* message, ZelBool* full);
ZelBool ZelCsConfDataMessageGetRecorderTableFull(const ZelCsConfDataMessage* message, ZelBool* full);
/* The participant code stores this getter, the table getter and the table adder as function
   pointers in one operations struct, so their signatures must stay as that struct expects. */
ZelBool ZelCsConfDataMessageGetParticipantTableFull(const ZelCsConfDataMessage* message, ZelBool* full);
ZelBool ZelCsConfDataMessageGetRouterTableFull(const ZelCsConfDataMessage* message, ZelBool* full);
/* *items is the message's own list, NULL when the table has no items. */
ZelBool ZelCsConfDataMessageGetCameraTable(const ZelCsConfDataMessage* message, const ZelCsConfDataItemList** items);
ZelBool ZelCsConfDataMessageGetRecorderTable(const ZelCsConfDataMessage* message, const ZelCsConfDataItemList** items);
ZelBool ZelCsConfDataMessageGetParticipantTable(const ZelCsConfDataMessage* message,
                                                const ZelCsConfDataItemList** items);
ZelBool ZelCsConfDataMessageGetRouterTable(const ZelCsConfDataMessage* message, const ZelCsConfDataItemList** items);
/* False when the message already has a table of the kind; the message shares the items. */
ZelBool ZelCsConfDataMessageAddCameraTable(ZelCsConfDataMessage* message, ZelBool full,
                                           const ZelCsConfDataItemList* items);
ZelBool ZelCsConfDataMessageAddRecorderTable(ZelCsConfDataMessage* message, ZelBool full,
                                             const ZelCsConfDataItemList* items);
ZelBool ZelCsConfDataMessageAddParticipantTable(ZelCsConfDataMessage* message, ZelBool full,
                                                const ZelCsConfDataItemList* items);
ZelBool ZelCsConfDataMessageAddRouterTable(ZelCsConfDataMessage* message, ZelBool full,
                                           const ZelCsConfDataItemList* items);

/* The count is unsigned, so count - 1 is the last index only for a list with items; for an empty
   one it wraps to 4294967295. */
uint32_t ZelCsConfDataMessageListGetCount(const ZelCsConfDataItemList* items);
/* Also serves to undo an append: with 3 items in the list, removing index 2 takes back the newest
   one. */
ZelBool ZelCsConfDataMessageListRemoveAt(ZelCsConfDataItemList* items, uint32_t index);

/* Camera and recorder items share one layout; `recorder` picks the element names. */
ZelBool ZelCsConfDataMessageCameraListAdd(ZelCsConfDataItemList* items, int32_t type, const ZelString* altId,
                                          const ZelString* id, const ZelString* name, const ZelString* cameraType,
                                          const ZelString* control, const ZelString* source,
                                          const ZelString* status, const ZelString* participantUri);
ZelBool ZelCsConfDataMessageRecorderListAdd(ZelCsConfDataItemList* items, int32_t type, const ZelString* altId,
                                            const ZelString* id, const ZelString* name, const ZelString* recorderType,
                                            const ZelString* control, const ZelString* source,
                                            const ZelString* status, const ZelString* participantUri);
ZelBool ZelCsConfDataMessageCameraListGetInfo(const ZelCsConfDataItemList* items, uint32_t index, int32_t* type,
                                              const ZelString** altId, const ZelString** id, const ZelString** name,
                                              const ZelString** cameraType, const ZelString** control,
                                              const ZelString** source, const ZelString** status,
                                              const ZelString** participantUri);
ZelBool ZelCsConfDataMessageRecorderListGetInfo(const ZelCsConfDataItemList* items, uint32_t index, int32_t* type,
                                                const ZelString** altId, const ZelString** id,
                                                const ZelString** name, const ZelString** recorderType,
                                                const ZelString** control, const ZelString** source,
                                                const ZelString** status, const ZelString** participantUri);

/* The item type decides which pointers the participant code fills. An add gives them all, a change
   gives altId and the values that change, and a removal gives altId alone, with NULL for the rest. */
ZelBool ZelCsConfDataMessageParticipantListAdd(ZelCsConfDataItemList* items, int32_t type, const ZelString* altId,
                                               const ZelString* endpointId, const ZelString* userId,
                                               const ZelCsConfDataClientType* clientType,
                                               const ZelCsConfDataClearance* clearance, const ZelCsConfDataJob* job,
                                               const ZelBool* videoBlocked, const ZelBool* audioBlocked,
                                               const ZelBool* shareBlocked, const ZelString* participantUri);
/* clientType, clearance and job point at constants, NULL when the element is absent. */
ZelBool ZelCsConfDataMessageParticipantListGetInfo(
    const ZelCsConfDataItemList* items, uint32_t index, int32_t* type, const ZelString** altId,
    const ZelString** endpointId, const ZelString** userId, const ZelCsConfDataClientType** clientType,
    const ZelCsConfDataClearance** clearance, const ZelCsConfDataJob** job, const uint8_t** videoBlocked,
    const uint8_t** audioBlocked, const uint8_t** shareBlocked, const ZelString** participantUri);

/* The five on-join pairs in the order VideoBlock, AudioBlock, ShareBlock, VideoOff, AudioOff. */
enum { ZEL_CS_CONF_DATA_ON_JOIN_KINDS = 5 };
/* A value and its age stand side by side for each kind. The five pairs have the same types, so two
   pairs in the wrong order still compile. */
ZelBool ZelCsConfDataMessageRouterListAdd(ZelCsConfDataItemList* items, int32_t type, const ZelString* routerId,
                                          const int32_t* videoBlock, const int64_t* videoBlockAge,
                                          const int32_t* audioBlock, const int64_t* audioBlockAge,
                                          const int32_t* shareBlock, const int64_t* shareBlockAge,
                                          const int32_t* videoOff, const int64_t* videoOffAge,
                                          const int32_t* audioOff, const int64_t* audioOffAge);
/* The values come back as uint32_t pointers although the list adder takes int32_t ones, so passing
   an item on needs a converted copy of each value. */
ZelBool ZelCsConfDataMessageRouterListGetInfo(const ZelCsConfDataItemList* items, uint32_t index, int32_t* type,
                                              const ZelString** routerId, const uint32_t** videoBlock,
                                              const int64_t** videoBlockAge, const uint32_t** audioBlock,
                                              const int64_t** audioBlockAge, const uint32_t** shareBlock,
                                              const int64_t** shareBlockAge, const uint32_t** videoOff,
                                              const int64_t** videoOffAge, const uint32_t** audioOff,
                                              const int64_t** audioOffAge);

/* The participant code passes the result straight to %s in its log lines, so it must be a string
   and not NULL for any value that can be stored. */
const char* ZelCsConfDataClientTypeToText(ZelCsConfDataClientType value);
const char* ZelCsConfDataClearanceToText(ZelCsConfDataClearance value);
const char* ZelCsConfDataJobToText(ZelCsConfDataJob value);

#endif
