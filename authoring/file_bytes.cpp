// Whole-file reads and writes.
#include "authoring/file_bytes.h"

#include <cstdlib>
#include <fstream>

#include "base/data_file.h"

namespace kvrauthor {

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Opening with trunc empties an existing file at once, so its old content is gone even if the
    // write below fails.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and makes the write do nothing, so this
    // one test covers both steps.
    if (!out) throw FormatError("cannot write " + path);
}

std::string dataFileMessage(const std::string& path, kvr::DataFileStatus status, size_t maxBytes) {
    std::string message = path + ": ";
    switch (status) {
        case kvr::DataFileStatus::ok: return message + "was read";
        case kvr::DataFileStatus::missing: return message + "no such file";
        case kvr::DataFileStatus::notRegular:
            return message + "not a regular file (a directory, FIFO, device or socket)";
        case kvr::DataFileStatus::tooLarge:
            return message + "larger than " + std::to_string(maxBytes) + " bytes, the most this file may hold";
        case kvr::DataFileStatus::unreadable: return message + "cannot be read (permission or read error)";
        case kvr::DataFileStatus::outOfMemory: return message + "does not fit in memory";
    }
    // Reached only by a status value outside the cases above; the caller still gets a usable
    // sentence.
    return message + "cannot be read";
}

std::vector<uint8_t> readFileBytes(const std::string& path, size_t maxBytes) {
    uint8_t* data = nullptr;
    size_t size = 0;
    const kvr::DataFileStatus status = kvr::readDataFile(path.c_str(), maxBytes, &data, &size);
    if (status != kvr::DataFileStatus::ok) throw FormatError(dataFileMessage(path, status, maxBytes));
    std::vector<uint8_t> bytes;
    // No object owns the buffer, so if the vector cannot allocate its copy, the handler must free
    // the buffer before the exception goes on.
    try {
        bytes.assign(data, data + size);
    } catch (...) {
        std::free(data);
        throw;
    }
    std::free(data);
    return bytes;
}

}  // namespace kvrauthor
