// The plug-in's large working buffers, kept between inputs.
//
// Set-up allocates the same few field-sized buffers (33 MB pictures and
// depth values, an 8 MB edge map) for every input, and tear-down frees
// them. Under AddressSanitizer each such malloc maps fresh pages and each
// free poisons 4 MB of shadow page by page: most of a settings input's
// time. A target linked with working_buffers.cpp and
//   -Wl,--wrap=malloc -Wl,--wrap=free -Wl,--wrap=realloc
// hands out allocations of kPooledFrom bytes and more from a pool instead:
// a freed buffer is poisoned and kept, and a later request of the same size
// gets it back with its first kFillBytes bytes set to 0xbe (as the
// sanitizer's own malloc fills them). Every other allocation goes to the
// sanitizer's malloc unchanged.
//
// A target whose fields are small can also say how much of a pooled buffer
// a field may touch (usableBytes): the rest stays poisoned for good, so a
// read or write beyond the part the field covers, which a full-size buffer
// would hide, is reported.
#ifndef KVR_TESTS_FUZZ_WORKING_BUFFERS_H
#define KVR_TESTS_FUZZ_WORKING_BUFFERS_H

#include <cstddef>

namespace kvrfuzz {

inline constexpr size_t kPooledFrom = size_t{4} << 20;
inline constexpr size_t kFillBytes = 4096;

// The part of every pooled buffer handed out from now on that may be used
// (0: all of it).
void setUsableBytes(size_t bytes);

// Pooled buffers handed out and not freed.
int pooledBuffersInUse();

}  // namespace kvrfuzz

#endif
