// A preset the kvr program saves, read as the OBS transition's settings.
#include "integrations/obs/presets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "deliverables/catalogue.h"
#include "frei0r/process.h"
#include "temp_folder.h"

namespace {

// Runs the kvr program to save a preset file, then reads that file back through the OBS preset
// reader and compares the knobs with the command line's options. Both tests hand the reader a set
// of current values, and whatever the preset lacks or cannot give must come back from that set.
// The second test skips the program and builds the settings block by hand, to reach a scene number
// beyond the library.
TEST(ObsPresets, APresetOfTheKvrProgramGivesItsSettings) {
    const kvrtest::TempFolder temp("kvrobspreset");  // removed also when the test fails
    const std::string folder = temp.string();
    const kvr::DeliverableParams& params = *kvr::findDeliverable("KVR9");
    const kvrtest::ProcessRun run = kvrtest::runProcess(
        {KVR_TEST_KVR, "render", "-d", "KVR9", "--scene", "3", "--mirror", "both", "--light", "flat", "--intensity",
         "40", "--save-preset", folder + "/p.kvp", "--frames", "2", "--size", "32x18", "-o", folder + "/out/"},
        {std::string("HXHOME=") + KVR_TEST_HXHOME, std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR}, folder, 60);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    kvrf0r::Values current = kvrf0r::defaultValues(params);
    // The quality check below expects this same number back, which shows that it was carried over
    // from the current values and not read from the file.
    current[kvrf0r::Knob::quality].number = 1.0;
    const kvrobs::PresetRead read = kvrobs::readPreset(params, folder + "/p.kvp", current);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_TRUE(read.notes.empty());
    // Scenes count from 1 on the command line and from 0 here, so --scene 3 becomes index 2.
    EXPECT_EQ(kvrf0r::choiceIndex(read.values[kvrf0r::Knob::scene].number, params.sceneCount), 2);
    EXPECT_EQ(read.values[kvrf0r::Knob::mirrorHorizontal].number, 1.0);
    EXPECT_EQ(read.values[kvrf0r::Knob::mirrorVertical].number, 1.0);
    EXPECT_EQ(kvrf0r::choiceIndex(read.values[kvrf0r::Knob::lightMode].number, 3), 1);
    EXPECT_EQ(kvrf0r::choiceIndex(read.values[kvrf0r::Knob::lightIntensity].number, 101), 40);
    EXPECT_EQ(read.values[kvrf0r::Knob::quality].number, 1.0) << "a preset holds no edge smoothing";

    // A file of another size, or none, is refused with its reason; the
    // settings stay as they were.
    std::ofstream(folder + "/short.kvp") << "short";
    const kvrobs::PresetRead wrong = kvrobs::readPreset(params, folder + "/short.kvp", current);
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.error.find("164 bytes"), std::string::npos) << wrong.error;
    EXPECT_EQ(wrong.values[kvrf0r::Knob::scene].number, current[kvrf0r::Knob::scene].number);
    const kvrobs::PresetRead missing = kvrobs::readPreset(params, folder + "/none.kvp", current);
    EXPECT_NE(missing.error.find("does not exist"), std::string::npos) << missing.error;
}

TEST(ObsPresets, ASceneOutsideTheLibraryIsNotedAndKept) {
    const kvr::DeliverableParams& params = *kvr::findDeliverable("KVR9");
    std::vector<uint8_t> block(params.settings.size, 0);
    const int offset = params.settings.slots[static_cast<int>(kvr::Setting::sceneIndex)].offset;
    // A negative offset cast to size_t would index far outside the block, so the test has to stop
    // here.
    ASSERT_GE(offset, 0);
    // The stored index counts from 0, so 200 is reported as scene 201 in the note. It fits in one
    // byte, and the rest of the block stays zero.
    block[static_cast<size_t>(offset)] = 200;
    const kvrf0r::Values current = kvrf0r::defaultValues(params);
    const kvrobs::PresetRead read = kvrobs::presetValues(params, block, current);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.notes.size(), 1u);
    EXPECT_NE(read.notes[0].find("scene 201"), std::string::npos) << read.notes[0];
    EXPECT_EQ(read.values[kvrf0r::Knob::scene].number, current[kvrf0r::Knob::scene].number);
}

}  // namespace
