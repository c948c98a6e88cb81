// `kvr scene build` and `kvr scene dump`: the JSON scene description to
// object and scene files and back.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "authoring/description_build.h"
#include "host/data_root.h"
#include "tools/cli/subcommand.h"
#include "tools/job/paths.h"

namespace {

std::string defaultHxhome() { return kvrhost::dataRoot(kvrtool::defaultDataRoot()); }

const char* const kBuildHelp =
    "usage: kvr scene build [options] DESCRIPTION.json...\n"
    "\n"
    "Compiles scene and object descriptions (docs/scene-format.md) into binary\n"
    "files: a scene description NAME.json becomes SCENES/name.sce and its inline\n"
    "objects OBJECTS/<file>; an object description becomes OBJECTS/<file>.\n"
    "Nothing is written when any description has an error.\n"
    "\n"
    "options:\n"
    "  --hxhome DIR    data tree (default $HXHOME, else the build's): scenes go to\n"
    "                  DIR/programs/kvr/scenes, objects to DIR/programs/kvr/objects\n"
    "  --scenes DIR    directory for scene files instead\n"
    "  --objects DIR   directory for object files instead\n"
    "  --help          this text\n";

const char* const kDumpHelp =
    "usage: kvr scene dump [options] FILE\n"
    "\n"
    "Writes the description of an object file or a scene file as JSON. Building\n"
    "the description again gives the same bytes. A scene's objects are included\n"
    "when they are found in the objects directory.\n"
    "\n"
    "options:\n"
    "  --format current|old  scene file format (default: from the file size)\n"
    "  --hxhome DIR          objects are looked up in DIR/programs/kvr/objects\n"
    "  --objects DIR         objects directory instead (\"\" includes none)\n"
    "  -o FILE               write to FILE instead of standard output\n"
    "  --help                this text\n";

// Takes the value after an option; false (with a message) when missing.
bool optionValue(const std::vector<std::string>& args, size_t& i, std::string& value) {
    if (i + 1 >= args.size()) {
        std::fprintf(stderr, "kvr scene: %s needs a value\n", args[i].c_str());
        return false;
    }
    value = args[++i];
    return true;
}

int runBuild(const std::vector<std::string>& args) {
    std::string hxhome = defaultHxhome(), scenes, objects;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kBuildHelp, stdout);
            return 0;
        } else if (a == "--hxhome") {
            if (!optionValue(args, i, hxhome)) return 2;
        } else if (a == "--scenes") {
            if (!optionValue(args, i, scenes)) return 2;
        } else if (a == "--objects") {
            if (!optionValue(args, i, objects)) return 2;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kvr scene build: unknown option %s\n\n%s", a.c_str(), kBuildHelp);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs(kBuildHelp, stderr);
        return 2;
    }
    if (scenes.empty()) scenes = hxhome + "/programs/kvr/scenes";
    if (objects.empty()) objects = hxhome + "/programs/kvr/objects";
    try {
        kvrauthor::BuildSummary s = kvrauthor::buildDescriptions(files, scenes, objects);
        std::fprintf(stderr, "kvr scene build: %d scene files, %d object files\n", s.scenes, s.objects);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvr scene build: %s\n", e.what());
        return 1;
    }
    return 0;
}

int runDump(const std::vector<std::string>& args) {
    std::string hxhome = defaultHxhome(), output, file, formatName;
    std::optional<std::string> objects;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string value;
        if (a == "--help" || a == "-h") {
            std::fputs(kDumpHelp, stdout);
            return 0;
        } else if (a == "--hxhome") {
            if (!optionValue(args, i, hxhome)) return 2;
        } else if (a == "--objects") {
            if (!optionValue(args, i, value)) return 2;
            objects = value;
        } else if (a == "--format") {
            if (!optionValue(args, i, formatName)) return 2;
        } else if (a == "-o") {
            if (!optionValue(args, i, output)) return 2;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kvr scene dump: unknown option %s\n\n%s", a.c_str(), kDumpHelp);
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            std::fprintf(stderr, "kvr scene dump: one file at a time\n");
            return 2;
        }
    }
    if (file.empty()) {
        std::fputs(kDumpHelp, stderr);
        return 2;
    }
    std::optional<kvrauthor::SceneFormat> format;
    if (formatName == "current") format = kvrauthor::SceneFormat::current;
    else if (formatName == "old") format = kvrauthor::SceneFormat::old;
    else if (!formatName.empty()) {
        std::fprintf(stderr, "kvr scene dump: --format is current or old\n");
        return 2;
    }
    try {
        std::string text =
            kvrauthor::dumpFile(file, format, objects ? *objects : hxhome + "/programs/kvr/objects");
        if (output.empty()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else {
            kvrauthor::writeFileBytes(output, std::vector<uint8_t>(text.begin(), text.end()));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvr scene dump: %s\n", e.what());
        return 1;
    }
    return 0;
}

const bool registeredBuild = kvrtool::registerSubcommand(
    {"scene build", "compile scene descriptions (JSON) into scene and object files", runBuild});
const bool registeredDump = kvrtool::registerSubcommand(
    {"scene dump", "write a scene or object file as a JSON description", runDump});

}  // namespace
