// Any sequence of host calls into one operator: actions in any order and
// with any codes (a field before set-up, set-up twice, tear-down twice,
// install while prepared), any field counts and indices, source fields of
// odd sizes and margins, host services that fail, settings changed between
// calls and HXHOME changed or removed.
//
// After every call the host's bookkeeping is checked against what the
// operator promises: results are 0 or -1 (a field: the host's result of
// taking it back), a refused field writes exactly one log entry, only
// set-up and tear-down change the number of images the operator holds,
// and after a tear-down it holds none. The sequence always ends with a
// tear-down, so a leak of memory or images shows in every input.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/hostcall_script.h"
#include "fuzz/operator_state.h"
#include "host/host.h"

namespace {

using kvrfuzz::finding;
using kvrfuzz::FuzzInput;

constexpr int kMaxCalls = 24;

// Picture sizes: mostly small and odd, sometimes at or past the largest
// field in one direction (the other kept tiny so a run stays fast). Only
// sizes the host can lend as fields (1 to 4095 with margins).
void pickSize(FuzzInput& in, int* width, int* height) {
    static constexpr int kWide[] = {3838, 3839, 3840, 3841, 3842, 4000};
    static constexpr int kTall[] = {2158, 2159, 2160, 2161, 2162, 3000};
    const uint8_t w = in.u8();
    const uint8_t h = in.u8();
    *width = 1 + w % 40;
    *height = 1 + h % 30;
    if (w >= 250) {
        *width = kWide[w - 250];
        *height = 1 + h % 3;
    } else if (h >= 250) {
        *height = kTall[h - 250];
        *width = 1 + w % 3;
    }
}

void setClips(FuzzInput& in) {
    const uint8_t which = in.u8();
    int width = 0;
    int height = 0;
    pickSize(in, &width, &height);
    const kvrhost::FieldMargins margins{in.u8() % 4, in.u8() % 4, in.u8() % 4, in.u8() % 4};
    const uint32_t count = 1 + in.u8() % 6;
    const uint32_t seed = in.u8();
    kvrhost::setFieldMargins(margins);
    if ((which & 1) != 0) kvrhost::setClip(0, kvrhost::patternClip(width, height, count, seed));
    if ((which & 2) != 0) kvrhost::setClip(1, kvrhost::patternClip(width, height, count, seed + 1));
    if ((which & 4) != 0) kvrhost::clearClip(which & 8 ? 1 : 0);
    if ((which & 16) != 0) kvrhost::setFieldSize(width, height);
}

void failHostServices(FuzzInput& in, kvrfuzz::ActionChecker& checker) {
    switch (in.pick(4)) {
        case 0: {
            const int32_t source = in.u8() & 1;
            const uint32_t index = in.u8() < 128 ? kvrhost::kAnyField : in.u8() % 8;
            kvrhost::failGetField(source, index);
            break;
        }
        case 1:
            kvrhost::failAllocImageCall(kvrhost::callCount("opAllocImage") + in.u8() % 4);
            break;
        case 2:
            checker.setPutResult(static_cast<int8_t>(in.u8()));
            break;
        default:
            kvrhost::setPreviewResult(in.u8() & 1 ? -1 : 0);
            break;
    }
}

// Field counts and indices around the edges: 0, 1, N - 1, N and anything.
uint32_t pickCount(FuzzInput& in) {
    const uint8_t k = in.u8();
    if (k < 200) return k % 12;
    return in.u32();
}
uint32_t pickIndex(FuzzInput& in, uint32_t count) {
    switch (in.pick(5)) {
        case kvrfuzz::indexZero: return 0;
        case kvrfuzz::indexLast: return count - 1;
        case kvrfuzz::indexCount: return count;
        case kvrfuzz::indexSmall: return in.u8() % 12;
        default: return in.u32();
    }
}

void changeHome(FuzzInput& in) {
    const std::string& samples = kvrfuzz::dataTree(kvrfuzz::TreeKind::library).root;
    switch (in.pick(6)) {
        case kvrfuzz::homeSamples: kvrfuzz::useHome(samples); break;
        case kvrfuzz::homeUnset: ::unsetenv("HXHOME"); break;
        // Long values that still name the sample library (repeated
        // separators), so only their length can make a difference.
        case kvrfuzz::home255: kvrfuzz::useHome(samples + std::string(255 - samples.size(), '/')); break;
        case kvrfuzz::home256: kvrfuzz::useHome(samples + std::string(256 - samples.size(), '/')); break;
        case kvrfuzz::home4000: kvrfuzz::useHome(samples + std::string(4000 - samples.size(), '/')); break;
        default: kvrfuzz::useHome(samples + "/missing"); break;
    }
}

// Writes a word into the settings block: at any offset, values around the
// edges of every field's range.
void writeSetting(FuzzInput& in, const kvrfuzz::OperatorRecords& records) {
    static constexpr uint32_t kValues[] = {0, 1, 2, 3, 4, 8, 9, 10, 16, 17, 23, 24,
                                           0xffffffffu, 0x80000000u, 0x7fffffffu, 100, 255};
    const uint32_t offset = in.u8() % (records.settingsSize - 3);
    const uint8_t k = in.u8();
    const uint32_t value = k < 200 ? kValues[k % (sizeof kValues / sizeof kValues[0])] : in.u32();
    std::memcpy(records.settings + (offset & ~3u), &value, sizeof value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    kvrfuzz::OperatorRecords records = kvrfuzz::startOperator();
    kvrfuzz::useHome(kvrfuzz::dataTree(kvrfuzz::TreeKind::library).root);
    kvrhost::setClip(0, kvrhost::patternClip(17, 11, 4, 1));
    kvrhost::setClip(1, kvrhost::patternClip(17, 11, 4, 2));

    kvrfuzz::ActionChecker checker;
    for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
        switch (in.pick(kvrfuzz::opCount)) {
            case kvrfuzz::opAnyAction: {
                const uint16_t action = in.u16();
                const uint16_t sub = in.u16();
                const uint32_t flags = in.u32();
                const uint32_t count = pickCount(in);
                const uint32_t index = in.u32();
                const int16_t num = static_cast<int16_t>(in.u16());
                const int16_t den = static_cast<int16_t>(in.u16());
                checker.run(kvrfuzz::context(action, sub, flags, count, index, num, den));
                break;
            }
            case kvrfuzz::opSetUp: {  // with any scale for the quick-render tile
                const uint32_t flags = in.u8() & 3;
                const int16_t num = static_cast<int8_t>(in.u8());
                const int16_t den = static_cast<int8_t>(in.u8());
                checker.run(kvrfuzz::context(1, 0, flags, 0, 0, num, den));
                break;
            }
            case kvrfuzz::opTearDown: checker.run(kvrfuzz::context(2)); break;
            case kvrfuzz::opField: {
                const uint32_t flags = in.u8() & 3;
                const uint32_t count = pickCount(in);
                const uint32_t index = pickIndex(in, count);
                checker.run(kvrfuzz::context(3, 0, flags, count, index));
                break;
            }
            case kvrfuzz::opClips: setClips(in); break;
            case kvrfuzz::opInstall: checker.run(kvrfuzz::context(7)); break;
            case kvrfuzz::opPanel: checker.run(kvrfuzz::context(4, in.u8() % 5)); break;
            case kvrfuzz::opFailService: failHostServices(in, checker); break;
            case kvrfuzz::opWriteSetting: writeSetting(in, records); break;
            case kvrfuzz::opQuality: records.quality->qualityValue = in.u8() % 6; break;
            case kvrfuzz::opHome: changeHome(in); break;
            case kvrfuzz::opOperatorInfo: records = kvrfuzz::operatorRecords(); break;
            default: {  // opHostScene: a host scene for the clip background
                const int32_t id = in.u8() % 4;
                if (in.u8() & 1) {
                    int width = 0;
                    int height = 0;
                    pickSize(in, &width, &height);
                    const uint32_t count = 1 + in.u8() % 4;
                    kvrhost::addHostScene(id, kvrhost::patternClip(width, height, count, 7));
                } else {
                    kvrhost::removeHostScene(id);
                }
                break;
            }
        }
    }
    kvrfuzz::useHome(kvrfuzz::dataTree(kvrfuzz::TreeKind::library).root);
    checker.run(kvrfuzz::context(2));
    kvrfuzz::finishOperator();
    return 0;
}
