/*
 * Reads the start of a file, tries one small parser after another on those bytes, and compares the
 * size found with the caller's limits. A parser returns nothing when the signature is not its own,
 * and a 0 x 0 header when the signature fits but no size can be read. checkPictureSize depends on
 * that difference: it lets the first case pass and refuses the second. checkOpenedSize applies the
 * same limits to a size the caller already knows.
 */
#include "tools/job/picture_size.h"

#include <cstring>
#include <vector>

#include "base/data_file.h"
#include "tools/job/command_errors.h"

namespace kvrtool {

namespace {

constexpr size_t kHeaderBytes = 64 * 1024;

// Gives an empty vector when the file cannot be opened; the parsers' length tests then turn it
// down.
std::vector<uint8_t> firstBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    kvr::DataFileStatus status;
    const int fd = kvr::openDataFile(path.c_str(), &status);
    if (fd < 0) return bytes;
    bytes.resize(kHeaderBytes);
    size_t length = 0;
    // One read may return less than was asked for, so it goes on until the buffer is full or the
    // file ends. A signal only repeats the read; another error keeps the bytes read so far.
    while (length < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + length, bytes.size() - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<size_t>(got);
    }
    ::close(fd);
    // Cut to what was read, so that size() bounds the parsers and the zero filling is never taken
    // for file data.
    bytes.resize(length);
    return bytes;
}

// Each byte is widened to uint32_t before its shift; a plain int would overflow for a first byte
// of 0x80 or more.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
int32_t le32(const uint8_t* p) { return static_cast<int32_t>(le16(p) | le16(p + 2) << 16); }

std::optional<PictureHeader> png(const std::vector<uint8_t>& b) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type
    // and 4 for each side.
    if (b.size() < 24 || std::memcmp(b.data(), kSignature, 8) != 0) return std::nullopt;
    // The first chunk is IHDR: width and height, big-endian.
    if (std::memcmp(b.data() + 12, "IHDR", 4) != 0) return PictureHeader{"PNG", 0, 0};
    return PictureHeader{"PNG", be32(b.data() + 16), be32(b.data() + 20)};
}

// Walks from segment to segment by their lengths until a frame header turns up. A broken chain, or
// one that runs past the bytes read, ends as a JPEG without a size.
std::optional<PictureHeader> jpeg(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b[0] != 0xff || b[1] != 0xd8) return std::nullopt;
    // Markers up to the first start of frame (SOF0 .. SOF15 but DHT, JPG, DAC).
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xff) return PictureHeader{"JPEG", 0, 0};
        const uint8_t marker = b[at + 1];
        // A marker may be preceded by extra 0xff bytes; one step forward makes the next of them
        // the possible start.
        if (marker == 0xff) {
            ++at;
            continue;
        }
        const size_t length = be16(b.data() + at + 2);
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // The sides end 9 bytes after the marker's start, which is more than the loop's own
            // test for 4 guarantees.
            if (at + 9 > b.size()) break;
            // Height comes before width here. For a marker at 20, the height is at 25 and the
            // width at 27.
            return PictureHeader{"JPEG", be16(b.data() + at + 7), be16(b.data() + at + 5)};
        }
        // The length counts its own two bytes, so a smaller value cannot be true. A length of 16
        // at position 2 leads to 20, the 2 extra being the marker.
        if (length < 2) return PictureHeader{"JPEG", 0, 0};
        at += 2 + length;
    }
    return PictureHeader{"JPEG", 0, 0};
}

std::optional<PictureHeader> gif(const std::vector<uint8_t>& b) {
    if (b.size() < 10 || (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0)) {
        return std::nullopt;
    }
    return PictureHeader{"GIF", le16(b.data() + 6), le16(b.data() + 8)};
}

std::optional<PictureHeader> bmp(const std::vector<uint8_t>& b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    // BMP sides are signed, and a negative height means rows stored from the top. Held in 64 bits,
    // even the lowest 32-bit value can be negated without overflow.
    const int64_t width = le32(b.data() + 18), height = le32(b.data() + 22);
    return PictureHeader{"BMP", width < 0 ? -width : width, height < 0 ? -height : height};
}

// Binary PPM (P6) and PGM (P5): width and height as decimal words, with
// '#' comments between them.
std::optional<PictureHeader> pnm(const std::vector<uint8_t>& b) {
    if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return std::nullopt;
    const char* format = b[1] == '6' ? "PPM" : "PGM";
    size_t at = 2;
    int64_t sides[2] = {0, 0};
    for (int64_t& side : sides) {
        // Blanks and comments may alternate, so after each comment the blanks are skipped again.
        // The extra test for a zero byte is needed because strchr also matches the string's own
        // terminator.
        for (;;) {
            while (at < b.size() && std::strchr(" \t\r\n\v\f", b[at]) != nullptr && b[at] != '\0') ++at;
            if (at < b.size() && b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= b.size() || b[at] < '0' || b[at] > '9') return PictureHeader{format, 0, 0};
        while (at < b.size() && b[at] >= '0' && b[at] <= '9') {
            side = side * 10 + (b[at] - '0');
            // The cap also keeps the next multiplication by ten well inside 64 bits, however many
            // digits follow.
            if (side > (int64_t{1} << 40)) side = int64_t{1} << 40;  // far too large either way
            ++at;
        }
    }
    return PictureHeader{format, sides[0], sides[1]};
}

}  // namespace

std::optional<PictureHeader> readPictureHeader(const std::string& path) {
    const std::vector<uint8_t> bytes = firstBytes(path);
    // The signatures exclude one another, so at most one parser answers and their order does not
    // change the result.
    for (auto reader : {png, jpeg, gif, bmp, pnm}) {
        if (std::optional<PictureHeader> header = reader(bytes)) return header;
    }
    return std::nullopt;
}

// The limits are inclusive: a picture of exactly maxWidth x maxHeight passes. A file that is no
// known picture, or cannot be read, passes too.
void checkPictureSize(const std::string& path, const std::string& what, int64_t maxWidth, int64_t maxHeight) {
    const std::optional<PictureHeader> header = readPictureHeader(path);
    if (!header) return;
    if (header->width <= 0 || header->height <= 0) {
        throw Failure(what + " is a " + header->format + " file whose header gives no picture size");
    }
    if (header->width > maxWidth || header->height > maxHeight) {
        throw Failure(what + " is a " + header->format + " picture of " + std::to_string(header->width) + " x " +
                      std::to_string(header->height) + " pixels, more than the " + std::to_string(maxWidth) +
                      " x " + std::to_string(maxHeight) + " it may have; scale it down first");
    }
}

void checkOpenedSize(const std::string& what, int64_t width, int64_t height, int64_t maxWidth, int64_t maxHeight) {
    if (width > maxWidth || height > maxHeight) {
        throw Failure(what + " has " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, more than the " + std::to_string(maxWidth) + " x " + std::to_string(maxHeight) +
                      " it may have; scale it down first");
    }
}

}  // namespace kvrtool
