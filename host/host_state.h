// The reference host's process-wide state, shared by its source files.
// Not part of the host's interface: tests and tools use host/host.h.
#ifndef KVR_HOST_HOST_STATE_H
#define KVR_HOST_HOST_STATE_H

#include <cstdint>
#include <map>
#include <thread>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host.h"

#define KVR_HOST_API extern "C" __attribute__((visibility("default")))

namespace kvrhost::detail {

inline constexpr int kMaxImageSide = 32767;  // FieldImage sizes are 16-bit signed

// Where a host image came from.
enum class ImageOrigin { allocated, field, tile, hostScene };

// A host image: the record the operator sees and the storage behind it.
// `image` comes first so that its address is the record's.
struct HostImage {
    FieldImage image{};
    FieldImage original{};    // the record as handed out
    std::vector<uint8_t> storage;
    ImageOrigin origin = ImageOrigin::allocated;
    int64_t serial = 0;
    int32_t source = -1;      // for fields: 0 or 1
    uint32_t fieldIndex = 0;  // for fields: the index it was handed out for
};

struct TileRequest {
    uint8_t prefs[kTilePrefsSize] = {};
    int32_t types = 0;
    int32_t status = 0;
    TileRequestAnswer answer;
};

struct HostState {
    // Clips and fields.
    std::optional<Clip> clips[2];
    std::optional<std::pair<int, int>> fieldSize;
    FieldMargins margins;
    std::set<std::pair<int32_t, uint32_t>> failingFields;
    int32_t putFieldResult = 0;
    int32_t previewResult = 0;
    std::vector<PutField> putFields;
    std::vector<int32_t> previewCalls;

    // Images.
    std::unordered_map<const FieldImage*, std::unique_ptr<HostImage>> images;
    std::set<const FieldImage*> freedImages;
    int64_t nextSerial = 1;
    int allocCalls = 0;
    std::set<int> failingAllocCalls;

    // Journal.
    std::vector<LogEntry> journal;
    FILE* journalEcho = nullptr;

    // Texture library.
    std::vector<TileRequestAnswer> tileScript;
    size_t tileScriptNext = 0;
    std::unordered_map<void*, std::unique_ptr<TileRequest>> tileRequests;
    std::set<void*> freedTileRequests;

    // Host project scenes.
    std::map<int32_t, Clip> hostScenes;
    std::vector<int32_t> sceneRequesterScript;
    size_t sceneRequesterNext = 0;
    int32_t hostVersion = 697;

    std::vector<HostCall> calls;
    std::vector<std::string> faults;
    std::vector<std::string> refusals;
    // How often reset() has run; kept across it, so that a record of
    // positions in the journal knows when they no longer hold.
    uint64_t resets = 0;
};

HostState& state();

void recordCall(const char* function, std::vector<int64_t> args, int64_t result);
void recordFault(std::string text);
// A refusal of data the plug-in asked the host to use (see refusals()).
void recordRefusal(std::string text);

// Creates a host image of allocated size width x height (visible part at
// (left, top), visibleWidth x visibleHeight). Null when the
// storage cannot be had. Preconditions: sizes within 1 .. 32767 and the
// visible part inside the allocated one. Every byte starts as `fill`.
FieldImage* createImage(int width, int height, int left, int top, int visibleWidth,
                        int visibleHeight, ImageOrigin origin, uint8_t fill = 0);
// A new host image holding `picture` inside the host's field margins.
FieldImage* lendPicture(const YcbcrImage& picture, ImageOrigin origin);
// The same for a picture the host has no further use for: without field
// margins its pixels become the image's storage instead of being copied.
FieldImage* lendPicture(YcbcrImage&& picture, ImageOrigin origin);
HostImage* findImage(const FieldImage* image);
// Takes a live image back into the host's ownership and releases it.
void releaseImage(const FieldImage* image);
void releaseAllImages();

// True when the visible part of `image` lies inside its allocated pixels.
bool geometryValid(const FieldImage& image);
// True when the record of a host image still says what the host handed out.
bool recordUnchanged(const HostImage& host);

}  // namespace kvrhost::detail

#endif
