/*
 * Reads binary PPM and PGM pictures into 8-bit RGB. readPnmFile loads a regular file of limited
 * size into memory and hands the bytes to parsePnm, which reads the header through a Cursor,
 * checks that the whole raster is present and then scales each sample. Failure gives an empty
 * optional and, where the caller passed an error string, a message with the byte offset, to which
 * readPnmFile adds the path. On success the error string is left as it was.
 */
#include "host/ppm_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvrhost {

namespace {

constexpr int kMaxSide = 32767;

// A read position in a byte buffer that never passes its end.
class Cursor {
public:
    // The buffer is borrowed and must outlive the cursor. peek() and next() do no check of their
    // own: callers test atEnd() or remaining() first, which also keeps the subtraction in
    // remaining() from wrapping.
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ >= size_; }
    uint8_t peek() const { return data_[pos_]; }
    uint8_t next() { return data_[pos_++]; }
    const uint8_t* here() const { return data_ + pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is false in each case, so a caller can report and return in one statement. A null
// `error` drops the message.
bool fail(std::string* error, size_t offset, const std::string& what) {
    if (error != nullptr) *error = "offset " + std::to_string(offset) + ": " + what;
    return false;
}

// Skips whitespace and '#' comments (to the end of their line) between
// header values; at least one separator must be there.
bool skipSeparators(Cursor& in, std::string* error) {
    const size_t start = in.offset();
    while (!in.atEnd()) {
        if (isSpace(in.peek())) {
            in.next();
        } else if (in.peek() == '#') {
            while (!in.atEnd() && in.peek() != '\n' && in.peek() != '\r') in.next();
        } else {
            break;
        }
    }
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
        // Tested after each digit, so a long run of digits cannot overflow: with a limit of 65535
        // the value never exceeds 655359 before it is refused.
        if (value > limit) return fail(error, start, std::string(name) + " above " + std::to_string(limit));
        ++digits;
    }
    if (digits == 0) return fail(error, start, std::string("expected the ") + name);
    if (value < 1) return fail(error, start, std::string(name) + " is 0");
    return true;
}

}  // namespace

std::optional<RgbPicture> parsePnm(const uint8_t* data, size_t size, std::string* error) {
    Cursor in(data, size);
    if (size < 2 || data[0] != 'P' || (data[1] != '6' && data[1] != '5')) {
        fail(error, 0, "not a binary PPM or PGM picture (magic P6 or P5)");
        return std::nullopt;
    }
    const bool grey = data[1] == '5';
    in.next();
    in.next();
    long width = 0, height = 0, maxval = 0;
    if (!skipSeparators(in, error) || !readNumber(in, "width", kMaxSide, width, error) ||
        !skipSeparators(in, error) || !readNumber(in, "height", kMaxSide, height, error) ||
        !skipSeparators(in, error) || !readNumber(in, "maxval", 65535, maxval, error)) {
        return std::nullopt;
    }
    // Exactly one byte is taken here, not a run as in skipSeparators, because the first raster
    // bytes may themselves have the value of a space or a '#'.
    if (in.atEnd() || !isSpace(in.peek())) {
        fail(error, in.offset(), "expected one whitespace byte before the raster");
        return std::nullopt;
    }
    in.next();

    const size_t channels = grey ? 1 : 3;
    // A maxval above 255 means two bytes a sample, so a 2 x 2 colour picture needs 12 bytes at
    // maxval 255 and 24 at 1023.
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    const size_t rasterBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * channels * sampleBytes;
    // Checked before the output is allocated, and it is what lets the loop below call next()
    // without testing for the end. Bytes after the raster are ignored.
    if (in.remaining() < rasterBytes) {
        fail(error, in.offset(),
             "raster truncated: " + std::to_string(rasterBytes) + " bytes needed, " +
                 std::to_string(in.remaining()) + " present");
        return std::nullopt;
    }

    RgbPicture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u);
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height) * channels;
    const unsigned long half = static_cast<unsigned long>(maxval) / 2;
    for (size_t i = 0; i < samples; ++i) {
        const size_t offset = in.offset();
        unsigned long v = in.next();
        // Two-byte samples have their high byte first.
        if (sampleBytes == 2) v = (v << 8) | in.next();
        // Without this a sample above maxval would scale past 255 and wrap in the cast.
        if (v > static_cast<unsigned long>(maxval)) {
            fail(error, offset, "sample " + std::to_string(v) + " above maxval " + std::to_string(maxval));
            return std::nullopt;
        }
        // Adding half of maxval rounds to nearest: 512 of 1023 gives (130560 + 511) / 1023 = 128,
        // where plain division would give 127.
        const uint8_t scaled = maxval == 255 ? static_cast<uint8_t>(v)
                                             : static_cast<uint8_t>((v * 255 + half) / static_cast<unsigned long>(maxval));
        // For grey, `i` counts pixels and each sample fills three bytes; for colour, `i` already
        // counts single channels.
        if (grey) {
            picture.rgb[3 * i] = picture.rgb[3 * i + 1] = picture.rgb[3 * i + 2] = scaled;
        } else {
            picture.rgb[i] = scaled;
        }
    }
    return picture;
}

std::optional<RgbPicture> readPnmFile(const std::string& path, std::string* error) {
    // O_NONBLOCK: opening a FIFO must not hang the host; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::vector<uint8_t> bytes;
    // Asked of the open descriptor, not the path, so the file that is checked is the one that is
    // read.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode)) {
        if (error) *error = path + ": not a regular file";
        ok = false;
    } else if (static_cast<unsigned long long>(st.st_size) > kMaxPictureFileBytes) {
        if (error) *error = path + ": larger than " + std::to_string(kMaxPictureFileBytes) + " bytes";
        ok = false;
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // read() may return fewer bytes than asked for, so it is repeated until the size seen by
        // fstat is reached. An interrupted call is tried again, and bytes added to the file
        // meanwhile are not read.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);  // a file that shrank while read parses as truncated
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    std::string why;
    std::optional<RgbPicture> picture = parsePnm(bytes.data(), bytes.size(), &why);
    // The final message has both parts, such as "a.ppm: offset 2: expected whitespace".
    if (!picture && error) *error = path + ": " + why;
    return picture;
}

}  // namespace kvrhost
