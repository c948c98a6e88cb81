/*
 * Looks for values in a settings block that its deliverable could not have, and words them for the
 * user. One check reads the raw bytes by the deliverable's layout, the other reads a panel model
 * already built from the block. Both return lists of phrases, empty when nothing was found, and
 * presetRefusal joins such phrases into one message.
 */
#include "tools/studio/preset_check.h"

#include <cinttypes>
#include <cstdio>

#include "host/settings_layouts.h"

namespace kvrstudio {

namespace {

// Reads four bytes, lowest first: ff 80 80 10 gives 0x108080ff. The casts come before the shifts,
// since a byte of 0x80 or more shifted by 24 would overflow an int. The caller makes sure that
// four bytes are there.
uint32_t wordAt(const std::vector<uint8_t>& bytes, uint32_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

std::string hexWord(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, value);
    return text;
}

std::string hexOffset(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02" PRIx32, value);
    return text;
}

}  // namespace

std::vector<std::string> presetLayoutProblems(const kvrtool::Offer& offer, const std::vector<uint8_t>& bytes) {
    std::vector<std::string> problems;
    const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(offer.name());
    // An empty list here means that nothing was examined, so it does not show that the size is
    // right.
    if (layout == nullptr || bytes.size() != layout->size) return problems;  // the size is checked before
    for (const kvrhost::BlockField& f : layout->fields) {
        // Skips a field reaching past the end, so that the reads below stay inside `bytes`.
        if (f.offset + f.width > bytes.size()) continue;
        if (f.kind == kvrhost::BlockFieldKind::reserved || f.kind == kvrhost::BlockFieldKind::unused) {
            bool empty = true;
            for (uint32_t i = 0; i < f.width; ++i) empty = empty && bytes[f.offset + i] == 0;
            if (!empty) {
                // The end is inclusive: four bytes at offset 0x10 are reported as 0x10 to 0x13.
                problems.push_back("bytes " + hexOffset(f.offset) + " to " + hexOffset(f.offset + f.width - 1) +
                                   ", which " + offer.name() + " does not use, hold data");
            }
        } else if (f.kind == kvrhost::BlockFieldKind::colour && f.width == 4) {
            // A packed colour starts with the byte 0xff.
            const uint32_t value = wordAt(bytes, f.offset);
            if ((value & 0xff) != 0xff) problems.push_back(std::string("its ") + f.name + " " + hexWord(value) + " is not a colour");
        } else if (f.kind == kvrhost::BlockFieldKind::number && f.width == 4 &&
                   (f.setting == kvr::Setting::sceneIndex || f.setting == kvr::Setting::sceneIndex2)) {
            // Read as signed, so ff ff ff ff is looked up and reported as scene -1.
            const int32_t scene = static_cast<int32_t>(wordAt(bytes, f.offset));
            if (!kvrtool::sceneOffered(offer, scene)) {
                problems.push_back(std::string("its ") + f.name + " names " + kvrtool::sceneOutsideText(offer, scene));
            }
        }
    }
    return problems;
}

// Takes the model of one panel, so scene and settings need a call each. Elements of other kinds,
// or without the members compared here, are passed over.
std::vector<std::string> presetPanelProblems(const nlohmann::json& panel) {
    std::vector<std::string> problems;
    if (!panel.contains("elements")) return problems;
    for (const nlohmann::json& e : panel["elements"]) {
        const std::string kind = e.value("kind", "");
        const std::string label = e.value("label", "");
        if (kind == "popup" && e.contains("items") && e.contains("value")) {
            const int64_t value = e["value"].get<int64_t>();
            const int64_t count = static_cast<int64_t>(e["items"].size());
            // The value is an index into the list, so with 5 items 4 passes and 5 is reported.
            if (value < 0 || value >= count) {
                problems.push_back("its " + label + " is " + std::to_string(value) + ", where the list has items 0 to " +
                                   std::to_string(count - 1));
            }
        } else if (kind == "slider" && e.contains("min") && e.contains("max") && e.contains("value")) {
            const int64_t value = e["value"].get<int64_t>();
            const int64_t low = e["min"].get<int64_t>(), high = e["max"].get<int64_t>();
            // Both limits belong to the range; with 0 to 100, 100 passes and 101 is reported.
            if (value < low || value > high) {
                problems.push_back("its " + label + " is " + std::to_string(value) + ", outside " + std::to_string(low) +
                                   " to " + std::to_string(high));
            }
        }
    }
    return problems;
}

// Words a refusal whatever the list holds, so the caller decides beforehand whether there are
// problems.
std::string presetRefusal(const kvrtool::Offer& offer, const std::string& fileName,
                          const std::vector<std::string>& problems) {
    std::string text = (fileName.empty() ? std::string("the file") : fileName) + " is not a " + offer.name() +
                       " preset: ";
    for (size_t i = 0; i < problems.size(); ++i) text += (i == 0 ? "" : "; ") + problems[i];
    return text + " (a preset of another deliverable, or another kind of file?); the settings are unchanged";
}

}  // namespace kvrstudio
