// The byte form of a host call sequence read by fuzz_hostcalls.cpp, for
// writing seeds: one opcode byte per call, then its operands.
#ifndef KVR_TESTS_FUZZ_HOSTCALL_SCRIPT_H
#define KVR_TESTS_FUZZ_HOSTCALL_SCRIPT_H

#include <cstdint>

#include "fuzz/fuzz_input.h"

namespace kvrfuzz {

enum HostCallOp : uint8_t {
    opAnyAction = 0,
    opSetUp,
    opTearDown,
    opField,
    opClips,
    opInstall,
    opPanel,
    opFailService,
    opWriteSetting,
    opQuality,
    opHome,
    opOperatorInfo,
    opHostScene,
    opCount
};

// Field index choices of opField.
enum IndexChoice : uint8_t { indexZero, indexLast, indexCount, indexSmall, indexAny };
// HXHOME choices of opHome.
enum HomeChoice : uint8_t { homeSamples, homeUnset, home255, home256, home4000, homeMissing };

struct HostCallScript {
    FuzzOutput out;

    HostCallScript& setUp(uint8_t flags = 0, int8_t num = 1, int8_t den = 1) {
        out.u8(opSetUp).u8(flags).u8(static_cast<uint8_t>(num)).u8(static_cast<uint8_t>(den));
        return *this;
    }
    HostCallScript& tearDown() { out.u8(opTearDown); return *this; }
    // count below 12; index by choice (`small` for indexSmall).
    HostCallScript& field(uint8_t count, IndexChoice index, uint8_t small = 0, uint8_t flags = 0) {
        out.u8(opField).u8(flags).u8(count).u8(index);
        if (index == indexSmall) out.u8(small);
        return *this;
    }
    // Both clips of w x h (1..40, 1..30), `count` fields, margins.
    HostCallScript& clips(uint8_t w, uint8_t h, uint8_t count, uint8_t margin = 0) {
        out.u8(opClips).u8(1 | 2 | 16).u8(static_cast<uint8_t>(w - 1)).u8(static_cast<uint8_t>(h - 1));
        out.u8(margin).u8(margin).u8(margin).u8(margin).u8(static_cast<uint8_t>(count - 1)).u8(3);
        return *this;
    }
    // Clips whose size is a special value (w code 250.. or h code 250..).
    HostCallScript& rawClips(uint8_t wCode, uint8_t hCode) {
        out.u8(opClips).u8(1 | 2 | 16).u8(wCode).u8(hCode).u8(0).u8(0).u8(0).u8(0).u8(1).u8(5);
        return *this;
    }
    HostCallScript& install() { out.u8(opInstall); return *this; }
    HostCallScript& panel(uint8_t sub) { out.u8(opPanel).u8(sub); return *this; }
    HostCallScript& failGetField(uint8_t source) {
        out.u8(opFailService).u8(0).u8(source).u8(0);
        return *this;
    }
    HostCallScript& failNextAlloc(uint8_t after) {
        out.u8(opFailService).u8(1).u8(after);
        return *this;
    }
    // Writes `value` (raw) at `offset`.
    HostCallScript& setting(uint8_t offset, uint32_t value) {
        out.u8(opWriteSetting).u8(offset).u8(255).u32(value);
        return *this;
    }
    HostCallScript& quality(uint8_t value) { out.u8(opQuality).u8(value); return *this; }
    HostCallScript& home(HomeChoice choice) { out.u8(opHome).u8(choice); return *this; }
    HostCallScript& operatorInfo() { out.u8(opOperatorInfo); return *this; }
    HostCallScript& hostScene(uint8_t id, uint8_t w, uint8_t h) {
        out.u8(opHostScene).u8(id).u8(1).u8(static_cast<uint8_t>(w - 1)).u8(static_cast<uint8_t>(h - 1)).u8(3);
        return *this;
    }
    HostCallScript& action(uint16_t code, uint16_t sub = 0) {
        out.u8(opAnyAction).u16(code).u16(sub).u32(0).u8(4).u32(0).u16(1).u16(1);
        return *this;
    }
};

}  // namespace kvrfuzz

#endif
