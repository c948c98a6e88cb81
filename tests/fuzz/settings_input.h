// The input of the settings target: a settings block as a preset file
// brings it (the deliverable's size; a shorter input leaves the rest zero),
// then the host's side of one set-up and one field.
#ifndef KVR_TESTS_FUZZ_SETTINGS_INPUT_H
#define KVR_TESTS_FUZZ_SETTINGS_INPUT_H

#include <cstdint>

#include "fuzz/fuzz_input.h"

namespace kvrfuzz {

struct FieldControls {
    uint8_t quality = 1;      // qualityValue, modulo 6
    uint8_t flags = 0;        // bits 0 and 1
    int8_t scaleNum = 1;
    int8_t scaleDen = 1;
    uint8_t fieldCount = 4;   // modulo 12
    uint8_t fieldIndex = 1;   // modulo 13
    uint8_t width = 18;       // 1 + modulo 40
    uint8_t height = 12;      // 1 + modulo 30
    uint8_t margin = 1;       // modulo 4
    uint8_t tile = 0;         // tile preferences: 0 a picture, 1 a missing file, 2 empty

    void read(FuzzInput& in) {
        quality = in.u8();
        flags = in.u8();
        scaleNum = static_cast<int8_t>(in.u8());
        scaleDen = static_cast<int8_t>(in.u8());
        fieldCount = in.u8();
        fieldIndex = in.u8();
        width = in.u8();
        height = in.u8();
        margin = in.u8();
        tile = in.u8();
    }
    void write(FuzzOutput& out) const {
        out.u8(quality).u8(flags).u8(static_cast<uint8_t>(scaleNum)).u8(static_cast<uint8_t>(scaleDen));
        out.u8(fieldCount).u8(fieldIndex).u8(width).u8(height).u8(margin).u8(tile);
    }
};

}  // namespace kvrfuzz

#endif
