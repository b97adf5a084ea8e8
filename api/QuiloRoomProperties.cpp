#include "api/QuiloRoomProperties.h"

#include "api/QuiloCVector.h"
#include "model/room/ZelRoomClearances.h"
#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelSourceType.h"

QUILO_C_VECTOR_OPS_(QuiloRoomProfile)
QUILO_C_VECTOR_OPS_(QuiloRoomProperties)

/* Both schedules are fifteen strings in the same order, read and written index by index. */
static const int kScheduleFields_ = 15;
static_assert(sizeof(QuiloRoomSchedule) == kScheduleFields_ * sizeof(ZelString));
static_assert(sizeof(ZelRoomSchedule) == kScheduleFields_ * sizeof(ZelString));

static ZelString* Fields_(QuiloRoomSchedule* s)
{
    return reinterpret_cast<ZelString*>(s);
}
static const ZelString* Fields_(const QuiloRoomSchedule* s)
{
    return reinterpret_cast<const ZelString*>(s);
}
static ZelString* Fields_(ZelRoomSchedule* s)
{
    return reinterpret_cast<ZelString*>(s);
}
static const ZelString* Fields_(const ZelRoomSchedule* s)
{
    return reinterpret_cast<const ZelString*>(s);
}

static void DestructStrings_(ZelString* strings, int count)
{
    while (--count >= 0)
        ZelStringDestruct(&strings[count]);
}

/* ---- schedule ---- */

QuiloRoomSchedule* QuiloRoomScheduleConstructDefault(QuiloRoomSchedule* schedule, ZelAllocator* allocator)
{
    if (schedule == NULL)
        return NULL;
    ZelString* f = Fields_(schedule);
    for (int i = 0; i < kScheduleFields_; ++i)
        if (ZelStringConstructDefault(&f[i], allocator) == NULL)
        {
            DestructStrings_(f, i);
            return NULL;
        }
    return schedule;
}

static QuiloRoomSchedule* CopyStrings_(QuiloRoomSchedule* schedule, const ZelString* source)
{
    ZelString* f = Fields_(schedule);
    for (int i = 0; i < kScheduleFields_; ++i)
        if (ZelStringConstructCopy(&f[i], &source[i]) == NULL)
        {
            DestructStrings_(f, i);
            return NULL;
        }
    return schedule;
}

QuiloRoomSchedule* QuiloRoomScheduleConstructCopy(QuiloRoomSchedule* schedule, const QuiloRoomSchedule* source)
{
    if (schedule == NULL || source == NULL)
        return NULL;
    return CopyStrings_(schedule, Fields_(source));
}

QuiloRoomSchedule* QuiloRoomScheduleAssign(QuiloRoomSchedule* schedule, const QuiloRoomSchedule* source)
{
    if (schedule == NULL || source == NULL)
        return NULL;
    for (int i = 0; i < kScheduleFields_; ++i)
        if (ZelStringAssign(&Fields_(schedule)[i], &Fields_(source)[i]) == NULL)
            return NULL;
    return schedule;
}

void QuiloRoomScheduleDestruct(QuiloRoomSchedule* schedule)
{
    if (schedule == NULL)
        return;
    DestructStrings_(Fields_(schedule), kScheduleFields_);
}

QuiloRoomSchedule* QuiloRoomScheduleConstructFromZelRoomSchedule(QuiloRoomSchedule* schedule,
                                                                 const ZelRoomSchedule* source, ZelAllocator*)
{
    return CopyStrings_(schedule, Fields_(source));
}

ZelBool QuiloRoomScheduleToZelRoomSchedule(const QuiloRoomSchedule* schedule, ZelRoomSchedule* target)
{
    for (int i = 0; i < kScheduleFields_; ++i)
        if (ZelStringAssign(&Fields_(target)[i], &Fields_(schedule)[i]) == NULL)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

/* ---- profile ---- */

QuiloRoomProfile* QuiloRoomProfileConstruct(QuiloRoomProfile* profile, const char* userId,
                                            QuiloRoomProfileControlMode microphone,
                                            QuiloRoomProfileControlMode camera,
                                            QuiloRoomProfileControlMode windowShare,
                                            QuiloRoomProfileControlMode chat, ZelAllocator* allocator)
{
    if (profile == NULL)
        return NULL;
    if (ZelStringConstructCStr(&profile->userId, userId != NULL ? userId : "", allocator) == NULL)
        return NULL;
    profile->microphone = microphone;
    profile->camera = camera;
    profile->windowShare = windowShare;
    profile->chat = chat;
    return profile;
}

QuiloRoomProfile* QuiloRoomProfileConstructDefault(QuiloRoomProfile* profile, ZelAllocator* allocator)
{
    return QuiloRoomProfileConstruct(profile, NULL, QUILO_ROOMPROFILECONTROLMODE_Default,
                                     QUILO_ROOMPROFILECONTROLMODE_Default, QUILO_ROOMPROFILECONTROLMODE_Default,
                                     QUILO_ROOMPROFILECONTROLMODE_Default, allocator);
}

static QuiloRoomProfile* CopyModes_(QuiloRoomProfile* profile, const QuiloRoomProfile* source)
{
    profile->microphone = source->microphone;
    profile->camera = source->camera;
    profile->windowShare = source->windowShare;
    profile->chat = source->chat;
    return profile;
}

QuiloRoomProfile* QuiloRoomProfileConstructCopy(QuiloRoomProfile* profile, const QuiloRoomProfile* source)
{
    if (profile == NULL || source == NULL)
        return NULL;
    return ZelStringConstructCopy(&profile->userId, &source->userId) ? CopyModes_(profile, source) : NULL;
}

QuiloRoomProfile* QuiloRoomProfileAssign(QuiloRoomProfile* profile, const QuiloRoomProfile* source)
{
    if (profile == NULL || source == NULL)
        return NULL;
    return ZelStringAssign(&profile->userId, &source->userId) ? CopyModes_(profile, source) : NULL;
}

void QuiloRoomProfileDestruct(QuiloRoomProfile* profile)
{
    if (profile == NULL)
        return;
    ZelStringDestruct(&profile->userId);
}

/* ---- properties ---- */

static ZelVector<ZelString>* Strings_(ZelVector_ZelString* v)
{
    return QuiloStringVector(v);
}

static ZelVector<QuiloRoomProfile>* Profiles_(ZelVector_QuiloRoomProfile* v)
{
    return reinterpret_cast<ZelVector<QuiloRoomProfile>*>(v);
}
static const ZelVector<QuiloRoomProfile>* Profiles_(const ZelVector_QuiloRoomProfile* v)
{
    return reinterpret_cast<const ZelVector<QuiloRoomProfile>*>(v);
}

/* The five member lists in record order, with the clearance each stands for. */
static ZelVector_ZelString* MemberList_(QuiloRoomProperties* p, int i)
{
    ZelVector_ZelString* lists[] = {&p->owners, &p->administrators, &p->moderators, &p->members, &p->outcasts};
    return lists[i];
}
static const ZelVector_ZelString* MemberList_(const QuiloRoomProperties* p, int i)
{
    return MemberList_(const_cast<QuiloRoomProperties*>(p), i);
}
static const ZelRoomClearance kListClearances_[] = {ZEL_ROOMCLEARANCE_OWNER, ZEL_ROOMCLEARANCE_ADMIN,
                                                    ZEL_ROOMCLEARANCE_MODERATOR, ZEL_ROOMCLEARANCE_MEMBER,
                                                    ZEL_ROOMCLEARANCE_OUTCAST};

/* The members that own storage, in record order: a construct that stops at step n unwinds the
   steps before n, and the destruct is Unbuild_(p, kSteps_). */
enum
{
    kStepName_,
    kStepDescription_,
    kStepLanguage_,
    kStepLists_ = kStepLanguage_ + 1, /* five lists */
    kStepPassword_ = kStepLists_ + 5,
    kStepSchedule_,
    kStepDefaultProfile_,
    kStepProfiles_,
    kSteps_
};

static void Unbuild_(QuiloRoomProperties* p, int built)
{
    for (int step = built - 1; step >= 0; --step)
    {
        if (step == kStepName_)
            ZelStringDestruct(&p->name);
        else if (step == kStepDescription_)
            ZelStringDestruct(&p->description);
        else if (step == kStepLanguage_)
            ZelStringDestruct(&p->language);
        else if (step < kStepPassword_)
            ZelVectorDestruct(Strings_(MemberList_(p, step - kStepLists_)));
        else if (step == kStepPassword_)
            ZelStringDestruct(&p->password);
        else if (step == kStepSchedule_)
            QuiloRoomScheduleDestruct(&p->schedule);
        else if (step == kStepDefaultProfile_)
            QuiloRoomProfileDestruct(&p->defaultProfile);
        else
            ZelVectorDestruct(Profiles_(&p->participantProfiles));
    }
}

static void CopyFlags_(QuiloRoomProperties* p, const QuiloRoomProperties* s)
{
    p->isPublic = s->isPublic;
    p->isMembersOnly = s->isMembersOnly;
    p->isModerated = s->isModerated;
    p->isLoggingEnabled = s->isLoggingEnabled;
    p->isPasswordProtected = s->isPasswordProtected;
    p->hasPassword = s->hasPassword;
}

static void ClearScalars_(QuiloRoomProperties* p)
{
    p->isPublic = p->isMembersOnly = p->isModerated = p->isLoggingEnabled = p->isPasswordProtected = 0;
    p->hasPassword = 0;
    p->maxParticipants = 0;
    p->creationTime = 0;
}

QuiloRoomProperties* QuiloRoomPropertiesConstructDefault(QuiloRoomProperties* p, ZelAllocator* allocator)
{
    if (p == NULL)
        return NULL;
    int built = 0;
    for (; built < kSteps_; ++built)
    {
        bool ok;
        if (built == kStepName_)
            ok = ZelStringConstructDefault(&p->name, allocator) != NULL;
        else if (built == kStepDescription_)
            ok = ZelStringConstructDefault(&p->description, allocator) != NULL;
        else if (built == kStepLanguage_)
            ok = ZelStringConstructDefault(&p->language, allocator) != NULL;
        else if (built < kStepPassword_)
            ok = ZelVectorConstructEmpty(Strings_(MemberList_(p, built - kStepLists_)), allocator) != NULL;
        else if (built == kStepPassword_)
            ok = ZelStringConstructDefault(&p->password, allocator) != NULL;
        else if (built == kStepSchedule_)
            ok = QuiloRoomScheduleConstructDefault(&p->schedule, allocator) != NULL;
        else if (built == kStepDefaultProfile_)
            ok = QuiloRoomProfileConstructDefault(&p->defaultProfile, allocator) != NULL;
        else
            ok = ZelVectorConstructEmpty(Profiles_(&p->participantProfiles), allocator) != NULL;
        if (!ok)
        {
            Unbuild_(p, built);
            return NULL;
        }
    }
    ClearScalars_(p);
    return p;
}

QuiloRoomProperties* QuiloRoomPropertiesConstructCopy(QuiloRoomProperties* p, const QuiloRoomProperties* s)
{
    if (p == NULL || s == NULL)
        return NULL;
    int built = 0;
    for (; built < kSteps_; ++built)
    {
        bool ok;
        if (built == kStepName_)
            ok = ZelStringConstructCopy(&p->name, &s->name) != NULL;
        else if (built == kStepDescription_)
            ok = ZelStringConstructCopy(&p->description, &s->description) != NULL;
        else if (built == kStepLanguage_)
            ok = ZelStringConstructCopy(&p->language, &s->language) != NULL;
        else if (built < kStepPassword_)
            ok = ZelVectorConstructCopy(Strings_(MemberList_(p, built - kStepLists_)),
                                        QuiloStringVector(MemberList_(s, built - kStepLists_))) != NULL;
        else if (built == kStepPassword_)
            ok = ZelStringConstructCopy(&p->password, &s->password) != NULL;
        else if (built == kStepSchedule_)
            ok = QuiloRoomScheduleConstructCopy(&p->schedule, &s->schedule) != NULL;
        else if (built == kStepDefaultProfile_)
            ok = QuiloRoomProfileConstructCopy(&p->defaultProfile, &s->defaultProfile) != NULL;
        else
            ok = ZelVectorConstructCopy(Profiles_(&p->participantProfiles), Profiles_(&s->participantProfiles)) !=
                 NULL;
        if (!ok)
        {
            Unbuild_(p, built);
            return NULL;
        }
    }
    CopyFlags_(p, s);
    p->maxParticipants = s->maxParticipants;
    p->creationTime = s->creationTime;
    return p;
}

QuiloRoomProperties* QuiloRoomPropertiesAssign(QuiloRoomProperties* p, const QuiloRoomProperties* s)
{
    if (p == NULL || s == NULL)
        return NULL;
    if (ZelStringAssign(&p->name, &s->name) == NULL || ZelStringAssign(&p->description, &s->description) == NULL ||
        ZelStringAssign(&p->language, &s->language) == NULL)
        return NULL;
    for (int i = 0; i < 5; ++i)
        if (ZelVectorAssign(Strings_(MemberList_(p, i)), QuiloStringVector(MemberList_(s, i))) == NULL)
            return NULL;
    CopyFlags_(p, s);
    if (ZelStringAssign(&p->password, &s->password) == NULL)
        return NULL;
    p->maxParticipants = s->maxParticipants;
    if (QuiloRoomScheduleAssign(&p->schedule, &s->schedule) == NULL ||
        QuiloRoomProfileAssign(&p->defaultProfile, &s->defaultProfile) == NULL ||
        ZelVectorAssign(Profiles_(&p->participantProfiles), Profiles_(&s->participantProfiles)) == NULL)
        return NULL;
    p->creationTime = s->creationTime;
    return p;
}

void QuiloRoomPropertiesDestruct(QuiloRoomProperties* p)
{
    if (p == NULL)
        return;
    Unbuild_(p, kSteps_);
}

/* ---- conversions ---- */

static QuiloRoomProfileControlMode Mode_(int32_t mode)
{
    return static_cast<QuiloRoomProfileControlMode>(mode);
}

/* The three source modes with a public field, and the chat mode; the values pass unchanged. */
static void ReadModes_(QuiloRoomProfile* profile, const ZelRoomProfile* client)
{
    const ZelSourceControlMode* m = client->sourceModes.modes;
    profile->microphone = Mode_(m[ZEL_SOURCETYPE_InteractiveAudio]);
    profile->camera = Mode_(m[ZEL_SOURCETYPE_InteractiveVideo]);
    profile->windowShare = Mode_(m[ZEL_SOURCETYPE_NoninteractiveVideo]);
    profile->chat = Mode_(client->chatMode);
}

/* The other three modes stay Default. */
static void WriteModes_(ZelControlModes* modes, const QuiloRoomProfile* profile)
{
    ZelControlModesConstructDefault(modes);
    modes->modes[ZEL_SOURCETYPE_InteractiveAudio] = static_cast<ZelSourceControlMode>(profile->microphone);
    modes->modes[ZEL_SOURCETYPE_InteractiveVideo] = static_cast<ZelSourceControlMode>(profile->camera);
    modes->modes[ZEL_SOURCETYPE_NoninteractiveVideo] = static_cast<ZelSourceControlMode>(profile->windowShare);
}

/* A copy keeps the allocator of what it copies, as a construct-copy does; the field's default is
   replaced only once the copy exists, so a failure leaves the record destructible. */
static ZelBool CopyString_(ZelString* field, const ZelString* source)
{
    ZelString copy;
    if (ZelStringConstructCopy(&copy, source) == NULL)
        return ZEL_FALSE;
    ZelStringDestruct(field);
    *field = copy;
    return ZEL_TRUE;
}

QuiloRoomProperties* QuiloRoomPropertiesConstructFromZelRoomProperties(QuiloRoomProperties* p,
                                                                       const ZelRoomProperties* s,
                                                                       ZelAllocator* allocator)
{
    if (QuiloRoomPropertiesConstructDefault(p, allocator) == NULL)
        return NULL;
    auto fail = [&]() -> QuiloRoomProperties*
    {
        QuiloRoomPropertiesDestruct(p);
        return NULL;
    };
    if (!CopyString_(&p->name, &s->name) || !CopyString_(&p->description, &s->description) ||
        !CopyString_(&p->language, &s->language))
        return fail();
    for (int i = 0; i < 5; ++i)
        if (!ZelRoomPropertiesGetUsersByClearance(s, kListClearances_[i], Strings_(MemberList_(p, i))))
            return fail();
    p->isPublic = s->isPublic;
    p->isMembersOnly = s->membersOnly;
    p->isModerated = s->moderated;
    p->isLoggingEnabled = s->loggingEnabled;
    p->isPasswordProtected = s->passwordProtected;
    p->hasPassword = ZelRoomPropertiesIsSet(s, ZEL_ROOMPROPERTIES_PASSWORD) ? 1 : 0;
    if (p->hasPassword && !CopyString_(&p->password, &s->password))
        return fail();
    p->maxParticipants = s->maxParticipants;
    QuiloRoomSchedule schedule;
    if (QuiloRoomScheduleConstructFromZelRoomSchedule(&schedule, &s->schedule, allocator) == NULL)
        return fail();
    QuiloRoomScheduleDestruct(&p->schedule);
    p->schedule = schedule;
    if (ZelRoomPropertiesIsSet(s, ZEL_ROOMPROPERTIES_PROFILES))
    {
        ReadModes_(&p->defaultProfile, &s->profiles.defaultProfile);
        ZelVector_ZelRoomParticipantProfile entries;
        ZelVectorConstructEmpty(&entries, allocator);
        bool ok = ZelRoomProfilesGetParticipants(&s->profiles, &entries) != NULL;
        for (const ZelRoomParticipantProfile* e = entries.begin; ok && e != entries.end; ++e)
        {
            QuiloRoomProfile profile;
            if (QuiloRoomProfileConstructDefault(&profile, allocator) == NULL)
            {
                ok = false;
                break;
            }
            ok = ZelStringAssign(&profile.userId, &e->userId) != NULL;
            ReadModes_(&profile, &e->profile);
            ok = ok && ZelVectorPushBack(Profiles_(&p->participantProfiles), &profile);
            QuiloRoomProfileDestruct(&profile);
        }
        ZelVectorDestruct(&entries);
        if (!ok)
            return fail();
    }
    else
    {
        p->defaultProfile.microphone = p->defaultProfile.camera = p->defaultProfile.windowShare =
            p->defaultProfile.chat = QUILO_ROOMPROFILECONTROLMODE_AlwaysOn;
    }
    p->creationTime = static_cast<uint64_t>(s->creationTime);
    return p;
}

ZelBool QuiloRoomPropertiesToZelRoomProperties(const QuiloRoomProperties* p, ZelRoomProperties* t)
{
    bool ok = ZelRoomPropertiesSetName(t, &p->name) && ZelRoomPropertiesSetDescription(t, &p->description) &&
              ZelRoomPropertiesSetLanguage(t, &p->language);
    for (int i = 0; ok && i < 5; ++i)
        for (const ZelString* id = MemberList_(p, i)->begin; ok && id != MemberList_(p, i)->end; ++id)
        {
            ZelRoomPropertiesSetClearance(t, id, kListClearances_[i]);
            /* The table keeps its old entry when memory runs out: check that this one took. */
            ok = ZelRoomPropertiesGetClearance(t, id) == kListClearances_[i];
        }
    ok = ok && ZelRoomPropertiesSetPublic(t, p->isPublic) && ZelRoomPropertiesSetMembersOnly(t, p->isMembersOnly) &&
         ZelRoomPropertiesSetModerated(t, p->isModerated) &&
         ZelRoomPropertiesSetLoggingEnabled(t, p->isLoggingEnabled) &&
         ZelRoomPropertiesSetPasswordProtected(t, p->isPasswordProtected);
    if (ok && p->hasPassword)
        ok = ZelRoomPropertiesSetPassword(t, &p->password);
    ok = ok && ZelRoomPropertiesSetMaxParticipants(t, p->maxParticipants);
    if (ok)
    {
        ZelRoomSchedule schedule;
        ok = ZelRoomScheduleConstruct(&schedule, t->allocator) != NULL;
        if (ok)
        {
            ok = QuiloRoomScheduleToZelRoomSchedule(&p->schedule, &schedule) &&
                 ZelRoomScheduleAssign(&t->schedule, &schedule) != NULL &&
                 ZelBitVectorSet(&t->presentFields, ZEL_ROOMPROPERTIES_SCHEDULE);
            ZelRoomScheduleDestruct(&schedule);
        }
    }
    if (ok)
    {
        ZelRoomProfiles profiles;
        ok = ZelRoomProfilesConstruct(&profiles, t->allocator) != NULL;
        if (ok)
        {
            WriteModes_(&profiles.defaultProfile.sourceModes, &p->defaultProfile);
            profiles.defaultProfile.chatMode = static_cast<ZelChatControlMode>(p->defaultProfile.chat);
            for (const QuiloRoomProfile* e = Profiles_(&p->participantProfiles)->begin;
                 ok && e != Profiles_(&p->participantProfiles)->end; ++e)
            {
                ZelControlModes modes;
                WriteModes_(&modes, e);
                ok = ZelRoomProfilesSetParticipant(&profiles, &e->userId, &modes,
                                                   static_cast<ZelChatControlMode>(e->chat));
            }
            ok = ok && ZelRoomPropertiesSetProfiles(t, &profiles);
            ZelRoomProfilesDestruct(&profiles);
        }
    }
    if (ok && !ZelRoomPropertiesIsSet(t, ZEL_ROOMPROPERTIES_CREATIONTIME))
        ok = ZelRoomPropertiesSetCreationTime(t, static_cast<int64_t>(p->creationTime));
    return ok ? ZEL_TRUE : ZEL_FALSE;
}
