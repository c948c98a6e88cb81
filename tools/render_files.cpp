#include "tools/render_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/render_errors.h"

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

int nextSerial() {
    static int serial = 0;
    return ++serial;
}

// Why a path cannot be written, in the system's words.
std::string reason(int error) { return std::strerror(error); }

}  // namespace

std::string directoryOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

PendingFile::PendingFile(const std::string& target) : target_(target) {
    const fs::path t(target);
    const std::string directory = directoryOf(target);
    std::error_code error;
    if (!fs::is_directory(directory, error)) {
        throw Failure("cannot write " + target + ": the directory " + directory + " does not exist");
    }
    if (fs::is_directory(t, error)) throw Failure("cannot write " + target + ": it is a directory");
    // The extension stays last so that writers which choose a format by
    // the name still see it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + t.stem().string() + ".kvr-" + std::to_string(::getpid()) +
                                 "-" + std::to_string(nextSerial()) + t.extension().string();
        const std::string candidate = (fs::path(directory) / name).string();
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            temporary_ = candidate;
            return;
        }
        if (errno != EEXIST) throw Failure("cannot write " + target + ": " + reason(errno));
    }
    throw Failure("cannot write " + target + ": no free temporary name in " + directory);
}

PendingFile::~PendingFile() {
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void PendingFile::commit() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw Failure("cannot write " + target_ + ": " + reason(errno));
    }
    committed_ = true;
}

PendingDirectory::PendingDirectory(const std::string& targetDirectory) : target_(targetDirectory) {
    std::error_code error;
    if (!fs::is_directory(targetDirectory, error)) {
        throw Failure("cannot write into " + targetDirectory + ": it is not a directory");
    }
    std::string pattern = (fs::path(targetDirectory) / ".kvr-frames-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw Failure("cannot write into " + targetDirectory + ": " + reason(errno));
    }
    temporary_ = pattern;
}

PendingDirectory::~PendingDirectory() {
    std::error_code error;
    if (!temporary_.empty()) fs::remove_all(temporary_, error);
}

void PendingDirectory::commit() {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary_, error)) {
        const fs::path destination = fs::path(target_) / entry.path().filename();
        if (::rename(entry.path().c_str(), destination.c_str()) != 0) {
            throw Failure("cannot write " + destination.string() + ": " + reason(errno));
        }
    }
    if (error) throw Failure("cannot read " + temporary_ + ": " + error.message());
    committed_ = true;
}

ScratchDirectory::ScratchDirectory() {
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "kvr-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
        throw Failure("cannot create a scratch directory: " + reason(errno));
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code error;
    fs::remove_all(path_, error);
}

}  // namespace kvrtool
