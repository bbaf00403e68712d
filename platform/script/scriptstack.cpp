#include "platform/script/scriptstack.h"

#include <exception>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KVL_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVL_ASAN_FIBERS 1
#endif
#endif
#ifdef KVL_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace script {

namespace {

thread_local uintptr_t tlLimit = 0;

// The limit of the thread's own stack, from its bounds.
uintptr_t threadStackLimit()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void *base = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || size <= kStackReserve / 4)
        return 0;
    // Thread stacks are often smaller than the reserve: keep a quarter of them.
    const size_t keep = size / 4 < kStackReserve ? size / 4 : kStackReserve;
    return uintptr_t(base) + keep;
}

struct Switch {
    const std::function<void()> *work = nullptr;
    std::exception_ptr error;
    ucontext_t caller{};
    ucontext_t callee{};
#ifdef KVL_ASAN_FIBERS
    void *fakeStack = nullptr;
    const void *callerBottom = nullptr;
    size_t callerSize = 0;
#endif
};

void entry(unsigned hi, unsigned lo)
{
    auto *sw = reinterpret_cast<Switch *>((uintptr_t(hi) << 32) | uintptr_t(lo));
#ifdef KVL_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &sw->callerBottom, &sw->callerSize);
#endif
    try {
        (*sw->work)();
    } catch (...) {
        sw->error = std::current_exception();
    }
#ifdef KVL_ASAN_FIBERS
    // Back to the caller for good: this stack is left and unmapped.
    __sanitizer_start_switch_fiber(nullptr, sw->callerBottom, sw->callerSize);
#endif
    // Returning resumes uc_link, the caller.
}

} // namespace

uintptr_t scriptStackLimit() { return tlLimit; }

void runOnScriptStack(size_t bytes, const std::function<void()> &work)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t guard = 16 * page;
    if (bytes < 2 * kStackReserve)
        bytes = 2 * kStackReserve;
    bytes = (bytes + page - 1) / page * page;
#ifdef KVL_ASAN_FIBERS
    // AddressSanitizer clears what a thrown exception unwinds only on a
    // stack of at most 64 MB; on a larger one stale poison would be taken
    // for errors later.
    const size_t asanMax = (size_t(64) << 20) - page;
    if (bytes > asanMax)
        bytes = asanMax;
#endif
    const uintptr_t savedLimit = tlLimit;
    void *mem = mmap(nullptr, bytes + guard, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) {
        tlLimit = threadStackLimit();
        try {
            work();
        } catch (...) {
            tlLimit = savedLimit;
            throw;
        }
        tlLimit = savedLimit;
        return;
    }
    // The lowest pages catch a run past the bottom instead of writing into
    // whatever lies below.
    mprotect(mem, guard, PROT_NONE);
    char *bottom = static_cast<char *>(mem) + guard;

    Switch sw;
    sw.work = &work;
    getcontext(&sw.callee);
    sw.callee.uc_stack.ss_sp = bottom;
    sw.callee.uc_stack.ss_size = bytes;
    sw.callee.uc_link = &sw.caller;
    const uintptr_t p = uintptr_t(&sw);
    makecontext(&sw.callee, reinterpret_cast<void (*)()>(&entry), 2, unsigned(p >> 32), unsigned(p & 0xffffffffu));
    tlLimit = uintptr_t(bottom) + kStackReserve;
#ifdef KVL_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&sw.fakeStack, bottom, bytes);
#endif
    swapcontext(&sw.caller, &sw.callee);
#ifdef KVL_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(sw.fakeStack, nullptr, nullptr);
#endif
    tlLimit = savedLimit;
    munmap(mem, bytes + guard);
    if (sw.error)
        std::rethrow_exception(sw.error);
}

} // namespace script
