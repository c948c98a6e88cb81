// A small field drawn straight through the renderer, with the render
// context set up as the field pipeline sets it, except that every buffer
// has exactly the size the field needs (the depth buffer at least the
// supersampler's largest tile): a write past the field's pixels, which the
// full-size working buffers would hide, is caught.
#ifndef KVR_TESTS_FUZZ_SMALL_FIELD_H
#define KVR_TESTS_FUZZ_SMALL_FIELD_H

#include <cstdint>

#include "base/points.h"
#include "scene/object_model.h"
#include "scene/scene.h"

namespace kvrfuzz {

// Scene slot 0 as one entry at rest naming singleObject(); undone by
// clearSingleObjectScene(), which also clears the model.
void makeSingleObjectScene();
kvr::ObjectModel& singleObject();

// The scene slots the small field draws from.
kvr::SceneSlots& sceneSlots();
void clearSingleObjectScene();

// The camera point list the field is drawn with (kPointListCapacity
// points, as the operator's own list), which the scene loader's texture
// passes pose into as set-up has them do.
kvr::Point3* cameraPoints();

// Draws scene slot `slot` at its time into a 23 x 17 field and
// supersamples its edges at 4 x 4. `variant` picks the light, facing,
// filtering and mirror switches (bits 0 to 5).
void drawSmallField(int32_t slot, uint32_t variant);

}  // namespace kvrfuzz

#endif
