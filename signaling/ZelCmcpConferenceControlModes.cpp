/*
 * Translates between CMCP schema elements and arrays of six control modes, in both directions.
 * Reading takes a handle apart level by level and treats a missing restrictions or profile level
 * as nothing set, while writing builds elements and destructs what it has built when a step fails.
 * The two profile functions rest on the two restrictions functions, which they call for the
 * conference defaults first and then per participant. One index ties the array slot, the setter
 * and the presence bit together, so the three orders must change together.
 */
#include "signaling/ZelCmcpConferenceControlModes.h"

#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"

typedef uint8_t* (*RestrictionSetter_)(ZelSharedPtr* handle, uint8_t value);

/* In ZelSourceType order, which is also the attributes' presence-bit order. */
static const RestrictionSetter_ kSetters_[6] = {
    ZelCmcpSourceRestrictionsSetInteractiveAudio, ZelCmcpSourceRestrictionsSetNoninteractiveAudio,
    ZelCmcpSourceRestrictionsSetInteractiveVideo, ZelCmcpSourceRestrictionsSetNoninteractiveVideo,
    ZelCmcpSourceRestrictionsSetInteractiveOther, ZelCmcpSourceRestrictionsSetNoninteractiveOther,
};

// A NULL handle and a handle without an object both give NULL, so lookups can be chained and
// tested once. The cast is unchecked: Body has to match what the handle holds.
template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

ZelBool ZelConferenceControlModesFromSourceRestrictions(const ZelSharedPtr* restrictions,
                                                        ZelSourceControlMode modes[6])
{
    const ZelCmcpSourceRestrictionsBody* body = BodyOf_<ZelCmcpSourceRestrictionsBody>(restrictions);
    const ZelCmcpSourceRestrictionsAttrsBody* attrs =
        body != NULL ? BodyOf_<ZelCmcpSourceRestrictionsAttrsBody>(&body->attrs) : NULL;
    // Gathered by index for the loop below. The zeros used when attrs is NULL never become modes,
    // because the loop tests attrs first.
    const uint8_t values[6] = {
        attrs != NULL ? attrs->interactiveAudio : (uint8_t)0,
        attrs != NULL ? attrs->noninteractiveAudio : (uint8_t)0,
        attrs != NULL ? attrs->interactiveVideo : (uint8_t)0,
        attrs != NULL ? attrs->noninteractiveVideo : (uint8_t)0,
        attrs != NULL ? attrs->interactiveOther : (uint8_t)0,
        attrs != NULL ? attrs->noninteractiveOther : (uint8_t)0,
    };
    for (int i = 0; i < 6; ++i)
    {
        // The presence bit separates an absent attribute from one that is present and 0. With
        // presence 0b000101, interactiveAudio 1 and interactiveVideo 0, modes[0] becomes AlwaysOn,
        // modes[2] AlwaysOff and the other four Default.
        if (attrs == NULL || (attrs->presence & (1u << i)) == 0)
            modes[i] = ZEL_SOURCECONTROLMODE_Default;
        else
            modes[i] = values[i] != 0 ? ZEL_SOURCECONTROLMODE_AlwaysOn : ZEL_SOURCECONTROLMODE_AlwaysOff;
    }
    return ZEL_TRUE;
}

ZelSharedPtr* ZelSourceRestrictionsFromControlModes(ZelSharedPtr* restrictions,
                                                    const ZelSourceControlMode modes[6],
                                                    ZelAllocator* allocator)
{
    if (ZelCmcpSourceRestrictionsConstruct(restrictions, allocator) == NULL)
        return NULL;
    for (int i = 0; i < 6; ++i)
    {
        if (modes[i] == ZEL_SOURCECONTROLMODE_Default)
            continue;
        if (kSetters_[i](restrictions, modes[i] == ZEL_SOURCECONTROLMODE_AlwaysOn ? 1 : 0) == NULL)
        {
            // On NULL the caller has nothing to destruct, even if some attributes were already
            // set.
            ZelSharedPtrDestruct(restrictions);
            return NULL;
        }
    }
    return restrictions;
}

ZelBool ZelConferenceControlModesFromProfile(ZelCmcpConferenceProfile* modes, const ZelSharedPtr* profile)
{
    // Cleared before the profile is examined, so earlier participants are gone even when the
    // profile turns out to be empty.
    ZelHashMapClear(&modes->participants);
    const ZelCmcpProfileBody* body = BodyOf_<ZelCmcpProfileBody>(profile);
    const ZelCmcpProfileContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpProfileContentBody>(&body->content) : NULL;
    if (content == NULL)
    {
        for (int i = 0; i < 6; ++i)
            modes->defaults[i] = ZEL_SOURCECONTROLMODE_Default;
        return ZEL_TRUE;
    }
    ZelConferenceControlModesFromSourceRestrictions(&content->ParticipantDefault, modes->defaults);
    // Bit 0 tells whether the Participant list was given. Without it the defaults are the whole
    // result, and that counts as success.
    if ((content->presence & 1u) == 0)
        return ZEL_TRUE;
    for (const ZelSharedPtr* p = content->Participant.begin; p != content->Participant.end; ++p)
    {
        const ZelCmcpParticipantBody* participant = BodyOf_<ZelCmcpParticipantBody>(p);
        const ZelCmcpParticipantContentBody* entry =
            participant != NULL ? BodyOf_<ZelCmcpParticipantContentBody>(&participant->content) : NULL;
        if (entry == NULL || ZelStringLength(&entry->id) == 0)
            return ZEL_FALSE;
        ZelSourceControlMode participantModes[6];
        ZelConferenceControlModesFromSourceRestrictions(&entry->sourceRestrictions, participantModes);
        if (!ZelCmcpConferenceProfileSetParticipantModes(modes, &entry->id, participantModes))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelSharedPtr* ZelProfileFromConferenceControlModes(ZelSharedPtr* profile,
                                                   const ZelCmcpConferenceProfile* modes,
                                                   ZelAllocator* allocator)
{
    ZelSharedPtr defaults;
    if (ZelSourceRestrictionsFromControlModes(&defaults, modes->defaults, allocator) == NULL)
        return NULL;
    ZelSharedPtr* built = ZelCmcpProfileConstruct(profile, &defaults, allocator);
    // Given up before the result is tested, so a failed construct does not leak it. Without
    // participants, built is already the answer, be it the profile or NULL.
    ZelSharedPtrDestruct(&defaults);
    if (built == NULL || ZelHashMapEmpty(&modes->participants))
        return built;
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructEmpty(&list, allocator);
    ZelBool ok = ZEL_TRUE;
    const ZelHashMap_ZelCmcpParticipantProfile* map = &modes->participants;
    for (auto node = ZelHashMapBegin(map); ok && node != ZelHashMapEnd(map); node = node->next)
    {
        ZelSharedPtr restrictions, participant;
        ok = ZelSourceRestrictionsFromControlModes(&restrictions, node->element.value.modes, allocator) !=
             NULL;
        // Leaves before participant is constructed, when neither handle of this round exists to be
        // destructed.
        if (!ok)
            break;
        ok = ZelCmcpParticipantConstruct(&participant, &node->element.value.participantId, &restrictions,
                                         allocator) != NULL;
        ZelSharedPtrDestruct(&restrictions);
        if (ok)
        {
            // The result stays in ok, so a failed push ends the loop after the local handle has
            // been given up.
            ok = ZelVectorPushBack(&list, &participant);
            ZelSharedPtrDestruct(&participant);
        }
    }
    // Skipped after an earlier failure. The list is destructed either way, and a profile lacking
    // some participants is destructed rather than returned.
    ok = ok && ZelCmcpProfileSetParticipant(profile, &list) != NULL;
    ZelVectorDestruct(&list);
    if (!ok)
    {
        ZelSharedPtrDestruct(profile);
        return NULL;
    }
    return profile;
}
