/*
 * Packs files one after another into a tar stream: for each, a 512-byte header, its bytes, and
 * zeros up to the next 512-byte boundary. writeTar runs the loop, and header builds each block
 * with octal filling the numeric fields. Because the header holds the size and goes out before the
 * data, the size is taken first and compared with the bytes copied afterwards.
 */
#include "tools/studio/tar_writer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/job/command_errors.h"

namespace kvrstudio {

namespace fs = std::filesystem;

namespace {

// An octal field of `width` bytes: digits, then a NUL.
void octal(char* field, size_t width, uint64_t value) {
    // With a width of 8, 0644 becomes "0000644" and the NUL.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

std::array<char, 512> header(const std::string& name, uint64_t size) {
    std::array<char, 512> h{};
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 99));
    octal(h.data() + 100, 8, 0644);
    octal(h.data() + 108, 8, 0);
    octal(h.data() + 116, 8, 0);
    octal(h.data() + 124, 12, size);
    octal(h.data() + 136, 12, 0);
    h[156] = '0';
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
    // The checksum counts its own field as eight spaces, so they go in before the sum is taken;
    // the six digits and NUL written afterwards leave the last space standing.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    return h;
}

}  // namespace

void writeTar(const std::string& path, const std::vector<std::string>& files, const std::string& folder) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw kvrtool::Failure("cannot write " + path);
    std::vector<char> buffer(1 << 16);
    for (const std::string& file : files) {
        const std::string name = folder + "/" + fs::path(file).filename().string();
        if (name.size() > 99) throw kvrtool::Failure("the name " + name + " is too long for the archive");
        std::ifstream in(file, std::ios::binary);
        std::error_code error;
        const uint64_t size = fs::file_size(file, error);
        if (!in || error) throw kvrtool::Failure("cannot read " + file);
        const std::array<char, 512> h = header(name, size);
        out.write(h.data(), h.size());
        uint64_t copied = 0;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            out.write(buffer.data(), in.gcount());
            copied += static_cast<uint64_t>(in.gcount());
        }
        if (copied != size) throw kvrtool::Failure(file + " changed while it was archived");
        const std::array<char, 512> padding{};
        // A file of 1000 bytes needs 24 zeros; the outer % 512 makes it none for 1024 bytes
        // instead of a whole block.
        out.write(padding.data(), static_cast<std::streamsize>((512 - size % 512) % 512));
    }
    const std::array<char, 1024> end{};
    out.write(end.data(), end.size());
    // Closing flushes the buffer, so a late write error shows in the test below.
    out.close();
    if (!out) throw kvrtool::Failure("cannot write " + path);
}

}  // namespace kvrstudio
