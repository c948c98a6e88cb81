// Rendering one field of the transition (action 3).
#ifndef KVR_PIPELINE_FIELD_PIPELINE_H
#define KVR_PIPELINE_FIELD_PIPELINE_H

#include <cstdint>

#include "base/host_api.h"
#include "base/operator_state.h"
#include "pipeline/light.h"
#include "pipeline/source_pictures.h"
#include "render/context.h"
#include "scene/scene.h"

namespace kvr {

// What the fields of a transition work with, kept from set-up to
// tear-down and from one field to the next.
struct FieldState {
    OperatorState setup;
    RenderContext render;
    SceneSlots scenes;
    LightState light;
    SourcePictures sources;  // the field's working pictures, kept between fields
};

// Action 3: renders field context.fieldIndex of the transition into the
// host's output picture.
int32_t renderField(const OperatorContext& context, FieldState& state);

// True when `image`'s visible part is a non-empty rectangle inside its
// allocation and no larger than the working buffers (3840 x 2160).
bool fieldFitsBuffers(const FieldImage& image);

// True when `other` holds `source`'s visible rectangle at the same place
// with the same row stride, so it can be read with `source`'s geometry.
bool sameFieldGeometry(const FieldImage& source, const FieldImage& other);

}  // namespace kvr

#endif
