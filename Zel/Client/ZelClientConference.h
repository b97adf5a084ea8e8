/*
 * Declares the conference record, the reports that describe changes to it, and the calls that act
 * on it. Events from the control member reach the conference through the address of one of its
 * fields and alter its state, participants and lists under stateLock. What changed is gathered in
 * a batch, queued in pendingBatches and then turned into callbacks with that lock released. A
 * conference has to be constructed before callbacks are set or a join is requested, and Close
 * comes before the owner tears down whatever its callbacks use.
 */
#ifndef ZEL_CLIENT_ZELCLIENTCONFERENCE_H
#define ZEL_CLIENT_ZELCLIENTCONFERENCE_H

#include "Zel/Client/ZelClientContainers.h"
#include "Zel/Os/ZelDeque.h"
#include "Zel/Os/ZelMutex.h"
#include "model/session/ZelParticipant.h"
#include "signaling/ZelCmcpMember.h"

/* One conference followed for a local participant's conference call: a conference-control member
   over the call's signaling session, the conference's participants by id, the server's selection
   and the user-selected list derived from it. Every change is reported in batches, delivered one
   at a time and in order, outside the state lock. */

typedef struct ZelLocalParticipant ZelLocalParticipant;
/* Declared ahead of the struct because the callback table takes conference pointers and is itself
   embedded in the struct. */
typedef struct ZelClientConference ZelClientConference;

/* Valid positions run from 0 to 23, which leaves 24 free to mean not selected. */
#define ZEL_CLIENT_CONFERENCE_MAX_SELECTED 24
/* Twice the maximum: replacing 24 selected participants with 24 different ones yields 24 dropped
   and 24 new entries, 48 changes in one report. */
#define ZEL_CLIENT_CONFERENCE_SELECTION_ARRAY 48

enum
{
    ZEL_CLIENT_CONFERENCE_IDLE = 0,
    ZEL_CLIENT_CONFERENCE_CREATING = 1,
    ZEL_CLIENT_CONFERENCE_JOINING = 2,
    ZEL_CLIENT_CONFERENCE_JOINED = 3,
    ZEL_CLIENT_CONFERENCE_LEAVING = 4,
    ZEL_CLIENT_CONFERENCE_ENDED = 5
};

enum
{
    ZEL_CLIENT_CONFERENCE_ADDED = 0,
    ZEL_CLIENT_CONFERENCE_REMOVED = 1,
    ZEL_CLIENT_CONFERENCE_UPDATED = 2
};

/* One participant's part in a batch. The three source lists let a single record carry source
   changes along with the change to the participant itself. */
typedef struct ZelClientConferenceParticipantChange
{
    /* Held by value, so a removed participant can still be reported after its entry has left the
       participants map. */
    ZelRemoteParticipant participant;
    int32_t change;
    ZelVector_ZelRemoteSource addedSources;
    ZelVector_ZelRemoteSource removedSources;
    ZelVector_ZelRemoteSource updatedSources;
} ZelClientConferenceParticipantChange;

ZelClientConferenceParticipantChange* ZelClientConferenceParticipantChangeConstructCopy(
    ZelClientConferenceParticipantChange* change, const ZelClientConferenceParticipantChange* other);
ZelClientConferenceParticipantChange* ZelClientConferenceParticipantChangeAssign(
    ZelClientConferenceParticipantChange* change, const ZelClientConferenceParticipantChange* other);
void ZelClientConferenceParticipantChangeDestruct(ZelClientConferenceParticipantChange* change);

/* Makes ZelVector copy, assign and destroy these records through the three functions above, so the
   participant and the nested source vectors are handled together with the record. A new field that
   owns something needs handling in all three. */
template <>
struct ZelElementTraits<ZelClientConferenceParticipantChange>
    : ZelRecordElementTraits<ZelClientConferenceParticipantChange, ZelClientConferenceParticipantChangeConstructCopy,
                             ZelClientConferenceParticipantChangeAssign, ZelClientConferenceParticipantChangeDestruct>
{
};

/* Position 24 means not selected. */
typedef struct ZelClientConferenceSelectionChange
{
    ZelRemoteParticipant participant;
    /* Positions count from 0. A participant moving from third to first has 2 and 0, one entering
       at the front has 24 and 0, and one dropped from third has 2 and 24. */
    int32_t oldPosition;
    int32_t newPosition;
} ZelClientConferenceSelectionChange;

ZelClientConferenceSelectionChange* ZelClientConferenceSelectionChangeConstructCopy(
    ZelClientConferenceSelectionChange* change, const ZelClientConferenceSelectionChange* other);
ZelClientConferenceSelectionChange* ZelClientConferenceSelectionChangeAssign(
    ZelClientConferenceSelectionChange* change, const ZelClientConferenceSelectionChange* other);
void ZelClientConferenceSelectionChangeDestruct(ZelClientConferenceSelectionChange* change);

template <>
struct ZelElementTraits<ZelClientConferenceSelectionChange>
    : ZelRecordElementTraits<ZelClientConferenceSelectionChange, ZelClientConferenceSelectionChangeConstructCopy,
                             ZelClientConferenceSelectionChangeAssign, ZelClientConferenceSelectionChangeDestruct>
{
};

/* A self-contained snapshot of one round of changes. Delivery reads it without stateLock, so it
   carries its own participants and counts instead of referring to the live lists. */
typedef struct ZelClientConferenceBatch
{
    ZelAllocator* allocator;
    ZelVector<ZelClientConferenceParticipantChange> participantChanges;
    /* In delivery order: dropped (inserted at the front), moved (front), new (back). */
    ZelVector<ZelClientConferenceSelectionChange> selectionChanges;
    /* Length of the whole selection after the change, not of selectionChanges: dropping the last
       of three participants gives one change and a count of 2. */
    int32_t selectedCount;
    int32_t kind; /* 0 none, 1 joined, 2 left, 3 ended */
    /* Read according to kind: the result for joined, the clean flag for left, the reason for
       ended. */
    int32_t value;
} ZelClientConferenceBatch;

/* Each slot gets the conference first and the user data last; a NULL slot is skipped. */
typedef struct ZelClientConferenceCallbacks
{
    void (*joined)(ZelClientConference* c, int32_t result, void* userData);
    void (*left)(ZelClientConference* c, uint8_t clean, void* userData);
    void (*ended)(ZelClientConference* c, int32_t reason, void* userData);
    void (*participantAdded)(ZelClientConference* c, const ZelClientConferenceParticipantChange* change,
                             void* userData);
    void (*participantRemoved)(ZelClientConference* c, const ZelClientConferenceParticipantChange* change,
                               void* userData);
    void (*participantUpdated)(ZelClientConference* c, const ZelClientConferenceParticipantChange* change,
                               void* userData);
    /* Takes one source per call, so a change with two entries in addedSources needs two calls,
       both with the same change record. */
    void (*sourceAdded)(ZelClientConference* c, const ZelClientConferenceParticipantChange* change,
                        const ZelRemoteSource* source, void* userData);
    void (*sourceRemoved)(ZelClientConference* c, const ZelClientConferenceParticipantChange* change,
                          const ZelRemoteSource* source, void* userData);
    void (*sourceUpdated)(ZelClientConference* c, const ZelClientConferenceParticipantChange* change,
                          const ZelRemoteSource* source, void* userData);
    /* The three arrays are parallel: entry i of each describes the same participant, and count is
       their length. selectedCount is the size of the resulting selection and can differ from
       count. */
    void (*selectionChanged)(ZelClientConference* c, const ZelRemoteParticipant* participants,
                             const int32_t* oldPositions, const int32_t* newPositions, uint32_t count,
                             uint32_t selectedCount, void* userData);
    /* Carries message strings that have no place in ZelClientConferenceBatch, unlike the reports
       above. */
    void (*event)(ZelClientConference* c, const ZelString* source, const ZelString* destination,
                  const ZelString* protocol, const ZelString* content, void* userData);
} ZelClientConferenceCallbacks;

/* Must stay at a fixed address while the control member holds the address of controlInterface,
   since the conference is found by stepping back from that field. Moving or copying the struct
   would break that. */
struct ZelClientConference
{
    ZelMutex stateLock;
    ZelString conferenceId;
    /* The member is given this field's address; its events recover the conference from it. */
    const ZelCmcpMemberListenerOps* controlInterface;
    ZelHashMap_ZelStringRemoteParticipant participants;
    ZelVector_ZelRemoteParticipant serverList;
    ZelVector_ZelRemoteParticipant selectedList;
    /* Holds pointers, so queuing a batch does not copy its vectors. The order here is the order in
       which changes are reported. */
    ZelDeque<ZelClientConferenceBatch*> pendingBatches;
    ZelMutex deliveryLock;
    int32_t state;
    /* Marks a delivery in progress. If a second thread took the next batch meanwhile, its
       callbacks could overtake those of the earlier one. */
    uint8_t delivering;
    uint8_t closed;
    int32_t localInclusionMode;
    int32_t maxSelected;
    /* The table itself is stored here, not a pointer to one. */
    ZelClientConferenceCallbacks callbacks;
    void* userData;
    ZelLocalParticipant* owner;
    ZelAllocator* allocator;
    ZelCmcpMember* controlSession;
};

ZelClientConference* ZelClientConferenceConstruct(ZelClientConference* conference, const char* conferenceId,
                                                  void* userData, ZelLocalParticipant* owner, ZelAllocator* allocator);
void ZelClientConferenceDestruct(ZelClientConference* conference);
void ZelClientConferenceSetCallbacks(ZelClientConference* conference, const ZelClientConferenceCallbacks* callbacks);
/* The return value concerns the request only; the outcome of the join arrives through the joined
   callback with its result. */
ZelBool ZelClientConferenceJoin(ZelClientConference* conference);
/* True when the leave request was sent; the left event ends it. */
ZelBool ZelClientConferenceLeave(ZelClientConference* conference);
/* No callback starts once it returns. */
void ZelClientConferenceClose(ZelClientConference* conference);
/* Positions stay distinguishable from not selected only while the limit is at most 24: a list of
   25 would put its last participant at position 24. */
void ZelClientConferenceSetMaxSelected(ZelClientConference* conference, int32_t count);
void ZelClientConferenceSetSelectionMode(ZelClientConference* conference, int32_t mode);
ZelBool ZelClientConferenceSetOption(ZelClientConference* conference, ZelBool value);
ZelBool ZelClientConferenceSendSetting(ZelClientConference* conference, uint32_t value);
ZelBool ZelClientConferenceSendShowParameters(ZelClientConference* conference, const uint32_t* order,
                                              const uint8_t* flags, uint8_t defaultFlag,
                                              const ZelShowParameters* parameters, uint32_t count, ZelBool force);
ZelBool ZelClientConferenceSelectParticipants(ZelClientConference* conference, const ZelVector<ZelString>* added,
                                              const ZelVector<ZelString>* removed);
ZelBool ZelClientConferenceShowSourceWithParameters(ZelClientConference* conference, const ZelRemoteSource* source,
                                                    const ZelShowParameters* value);
ZelBool ZelClientConferenceShowSource(ZelClientConference* conference, const ZelRemoteSource* source);
ZelBool ZelClientConferenceHideSource(ZelClientConference* conference, const ZelRemoteSource* source);
ZelBool ZelClientConferenceSendMessage(ZelClientConference* conference, const ZelString* to, const char* protocol,
                                       const char* text);
ZelBool ZelClientConferenceSetMediaState(ZelClientConference* conference, const ZelParticipantStateUpdate* state);
ZelBool ZelClientConferenceGetParticipants(ZelClientConference* conference, ZelVector_ZelRemoteParticipant* out);
ZelRemoteParticipant* ZelClientConferenceFindParticipant(ZelClientConference* conference, ZelRemoteParticipant* out,
                                                         const ZelString* id);
/* The member with one new reference, or NULL. */
ZelCmcpMember* ZelClientConferenceGetControlSession(ZelClientConference* conference);
/* Under the state lock. */
void ZelClientConferenceUpdateUserSelectedList(ZelClientConference* conference, ZelClientConferenceBatch* batch);

/* One constant table can serve every conference, because a handler finds its conference from the
   address of the controlInterface field and not from anything in the table. */
extern const ZelCmcpMemberListenerOps ZelClientConferenceControlCallbacks;

#endif
