// Reading a data file (object, scene, preset, picture) safely: the file is
// opened without blocking and read only when it is a regular file, and
// never more than the caller's limit is read.
//
// A FIFO, a device or a socket given as a data file would otherwise block
// the open or the read for ever (a FIFO with no writer) or never end
// (/dev/zero); a directory has no bytes; a sparse or huge file would be
// read whole into memory. Each of these is a failed load with a reason the
// code around the plug-ins can put in words.
//
// The functions depend on no deliverable's parameters: the plug-ins, the
// reference host and the tools use the same ones.
#ifndef KVR_BASE_DATA_FILE_H
#define KVR_BASE_DATA_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kvr {

// The largest object or scene file any reader accepts. The formats could
// describe more, but no scene of the libraries comes near: the largest
// object the formats allow to be posed (kMaxObjectVertices vertices and
// their polygons) is a few megabytes.
inline constexpr size_t kMaxDataFileBytes = size_t{64} << 20;

enum class DataFileStatus {
    ok,
    missing,       // no such file, or a folder on its way is missing
    notRegular,    // a directory, FIFO, device or socket
    tooLarge,      // more bytes than the caller's limit
    unreadable,    // permission refused or a read error
    outOfMemory,
};

// A short reason in words, for messages: "is not a regular file".
inline const char* dataFileReason(DataFileStatus status) {
    switch (status) {
        case DataFileStatus::ok: return "was read";
        case DataFileStatus::missing: return "does not exist";
        case DataFileStatus::notRegular: return "is not a regular file";
        case DataFileStatus::tooLarge: return "is larger than its format can hold";
        case DataFileStatus::unreadable: return "cannot be read";
        case DataFileStatus::outOfMemory: return "does not fit in memory";
    }
    return "cannot be read";
}

inline DataFileStatus statusOfErrno(int error) {
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) return DataFileStatus::missing;
    if (error == ENOMEM) return DataFileStatus::outOfMemory;
    if (error == EISDIR) return DataFileStatus::notRegular;
    return DataFileStatus::unreadable;
}

// Opens `path` for reading when it is a regular file. A path that names
// anything else is refused from its status alone, without opening it:
// opening a device can act on it (a watchdog starts, a tape rewinds). The
// open itself uses O_NONBLOCK, so that a FIFO put in the file's place after
// that look still opens at once, and the type is checked once more on the
// open descriptor, which no other file can replace before it is read. The
// descriptor is returned in blocking mode (a regular file never blocks
// anyway); -1 on failure, with `*status` telling why.
inline int openDataFile(const char* path, DataFileStatus* status) {
    struct stat info;
    if (::stat(path, &info) != 0) {
        *status = statusOfErrno(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        *status = DataFileStatus::notRegular;
        return -1;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *status = statusOfErrno(errno);
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        *status = DataFileStatus::unreadable;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        *status = DataFileStatus::notRegular;
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *status = DataFileStatus::ok;
    return fd;
}

// openDataFile for a reader that uses only the start of a file: a file of
// more than `maxBytes` bytes is refused as tooLarge all the same.
inline int openDataFileWithin(const char* path, size_t maxBytes, DataFileStatus* status) {
    const int fd = openDataFile(path, status);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size < 0 || static_cast<uint64_t>(info.st_size) > maxBytes) {
        *status = DataFileStatus::tooLarge;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `count` bytes from `fd` into `buffer`, stopping early only
// at the end of the file; `*got` receives the number of bytes read. ok, or
// unreadable on a read error (`*got` then says how far it came).
inline DataFileStatus readUpTo(int fd, void* buffer, size_t count, size_t* got) {
    *got = 0;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    while (*got < count) {
        const ssize_t n = ::read(fd, bytes + *got, count - *got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return DataFileStatus::unreadable;
        }
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return DataFileStatus::ok;
}

// The same as a stdio stream ("rb"), for readers written with fread.
// Null on failure, with `*status` telling why.
inline std::FILE* openDataStream(const char* path, DataFileStatus* status) {
    const int fd = openDataFile(path, status);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        *status = DataFileStatus::outOfMemory;
        ::close(fd);
    }
    return file;
}

// Reads all of the file open at `fd` (from openDataFile; closed here,
// whatever the result) into a new allocation, freed by the caller with
// std::free; there is one spare byte after the data, so even an empty file
// gives a non-null pointer. A file of more than `maxBytes` bytes is refused
// as tooLarge before anything is read, and a file that grows while it is
// read is refused the same way: never more than maxBytes + 1 bytes are
// read. `maxBytes` must be below SIZE_MAX / 2.
inline DataFileStatus readOpenDataFile(int fd, size_t maxBytes, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return DataFileStatus::unreadable;
    }
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > maxBytes) {
        ::close(fd);
        return DataFileStatus::tooLarge;
    }
    // The reported size is a first guess; the loop reads what is there,
    // up to one byte past the limit to tell a file that grew.
    size_t capacity = static_cast<size_t>(info.st_size) + 1;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(capacity));
    if (buffer == nullptr) {
        ::close(fd);
        return DataFileStatus::outOfMemory;
    }
    size_t length = 0;
    for (;;) {
        if (length == capacity) {
            if (capacity > maxBytes) {
                std::free(buffer);
                ::close(fd);
                return DataFileStatus::tooLarge;
            }
            const size_t grown = capacity > (maxBytes + 1) / 2 ? maxBytes + 1 : capacity * 2;
            uint8_t* bigger = static_cast<uint8_t*>(std::realloc(buffer, grown));
            if (bigger == nullptr) {
                std::free(buffer);
                ::close(fd);
                return DataFileStatus::outOfMemory;
            }
            buffer = bigger;
            capacity = grown;
        }
        const ssize_t got = ::read(fd, buffer + length, capacity - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::free(buffer);
            ::close(fd);
            return DataFileStatus::unreadable;
        }
        if (got == 0) break;
        length += static_cast<size_t>(got);
    }
    ::close(fd);
    if (length > maxBytes) {
        std::free(buffer);
        return DataFileStatus::tooLarge;
    }
    *data = buffer;
    *size = length;
    return DataFileStatus::ok;
}

// openDataFile and readOpenDataFile in one.
inline DataFileStatus readDataFile(const char* path, size_t maxBytes, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    DataFileStatus status;
    const int fd = openDataFile(path, &status);
    if (fd < 0) return status;
    return readOpenDataFile(fd, maxBytes, data, size);
}

}  // namespace kvr

#endif
