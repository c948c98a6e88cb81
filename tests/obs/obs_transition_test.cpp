// libobs itself, as OBS Studio runs it, with the KVR9 transition: Xvfb on
// an abstract socket, Mesa's software OpenGL (llvmpipe), obs_startup, the
// OpenGL module and a video reset; two scenes of one picture each (OBS's
// image source), the transition from one to the other at a chosen time in
// OBS's manual mode (its T-bar), each frame rendered into a texture and
// read back. The middle frame must be the field `kvr render --field-range`
// renders of the same pictures; t = 0 must show scene A whole.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <obs.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/process.h"
#include "tools/media/media.h"

namespace {

using kvrtest::ProcessRun;
using kvrtest::runProcess;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Everything the tests share: the folder, Xvfb, libobs.
struct World {
    std::string folder;
    pid_t xvfb = -1;
    Display* display = nullptr;
    bool obsStarted = false;
    std::string error;
    std::thread watchdog;
    std::atomic<bool> done{false};

    void start() {
        folder = kvrtest::makeTempFolder("kvrobs");
        std::filesystem::create_directories(folder + "/tmp");
        ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
        // A deadline of the whole program's own: Xvfb goes with it.
        watchdog = std::thread([this] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
            while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (done) return;
            std::fprintf(stderr, "obs_transition_test: deadline passed; stopping\n");
            if (xvfb > 0) kvrtest::stopProcess(xvfb, 1);
            std::filesystem::remove_all(folder);
            std::_Exit(1);
        });
        // Two Xvfb started at once (other tests, other users) may both
        // report the same display, and one then ends: that one is started
        // again, up to three times.
        std::string name;
        for (int attempt = 0; attempt < 3 && name.empty(); ++attempt) {
            const std::string displayFile = folder + "/display" + std::to_string(attempt);
            xvfb = kvrtest::startProcess({KVR_TEST_XVFB, "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten",
                                          "tcp", "-nolisten", "unix"},
                                         {}, folder + "/xvfb.log", displayFile);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::string reported;
            while (std::chrono::steady_clock::now() < deadline) {
                const std::string text = kvrtest::readWholeFile(displayFile);
                if (!text.empty() && text.back() == '\n') {
                    reported = ":" + text.substr(0, text.size() - 1);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const bool running = ::waitpid(xvfb, nullptr, WNOHANG) == 0;  // reaps it when it ended
            if (!reported.empty() && running) {
                name = reported;
            } else {
                if (running) kvrtest::stopProcess(xvfb, 1);
                xvfb = -1;
            }
        }
        if (name.empty()) {
            error = "Xvfb did not start: " + kvrtest::readWholeFile(folder + "/xvfb.log");
            return;
        }
        ::setenv("DISPLAY", name.c_str(), 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("HXHOME", KVR_TEST_HXHOME, 1);
        ::setenv("KVR_PLUGIN_DIR", KVR_TEST_PLUGIN_DIR, 1);
        display = XOpenDisplay(name.c_str());
        if (display == nullptr) {
            error = "cannot open the display " + name;
            return;
        }
        obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
        obs_set_nix_platform_display(display);
        if (!obs_startup("en-US", (folder + "/config").c_str(), nullptr)) {
            error = "obs_startup failed";
            return;
        }
        obsStarted = true;
        obs_video_info ovi{};
        ovi.graphics_module = "libobs-opengl";
        ovi.fps_num = 30;
        ovi.fps_den = 1;
        ovi.base_width = ovi.output_width = kWidth;
        ovi.base_height = ovi.output_height = kHeight;
        ovi.output_format = VIDEO_FORMAT_RGBA;
        ovi.colorspace = VIDEO_CS_SRGB;
        ovi.range = VIDEO_RANGE_FULL;
        ovi.scale_type = OBS_SCALE_POINT;
        ovi.adapter = 0;
        ovi.gpu_conversion = true;
        const int reset = obs_reset_video(&ovi);
        if (reset != OBS_VIDEO_SUCCESS) {
            error = "obs_reset_video failed: " + std::to_string(reset);
            return;
        }
        if (!openModule(std::string(KVR_TEST_OBS_PLUGINS) + "/image-source.so",
                        std::string(KVR_TEST_OBS_PLUGIN_DATA) + "/image-source") ||
            !openModule(KVR_TEST_OBS_MODULE, KVR_TEST_OBS_DATA)) {
            return;
        }
    }

    bool openModule(const std::string& path, const std::string& data) {
        obs_module_t* module = nullptr;
        const int opened = obs_open_module(&module, path.c_str(), data.c_str());
        if (opened != MODULE_SUCCESS || !obs_init_module(module)) {
            error = "cannot load the OBS module " + path + " (" + std::to_string(opened) + ")";
            return false;
        }
        return true;
    }

    void stop() {
        if (obsStarted) obs_shutdown();
        if (display != nullptr) XCloseDisplay(display);
        if (xvfb > 0) kvrtest::stopProcess(xvfb);
        done = true;
        if (watchdog.joinable()) watchdog.join();
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

World& world() {
    static World w;
    return w;
}

class ObsEnvironment : public testing::Environment {
public:
    void SetUp() override { world().start(); }
    void TearDown() override { world().stop(); }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new ObsEnvironment);

// A picture FFmpeg draws from one of its test sources, as a PNG.
std::string picture(const std::string& name, const std::string& source) {
    const std::string path = world().folder + "/" + name + ".png";
    const ProcessRun run = runProcess({KVR_TEST_FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                                       source + "=s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                       "-frames:v", "1", "-pix_fmt", "rgb24", path},
                                      {}, world().folder, 60);
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
}

// A scene named `name` that shows the picture `file`.
obs_source_t* pictureScene(const std::string& name, const std::string& file) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", file.c_str());
    obs_source_t* image = obs_source_create("image_source", (name + " picture").c_str(), settings, nullptr);
    obs_data_release(settings);
    obs_scene_t* scene = obs_scene_create(name.c_str());
    obs_scene_add(scene, image);
    obs_source_release(image);
    return obs_scene_get_source(scene);  // the scene's reference is the caller's
}

// One frame of `source` rendered into a texture of the canvas' size and
// read back as RGB.
Rgb renderFrame(obs_source_t* source) {
    Rgb out;
    obs_enter_graphics();
    gs_texrender_t* target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    gs_stagesurf_t* stage = gs_stagesurface_create(kWidth, kHeight, GS_RGBA);
    if (gs_texrender_begin(target, kWidth, kHeight)) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, kWidth, 0.0f, kHeight, -100.0f, 100.0f);
        gs_blend_state_push();
        gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
        obs_source_video_render(source);
        gs_blend_state_pop();
        gs_texrender_end(target);
        gs_stage_texture(stage, gs_texrender_get_texture(target));
        uint8_t* data = nullptr;
        uint32_t linesize = 0;
        if (gs_stagesurface_map(stage, &data, &linesize)) {
            out.width = kWidth;
            out.height = kHeight;
            out.rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        out.rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = data[y * linesize + x * 4 + c];
                    }
                }
            }
            gs_stagesurface_unmap(stage);
        }
    }
    gs_stagesurface_destroy(stage);
    gs_texrender_destroy(target);
    obs_leave_graphics();
    return out;
}

// The transition at time t in OBS's manual mode, once OBS's video thread
// has ticked it there.
Rgb frameAt(obs_source_t* transition, float t) {
    obs_transition_set_manual_time(transition, t);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several ticks at 30 fps
    return renderFrame(transition);
}

Rgb fromFrame(const kvrmedia::RgbFrame& f) { return Rgb{f.width, f.height, f.rgb}; }

int largestDifference(const Rgb& x, const Rgb& y) {
    if (x.width != y.width || x.height != y.height || x.rgb.size() != y.rgb.size() || x.rgb.empty()) return 256;
    int largest = 0;
    for (size_t i = 0; i < x.rgb.size(); ++i) largest = std::max(largest, std::abs(x.rgb[i] - y.rgb[i]));
    return largest;
}

// A kvr program run in the tests' folder.
ProcessRun kvr(std::vector<std::string> args) {
    args.insert(args.begin(), KVR_TEST_KVR);
    return runProcess(args,
                      {std::string("HXHOME=") + KVR_TEST_HXHOME, std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR},
                      world().folder, 120);
}

// Field `field` of `frames` of KVR9 from a to b, as the kvr program renders
// it with the options `settings`.
Rgb kvrField(const std::string& a, const std::string& b, int field, int frames,
             const std::vector<std::string>& settings = {}) {
    static int counter = 0;
    const std::string out = world().folder + "/kvr" + std::to_string(counter++);
    std::vector<std::string> args = {"render", a, b, "-d", "KVR9", "--frames", std::to_string(frames),
                                     "--field-range", std::to_string(field) + ":1", "--size",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight), "-o", out + "/"};
    args.insert(args.end(), settings.begin(), settings.end());
    const ProcessRun run = kvr(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    char name[32];
    std::snprintf(name, sizeof name, "/out_%04d.png", field + 1);
    const std::vector<kvrmedia::RgbFrame> frames_ = kvrmedia::readAllFrames(out + name);
    return frames_.empty() ? Rgb{} : fromFrame(frames_[0]);
}

struct TransitionRun {
    obs_source_t* a = nullptr;
    obs_source_t* b = nullptr;
    obs_source_t* transition = nullptr;
    std::string pictureA, pictureB;

    explicit TransitionRun(bool keepPace, const std::string& presetFile = "") {
        pictureA = picture("a", "testsrc");
        pictureB = picture("b", "smptebars");
        a = pictureScene("A", pictureA);
        b = pictureScene("B", pictureB);
        obs_data_t* settings = obs_data_create();
        obs_data_set_bool(settings, "keep_pace", keepPace);
        if (!presetFile.empty()) obs_data_set_string(settings, "preset_file", presetFile.c_str());
        transition = obs_source_create("kvr_kvr9_transition", "KVR9", settings, nullptr);
        obs_data_release(settings);
        if (transition == nullptr) return;
        obs_transition_set(transition, a);
        obs_transition_set_manual_torque(transition, 0.0f, 0.0f);
        obs_transition_start(transition, OBS_TRANSITION_MODE_MANUAL, 0, b);
    }
    ~TransitionRun() {
        if (transition != nullptr) {
            obs_transition_force_stop(transition);
            obs_source_release(transition);
        }
        obs_source_release(a);
        obs_source_release(b);
    }
    // Frames read back of the scenes themselves.
    Rgb scene(obs_source_t* s) { return renderFrame(s); }
};

long long lastTransition(obs_source_t* transition, const char* figure) {
    calldata_t cd{};
    proc_handler_call(obs_source_get_proc_handler(transition), "kvr_last_transition", &cd);
    const long long value = calldata_int(&cd, figure);
    calldata_free(&cd);
    return value;
}

TEST(ObsTransition, MiddleFrameIsTheKvrProgramsFieldAndTheEndsAreTheScenes) {
    ASSERT_EQ(world().error, "");
    TransitionRun run(false);
    ASSERT_NE(run.transition, nullptr) << "no transition kvr_kvr9_transition";

    // The scenes as OBS draws them are the pictures: the image source and
    // the texture read-back change no byte.
    const Rgb sceneA = run.scene(run.a);
    const Rgb sceneB = run.scene(run.b);
    ASSERT_EQ(largestDifference(sceneA, fromFrame(kvrmedia::readAllFrames(run.pictureA).at(0))), 0);
    ASSERT_EQ(largestDifference(sceneB, fromFrame(kvrmedia::readAllFrames(run.pictureB).at(0))), 0);

    EXPECT_EQ(largestDifference(frameAt(run.transition, 0.0f), sceneA), 0) << "t = 0 is not scene A";
    // t = 0.5 is field 500 of the transition's 1001 fields (a step of
    // 1/1000 a field, whatever the transition's length in OBS).
    const Rgb middle = frameAt(run.transition, 0.5f);
    const Rgb reference = kvrField(run.pictureA, run.pictureB, 500, 1001);
    EXPECT_EQ(largestDifference(middle, reference), 0);
    EXPECT_GT(largestDifference(middle, sceneA), 32) << "the middle frame is scene A";
    EXPECT_GT(largestDifference(middle, sceneB), 32) << "the middle frame is scene B";
    const Rgb quarter = frameAt(run.transition, 0.25f);
    EXPECT_EQ(largestDifference(quarter, kvrField(run.pictureA, run.pictureB, 250, 1001)), 0);
    EXPECT_EQ(largestDifference(frameAt(run.transition, 1.0f), sceneB), 0) << "t = 1 is not scene B";
}

TEST(ObsTransition, KeepingPaceRendersAheadAndCountsItsFrames) {
    ASSERT_EQ(world().error, "");
    TransitionRun run(true);
    ASSERT_NE(run.transition, nullptr);
    // A transition of 20 frames, one every 1/30 s as OBS renders them.
    std::vector<Rgb> frames;
    for (int i = 1; i <= 20; ++i) {
        obs_transition_set_manual_time(run.transition, static_cast<float>(i) / 21.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(34));
        frames.push_back(renderFrame(run.transition));
    }
    obs_transition_force_stop(run.transition);
    EXPECT_EQ(lastTransition(run.transition, "frames"), 20);
    const long long late = lastTransition(run.transition, "late");
    const long long rendered = lastTransition(run.transition, "rendered");
    EXPECT_GE(rendered, 2);
    EXPECT_LE(late, 20);
    std::fprintf(stderr, "20 frames at 320 x 180: %lld late, %lld fields rendered\n", late, rendered);
    // Each frame shows a field of the transition: never a blank picture.
    for (const Rgb& f : frames) ASSERT_EQ(f.rgb.size(), static_cast<size_t>(kWidth) * kHeight * 3);
    EXPECT_GT(largestDifference(frames.back(), frames.front()), 32) << "the transition did not move";
}

// Each deliverable's properties in OBS's property view: what it offers,
// the second scene only where it plays two.
TEST(ObsTransition, EachDeliverableOffersItsSettings) {
    ASSERT_EQ(world().error, "");
    struct Case {
        const char* id;
        bool twoScenes;
        size_t qualities;  // edge smoothing: off, 4 x 4, 8 x 8 (, 16 x 16)
    };
    const Case cases[] = {{"kvr_kvr9_transition", false, 4},  {"kvr_kvr8_transition", false, 4},
                          {"kvr_kvr7_transition", true, 4},   {"kvr_kvrbonus_transition", true, 4},
                          {"kvr_kvr10_transition", false, 4}, {"kvr_kvr6_transition", false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const char* name = obs_source_get_display_name(c.id);
        ASSERT_NE(name, nullptr) << "not registered";
        EXPECT_NE(std::string(name).find("3-D transition"), std::string::npos) << name;
        obs_properties_t* props = obs_get_source_properties(c.id);
        ASSERT_NE(props, nullptr);
        for (const char* key : {"scene", "light_mode", "light_position", "light_colour", "light_intensity", "quality",
                                "half_size", "keep_pace", "preset_file", "load_preset"}) {
            EXPECT_NE(obs_properties_get(props, key), nullptr) << key;
        }
        EXPECT_EQ(obs_properties_get(props, "second_scene") != nullptr, c.twoScenes);
        // A scene of the user's library by name: a line of text.
        obs_property_t* user = obs_properties_get(props, "user_scene");
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(obs_property_get_type(user), OBS_PROPERTY_TEXT);
        EXPECT_EQ(obs_properties_get(props, "user_scene_2") != nullptr, c.twoScenes);
        obs_property_t* scene = obs_properties_get(props, "scene");
        ASSERT_NE(scene, nullptr);
        EXPECT_GT(obs_property_list_item_count(scene), 1u);
        EXPECT_NE(std::string(obs_property_list_item_name(scene, 0)), "");
        EXPECT_EQ(obs_property_list_item_count(obs_properties_get(props, "quality")), c.qualities);
        obs_properties_destroy(props);
        obs_data_t* defaults = obs_get_source_defaults(c.id);
        EXPECT_EQ(obs_data_get_int(defaults, "quality"), 1) << "4 x 4 samples, as kvr render";
        EXPECT_TRUE(obs_data_get_bool(defaults, "keep_pace"));
        EXPECT_STREQ(obs_data_get_string(defaults, "user_scene"), "");
        obs_data_release(defaults);
    }
}

// "Load preset" in the property view, clicked as OBS clicks a button, with a
// preset the kvr program saved: the view shows its settings and the
// transition renders what kvr renders with the same preset.
TEST(ObsTransition, LoadPresetTakesAPresetOfTheKvrProgram) {
    ASSERT_EQ(world().error, "");
    const std::string preset = world().folder + "/mine.kvp";
    const ProcessRun saved = kvr({"render", "-d", "KVR9", "--scene", "3", "--mirror", "horizontal", "--light", "flat",
                                  "--intensity", "70", "--save-preset", preset, "--frames", "2", "--size", "32x18",
                                  "-o", world().folder + "/presetrun/"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    TransitionRun run(false, preset);
    ASSERT_NE(run.transition, nullptr);
    obs_properties_t* props = obs_source_properties(run.transition);
    obs_property_t* button = obs_properties_get(props, "load_preset");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(obs_property_button_clicked(button, run.transition));
    obs_properties_destroy(props);
    obs_data_t* settings = obs_source_get_settings(run.transition);
    EXPECT_EQ(obs_data_get_int(settings, "scene"), 2);
    EXPECT_TRUE(obs_data_get_bool(settings, "mirror_horizontally"));
    EXPECT_FALSE(obs_data_get_bool(settings, "mirror_vertically"));
    EXPECT_EQ(obs_data_get_int(settings, "light_mode"), 1);
    EXPECT_EQ(obs_data_get_int(settings, "light_intensity"), 70);
    obs_data_release(settings);
    const Rgb middle = frameAt(run.transition, 0.5f);
    EXPECT_EQ(largestDifference(middle, kvrField(run.pictureA, run.pictureB, 500, 1001, {"--preset", preset})), 0);
    EXPECT_GT(largestDifference(middle, kvrField(run.pictureA, run.pictureB, 500, 1001)), 16)
        << "the preset changed nothing";
}

}  // namespace
