// Loading a plug-in and driving it through its three entry points.
#ifndef KVR_HOST_PLUGIN_H
#define KVR_HOST_PLUGIN_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/host_api.h"

namespace kvrhost {

// A plug-in that could not be loaded or does not look like one.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The directory plug-ins are looked up in: $KVR_PLUGIN_DIR, else the build's.
std::string pluginDirectory();

// The file of a deliverable given by name ("KVR9", any case) or by a path
// (anything with a '/').
std::string pluginPath(const std::string& nameOrPath);

class Plugin {
public:
    // dlopen with RTLD_NOW | RTLD_LOCAL, then resolves the three entry
    // points and reads the descriptor once. Throws PluginError.
    static std::unique_ptr<Plugin> load(const std::string& nameOrPath);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }

    // Calls GetOperatorInfo (which resets the settings defaults).
    OperatorInfo* getOperatorInfo();
    // The descriptor as last returned by GetOperatorInfo.
    const OperatorInfo* descriptor() const { return info_; }
    // The address of a symbol the library exports, or null.
    void* symbolAddress(const char* symbol) const;
    // The value of a descriptor tag number (0x4F504500 + n), or 0 when absent.
    uintptr_t descriptorValue(uint32_t tagNumber) const;

    unsigned char* settings() const;
    uint32_t settingsSize() const;
    ChoiceEntry* qualityChoice() const;
    int qualityChoiceCount() const;

    int32_t action(OperatorContext& context);
    // One action with an otherwise empty context (scale 1/1); openControl
    // is the action that presses one of the host-side controls.
    int32_t action(kvrabi::Action action);
    int32_t openControl(kvrabi::Control control);
    // Any action code and sub-code, also those the contract does not name.
    int32_t rawAction(uint16_t action, uint16_t subCode = 0);
    char* strupr(char* text);

private:
    Plugin() = default;
    void* handle_ = nullptr;
    std::string path_;
    std::string name_;
    OperatorInfo* (*getInfo_)() = nullptr;
    int32_t (*operatorAction_)(OperatorContext*) = nullptr;
    char* (*strupr_)(char*) = nullptr;
    OperatorInfo* info_ = nullptr;
};

}  // namespace kvrhost

#endif
