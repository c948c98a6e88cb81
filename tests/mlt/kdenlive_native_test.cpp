// A Kdenlive project with a native KVR9 composition between two clips on
// two tracks, as Kdenlive writes it once saved (the progress keyframes as
// fixed times for the length the composition had then), after resizes of
// either end, rendered by kdenlive_render the way Kdenlive renders: the
// composition's first and last frames are the first and last fields of a
// transition of its new length, byte for byte as `kvr render --field-range`
// renders them.
#include <fstream>
#include <string>
#include <vector>

#include "frei0r/kdenlive_project.h"
#include "kdenlive_render.h"
#include "native_fixture.h"

namespace {

using kvrtest::describedDefaults;
using kvrtest::largestDifference;

class KdenliveNativeTest : public kvrtest::NativeTest {
protected:
    void SetUp() override {
        kvrtest::NativeTest::SetUp();
        if (IsSkipped()) return;
        if (std::string(KVR_TEST_KDENLIVE_RENDER).empty()) {
            GTEST_SKIP() << "kdenlive_render is not installed (Debian package kdenlive)";
        }
    }

    // Renders the project through its render script into PNG pictures.
    std::vector<kvrmedia::RgbFrame> renderProject(const kvrtest::Project& project, const std::string& name) {
        const std::string xml = kvrtest::kdenliveProject(project, folder_);
        std::ofstream(folder_ + "/" + name + ".kdenlive") << xml;
        return kvrtest::renderKdenliveProject(KVR_TEST_KDENLIVE_RENDER, KVR_TEST_MELT, xml,
                                              kvrtest::nativeEnvironment(folder_), folder_, name,
                                              kvrtest::projectLength(project));
    }
};

// Dropped over 25 frames and saved, then resized: its end dragged out to a
// 29-frame overlap, its end pulled in, its start moved later. Every time
// the transition starts at field 0 and ends at the last field of its new
// length, and lies half way in the middle.
TEST_F(KdenliveNativeTest, ACompositionFollowsItsLengthAfterSaveAndResize) {
    const std::string a = movingClip("a", "testsrc", 90), b = movingClip("b", "testsrc2", 90);
    ASSERT_FALSE(a.empty() || b.empty());
    // As Kdenlive 22.12 saves a KVR9 composition of 25 frames: every
    // parameter at its description's default, the progress keyframes as
    // times.
    std::vector<std::pair<std::string, std::string>> saved = describedDefaults(
        kvrtest::readWholeFile(std::string(KVR_TEST_KDENLIVE_DIR) + "/kvr9_mlt.xml"));
    ASSERT_GT(saved.size(), 8u);
    for (auto& [name, value] : saved) {
        if (name == "progress") value = "00:00:00.000=0;00:00:00.960=1";
    }
    saved.emplace_back("kdenlive:collapsed", "0");
    struct Case {
        const char* what;
        int in, out;
    };
    const Case cases[] = {{"as saved", 25, 49}, {"end dragged out", 25, 53}, {"end pulled in", 25, 40},
                          {"start moved later", 32, 53}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvrtest::Project project;
        project.a = {a, "A", 90};
        project.b = {b, "B", 90};
        project.bStart = 25;
        project.compositions.push_back({"kvr9", c.in, c.out, saved});
        const std::vector<kvrmedia::RgbFrame> frames = renderProject(project, "p" + std::to_string(c.in) + "_" + std::to_string(c.out));
        ASSERT_EQ(frames.size(), 115u);
        const int length = c.out - c.in + 1;
        const kvrtest::Reference reference{a, b, length, c.in, c.in - 25, {}};
        for (int field : {0, length / 2, length - 1}) {
            EXPECT_EQ(largestDifference(frames[static_cast<size_t>(c.in + field)], referenceField(reference, field)), 0)
                << "field " << field << " of " << length;
        }
    }
}

}  // namespace
