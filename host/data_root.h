// The data tree the plug-ins read: HXHOME names it; unset or empty, the
// caller's default does. One rule for kvr, the studio and the adapters.
#ifndef KVR_HOST_DATA_ROOT_H
#define KVR_HOST_DATA_ROOT_H

#include <cstdlib>
#include <string>

namespace kvrhost {

// HXHOME when it is set and not empty, else null.
inline const char* dataRootFromEnvironment() {
    const char* value = std::getenv("HXHOME");
    return value != nullptr && *value != '\0' ? value : nullptr;
}

inline std::string dataRoot(const std::string& fallback) {
    const char* value = dataRootFromEnvironment();
    return value != nullptr ? std::string(value) : fallback;
}

// Puts `fallback` into HXHOME for the plug-ins when nothing is set there
// (the user's choice always wins); true when it did.
inline bool exportDataRoot(const std::string& fallback) {
    if (dataRootFromEnvironment() != nullptr) return false;
    ::setenv("HXHOME", fallback.c_str(), 1);
    return true;
}

}  // namespace kvrhost

#endif
