#include "signaling/ZelCmcpClientMemberNotifications.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Protocol/ZelSourceConversion.h"
#include "schemas/ZelMeshPackage/ZelSchemaZelMeshPackage.h"
#include "schemas/ZelParticipantPackage/ZelSchemaZelParticipantPackage.h"
#include "schemas/ZelSelectedParticipantPackage/ZelSchemaZelSelectedParticipantPackage.h"
#include "signaling/ZelCmcpClientMember.h"
#include "signaling/ZelSignaling.h"

#include <stddef.h>

/* Codes of the packages' enumerations. */
static const uint32_t kStatusFull_ = 1;
static const uint32_t kParticipantJoin_ = 0, kParticipantLeave_ = 1, kParticipantUpdate_ = 2;
static const uint32_t kFocusAdd_ = 0, kFocusRemove_ = 1, kFocusUpdate_ = 2;
static const uint32_t kParticipantSourceBit_ = 2u;
static const uint32_t kSelectedIdBit_ = 2u;

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

/* A participant's status bits, sent as decimal text in its duration; anything but a whole 32-bit
   number reads as 0. */
static uint32_t ReadStatus_(const ZelString* duration)
{
    const char* text = ZelStringCStr(duration);
    uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
            return 0;
        value = value * 10 + (uint64_t)(*c - '0');
        if (value > UINT32_MAX)
            return 0;
    }
    return (uint32_t)value;
}

/* Adds one participant entry to the event's joined, updated or left list. */
static void AddParticipant_(ZelCmcpClientMember* member, ZelCmcpMemberEvent* event, const ZelSharedPtr* entry)
{
    const int category = ZelSignalingGetLogCategory();
    const ZelPartPkgParticipantBody* body = BodyOf_<ZelPartPkgParticipantBody>(entry);
    const ZelPartPkgParticipantContentBody* content =
        body != NULL ? BodyOf_<ZelPartPkgParticipantContentBody>(&body->content) : NULL;
    if (content == NULL)
        return;
    const uint32_t status = ReadStatus_(&content->duration);
    const ZelString* first;
    const ZelString* second = NULL;
    ZelBool own;
    if ((status & 1u) != 0)
    {
        first = &content->confUri;
        own = ZelStringEqual(first, &member->dialog.name);
        if (!ZelStringEqual(&content->participantUri, first))
            second = &content->participantUri;
    }
    else
    {
        first = &content->participantUri;
        const ZelString* local = member->dialog.peer->ops->getLocalName(member->dialog.peer);
        own = local != NULL && ZelStringEqual(first, local);
    }
    if (ZelStringLength(first) == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "Member %u: a participant of %s without an id is left out",
                member->dialog.localNumber, ZelStringCStr(&member->conference));
        return;
    }
    ZelParticipantInfo info;
    if (ZelParticipantInfoConstruct(&info, ZelStringCStr(first), event->allocator) == NULL)
    {
        return;
    }
    ZelBool ok = (second == NULL || ZelStringAssign(&info.secondaryId, second) != NULL) &&
                 ZelStringAssign(&info.label, &content->displayText) != NULL;
    info.isLocal = own ? 1 : 0;
    info.recording = (status & 2u) != 0 ? 1 : 0;
    info.hidden = (status & 4u) != 0 ? 1 : 0;
    info.selectable = (status & 8u) != 0 ? 0 : 1;
    if (ok && content->event != kParticipantLeave_ && (content->presence & kParticipantSourceBit_) != 0)
        for (const ZelSharedPtr* s = content->source.begin; s != content->source.end; ++s)
        {
            ZelSource source;
            if (ZelSourceConstructFromProtocol(&source, s, event->allocator) == NULL)
                continue; /* a kind of source this end does not know */
            ok = ZelVectorPushBack(&info.sources, &source);
            ZelSourceDestruct(&source);
            if (!ok)
                break;
        }
    ZelVector<ZelParticipantInfo>* list = content->event == kParticipantJoin_     ? &event->participants[0]
                                          : content->event == kParticipantUpdate_ ? &event->participants[1]
                                                                                  : &event->participants[2];
    if (ok)
        (void)ZelVectorPushBack(list, &info);
    ZelParticipantInfoDestruct(&info);
}

/* The participant document as a roster (full) or roster-change (partial) event. */
static ZelCmcpMemberEvent* ParticipantEvent_(ZelCmcpClientMember* member, const ZelSharedPtr* document)
{
    const ZelPartPkgParticipantPackageBody* body = BodyOf_<ZelPartPkgParticipantPackageBody>(document);
    const ZelPartPkgParticipantPackageAttrsBody* attrs =
        BodyOf_<ZelPartPkgParticipantPackageAttrsBody>(&body->attrs);
    const ZelPartPkgParticipantPackageContentBody* content =
        BodyOf_<ZelPartPkgParticipantPackageContentBody>(&body->content);
    ZelCmcpMemberEvent* event =
        ZelCmcpMemberEventCreate(attrs != NULL && attrs->status == kStatusFull_ ? 3 : 4, member->allocator);
    if (event == NULL || content == NULL)
        return event;
    for (const ZelSharedPtr* entry = content->participant.begin; entry != content->participant.end; ++entry)
        AddParticipant_(member, event, entry);
    return event;
}

static ZelCmcpMemberEvent* SelectionEvent_(ZelCmcpClientMember* member, const ZelSharedPtr* document)
{
    const ZelSelPartPkgSelectedParticipantPackageBody* body =
        BodyOf_<ZelSelPartPkgSelectedParticipantPackageBody>(document);
    const ZelSelPartPkgSelectedParticipantPackageContentBody* content =
        BodyOf_<ZelSelPartPkgSelectedParticipantPackageContentBody>(&body->content);
    ZelCmcpMemberEvent* event = ZelCmcpMemberEventCreate(5, member->allocator);
    if (event == NULL || content == NULL || (content->presence & 1u) == 0)
        return event;
    for (const ZelSharedPtr* s = content->selectedParticipant.begin; s != content->selectedParticipant.end;
         ++s)
    {
        const ZelSelPartPkgSelectedParticipantBody* selected =
            BodyOf_<ZelSelPartPkgSelectedParticipantBody>(s);
        if (selected == NULL)
            continue;
        const ZelSelPartPkgSelectedParticipantAttrsBody* attrs =
            BodyOf_<ZelSelPartPkgSelectedParticipantAttrsBody>(&selected->attrs);
        const ZelString* id =
            attrs != NULL && (attrs->presence & kSelectedIdBit_) != 0 ? &attrs->id : &selected->content;
        (void)ZelVectorAppendCStr(&event->ids, ZelStringCStr(id), ZEL_FALSE);
    }
    return event;
}

/* The mesh document as a mesh roster (full) or mesh roster change (partial) event. Each focus is a
   "meshes" element of the document, and each of its mesh entries a "foci" element. */
static ZelCmcpMemberEvent* MeshEvent_(ZelCmcpClientMember* member, const ZelSharedPtr* document)
{
    const ZelMeshPkgMeshPackageBody* body = BodyOf_<ZelMeshPkgMeshPackageBody>(document);
    const ZelMeshPkgMeshPackageAttrsBody* attrs = BodyOf_<ZelMeshPkgMeshPackageAttrsBody>(&body->attrs);
    const ZelMeshPkgMeshPackageContentBody* content =
        BodyOf_<ZelMeshPkgMeshPackageContentBody>(&body->content);
    ZelCmcpMemberEvent* event =
        ZelCmcpMemberEventCreate(attrs != NULL && attrs->status == kStatusFull_ ? 6 : 7, member->allocator);
    if (event == NULL || content == NULL || (content->presence & 1u) == 0)
        return event;
    for (const ZelSharedPtr* m = content->meshes.begin; m != content->meshes.end; ++m)
    {
        const ZelMeshPkgMeshBody* meshBody = BodyOf_<ZelMeshPkgMeshBody>(m);
        const ZelMeshPkgMeshContentBody* focus =
            meshBody != NULL ? BodyOf_<ZelMeshPkgMeshContentBody>(&meshBody->content) : NULL;
        if (focus == NULL)
            continue;
        if (focus->event == kFocusRemove_)
        {
            (void)ZelVectorAppendCStr(&event->ids, ZelStringCStr(&focus->id), ZEL_FALSE);
            continue;
        }
        ZelFocusInfo info;
        if (ZelFocusInfoConstructFromPackage(&info, m, &member->conference, event->allocator) == NULL)
        {
            continue;
        }
        /* An event outside the list says neither addition nor update: the focus goes in no list. */
        ZelVector<ZelFocusInfo>* list = focus->event == kFocusAdd_      ? &event->foci[0]
                                        : focus->event == kFocusUpdate_ ? &event->foci[1]
                                                                        : NULL;
        if (list != NULL)
            (void)ZelVectorPushBack(list, &info);
        ZelFocusInfoDestruct(&info);
    }
    return event;
}

int ZelCmcpClientMemberNotify(ZelCmcpClientSubscriberListener* listener,
                              ZelCmcpClientSubscriberInterface* subscriber, const ZelString* resource,
                              const ZelString* text)
{
    (void)resource;
    ZelCmcpClientMember* member = reinterpret_cast<ZelCmcpClientMember*>(
        reinterpret_cast<char*>(listener) - offsetof(ZelCmcpClientMember, subscriberListener));
    ZelAllocator* allocator = member->allocator;
    const char* data = ZelStringCStr(text);
    ZelSharedPtr* document = NULL;
    ZelCmcpMemberEvent* event = NULL;
    if (subscriber == member->participantSubscriber)
    {
        if ((document = ZelPartPkgParticipantPackageParseCStr(data, 0, allocator)) != NULL)
        {
            event = ParticipantEvent_(member, document);
            ZelPartPkgParticipantPackageFree(document);
        }
    }
    else if (subscriber == member->selectedSubscriber)
    {
        if ((document = ZelSelPartPkgSelectedParticipantPackageParseCStr(data, 0, allocator)) != NULL)
        {
            event = SelectionEvent_(member, document);
            ZelSelPartPkgSelectedParticipantPackageFree(document);
        }
    }
    else if (subscriber != NULL && subscriber == member->meshSubscriber)
    {
        if ((document = ZelMeshPkgMeshPackageParseCStr(data, 0, allocator)) != NULL)
        {
            event = MeshEvent_(member, document);
            ZelMeshPkgMeshPackageFree(document);
        }
    }
    else
        return 1;
    if (document == NULL)
    {
        return 2;
    }
    if (event != NULL)
        ZelCmcpClientMemberQueueEvent(member, event, ZEL_TRUE);
    return 0;
}
