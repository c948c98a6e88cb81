// The frei0r entry points of one deliverable's adapter. The build compiles
// this file once per deliverable (KVR_PARAMS_HEADER) into <name>.so, which
// frei0r hosts list as frei0r.<name>; everything else lives in the shared
// kvr_frei0r library.
#include "frei0r/frei0r_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "deliverables/active.h"
#include "frei0r/parameters.h"
#include "frei0r/transition.h"

// C linkage keeps the names unmangled so that a host can look them up by name, and default
// visibility keeps them exported even where the build hides symbols.
#define KVR_F0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Shared with the deliverable's MLT transition service, should the host
// load that too.
kvrf0r::Transition& transition() {
    // Looked up on the first call alone; later calls reuse the reference, so every entry point
    // here works on the same Transition.
    static kvrf0r::Transition& instance = *kvrf0r::sharedTransition(kvr::P.name);
    return instance;
}

// One frei0r instance: its size and its parameter values.
struct Instance {
    // Fixed by f0r_construct. The frame functions get no size from the host, so they take it from
    // here and rely on buffers of width x height pixels.
    unsigned width = 0;
    unsigned height = 0;
    kvrf0r::Values values;
};

bool trace() {
    // The environment is read once per process, so a later change has no effect. Only the first
    // character counts: "1" and "yes" turn tracing on, "0", "01" and an empty value leave it off.
    static const bool on = [] {
        const char* v = std::getenv("KVR_FREI0R_TRACE");
        return v != nullptr && *v != '\0' && *v != '0';
    }();
    return on;
}

// Gives null for a negative index or one past the end, which the callers check before use. The
// pointer leads into the transition's own table.
const kvrf0r::ParamInfo* paramAt(int index) {
    const auto& table = transition().parameters();
    if (index < 0 || static_cast<size_t>(index) >= table.size()) return nullptr;
    return &table[static_cast<size_t>(index)];
}

}  // namespace

KVR_F0R_EXPORT int f0r_init(void) {
    kvrf0r::defaultDataHome();
    // Called for its side effect: the shared lookup happens here, after defaultDataHome. Keep the
    // two in this order.
    transition();
    return 1;
}

// The reference held by transition() stays bound after this, so a later f0r_init in the same
// process meets the same object and not a new one.
KVR_F0R_EXPORT void f0r_deinit(void) { transition().shutdown(); }

KVR_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    // Static, because the host receives bare pointers and reads them after this call has returned.
    // Dropping seven characters turns "frei0r.kvr9" into "kvr9".
    static const std::string name = transition().serviceName().substr(7);  // after "frei0r."
    static const std::string explanation =
        std::string("3-D transition ") + kvr::P.name +
        ": plays a scene whose objects carry clip A away and bring clip B in";
    info->name = name.c_str();
    info->author = "kvrteam";
    // Two inputs, so the host drives the plug-in through f0r_update2 with clip A and clip B as the
    // first two frames.
    info->plugin_type = F0R_PLUGIN_TYPE_MIXER2;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    // Taken from the table that paramAt searches, so the indices 0 to num_params - 1 are exactly
    // the ones it accepts.
    info->num_params = static_cast<int>(transition().parameters().size());
    info->explanation = explanation.c_str();
}

KVR_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const kvrf0r::ParamInfo* p = paramAt(index);
    // An unknown index leaves *info as the caller passed it.
    if (p == nullptr) return;
    info->name = p->name.c_str();
    info->type = p->type;
    info->explanation = p->explanation.c_str();
}

KVR_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    auto* instance = new (std::nothrow) Instance;
    if (instance == nullptr) return nullptr;
    instance->width = width;
    instance->height = height;
    instance->values = kvrf0r::defaultValues(kvr::P);
    // Comes after the null return above, so that each instance counted here has one matching
    // instanceDestroyed in f0r_destruct.
    transition().instanceCreated();
    if (trace()) std::fprintf(stderr, "%s: construct %ux%u -> %p\n",
                              transition().serviceName().c_str(), width, height,
                              static_cast<void*>(instance));
    return instance;
}

KVR_F0R_EXPORT void f0r_destruct(f0r_instance_t handle) {
    auto* instance = static_cast<Instance*>(handle);
    // A null handle was never announced through instanceCreated, so it must not reach
    // instanceDestroyed either.
    if (instance == nullptr) return;
    if (trace()) std::fprintf(stderr, "%s: destruct %p\n", transition().serviceName().c_str(),
                              handle);
    delete instance;
    transition().instanceDestroyed();
}

KVR_F0R_EXPORT void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
    auto* instance = static_cast<Instance*>(handle);
    const kvrf0r::ParamInfo* p = paramAt(index);
    if (instance == nullptr || param == nullptr || p == nullptr) return;
    // Values are kept by knob and not by index, since the index of a parameter depends on what the
    // deliverable offers. What param points to follows from the type: a colour struct, a char
    // pointer or a double.
    kvrf0r::ParamValue& value = instance->values[p->knob];
    if (p->type == F0R_PARAM_COLOR) {
        value.colour = *static_cast<const f0r_param_color_t*>(param);
    } else if (p->type == F0R_PARAM_STRING) {
        // A copy, bounded: the caller's string may go when the call returns.
        const char* text = *static_cast<const f0r_param_string*>(param);
        // A null string clears the value, and a text longer than kMaxStringParameter bytes is cut
        // there.
        value.text = text != nullptr ? std::string(text, ::strnlen(text, kvrf0r::kMaxStringParameter)) : std::string();
    } else {
        // Booleans arrive as doubles too. The number is stored unclamped; choiceIndex and
        // effectiveProgress limit it when it is used.
        value.number = *static_cast<const double*>(param);
    }
    // These flags let effectiveProgress tell a value the host has set from an untouched default,
    // even when both are 0.
    if (p->knob == kvrf0r::Knob::progress) instance->values.progressSet = true;
    if (p->knob == kvrf0r::Knob::transitionPosition) instance->values.positionSet = true;
    if (trace()) std::fprintf(stderr, "%s: %p set %s = %g\n", transition().serviceName().c_str(),
                              handle, p->name.c_str(), value.number);
}

KVR_F0R_EXPORT void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
    auto* instance = static_cast<Instance*>(handle);
    const kvrf0r::ParamInfo* p = paramAt(index);
    if (instance == nullptr || param == nullptr || p == nullptr) return;
    const kvrf0r::ParamValue& value = instance->values[p->knob];
    if (p->type == F0R_PARAM_COLOR) {
        *static_cast<f0r_param_color_t*>(param) = value.colour;
    } else if (p->type == F0R_PARAM_STRING) {
        // The instance's own copy, valid until the value is set again.
        *static_cast<f0r_param_string*>(param) = const_cast<char*>(value.text.c_str());
    } else {
        *static_cast<double*>(param) = value.number;
    }
}

KVR_F0R_EXPORT void f0r_update2(f0r_instance_t handle, double time, const uint32_t* inframe1,
                                const uint32_t* inframe2, const uint32_t* inframe3,
                                uint32_t* outframe) {
    (void)inframe3;
    auto* instance = static_cast<Instance*>(handle);
    if (instance == nullptr) return;
    // The progress printed is the raw parameter, which may differ from what effectiveProgress
    // picks out of position, progress and time.
    if (trace()) std::fprintf(stderr, "%s: %p update2 %ux%u time %g progress %g%s\n",
                              transition().serviceName().c_str(), handle, instance->width,
                              instance->height, time,
                              instance->values[kvrf0r::Knob::progress].number,
                              instance->values.progressSet ? "" : " (not set)");
    transition().render(instance->values, time, static_cast<int>(instance->width),
                        static_cast<int>(instance->height), inframe1, inframe2, outframe);
}

// Required of every frei0r plug-in; a mixer is never updated with one
// frame, so the frame passes through unchanged.
KVR_F0R_EXPORT void f0r_update(f0r_instance_t handle, double time, const uint32_t* inframe,
                               uint32_t* outframe) {
    (void)time;
    auto* instance = static_cast<Instance*>(handle);
    if (instance == nullptr || inframe == nullptr || outframe == nullptr || inframe == outframe) return;
    // The cast comes first so that the product is formed in size_t: 1920 x 1080 gives 8294400
    // bytes. memmove also copes with buffers that partly overlap.
    std::memmove(outframe, inframe, static_cast<size_t>(instance->width) * instance->height * 4u);
}
