// `kvr scene build` and `kvr scene dump`: the JSON scene description to
// object and scene files and back.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "authoring/description_build.h"
#include "host/data_root.h"
#include "tools/cli/subcommand.h"
#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/options.h"
#include "tools/job/paths.h"

namespace {

using namespace kvrtool;

// Settles the paths and the format for two commands and leaves the conversion itself to kvrauthor.
// build and dump run alike: parse, answer --help, check the inputs, then find the data root and
// the directories below it. A directory option replaces just its own directory, while --hxhome
// moves those that were not given. Errors leave both as exceptions and are dealt with in the
// wrappers runBuild and runDump.
std::string defaultHxhome() { return kvrhost::dataRoot(kvrtool::defaultDataRoot()); }

void printBuildHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr scene build [options] DESCRIPTION.json...\n"
                 "\n"
                 "Compiles scene and object descriptions (docs/scene-format.md) into binary\n"
                 "files: a scene description NAME.json becomes SCENES/name.sce and its inline\n"
                 "objects OBJECTS/<file>; an object description becomes OBJECTS/<file>.\n"
                 "Nothing is written when any description has an error.\n"
                 "\n"
                 "%s",
                 jobOptionsHelp(CommandKind::sceneBuild).c_str());
}

void printDumpHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr scene dump [options] FILE\n"
                 "\n"
                 "Writes the description of an object file or a scene file as JSON. Building\n"
                 "the description again gives the same bytes. A scene's objects are included\n"
                 "when they are found in the objects directory.\n"
                 "\n"
                 "%s",
                 jobOptionsHelp(CommandKind::sceneDump).c_str());
}

int build(const std::vector<std::string>& args) {
    const ParsedOptions parsed = parseCommandOptions(args, CommandKind::sceneBuild);
    if (parsed.help) {
        printBuildHelp(stdout);
        return 0;
    }
    const std::vector<std::string>& files = parsed.inputs;
    // Asking for help prints to stdout with status 0; giving no file prints the same text to
    // stderr and counts as a usage error.
    if (files.empty()) {
        printBuildHelp(stderr);
        return kExitUsage;
    }
    const std::string hxhome = parsed.value("--hxhome").value_or(defaultHxhome());
    // With --hxhome /data the scenes go to /data/programs/kvr/scenes. Adding --scenes out moves
    // the scenes to out and leaves the objects below /data.
    const std::string scenes = parsed.value("--scenes").value_or(hxhome + "/programs/kvr/scenes");
    const std::string objects = parsed.value("--objects").value_or(hxhome + "/programs/kvr/objects");
    // The descriptions are handed over together in one call, since an error in the last one must
    // also keep the first from being written.
    const kvrauthor::BuildSummary s = kvrauthor::buildDescriptions(files, scenes, objects);
    std::fprintf(stderr, "kvr scene build: %d scene files, %d object files\n", s.scenes, s.objects);
    return 0;
}

int dump(const std::vector<std::string>& args) {
    const ParsedOptions parsed = parseCommandOptions(args, CommandKind::sceneDump);
    if (parsed.help) {
        printDumpHelp(stdout);
        return 0;
    }
    if (parsed.inputs.empty()) {
        printDumpHelp(stderr);
        return kExitUsage;
    }
    // The result is one JSON text for one destination, so a second file would have nowhere to go.
    if (parsed.inputs.size() > 1) throw UsageError("one file at a time");
    const std::string hxhome = parsed.value("--hxhome").value_or(defaultHxhome());
    const std::string objects = parsed.value("--objects").value_or(hxhome + "/programs/kvr/objects");
    const std::string output = parsed.value("--output").value_or("");
    // Left empty without --format, which dumpFile can tell apart from a format that was asked for.
    std::optional<kvrauthor::SceneFormat> format;
    if (const std::optional<std::string> name = parsed.value("--format")) {
        // Any word but old selects the current format; the word itself is not checked at this
        // point.
        format = *name == "old" ? kvrauthor::SceneFormat::old : kvrauthor::SceneFormat::current;
    }
    // The whole text is made before the output is touched, so a dump that fails does not leave a
    // half-written file.
    const std::string text = kvrauthor::dumpFile(parsed.inputs[0], format, objects);
    if (output.empty()) {
        // Written by size and not as a format string, so percent signs in names come out unchanged
        // and no newline is added.
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        kvrauthor::writeFileBytes(output, std::vector<uint8_t>(text.begin(), text.end()));
    }
    return 0;
}

int runBuild(const std::vector<std::string>& args) {
    return reportingErrors("scene build", [&] { return build(args); });
}

int runDump(const std::vector<std::string>& args) {
    return reportingErrors("scene dump", [&] { return dump(args); });
}

// The name holds both words: main joins the first two arguments with a space to find it and passes
// on only what follows them.
const bool registeredBuild = kvrtool::registerSubcommand(
    {"scene build", "compile scene descriptions (JSON) into scene and object files", runBuild});
const bool registeredDump = kvrtool::registerSubcommand(
    {"scene dump", "write a scene or object file as a JSON description", runDump});

}  // namespace
