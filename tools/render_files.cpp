#include "tools/render_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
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

// The temporary files and directories pending, for a crash to remove.
// Filled and cleared by the thread that makes the outputs; read by the
// signal handler, which only calls async-signal-safe functions.
constexpr int kSlots = 16;
struct PendingSlot {
    // A fixed buffer, not a std::string, so the handler can read it without touching the heap.
    char path[4096];
    volatile sig_atomic_t kind;  // 0 free, 1 file, 2 directory
};
PendingSlot pendingSlots[kSlots];

// Returns -1 when the path does not fit or every slot is taken. The output still works then: its
// destructor removes it, and only the clean-up after a crash is lost.
int reserveSlot(const std::string& path, int kind) {
    if (path.size() >= sizeof pendingSlots[0].path) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (pendingSlots[i].kind != 0) continue;
        std::memcpy(pendingSlots[i].path, path.c_str(), path.size() + 1);
        // Set last, since a non-zero kind is what tells the handler to use the path.
        pendingSlots[i].kind = kind;
        return i;
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot >= 0) pendingSlots[slot].kind = 0;
}

// Empties and removes a directory with system calls alone.
void removeDirectoryNow(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        while (true) {
            // The raw call is used because opendir() and readdir() may allocate, which a signal
            // handler must not do. It returns the bytes filled in, 0 at the end and a negative
            // number on error.
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name
                unsigned short length = 0;
                // Copied out rather than read through a cast pointer. The length sits at 8 + 8 =
                // 16 and the name at 16 + 2 + 1 = 19.
                std::memcpy(&length, buffer + at + 16, sizeof length);
                const char* name = buffer + at + 19;
                // Skips "." and ".." but not other names with a leading dot, such as ".a".
                if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
                    ::unlinkat(fd, name, 0);
                }
                at += length;
            }
        }
        ::close(fd);
    }
    ::rmdir(path);
}

extern "C" void removePendingAndDie(int signal) {
    for (PendingSlot& slot : pendingSlots) {
        if (slot.kind == 1) ::unlink(slot.path);
        if (slot.kind == 2) removeDirectoryNow(slot.path);
        slot.kind = 0;
    }
    // The default action is put back before raising, so the exit status still shows the signal.
    // The signal is blocked while its handler runs, so the raised one takes effect on return.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    ::raise(signal);
}

// rename() that keeps an existing target unless `replace`.
int renameInto(const char* from, const char* to, bool replace) {
    if (replace) return ::rename(from, to);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // Other errors, EEXIST among them, go back to the caller in errno; only a missing flag or
    // system call leads to the fallback.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link fails on an existing name.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

// The process id in a temporary's name, when the name is one of this
// program's temporaries: ".<stem>.kvr-<pid>-<n><ext>" (a file),
// ".kvr-<pid>-frames-XXXXXX" (a directory, beside outputs) or
// "kvr-<pid>-<purpose>-XXXXXX" (a directory, in the temporary root).
std::optional<long> temporaryOwner(const std::string& name, bool directory, bool inTemporaryRoot) {
    static const std::regex file(R"(^\..+\.kvr-([0-9]{1,9})-[0-9]{1,9}(\.[A-Za-z0-9]{1,8})?$)");
    static const std::regex frames(R"(^\.kvr-([0-9]{1,9})-frames-[A-Za-z0-9]{6}$)");
    static const std::regex scratch(R"(^kvr-([0-9]{1,9})-(scratch|studio)-[A-Za-z0-9]{6}$)");
    std::smatch match;
    const std::regex& pattern = inTemporaryRoot ? scratch : directory ? frames : file;
    if (!std::regex_match(name, match, pattern)) return std::nullopt;
    return std::stol(match[1].str());
}

bool processRuns(long pid) {
    if (pid <= 0) return true;  // never a real owner: kept
    if (pid == ::getpid()) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::string temporaryRoot() {
    std::error_code error;
    const fs::path root = fs::temp_directory_path(error);
    return error ? std::string("/tmp") : root.string();
}

void removeStaleTemporaries(const std::string& directory) {
    static std::mutex lock;
    static std::set<std::string> swept;
    std::error_code error;
    const std::string key = fs::weakly_canonical(fs::absolute(directory, error), error).string();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!swept.insert(key).second) return;
    }
    const bool inTemporaryRoot = key == fs::weakly_canonical(temporaryRoot(), error).string();
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        struct stat info;
        if (::lstat(it->path().c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
        const bool isDirectory = S_ISDIR(info.st_mode);
        if (!isDirectory && !S_ISREG(info.st_mode)) continue;
        if (inTemporaryRoot && !isDirectory) continue;
        const std::optional<long> owner = temporaryOwner(name, isDirectory, inTemporaryRoot);
        if (!owner || processRuns(*owner)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

MadeDirectories::MadeDirectories(const std::string& path) {
    std::error_code error;
    std::vector<fs::path> missing;
    for (fs::path at = fs::absolute(path, error).lexically_normal(); !at.empty(); at = at.parent_path()) {
        if (at.filename().empty()) {  // "out/" ends in an empty name
            at = at.parent_path();
            if (at.empty()) break;
        }
        if (fs::exists(at, error)) break;
        missing.push_back(at);
        if (at == at.root_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, error) && error) {
            throw Failure("cannot make the directory " + it->string() + ": " + error.message());
        }
        made_.insert(made_.begin(), it->string());
    }
}

MadeDirectories::~MadeDirectories() {
    for (const std::string& directory : made_) {
        if (::rmdir(directory.c_str()) != 0) break;  // not empty: kept, and so are the ones above
    }
}

void removePendingOnCrash() {
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    // The default action returns as soon as the handler starts, so the same fault inside the
    // handler ends the program instead of entering it again.
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Existing files are compared by identity, so two links to one file count as the same.
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    // With a name that does not exist yet only the paths can be compared: made absolute and
    // normalised, "./a.png" and "a.png" are equal.
    const fs::path x = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, error), error);
    return x == y;
}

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
    removeStaleTemporaries(directory);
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
            slot_ = reserveSlot(temporary_, 1);
            return;
        }
        if (errno != EEXIST) throw Failure("cannot write " + target + ": " + reason(errno));
    }
    throw Failure("cannot write " + target + ": no free temporary name in " + directory);
}

PendingFile::~PendingFile() {
    // A failed commit() leaves committed_ false, so the temporary file is removed then too.
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    releaseSlot(slot_);
}

void PendingFile::commit(bool replace) {
    if (renameInto(temporary_.c_str(), target_.c_str(), replace) != 0) {
        if (errno == EEXIST) {
            throw Failure("cannot write " + target_ + ": it was made by something else meanwhile and is kept "
                          "(-y replaces it)");
        }
        throw Failure("cannot write " + target_ + ": " + reason(errno));
    }
    committed_ = true;
    releaseSlot(slot_);
    // Forgotten here so that the destructor cannot free a slot that a later output has taken
    // meanwhile.
    slot_ = -1;
}

PendingDirectory::PendingDirectory(const std::string& targetDirectory) : target_(targetDirectory) {
    std::error_code error;
    if (!fs::is_directory(targetDirectory, error)) {
        throw Failure("cannot write into " + targetDirectory + ": it is not a directory");
    }
    removeStaleTemporaries(targetDirectory);
    std::string pattern =
        (fs::path(targetDirectory) / (".kvr-" + std::to_string(::getpid()) + "-frames-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw Failure("cannot write into " + targetDirectory + ": " + reason(errno));
    }
    temporary_ = pattern;
    slot_ = reserveSlot(temporary_, 2);
}

PendingDirectory::~PendingDirectory() {
    std::error_code error;
    // Runs after a commit as well; the files have been renamed away by then and only the directory
    // is left.
    if (!temporary_.empty()) fs::remove_all(temporary_, error);
    releaseSlot(slot_);
}

void PendingDirectory::commit(bool replace) {
    std::error_code error;
    // Files move one at a time, so those moved before a failure stay in the target while the rest
    // go with the temporary directory.
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary_, error)) {
        const fs::path destination = fs::path(target_) / entry.path().filename();
        if (renameInto(entry.path().c_str(), destination.c_str(), replace) != 0) {
            if (errno == EEXIST) {
                throw Failure("cannot write " + destination.string() +
                              ": it was made by something else meanwhile and is kept (-y replaces it)");
            }
            throw Failure("cannot write " + destination.string() + ": " + reason(errno));
        }
    }
    // Set when the directory could not be opened, in which case the loop ran over nothing.
    if (error) throw Failure("cannot write into " + target_ + ": " + error.message());
    committed_ = true;
}

ScratchDirectory::ScratchDirectory(const std::string& purpose) {
    const std::string root = temporaryRoot();
    removeStaleTemporaries(root);
    std::string pattern =
        (fs::path(root) / ("kvr-" + std::to_string(::getpid()) + "-" + purpose + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw Failure("cannot create a scratch directory: " + reason(errno));
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code error;
    fs::remove_all(path_, error);
}

}  // namespace kvrtool
