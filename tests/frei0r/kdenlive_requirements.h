// What the editor tests need installed beyond the programs themselves,
// checked before a test starts one so that a missing piece fails the test
// at once and by name instead of showing as a time-out: MLT's modules (melt
// and kdenlive_render read and write clips and projects through them) and
// Kdenlive's frei0r effects (without them Kdenlive stops at a start-up
// dialog and never opens the project).
#ifndef KVR_TESTS_FREI0R_KDENLIVE_REQUIREMENTS_H
#define KVR_TESTS_FREI0R_KDENLIVE_REQUIREMENTS_H

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "process.h"
#include "temp_folder.h"

namespace kvrtest {

// The system's frei0r folders, in the order MLT 7 searches them (with the
// multiarch folder some distributions use; Debian's is /usr/lib/frei0r-1).
inline const std::vector<std::string>& systemFrei0rFolders() {
    static const std::vector<std::string> folders = {
        "/usr/lib/frei0r-1", "/usr/lib64/frei0r-1", "/opt/local/lib/frei0r-1", "/usr/local/lib/frei0r-1",
        "/usr/lib/x86_64-linux-gnu/frei0r-1"};
    return folders;
}

// "" when some system frei0r folder holds a plug-in, else what is missing.
inline std::string missingFrei0rEffects() {
    for (const std::string& folder : systemFrei0rFolders()) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".so") return "";
        }
    }
    std::string searched;
    for (const std::string& folder : systemFrei0rFolders()) searched += (searched.empty() ? "" : ", ") + folder;
    return "Kdenlive's frei0r effects are not installed (Debian package frei0r-plugins; no plug-in in " +
           searched + "): Kdenlive would stop at its start-up dialog \"Missing package: Frei0r effects\"";
}

// "" when `melt` runs and lists the modules the tests use (FFmpeg's
// producer and consumer, MLT XML, the frei0r module with the adapters of
// `adapterFolder` on FREI0R_PATH), else what is missing.
inline std::string missingMeltModules(const std::string& melt, const std::string& adapterFolder) {
    const TempFolder folder("kvrmeltcheck");
    const std::vector<std::string> env = {"FREI0R_PATH=" + adapterFolder};
    struct Need {
        const char* kind;
        const char* service;
        const char* what;
    };
    const Need needs[] = {{"producers", "avformat", "its FFmpeg producer (module avformat)"},
                          {"consumers", "avformat", "its FFmpeg consumer (module avformat)"},
                          {"producers", "xml", "its MLT XML producer (module xml)"},
                          {"transitions", "frei0r.", "its frei0r module"}};
    std::string missing;
    for (const Need& need : needs) {
        const ProcessRun run = runProcess({melt, "-query", need.kind}, env, folder.string(), 30);
        if (run.timedOut || run.status != 0) {
            return "melt -query " + std::string(need.kind) + " failed (status " + std::to_string(run.status) +
                   (run.timedOut ? ", timed out" : "") + "): " + run.err;
        }
        if (run.out.find("  - " + std::string(need.service)) == std::string::npos) {
            missing += (missing.empty() ? "" : ", ") + std::string(need.what);
        }
    }
    if (missing.empty()) return "";
    return "melt lacks " + missing + " (MLT's modules: Debian package libmlt7, which melt depends on; " +
           "the frei0r module lists the adapters of " + adapterFolder + ")";
}

}  // namespace kvrtest

#endif
