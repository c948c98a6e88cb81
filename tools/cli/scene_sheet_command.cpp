// `kvr scene sheet`: a contact sheet of one scene, a row of fields from the
// first to the last, written as PNG, to see a design's motion at a glance.
// The fields are rendered exactly as `kvr render` renders them with the
// same settings: the same clips, defaults, direction and quality.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/subcommand.h"
#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/options.h"
#include "tools/job/output.h"
#include "tools/job/sheet_collector.h"
#include "tools/job/transition_job.h"

namespace {

using namespace kvrtool;

const char* const kHelp =
    "usage: kvr scene sheet DELIVERABLE SCENE -o SHEET.png [options]\n"
    "\n"
    "Plays scene SCENE (a number from 1, or its name; 'kvr list DELIVERABLE'\n"
    "lists them) of DELIVERABLE and writes evenly spaced fields, first to last,\n"
    "in one row as one PNG: the very pictures 'kvr render --scene SCENE\n"
    "--contact-sheet' shows with the same settings (by default pattern:bars to\n"
    "pattern:rings at 720x576, one second at 25 frames a second).\n"
    "\n"
    "options:\n"
    "  --fields N      fields on the sheet (default 6, at least 2)\n"
    "  --width W       width of each picture on the sheet (default 240)\n"
    "  --a NAME        clip A (default pattern:bars; any clip kvr can open)\n"
    "  --b NAME        clip B (default pattern:rings)\n"
    "  --interlace tff|bff   interlaced, as render's --fields tff|bff\n"
    "  -o FILE         the PNG to write; -y replaces an existing one\n"
    "  --help          this text\n"
    "and kvr render's picture and settings options, e.g. --size, --frames,\n"
    "--seconds, --direction, --mirror, --light, --quality (default 4 x 4).\n";

int run(const std::vector<std::string>& args) {
    std::vector<std::string> positional, rest;
    std::string output, clipA = "pattern:bars", clipB = "pattern:rings";
    std::optional<std::string> fields, width, interlace;
    bool overwrite = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string { return optionValue(args, i); };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "-o" || a == "--output") {
            output = value();
        } else if (a == "-y" || a == "--overwrite") {
            overwrite = true;
        } else if (a == "--fields") {
            fields = value();
        } else if (a == "--interlace") {
            interlace = value();
        } else if (a == "--width") {
            width = value();
        } else if (a == "--a") {
            clipA = value();
        } else if (a == "--b") {
            clipB = value();
        } else if (a == "--deliverable" || a == "-d" || a == "--scene" || a == "--contact-sheet" ||
                   a == "--sheet-count") {
            throw UsageError(a + " is not an option of the scene sheet: give DELIVERABLE SCENE");
        } else {
            rest.push_back(a);  // render's options, and the deliverable and scene
        }
    }
    CommandLine line = parseCommandLine(rest, CommandKind::render);
    positional = line.inputs;
    if (positional.size() != 2) throw UsageError("give the deliverable and the scene, e.g. KVR9 4");
    if (output.empty()) throw UsageError("give the sheet's file with -o");
    const uint32_t pictures = fields ? parseCount("--fields", *fields, 2) : 6;
    const uint32_t thumbWidth = width ? parseCount("--width", *width, 16) : 240;
    if (thumbWidth > static_cast<uint32_t>(kMaxWidth)) throw UsageError("--width: at most 3840");

    if (!line.output.empty() || !line.sheet.empty()) throw UsageError("the sheet is the only output: give -o SHEET.png");
    if (line.frames && line.seconds) throw UsageError("--frames and --seconds exclude each other");
    line.deliverable = positional[0];
    line.words.scene = positional[1];
    if (interlace) line.fields = *interlace;
    const std::vector<std::string> inputs = {clipA, clipB};
    checkSideFile(output, inputs, overwrite, "-o");
    settleBasics(line, nullptr);  // usage errors before any clip is opened

    JobClips clips = openJobClips(line, clipA, clipB);
    const JobBasics& basics = clips.basics;
    TransitionJob job = jobFrom(basics, line);
    job.a = clips.a;
    job.b = clips.b;
    setLength(job, line.frames, "--seconds", line.seconds, basics.rate);
    SheetCollector sheet(output, job.fieldCount(), pictures, job.order, 0, static_cast<int>(thumbWidth),
                         static_cast<int>(pictures));
    JobOutput out;
    out.field = [&](uint32_t i, const kvrhost::YcbcrImage& field) { sheet.offer(i, field); };
    runJob(job, out);
    sheet.write();
    sheet.commit(overwrite);
    std::printf("wrote %s: %s scene %s, %u fields\n", output.c_str(), job.offer->name(), positional[1].c_str(),
                static_cast<unsigned>(sheet.pictures().size()));
    return 0;
}

int runSheet(const std::vector<std::string>& args) {
    return runReportingErrors("scene sheet", [&] { return run(args); });
}

const bool registered = kvrtool::registerSubcommand(
    {"scene sheet", "write a contact sheet of one scene's motion as PNG", runSheet});

}  // namespace
