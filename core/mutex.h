// A mutex that clang's thread-safety analysis understands, so "guarded by" is checked by the
// compiler and not only written in a comment:
//
//   mutable core::Mutex mu_;
//   std::string name_ TESSARON_GUARDED_BY(mu_);
//   void setName(std::string n) { core::MutexLock lock(mu_); name_ = std::move(n); }
//   void renameLocked(std::string n) TESSARON_REQUIRES(mu_);
//
// SharedMutex with ReaderLock and WriterLock is the reader-writer form.
//
// With clang and -Wthread-safety (the "thread-safety" configure preset; scripts/test runs it over
// the libraries) a guarded field touched without its lock, a lock released twice or a function
// called without the lock it requires is a compile error. Under GCC the annotations are empty
// and Mutex is std::mutex with the same cost.
//
// Hold a lock only to read or write fields: never across a call out, a wait on something else
// or an event emission. CondVar is the one wait that may hold it, as it releases it while it
// waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define TESSARON_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TESSARON_THREAD_ANNOTATION(x)
#endif

#define TESSARON_CAPABILITY(x) TESSARON_THREAD_ANNOTATION(capability(x))
#define TESSARON_SCOPED_CAPABILITY TESSARON_THREAD_ANNOTATION(scoped_lockable)
#define TESSARON_GUARDED_BY(x) TESSARON_THREAD_ANNOTATION(guarded_by(x))
#define TESSARON_PT_GUARDED_BY(x) TESSARON_THREAD_ANNOTATION(pt_guarded_by(x))
#define TESSARON_ACQUIRED_BEFORE(...) TESSARON_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TESSARON_ACQUIRED_AFTER(...) TESSARON_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TESSARON_REQUIRES(...) TESSARON_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TESSARON_EXCLUDES(...) TESSARON_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TESSARON_REQUIRES_SHARED(...) \
  TESSARON_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TESSARON_ACQUIRE(...) TESSARON_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TESSARON_ACQUIRE_SHARED(...) \
  TESSARON_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TESSARON_RELEASE(...) TESSARON_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TESSARON_RELEASE_SHARED(...) \
  TESSARON_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TESSARON_RELEASE_GENERIC(...) \
  TESSARON_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TESSARON_TRY_ACQUIRE(...) TESSARON_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TESSARON_ASSERT_CAPABILITY(x) TESSARON_THREAD_ANNOTATION(assert_capability(x))
#define TESSARON_RETURN_CAPABILITY(x) TESSARON_THREAD_ANNOTATION(lock_returned(x))
// For the rare function the analysis cannot follow; say why beside it.
#define TESSARON_NO_THREAD_SAFETY_ANALYSIS TESSARON_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tessaron::core {

class TESSARON_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() TESSARON_ACQUIRE() { mu_.lock(); }
  void unlock() TESSARON_RELEASE() { mu_.unlock(); }
  bool try_lock() TESSARON_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for its scope. Unlock and Lock let go of it and take it again inside the scope
// (around a call out); the destructor releases it only when held.
class TESSARON_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) TESSARON_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() TESSARON_RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() TESSARON_RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void Lock() TESSARON_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A reader-writer mutex: many readers at once, or one writer.
class TESSARON_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() TESSARON_ACQUIRE() { mu_.lock(); }
  void unlock() TESSARON_RELEASE() { mu_.unlock(); }
  void lock_shared() TESSARON_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() TESSARON_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a SharedMutex for writing, or for reading, for its scope.
class TESSARON_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) TESSARON_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() TESSARON_RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};
class TESSARON_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) TESSARON_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() TESSARON_RELEASE_GENERIC() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable for a Mutex that the caller holds; the waits release it while they wait
// and hold it again when they return.
class CondVar {
 public:
  void Wait(Mutex& mu) TESSARON_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when the time passed without a notification.
  template <typename Rep, typename Period>
  bool WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> d) TESSARON_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    bool notified = cv_.wait_for(lock, d) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  // False when the time point passed without a notification.
  template <typename Clock, typename Duration>
  bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> t) TESSARON_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    bool notified = cv_.wait_until(lock, t) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace tessaron::core
