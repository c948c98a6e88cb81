// Rendering one field of the transition (action 3).
#ifndef KVR_PIPELINE_FIELD_PIPELINE_H
#define KVR_PIPELINE_FIELD_PIPELINE_H

#include <cstdint>

#include "base/host_api.h"

namespace kvr {

// Action 3: renders field context.fieldIndex of the transition into the
// host's output picture.
int32_t renderField(const OperatorContext& context);

// True when `image`'s visible part is a non-empty rectangle inside its
// allocation and no larger than the working buffers (3840 x 2160).
bool fieldFitsBuffers(const FieldImage& image);

// True when `other` holds `source`'s visible rectangle at the same place
// with the same row stride, so it can be read with `source`'s geometry.
bool sameFieldGeometry(const FieldImage& source, const FieldImage& other);

}  // namespace kvr

#endif
