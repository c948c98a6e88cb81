// Output files that appear under their final name only when complete: a
// temporary name in the same directory, renamed at the end, removed when
// anything fails on the way.
#ifndef KVR_TOOLS_RENDER_FILES_H
#define KVR_TOOLS_RENDER_FILES_H

#include <string>

namespace kvrtool {

// Reserves ".<name>.kvr-<pid>-<n><extension>" beside `target` (created
// empty and exclusively, so that no other file is clobbered). Throws
// Failure with the reason when the directory cannot be written.
class PendingFile {
public:
    explicit PendingFile(const std::string& target);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return temporary_; }
    const std::string& target() const { return target_; }
    // Renames the temporary file to the target; throws Failure. Without
    // `replace` a target that exists by then is kept, and that is a Failure.
    void commit(bool replace = true);

private:
    std::string target_;
    std::string temporary_;
    int slot_ = -1;  // in the list a crash clears
    bool committed_ = false;
};

// A temporary directory beside `targetDirectory`'s files, for a picture
// sequence; commit() moves every file in it into `targetDirectory`.
class PendingDirectory {
public:
    explicit PendingDirectory(const std::string& targetDirectory);
    ~PendingDirectory();  // removes the directory and what is in it unless committed
    PendingDirectory(const PendingDirectory&) = delete;
    PendingDirectory& operator=(const PendingDirectory&) = delete;

    const std::string& path() const { return temporary_; }
    void commit(bool replace = true);

private:
    std::string target_;
    std::string temporary_;
    int slot_ = -1;
    bool committed_ = false;
};

// A private scratch directory under the system's temporary directory,
// removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A program that crashes (a fatal signal: abort, segmentation fault, ...)
// removes the temporary files and directories still pending, then dies
// of the same signal.
void removePendingOnCrash();

// True when the two names are one file (the second need not exist).
bool sameFile(const std::string& a, const std::string& b);

// The directory part of a path ("." for a bare name).
std::string directoryOf(const std::string& path);

}  // namespace kvrtool

#endif
