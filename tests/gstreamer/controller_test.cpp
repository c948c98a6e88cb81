// An application animating a frei0r mixer's "progress" with a GstController
// (kvr_gst_progress_animation: a linear control source from 0 to 1 over a
// second): every frame of the second is the field its progress names,
// byte for byte as `kvr render --field-range` renders it from the same two
// pictures.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gst_fixture.h"

namespace {

using kvrtest::largestDifference;
using kvrtest::sequenceFile;

class GstControllerTest : public kvrtest::GstTest {
protected:
    void SetUp() override {
        kvrtest::GstTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(isProgram(KVR_TEST_GST_ANIMATION))
            << "kvr_gst_progress_animation was not built: GStreamer's development files are missing "
               "(Debian: apt-get install libgstreamer1.0-dev); configure again once they are there";
    }

    // The program's report: frame -> progress, in frame order.
    static std::vector<double> progressPerFrame(const std::string& report) {
        std::vector<double> progress;
        std::istringstream lines(report);
        std::string line;
        while (std::getline(lines, line)) {
            int frame = 0;
            double time = 0.0, value = 0.0;
            if (std::sscanf(line.c_str(), "frame %d time %lf progress %lf", &frame, &time, &value) != 3) continue;
            EXPECT_EQ(frame, static_cast<int>(progress.size())) << line;
            EXPECT_NEAR(time, frame / 25.0, 1e-6) << line;
            progress.push_back(value);
        }
        return progress;
    }
};

// 26 frames: 0 at the first (time 0), 1 at the last (time 1 s), the
// fields 0, 40, ..., 1000 of the transition between.
TEST_F(GstControllerTest, ProgressAnimatedOverASecondPlaysTheTransition) {
    constexpr int kFrames = 26;
    const std::string a = pngSequence("a", "testsrc", kFrames), b = pngSequence("b", "testsrc2", kFrames);
    const std::string out = outputSequence("out");
    const kvrtest::ProcessRun run =
        kvrtest::runProcess({KVR_TEST_GST_ANIMATION, "frei0r-mixer-kvr9", a, b, out, "1", "120", "scene=0.1875"},
                            environment(), folder_, 150);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("frei0r.kvr9:"), std::string::npos) << run.err;
    const std::vector<double> progress = progressPerFrame(run.out);
    ASSERT_EQ(progress.size(), static_cast<size_t>(kFrames)) << run.out;
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_NEAR(progress[static_cast<size_t>(frame)], frame / 25.0, 1e-9);
        // Scene entry 3 of 17 (3/16): "Cube turn right", kvr's scene 4.
        const kvrmedia::RgbFrame reference =
            referenceField(sequenceFile(a, frame + 1), sequenceFile(b, frame + 1), 40 * frame, {"--scene", "4"});
        EXPECT_EQ(largestDifference(picture(sequenceFile(out, frame)), reference), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(sequenceFile(out, kFrames)));
}

}  // namespace
