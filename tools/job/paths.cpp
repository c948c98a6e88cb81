/*
 * Works out once whether the program runs from an installed tree and answers later questions from
 * that result. The build's folders stand unless both installed folders are found, so the two paths
 * change together or not at all.
 */
#include "tools/job/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

struct Layout {
    bool installed = false;
    std::string plugins, data;
};

// PREFIX from PREFIX/bin/kvr, the program's own path as the system gives it.
const Layout& layout() {
    // Filled on the first call and kept; folders made later are not noticed.
    static const Layout found = [] {
        Layout l;
        l.plugins = KVR_DEFAULT_PLUGIN_DIR;
        l.data = KVR_DEFAULT_HXHOME;
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/self/exe", error);
        if (error) return l;
        const fs::path prefix = program.parent_path().parent_path();
        const fs::path plugins = prefix / "lib" / "kvr";
        const fs::path data = prefix / "share" / "kvr";
        if (program.parent_path().filename() == "bin" && fs::is_directory(plugins, error) &&
            fs::is_directory(data, error)) {
            l.installed = true;
            l.plugins = plugins.string();
            l.data = data.string();
        }
        return l;
    }();
    return found;
}

}  // namespace

std::string defaultDataRoot() { return layout().data; }
bool runningInstalled() { return layout().installed; }

void useInstalledPlugins() {
    // The last argument, 0, leaves a value already in the environment alone.
    if (runningInstalled()) ::setenv("KVR_PLUGIN_DIR", layout().plugins.c_str(), 0);
}

}  // namespace kvrtool
