#include "operator/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deliverables/scene_files.h"

namespace kvr {

bool buildHomePath(char* buffer, size_t size, const char* tail) {
    if (size == 0) return false;
    buffer[0] = '\0';
    const char* home = std::getenv("HXHOME");
    if (home == nullptr) return false;
    const int written = std::snprintf(buffer, size, "%s%s", home, tail);
    if (written < 0 || static_cast<size_t>(written) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

bool buildScenePath(char* buffer, size_t size, const char* sceneTemplate, int32_t number) {
    if (size == 0) return false;
    buffer[0] = '\0';
    // Two digits hold the scene numbers 1 to 99; anything else would either
    // not fit them or name no scene, so it is refused, not written.
    if (!sceneNumberNamesFile(number)) return false;
    if (std::strlen(sceneTemplate) < kSceneDigitsFromEnd) return false;
    if (!buildHomePath(buffer, size, sceneTemplate)) return false;
    if (!writeSceneNumber(buffer, std::strlen(buffer), number)) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace kvr
