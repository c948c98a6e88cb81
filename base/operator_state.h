// What set-up leaves for the fields until the next tear-down: the tiled
// background pictures, the supersampling grid and whether set-up
// succeeded.
#ifndef KVR_BASE_OPERATOR_STATE_H
#define KVR_BASE_OPERATOR_STATE_H

#include <cstdint>

#include "base/host_api.h"

namespace kvr {

struct OperatorState {
    // The tile picture tiled over the field (mode 4) and its alternate
    // (mode 12); none unless set-up prepared a tile background.
    FieldImage* tileImage = nullptr;
    FieldImage* tileImageAlt = nullptr;

    // The edge supersampler's grid size chosen from the quality at set-up;
    // it starts at 4 and keeps its value for a quality without a grid size.
    int32_t supersampleSize = 4;

    // True from a successful set-up until the next tear-down: every working
    // buffer exists and the scene (or both scenes) is loaded.
    bool prepared = false;
};

}  // namespace kvr

#endif
