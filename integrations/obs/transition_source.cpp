/*
 * Offers each deliverable to OBS as a transition and runs it. For a frame, renderCallback draws
 * both scenes into textures, reads them back to memory, passes them to the live renderer and draws
 * the picture it returns over the output. transitionInfo fills in the callbacks, and create builds
 * the State that the instance callbacks share. A run begins in renderCallback, after
 * transition_start has set startPending or when none is running, and finishTransition ends it on
 * stop, on a restart or in destroy. Where two of State's locks are held together, transitionLock
 * is taken first.
 */
#include "integrations/obs/transition_source.h"

#include <graphics/graphics.h>
#include <obs.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "deliverables/catalogue.h"
#include "frei0r/transition.h"
#include "integrations/obs/live_renderer.h"
#include "integrations/obs/presets.h"
#include "integrations/obs/settings.h"

namespace kvrobs {

namespace {

// What one transition of OBS keeps. Settings come from OBS's thread
// (update), pictures from the graphics thread, fields from the worker.
struct State {
    // None of these three is deleted by destroy: the source belongs to OBS, params points into the
    // catalogue, and the renderer is only told that an instance has gone.
    obs_source_t* source = nullptr;
    const kvr::DeliverableParams* params = nullptr;
    kvrf0r::Transition* renderer = nullptr;

    // Guards the three fields below. It is held just long enough to copy them, so changing a
    // setting does not wait for a frame to be rendered.
    std::mutex settingsLock;
    kvrf0r::Values values;
    bool halfSize = false;
    bool keepPace = true;

    // Its render function holds a pointer to this State, so it has to be gone before the State is
    // deleted.
    std::unique_ptr<LiveRenderer> live;
    // Atomic because transition_start sets it without taking transitionLock; the next frame drawn
    // picks it up.
    std::atomic<bool> startPending{false};
    // Held while a frame is drawn and while a transition is finished
    // (OBS stops a transition from its graphics or its audio thread).
    std::mutex transitionLock;
    // From here to reportsLogged the fields are used under transitionLock.
    bool running = false;
    float lastT = 0.0f;
    bool haveLastT = false;
    size_t reportsLogged = 0;
    // Separate from transitionLock, so asking for the figures does not wait for a frame.
    std::mutex statsLock;
    LiveStats lastStats;

    // Graphics objects: made, used and destroyed in the graphics context.
    gs_texrender_t* scaled[2] = {nullptr, nullptr};
    gs_stagesurf_t* stage[2] = {nullptr, nullptr};
    gs_texture_t* output = nullptr;
    int outputWidth = 0, outputHeight = 0;
    // Index 0 is scene a and index 1 scene b, as in scaled and stage.
    Picture pictures[2];
};

// What a source type points to: its deliverable, id and name.
struct TypeData {
    const kvr::DeliverableParams* params = nullptr;
    std::string id, name;
};
// OBS keeps pointers to these entries and to the characters of their strings. A deque does not
// move its elements when one is added at the end, as a growing vector would.
std::deque<TypeData>& typeData() {
    static std::deque<TypeData> types;  // stable addresses
    return types;
}

const kvr::DeliverableParams& paramsOf(void* type) { return *static_cast<const TypeData*>(type)->params; }

// Draws `texture` over width x height of the current target, bytes as
// they are (no sRGB conversion on the way).
void drawTexture(gs_texture_t* texture, uint32_t width, uint32_t height) {
    if (texture == nullptr) return;
    // This switch is shared graphics state, so the earlier value is put back for whatever OBS
    // draws next.
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(false);
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
    gs_effect_set_texture(image, texture);
    while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(texture, 0, width, height);
    gs_enable_framebuffer_srgb(previous);
}

// The scene's picture at width x height into `picture` (RGBA, alpha kept).
bool download(State& s, int index, gs_texture_t* texture, int width, int height) {
    Picture& picture = s.pictures[index];
    picture.resize(width, height);
    // A scene without a texture becomes fully transparent black at the requested size, so the
    // renderer still gets two complete pictures.
    if (texture == nullptr) {
        std::fill(picture.pixels.begin(), picture.pixels.end(), 0u);
        return true;
    }
    if (s.scaled[index] == nullptr) s.scaled[index] = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    // Without the reset, gs_texrender_begin refuses a target that was already drawn in an earlier
    // frame.
    gs_texrender_reset(s.scaled[index]);
    if (!gs_texrender_begin(s.scaled[index], static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        return false;
    }
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    // One unit is one pixel of the small target, so drawing the sprite at width x height scales
    // the whole scene into it.
    gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
    gs_blend_state_push();
    // Source times one plus target times zero replaces the pixels. Ordinary blending would mix
    // half-transparent ones with the cleared target and change their alpha.
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    drawTexture(texture, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    gs_blend_state_pop();
    gs_texrender_end(s.scaled[index]);

    gs_stagesurf_t*& stage = s.stage[index];
    // A staging surface has a fixed size, so it is made anew when the requested size changes, for
    // example on a change to half size.
    if (stage != nullptr && (gs_stagesurface_get_width(stage) != static_cast<uint32_t>(width) ||
                             gs_stagesurface_get_height(stage) != static_cast<uint32_t>(height))) {
        gs_stagesurface_destroy(stage);
        stage = nullptr;
    }
    if (stage == nullptr) stage = gs_stagesurface_create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), GS_RGBA);
    if (stage == nullptr) return false;
    gs_stage_texture(stage, gs_texrender_get_texture(s.scaled[index]));
    uint8_t* data = nullptr;
    uint32_t linesize = 0;
    // Mapping straight after the copy makes the CPU wait for the GPU, but it yields the pixels of
    // this very frame.
    if (!gs_stagesurface_map(stage, &data, &linesize)) return false;
    const size_t row = static_cast<size_t>(width) * 4u;
    for (int y = 0; y < height; ++y) {
        // Copied row by row because the mapped rows may be padded: linesize can exceed width * 4.
        // The target offset counts pixels, the source offset bytes.
        std::memcpy(picture.pixels.data() + static_cast<size_t>(y) * width, data + static_cast<size_t>(y) * linesize, row);
    }
    gs_stagesurface_unmap(stage);
    return true;
}

void upload(State& s, const Picture& picture) {
    // The texture is kept while the size stays the same. If creating it fails, output stays null,
    // drawTexture draws nothing and the next call tries again.
    if (s.output == nullptr || s.outputWidth != picture.width || s.outputHeight != picture.height) {
        if (s.output != nullptr) gs_texture_destroy(s.output);
        s.output = gs_texture_create(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height),
                                     GS_RGBA, 1, nullptr, GS_DYNAMIC);
        s.outputWidth = picture.width;
        s.outputHeight = picture.height;
    }
    if (s.output != nullptr) {
        gs_texture_set_image(s.output, reinterpret_cast<const uint8_t*>(picture.pixels.data()),
                             static_cast<uint32_t>(picture.width) * 4u, false);
    }
}

uint32_t fieldAt(float t) { return kvrf0r::fieldIndexFor(static_cast<double>(t)); }

// The frame rate is a fraction, so its inverse is one frame's length: 30000/1001 gives 1001/30000,
// about 0.0334 s. Without video information 30 frames a second are assumed.
double frameSeconds() {
    obs_video_info video{};
    if (obs_get_video_info(&video) && video.fps_num != 0) return static_cast<double>(video.fps_den) / video.fps_num;
    return 1.0 / 30.0;
}

// The renderer's new reports in OBS's log; left for the next time while
// a field is being rendered (the caller may be OBS's audio thread).
void logReports(State& s) {
    std::unique_lock<std::mutex> guard(kvrf0r::hostLock(), std::try_to_lock);
    if (!guard.owns_lock()) return;
    const std::vector<std::string>& reports = s.renderer->reports();
    // reportsLogged outlives a single transition, so an instance logs each report once and carries
    // on from there.
    for (; s.reportsLogged < reports.size(); ++s.reportsLogged) {
        blog(LOG_WARNING, "[kvr] %s: %s", s.params->name, reports[s.reportsLogged].c_str());
    }
}

// The caller holds transitionLock. The running flag makes a second call harmless, so a stop
// followed by destroy ends the run and logs its summary once.
void finishTransition(State& s) {
    if (!s.running) return;
    s.running = false;
    const LiveStats stats = s.live->end();
    {
        std::lock_guard<std::mutex> guard(s.statsLock);
        s.lastStats = stats;
    }
    std::string fallbacks;
    for (const std::string& f : stats.fallbacks) fallbacks += (fallbacks.empty() ? "" : "; ") + f;
    // Seconds are printed as milliseconds: 12 fields in 0.3 s show 25.0 ms on average. With no
    // field rendered the average is given as 0.0 instead of dividing by zero.
    blog(LOG_INFO,
         "[kvr] %s transition '%s': %llu frames, %llu late, %llu fields rendered in %.1f ms on average "
         "(%.1f ms at most)%s%s",
         s.params->name, obs_source_get_name(s.source), static_cast<unsigned long long>(stats.frames),
         static_cast<unsigned long long>(stats.late), static_cast<unsigned long long>(stats.rendered),
         stats.rendered ? 1000.0 * stats.renderSecondsTotal / static_cast<double>(stats.rendered) : 0.0,
         1000.0 * stats.renderSecondsMax, fallbacks.empty() ? "" : "; fell back at ", fallbacks.c_str());
    logReports(s);
}

// OBS calls this for each frame with the two scene textures, the time t and the output size. If a
// scene cannot be read back or no picture is ready, scene a is drawn instead.
void renderCallback(void* data, gs_texture_t* a, gs_texture_t* b, float t, uint32_t cx, uint32_t cy) {
    State& s = *static_cast<State*>(data);
    std::lock_guard<std::mutex> transitionGuard(s.transitionLock);
    // The exchange clears the flag as it reads it, so one start begins one run. A run that is
    // still going is finished first, which keeps begin and end in pairs.
    if (s.startPending.exchange(false) || !s.running) {
        finishTransition(s);
        Rung top;
        bool keepPace = true;
        {
            std::lock_guard<std::mutex> guard(s.settingsLock);
            // The top rung is the user's own choice, with quality choice 0 meaning no smoothing.
            // Half size and keep pace are read here alone, so changing them during a run takes
            // effect in the next one.
            top.halfSize = s.halfSize;
            top.noSmoothing = kvrf0r::choiceIndex(s.values[kvrf0r::Knob::quality].number, s.params->qualityChoiceCount) == 0;
            keepPace = s.keepPace;
        }
        logReports(s);  // what the last one left unsaid
        s.live->begin(top, frameSeconds(), keepPace);
        s.running = true;
        // The last time belongs to the previous run and would give a wrong step.
        s.haveLastT = false;
    }
    // The first and last frames are the scenes themselves.
    if (t <= 0.0f) return drawTexture(a, cx, cy);
    // Neither of these returns touches lastT, so steps are measured only between frames that asked
    // for a field.
    if (t >= 1.0f) return drawTexture(b, cx, cy);

    const Rung rung = s.live->rung();
    FieldRequest base;
    base.field = fieldAt(t);
    base.width = static_cast<int>(cx);
    base.height = static_cast<int>(cy);
    {
        std::lock_guard<std::mutex> guard(s.settingsLock);
        // A copy taken under the lock gives the frame one consistent set, even if the user changes
        // a setting meanwhile.
        base.values = s.values;
    }
    const FieldRequest now = atRung(base, rung, s.params->qualityChoiceCount);
    // Read back at the size of the request and not of the output, because the render function
    // takes both pictures to be r.width by r.height.
    if (!download(s, 0, a, now.width, now.height) || !download(s, 1, b, now.width, now.height)) {
        return drawTexture(a, cx, cy);
    }
    // The next frame's field, from the step between the last two frames.
    const float step = s.haveLastT ? std::max(0.0f, t - s.lastT) : 0.0f;
    // With t at 0.38 and then 0.40 the step is 0.02, so the field for 0.42 is asked for ahead. On
    // a run's first frame the step is 0 and next equals the current field. The limits cover a t
    // that goes backwards or would pass the end.
    const uint32_t next = fieldAt(std::min(1.0f, t + step));
    s.lastT = t;
    // Read before haveLastT is set, so it tells the renderer whether next rests on a measured
    // step.
    const bool predicted = s.haveLastT;
    s.haveLastT = true;
    const Picture& shown = s.live->frame(now, next, s.pictures[0], s.pictures[1], predicted);
    if (shown.width <= 0 || shown.height <= 0) return drawTexture(a, cx, cy);
    upload(s, shown);
    // Stretched to the output size; this is where a half-size picture is scaled up.
    drawTexture(s.output, cx, cy);
}

void updateState(State& s, obs_data_t* settings) {
    const kvrf0r::Values values = valuesFrom(*s.params, s.renderer->parameters(), settings);
    // Taken only after valuesFrom has read the settings, so the graphics thread is held up by no
    // more than the copy.
    std::lock_guard<std::mutex> guard(s.settingsLock);
    s.values = values;
    s.halfSize = obs_data_get_bool(settings, kHalfSizeKey);
    s.keepPace = obs_data_get_bool(settings, kKeepPaceKey);
}

bool loadPresetClicked(obs_properties_t*, obs_property_t*, void* data) {
    if (data == nullptr) return false;
    State& s = *static_cast<State*>(data);
    // This adds a reference, so each way out below has to release it.
    obs_data_t* settings = obs_source_get_settings(s.source);
    const std::string path = obs_data_get_string(settings, kPresetFileKey);
    if (path.empty()) {
        blog(LOG_WARNING, "[kvr] %s: choose a preset file first", s.params->name);
        obs_data_release(settings);
        return false;
    }
    // The current settings serve as the base, so whatever the preset lacks stays as the user has
    // it.
    const PresetRead read = readPreset(*s.params, path, valuesFrom(*s.params, s.renderer->parameters(), settings));
    if (!read.ok) {
        blog(LOG_WARNING, "[kvr] %s: %s", s.params->name, read.error.c_str());
        obs_data_release(settings);
        return false;
    }
    for (const std::string& note : read.notes) blog(LOG_WARNING, "[kvr] %s: %s: %s", s.params->name, path.c_str(), note.c_str());
    writeValues(s.renderer->parameters(), read.values, settings);
    // Makes OBS call the update callback, which carries the new values into State.
    obs_source_update(s.source, settings);
    obs_data_release(settings);
    blog(LOG_INFO, "[kvr] %s: preset %s loaded", s.params->name, path.c_str());
    return true;  // the view shows the preset's values
}

// A proc of the source: the figures of the last finished transition.
void statsProc(void* data, calldata_t* cd) {
    // Before the first transition has finished, these are the figures of a fresh LiveStats.
    State& s = *static_cast<State*>(data);
    std::lock_guard<std::mutex> guard(s.statsLock);
    calldata_set_int(cd, "frames", static_cast<long long>(s.lastStats.frames));
    calldata_set_int(cd, "late", static_cast<long long>(s.lastStats.late));
    calldata_set_int(cd, "rendered", static_cast<long long>(s.lastStats.rendered));
}

void* create(obs_data_t* settings, obs_source_t* source) {
    const kvr::DeliverableParams* params = nullptr;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        // Compares with the same sourceId that transitionInfo registered, which leads from the
        // source back to its deliverable.
        if (sourceId(*p) == obs_source_get_id(source)) params = p;
    }
    kvrf0r::Transition* renderer = params ? kvrf0r::sharedTransition(params->name) : nullptr;
    // Nothing has been allocated yet, so returning null tells OBS of the failure and leaves
    // nothing to undo.
    if (renderer == nullptr) return nullptr;
    auto* s = new State;
    s->source = source;
    s->params = params;
    s->renderer = renderer;
    // Paired with instanceDestroyed in destroy.
    renderer->instanceCreated();
    // Runs for each field the live renderer wants. The output gets its size first, because
    // renderField writes straight into its pixels.
    s->live = std::make_unique<LiveRenderer>([s](const FieldRequest& r, const Picture& a, const Picture& b, Picture& out) {
        out.resize(r.width, r.height);
        s->renderer->renderField(r.values, r.field, r.count, r.width, r.height, a.pixels.data(), b.pixels.data(),
                                 out.pixels.data(), r.runFlags);
    });
    updateState(*s, settings);
    // The names in this declaration must match the keys that statsProc sets.
    proc_handler_add(obs_source_get_proc_handler(source), "void kvr_last_transition(out int frames, out int late, out int rendered)",
                     statsProc, s);
    return s;
}

void destroy(void* data) {
    State* s = static_cast<State*>(data);
    {
        std::lock_guard<std::mutex> guard(s->transitionLock);
        finishTransition(*s);
    }
    // After finishTransition, which still needs live, and before the renderer and the State go,
    // because the render function uses both.
    s->live.reset();
    // destroy may run outside the graphics thread, so the context is entered explicitly.
    obs_enter_graphics();
    for (int i = 0; i < 2; ++i) {
        gs_texrender_destroy(s->scaled[i]);
        gs_stagesurface_destroy(s->stage[i]);
    }
    gs_texture_destroy(s->output);
    obs_leave_graphics();
    s->renderer->instanceDestroyed();
    delete s;
}

// A linear crossfade whose weights add up to 1: at t = 0.25 scene a has 0.75 and scene b 0.25.
float mixA(void*, float t) { return 1.0f - t; }
float mixB(void*, float t) { return t; }

// Takes none of State's locks, so the sound does not wait for a picture.
bool audioRender(void* data, uint64_t* tsOut, obs_source_audio_mix* audio, uint32_t mixers, size_t channels,
                 size_t sampleRate) {
    State& s = *static_cast<State*>(data);
    return obs_transition_audio_render(s.source, tsOut, audio, mixers, channels, sampleRate, mixA, mixB);
}

}  // namespace

// OBS saves this id with the user's scenes, so changing how it is formed would leave saved
// transitions without their type.
std::string sourceId(const kvr::DeliverableParams& params) {
    std::string lower = params.name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return "kvr_" + lower + "_transition";
}

// Each call adds an entry that stays until the module is unloaded. It stores the address of
// params, which therefore has to live as long.
obs_source_info transitionInfo(const kvr::DeliverableParams& params) {
    TypeData& type = typeData().emplace_back();
    type.params = &params;
    type.id = sourceId(params);
    type.name = std::string(params.name) + " 3-D transition";
    obs_source_info info{};
    info.id = type.id.c_str();
    info.type = OBS_SOURCE_TYPE_TRANSITION;
    info.type_data = &type;
    info.get_name = [](void* t) -> const char* { return static_cast<const TypeData*>(t)->name.c_str(); };
    info.create = create;
    info.destroy = destroy;
    info.update = [](void* data, obs_data_t* settings) { updateState(*static_cast<State*>(data), settings); };
    // Gets the type's data and not a State, since OBS asks for defaults without an instance. If
    // there is no renderer, no defaults are written.
    info.get_defaults2 = [](void* typeData, obs_data_t* settings) {
        const kvr::DeliverableParams& p = paramsOf(typeData);
        kvrf0r::Transition* renderer = kvrf0r::sharedTransition(p.name);
        if (renderer != nullptr) writeDefaults(p, renderer->parameters(), settings);
    };
    info.get_properties2 = [](void* data, void* typeData) -> obs_properties_t* {
        (void)data;
        const kvr::DeliverableParams& p = paramsOf(typeData);
        kvrf0r::Transition* renderer = kvrf0r::sharedTransition(p.name);
        // Without a renderer there is no parameter table, so the view is empty.
        if (renderer == nullptr) return obs_properties_create();
        return makeProperties(p, renderer->parameters(), loadPresetClicked);
    };
    info.video_render = [](void* data, gs_effect_t*) {
        obs_transition_video_render(static_cast<State*>(data)->source, renderCallback);
    };
    info.audio_render = audioRender;
    // The uploaded pictures are 8-bit RGBA, so plain sRGB is reported whatever OBS prefers.
    info.video_get_color_space = [](void*, size_t, const gs_color_space*) { return GS_CS_SRGB; };
    // Only raises the flag; the run itself begins with the next frame, inside renderCallback.
    info.transition_start = [](void* data) { static_cast<State*>(data)->startPending = true; };
    info.transition_stop = [](void* data) {
        State& s = *static_cast<State*>(data);
        // Waits for a frame that is being drawn, so the run is not ended beneath it.
        std::lock_guard<std::mutex> guard(s.transitionLock);
        finishTransition(s);
    };
    return info;
}

}  // namespace kvrobs
