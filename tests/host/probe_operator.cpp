// A minimal operator for testing the host on its own: it copies the visible
// part of source B into source A for every field, holds one field-sized
// image between set-up and tear-down, and records what the host passed
// into its settings block.
#include <cstring>

#include "base/host_api.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The settings block: words the test reads and writes.
struct ProbeSettings {
    int32_t failSetUp;    // in: when non-zero, set-up logs an error of this code and returns -1
    int32_t actions;      // out: OperatorAction calls
    uint32_t lastFlags;   // out: the context of the last call
    uint32_t lastCount;
    int32_t lastScaleNum;
    int32_t lastScaleDen;
    int32_t fields;       // out: action 3 calls
};

ProbeSettings settings;
FieldImage* held = nullptr;

SettingsEntry settingsEntry = {&settings, sizeof settings, 0};
const char idString[] = "$Id: Probe,v 1.0 2015/10/02 00:00:00 test $";

int32_t renderField(const OperatorContext& context) {
    FieldImage* a = opGetField(0, context.fieldIndex);
    if (a == nullptr) return -1;
    FieldImage* b = opGetField(1, context.fieldIndex);
    if (b == nullptr) return -1;
    for (int y = 0; y < a->visibleHeight && y < b->visibleHeight; ++y) {
        uint8_t* to = a->pixels + 4 * ((y + a->top) * a->allocatedWidth + a->left);
        const uint8_t* from = b->pixels + 4 * ((y + b->top) * b->allocatedWidth + b->left);
        const int w = a->visibleWidth < b->visibleWidth ? a->visibleWidth : b->visibleWidth;
        std::memcpy(to, from, static_cast<size_t>(w) * 4);
    }
    opFreeImage(b);
    return opPutField(a);
}

}  // namespace

OperatorInfo probeInfo[] = {
    {0x4F504503, 0},
    {0x4F504510, reinterpret_cast<uintptr_t>(idString)},
    {0x4F504509, reinterpret_cast<uintptr_t>(&settingsEntry)},
    {0, 0},
};

PROBE_EXPORT int32_t OperatorAction(OperatorContext* context) {
    ++settings.actions;
    settings.lastFlags = context->flags;
    settings.lastCount = context->fieldCount;
    settings.lastScaleNum = context->scaleNum;
    settings.lastScaleDen = context->scaleDen;
    switch (context->action) {
        case 1:
            if (settings.failSetUp != 0) {
                loggerMessage(4, settings.failSetUp, "probe", 0x00010000u, "set-up refused");
                return -1;
            }
            held = opAllocImage(-1, -1, 1, 0);
            return held != nullptr ? 0 : -1;
        case 2:
            opFreeImage(held);
            held = nullptr;
            return 0;
        case 3:
            ++settings.fields;
            return renderField(*context);
        default:
            return 0;
    }
}

PROBE_EXPORT OperatorInfo* GetOperatorInfo(void) {
    probeInfo[0].value = reinterpret_cast<uintptr_t>(&OperatorAction);
    return probeInfo;
}

PROBE_EXPORT char* strupr(char* text) { return text; }
