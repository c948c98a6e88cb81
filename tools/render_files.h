// Output files that appear under their final name only when complete: a
// temporary name in the same directory, renamed at the end, removed when
// anything fails on the way.
#ifndef KVR_TOOLS_RENDER_FILES_H
#define KVR_TOOLS_RENDER_FILES_H

#include <string>
#include <vector>

namespace kvrtool {

// Reserves ".<name>.kvr-<pid>-<n><extension>" beside `target` (created
// empty and exclusively, so that no other file is clobbered). Throws
// Failure with the reason when the directory cannot be written. Stale
// temporaries of dead processes in that directory are removed first.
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

// A temporary directory ".kvr-<pid>-frames-XXXXXX" beside
// `targetDirectory`'s files, for a picture sequence; commit() moves every
// file in it into `targetDirectory`.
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

// A private scratch directory "kvr-<pid>-<purpose>-XXXXXX" under the
// system's temporary directory, removed with everything in it at the end.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& purpose = "scratch");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A directory made for an output with the missing folders on its way;
// unless keep() is called they are removed again, deepest first, as long
// as they are empty (a failed run leaves no folder it made itself).
class MadeDirectories {
public:
    // Throws Failure with the reason when the directory cannot be made.
    explicit MadeDirectories(const std::string& path);
    ~MadeDirectories();
    MadeDirectories(const MadeDirectories&) = delete;
    MadeDirectories& operator=(const MadeDirectories&) = delete;
    void keep() { made_.clear(); }

private:
    std::vector<std::string> made_;  // deepest first
};

// Temporaries are named with the process id that made them
// ("kvr-<pid>-"), so that a later run can tell the ones a process left
// when it was killed (kill -9, out of memory): this removes, in
// `directory`, every temporary of this program's kinds whose process no
// longer runs and which belongs to this user. Once per directory and
// process; errors are ignored.
void removeStaleTemporaries(const std::string& directory);
// The system's temporary directory, where scratch directories go.
std::string temporaryRoot();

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
