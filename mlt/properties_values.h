// What an MLT transition's properties say: the deliverable's settings (the
// same names and values as the frei0r adapter's parameters) and which field
// of how many a frame of the transition shows.
//
// The transition runs over its own length: frame `position` (counted from
// its in point) of a transition `length` frames long is field `position`
// of `length`, whatever the length, so a composition that is resized,
// moved, saved and reopened still plays from clip A at its first frame to
// clip B at its last. With "keyframed progress" on, the "progress"
// keyframes choose the field instead.
#ifndef KVR_MLT_PROPERTIES_VALUES_H
#define KVR_MLT_PROPERTIES_VALUES_H

#include <cstdint>
#include <vector>

#include <framework/mlt.h>

#include "deliverables/params.h"
#include "frei0r/parameters.h"

namespace kvrmlt {

// The settings at `position` of `length` (animated values are read there):
// the deliverable's defaults for every property that is not set.
kvrf0r::Values valuesFrom(mlt_properties properties, const kvr::DeliverableParams& params,
                          const std::vector<kvrf0r::ParamInfo>& table, int position, int length);

struct FieldChoice {
    uint32_t index = 0;
    uint32_t count = 1;
};

// The field a frame shows. `length` 0 is a transition without an out
// point (MLT's "always active"): it follows "progress" over 1001 fields.
FieldChoice fieldFor(mlt_properties properties, int position, int length);

}  // namespace kvrmlt

#endif
