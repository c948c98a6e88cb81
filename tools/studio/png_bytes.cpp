/*
 * Builds a PNG in memory from an RGB frame: the rows are filtered, compressed as one stream, and
 * wrapped in the header, data and end chunks. The chunk writers append to a string, so the order
 * of the calls is the order in the file.
 */
#include "tools/studio/png_bytes.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "tools/job/command_errors.h"

namespace kvrstudio {

namespace {

// PNG numbers are stored high byte first: 640 becomes 00 00 02 80.
void putWord(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers type and data, hence `start` after
// the length and size + 4.
void putChunk(std::string& out, const char type[4], const uint8_t* data, size_t size) {
    putWord(out, static_cast<uint32_t>(size));
    const size_t start = out.size();
    out.append(type, 4);
    if (size > 0) out.append(reinterpret_cast<const char*>(data), size);
    const uint32_t crc = static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(size + 4)));
    putWord(out, crc);
}

}  // namespace

std::string pngBytes(const kvrmedia::RgbFrame& frame) {
    const size_t stride = static_cast<size_t>(frame.width) * 3;
    if (frame.width <= 0 || frame.height <= 0 || frame.rgb.size() != stride * static_cast<size_t>(frame.height)) {
        throw kvrtool::Failure("a picture of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                               " pixels cannot be shown");
    }
    // Each row: the filter byte 1, then every byte less the one a pixel
    // to its left (modulo 256).
    std::vector<uint8_t> rows((stride + 1) * static_cast<size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* in = frame.at(0, y);
        uint8_t* out = rows.data() + (stride + 1) * static_cast<size_t>(y);
        out[0] = 1;
        // Pixels (10, 20, 30) and (12, 20, 29) become 10, 20, 30, 2, 0, 255; the first pixel has
        // no left neighbour and subtracts 0.
        for (size_t i = 0; i < stride; ++i) out[1 + i] = static_cast<uint8_t>(in[i] - (i >= 3 ? in[i - 3] : 0));
    }
    uLongf packedSize = ::compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    // On entry packedSize is the room available, on return the bytes used, so the data chunk takes
    // it and not packed.size().
    if (::compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_SPEED) != Z_OK) {
        throw kvrtool::Failure("the picture could not be compressed");
    }
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putWord(header, static_cast<uint32_t>(frame.width));
    putWord(header, static_cast<uint32_t>(frame.height));
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, standard filters, no interlace
    putChunk(out, "IHDR", reinterpret_cast<const uint8_t*>(header.data()), header.size());
    putChunk(out, "IDAT", packed.data(), packedSize);
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace kvrstudio
