// Clang's thread-safety annotations, checked by the Clang build with -Wthread-safety (CI) and
// expanding to nothing for other compilers. Members name the lock that guards them
// (ORBIQ_GUARDED_BY), functions the locks they need (ORBIQ_REQUIRES) or must not hold
// (ORBIQ_EXCLUDES); the lock types of core/mutex.h say what they acquire and release.
#pragma once

#if defined(__clang__)
#define ORBIQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORBIQ_THREAD_ANNOTATION(x)
#endif

#define ORBIQ_CAPABILITY(name) ORBIQ_THREAD_ANNOTATION(capability(name))
#define ORBIQ_SCOPED_CAPABILITY ORBIQ_THREAD_ANNOTATION(scoped_lockable)
#define ORBIQ_GUARDED_BY(mu) ORBIQ_THREAD_ANNOTATION(guarded_by(mu))
#define ORBIQ_PT_GUARDED_BY(mu) ORBIQ_THREAD_ANNOTATION(pt_guarded_by(mu))
#define ORBIQ_REQUIRES(...) ORBIQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORBIQ_REQUIRES_SHARED(...) ORBIQ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ORBIQ_ACQUIRE(...) ORBIQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORBIQ_ACQUIRE_SHARED(...) ORBIQ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ORBIQ_RELEASE(...) ORBIQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORBIQ_RELEASE_SHARED(...) ORBIQ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ORBIQ_RELEASE_GENERIC(...) ORBIQ_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define ORBIQ_TRY_ACQUIRE(...) ORBIQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ORBIQ_EXCLUDES(...) ORBIQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ORBIQ_RETURN_CAPABILITY(x) ORBIQ_THREAD_ANNOTATION(lock_returned(x))
#define ORBIQ_ASSERT_CAPABILITY(x) ORBIQ_THREAD_ANNOTATION(assert_capability(x))
// For the rare function whose locking the analysis cannot follow; say why next to it.
#define ORBIQ_NO_THREAD_SAFETY_ANALYSIS ORBIQ_THREAD_ANNOTATION(no_thread_safety_analysis)
