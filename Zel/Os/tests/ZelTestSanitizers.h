#ifndef ZEL_OS_TESTS_ZELTESTSANITIZERS_H
#define ZEL_OS_TESTS_ZELTESTSANITIZERS_H

/* ZEL_TEST_THREAD_SANITIZER is 1 in a ThreadSanitizer build, with g++ or clang. */
#if defined(__SANITIZE_THREAD__)
#define ZEL_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_TEST_THREAD_SANITIZER 1
#endif
#endif

#endif
