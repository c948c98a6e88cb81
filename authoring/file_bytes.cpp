// Whole-file reads and writes.
#include "authoring/file_bytes.h"

#include <fstream>
#include <iterator>

namespace kvrauthor {

// Moves whole files between disk and byte vectors in binary mode, reporting failures as
// FormatError with the path.
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open ends here too, since it leaves the stream failed and write then does nothing.
    if (!out) throw FormatError("cannot write " + path);
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FormatError("cannot open " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FormatError("cannot read " + path);
    return bytes;
}

}  // namespace kvrauthor
