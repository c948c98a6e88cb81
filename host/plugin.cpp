/*
 * Finds, opens and drives a plug-in library through its exported entry points. load() turns a name
 * into a path, opens the file, resolves the entry points and checks the descriptor, so a caller
 * gets either a loaded Plugin or a PluginError. The descriptor is an array of tag and value pairs
 * closed by tag 0, and the settings and quality accessors look their entries up in it through
 * descriptorValue(). The action calls end in the plug-in's OperatorAction, with a context passed
 * by address.
 */
#include "host/plugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <sys/stat.h>

#include "deliverables/catalogue.h"

namespace kvrhost {

namespace {

// Added to a short tag number: descriptorValue(0x09) looks for tag 0x4F504509.
constexpr uintptr_t kTagBase = 0x4F504500u;
// A descriptor longer than this has lost its end marker.
constexpr int kMaxDescriptorPairs = 64;

// True when the pairs end with tag 0 within kMaxDescriptorPairs.
bool descriptorEnds(const OperatorInfo* info) {
    for (int i = 0; i < kMaxDescriptorPairs; ++i) {
        if (info[i].tag == 0) return true;
    }
    return false;
}

}  // namespace

std::string pluginDirectory() {
    const char* dir = std::getenv("KVR_PLUGIN_DIR");
    // An empty variable counts as unset.
    if (dir != nullptr && *dir != '\0') return dir;
    return KVR_DEFAULT_PLUGIN_DIR;
}

std::string pluginPath(const std::string& nameOrPath) {
    if (nameOrPath.find('/') != std::string::npos) return nameOrPath;
    if (const kvr::DeliverableParams* known = kvr::findDeliverable(nameOrPath)) {
        return pluginDirectory() + "/" + known->name + ".so";
    }
    throw PluginError("unknown deliverable '" + nameOrPath + "' (known: " + kvr::catalogueNames() +
                      ", or a path to a .so)");
}

std::unique_ptr<Plugin> Plugin::load(const std::string& nameOrPath) {
    // Owned from here on, so each throw below also runs the destructor, which closes the library
    // if it was opened.
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->path_ = pluginPath(nameOrPath);
    struct stat st {};
    if (::stat(plugin->path_.c_str(), &st) != 0) {
        throw PluginError("cannot load plug-in " + plugin->path_ + ": no such file");
    }
    // RTLD_NOW makes unresolved functions fail here and not in the middle of an action; RTLD_LOCAL
    // keeps this plug-in's symbols from resolving those of libraries loaded later.
    plugin->handle_ = ::dlopen(plugin->path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin->handle_ == nullptr) {
        const char* why = ::dlerror();
        throw PluginError("cannot load plug-in " + plugin->path_ + ": " + (why ? why : "unknown error"));
    }
    plugin->getInfo_ =
        reinterpret_cast<OperatorInfo* (*)()>(::dlsym(plugin->handle_, "GetOperatorInfo"));
    plugin->operatorAction_ =
        reinterpret_cast<int32_t (*)(OperatorContext*)>(::dlsym(plugin->handle_, "OperatorAction"));
    plugin->strupr_ = reinterpret_cast<char* (*)(char*)>(::dlsym(plugin->handle_, "strupr"));
    if (plugin->getInfo_ == nullptr || plugin->operatorAction_ == nullptr ||
        plugin->strupr_ == nullptr) {
        throw PluginError(plugin->path_ +
                          " is not a transition operator: it lacks GetOperatorInfo, "
                          "OperatorAction or strupr");
    }
    plugin->info_ = plugin->getInfo_();
    // The order matters: descriptorValue() reads info_, so the null and end marker tests come
    // first. Tag 0x09 must be present because settings() and settingsSize() follow its value as a
    // pointer.
    if (plugin->info_ == nullptr || !descriptorEnds(plugin->info_) ||
        plugin->descriptorValue(0x09) == 0) {
        throw PluginError(plugin->path_ + " returned no usable descriptor");
    }
    const std::string file = plugin->path_.substr(plugin->path_.find_last_of('/') + 1);
    // KVR9.so becomes KVR9; a file named just .so keeps its whole name.
    plugin->name_ = file.size() > 3 && file.ends_with(".so") ? file.substr(0, file.size() - 3) : file;
    return plugin;
}

Plugin::~Plugin() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

OperatorInfo* Plugin::getOperatorInfo() {
    OperatorInfo* info = getInfo_();
    // A null or unended answer still goes back to the caller, but info_ stays on the earlier
    // descriptor.
    if (info != nullptr && descriptorEnds(info)) info_ = info;
    return info;
}

void* Plugin::symbolAddress(const char* symbol) const { return ::dlsym(handle_, symbol); }

uintptr_t Plugin::descriptorValue(uint32_t tagNumber) const {
    for (int i = 0; i < kMaxDescriptorPairs && info_[i].tag != 0; ++i) {
        // The first matching pair wins. A stored value of 0 looks the same as an absent tag.
        if (info_[i].tag == kTagBase + tagNumber) return info_[i].value;
    }
    return 0;
}

unsigned char* Plugin::settings() const {
    auto* entry = reinterpret_cast<SettingsEntry*>(descriptorValue(0x09));
    return static_cast<unsigned char*>(entry->block);
}

uint32_t Plugin::settingsSize() const {
    return reinterpret_cast<SettingsEntry*>(descriptorValue(0x09))->size;
}

ChoiceEntry* Plugin::qualityChoice() const {
    return reinterpret_cast<ChoiceEntry*>(descriptorValue(0x06));
}

int Plugin::qualityChoiceCount() const {
    const ChoiceEntry* choice = qualityChoice();
    if (choice == nullptr || choice->choices == nullptr) return 0;
    // The list ends with a 0 that is not counted: 10, 20, 0 gives 2.
    int n = 0;
    while (choice->choices[n] != 0) ++n;
    return n;
}

int32_t Plugin::action(OperatorContext& context) { return operatorAction_(&context); }

int32_t Plugin::action(kvrabi::Action actionCode) { return rawAction(kvrabi::code(actionCode)); }

int32_t Plugin::openControl(kvrabi::Control control) {
    return rawAction(kvrabi::code(kvrabi::Action::openControl), kvrabi::code(control));
}

int32_t Plugin::rawAction(uint16_t actionCode, uint16_t subCode) {
    // Gone when the call returns, so the plug-in must not keep its address.
    OperatorContext context{};
    context.action = actionCode;
    context.subCode = subCode;
    context.scaleNum = 1;
    context.scaleDen = 1;
    return operatorAction_(&context);
}

char* Plugin::strupr(char* text) { return strupr_(text); }

}  // namespace kvrhost
