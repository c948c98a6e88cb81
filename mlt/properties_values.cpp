/*
 * Turns a transition's properties into the settings and the field index for one frame, keeping
 * nothing between calls. The settings start as the deliverable's defaults and are overlaid by the
 * properties that are set. Progress stays out of them because it only chooses the field. Both
 * functions need the same position and length, so that all animations are read on one time line.
 */
#include "mlt/properties_values.h"

#include <cmath>
#include <cstring>
#include <string>

namespace kvrmlt {

namespace {

// "keyframed progress" set and at least 0.5 (frei0r's boolean rule).
bool keyframed(mlt_properties properties) {
    return mlt_properties_get(properties, "keyframed progress") != nullptr &&
           mlt_properties_get_double(properties, "keyframed progress") >= 0.5;
}

// The animated "progress" at `position`, clamped to [0, 1] (NaN gives 0).
double progressAt(mlt_properties properties, int position, int length) {
    if (mlt_properties_get(properties, "progress") == nullptr) return 0.0;
    const double p = mlt_properties_anim_get_double(properties, "progress", position, length);
    // Written as a negation because every comparison with NaN is false, which sends NaN to 0 too.
    if (!(p > 0.0)) return 0.0;
    return p < 1.0 ? p : 1.0;
}

}  // namespace

kvrf0r::Values valuesFrom(mlt_properties properties, const kvr::DeliverableParams& params,
                          const std::vector<kvrf0r::ParamInfo>& table, int position, int length) {
    kvrf0r::Values values = kvrf0r::defaultValues(params);
    for (const kvrf0r::ParamInfo& info : table) {
        if (info.knob == kvrf0r::Knob::progress || info.knob == kvrf0r::Knob::transitionPosition) continue;
        const char* name = info.name.c_str();
        if (mlt_properties_get(properties, name) == nullptr) continue;
        kvrf0r::ParamValue& value = values[info.knob];
        if (info.type == F0R_PARAM_STRING) {
            const char* text = mlt_properties_get(properties, name);
            value.text = std::string(text, ::strnlen(text, kvrf0r::kMaxStringParameter));
        } else if (info.type == F0R_PARAM_COLOR) {
            const mlt_color c = mlt_properties_anim_get_color(properties, name, position, length);
            // Channels go from 0..255 to 0..1: 51 becomes 0.2.
            value.colour = f0r_param_color_t{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
        } else {
            value.number = mlt_properties_anim_get_double(properties, name, position, length);
        }
    }
    return values;
}

FieldChoice fieldFor(mlt_properties properties, int position, int length) {
    if (length <= 0) {
        return {kvrf0r::fieldIndexFor(progressAt(properties, position, 0)), kvrf0r::kFieldCount};
    }
    // The length is at least 1 here, so count - 1 cannot wrap below zero.
    const uint32_t count = static_cast<uint32_t>(length);
    if (keyframed(properties)) {
        const double p = progressAt(properties, position, length);
        // With 25 fields, progress 0.5 gives 0.5 * 24 = 12, and 1 gives 24, the last field.
        return {static_cast<uint32_t>(std::lround(p * (count - 1))), count};
    }
    if (position <= 0) return {0, count};
    // A Kdenlive mix of 26 frames plays 25, so its final frame arrives as position 25 and is held
    // at field 24.
    return {position >= length ? count - 1 : static_cast<uint32_t>(position), count};
}

}  // namespace kvrmlt
