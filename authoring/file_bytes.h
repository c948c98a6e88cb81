// Whole-file reads and writes for the authoring writers and readers.
#ifndef KVR_AUTHORING_FILE_BYTES_H
#define KVR_AUTHORING_FILE_BYTES_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/data_file.h"

namespace kvrauthor {

// A file that could not be read or written, or bytes that are not a file of
// the expected kind.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `bytes` to `path`, replacing the file. Throws FormatError.
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Reads the whole file at `path`: only a regular file, opened without
// blocking, of at most `maxBytes` bytes (by default the most any object,
// scene or description file may hold). Throws FormatError, whose text names
// the file and the reason.
std::vector<uint8_t> readFileBytes(const std::string& path, size_t maxBytes = kvr::kMaxDataFileBytes);

// "PATH: REASON" for a data file that could not be read.
std::string dataFileMessage(const std::string& path, kvr::DataFileStatus status, size_t maxBytes);

}  // namespace kvrauthor

#endif
