/*
 * Counts the holds that threads have while inside callbacks, so that another thread can switch
 * callbacks off and wait for the running ones to end. Enter takes a hold, and Leave or Exit drops
 * it. One mutex guards the fields and one condition carries every kind of wake-up, so each waiter
 * checks its own state again in a loop. holds is the total over all threads; the first holder is
 * counted in two plain fields, the others in a hash map. Disable and Retire refuse new enters and
 * wait, except when the caller is itself inside, since it would wait for its own hold.
 */
#include "Zel/Os/ZelCallbackGuard.h"

typedef ZelHashMapNode<ZelThreadId, int32_t> ZelCallbackGuardNode_;

ZelCallbackGuard* ZelCallbackGuardConstruct(ZelCallbackGuard* guard, ZelAllocator* allocator)
{
    if (!ZelMutexConstruct(&guard->lock))
        return NULL;
    // Each failure undoes the earlier steps in reverse order, so a NULL result leaves nothing to
    // destruct.
    if (!ZelConditionConstruct(&guard->condition, &guard->lock))
    {
        ZelMutexDestruct(&guard->lock);
        return NULL;
    }
    if (!ZelHashMapConstruct(&guard->holders, ZelThreadIdHash, 0, allocator, allocator))
    {
        ZelConditionDestruct(&guard->condition);
        ZelMutexDestruct(&guard->lock);
        return NULL;
    }
    guard->holds = 0;
    guard->disabled = ZEL_FALSE;
    guard->retired = ZEL_FALSE;
    guard->finishAtLastExit = ZEL_FALSE;
    guard->ordered = ZEL_FALSE;
    guard->entering = 0;
    guard->awaiting = 0;
    guard->firstHolder = 0;
    guard->firstHolderCount = 0;
    return guard;
}

// An ordered guard admits one thread at a time, though that thread may enter again while inside.
ZelCallbackGuard* ZelCallbackGuardConstructOrdered(ZelCallbackGuard* guard, ZelAllocator* allocator)
{
    if (ZelCallbackGuardConstruct(guard, allocator) == NULL)
        return NULL;
    guard->ordered = ZEL_TRUE;
    return guard;
}

// Takes no lock, so the caller must know that no thread is still inside or waiting.
void ZelCallbackGuardDestruct(ZelCallbackGuard* guard)
{
    ZelHashMapDestruct(&guard->holders);
    ZelConditionDestruct(&guard->condition);
    ZelMutexDestruct(&guard->lock);
}

/* Lock held. */
static ZelBool ZelCallbackGuardHeldByCaller_(ZelCallbackGuard* guard, ZelThreadId self)
{
    ZelMutexAssertHeld(&guard->lock);
    // The id stays behind after its count has dropped to zero, so the count must be tested too.
    if (guard->firstHolder == self && guard->firstHolderCount > 0)
        return ZEL_TRUE;
    return ZelHashMapFind(&guard->holders, &self) != ZelHashMapEnd(&guard->holders);
}

/* Lock held. Callbacks inside, or refused enters still on their way out: a disabler must wait. */
static ZelBool ZelCallbackGuardBusy_(ZelCallbackGuard* guard)
{
    ZelMutexAssertHeld(&guard->lock);
    return guard->holds != 0 || guard->entering != 0;
}

ZelBool ZelCallbackGuardEnter(ZelCallbackGuard* guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelMutexLock(&guard->lock);
    while (guard->ordered && !guard->disabled && guard->holds != 0 && !ZelCallbackGuardHeldByCaller_(guard, self))
    {
        // Counted through the whole wait, so a disabler stays until this thread has woken and seen
        // the refusal.
        ++guard->entering;
        ZelConditionWait(&guard->condition);
        --guard->entering;
    }
    if (guard->disabled)
    {
        /* A disabler may be waiting for this enter to give up. */
        ZelConditionNotifyAll(&guard->condition);
        ZelMutexUnlock(&guard->lock);
        return ZEL_FALSE;
    }
    // With nobody inside, the caller becomes the first holder. If one thread then enters twice and
    // a second once, holds is 3, firstHolderCount is 2 and the map has the second thread with 1. A
    // thread's holds are in the fields or in the map, never in both.
    if (guard->holds++ == 0)
    {
        guard->firstHolder = self;
        guard->firstHolderCount = 1;
    }
    else if (guard->firstHolder == self)
        ++guard->firstHolderCount;
    else
    {
        // The value starts at zero because the increment below serves new and existing entries
        // alike.
        ZelHashMapEntry<ZelThreadId, int32_t> entry = {self, 0};
        ZelCallbackGuardNode_* node = ZelHashMapInsert(&guard->holders, &entry).first;
        if (!node || node == ZelHashMapEnd(&guard->holders))
        {
            // Takes back the hold counted by the test above, as this enter fails.
            --guard->holds;
            ZelMutexUnlock(&guard->lock);
            return ZEL_FALSE;
        }
        ++node->element.value;
    }
    ZelMutexUnlock(&guard->lock);
    return ZEL_TRUE;
}

/* Lock held. False for a leave without a matching enter, which would release someone else's hold. */
static ZelBool ZelCallbackGuardDropHold_(ZelCallbackGuard* guard)
{
    ZelMutexAssertHeld(&guard->lock);
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelCallbackGuardNode_* node = ZelHashMapFind(&guard->holders, &self);
    if (guard->firstHolder == self && guard->firstHolderCount > 0)
        --guard->firstHolderCount;
    else if (node != ZelHashMapEnd(&guard->holders))
    {
        // The entry must go at zero, because ZelCallbackGuardHeldByCaller_ takes mere presence in
        // the map as a hold.
        if (--node->element.value == 0)
            ZelHashMapErase(&guard->holders, node);
    }
    else
        return ZEL_FALSE;
    --guard->holds;
    return ZEL_TRUE;
}

/* Lock held: how often the caller is inside. */
static int32_t ZelCallbackGuardOwnHolds_(ZelCallbackGuard* guard, ZelThreadId self)
{
    ZelMutexAssertHeld(&guard->lock);
    if (guard->firstHolder == self && guard->firstHolderCount > 0)
        return guard->firstHolderCount;
    ZelCallbackGuardNode_* node = ZelHashMapFind(&guard->holders, &self);
    return node != ZelHashMapEnd(&guard->holders) ? node->element.value : 0;
}

/* Lock held, a hold just dropped: one that leaves others inside still wakes a disabled guard's
   waiters, as one of them may wait only for the other threads (ZelCallbackGuardAwaitOthers). */
static void ZelCallbackGuardWakeAwaiters_(ZelCallbackGuard* guard)
{
    ZelMutexAssertHeld(&guard->lock);
    if (guard->holds != 0 && guard->disabled && guard->condition.waiterCount != 0)
        ZelConditionNotifyAll(&guard->condition);
}

// Waits until only the caller's own holds remain. It does not register in awaiting, so a leave is
// sure to wake it only on a disabled guard.
void ZelCallbackGuardAwaitOthers(ZelCallbackGuard* guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelMutexLock(&guard->lock);
    while (guard->holds > ZelCallbackGuardOwnHolds_(guard, self))
        ZelConditionWait(&guard->condition);
    ZelMutexUnlock(&guard->lock);
}

// Returns ZEL_TRUE when this call dropped the last hold of a disabled guard. It does not consult
// finishAtLastExit; ZelCallbackGuardExit does.
ZelBool ZelCallbackGuardLeave(ZelCallbackGuard* guard)
{
    ZelBool woke = ZEL_FALSE;
    ZelMutexLock(&guard->lock);
    if (ZelCallbackGuardDropHold_(guard))
    {
        // ZelCallbackGuardAwaitRunning also works on an enabled guard, so its waiters need a
        // wake-up at each drop.
        if (guard->awaiting != 0)
            ZelConditionNotifyAll(&guard->condition);
        // A nonzero entering means that ordered enters are waiting for the guard to become free.
        if (guard->holds == 0 && (guard->disabled || guard->entering != 0))
        {
            ZelConditionNotifyAll(&guard->condition);
            woke = guard->disabled;
        }
        else
            ZelCallbackGuardWakeAwaiters_(guard);
    }
    ZelMutexUnlock(&guard->lock);
    return woke;
}

// Returns ZEL_TRUE to the thread that must now complete the destroy which ZelCallbackGuardRetire
// put off.
ZelBool ZelCallbackGuardExit(ZelCallbackGuard* guard)
{
    ZelBool finish = ZEL_FALSE;
    ZelMutexLock(&guard->lock);
    if (ZelCallbackGuardDropHold_(guard))
    {
        if (guard->awaiting != 0)
            ZelConditionNotifyAll(&guard->condition);
        if (guard->holds == 0 && (guard->disabled || guard->entering != 0))
        {
            /* A retire waiting on another thread finishes the destroy itself. */
            finish = guard->disabled && guard->finishAtLastExit;
            // Cleared under the lock, so one exit alone takes over the finish.
            guard->finishAtLastExit = ZEL_FALSE;
            ZelConditionNotifyAll(&guard->condition);
            /* Refused enters still touch the guard; the destroy waits until they are out. */
            while (finish && guard->entering != 0)
                ZelConditionWait(&guard->condition);
        }
        else
            ZelCallbackGuardWakeAwaiters_(guard);
    }
    ZelMutexUnlock(&guard->lock);
    return finish;
}

// ZEL_TRUE tells the caller to finish the destroy now. ZEL_FALSE means that the guard was retired
// before, or that the caller is inside a callback and the last ZelCallbackGuardExit will report
// the finish instead.
ZelBool ZelCallbackGuardRetire(ZelCallbackGuard* guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelMutexLock(&guard->lock);
    if (guard->retired)
    {
        ZelMutexUnlock(&guard->lock);
        return ZEL_FALSE;
    }
    guard->retired = ZEL_TRUE;
    guard->disabled = ZEL_TRUE;
    // Wakes ordered enters so that they notice the refusal and leave.
    ZelConditionNotifyAll(&guard->condition);
    ZelBool now = ZEL_TRUE;
    if (guard->holds != 0 && ZelCallbackGuardHeldByCaller_(guard, self))
    {
        guard->finishAtLastExit = ZEL_TRUE;
        now = ZEL_FALSE;
    }
    else
    {
        while (ZelCallbackGuardBusy_(guard))
            ZelConditionWait(&guard->condition);
    }
    ZelMutexUnlock(&guard->lock);
    return now;
}

void ZelCallbackGuardDisable(ZelCallbackGuard* guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelMutexLock(&guard->lock);
    guard->disabled = ZEL_TRUE;
    ZelConditionNotifyAll(&guard->condition);
    // A caller inside a callback returns at once, possibly with other threads still inside;
    // ZelCallbackGuardAwaitOthers waits for those.
    if (!(guard->holds != 0 && ZelCallbackGuardHeldByCaller_(guard, self)))
    {
        // disabled is tested again because ZelCallbackGuardEnable may reopen the guard meanwhile,
        // and new enters could then keep it busy.
        while (guard->disabled && ZelCallbackGuardBusy_(guard))
            ZelConditionWait(&guard->condition);
    }
    ZelMutexUnlock(&guard->lock);
}

void ZelCallbackGuardAwaitRunning(ZelCallbackGuard* guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelMutexLock(&guard->lock);
    // Makes every drop notify, even though the guard stays open and new enters can prolong the
    // wait.
    ++guard->awaiting;
    while (guard->holds > ZelCallbackGuardOwnHolds_(guard, self))
        ZelConditionWait(&guard->condition);
    --guard->awaiting;
    ZelMutexUnlock(&guard->lock);
}

void ZelCallbackGuardEnable(ZelCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    guard->disabled = ZEL_FALSE;
    // Lets a ZelCallbackGuardDisable that is still waiting see the change and return.
    ZelConditionNotifyAll(&guard->condition);
    ZelMutexUnlock(&guard->lock);
}

ZelBool ZelCallbackGuardIsEnteredByCurrentThread(ZelCallbackGuard* guard)
{
    ZelThreadId self = ZelThreadGetCurrentId();
    ZelMutexLock(&guard->lock);
    ZelBool held = guard->holds != 0 && ZelCallbackGuardHeldByCaller_(guard, self);
    ZelMutexUnlock(&guard->lock);
    return held;
}

ZelBool ZelCallbackGuardIsDisabled(ZelCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    // The answer can be out of date as soon as the lock is released.
    ZelBool disabled = guard->disabled;
    ZelMutexUnlock(&guard->lock);
    return disabled;
}

int32_t ZelCallbackGuardGetWaiterCount(ZelCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    // All waits share this condition, so the number does not tell waiting enters from disablers.
    int32_t waiters = guard->condition.waiterCount;
    ZelMutexUnlock(&guard->lock);
    return waiters;
}
