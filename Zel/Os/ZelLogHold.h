#ifndef ZEL_OS_ZELLOGHOLD_H
#define ZEL_OS_ZELLOGHOLD_H

/* Apart from ZelLog.h, which nearly every unit includes, for the few owners of a listener that
 * need it. */

/* Runs run(context) while no listener is being called on another thread. A listener's owner changes
 * what its callback reads here, taking its own locks after the log's as every dispatch does: the
 * other way round, a lock's DEBUG lines would take the log's lock under the owner's. */
void ZelLogRunWithListenersHeld(void (*run)(void* context), void* context);

#endif
