#include "operator/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvr {

char scenePath[kPathBufferSize];
char objectsPath[kPathBufferSize];
char dataPath[kPathBufferSize];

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
    if (number < 1 || number > 99) return false;
    const size_t templateLength = std::strlen(sceneTemplate);
    constexpr size_t kDigitsFromEnd = 6;  // "NN.sce"
    if (templateLength < kDigitsFromEnd) return false;
    if (!buildHomePath(buffer, size, sceneTemplate)) return false;
    const size_t digits = std::strlen(buffer) - kDigitsFromEnd;
    buffer[digits] = static_cast<char>('0' + number / 10);
    buffer[digits + 1] = static_cast<char>('0' + number % 10);
    return true;
}

}  // namespace kvr
