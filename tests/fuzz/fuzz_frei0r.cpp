// The frei0r adapters as an editor drives them: every adapter module loaded
// as a frei0r host loads it, then per input one instance of one adapter at
// a frame size (small, or one side beyond what the deliverables hold:
// 4095 x 2, 2 x 2161, ...), parameter values of any bits set on any index
// (out of range included), frames rendered with and without clip B, and
// the instance destroyed. Frames are allocated at exactly their size, so a
// read or write past a frame is caught; every frame handed back must be
// written in full.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "frei0r/frei0r_module.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_support.h"
#include "host/host.h"

namespace {

// An adapter loaded as the adapter tests load it, with its parameters'
// types.
struct Module {
    std::unique_ptr<kvrtest::Frei0rModule> module;
    std::vector<int> types;  // of each parameter
};

const char* const kAdapters[] = {"kvr9", "kvr8", "kvr7", "kvrbonus", "kvr10", "kvr6"};
constexpr int kAdapterCount = 6;

Module load(const char* name) {
    Module m;
    try {
        m.module = kvrtest::Frei0rModule::loadFrom(KVR_FUZZ_FREI0R_DIR, name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        kvrfuzz::finding("cannot load an adapter");
    }
    f0r_plugin_info_t info{};
    m.module->pluginInfo(&info);
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        m.module->paramInfo(&p, i);
        m.types.push_back(p.type);
    }
    return m;
}

std::vector<Module>& modules() {
    static std::vector<Module> all = [] {
        std::vector<Module> m;
        for (const char* name : kAdapters) m.push_back(load(name));
        return m;
    }();
    return all;
}

// Small sizes, and sizes with one side beyond the deliverables' frame.
void pickSize(kvrfuzz::FuzzInput& in, unsigned* width, unsigned* height) {
    static constexpr unsigned kOdd[][2] = {{4095, 2}, {2, 2161}, {3841, 1}, {1, 2161},
                                           {0, 5},    {5, 0},    {32768, 1}, {1, 1}};
    const uint8_t w = in.u8();
    const uint8_t h = in.u8();
    if (w >= 248) {
        *width = kOdd[w - 248][0];
        *height = kOdd[w - 248][1];
    } else {
        *width = 1 + w % 40;
        *height = 1 + h % 30;
    }
}

double pickNumber(kvrfuzz::FuzzInput& in) {
    static const double kValues[] = {0.0, 1.0, 0.5, -1.0, 0.999999, 1e-300, 2.0, 1e300,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), -0.0};
    const uint8_t how = in.u8();
    if (how < 128) return kValues[how % 12];
    if (how < 192) return static_cast<double>(how - 128) / 63.0;  // choice points
    double raw = 0;
    uint8_t bytes[8] = {};
    in.bytes(bytes, 8);
    std::memcpy(&raw, bytes, 8);
    return raw;
}

float pickFloat(kvrfuzz::FuzzInput& in) {
    const uint32_t bits = in.u32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvrfuzz::FuzzInput in(data, size);
    static const bool ready = [] {
        kvrfuzz::useHome(kvrfuzz::dataTree(kvrfuzz::TreeKind::library).root);
        modules();
        return true;
    }();
    (void)ready;
    const Module& chosen = modules()[in.u8() % kAdapterCount];
    const kvrtest::Frei0rModule& m = *chosen.module;
    unsigned width = 0;
    unsigned height = 0;
    pickSize(in, &width, &height);
    f0r_instance_t instance = m.construct(width, height);
    if (instance == nullptr) kvrfuzz::finding("construct failed");

    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<uint32_t> a(pixels), b(pixels), out(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        a[i] = 0xff000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        b[i] = 0xff000000u | static_cast<uint32_t>(i * 40503u);
    }
    const int params = static_cast<int>(chosen.types.size());
    while (!in.empty()) {
        const uint8_t op = in.u8();
        if (op < 200) {  // a parameter, by an index that may be out of range
            const int index = static_cast<int>(in.u8() % (params + 3)) - 1;
            const int type = index >= 0 && index < params ? chosen.types[static_cast<size_t>(index)] : F0R_PARAM_DOUBLE;
            if (type == F0R_PARAM_STRING) {
                // Any bytes up to a length past the adapter's cap, ended
                // as the frei0r API asks.
                std::string text(in.u16() % 400, '\0');
                text.resize(in.bytes(text.data(), text.size()));
                char* value = text.data();
                m.setParam(instance, &value, index);
                char* back = nullptr;
                m.getParam(instance, &back, index);
                if (back == nullptr) kvrfuzz::finding("a string parameter read back as null");
                if (std::strlen(back) > text.size()) kvrfuzz::finding("a string parameter read back longer than set");
            } else if (type == F0R_PARAM_COLOR) {
                f0r_param_color_t colour{pickFloat(in), pickFloat(in), pickFloat(in)};
                m.setParam(instance, &colour, index);
                f0r_param_color_t back{};
                m.getParam(instance, &back, index);
            } else {
                double value = pickNumber(in);
                m.setParam(instance, &value, index);
                double back = 0;
                m.getParam(instance, &back, index);
            }
        } else {  // a frame, at a time of any value
            const double time = pickNumber(in);
            const bool withB = (op & 1) != 0;
            std::fill(out.begin(), out.end(), 0x5a5a5a5au);
            if (op >= 250) {
                m.update(instance, time, a.data(), out.data());
            } else {
                m.update2(instance, time, a.data(), withB ? b.data() : nullptr, nullptr, out.data());
            }
            for (size_t i = 0; i < pixels; ++i) {
                if (out[i] == 0x5a5a5a5au && a[i] != 0x5a5a5a5au) kvrfuzz::finding("a frame not written in full", static_cast<long>(i));
            }
        }
    }
    m.destruct(instance);
    if (kvrhost::liveImageCount() != 0) kvrfuzz::finding("host images held after the last instance", kvrhost::liveImageCount());
    return 0;
}
