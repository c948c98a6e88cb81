// The two packed working pictures a field reads its sources into. They are
// kept from one field to the next (grown when a field needs more), so that
// a field neither allocates them nor touches fresh pages of memory; a
// tear-down gives them back.
#ifndef KVR_PIPELINE_SOURCE_PICTURES_H
#define KVR_PIPELINE_SOURCE_PICTURES_H

#include <cstddef>
#include <cstdint>

namespace kvr {

struct HeldPicture {
    uint8_t* pixels = nullptr;
    size_t capacity = 0;
};

struct SourcePictures {
    HeldPicture held[2];
};

// Working picture 0 or 1 of `pictures` with room for at least `bytes`
// bytes, its contents undefined; null when it cannot be had (then the
// picture held before is given back).
uint8_t* sourcePicture(SourcePictures& pictures, int32_t which, size_t bytes);

// Gives both pictures back. Safe when none is held.
void releaseSourcePictures(SourcePictures& pictures);

}  // namespace kvr

#endif
