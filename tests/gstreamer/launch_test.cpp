// The adapters in gst-launch-1.0 pipelines as people type them: two PNG
// sequences through GStreamer's frei0r mixer, each frame compared byte for
// byte with the field `kvr render --field-range` renders from the same two
// pictures.
#include <string>
#include <vector>

#include "deliverables/catalogue.h"
#include "deliverables/scene_files.h"
#include "gst_fixture.h"

namespace {

using kvrtest::largestDifference;
using kvrtest::sequenceFile;

// One pipeline and its counterpart: `properties` go to the mixer and `settings` to kvr render, and
// both must describe the same picture.
struct Case {
    const char* what;
    const char* adapter;                  // frei0r-mixer-<adapter>
    std::vector<std::string> properties;  // gst-launch-1.0's name=value
    std::vector<std::string> settings;    // the same for kvr render
    int field;                            // of 1001
};

class GstLaunchTest : public kvrtest::GstTest {};

// Progress stays constant within a case, so each frame shows the same field number and only the
// source pictures move on.
TEST_F(GstLaunchTest, EachFrameIsTheFieldItsProgressNames) {
    constexpr int kFrames = 25;
    const std::string a = pngSequence("a", "testsrc", kFrames), b = pngSequence("b", "testsrc2", kFrames);
    // The field is the effective progress times 1000: 0.75 gives 750, and in the keyframed case
    // progress 0.25 wins over the position and gives 250. The kvr9 cases pass no -d, so they rely
    // on kvr render taking the same deliverable by default.
    const Case cases[] = {
        // GStreamer sets every parameter, "transition position" 0 included:
        // progress alone still drives the transition.
        {"progress alone", "kvr9", {"progress=0.5"}, {}, 500},
        {"nothing set", "kvr9", {}, {}, 0},
        {"a position chosen", "kvr9", {"transition-position=0.75"}, {}, 750},
        {"progress over a position when keyframed", "kvr9",
         {"transition-position=0.75", "keyframed-progress=true", "progress=0.25"}, {}, 250},
        {"settings", "kvr10", {"progress=0.3", "light-mode=0"}, {"-d", "KVR10", "--light", "off"}, 300},
        // The last of 10 scenes, mirrored.
        {"two scenes", "kvr7", {"progress=0.6", "second-scene=1", "second-mirror-horizontally=true"},
         {"-d", "KVR7", "--scene2", "10", "--mirror2", "horizontal"}, 600},
        // Scene 4 saved in the user's library as "my-turn", by its name.
        {"a user scene", "kvr9", {"progress=0.5", "user-scene=my-turn"}, {"--scene", "my-turn"}, 500},
    };
    // The index counts from 0, so 3 is the scene called 4 elsewhere. The template is copied into a
    // string because the number is written into its characters in place.
    const kvr::SceneFileNumber number = kvr::sceneFileNumber(*kvr::findDeliverable("KVR9"), 3);
    std::string file = number.sceneTemplate;
    ASSERT_TRUE(kvr::writeSceneNumber(file.data(), file.size(), number.number));
    // environment() points XDG_DATA_HOME at this share folder, for the pipeline and for kvr render
    // alike, so both find "my-turn" by name. It has to exist before the loop runs the last case.
    std::filesystem::create_directories(folder_ + "/share/kvr/scenes/my-turn");
    std::filesystem::copy_file(std::string(KVR_TEST_HXHOME) + file, folder_ + "/share/kvr/scenes/my-turn/my-turn.sce");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `c` must stay a reference: its distance from the start of `cases` numbers the folder. A
        // folder for each case keeps frames of an earlier case from passing the checks below.
        const std::string out = outputSequence(std::string("out") + std::to_string(&c - cases));
        std::vector<std::string> args = {KVR_TEST_GST_LAUNCH, "-q", std::string("frei0r-mixer-") + c.adapter,
                                         "name=mix"};
        // gst-launch-1.0 gives name=value words to the element before them, so the properties must
        // come ahead of the first "!".
        args.insert(args.end(), c.properties.begin(), c.properties.end());
        for (const std::string& part :
             {std::string("! videoconvert ! video/x-raw,format=RGB ! pngenc ! multifilesink location=") + out,
              "multifilesrc location=" + a +
                  " start-index=1 caps=image/png,framerate=25/1 ! pngdec ! videoconvert ! "
                  "video/x-raw,format=RGBA ! mix.sink_0",
              "multifilesrc location=" + b +
                  " start-index=1 caps=image/png,framerate=25/1 ! pngdec ! videoconvert ! "
                  "video/x-raw,format=RGBA ! mix.sink_1"}) {
            // gst-launch-1.0 takes the pipeline as separate words.
            size_t from = 0;
            // Cuts at each single space, so "! videoconvert !" becomes three words. The paths put
            // into the parts must therefore hold no space.
            while (from < part.size()) {
                const size_t space = part.find(' ', from);
                args.push_back(part.substr(from, space == std::string::npos ? std::string::npos : space - from));
                from = space == std::string::npos ? part.size() : space + 1;
            }
        }
        const kvrtest::ProcessRun run = kvrtest::runProcess(args, environment(), folder_, 120);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // A message from the adapter fails the case even if the pipeline ended with status 0.
        EXPECT_EQ(run.err.find(std::string("frei0r.") + c.adapter + ":"), std::string::npos) << run.err;
        // Output is numbered from 0, so 25 frames end at file 24 and file 25 must not exist.
        ASSERT_TRUE(std::filesystem::exists(sequenceFile(out, kFrames - 1))) << run.err;
        EXPECT_FALSE(std::filesystem::exists(sequenceFile(out, kFrames)));
        for (const int frame : {0, 12, kFrames - 1}) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            // Sources are numbered from 1 and output from 0: output 12 is made from source
            // pictures 13.
            const kvrmedia::RgbFrame reference =
                referenceField(sequenceFile(a, frame + 1), sequenceFile(b, frame + 1), c.field, c.settings);
            // A missing picture also fails here, since largestDifference then answers 256.
            EXPECT_EQ(largestDifference(picture(sequenceFile(out, frame)), reference), 0);
        }
    }
}

}  // namespace
