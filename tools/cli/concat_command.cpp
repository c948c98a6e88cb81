// kvr concat: video pieces of one transition (kvr render --field-range)
// joined into one file without re-encoding.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cli/subcommand.h"
#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/files.h"
#include "tools/job/options.h"
#include "tools/job/output.h"
#include "tools/media/media.h"

namespace {

using namespace kvrtool;
namespace fs = std::filesystem;

void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr concat PIECE... -o OUTPUT\n\n"
                 "Joins videos one after another into OUTPUT by copying their packets, without\n"
                 "decoding or encoding: the pieces of one transition rendered apart with\n"
                 "'kvr render --field-range', given in the order of their fields. Every piece\n"
                 "must have the first one's stream parameters (codec and encoder settings,\n"
                 "size, pixel format, frame rate); a piece that differs is refused and named.\n"
                 "Only the video stream is copied. OUTPUT's format follows its name (.mp4,\n"
                 ".mkv, ...; MP4 otherwise); it appears under its name only when complete.\n\n"
                 "%s\n"
                 "Example (a transition of 100 frames in four pieces, four jobs at a time):\n"
                 "  parallel kvr render --frames 100 --field-range {}:25 -o piece_{}.mp4 ::: 0 25 50 75\n"
                 "  kvr concat piece_0.mp4 piece_25.mp4 piece_50.mp4 piece_75.mp4 -o whole.mp4\n",
                 jobOptionsHelp(CommandKind::concat).c_str());
}

// A writer's message names the temporary file; the user knows the output.
std::string withTarget(std::string message, const std::string& temporary, const std::string& target) {
    // Each search starts again from the front, so the loop ends only if target does not contain
    // temporary and temporary is not empty. With temporary "a.tmp" and target "a.mp4", "cannot
    // write a.tmp" becomes "cannot write a.mp4".
    for (size_t at = message.find(temporary); at != std::string::npos; at = message.find(temporary)) {
        message.replace(at, temporary.size(), target);
    }
    return message;
}

// Returns 0 on success or after the help; every refusal leaves as an exception. The command line
// is checked in full before the pending output is set up.
int run(const std::vector<std::string>& args) {
    const ParsedOptions parsed = parseOptions(args, jobOptions(), commandBit(CommandKind::concat));
    if (parsed.help) {
        printHelp(stdout);
        return 0;
    }
    const std::vector<std::string>& pieces = parsed.inputs;
    // A missing -o becomes an empty string, so one test below refuses both an absent and an empty
    // name.
    const std::string output = parsed.value("--output").value_or("");
    const bool overwrite = parsed.has("--overwrite");
    if (pieces.empty()) throw UsageError("give the pieces to join, in order");
    if (output.empty()) throw UsageError("give the output with -o");
    if (isPictureSequence(output)) {
        throw UsageError("-o " + output + ": PNG frames need no joining; render the ranges into one directory");
    }
    // This holds even with --overwrite, since committing the output would replace one of the
    // inputs.
    for (const std::string& piece : pieces) {
        if (sameFile(output, piece)) throw UsageError("-o " + output + " is one of the pieces");
    }
    checkOutputName(output, pieces, overwrite);

    // Keeps the order given, which is the order of joining, and pairs each source with the name
    // the user typed.
    std::vector<kvrmedia::ConcatPiece> sources;
    for (const std::string& piece : pieces) sources.push_back({mediaSource(piece), piece});
    PendingFile pending(output);
    kvrmedia::ConcatSummary summary;
    try {
        summary = kvrmedia::concatenateVideos(sources, pending.path());
    } catch (const kvrmedia::MediaError& e) {
        // Only media errors carry the temporary name to be swapped; other exceptions pass through
        // unchanged.
        throw Failure(withTarget(e.what(), pending.path(), output));
    }
    // Reached only when the join has returned, so a failed join never takes the output's name.
    pending.commit(overwrite);
    // The frame count printed is the number of packets copied, as nothing is decoded to count
    // frames.
    std::printf("wrote %s (%s, %lld frames of %d x %d from %zu pieces)\n", output.c_str(), summary.codec.c_str(),
                static_cast<long long>(summary.packets), summary.width, summary.height, pieces.size());
    return 0;
}

// run signals failure by throwing, so it is called inside the wrapper, whose result becomes the
// command's status.
int runConcat(const std::vector<std::string>& args) {
    return runReportingErrors("concat", [&] { return run(args); });
}

// The variable exists for its initializer, which registers the command during static
// initialization, so no other code has to call runConcat by name.
const bool registered = kvrtool::registerSubcommand(
    {"concat", "join video pieces of one transition without re-encoding", runConcat});

}  // namespace
