/*
 * Gathers chosen fields of a running job and turns them into a contact sheet file. The constructor
 * fixes the wanted field numbers and reserves the file, offer() keeps a picture when its number is
 * wanted, write() composes what was kept, and commit() gives the file its name, so the calls
 * belong in that order. sheetShapeFrom() separately reads the sheet's options from the command
 * line.
 */
#include "tools/job/sheet_collector.h"

#include <algorithm>

#include "tools/job/command_errors.h"
#include "tools/job/files.h"
#include "tools/job/options.h"
#include "tools/job/sheet.h"

namespace kvrtool {

SheetCollector::SheetCollector(std::string path, uint32_t fieldCount, uint32_t pictures, FieldOrder order,
                               uint32_t firstField, int thumbWidth, int perRow)
    : path_(std::move(path)), order_(order), thumbWidth_(thumbWidth), perRow_(perRow) {
    // Without a path wanted_ and pending_ stay empty, which turns offer(), write() and commit()
    // into no-ops.
    if (path_.empty()) return;
    wanted_ = evenlySpaced(fieldCount, pictures);
    // The picks count from 0, while offer() is given the job's own field numbers: pick 0 with
    // firstField 100 waits for field 100.
    for (uint32_t& field : wanted_) field += firstField;
    try {
        pending_ = std::make_unique<PendingFile>(path_);
    } catch (const Failure& error) {
        throw Failure(std::string("the contact sheet: ") + error.what());
    }
}

void SheetCollector::offer(uint32_t field, const kvrhost::YcbcrImage& picture) {
    // Checked before the conversion, so an unwanted field costs just this search.
    if (std::find(wanted_.begin(), wanted_.end(), field) == wanted_.end()) return;
    kvrmedia::RgbFrame rgb = toRgb(picture);
    // A field of an interlaced order has half the lines of a frame; doubling them restores the
    // proportions.
    pictures_.push_back(order_ == FieldOrder::progressive ? std::move(rgb) : lineDoubled(rgb));
}

void SheetCollector::write() const {
    if (!pending_) return;
    try {
        // Works with fewer pictures than wanted, even none: composeSheet() then gives a single
        // pixel.
        kvrmedia::writePng(pending_->path(), composeSheet(pictures_, thumbWidth_, perRow_));
    } catch (const kvrmedia::MediaError& error) {
        throw Failure("cannot write the contact sheet " + path_ + ": " + mediaReason(error.what(), pending_->path()));
    }
}

void SheetCollector::commit(bool replace) {
    if (pending_) pending_->commit(replace);
}

SheetShape sheetShapeFrom(const ParsedOptions& parsed, SheetShape defaults) {
    SheetShape shape = defaults;
    if (const std::optional<std::string> fields = parsed.value("--fields")) {
        shape.pictures = parseCount("--fields", *fields, 2);
    }
    if (const std::optional<std::string> width = parsed.value("--width")) {
        // The upper limit is tested while the value is still unsigned, before it is narrowed to
        // int.
        const uint32_t w = parseCount("--width", *width, 16);
        if (w > static_cast<uint32_t>(kMaxWidth)) throw UsageError("--width: at most " + std::to_string(kMaxWidth));
        shape.thumbWidth = static_cast<int>(w);
    }
    return shape;
}

}  // namespace kvrtool
