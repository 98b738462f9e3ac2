// Lock annotations that clang's -Wthread-safety checks (and other compilers ignore), and the
// engine's mutex with its scoped lock, annotated so that the check can follow them.
//
// A field marked GUARDED_BY(m) may be read or written only with `m` held; a function marked
// REQUIRES(m) is called with `m` held; EXCLUDES(m) says it takes `m` itself. A lambda that runs
// only inside a function holding the lock is marked LOCK_HELD_BY_CALLER: clang checks a lambda's
// body apart from the function it runs in, as if no lock were held.
#pragma once

#include <mutex>

#if defined(__clang__)
#define TARNWELL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARNWELL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TARNWELL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TARNWELL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TARNWELL_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) TARNWELL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TARNWELL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TARNWELL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TARNWELL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TARNWELL_THREAD_ANNOTATION(no_thread_safety_analysis)
#define LOCK_HELD_BY_CALLER NO_THREAD_SAFETY_ANALYSIS

namespace tarnwell {

// A non-recursive std::mutex that the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { _m.lock(); }
  void unlock() RELEASE() { _m.unlock(); }

 private:
  std::mutex _m;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : _m(m) { _m.lock(); }
  ~MutexLock() RELEASE() { _m.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& _m;
};

}  // namespace tarnwell
