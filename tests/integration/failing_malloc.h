// A malloc that can be told to fail, for provoking allocation failures in
// the plug-ins loaded by a test executable. The executable's malloc is the
// one the plug-ins' calls resolve to; it forwards to the next malloc (the C
// library's, or a sanitizer's) unless armed.
#ifndef KVR_TESTS_FAILING_MALLOC_H
#define KVR_TESTS_FAILING_MALLOC_H

#include <cstddef>

namespace kvrtest {

// Makes the `occurrence`-th (1-based) malloc of exactly `size` bytes from
// now on return null; the failure happens once, then malloc is normal.
// With `caller` set, only calls made from the shared object that holds
// that address are counted (say, a plug-in's entry point), so the host's
// own allocations of the same size pass.
void failMallocOf(size_t size, int occurrence = 1, const void* caller = nullptr);

// Disarms a failure that has not happened yet.
void disarmMallocFailure();

// True when the armed failure has happened since it was armed.
bool mallocFailureHappened();

// Disarms on destruction, so a failing test leaves malloc working.
struct MallocFailure {
    MallocFailure(size_t size, int occurrence = 1, const void* caller = nullptr) {
        failMallocOf(size, occurrence, caller);
    }
    ~MallocFailure() { disarmMallocFailure(); }
    MallocFailure(const MallocFailure&) = delete;
    MallocFailure& operator=(const MallocFailure&) = delete;
};

}  // namespace kvrtest

#endif
