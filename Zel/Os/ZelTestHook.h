#ifndef ZEL_OS_ZELTESTHOOK_H
#define ZEL_OS_ZELTESTHOOK_H

/* Named points where a race can fall, at which a test can hold a thread while another one runs into
   the window. Compiled in only in the checked builds (ZEL_TEST_HOOKS); elsewhere a point is nothing. */
typedef void (*ZelTestHookFunc)(const char* point, void* context);

#if ZEL_TEST_HOOKS
/* One function for the process, set before the threads that reach it start and removed (NULL) after
   they stop. It runs on the thread at the point, which keeps whatever locks it holds there. */
void ZelTestHookSet(ZelTestHookFunc func, void* context);
void ZelTestHookReach(const char* point);
#define ZEL_TEST_HOOK(point) ZelTestHookReach(point)
/* A point where a step can be made to fail that a test cannot otherwise make fail (the system
   refusing a thread): true when the action run there called ZelTestHookFailHere. */
bool ZelTestHookFails(const char* point);
void ZelTestHookFailHere(void);
#define ZEL_TEST_HOOK_FAILS(point) ZelTestHookFails(point)
/* A point that shows the action bytes the code just made, which a test may overwrite (a random
   draw that a known answer needs fixed); the action finds them through ZelTestHookData. */
void ZelTestHookReachWith(const char* point, void* data);
void* ZelTestHookData(void);
#define ZEL_TEST_HOOK_DATA(point, data) ZelTestHookReachWith(point, data)
#else
#define ZEL_TEST_HOOK(point) ((void)0)
#define ZEL_TEST_HOOK_FAILS(point) false
#define ZEL_TEST_HOOK_DATA(point, data) ((void)0)
/* No point is ever reached, so a test's action that calls them never runs. */
static inline void ZelTestHookFailHere(void) {}
static inline void* ZelTestHookData(void)
{
    return 0;
}
#endif

#endif
