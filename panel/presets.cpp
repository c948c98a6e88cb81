#include "panel/presets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/data_file.h"
#include "panel/frame.h"
#include "panel/panels.h"

namespace kvr {

namespace {

constexpr int32_t kArchiveTitle = 299;
constexpr int32_t kArchiveLoad = 4;
constexpr int32_t kArchiveSave = 5;
constexpr int32_t kArchiveDelete = 6;

char presetDirectory[kPresetPathSize];
char presetPath[kPresetPathSize];
char presetName[kPresetNameSize];
FileRequest fileRequest;

constexpr size_t textLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// Builds HXHOME + the data directory + '/' in presetDirectory. False when
// HXHOME is unset or the result would not fit; the requester is then not
// opened at all rather than given a cut-off directory.
bool buildPresetDirectory() {
    const char* home = std::getenv("HXHOME");
    if (home == nullptr) return false;
    constexpr size_t dirLength = textLength(P.dataDirectory);
    const size_t homeLength = std::strlen(home);
    if (homeLength + dirLength + 2 > sizeof presetDirectory) return false;  // '/' and NUL
    std::memcpy(presetDirectory, home, homeLength);
    std::memcpy(presetDirectory + homeLength, P.dataDirectory, dirLength);
    presetDirectory[homeLength + dirLength] = '/';
    presetDirectory[homeLength + dirLength + 1] = '\0';
    return true;
}

}  // namespace

const char* choosePresetFile(uint32_t mode) {
    if (!buildPresetDirectory()) return nullptr;
    fileRequest = FileRequest{};
    fileRequest.directory = presetDirectory;
    fileRequest.mode = mode;
    presetPath[0] = '\0';
    fileRequest.path = presetPath;
    fileRequest.pathSize = kPresetPathSize;
    fileRequest.name = presetName;
    fileRequest.nameSize = kPresetNameSize;
    if (vreqFileRequest(&fileRequest) != 0 || fileRequest.status != 1) return nullptr;
    // Whatever the host wrote, the path ends inside its buffer.
    presetPath[kPresetPathSize - 1] = '\0';
    return presetPath;
}

// A short file replaces only the leading bytes; the rest of the block comes
// from the staging buffer (settingsBackup) as it was. No field is checked.
// The file is opened without blocking and read only when it is a regular
// file, and at most one byte more than a block is read: a longer file is
// no preset of this deliverable and is refused, as is a file that cannot
// be read; the settings then stay as they were.
void loadPreset() {
    const char* path = choosePresetFile(1);
    if (path == nullptr) return;
    DataFileStatus status;
    const int fd = openDataFile(path, &status);
    if (fd < 0) return;
    unsigned char bytes[P.settings.size + 1];
    size_t got = 0;
    status = readUpTo(fd, bytes, sizeof bytes, &got);
    ::close(fd);
    if (status != DataFileStatus::ok || got > P.settings.size) return;
    std::memcpy(settingsBackup, bytes, got);
    std::memcpy(settingsBlock, settingsBackup, P.settings.size);
}

void savePreset() {
    const char* path = choosePresetFile(2);
    if (path == nullptr) return;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return;
    (void)std::fwrite(settingsBlock, 1, P.settings.size, file);
    std::fclose(file);
}

// Asks the archive requester whether to load, save or delete a preset and
// does it.
void runPresetMenu() {
    void* strings = resLoadStrings("kvr2_ops");
    ArchiveRequest request{};
    request.title = resGetString(strings, kArchiveTitle);
    if (vreqArchivesRequest(&request) == 0) {
        switch (request.action) {
            case kArchiveLoad:
                loadPreset();
                break;
            case kArchiveSave:
                savePreset();
                break;
            case kArchiveDelete:
                if (const char* path = choosePresetFile(3)) (void)std::remove(path);
                break;
            default:
                break;
        }
    }
    resFreeStrings(strings);
}

}  // namespace kvr
