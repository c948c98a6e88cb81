/*
 * Gives the fuzz targets a private data tree on disk and one way to report a failure. The first
 * request for a tree creates a temporary base directory and builds all three trees in it, linking
 * to the sample library where a target only reads and making empty directories where it writes. An
 * exit handler removes the base again. Checks end in finding, which prints the host's recorded
 * faults and aborts, so callers need no error path of their own.
 */
#include "fuzz/fuzz_support.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"

namespace kvrfuzz {

namespace {

// A fresh directory for this process (a crashed run leaves its own behind,
// which a later process with the same number must not trip over).
const std::string& baseDirectory() {
    static const std::string base = [] {
        const char* work = std::getenv("KVR_FUZZ_WORK");
        std::string pattern = std::string(work != nullptr && work[0] != '\0' ? work : "/tmp") +
                              "/kvrfuzz-XXXXXX";
        // mkdtemp fills in the X's in place, so afterwards `pattern` holds the name of the
        // directory really made.
        if (::mkdtemp(pattern.data()) == nullptr) finding("cannot create the work directory", errno);
        return pattern;
    }();
    return base;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    // Returning 0 keeps the walk going even if one entry cannot be removed.
    std::remove(path);
    return 0;
}

// FTW_DEPTH visits a directory's contents before the directory, which must be empty to be removed.
// FTW_PHYS does not follow links; without it the walk would delete the sample library's own files.
void removeBase() { nftw(baseDirectory().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

void makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) finding("cannot create", errno);
}

void linkOrMake(const std::string& path, const std::string& linkTo, bool link) {
    if (!link) {
        makeDirectory(path);
    } else if (::symlink(linkTo.c_str(), path.c_str()) != 0) {
        finding("cannot link the fuzz data tree", errno);
    }
}

DataTree makeTree(const std::string& root, TreeKind kind) {
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
        // dataTree has built the base directory's static string before this registration, so at
        // exit the handler runs before that string is destroyed.
        std::atexit(removeBase);
        cleanupRegistered = true;
    }
    for (const char* part : {"", "/programs", "/programs/kvr"}) makeDirectory(root + part);
    DataTree tree{root, root + "/programs/kvr/scenes", root + "/programs/kvr/objects"};
    const std::string library = KVR_FUZZ_SAMPLE_HOME "/programs/kvr";
    // The library tree links both directories, sceneScratch links only the objects, and scratch
    // links neither. Writing into a linked directory would change the samples themselves.
    linkOrMake(tree.scenes, library + "/scenes", kind == TreeKind::library);
    linkOrMake(tree.objects, library + "/objects", kind != TreeKind::scratch);
    return tree;
}

}  // namespace

const DataTree& dataTree(TreeKind kind) {
    const std::string& base = baseDirectory();
    static const DataTree library = makeTree(base + "/library", TreeKind::library);
    static const DataTree scratch = makeTree(base + "/scratch", TreeKind::scratch);
    static const DataTree sceneScratch = makeTree(base + "/scenes", TreeKind::sceneScratch);
    switch (kind) {
        case TreeKind::library: return library;
        case TreeKind::scratch: return scratch;
        default: return sceneScratch;
    }
}

void useHome(const std::string& root) { ::setenv("HXHOME", root.c_str(), 1); }

void writeFile(const std::string& path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) finding("cannot write a fixture file", errno);
    // An empty input may come with a null pointer, so fwrite is skipped and the file is left
    // empty.
    if (size != 0 && std::fwrite(data, 1, size, file) != size) finding("short write", errno);
    std::fclose(file);
}

void finding(const char* what, long detail) {
    std::fprintf(stderr, "kvrfuzz: %s (%ld)\n", what, detail);
    for (const std::string& fault : kvrhost::hostFaults()) {
        std::fprintf(stderr, "  host fault: %s\n", fault.c_str());
    }
    std::fflush(stderr);
    // abort skips the exit handlers, so the work directory stays on disk after a finding.
    std::abort();
}

void checkHostClean() {
    // A tile picture the preferences name but the host cannot read is a
    // fault of the data, which the host records too; it is not the
    // operator's.
    for (const std::string& fault : kvrhost::hostFaults()) {
        if (fault.rfind("txGetOpImage: ", 0) != 0) finding("the host noticed a contract fault");
    }
    for (const kvrhost::PutField& put : kvrhost::putFields()) {
        if (!put.marginsIntact) finding("a field was written outside its visible part", put.fieldIndex);
    }
}

OperatorContext context(uint16_t action, uint16_t subCode, uint32_t flags, uint32_t fieldCount,
                        uint32_t fieldIndex, int16_t scaleNum, int16_t scaleDen) {
    // Value-initialised, so members not set below are zero rather than leftovers from the stack.
    OperatorContext c{};
    c.action = action;
    c.subCode = subCode;
    c.flags = flags;
    c.fieldCount = fieldCount;
    c.fieldIndex = fieldIndex;
    c.scaleNum = scaleNum;
    c.scaleDen = scaleDen;
    return c;
}

}  // namespace kvrfuzz
