#include "failing_malloc.h"

#include <dlfcn.h>

#include <cstdlib>

// The next malloc: a sanitizer's when the executable is built with one
// (its malloc must see every block that its free will be given), else the
// C library's. Both are resolved without dlsym, which itself allocates.
extern "C" void* __interceptor_malloc(size_t size) __attribute__((weak));
extern "C" void* __libc_malloc(size_t size);

namespace {

// Plain words with atomic built-ins: this malloc runs before any static
// constructor and before a sanitizer has set itself up.
size_t armedSize = 0;
int remaining = 0;
bool happened = false;
void* callerBase = nullptr;  // load address of the object whose calls count, or null

// The load address of the shared object holding `address` (dladdr
// allocates nothing).
void* objectBase(const void* address) {
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

}  // namespace

namespace kvrtest {

void failMallocOf(size_t size, int occurrence, const void* caller) {
    __atomic_store_n(&armedSize, 0, __ATOMIC_SEQ_CST);
    callerBase = objectBase(caller);
    __atomic_store_n(&happened, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&remaining, occurrence, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armedSize, size, __ATOMIC_SEQ_CST);
}

void disarmMallocFailure() { __atomic_store_n(&armedSize, 0, __ATOMIC_SEQ_CST); }

bool mallocFailureHappened() { return __atomic_load_n(&happened, __ATOMIC_SEQ_CST); }

}  // namespace kvrtest

extern "C" __attribute__((visibility("default"), no_sanitize("address", "undefined"))) void*
malloc(size_t size) {
    const size_t armed = __atomic_load_n(&armedSize, __ATOMIC_SEQ_CST);
    if (armed != 0 && size == armed &&
        (callerBase == nullptr || objectBase(__builtin_return_address(0)) == callerBase) &&
        __atomic_sub_fetch(&remaining, 1, __ATOMIC_SEQ_CST) == 0) {
        __atomic_store_n(&armedSize, 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&happened, true, __ATOMIC_SEQ_CST);
        return nullptr;
    }
    if (__interceptor_malloc != nullptr) return __interceptor_malloc(size);
    return __libc_malloc(size);
}
