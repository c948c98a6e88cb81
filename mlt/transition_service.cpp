#include "mlt/transition_service.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "frei0r/colour_frames.h"
#include "frei0r/parameters.h"
#include "frei0r/transition.h"
#include "mlt/mix_direction.h"
#include "mlt/properties_values.h"

namespace kvrmlt {

namespace {

// What a transition keeps: its deliverable and the deliverable's shared
// renderer. Owned by the transition's properties.
struct ServiceState {
    const kvr::DeliverableParams* params = nullptr;
    kvrf0r::Transition* renderer = nullptr;
};

constexpr const char* kStateKey = "_kvr_state";

ServiceState* stateOf(mlt_transition transition) {
    return static_cast<ServiceState*>(
        mlt_properties_get_data(MLT_TRANSITION_PROPERTIES(transition), kStateKey, nullptr));
}

void destroyState(void* state) {
    auto* s = static_cast<ServiceState*>(state);
    if (s == nullptr) return;
    if (s->renderer != nullptr) s->renderer->instanceDestroyed();
    delete s;
}

// One track's picture in RGBA at the requested size (MLT scales it).
int rgbaImage(mlt_frame frame, uint8_t** image, int width, int height, int writable) {
    mlt_image_format format = mlt_image_rgba;
    int w = width, h = height;
    const int error = mlt_frame_get_image(frame, image, &format, &w, &h, writable);
    if (error != 0 || *image == nullptr) return error != 0 ? error : 1;
    return format == mlt_image_rgba && w == width && h == height ? 0 : 1;
}

// The frames the transition plays over. Kdenlive plants a same-track mix
// (marked "kdenlive:mixcut") from its first frame to one past the end of
// the outgoing clip, which it cuts one frame before the mix's out point:
// there the mix is over and clip B shows alone, so it is one frame
// shorter than its in and out points say.
int playedLength(mlt_transition transition) {
    const int length = static_cast<int>(mlt_transition_get_length(transition));
    const bool kdenliveMix = mlt_properties_get(MLT_TRANSITION_PROPERTIES(transition), "kdenlive:mixcut") != nullptr;
    return kdenliveMix && length > 1 ? length - 1 : length;
}

// The transition's frame is the a_track's frame (MLT shows it), so its
// picture is written over. It is clip A's, the outgoing clip's, but for a
// mix whose outgoing clip comes from the b_track: then the a_track's
// picture is clip B's, and clip A's is the b_track's.
int getImage(mlt_frame aFrame, uint8_t** image, mlt_image_format* format, int* width, int* height,
             int writable) {
    (void)writable;
    mlt_frame bFrame = mlt_frame_pop_frame(aFrame);
    const bool outgoingOnB = mlt_frame_pop_service_int(aFrame) != 0;
    auto transition = static_cast<mlt_transition>(mlt_frame_pop_service(aFrame));
    ServiceState* state = stateOf(transition);
    mlt_properties properties = MLT_TRANSITION_PROPERTIES(transition);

    const int w = *width, h = *height;
    uint8_t* shown = nullptr;
    uint8_t* other = nullptr;
    int error = rgbaImage(aFrame, &shown, w, h, 1);
    if (error != 0) return error;
    *format = mlt_image_rgba;
    *image = shown;
    if (rgbaImage(bFrame, &other, w, h, 0) != 0) other = nullptr;
    const uint8_t* clipA = shown;
    const uint8_t* clipB = other;
    if (outgoingOnB) {
        clipA = other;
        clipB = shown;
    }

    const int position = static_cast<int>(mlt_transition_get_position(transition, aFrame));
    const int length = playedLength(transition);
    const FieldChoice field = fieldFor(properties, position, length);
    const kvrf0r::Values values =
        valuesFrom(properties, *state->params, state->renderer->parameters(), position, length);
    if (clipA == nullptr) {
        // The outgoing clip has no picture: the incoming one shows, with
        // the same message as for a missing clip B.
        clipA = clipB;
        clipB = nullptr;
    }
    state->renderer->renderField(values, field.index, field.count, w, h, reinterpret_cast<const uint32_t*>(clipA),
                                 reinterpret_cast<const uint32_t*>(clipB), reinterpret_cast<uint32_t*>(shown));
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(aFrame), "width", w);
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(aFrame), "height", h);
    return 0;
}

// The direction is read here, where MLT reads the tracks for the frame.
mlt_frame process(mlt_transition transition, mlt_frame aFrame, mlt_frame bFrame) {
    mlt_frame_push_service(aFrame, transition);
    mlt_frame_push_service_int(aFrame, outgoingClipOnBTrack(transition) ? 1 : 0);
    mlt_frame_push_frame(aFrame, bFrame);
    mlt_frame_push_get_image(aFrame, getImage);
    return aFrame;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string serviceName(const kvr::DeliverableParams& params) { return lowerCase(params.name); }

mlt_transition createTransition(const kvr::DeliverableParams& params) {
    kvrf0r::Transition* renderer = kvrf0r::sharedTransition(params.name);
    if (renderer == nullptr) return nullptr;
    kvrf0r::defaultDataHome();
    mlt_transition transition = mlt_transition_new();
    if (transition == nullptr) return nullptr;
    auto* state = new ServiceState{&params, renderer};
    renderer->instanceCreated();
    mlt_properties properties = MLT_TRANSITION_PROPERTIES(transition);
    mlt_properties_set_data(properties, kStateKey, state, 0, destroyState, nullptr);
    // Pictures only; MLT passes sound through.
    mlt_properties_set_int(properties, "_transition_type", 1);
    transition->process = process;
    return transition;
}

mlt_properties serviceMetadata(const kvr::DeliverableParams& params) {
    kvrf0r::Transition* renderer = kvrf0r::sharedTransition(params.name);
    if (renderer == nullptr) return nullptr;
    const kvrf0r::Values defaults = kvrf0r::defaultValues(params);
    mlt_properties metadata = mlt_properties_new();
    const std::string name = serviceName(params);
    mlt_properties_set(metadata, "schema_version", "7.0");
    mlt_properties_set(metadata, "type", "transition");
    mlt_properties_set(metadata, "identifier", name.c_str());
    mlt_properties_set(metadata, "title", (std::string(params.name) + " 3-D transitions").c_str());
    mlt_properties_set(metadata, "version", "1");
    mlt_properties_set(metadata, "creator", "kvrteam");
    mlt_properties_set(metadata, "description",
                       "3-D transition: plays a scene whose objects carry clip A (a_track) away and "
                       "bring clip B (b_track) in, from its in point to its out point");
    mlt_properties tags = mlt_properties_new();
    mlt_properties_set(tags, "0", "Video");
    mlt_properties_set_data(metadata, "tags", tags, 0, reinterpret_cast<mlt_destructor>(mlt_properties_close),
                            nullptr);
    mlt_properties list = mlt_properties_new();
    int n = 0;
    for (const kvrf0r::ParamInfo& info : renderer->parameters()) {
        if (info.knob == kvrf0r::Knob::transitionPosition) continue;
        mlt_properties p = mlt_properties_new();
        mlt_properties_set(p, "identifier", info.name.c_str());
        mlt_properties_set(p, "title", info.name.c_str());
        std::string explanation = info.explanation;
        if (info.knob == kvrf0r::Knob::progress) {
            explanation = "Followed while 'keyframed progress' is on: 0 shows clip A, 1 clip B. "
                          "Otherwise the transition runs over its whole length";
        } else if (info.knob == kvrf0r::Knob::keyframedProgress) {
            explanation = "Off: the transition runs from clip A at its in point to clip B at its out "
                          "point. On: it follows 'progress'";
        }
        mlt_properties_set(p, "description", explanation.c_str());
        mlt_properties_set(p, "mutable", "yes");
        if (info.type == F0R_PARAM_COLOR) {
            mlt_properties_set(p, "type", "color");
        } else if (info.type == F0R_PARAM_STRING) {
            mlt_properties_set(p, "type", "string");
            mlt_properties_set(p, "default", "");
        } else {
            mlt_properties_set(p, "type", info.type == F0R_PARAM_BOOL ? "boolean" : "float");
            mlt_properties_set(p, "minimum", "0");
            mlt_properties_set(p, "maximum", "1");
            mlt_properties_set_double(p, "default", defaults[info.knob].number);
            if (info.knob == kvrf0r::Knob::progress || info.knob == kvrf0r::Knob::lightIntensity) {
                mlt_properties_set(p, "animation", "yes");
            }
        }
        const std::string key = std::to_string(n++);
        mlt_properties_set_data(list, key.c_str(), p, 0, reinterpret_cast<mlt_destructor>(mlt_properties_close),
                                nullptr);
    }
    mlt_properties_set_data(metadata, "parameters", list, 0,
                            reinterpret_cast<mlt_destructor>(mlt_properties_close), nullptr);
    return metadata;
}

}  // namespace kvrmlt
