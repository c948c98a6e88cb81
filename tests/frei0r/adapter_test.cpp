// The six adapters through their frei0r entry points, loaded as a frei0r
// host loads them, with the real deliverables behind them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frei0r_module.h"
#include "host/plugin.h"
#include "temp_folder.h"

namespace {

using kvrtest::Frame;
using kvrtest::Frei0rModule;
using kvrtest::ScopedEnv;

// A fresh empty folder in the test program's temporary folder, which goes
// when the program exits.
std::string emptyFolder() {
    // Built on the first call and shared by all later ones, so each call only adds a subfolder.
    static const kvrtest::TempFolder root("kvrf0r");
    std::string pattern = (root.path() / "empty-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so `pattern` has to be a writable
    // string and holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Reads a 32-bit word in the machine's own byte order; memcpy makes this valid at an offset of a
// plain byte buffer.
uint32_t word(const unsigned char* block, int offset) {
    uint32_t v;
    std::memcpy(&v, block + offset, 4);
    return v;
}

void setWord(unsigned char* block, int offset, uint32_t v) { std::memcpy(block + offset, &v, 4); }

// The names come back in index order, so comparing the list with an expected one checks the order
// as well as the wording.
std::vector<std::string> paramNames(const Frei0rModule& m) {
    f0r_plugin_info_t info{};
    m.pluginInfo(&info);
    std::vector<std::string> names;
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        m.paramInfo(&p, i);
        names.push_back(p.name);
    }
    return names;
}

// Renders one frame of a and b at `progress` through a new instance.
Frame renderOnce(const Frei0rModule& m, const Frame& a, const Frame& b, double progress) {
    f0r_instance_t instance = m.construct(a.width, a.height);
    // Progress is a parameter of the adapter; the time given to update2 stays 0 in these tests.
    m.setDouble(instance, "progress", progress);
    // The output starts with a colour that is in neither clip, so an adapter that writes nothing
    // cannot pass for one that copied clip A.
    Frame out = kvrtest::solidFrame(a.width, a.height, 1, 2, 3, 4);
    m.update2(instance, 0.0, a.data(), b.data(), nullptr, out.data());
    m.destruct(instance);
    return out;
}

// `lower` names the adapter module and is also the name it reports, `name` loads the deliverable
// behind it, and `params` lists the controls in index order.
struct Row {
    const char* lower;
    const char* name;
    std::vector<std::string> params;
};

// A frei0r host addresses parameters by index, so the order within each list is part of what is
// expected, not only the set of names. The lists differ where the deliverables do: only KVR9 has
// \"reverse\", and KVR8 has no \"object colour\".
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"kvr9", "KVR9",
         {"progress", "scene", "mirror horizontally", "mirror vertically", "reverse", "light mode",
          "light position", "light colour", "light intensity", "object colour",
          "background colour", "quality", "keyframed progress", "transition position", "user scene"}},
        {"kvr8", "KVR8",
         {"progress", "scene", "mirror horizontally", "mirror vertically", "light mode",
          "light position", "light colour", "light intensity", "background colour", "quality", "keyframed progress", "transition position", "user scene"}},
        {"kvr7", "KVR7",
         {"progress", "scene", "second scene", "mirror horizontally", "mirror vertically",
          "second mirror horizontally", "second mirror vertically", "light mode",
          "light position", "light colour", "light intensity", "object colour",
          "background colour", "quality", "keyframed progress", "transition position", "user scene",
          "user scene 2"}},
        {"kvrbonus", "KVRBonus",
         {"progress", "scene", "second scene", "mirror horizontally", "mirror vertically",
          "second mirror horizontally", "second mirror vertically", "light mode",
          "light position", "light colour", "light intensity", "object colour",
          "background colour", "quality", "keyframed progress", "transition position", "user scene",
          "user scene 2"}},
        {"kvr10", "KVR10",
         {"progress", "scene", "mirror horizontally", "mirror vertically",
          "clip A on the objects", "light mode", "light position", "light colour",
          "light intensity", "object colour", "quality", "keyframed progress", "transition position",
          "user scene"}},
        {"kvr6", "KVR6",
         {"progress", "scene", "mirror horizontally", "mirror vertically",
          "clip A on the objects", "light mode", "light position", "light colour",
          "light intensity", "object colour", "quality", "keyframed progress", "transition position",
          "user scene"}},
    };
    return table;
}

TEST(Frei0rAdapter, EachIsAnRgbaMixerWithTheControlsItsDeliverableOffers) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.lower);
        auto m = Frei0rModule::load(row.lower);
        f0r_plugin_info_t info{};
        m->pluginInfo(&info);
        EXPECT_STREQ(info.name, row.lower);
        EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
        EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
        EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
        EXPECT_EQ(paramNames(*m), row.params);
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t p{};
            m->paramInfo(&p, i);
            const std::string name = p.name;
            // The name decides the expected type. The prefix test also takes \"user scene 2\", and
            // the search for \"mirror\" also takes the second scene's mirrors. What is left is a
            // double, including choices such as \"scene\" and \"quality\", which are set as a
            // fraction from 0 to 1.
            const int expected = name.starts_with("user scene")                 ? F0R_PARAM_STRING
                                 : name.find("colour") != std::string::npos ? F0R_PARAM_COLOR
                                 : name.find("mirror") != std::string::npos || name == "reverse" ||
                                         name == "clip A on the objects" || name == "keyframed progress"
                                     ? F0R_PARAM_BOOL
                                     : F0R_PARAM_DOUBLE;
            EXPECT_EQ(p.type, expected) << name;
            // This has to stop the test on null, because strlen on the next line would read
            // through the pointer.
            ASSERT_NE(p.explanation, nullptr);
            EXPECT_GT(std::strlen(p.explanation), 10u) << name;
        }
    }
}

// The adapter writes its values into the deliverable's block before every
// frame; a new instance's values are the deliverable's defaults, so they
// leave the block as GetOperatorInfo wrote it.
TEST(Frei0rAdapter, DefaultValuesAreTheDeliverablesDefaults) {
    // With an empty library no scene can be loaded, which does not matter here: the block is
    // filled before that is found out. The messages this causes are captured and dropped.
    ScopedEnv home("HXHOME", emptyFolder());
    testing::internal::CaptureStderr();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.lower);
        auto m = Frei0rModule::load(row.lower);
        // The test and the adapter must reach the same loaded deliverable, because the block read
        // through `plugin` is the one the adapter writes.
        auto plugin = kvrhost::Plugin::load(row.name);
        // This puts the defaults into the block, so it has to run before the snapshot is taken.
        plugin->getOperatorInfo();
        // A copy is needed, since settings() points at the live block that the render is about to
        // change.
        const std::vector<unsigned char> before(plugin->settings(),
                                                plugin->settings() + plugin->settingsSize());
        const Frame a = kvrtest::solidFrame(16, 16, 200, 10, 10);
        // The picture is not looked at; the render is only there to make the adapter write its
        // values.
        renderOnce(*m, a, a, 0.5);
        const std::vector<unsigned char> after(plugin->settings(),
                                               plugin->settings() + plugin->settingsSize());
        EXPECT_EQ(after, before);
        // Edge smoothing starts at 4 x 4, as in the kvr program.
        EXPECT_EQ(plugin->qualityChoice()->qualityValue, 1u);
    }
    testing::internal::GetCapturedStderr();
}

// Each block below loads one adapter and its deliverable, sets parameters, renders a frame so that
// the values are written, and then reads the words of the shared settings block. The three
// deliverables have different layouts, so the same control can land at a different offset in each.
TEST(Frei0rAdapter, ValuesLandInTheSettingsBlockAndTheQualityChoice) {
    ScopedEnv home("HXHOME", emptyFolder());
    testing::internal::CaptureStderr();
    const Frame a = kvrtest::solidFrame(16, 16, 200, 10, 10);
    const f0r_param_color_t red{1.0f, 0.0f, 0.0f}, white{1.0f, 1.0f, 1.0f}, black{0, 0, 0};
    {  // KVR9: the 164-byte layout with a direction and backgrounds.
        auto m = Frei0rModule::load("kvr9");
        auto plugin = kvrhost::Plugin::load("KVR9");
        unsigned char* block = plugin->settings();
        setWord(block, 0x28, 1);  // a tiled background: the adapter offers only the colour
        f0r_instance_t i = m->construct(16, 16);
        m->setDouble(i, "scene", 1.0);
        m->setDouble(i, "mirror horizontally", 1.0);
        m->setDouble(i, "mirror vertically", 0.5);  // 0.5 and above is true
        m->setDouble(i, "reverse", 1.0);
        m->setDouble(i, "light mode", 0.5);
        m->setDouble(i, "light intensity", 0.25);
        m->setDouble(i, "light position", 0.5);
        m->setColour(i, "light colour", red);
        m->setColour(i, "object colour", white);
        m->setColour(i, "background colour", black);
        m->setDouble(i, "quality", 1.0);
        Frame out = a;
        m->update2(i, 0.0, a.data(), a.data(), nullptr, out.data());
        m->destruct(i);
        // The 17 scenes span 16 steps, so 1.0 gives index 16, counted from 0.
        EXPECT_EQ(word(block, 0x00), 16u);  // scene 17 of 17
        // The two mirrors share one word: 1 for horizontal plus 2 for vertical.
        EXPECT_EQ(word(block, 0x04), 3u);
        EXPECT_EQ(word(block, 0x08), 1u);
        EXPECT_EQ(word(block, 0x0c), 1u);
        EXPECT_EQ(word(block, 0x10), 25u);
        EXPECT_EQ(word(block, 0x14), 4u);
        // Colours are stored as luma, two chroma bytes and alpha, from the high byte down. Pure
        // red has luma 0.299 x 255 = 76 = 0x4c, blue difference 128 - 0.1687 x 255 = 85 = 0x55,
        // and red difference limited to 255 = 0xff.
        EXPECT_EQ(word(block, 0x18), 0x4c55ffffu);
        // White has full luma and neutral chroma, 0x80 twice; black below differs from it only in
        // its luma of 0.
        EXPECT_EQ(word(block, 0x1c), 0xff8080ffu);
        // The 1 written before the render is gone: choosing a plain colour also has to reset this
        // word, or the tiled background would stay in force.
        EXPECT_EQ(word(block, 0x28), 0u);
        EXPECT_EQ(word(block, 0x2c), 0x008080ffu);
        // The highest setting gives 3 here but 2 for KVR6 below, which has one choice fewer.
        EXPECT_EQ(plugin->qualityChoice()->qualityValue, 3u);
    }
    {  // KVR6: the 40-byte layout, colours one word up, three quality choices.
        auto m = Frei0rModule::load("kvr6");
        auto plugin = kvrhost::Plugin::load("KVR6");
        unsigned char* block = plugin->settings();
        // A marker in a word the adapter must not touch; it is compared again after the render.
        setWord(block, 0x18, 0x12345678u);
        f0r_instance_t i = m->construct(16, 16);
        m->setDouble(i, "scene", 0.5);  // 4.5 of 9 steps: scene 6
        m->setDouble(i, "clip A on the objects", 1.0);
        m->setColour(i, "light colour", red);
        m->setColour(i, "object colour", white);
        m->setDouble(i, "quality", 1.0);
        Frame out = a;
        m->update2(i, 0.0, a.data(), a.data(), nullptr, out.data());
        m->destruct(i);
        // 0.5 x 9 = 4.5 is rounded up to index 5, which is the sixth scene.
        EXPECT_EQ(word(block, 0x00), 5u);
        EXPECT_EQ(word(block, 0x08), 1u);
        EXPECT_EQ(word(block, 0x18), 0x12345678u);  // unused word left alone
        EXPECT_EQ(word(block, 0x1c), 0x4c55ffffu);
        EXPECT_EQ(word(block, 0x20), 0xff8080ffu);
        EXPECT_EQ(word(block, 0x24), 50u);
        EXPECT_EQ(plugin->qualityChoice()->qualityValue, 2u);
    }
    {  // KVR7: the second scene and its mirror; `reverse` is not the adapter's.
        auto m = Frei0rModule::load("kvr7");
        auto plugin = kvrhost::Plugin::load("KVR7");
        unsigned char* block = plugin->settings();
        // The same kind of marker, in the word for the direction, which KVR7's adapter has no
        // control for.
        setWord(block, 0x08, 7u);
        f0r_instance_t i = m->construct(16, 16);
        m->setDouble(i, "second scene", 1.0);
        m->setDouble(i, "second mirror vertically", 1.0);
        Frame out = a;
        m->update2(i, 0.0, a.data(), a.data(), nullptr, out.data());
        m->destruct(i);
        // Only the second scene's controls were set, so the first scene and its mirrors must still
        // hold their defaults of 0.
        EXPECT_EQ(word(block, 0x00), 0u);
        EXPECT_EQ(word(block, 0x04), 0u);
        EXPECT_EQ(word(block, 0x08), 7u);
        // Vertical alone is 2, the same coding as in the first scene's mirror word.
        EXPECT_EQ(word(block, 0x20), 2u);
        // The full setting selects index 9, the last scene.
        EXPECT_EQ(word(block, 0x24), 9u);
    }
    testing::internal::GetCapturedStderr();
}

TEST(Frei0rAdapter, ParametersReadBackAsTheyWereSet) {
    auto m = Frei0rModule::load("kvr9");
    f0r_instance_t i = m->construct(16, 16);
    double v = -1.0;
    m->getParam(i, &v, m->paramIndex("light intensity"));
    EXPECT_DOUBLE_EQ(v, 0.9);  // the default 90 percent
    m->getParam(i, &v, m->paramIndex("light mode"));
    EXPECT_DOUBLE_EQ(v, 1.0);  // light for every pixel
    // 0.3 x 16 = 4.8 lies between the scenes with index 4 and 5. The rounding must happen only on
    // the way to the block, so that an editor reads back the value it wrote.
    m->setDouble(i, "scene", 0.3);  // between two scenes: kept as given
    m->getParam(i, &v, m->paramIndex("scene"));
    EXPECT_DOUBLE_EQ(v, 0.3);
    // These three fractions are exact in binary, so a difference on reading back cannot come from
    // the way the numbers are written. The colour must not come back through the deliverable's own
    // colour format either, which would round it.
    const f0r_param_color_t c{0.25f, 0.5f, 0.75f};
    m->setColour(i, "light colour", c);
    f0r_param_color_t back{};
    m->getParam(i, &back, m->paramIndex("light colour"));
    EXPECT_FLOAT_EQ(back.r, 0.25f);
    EXPECT_FLOAT_EQ(back.g, 0.5f);
    EXPECT_FLOAT_EQ(back.b, 0.75f);
    m->destruct(i);
}

// Failures inside the deliverable give the editor clip A and a reason.
TEST(Frei0rAdapter, MissingSceneLibraryShowsClipAUnchangedAndSaysWhy) {
    const std::string home = emptyFolder();
    ScopedEnv env("HXHOME", home);
    auto m = Frei0rModule::load("kvr9");
    const Frame a = kvrtest::patternFrame(40, 32);
    const Frame b = kvrtest::solidFrame(40, 32, 0, 0, 255);
    testing::internal::CaptureStderr();
    f0r_instance_t i = m->construct(40, 32);
    // Even at progress 1.0, where the transition would have reached clip B, a failed load shows
    // clip A.
    for (double p : {0.0, 0.5, 1.0}) {
        m->setDouble(i, "progress", p);
        Frame out = kvrtest::solidFrame(40, 32, 9, 9, 9, 9);
        m->update2(i, 0.0, a.data(), b.data(), nullptr, out.data());
        // Exact equality means the clip is copied as it is, without a trip through the
        // deliverable's colour conversion.
        EXPECT_EQ(out.storage, a.storage) << "progress " << p;
    }
    m->destruct(i);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string path = home + "/programs/kvr/scenes/kvr9_01.sce";
    EXPECT_NE(err.find("frei0r.kvr9: cannot load scene 1: no scene file " + path), std::string::npos)
        << err;
    EXPECT_NE(err.find("clip A unchanged"), std::string::npos) << err;
    // Said once, not for every frame.
    EXPECT_EQ(err.find("frei0r.kvr9", err.find("frei0r.kvr9") + 1), std::string::npos) << err;
}

TEST(Frei0rAdapter, MissingDeliverableOrOversizedFrameShowsClipA) {
    // Pointing the plug-in folder at an empty one makes the deliverable impossible to find. The
    // variable stays set for both halves of the test.
    ScopedEnv dir("KVR_PLUGIN_DIR", emptyFolder());
    testing::internal::CaptureStderr();
    {
        auto m = Frei0rModule::load("kvr8");
        const Frame a = kvrtest::patternFrame(40, 32);
        const Frame b = kvrtest::solidFrame(40, 32, 0, 0, 255);
        const Frame out = renderOnce(*m, a, b, 0.5);
        EXPECT_EQ(out.storage, a.storage);
    }
    // The module has been released at the end of the block above, so this text also holds whatever
    // it wrote while going away.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("frei0r.kvr8: cannot load plug-in"), std::string::npos) << err;
    EXPECT_NE(err.find("KVR8.so"), std::string::npos) << err;
    // The message names the variable, so that the user learns which setting to look at.
    EXPECT_NE(err.find("KVR_PLUGIN_DIR"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    {
        // 4096 x 2304 has more pixels than the 3840 x 2160 working buffers.
        auto m = Frei0rModule::load("kvr10");
        // 4096 x 2304 is 9437184 pixels against 8294400. The plug-in folder is still the empty
        // one, and the size must be reported all the same.
        const Frame a = kvrtest::patternFrame(4096, 2304);
        const Frame b = kvrtest::solidFrame(4096, 2304, 0, 0, 255);
        const Frame out = renderOnce(*m, a, b, 0.5);
        // Written as a plain comparison because EXPECT_EQ would try to print the contents of two
        // frames of this size when they differ.
        EXPECT_TRUE(out.storage == a.storage);
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("frei0r.kvr10: frames of 4096 x 2304 are larger than"), std::string::npos)
        << err;
}

// Each side is checked, not only the pixel count: 4095 x 2 and 2 x 2161
// have few pixels but do not fit the working buffers.
TEST(Frei0rAdapter, EachSideOfAFrameIsChecked) {
    // Set before the module is loaded and, being declared first, restored only after the module is
    // gone.
    ScopedEnv home("HXHOME", KVR_TEST_HXHOME);
    auto m = Frei0rModule::load("kvr9");
    struct Case {
        int width, height;
        bool fits;
    };
    // The last two cases sit exactly on one limit each, 3840 wide and 2160 high, and 3841 is the
    // first width that is refused.
    for (const Case& c : {Case{4095, 2, false}, Case{2, 2161, false}, Case{3841, 1, false}, Case{3840, 2, true},
                          Case{2, 2160, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Frame a = kvrtest::solidFrame(c.width, c.height, 200, 20, 20);
        const Frame b = kvrtest::solidFrame(c.width, c.height, 20, 20, 200);
        testing::internal::CaptureStderr();
        const Frame out = renderOnce(*m, a, b, 0.5);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        if (c.fits) {
            // For sizes that fit, only the absence of the complaint is checked; what the picture
            // shows is left to the rendering tests.
            EXPECT_EQ(err.find("larger than"), std::string::npos) << err;
        } else {
            EXPECT_TRUE(out.storage == a.storage);
            EXPECT_NE(err.find("frei0r.kvr9: frames of " + size +
                               " are larger than the transition can render: at most 3840 pixels wide and 2160 high"),
                      std::string::npos)
                << err;
            // The refusal has to come in words, without a bare log code beside it.
            EXPECT_EQ(err.find("log code"), std::string::npos) << err;
        }
    }
}

// A scene whose objects cannot all be used is said once, in words; one
// that would show nothing gives clip A with the reason.
TEST(Frei0rAdapter, DamagedScenesAreSaidOnceInWords) {
    // The library is copied because files are deleted below, and the installed sample library is
    // shared with the other tests.
    const std::filesystem::path tree = emptyFolder();
    std::filesystem::copy(KVR_TEST_HXHOME, tree, std::filesystem::copy_options::recursive |
                                                    std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path objects = tree / "programs/kvr/objects";
    // Scene 7 loses one object and can still be played; the loop below takes all three objects of
    // scene 8, which leaves nothing to show.
    std::filesystem::remove(objects / "kvr9_07_doorl.cob");
    for (const char* name : {"kvr9_08_b.cob", "kvr9_08_doorl.cob", "kvr9_08_doorr.cob"}) {
        std::filesystem::remove(objects / name);
    }
    ScopedEnv home("HXHOME", tree.string());
    auto m = Frei0rModule::load("kvr9");
    const Frame a = kvrtest::solidFrame(64, 48, 200, 20, 20);
    const Frame b = kvrtest::solidFrame(64, 48, 20, 20, 200);
    auto renderScene = [&](int index) {
        f0r_instance_t i = m->construct(64, 48);
        // The 17 scenes are 16 steps apart, so index / 16.0 hits a scene exactly: index 6 gives
        // 0.375 and selects scene 7.
        m->setDouble(i, "scene", index / 16.0);
        Frame out = kvrtest::solidFrame(64, 48, 1, 2, 3, 4);
        // Several frames go through one instance, so a message repeated for every frame would be
        // caught. The frame returned is the last one, at 0.7.
        for (double p : {0.3, 0.5, 0.7}) {
            m->setDouble(i, "progress", p);
            m->update2(i, 0.0, a.data(), b.data(), nullptr, out.data());
        }
        m->destruct(i);
        return out;
    };
    testing::internal::CaptureStderr();
    renderScene(6);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = "frei0r.kvr9: warning: scene 7: the object file " + (objects / "kvr9_07_doorl.cob").string() +
                                " does not exist: the transition shows nothing of this object";
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    EXPECT_EQ(err.find("frei0r.kvr9", err.find("frei0r.kvr9") + 1), std::string::npos) << "said more than once: " << err;

    testing::internal::CaptureStderr();
    const Frame out = renderScene(7);
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.storage == a.storage);
    EXPECT_NE(err.find("frei0r.kvr9: scene 8: none of the 3 objects of"), std::string::npos) << err;
    EXPECT_NE(err.find("the transition would show nothing of the scene; the frame shows clip A unchanged"),
              std::string::npos)
        << err;
    // The copy of the whole library is removed now instead of staying until the program exits.
    std::filesystem::remove_all(tree);
}

// ---- With the sample scene library ---------------------------------------------

class Frei0rRendering : public testing::Test {
protected:
    void SetUp() override {
        // A missing library fails the tests instead of skipping them, and a fatal failure in SetUp
        // keeps the test body from running.
        if (!std::filesystem::exists(std::string(KVR_TEST_HXHOME) + "/programs/kvr/scenes")) {
            GTEST_FAIL() << "no sample scene library in " << KVR_TEST_HXHOME;
        }
    }
    // As a member this is set before SetUp runs and put back when the fixture of each test is
    // destroyed.
    ScopedEnv home_{"HXHOME", KVR_TEST_HXHOME};
};

// Each transition starts on clip A, ends on clip B and shows something of
// its own in between. The sample scenes fill the frame at both ends; the
// tolerance covers the two colour conversions (the deliverable truncates).
TEST_F(Frei0rRendering, RunsFromClipAToClipB) {
    const Frame a = kvrtest::solidFrame(160, 128, 220, 30, 30);
    const Frame b = kvrtest::solidFrame(160, 128, 30, 40, 210);
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.lower);
        auto m = Frei0rModule::load(row.lower);
        // Each of the three frames comes from an instance of its own, so none can depend on what
        // was rendered before it.
        const Frame first = renderOnce(*m, a, b, 0.0);
        const Frame middle = renderOnce(*m, a, b, 0.5);
        const Frame last = renderOnce(*m, a, b, 1.0);
        EXPECT_LT(kvrtest::meanDifference(first, a), 3.0);
        EXPECT_LT(kvrtest::meanDifference(last, b), 3.0);
        // The middle frame must be far from both clips, which rules out an adapter that only cuts
        // from one to the other.
        EXPECT_GT(kvrtest::meanDifference(middle, a), 10.0);
        EXPECT_GT(kvrtest::meanDifference(middle, b), 10.0);
        for (size_t p = 0; p < middle.storage.size(); ++p) {
            // The storage holds one element per pixel and the alpha is the fourth byte of each.
            // The ASSERT stops at the first wrong pixel instead of reporting thousands.
            ASSERT_EQ(middle.bytes()[4 * p + 3], 255) << "alpha at pixel " << p;
        }
    }
}

// Instances of one adapter share one deliverable; each must still get its
// own scene, size and quality, whatever the others rendered in between,
// also when they render from two threads at once.
TEST_F(Frei0rRendering, InstancesSharingTheDeliverableKeepTheirOwnSettings) {
    auto m = Frei0rModule::load("kvr9");
    const Frame a = kvrtest::patternFrame(160, 128);
    const Frame b = kvrtest::solidFrame(160, 128, 30, 40, 210);
    const Frame small = kvrtest::patternFrame(80, 64);
    const Frame smallB = kvrtest::solidFrame(80, 64, 30, 40, 210);

    f0r_instance_t first = m->construct(160, 128);
    f0r_instance_t second = m->construct(160, 128);
    // The third instance differs from the first only in its size, the second in its scene and
    // quality, so each kind of setting can leak on its own and be noticed.
    f0r_instance_t third = m->construct(80, 64);
    m->setDouble(second, "scene", 1.0);
    m->setDouble(second, "quality", 1.0);
    for (f0r_instance_t i : {first, second, third}) m->setDouble(i, "progress", 0.4);

    auto render = [&](f0r_instance_t i) {
        // The clips and the output must match the size the instance was constructed with, since
        // update2 is given no sizes.
        const bool isSmall = i == third;
        Frame out = kvrtest::solidFrame(isSmall ? 80 : 160, isSmall ? 64 : 128, 0, 0, 0);
        m->update2(i, 0.0, isSmall ? small.data() : a.data(), isSmall ? smallB.data() : b.data(),
                   nullptr, out.data());
        return out;
    };
    // These three frames are the reference for everything that follows.
    const Frame alone1 = render(first);
    const Frame alone2 = render(second);
    const Frame alone3 = render(third);
    EXPECT_NE(alone1.storage, alone2.storage);  // another scene
    // With the three renders above, the order is first, second, third, first, third, second,
    // first. That goes through all six ways of switching from one instance to another, so settings
    // left over from any predecessor would show.
    EXPECT_EQ(render(first).storage, alone1.storage);
    EXPECT_EQ(render(third).storage, alone3.storage);
    EXPECT_EQ(render(second).storage, alone2.storage);
    EXPECT_EQ(render(first).storage, alone1.storage);

    bool same = true;
    auto loop = [&](f0r_instance_t i, const Frame& expected, bool& ok) {
        // After the first mismatch the && stops further rendering, and the flag stays false.
        for (int n = 0; n < 6; ++n) ok = ok && render(i).storage == expected.storage;
    };
    bool ok1 = true, ok2 = true;
    // std::thread copies its arguments, so the reference frame and the flag are wrapped. Each
    // thread has its own flag, which is read only after both joins, so the flags need no lock.
    std::thread t1(loop, first, std::cref(alone1), std::ref(ok1));
    std::thread t2(loop, second, std::cref(alone2), std::ref(ok2));
    t1.join();
    t2.join();
    same = ok1 && ok2;
    EXPECT_TRUE(same);
    for (f0r_instance_t i : {first, second, third}) m->destruct(i);
}

// A user scene plays through a data root of the instance's set-up alone:
// instances with and without one, rendering in turn and from two threads,
// each keep their own pictures, HXHOME stays what it was, a scene saved
// again under its name is played anew, and the data root goes with the
// set-up.
TEST_F(Frei0rRendering, AUserSceneInstanceLeavesTheOthersTheirLibrary) {
    const std::string data = emptyFolder(), temporary = emptyFolder();
    ScopedEnv xdg("XDG_DATA_HOME", data);
    // A temporary folder of the test's own: nothing else is put there, so whether it is empty
    // tells whether a data root exists at that moment.
    ScopedEnv tmp("TMPDIR", temporary);
    const std::string scenes = std::string(KVR_TEST_HXHOME) + "/programs/kvr/scenes/";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(scenes)) {
        if (entry.path().filename().string().rfind("kvr9", 0) == 0) files.push_back(entry.path().string());
    }
    // A directory is listed in no fixed order; sorting makes files[3] and files[4] the same scenes
    // on every machine.
    std::sort(files.begin(), files.end());
    // files[4] is used further down, so at least five are needed, and the test must stop here if
    // there are fewer.
    ASSERT_GE(files.size(), 5u);
    const std::string folder = data + "/kvr/scenes/my-turn";
    std::filesystem::create_directories(folder);
    // The user scene is a copy of the fourth installed scene, while the plain instance keeps the
    // default scene 1. Their pictures therefore differ, and a mix-up between the instances can be
    // seen.
    std::filesystem::copy_file(files[3], folder + "/my-turn.sce");

    auto m = Frei0rModule::load("kvr9");
    const Frame a = kvrtest::patternFrame(160, 128);
    const Frame b = kvrtest::solidFrame(160, 128, 30, 40, 210);
    f0r_instance_t user = m->construct(160, 128);
    f0r_instance_t plain = m->construct(160, 128);
    const char* name = "my-turn";
    // A frei0r string parameter is passed as the address of a char pointer, not as the pointer
    // itself.
    m->setParam(user, &name, m->paramIndex("user scene"));
    char* back = nullptr;
    m->getParam(user, &back, m->paramIndex("user scene"));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "my-turn");
    for (f0r_instance_t i : {user, plain}) m->setDouble(i, "progress", 0.4);
    auto render = [&](f0r_instance_t i) {
        Frame out = kvrtest::solidFrame(160, 128, 0, 0, 0);
        m->update2(i, 0.0, a.data(), b.data(), nullptr, out.data());
        return out;
    };
    const Frame alonePlain = render(plain);
    const Frame aloneUser = render(user);
    EXPECT_NE(aloneUser.storage, alonePlain.storage);
    EXPECT_STREQ(std::getenv("HXHOME"), KVR_TEST_HXHOME);
    EXPECT_FALSE(std::filesystem::is_empty(temporary));  // the user scene's data root, while it is set up
    // Rendering the plain instance replaces the user scene's set-up, which is what should remove
    // the data root checked next.
    EXPECT_EQ(render(plain).storage, alonePlain.storage);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));   // gone with its set-up
    // The data root was just removed, so this frame needs a new one and must still come out the
    // same.
    EXPECT_EQ(render(user).storage, aloneUser.storage);
    EXPECT_STREQ(std::getenv("HXHOME"), KVR_TEST_HXHOME);

    bool ok1 = true, ok2 = true;
    // As in the test above, but the two instances also need different libraries, so each switch
    // between the threads changes the data root as well.
    auto loop = [&](f0r_instance_t i, const Frame& expected, bool& ok) {
        for (int n = 0; n < 6; ++n) ok = ok && render(i).storage == expected.storage;
    };
    std::thread t1(loop, user, std::cref(aloneUser), std::ref(ok1));
    std::thread t2(loop, plain, std::cref(alonePlain), std::ref(ok2));
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1 && ok2);

    // Saved again with other contents: the next frame shows them.
    std::filesystem::copy_file(files[4], folder + "/my-turn.sce", std::filesystem::copy_options::overwrite_existing);
    // The time is moved on by two seconds so that it differs from the earlier one even where file
    // times are coarse.
    std::filesystem::last_write_time(folder + "/my-turn.sce",
                                     std::filesystem::last_write_time(folder + "/my-turn.sce") + std::chrono::seconds(2));
    EXPECT_NE(render(user).storage, aloneUser.storage);

    // A user scene whose data root cannot be made (an object file it
    // defines differs from the installed one of that name) is said once;
    // the installed scene plays, and no half-made root stays.
    const std::string clash = data + "/kvr/scenes/clash";
    std::filesystem::create_directories(clash + "/objects");
    std::filesystem::copy_file(files[3], clash + "/clash.sce");
    // The name is that of an object in the installed library, but the contents are not, which is
    // the conflict being tested.
    std::ofstream(clash + "/objects/kvr9_07_doorl.cob") << "not the installed object";
    const char* clashName = "clash";
    // The same instance is pointed at the other scene, so this also covers a change of scene
    // between two frames.
    m->setParam(user, &clashName, m->paramIndex("user scene"));
    testing::internal::CaptureStderr();
    const Frame fellBack = render(user);
    // The second render must fall back in the same way, and it gives a repeated message the chance
    // to appear.
    EXPECT_EQ(render(user).storage, fellBack.storage);
    const std::string err = testing::internal::GetCapturedStderr();
    // Falling back means the scene chosen by the \"scene\" parameter, which is the default in both
    // instances, so the two pictures are equal.
    EXPECT_EQ(fellBack.storage, alonePlain.storage);
    const std::string said = "the user scene 'clash' defines the object file kvr9_07_doorl.cob, which the installed "
                             "library holds with other contents; rename the object; the installed scenes play instead";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    // The message itself contains the name, so the search for a repeat starts after its end.
    EXPECT_EQ(err.find("clash", err.find(said) + said.size()), std::string::npos) << "said more than once: " << err;
    EXPECT_TRUE(std::filesystem::is_empty(temporary));

    for (f0r_instance_t i : {user, plain}) m->destruct(i);
    // Destroying the instances must leave nothing in the temporary folder either.
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(temporary);
}

}  // namespace
