/*
 * Merges an incoming contact into the table in both directions, so the caller's contact is
 * completed from the stored one while the stored one is updated. The tree insert decides the path:
 * an unknown id is stored as a copy and the work ends there, while a known id goes through the
 * field merges one after another. Publication state has rules of its own because it may be
 * tentative.
 */
#include "model/contacts/ZelContactTable.h"

/* The non-empty side wins; an empty incoming value is filled in from the stored one. */
static void MergeString_(ZelString* stored, ZelString* incoming)
{
    if (incoming->size != 0)
        ZelStringAssign(stored, incoming);
    else
        ZelStringAssign(incoming, stored);
}

template <typename T>
static void MergeVector_(ZelVector<T>* stored, ZelVector<T>* incoming)
{
    // Lists are replaced whole, never joined: stored groups A and B merged with incoming C leave
    // just C. An empty incoming list therefore cannot clear the stored one.
    if (ZelVectorSize(incoming) != 0)
        ZelVectorAssign(stored, incoming);
    else
        ZelVectorAssign(incoming, stored);
}

static void MergePublication_(ZelContact* stored, ZelContact* incoming)
{
    if (incoming->publicationStateSet)
    {
        // A firm value, or any value where none was known, is taken as it is together with its
        // tentative flag. If both are tentative, neither side changes, so the two contacts may
        // still differ afterwards.
        if (!incoming->publicationStateTentative || !stored->publicationStateSet)
        {
            stored->publicationState = incoming->publicationState;
            stored->publicationStateSet = ZEL_TRUE;
            stored->publicationStateTentative = incoming->publicationStateTentative;
        }
        else if (stored->publicationStateTentative)
        {
            /* both only inferred: neither knows better */
        }
        else if (stored->publicationState == ZelContactSubscriptionState_AwaitingApproval)
        {
            /* A roster that shows no subscription does not cancel a pending request. */
            incoming->publicationState = ZelContactSubscriptionState_AwaitingApproval;
            incoming->publicationStateTentative = ZEL_FALSE;
        }
        else
        {
            // A firm Subscribed met by a tentative NotSubscribed becomes a tentative
            // NotSubscribed, so a later firm value or another inference is weighed against the
            // weaker one.
            stored->publicationState = incoming->publicationState;
            stored->publicationStateTentative = ZEL_TRUE;
        }
    }
    else if (stored->publicationStateSet)
    {
        incoming->publicationState = stored->publicationState;
        incoming->publicationStateTentative = stored->publicationStateTentative;
        incoming->publicationStateSet = ZEL_TRUE;
    }
}

void ZelMap_ZelContactMerge(ZelMap_ZelContact* table, ZelContact* incoming)
{
    ZelPair<ZelTreeNodeOf<ZelContactKind>*, ZelBool> r = ZelTreeInsert(table, incoming);
    // The end node means that nothing could be stored; it holds no contact, so its element must
    // not be touched.
    if (r.second || r.first == ZelTreeEnd(table))
        return;
    ZelContact* stored = &r.first->element;
    MergeString_(&stored->name, &incoming->name);
    MergeString_(&stored->handle, &incoming->handle);
    MergeString_(&stored->nickname, &incoming->nickname);
    MergeVector_(&stored->emails, &incoming->emails);
    MergeVector_(&stored->telephones, &incoming->telephones);
    MergeVector_(&stored->groups, &incoming->groups);
    ZelContactMergeResources(stored, incoming);
    MergePublication_(stored, incoming);
    if (incoming->subscriptionStateSet)
    {
        stored->subscriptionState = incoming->subscriptionState;
        stored->subscriptionStateSet = ZEL_TRUE;
    }
    else if (stored->subscriptionStateSet)
    {
        incoming->subscriptionState = stored->subscriptionState;
        incoming->subscriptionStateSet = ZEL_TRUE;
    }
    // The same rule as for the names, but nothing is assigned when both photos are empty.
    if (incoming->photo.size != 0)
        ZelStringAssign(&stored->photo, &incoming->photo);
    else if (stored->photo.size != 0)
        ZelStringAssign(&incoming->photo, &stored->photo);
}
