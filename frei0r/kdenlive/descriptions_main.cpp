// Writes Kdenlive's descriptions of the six adapters (kvr9.xml ...), or
// with --native of the six native MLT transitions (kvr9_mlt.xml ...), into
// the folder given on the command line. Run by the build.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "deliverables/catalogue.h"
#include "frei0r/kdenlive/description.h"

namespace {

// Writes `text` to `path` through a temporary file renamed into place, so
// a failed run never leaves a half-written description.
bool writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "kvr_kdenlive_descriptions: cannot write %s: %s\n", temporary.c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "kvr_kdenlive_descriptions: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage =
        "usage: kvr_kdenlive_descriptions [--native] FOLDER\n"
        "Writes Kdenlive's descriptions of the frei0r adapters (kvr9.xml ...) into FOLDER,\n"
        "which must exist: a transitions/ folder where Kdenlive looks for compositions.\n"
        "With --native, those of the native MLT transitions (kvr9_mlt.xml ...) instead.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    const bool native = argc == 3 && std::strcmp(argv[1], "--native") == 0;
    if (argc != 2 && !native) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string folder = argv[argc - 1];
    for (const kvr::DeliverableParams* params : kvr::kCatalogue) {
        std::string lower = params->name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string path = folder + "/" + (native ? lower + "_mlt.xml" : kvrf0r::kdenliveFileName(*params));
        const std::string text =
            native ? kvrf0r::kdenliveDescription(*params, {lower, std::string(params->name) + " 3-D transitions", false})
                   : kvrf0r::kdenliveDescription(*params);
        if (!writeFile(path, text)) return 1;
    }
    return 0;
}
