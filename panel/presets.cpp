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

constexpr size_t textLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// Builds HXHOME + the data directory + '/' in `directory`. False when
// HXHOME is unset or the result would not fit; the requester is then not
// opened at all rather than given a cut-off directory.
bool buildPresetDirectory(char (&directory)[kPresetPathSize]) {
    const char* home = std::getenv("HXHOME");
    if (home == nullptr) return false;
    constexpr size_t dirLength = textLength(P.dataDirectory);
    const size_t homeLength = std::strlen(home);
    if (homeLength + dirLength + 2 > sizeof directory) return false;  // '/' and NUL
    std::memcpy(directory, home, homeLength);
    std::memcpy(directory + homeLength, P.dataDirectory, dirLength);
    directory[homeLength + dirLength] = '/';
    directory[homeLength + dirLength + 1] = '\0';
    return true;
}

}  // namespace

const char* choosePresetFile(PresetFiles& files, kvrabi::FileMode mode) {
    if (!buildPresetDirectory(files.directory)) return nullptr;
    FileRequest& request = files.request;
    request = FileRequest{};
    request.directory = files.directory;
    request.mode = kvrabi::code(mode);
    files.path[0] = '\0';
    request.path = files.path;
    request.pathSize = kPresetPathSize;
    request.name = files.name;
    request.nameSize = kPresetNameSize;
    if (vreqFileRequest(&request) != 0 || request.status != 1) return nullptr;
    // Whatever the host wrote, the path ends inside its buffer.
    files.path[kPresetPathSize - 1] = '\0';
    return files.path;
}

// A short file replaces only the leading bytes; the rest of the block comes
// from the staging buffer (the settings backup) as it was. No field is checked.
// The file is opened without blocking and read only when it is a regular
// file, and at most one byte more than a block is read: a longer file is
// no preset of this deliverable and is refused, as is a file that cannot
// be read; the settings then stay as they were.
void loadPreset(PanelState& state) {
    const char* path = choosePresetFile(state.presets, kvrabi::FileMode::load);
    if (path == nullptr) return;
    DataFileStatus status;
    const int fd = openDataFile(path, &status);
    if (fd < 0) return;
    unsigned char bytes[P.settings.size + 1];
    size_t got = 0;
    status = readUpTo(fd, bytes, sizeof bytes, &got);
    ::close(fd);
    if (status != DataFileStatus::ok || got > P.settings.size) return;
    std::memcpy(state.settingsBackup, bytes, got);
    std::memcpy(settingsBlock, state.settingsBackup, P.settings.size);
}

void savePreset(PanelState& state) {
    const char* path = choosePresetFile(state.presets, kvrabi::FileMode::save);
    if (path == nullptr) return;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return;
    (void)std::fwrite(settingsBlock, 1, P.settings.size, file);
    std::fclose(file);
}

// Asks the archive requester whether to load, save or delete a preset and
// does it.
void runPresetMenu(PanelState& state) {
    void* strings = resLoadStrings("kvr2_ops");
    ArchiveRequest request{};
    request.title = resGetString(strings, kArchiveTitle);
    if (vreqArchivesRequest(&request) == 0) {
        using kvrabi::ArchiveAction;
        switch (static_cast<ArchiveAction>(request.action)) {
            case ArchiveAction::load:
                loadPreset(state);
                break;
            case ArchiveAction::save:
                savePreset(state);
                break;
            case ArchiveAction::remove:
                if (const char* path = choosePresetFile(state.presets, kvrabi::FileMode::remove)) (void)std::remove(path);
                break;
            default:
                break;
        }
    }
    resFreeStrings(strings);
}

}  // namespace kvr
