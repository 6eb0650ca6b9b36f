#pragma once

// The thread pool's library is not built for ThreadSanitizer, which then
// cannot see that handing work to another thread through it, and waiting
// for that thread, order the accesses on either side. Code that hands over
// through the library says so with these two marks, which cost nothing in
// any other build.
#if defined(__SANITIZE_THREAD__)
#define OSDENOISE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSDENOISE_THREAD_SANITIZER 1
#endif
#endif
#ifdef OSDENOISE_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace osdenoise {

// What this thread wrote before fHandOver(tag) is visible to a thread after
// its fTakeOver(tag).
inline void fHandOver([[maybe_unused]] const void* tag) {
#ifdef OSDENOISE_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(tag));
#endif
}
inline void fTakeOver([[maybe_unused]] const void* tag) {
#ifdef OSDENOISE_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(tag));
#endif
}

}  // namespace osdenoise
