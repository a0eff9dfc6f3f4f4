// The replacement operator new asks the definition it displaces for memory,
// found by the dynamic linker, so that a sanitizer's allocator still pairs
// each allocation with its release.
#include "exporter/support/thread_memory.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qel::test {

namespace {

std::atomic<bool> othersFail{false};
thread_local bool exempt = false;

using NewFunction = void *(*)(std::size_t);
std::atomic<NewFunction> replaced{nullptr};

NewFunction replacedNew()
{
    NewFunction next = replaced.load(std::memory_order_acquire);
    if (next == nullptr) {
        next = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, "_Znwm"));
        if (next == nullptr)
            std::abort();
        replaced.store(next, std::memory_order_release);
    }
    return next;
}

}  // namespace

OtherThreadsOutOfMemory::OtherThreadsOutOfMemory()
{
    exempt = true;
    othersFail.store(true);
}

OtherThreadsOutOfMemory::~OtherThreadsOutOfMemory()
{
    othersFail.store(false);
    exempt = false;
}

}  // namespace qel::test

void *operator new(std::size_t size)
{
    if (qel::test::othersFail.load(std::memory_order_relaxed) && !qel::test::exempt)
        throw std::bad_alloc();
    return qel::test::replacedNew()(size);
}
