// Golden fields: every row of tests/golden/fields.txt rendered again by the
// real plug-ins through the reference host and compared by checksum. Where
// the equivalence tests hold the fast forms to the straightforward ones
// (and both move together when a shared rule changes), this table holds the
// pictures themselves to what they were when it was last made.
//
// With KVR_GOLDEN_WRITE naming a file, the test writes the table there
// instead of comparing (scripts/golden does that, on purpose only).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "deliverables/setting_slots.h"
#include "golden/shots.h"
#include "golden/table.h"
#include "host/host.h"
#include "host/plugin.h"
#include "integration/temp_home.h"

namespace {

using kvr::Setting;
using kvrgolden::Background;
using kvrgolden::Shot;

// Renders each shot of allShots() through its plug-in and turns each requested field into a
// checksum, which is then written to a new table or compared with the stored one. renderShot()
// drives the host, whose state is global and therefore reset around each shot, and gathers
// whatever went wrong into one text. A single failed shot ends the test before the table is
// written or compared. In the comparison, matched rows are taken out of the parsed table, so what
// is left at the end is stale.
constexpr const char* kTablePath = KVR_TEST_SOURCE_DIR "/tests/golden/fields.txt";
constexpr const char* kRegenerate =
    "If the change of the pictures is meant, regenerate the table on purpose with "
    "scripts/golden [build directory], review its diff and commit tests/golden/fields.txt with the change.";

constexpr uint32_t kRed = 0x515af0ffu;  // Y 81, Cb 90, Cr 240
constexpr int32_t kHostSceneId = 7;
constexpr int kTileWidth = 13, kTileHeight = 11;

// The rows that are shown of one kind of failure before the rest is counted.
constexpr size_t kShownRows = 40;

// Writes `value` into the deliverable's settings word of `field`.
void setSetting(kvrhost::Plugin& plugin, const kvr::DeliverableParams& d, Setting field, int64_t value) {
    // A negative offset marks a setting the deliverable lacks. The assertions leave only this
    // helper, so renderShot() has to ask for a fatal failure itself once the settings are written.
    const int offset = d.settings.slots[static_cast<int>(field)].offset;
    ASSERT_GE(offset, 0) << d.name << " has no setting " << kvr::slotInfo(field).name;
    ASSERT_LE(static_cast<uint32_t>(offset) + 4, plugin.settingsSize());
    // Keeps the low 32 bits, so a value of -1 is stored as 0xffffffff.
    const uint32_t word = static_cast<uint32_t>(value);
    std::memcpy(plugin.settings() + offset, &word, sizeof word);
}

// Renders `shot` with `plugin` and gives the checksum of each field it
// draws, in the shot's order; on a failure, its description.
struct ShotOutcome {
    // Holds an entry only for fields that came back at the right size. If the shot asks for fields
    // 0, 3 and 7 and 3 is lost, entry 1 belongs to field 7, so positions match the shot's fields
    // only while `failure` is empty.
    std::vector<std::string> checksums;
    std::string failure;
};

ShotOutcome renderShot(kvrhost::Plugin& plugin, const Shot& shot, const std::string& tilePicture) {
    const kvr::DeliverableParams& d = *shot.deliverable;
    ShotOutcome outcome;
    kvrhost::reset();
    plugin.getOperatorInfo();  // the settings as a new instance has them
    // The last argument differs between the two clips, and again for the host scene below (1, 100
    // and 500), to tell their pictures apart.
    kvrhost::setClip(0, kvrhost::patternClip(shot.width, shot.height, shot.fieldCount, 1));
    kvrhost::setClip(1, kvrhost::patternClip(shot.width, shot.height, shot.fieldCount, 100));
    kvrhost::setFieldSize(shot.width, shot.height);

    setSetting(plugin, d, Setting::sceneIndex, shot.scene);
    setSetting(plugin, d, Setting::mirrorMode, shot.mirror);
    // A negative scene2 means a one-scene deliverable. Writing its second scene or mirror setting
    // could trip the assertion in setSetting(), so they are skipped; `reverse` is likewise written
    // only when it is not 0.
    if (shot.scene2 >= 0) {
        setSetting(plugin, d, Setting::sceneIndex2, shot.scene2);
        setSetting(plugin, d, Setting::mirrorMode2, shot.mirror2);
    }
    if (shot.reverse != 0) setSetting(plugin, d, Setting::reverse, shot.reverse);
    setSetting(plugin, d, Setting::lightMode, shot.light);
    setSetting(plugin, d, Setting::lightPreset, shot.lightPreset);
    if (shot.warm) {
        setSetting(plugin, d, Setting::lightIntensity, kvrgolden::kWarmIntensity);
        setSetting(plugin, d, Setting::lightColour, kvrgolden::kWarmLight);
        setSetting(plugin, d, Setting::objectColour, kvrgolden::kWarmObject);
    }
    plugin.qualityChoice()->qualityValue = shot.quality;

    // Bit 0 asks for the quick render and bit 1 for the alternative tiling, so a quick shot with
    // tileAlt would run with flags 3.
    uint32_t flags = shot.quick ? 1u : 0u;
    switch (shot.background) {
        // The first two kinds write nothing and keep the background settings that
        // getOperatorInfo() left.
        case Background::colour:
        case Background::otherClip: break;
        case Background::red: setSetting(plugin, d, Setting::backgroundColour, kRed); break;
        case Background::tileAlt: flags |= 2u; [[fallthrough]];
        case Background::tile:
            setSetting(plugin, d, Setting::backgroundKind, 1);
            if (d.settings.tilePrefsOffset < 0 ||
                !kvrhost::writeTilePrefs(plugin.settings() + d.settings.tilePrefsOffset, tilePicture)) {
                outcome.failure = "the tile picture's path does not fit the preferences";
                return outcome;
            }
            break;
        case Background::hostScene:
            setSetting(plugin, d, Setting::backgroundKind, 2);
            setSetting(plugin, d, Setting::backgroundScene, kHostSceneId);
            kvrhost::addHostScene(kHostSceneId,
                                  kvrhost::patternClip(shot.width, shot.height, shot.fieldCount, 500));
            break;
    }
    // This looks at the whole test, not just this shot: after one setting has failed, later shots
    // that get this far stop here too, without running the transition.
    if (testing::Test::HasFatalFailure()) {
        outcome.failure = "a setting could not be written";
        return outcome;
    }

    kvrhost::RunOptions options;
    options.fieldCount = shot.fieldCount;
    options.fieldOrder = shot.fields;
    options.flags = flags;
    options.scaleNum = shot.scaleNum;
    options.scaleDen = shot.scaleDen;
    const kvrhost::TransitionResult result = kvrhost::runTransition(plugin, options);

    std::ostringstream failure;
    if (!result.ok()) {
        failure << "set-up " << result.setUpResult << ", fields";
        for (int32_t r : result.fieldResults) failure << " " << r;
        failure << ", tear-down " << result.tearDownResult << ";";
    }
    // Any journal entry or host fault fails the shot, even when the set-up, field and tear-down
    // results are all good.
    for (const kvrhost::LogEntry& entry : kvrhost::journal()) failure << " journal: " << kvrhost::describe(entry) << ";";
    for (const std::string& fault : kvrhost::hostFaults()) failure << " host fault: " << fault << ";";
    if (kvrhost::liveImageCount() != 0) failure << " " << kvrhost::liveImageCount() << " host images not given back;";
    for (const kvrhost::PutField& put : kvrhost::putFields())
        if (!put.marginsIntact) failure << " field " << put.fieldIndex << " written outside its visible area;";
    for (uint32_t field : shot.fields) {
        const std::optional<kvrhost::YcbcrImage>& picture =
            field < result.fields.size() ? result.fields[field] : std::nullopt;
        if (!picture || picture->width != shot.width || picture->height != shot.height) {
            failure << " field " << field << " not handed back at " << shot.width << "x" << shot.height << ";";
            continue;
        }
        outcome.checksums.push_back(
            kvrgolden::hex64(kvrgolden::fnv1a64(picture->pixels.data(), picture->pixels.size())));
    }
    outcome.failure = failure.str();
    // Only now, since the journal, the faults and the put fields had to be read into the text
    // first.
    kvrhost::reset();
    return outcome;
}

// Adds one failure listing `lines` under `title`, the first kShownRows of them.
void reportRows(const std::string& title, const std::vector<std::string>& lines) {
    // An empty list adds no failure, so callers can pass each list unconditionally. With 45 lines,
    // 40 are shown, followed by "... and 5 more". The failure is not fatal, which lets several
    // reports appear in one run.
    if (lines.empty()) return;
    std::string text = title + " (" + std::to_string(lines.size()) + "):";
    for (size_t i = 0; i < lines.size() && i < kShownRows; ++i) text += "\n  " + lines[i];
    if (lines.size() > kShownRows) text += "\n  ... and " + std::to_string(lines.size() - kShownRows) + " more";
    ADD_FAILURE() << text << "\n" << kRegenerate;
}

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Only a file that cannot be opened gives nullopt; an empty one gives an empty string.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GoldenFields, EveryFieldHasTheChecksumOfTheTable) {
    // A temporary directory for the tile picture; the scenes come from the
    // installed sample library.
    kvrtest::TempHome scratch;
    // The factors keep each channel within its byte, so none carries into the next: at x = 12, y =
    // 10 the values are 228, 230 and 22 * 7 + 48 = 202.
    const std::filesystem::path tile =
        scratch.write("tile.ppm", kvrtest::makePpm(kTileWidth, kTileHeight, [](int x, int y) {
                          return static_cast<uint32_t>((x * 19) << 16 | (y * 23) << 8 | ((x + y) * 7 + 0x30));
                      }));
    setenv("HXHOME", KVR_TEST_HXHOME, 1);  // the scratch home puts the previous value back

    std::vector<kvrgolden::TableRow> rows;
    std::vector<std::string> broken;
    std::unique_ptr<kvrhost::Plugin> plugin;
    for (const Shot& shot : kvrgolden::allShots()) {
        // allShots() lists a deliverable's shots together, so a plug-in stays loaded across them.
        // The old one is released before the next is loaded, so this test does not hold two at
        // once.
        if (!plugin || plugin->name() != shot.deliverable->name) {
            plugin.reset();
            plugin = kvrhost::Plugin::load(shot.deliverable->name);
        }
        const ShotOutcome outcome = renderShot(*plugin, shot, tile.string());
        if (!outcome.failure.empty()) {
            // front() relies on allShots() dropping shots that have no fields left.
            broken.push_back(kvrgolden::rowInWords(kvrgolden::rowKey(shot, shot.fields.front())) + ":" +
                             outcome.failure);
        }
        for (size_t i = 0; i < outcome.checksums.size() && i < shot.fields.size(); ++i)
            rows.push_back({kvrgolden::rowKey(shot, shot.fields[i]), outcome.checksums[i]});
    }
    plugin.reset();
    kvrhost::reset();
    reportRows("Fields that did not render cleanly", broken);
    // Stops before the write below, so that a table with absent or misplaced checksums cannot
    // replace a good one.
    ASSERT_TRUE(broken.empty());

    // An empty variable counts as unset and leads to the comparison.
    if (const char* target = std::getenv("KVR_GOLDEN_WRITE"); target != nullptr && *target != '\0') {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << kvrgolden::formatTable(rows);
        // Closing before the check flushes the rows, so a write error that shows only then still
        // fails the test.
        out.close();
        ASSERT_TRUE(out) << "could not write " << target;
        std::printf("wrote %zu rows to %s\n", rows.size(), target);
        return;
    }

    const std::optional<std::string> text = readText(kTablePath);
    ASSERT_TRUE(text) << "cannot read " << kTablePath << ". " << kRegenerate;
    std::vector<std::string> errors;
    std::map<std::string, std::string> table = kvrgolden::parseTable(*text, errors);
    // Malformed lines do not stop the comparison; the field such a line was meant for can then be
    // listed as missing too.
    reportRows("Lines of " + std::string(kTablePath) + " that are not rows", errors);

    std::vector<std::string> differ, missing;
    for (const kvrgolden::TableRow& row : rows) {
        const auto it = table.find(row.key);
        if (it == table.end()) {
            missing.push_back(kvrgolden::rowInWords(row.key) + ": checksum " + row.checksum);
            continue;
        }
        if (it->second != row.checksum) {
            differ.push_back(kvrgolden::rowInWords(row.key) + ": checksum " + row.checksum + ", the table holds " +
                             it->second);
        }
        // A differing row is taken out as well, so it is not also reported as stale. Keys are
        // unique among the rendered rows, because allShots() keeps a field only the first time its
        // key turns up, so no later row needs this entry.
        table.erase(it);
    }
    std::vector<std::string> stale;
    for (const auto& [key, checksum] : table) stale.push_back(kvrgolden::rowInWords(key));
    reportRows("Fields whose pixels differ from the table", differ);
    reportRows("Fields the table has no row for", missing);
    reportRows("Rows of the table no field is rendered for any more", stale);
}

}  // namespace
