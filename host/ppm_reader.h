// Reading binary PPM (P6) and PGM (P5) pictures through a checked cursor.
#ifndef KVR_HOST_PPM_READER_H
#define KVR_HOST_PPM_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvrhost {

// An 8-bit RGB picture, 3 bytes per pixel (R, G, B), rows top to bottom.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Files larger than this are refused before they are read.
inline constexpr size_t kMaxPictureFileBytes = size_t{256} << 20;

// Parses one P6 or P5 picture from `data`. Sizes must be 1 .. 32767 (the
// host's image limit), maxval 1 .. 65535, every sample at most maxval and
// the raster complete; samples are scaled to 0 .. 255 with rounding. Bytes
// after the first picture are ignored. On failure: nothing, and `error`
// (when given) names the offset and what was wrong.
std::optional<RgbPicture> parsePnm(const uint8_t* data, size_t size, std::string* error = nullptr);

// Reads a regular file of at most kMaxPictureFileBytes and parses it.
std::optional<RgbPicture> readPnmFile(const std::string& path, std::string* error = nullptr);

}  // namespace kvrhost

#endif
