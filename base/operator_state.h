// State of the operator between set-up and tear-down, shared by the field
// pipeline: the tiled background pictures, the supersampling grid and
// whether set-up succeeded.
#ifndef KVR_BASE_OPERATOR_STATE_H
#define KVR_BASE_OPERATOR_STATE_H

#include <cstdint>

#include "base/host_api.h"

namespace kvr {

// The tile picture tiled over the field (mode 4) and its alternate (mode
// 12); none unless set-up prepared a tile background.
extern FieldImage* tileImage;
extern FieldImage* tileImageAlt;

// The edge supersampler's grid size chosen from the quality at set-up; it
// starts at 4 and keeps its value for a quality without a grid size.
extern int32_t supersampleSize;

// True from a successful set-up until the next tear-down: every working
// buffer exists and the scene (or both scenes) is loaded.
bool isPrepared();
void setPrepared(bool prepared);

}  // namespace kvr

#endif
