// Compiled once per deliverable, with the deliverable's parameter set.
#include "fuzz/operator_state.h"

#include <cstring>
#include <string>

#include "base/operator_state.h"
#include "base/settings.h"
#include "host/host.h"
#include "operator/instance.h"
#include "pipeline/light.h"
#include "render/rasterizer.h"
#include "render/test_seam.h"

namespace kvrfuzz {

namespace {

// A 4 x 4 binary PPM for tile backgrounds, written once per process.
const std::string& tilePicture() {
    // The lambda runs on the first call only, and later calls get the stored path back without
    // touching the file.
    static const std::string path = [] {
        std::string p = dataTree(TreeKind::scratch).root + "/tile.ppm";
        std::string bytes = "P6\n4 4\n255\n";
        // Sixteen pixels of three bytes follow the header. Red climbs from 0 to 240 while green
        // falls from 255 to 15, and blue wraps: pixel 7 gives 280, stored as 24.
        for (int i = 0; i < 16; ++i) {
            bytes += static_cast<char>(i * 16);
            bytes += static_cast<char>(255 - i * 16);
            bytes += static_cast<char>((i * 40) & 0xff);
        }
        writeFile(p, bytes.data(), bytes.size());
        return p;
    }();
    return path;
}

}  // namespace

// Walks the descriptor's tag and value pairs up to the zero tag and keeps pointers into the
// operator's own records, so writes through the result change what the operator reads.
OperatorRecords operatorRecords() {
    OperatorRecords records;
    for (const OperatorInfo* pair = GetOperatorInfo(); pair->tag != 0; ++pair) {
        if (pair->tag == 0x4F504509u) {
            const auto* entry = reinterpret_cast<const SettingsEntry*>(pair->value);
            records.settings = static_cast<unsigned char*>(entry->block);
            records.settingsSize = entry->size;
        } else if (pair->tag == 0x4F504506u) {
            // The choice list ends at a zero entry, which is not counted.
            records.quality = reinterpret_cast<ChoiceEntry*>(pair->value);
            while (records.quality->choices[records.qualityCount] != 0) ++records.qualityCount;
        }
    }
    if (records.settings == nullptr || records.quality == nullptr) finding("descriptor incomplete");
    return records;
}

OperatorRecords startOperator() {
    kvrhost::reset();
    OperatorRecords records = operatorRecords();
    std::memset(records.settings, 0, records.settingsSize);
    // The first call was needed to find the block. This second one puts the defaults back over the
    // zeros, so quality and tile preferences must be set after it.
    records = operatorRecords();
    records.quality->qualityValue = 1;
    kvr::operatorInstance().field.setup.supersampleSize = 4;
    for (double& c : kvr::operatorInstance().field.light.presetLight) c = 0.0;
    kvr::resetSlotCache();
    kvr::operatorInstance().field.render = kvr::RenderContext{};  // unprepared: it holds no buffer
    if (unsigned char* prefs = kvr::tilePrefs()) kvrhost::writeTilePrefs(prefs, tilePicture());
    return records;
}

// The checks come before the reset because they judge the state that the input left behind.
void finishOperator() {
    if (kvrhost::liveImageCount() != 0) finding("images still held after tear-down", kvrhost::liveImageCount());
    checkHostClean();
    kvrhost::reset();
}

// Host and checker must agree on this value: run() reports a handed-back field whose result
// differs from it.
void ActionChecker::setPutResult(int32_t result) {
    putResult_ = result;
    kvrhost::setPutFieldResult(result);
}

// Takes counts before the call and judges the differences after it, so entries and fields from
// earlier calls do not matter.
int32_t ActionChecker::run(OperatorContext context) {
    const int liveBefore = kvrhost::liveImageCount();
    const size_t logBefore = kvrhost::journal().size();
    const size_t putBefore = kvrhost::putFields().size();
    const int32_t result = OperatorAction(&context);
    const size_t logged = kvrhost::journal().size() - logBefore;
    const size_t put = kvrhost::putFields().size() - putBefore;
    const int live = kvrhost::liveImageCount();

    using kvrabi::Action;
    switch (static_cast<Action>(context.action)) {
        case Action::setUp:
            if (result != 0 && result != -1) finding("set-up result", result);
            if (result == 0 && logged != 0) finding("set-up succeeded with a log entry");
            if (logged > 1) finding("set-up wrote more than one log entry", static_cast<long>(logged));
            // A failed set-up also clears the flag after an earlier success, so the next field
            // must be refused.
            prepared_ = result == 0;
            break;
        case Action::tearDown:
            if (result != 0) finding("tear-down result", result);
            // Compared with zero, not with the count before: tear-down must release everything,
            // whether or not a set-up succeeded.
            if (live != 0) finding("images held after tear-down", live);
            if (logged != 0) finding("tear-down logged");
            prepared_ = false;
            break;
        case Action::renderField:
            if (live != liveBefore) finding("a field changed the images held", live - liveBefore);
            if (put > 1) finding("more than one field handed back");
            if (!prepared_ && (result != -1 || logged != 1 || put != 0)) {
                finding("a field without set-up was not refused with one log entry", result);
            }
            // With more than one field ruled out above, this check and the next cover both
            // outcomes. After setPutResult(5), a handed-back field must return 5 and log nothing.
            if (put == 1 && (result != putResult_ || logged != 0)) {
                finding("a handed-back field did not return the host's result", result);
            }
            if (put == 0 && (result != -1 || logged != 1)) {
                finding("a refused field did not return -1 with one log entry", result);
            }
            break;
        default:  // panels, install, and codes without meaning
            if (result != 0) finding("action result", result);
            if (live != liveBefore) finding("an action changed the images held", context.action);
            if (logged != 0) finding("an action logged", context.action);
            break;
    }
    checkHostClean();
    return result;
}

}  // namespace kvrfuzz
