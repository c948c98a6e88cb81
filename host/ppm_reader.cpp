/*
 * Turns binary PPM and PGM data into 8-bit RGB pictures. parsePnmHeader() walks the magic and
 * three numbers with a Cursor and works out where the raster starts and how long it is; parsePnm()
 * builds on it, then checks and scales each sample. readPnmFile() reads in two stages: a prefix
 * for the header, then the rest of the raster once the sizes are accepted. A failure returns
 * nothing and leaves the reason in the caller's string when one was given, with the path put in
 * front by the file reader.
 */
#include "host/ppm_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/data_file.h"

namespace kvrhost {

namespace {

constexpr int kMaxSide = 32767;

// A read position in a byte buffer that never passes its end.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ >= size_; }
    // Neither peek() nor next() tests for the end; the caller must first know from atEnd(),
    // remaining() or the size that a byte is left.
    uint8_t peek() const { return data_[pos_]; }
    uint8_t next() { return data_[pos_++]; }
    const uint8_t* here() const { return data_ + pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns false in every case, so that a bool helper can report and leave in one statement; a null
// `error` drops the text.
bool fail(std::string* error, size_t offset, const std::string& what) {
    if (error != nullptr) *error = "offset " + std::to_string(offset) + ": " + what;
    return false;
}

// Skips whitespace and '#' comments (to the end of their line) between
// header values; at least one separator must be there.
bool skipSeparators(Cursor& in, std::string* error) {
    const size_t start = in.offset();
    while (!in.atEnd()) {
        // A comment stops before its line end, which the next round skips as whitespace.
        if (isSpace(in.peek())) {
            in.next();
        } else if (in.peek() == '#') {
            while (!in.atEnd() && in.peek() != '\n' && in.peek() != '\r') in.next();
        } else {
            break;
        }
    }
    // A comment alone also moves the offset, so it counts as a separator.
    if (in.offset() == start) return fail(error, start, "expected whitespace");
    return true;
}

// A decimal header value in 1 .. limit.
bool readNumber(Cursor& in, const char* name, long limit, long& value, std::string* error) {
    const size_t start = in.offset();
    value = 0;
    int digits = 0;
    while (!in.atEnd() && in.peek() >= '0' && in.peek() <= '9') {
        value = value * 10 + (in.next() - '0');
        // Tested after each digit, so a long run of digits cannot overflow: with limit 65535 the
        // value never gets past 655359. Leading zeros are accepted, and 007 reads as 7.
        if (value > limit) return fail(error, start, std::string(name) + " above " + std::to_string(limit));
        ++digits;
    }
    if (digits == 0) return fail(error, start, std::string("expected the ") + name);
    if (value < 1) return fail(error, start, std::string(name) + " is 0");
    return true;
}

}  // namespace

std::optional<PnmHeader> parsePnmHeader(const uint8_t* data, size_t size, std::string* error) {
    Cursor in(data, size);
    // The size test comes first, so data shorter than the magic is never read.
    if (size < 2 || data[0] != 'P' || (data[1] != '6' && data[1] != '5')) {
        fail(error, 0, "not a binary PPM or PGM picture (magic P6 or P5)");
        return std::nullopt;
    }
    PnmHeader header;
    header.grey = data[1] == '5';
    in.next();
    in.next();
    long width = 0, height = 0, maxval = 0;
    // The chain stops at the first failure, so `error` describes the earliest problem.
    if (!skipSeparators(in, error) || !readNumber(in, "width", kMaxSide, width, error) ||
        !skipSeparators(in, error) || !readNumber(in, "height", kMaxSide, height, error) ||
        !skipSeparators(in, error) || !readNumber(in, "maxval", 65535, maxval, error)) {
        return std::nullopt;
    }
    // Just one byte is taken here, not a run of separators, because the raster's own first bytes
    // may look like whitespace or '#'. Needing that byte also rejects a maxval cut off by the end
    // of the data.
    if (in.atEnd() || !isSpace(in.peek())) {
        fail(error, in.offset(), "expected one whitespace byte before the raster");
        return std::nullopt;
    }
    in.next();
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    header.maxval = static_cast<int>(maxval);
    header.rasterOffset = in.offset();
    const size_t channels = header.grey ? 1 : 3;
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    // A 640 x 480 P6 picture with maxval 1023 needs 640 * 480 * 3 * 2 = 1843200 bytes.
    header.rasterBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * channels * sampleBytes;
    return header;
}

std::optional<RgbPicture> parsePnm(const uint8_t* data, size_t size, std::string* error) {
    const std::optional<PnmHeader> header = parsePnmHeader(data, size, error);
    if (!header) return std::nullopt;
    Cursor in(data, size);
    while (in.offset() < header->rasterOffset) in.next();
    // Checked before the picture is allocated, so large sizes in the header of a short buffer cost
    // no memory. It also lets the sample loop call next() without testing for the end.
    if (in.remaining() < header->rasterBytes) {
        fail(error, in.offset(),
             "raster truncated: " + std::to_string(header->rasterBytes) + " bytes needed, " +
                 std::to_string(in.remaining()) + " present");
        return std::nullopt;
    }

    const bool grey = header->grey;
    const size_t width = static_cast<size_t>(header->width);
    const size_t height = static_cast<size_t>(header->height);
    const unsigned long maxval = static_cast<unsigned long>(header->maxval);
    const size_t channels = grey ? 1 : 3;
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    RgbPicture picture;
    picture.width = header->width;
    picture.height = header->height;
    picture.rgb.resize(width * height * 3u);
    const size_t samples = width * height * channels;
    const unsigned long half = maxval / 2;
    for (size_t i = 0; i < samples; ++i) {
        // Taken before the read, so the message points at the sample's first byte.
        const size_t offset = in.offset();
        unsigned long v = in.next();
        // Two-byte samples have the high byte first: 2 then 0 gives 512.
        if (sampleBytes == 2) v = (v << 8) | in.next();
        if (v > maxval) {
            fail(error, offset, "sample " + std::to_string(v) + " above maxval " + std::to_string(maxval));
            return std::nullopt;
        }
        // Adding half of maxval rounds to nearest: 512 of 1023 gives (130560 + 511) / 1023 = 128.
        // The test above keeps the result within 255.
        const uint8_t scaled = maxval == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 255 + half) / maxval);
        if (grey) {
            // For grey, i counts pixels and each fills three bytes: sample 2 goes to 6, 7 and 8.
            // For colour, i counts samples and matches the output index.
            picture.rgb[3 * i] = picture.rgb[3 * i + 1] = picture.rgb[3 * i + 2] = scaled;
        } else {
            picture.rgb[i] = scaled;
        }
    }
    return picture;
}

namespace {

const char* openFailure(kvr::DataFileStatus status) {
    switch (status) {
        case kvr::DataFileStatus::missing: return "no such file";
        case kvr::DataFileStatus::notRegular: return "not a regular file (a directory, FIFO, device or socket)";
        case kvr::DataFileStatus::outOfMemory: return "out of memory";
        default: return "cannot be read (permission refused or read error)";
    }
}

// Fills `bytes` with the first `count` bytes of the open file; false (with
// `error` set) on a read error or when the file holds fewer.
bool readPrefix(int fd, size_t count, std::vector<uint8_t>& bytes, const std::string& path, std::string* error) {
    // Appends to what is already there, so a second call continues the first. `count` must not be
    // below the current size, and the descriptor must stand just after the bytes held.
    const size_t had = bytes.size();
    bytes.resize(count);
    size_t got = 0;
    if (kvr::readUpTo(fd, bytes.data() + had, count - had, &got) != kvr::DataFileStatus::ok) {
        if (error) *error = path + ": " + openFailure(kvr::DataFileStatus::unreadable);
        return false;
    }
    // A short read is not an error here: the buffer shrinks to what arrived, and the parser
    // reports what is lacking.
    bytes.resize(had + got);
    return true;
}

}  // namespace

std::optional<RgbPicture> readPnmFile(const std::string& path, std::string* error) {
    // Opened without blocking (a FIFO must not hang the host) and read only
    // when a regular file.
    kvr::DataFileStatus status;
    const int fd = kvr::openDataFile(path.c_str(), &status);
    if (fd < 0) {
        if (error) *error = path + ": " + openFailure(status);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        if (error) *error = path + ": " + openFailure(kvr::DataFileStatus::unreadable);
        return std::nullopt;
    }
    const size_t fileSize = static_cast<size_t>(st.st_size);

    // The header first, from at most kMaxPnmHeaderBytes: its sizes are
    // checked before the raster is read or anything is allocated for it.
    std::vector<uint8_t> bytes;
    if (!readPrefix(fd, std::min(fileSize, kMaxPnmHeaderBytes), bytes, path, error)) {
        ::close(fd);
        return std::nullopt;
    }
    // Kept apart from `error`, which may be null and needs the path in front.
    std::string why;
    const std::optional<PnmHeader> header = parsePnmHeader(bytes.data(), bytes.size(), &why);
    if (!header) {
        ::close(fd);
        if (error) {
            *error = bytes.size() == kMaxPnmHeaderBytes
                         ? path + ": no complete picture header in its first " + std::to_string(kMaxPnmHeaderBytes) +
                               " bytes (" + why + ")"
                         : path + ": " + why;
        }
        return std::nullopt;
    }
    // Tighter than the parser's 32767 per side; it bounds the raster at 3840 * 2160 * 3 * 2 =
    // 49766400 bytes.
    if (header->width > kLargestFrameWidth || header->height > kLargestFrameHeight) {
        ::close(fd);
        if (error) {
            *error = path + ": " + std::to_string(header->width) + " x " + std::to_string(header->height) +
                     " pixels, more than the largest frame " + std::to_string(kLargestFrameWidth) + " x " +
                     std::to_string(kLargestFrameHeight);
        }
        return std::nullopt;
    }
    // The picture ends with its raster; what follows is never read.
    const size_t pictureBytes = header->rasterOffset + header->rasterBytes;
    // A small picture may already be complete in the prefix. Otherwise the file size caps the
    // buffer, so a truncated file allocates no more than it holds and parsePnm() reports the
    // shortage.
    const bool read = pictureBytes <= bytes.size() || readPrefix(fd, std::min(pictureBytes, fileSize), bytes, path, error);
    ::close(fd);
    if (!read) return std::nullopt;
    std::optional<RgbPicture> picture = parsePnm(bytes.data(), bytes.size(), &why);
    if (!picture && error) *error = path + ": " + why;
    return picture;
}

}  // namespace kvrhost
