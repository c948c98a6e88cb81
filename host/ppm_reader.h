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

// The most a picture header (magic, sizes, maxval and the comments between
// them) may take.
inline constexpr size_t kMaxPnmHeaderBytes = 65536;
// The largest frame an operator draws: a larger picture is refused by
// readPnmFile before its raster is read.
inline constexpr int kLargestFrameWidth = 3840;
inline constexpr int kLargestFrameHeight = 2160;

// What a P6 or P5 header says, and where its raster begins.
struct PnmHeader {
    bool grey = false;
    int width = 0;
    int height = 0;
    int maxval = 0;
    size_t rasterOffset = 0;
    size_t rasterBytes = 0;
};

// Parses the header at the start of `data`. Sizes must be 1 .. 32767 (the
// host's image limit) and maxval 1 .. 65535. On failure: nothing, and
// `error` (when given) names the offset and what was wrong.
std::optional<PnmHeader> parsePnmHeader(const uint8_t* data, size_t size, std::string* error = nullptr);

// Parses one P6 or P5 picture from `data`: the header as above, every
// sample at most maxval and the raster complete; samples are scaled to
// 0 .. 255 with rounding. Bytes after the first picture are ignored.
std::optional<RgbPicture> parsePnm(const uint8_t* data, size_t size, std::string* error = nullptr);

// Reads a picture from a regular file, opened without blocking: the header
// first (from at most kMaxPnmHeaderBytes), then, for a picture of at most
// kLargestFrameWidth x kLargestFrameHeight, its raster and nothing after
// it. On failure `error` is "PATH: REASON".
std::optional<RgbPicture> readPnmFile(const std::string& path, std::string* error = nullptr);

}  // namespace kvrhost

#endif
