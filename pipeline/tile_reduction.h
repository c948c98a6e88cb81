// Shrinking a packed picture of 4-byte pixels with an area-averaging box
// filter in 16.16 fixed point (used for the tile picture of quick renders).
#ifndef KVR_PIPELINE_TILE_REDUCTION_H
#define KVR_PIPELINE_TILE_REDUCTION_H

#include <cstdint>

namespace kvr {

// Reduces `source` (sourceWidth x sourceHeight, rows packed) into
// `destination` (destinationWidth x destinationHeight, rows packed). Each of
// the four bytes of a pixel is averaged on its own. Source sizes must be
// below 65536. A destination height of 0 writes nothing.
void reduceImage(const uint8_t* source, uint8_t* destination, uint32_t sourceWidth,
                 uint32_t sourceHeight, uint32_t destinationWidth, uint32_t destinationHeight);

}  // namespace kvr

#endif
