// hxtile: the texture library. Our preferences block holds the path of a
// picture file; the host loads it as a YCbCr image, tiles it over another
// image, and runs a scripted texture requester.
#include <cstring>

#include "host/host_state.h"
#include "host/ppm_reader.h"

namespace kvrhost {

bool writeTilePrefs(void* prefs, const std::string& path) {
    if (prefs == nullptr || path.size() >= kTilePrefsSize || path.find('\0') != std::string::npos) {
        return false;
    }
    std::memset(prefs, 0, kTilePrefsSize);
    std::memcpy(prefs, path.data(), path.size());
    return true;
}

std::optional<std::string> readTilePrefs(const void* prefs) {
    if (prefs == nullptr) return std::nullopt;
    const char* text = static_cast<const char*>(prefs);
    const void* end = std::memchr(text, '\0', kTilePrefsSize);
    if (end == nullptr || end == text) return std::nullopt;
    return std::string(text, static_cast<const char*>(end));
}

void scriptTileRequest(TileRequestAnswer answer) { detail::state().tileScript.push_back(std::move(answer)); }

TileRequestAnswer chooseTile(const std::string& path) {
    TileRequestAnswer answer;
    answer.kind = TileRequestAnswer::chosen;
    answer.prefs.assign(kTilePrefsSize, 0);
    writeTilePrefs(answer.prefs.data(), path);
    return answer;
}

int liveTileRequests() { return static_cast<int>(detail::state().tileRequests.size()); }

}  // namespace kvrhost

using namespace kvrhost;
using namespace kvrhost::detail;

namespace {

// A live, unaltered host image with a visible part, or null (reported).
HostImage* usableImage(FieldImage* image, const char* role) {
    HostImage* host = findImage(image);
    if (host == nullptr) {
        recordFault(std::string("txTileOpImagePrefs: the ") + role + " is not a host image");
        return nullptr;
    }
    if (!recordUnchanged(*host) || host->image.visibleWidth <= 0 || host->image.visibleHeight <= 0) {
        recordFault(std::string("txTileOpImagePrefs: the ") + role + " record was changed or is empty");
        return nullptr;
    }
    return host;
}

TileRequest* findRequest(void* request, const char* function) {
    auto it = state().tileRequests.find(request);
    if (it != state().tileRequests.end()) return it->second.get();
    recordFault(std::string(function) +
                (state().freedTileRequests.count(request) ? ": request already freed" : ": not a request handle"));
    return nullptr;
}

}  // namespace

// Loads the picture the preferences name as a new host image (YCbCr),
// or null when they name none or it cannot be read; each such refusal is
// recorded with its reason (refusals()).
KVR_HOST_API FieldImage* txGetOpImage(const void* tilePrefs, int32_t kind, int32_t flags) {
    FieldImage* image = nullptr;
    std::optional<std::string> path = readTilePrefs(tilePrefs);
    if (!path) recordRefusal("tile picture: the tile preferences name no picture file");
    if (path) {
        std::string error;
        if (std::optional<RgbPicture> picture = readPnmFile(*path, &error)) {
            image = createImage(picture->width, picture->height, 0, 0, picture->width,
                                picture->height, ImageOrigin::tile);
            if (image == nullptr) {
                recordRefusal("tile picture " + *path + ": no memory for its " + std::to_string(picture->width) +
                              " x " + std::to_string(picture->height) + " pixels");
            } else {
                const size_t count = static_cast<size_t>(picture->width) * picture->height;
                for (size_t i = 0; i < count; ++i) {
                    const uint8_t* rgb = &picture->rgb[3 * i];
                    const Ycbcr c = rgbToYcbcr(rgb[0], rgb[1], rgb[2]);
                    uint8_t* p = image->pixels + 4 * i;
                    p[0] = 0;
                    p[1] = c.cr;
                    p[2] = c.cb;
                    p[3] = c.y;
                }
            }
        } else {
            recordRefusal("tile picture " + error);
        }
    }
    recordCall("txGetOpImage", {kind, flags}, image ? findImage(image)->serial : 0);
    return image;
}

// Fills the visible part of `destination` with the visible part of
// `source` repeated from the top-left corner. Mode 4: plain rows of tiles;
// mode 12: every odd row of tiles is shifted right by half a tile width
// (rounded down). Other modes, and images the host does not own, are
// reported and change nothing.
KVR_HOST_API void txTileOpImagePrefs(FieldImage* destination, FieldImage* source,
                                     const void* tilePrefs, int32_t mode) {
    (void)tilePrefs;  // the picture is already loaded; the preferences add nothing here
    const int64_t destSerial = imageSerial(destination);
    const int64_t srcSerial = imageSerial(source);
    recordCall("txTileOpImagePrefs", {destSerial, srcSerial, mode}, 0);
    if (mode != 4 && mode != 12) {
        recordFault("txTileOpImagePrefs: unknown mode " + std::to_string(mode));
        return;
    }
    HostImage* dest = usableImage(destination, "destination");
    HostImage* src = usableImage(source, "source");
    if (dest == nullptr || src == nullptr) return;
    if (dest == src) {
        recordFault("txTileOpImagePrefs: destination and source are the same image");
        return;
    }
    const FieldImage& d = dest->image;
    const FieldImage& s = src->image;
    const int tileW = s.visibleWidth;
    const int tileH = s.visibleHeight;
    for (int y = 0; y < d.visibleHeight; ++y) {
        const int tileRow = y / tileH;
        const int sy = y % tileH;
        const int shift = (mode == 12 && tileRow % 2 == 1) ? tileW / 2 : 0;
        const uint8_t* srcRow = s.pixels + 4 * (static_cast<size_t>(sy + s.top) * s.allocatedWidth + s.left);
        uint8_t* destRow = d.pixels + 4 * (static_cast<size_t>(y + d.top) * d.allocatedWidth + d.left);
        for (int x = 0; x < d.visibleWidth; ++x) {
            const int sx = (x + tileW - shift) % tileW;
            std::memcpy(destRow + 4 * x, srcRow + 4 * sx, 4);
        }
    }
}

// A requester handle carrying the next scripted answer; null when the
// script says the allocation fails.
KVR_HOST_API void* txAllocRequest(int32_t flags) {
    HostState& s = state();
    TileRequestAnswer answer;
    if (s.tileScriptNext < s.tileScript.size()) answer = s.tileScript[s.tileScriptNext++];
    void* handle = nullptr;
    if (answer.kind != TileRequestAnswer::allocationFails) {
        auto request = std::make_unique<TileRequest>();
        request->answer = std::move(answer);
        handle = request.get();
        s.freedTileRequests.erase(handle);
        s.tileRequests.emplace(handle, std::move(request));
    }
    recordCall("txAllocRequest", {flags}, handle ? 1 : 0);
    return handle;
}

KVR_HOST_API void txSetPrefs(void* request, const void* tilePrefs) {
    recordCall("txSetPrefs", {}, 0);
    TileRequest* r = findRequest(request, "txSetPrefs");
    if (r == nullptr || tilePrefs == nullptr) return;
    std::memcpy(r->prefs, tilePrefs, kTilePrefsSize);
}

KVR_HOST_API void txSetTypes(void* request, int32_t types) {
    recordCall("txSetTypes", {types}, 0);
    if (TileRequest* r = findRequest(request, "txSetTypes")) r->types = types;
}

// Runs the requester: 0 when it ran (chosen or cancelled), -1 when the
// script says it fails.
KVR_HOST_API int32_t txRequest(void* request, int32_t flags) {
    TileRequest* r = findRequest(request, "txRequest");
    int32_t result = -1;
    if (r != nullptr) {
        r->status = 0;
        if (r->answer.kind == TileRequestAnswer::chosen) {
            std::memset(r->prefs, 0, kTilePrefsSize);
            std::memcpy(r->prefs, r->answer.prefs.data(), std::min(r->answer.prefs.size(), kTilePrefsSize));
            r->status = 1;
        }
        result = r->answer.kind == TileRequestAnswer::requestFails ? -1 : 0;
    }
    recordCall("txRequest", {flags}, result);
    return result;
}

// 1 when the user chose a picture, else 0.
KVR_HOST_API int32_t txGetStatus(void* request) {
    TileRequest* r = findRequest(request, "txGetStatus");
    const int32_t status = r ? r->status : 0;
    recordCall("txGetStatus", {}, status);
    return status;
}

// Copies at most `size` bytes (and at most the 112 of the block) of the
// request's preferences.
KVR_HOST_API void txGetPrefs(void* request, void* tilePrefs, int32_t size) {
    recordCall("txGetPrefs", {size}, 0);
    TileRequest* r = findRequest(request, "txGetPrefs");
    if (r == nullptr || tilePrefs == nullptr || size <= 0) return;
    std::memcpy(tilePrefs, r->prefs, std::min(static_cast<size_t>(size), kTilePrefsSize));
}

KVR_HOST_API void txFreeRequest(void* request) {
    recordCall("txFreeRequest", {}, 0);
    if (request == nullptr) return;
    if (findRequest(request, "txFreeRequest") == nullptr) return;
    state().tileRequests.erase(request);
    state().freedTileRequests.insert(request);
}
