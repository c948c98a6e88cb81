// A frei0r adapter module loaded the way a frei0r host loads it (dlopen,
// RTLD_LOCAL), with its entry points, and small frame helpers for tests.
#ifndef KVR_TESTS_FREI0R_MODULE_H
#define KVR_TESTS_FREI0R_MODULE_H

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frei0r/frei0r_api.h"

namespace kvrtest {

// Loads a frei0r plug-in from a shared object and drives it through function pointers, with
// helpers to build and compare the frames fed to it. loadFrom opens the module, resolves its entry
// points and calls init, so callers get one ready for construct. Parameters are set by name: the
// name is looked up through pluginInfo and paramInfo, then the index goes to setParam. The
// unique_ptr owns the loaded code, so instances must be destructed before it goes; its destructor
// calls deinit while the code is still mapped, then closes the handle.
struct Frei0rModule {
    void* handle = nullptr;
    // decltype takes only the type from the API header's declaration; the operand is never
    // evaluated, so the test needs no f0r_init of its own to link against.
    decltype(&f0r_init) init = nullptr;
    decltype(&f0r_deinit) deinit = nullptr;
    decltype(&f0r_get_plugin_info) pluginInfo = nullptr;
    decltype(&f0r_get_param_info) paramInfo = nullptr;
    decltype(&f0r_construct) construct = nullptr;
    decltype(&f0r_destruct) destruct = nullptr;
    decltype(&f0r_set_param_value) setParam = nullptr;
    decltype(&f0r_get_param_value) getParam = nullptr;
    decltype(&f0r_update2) update2 = nullptr;
    decltype(&f0r_update) update = nullptr;

#ifdef KVR_TEST_FREI0R_DIR
    // Loads <the build's adapter folder>/<lower>.so.
    static std::unique_ptr<Frei0rModule> load(const std::string& lower) { return loadFrom(KVR_TEST_FREI0R_DIR, lower); }
#endif

    // Loads <dir>/<lower>.so and calls its f0r_init; throws when a file or
    // an entry point is missing.
    static std::unique_ptr<Frei0rModule> loadFrom(const std::string& dir, const std::string& lower) {
        auto m = std::make_unique<Frei0rModule>();
        const std::string path = dir + "/" + lower + ".so";
        // RTLD_NOW resolves undefined functions here, so a missing one fails the load rather than
        // a later call. RTLD_LOCAL keeps the f0r_ names, which every adapter exports, from
        // clashing between modules.
        m->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m->handle == nullptr) throw std::runtime_error(::dlerror());
        auto sym = [&](const char* name) {
            void* s = ::dlsym(m->handle, name);
            if (s == nullptr) throw std::runtime_error(path + " lacks " + name);
            return s;
        };
        m->init = reinterpret_cast<decltype(init)>(sym("f0r_init"));
        m->deinit = reinterpret_cast<decltype(deinit)>(sym("f0r_deinit"));
        m->pluginInfo = reinterpret_cast<decltype(pluginInfo)>(sym("f0r_get_plugin_info"));
        m->paramInfo = reinterpret_cast<decltype(paramInfo)>(sym("f0r_get_param_info"));
        m->construct = reinterpret_cast<decltype(construct)>(sym("f0r_construct"));
        m->destruct = reinterpret_cast<decltype(destruct)>(sym("f0r_destruct"));
        m->setParam = reinterpret_cast<decltype(setParam)>(sym("f0r_set_param_value"));
        m->getParam = reinterpret_cast<decltype(getParam)>(sym("f0r_get_param_value"));
        m->update2 = reinterpret_cast<decltype(update2)>(sym("f0r_update2"));
        m->update = reinterpret_cast<decltype(update)>(sym("f0r_update"));
        // Comes after the last lookup, so a module lacking an entry point is never initialised.
        m->init();
        return m;
    }
    ~Frei0rModule() {
        if (handle != nullptr) {
            deinit();
            ::dlclose(handle);
        }
    }

    // The index of the parameter called `name`, or -1.
    int paramIndex(const std::string& name) const {
        f0r_plugin_info_t info{};
        pluginInfo(&info);
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t p{};
            paramInfo(&p, i);
            // Compares text, not pointers, since name is a std::string; case counts and the first
            // match wins.
            if (name == p.name) return i;
        }
        return -1;
    }
    void setDouble(f0r_instance_t instance, const std::string& name, double value) const {
        const int index = paramIndex(name);
        if (index < 0) throw std::runtime_error("no parameter " + name);
        // The API takes an untyped pointer, so nothing here checks that the named parameter really
        // is a double.
        setParam(instance, &value, index);
    }
    void setColour(f0r_instance_t instance, const std::string& name, f0r_param_color_t value) const {
        const int index = paramIndex(name);
        if (index < 0) throw std::runtime_error("no parameter " + name);
        setParam(instance, &value, index);
    }
};

// An RGBA frame, 16-byte aligned as frei0r asks.
struct Frame {
    int width = 0, height = 0;
    // One element per pixel, row after row without padding: at width 160, pixel (3, 2) is element
    // 323 and starts at byte 1292.
    std::vector<uint32_t> storage;
    uint32_t* data() { return storage.data(); }
    const uint32_t* data() const { return storage.data(); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(storage.data()); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(storage.data()); }
};

inline Frame solidFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    Frame f;
    f.width = width;
    f.height = height;
    // Widening before the multiplication keeps the product out of int range limits.
    f.storage.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < f.storage.size(); ++i) {
        // Writing single bytes fixes the order R, G, B, A in memory whatever the machine's
        // endianness.
        uint8_t* p = f.bytes() + 4 * i;
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
    return f;
}

// A frame in which every pixel differs from its neighbours, alpha varying.
inline Frame patternFrame(int width, int height) {
    Frame f = solidFrame(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = f.bytes() + 4 * (static_cast<size_t>(y) * width + x);
            // The casts wrap modulo 256: x = 30, y = 20 gives 270, stored as 14. Red still differs
            // between neighbours, by 7 along a row and 3 down a column.
            p[0] = static_cast<uint8_t>(x * 7 + y * 3);
            p[1] = static_cast<uint8_t>(x * 2 + y * 11);
            p[2] = static_cast<uint8_t>(x * 5 + y * 13 + 40);
            p[3] = static_cast<uint8_t>(x + y);
        }
    }
    return f;
}

// Mean absolute difference of the R, G, B bytes of two frames of one size.
inline double meanDifference(const Frame& a, const Frame& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.storage.size(); ++i) {
        // Alpha is left out. The bytes promote to int, so a difference may go negative before abs;
        // pixels (10, 20, 30) and (13, 20, 24) give (3 + 0 + 6) / 3 = 3.
        for (int c = 0; c < 3; ++c) sum += std::abs(a.bytes()[4 * i + c] - b.bytes()[4 * i + c]);
    }
    return sum / (3.0 * a.storage.size());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied because setenv may invalidate the pointer getenv returned.
        // hadOld_ tells a variable set to an empty string from one not set at all.
        if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    // Nested objects for one variable unwind correctly because scopes end in reverse order.
    ~ScopedEnv() {
        if (hadOld_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }
private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace kvrtest

#endif
