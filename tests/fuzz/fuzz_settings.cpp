// Any settings block of the deliverable's size, as a preset file would
// bring it, through set-up, one field and tear-down: out-of-range scene
// indices, mirror modes, light presets and modes, background kinds and
// qualities included. Host scenes 0 to 3 exist (of several sizes), so
// background scene numbers both find and miss one. The calls are checked
// as in the host call target (operator_state.h).
//
// Speed: the renderer's worker threads are off (KVR_THREADS=1 unless set;
// the host call targets run them), and the plug-in's field-sized working
// buffers are kept between inputs (working_buffers.h) with only the part a
// field of this target can cover open to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/operator_state.h"
#include "fuzz/settings_input.h"
#include "fuzz/working_buffers.h"
#include "host/host.h"

namespace {

// Fields are at most 40 x 30 pixels and host scenes 41 x 31: a working
// buffer holds at most 4 bytes for each of their pixels. The bound leaves
// room to spare and stays far below a full-size buffer.
constexpr size_t kUsableBytes = size_t{64} << 10;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("KVR_THREADS", "1", 0);
    kvrfuzz::setUsableBytes(kUsableBytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvrfuzz::FuzzInput in(data, size);
    kvrfuzz::OperatorRecords records = kvrfuzz::startOperator();
    std::memset(records.settings, 0, records.settingsSize);
    in.bytes(records.settings, records.settingsSize);
    kvrfuzz::FieldControls controls;
    controls.read(in);

    // The preferences are the host's own record; the operator only passes
    // them on. They name our picture, a missing one or nothing, never a
    // path made of the input (which could name any file on the machine).
    if (unsigned char* prefs = kvr::tilePrefs()) {
        const std::string picture = kvrfuzz::dataTree(kvrfuzz::TreeKind::scratch).root + "/tile.ppm";
        switch (controls.tile % 3) {
            case 0: kvrhost::writeTilePrefs(prefs, picture); break;
            case 1: kvrhost::writeTilePrefs(prefs, picture + ".missing"); break;
            default: std::memset(prefs, 0, kvr::kTilePrefsSize); break;
        }
    }
    records.quality->qualityValue = controls.quality % 6;

    kvrfuzz::useHome(kvrfuzz::dataTree(kvrfuzz::TreeKind::library).root);
    const int width = 1 + controls.width % 40;
    const int height = 1 + controls.height % 30;
    const int margin = controls.margin % 4;
    kvrhost::setFieldMargins({margin, margin, margin, margin});
    kvrhost::setClip(0, kvrhost::patternClip(width, height, 12, 1));
    kvrhost::setClip(1, kvrhost::patternClip(width, height, 12, 2));
    for (int32_t id = 0; id < 4; ++id) {
        kvrhost::addHostScene(id, kvrhost::patternClip(width + id - 2 > 0 ? width + id - 2 : 1,
                                                       height + 1 - id > 0 ? height + 1 - id : 1,
                                                       1 + id, 10 + id));
    }

    kvrfuzz::ActionChecker checker;
    const uint32_t flags =
        controls.flags & (kvrabi::code(kvrabi::ContextFlag::quickRender) | kvrabi::code(kvrabi::ContextFlag::alternateTiles));
    checker.run(kvrfuzz::context(kvrabi::code(kvrabi::Action::setUp), 0, flags, 0, 0, controls.scaleNum, controls.scaleDen));
    if (checker.prepared()) {
        checker.run(kvrfuzz::context(kvrabi::code(kvrabi::Action::renderField), 0, flags, controls.fieldCount % 12, controls.fieldIndex % 13));
    }
    checker.run(kvrfuzz::context(2));
    kvrfuzz::finishOperator();
    if (kvrfuzz::pooledBuffersInUse() != 0) {
        kvrfuzz::finding("working buffers still held after tear-down", kvrfuzz::pooledBuffersInUse());
    }
    return 0;
}
