/*
 * Works out paths from where the running library lies: the dynamic loader names the file that
 * holds this code, its folder is compared with the build's library folder, and the result picks
 * build-time paths or paths relative to the installed library.
 */
#include "frei0r/locations.h"

#include <dlfcn.h>

#include <cstdlib>

namespace kvrf0r {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string ownLibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownLibraryFolder), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return folderOf(info.dli_fname);
}

bool runsFromBuildTree() {
    const std::string folder = ownLibraryFolder();
    // An unknown folder counts as the build tree, since no installed path can be formed from it.
    return folder.empty() || folder == KVR_FREI0R_BUILD_LIBRARY_DIR;
}

std::string pluginToLoad(const std::string& name) {
    if (isSet("KVR_PLUGIN_DIR") || runsFromBuildTree()) return name;
    return ownLibraryFolder() + "/" + name + ".so";
}

std::string defaultSceneRoot() {
    if (runsFromBuildTree()) return KVR_DEFAULT_HXHOME;
    return ownLibraryFolder() + "/" + KVR_FREI0R_INSTALLED_DATA_FROM_LIBRARY;
}

}  // namespace kvrf0r
