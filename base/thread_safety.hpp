#pragma once

// Clang's thread-safety attributes, so that the compiler checks which mutex guards what and in
// which order mutexes are taken (-Wthread-safety; the order under -Wthread-safety-beta). Under
// any other compiler they are nothing. base/mutex.hpp has the mutex and the lock they know.
//
//   CAPABILITY(name)        a class that is a lock (Mutex)
//   SCOPED_CAPABILITY       a class that holds a lock for its life (MutexLock)
//   GUARDED_BY(m)           a member read and written only while m is held
//   PT_GUARDED_BY(m)        what a pointer member points to, likewise
//   REQUIRES(m...)          a function that its caller calls with m held
//   ACQUIRE(m...)           a function that takes m (no argument: the object itself)
//   TRY_ACQUIRE(ok, m...)   takes m when it returns `ok`
//   RELEASE(m...)           a function that lets m go
//   EXCLUDES(m...)          a function called without m held (it takes m itself)
//   ACQUIRED_BEFORE(m...)   a mutex taken before m when both are held
//   ACQUIRED_AFTER(m...)    a mutex taken after m when both are held
//   NO_THREAD_SAFETY_ANALYSIS  a function the analysis does not read

#if defined(__clang__)
#define ASHVELINS_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ASHVELINS_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) ASHVELINS_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY ASHVELINS_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) ASHVELINS_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) ASHVELINS_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) ASHVELINS_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ASHVELINS_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ASHVELINS_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define RELEASE(...) ASHVELINS_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ASHVELINS_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) ASHVELINS_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ASHVELINS_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ASHVELINS_THREAD_ATTRIBUTE(no_thread_safety_analysis)
