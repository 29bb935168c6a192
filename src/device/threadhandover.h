#pragma once

// Hand-overs between threads that go through Qt's own synchronisation (its
// semaphores, its blocking queued calls) are invisible to the thread
// sanitizer: the Qt libraries are not built with it. These marks tell it
// what Qt guarantees: everything a thread did before HandOverRelease(p) is
// seen by a thread after the matching HandOverAcquire(p). Without the
// sanitizer they compile to nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define VELMORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define VELMORA_TSAN 1
#endif
#endif

namespace velmora {

inline void HandOverRelease([[maybe_unused]] void *mark)
{
#ifdef VELMORA_TSAN
    __tsan_release(mark);
#endif
}

inline void HandOverAcquire([[maybe_unused]] void *mark)
{
#ifdef VELMORA_TSAN
    __tsan_acquire(mark);
#endif
}

} // namespace velmora
