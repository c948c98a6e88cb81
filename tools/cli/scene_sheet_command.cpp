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

// Renders a whole transition but keeps only some of its fields, side by side in one PNG. run
// reshapes the parsed options into the CommandLine that the shared job functions expect, with the
// two positional words as deliverable and scene, and builds the job from that. runJob then passes
// the fields to a callback, which offers them to a SheetCollector. The sheet is written and
// committed after the last field.
void printHelp() {
    std::printf("usage: kvr scene sheet DELIVERABLE SCENE -o SHEET.png [options]\n"
                "\n"
                "Plays scene SCENE (a number from 1, or its name; 'kvr list DELIVERABLE'\n"
                "lists them) of DELIVERABLE and writes evenly spaced fields, first to last,\n"
                "in one row as one PNG: the very pictures 'kvr render --scene SCENE\n"
                "--contact-sheet' shows with the same settings (by default pattern:bars to\n"
                "pattern:rings at 720x576, one second at 25 frames a second; edge smoothing\n"
                "at 4 x 4).\n"
                "\n"
                "%s",
                jobOptionsHelp(CommandKind::sceneSheet).c_str());
}

int run(const std::vector<std::string>& args) {
    // Looked for before parsing, so that these options get a message saying what to give in their
    // place.
    for (const std::string& a : args) {
        if (a == "--deliverable" || a == "-d" || a == "--scene" || a == "--contact-sheet" || a == "--sheet-count") {
            throw UsageError(a + " is not an option of the scene sheet: give DELIVERABLE SCENE");
        }
    }
    const ParsedOptions parsed = parseOptions(args, jobOptions(), commandBit(CommandKind::sceneSheet));
    if (parsed.help) {
        printHelp();
        return 0;
    }
    CommandLine line = commandLineFrom(parsed);
    const std::vector<std::string>& positional = line.inputs;
    // The output's name is copied because line.output is cleared below. positional refers into
    // line, so line.inputs must stay as it is until the end.
    const std::string output = line.output;
    const bool overwrite = line.overwrite;
    // The clips come from options here, as the positional words are taken by the deliverable and
    // the scene.
    const std::string clipA = parsed.valueOr("--a"), clipB = parsed.valueOr("--b");
    const std::optional<std::string> interlace = parsed.value("--interlace");
    // The name belongs to the sheet, so it must not reach the shared job code as the output of a
    // render.
    line.output.clear();
    line.fields.reset();  // the sheet's --fields is its count of pictures, not a field order
    if (positional.size() != 2) throw UsageError("give the deliverable and the scene, e.g. KVR9 4");
    if (output.empty()) throw UsageError("give the sheet's file with -o");
    const SheetShape shape = sheetShapeFrom(parsed, {6, 240});

    if (line.frames && line.seconds) throw UsageError("--frames and --seconds exclude each other");
    line.deliverable = positional[0];
    line.words.scene = positional[1];
    // --interlace fills the place that --fields has in a render; without it the field order stays
    // unset, as the reset above left it.
    if (interlace) line.fields = *interlace;
    const std::vector<std::string> inputs = {clipA, clipB};
    checkSideFile(output, inputs, overwrite, "-o");
    settleBasics(line, nullptr);  // usage errors before any clip is opened

    JobClips clips = openJobClips(line, clipA, clipB);
    const JobBasics& basics = clips.basics;
    TransitionJob job = jobFrom(basics, line);
    job.a = clips.a;
    job.b = clips.b;
    // The collector below is built with job.fieldCount(), so the length has to be set first.
    setLength(job, line.frames, "--seconds", line.seconds, basics.rate);
    // The number of pictures is passed a second time as the last argument, which puts them all in
    // one row.
    SheetCollector sheet(output, job.fieldCount(), shape.pictures, job.order, 0, shape.thumbWidth,
                         static_cast<int>(shape.pictures));
    JobOutput out;
    // The callback holds sheet by reference, so sheet has to live until runJob returns. The
    // collector chooses which of the offered fields to keep.
    out.field = [&](uint32_t i, const kvrhost::YcbcrImage& field) { sheet.offer(i, field); };
    runJob(job, out);
    // An exception while rendering or writing skips the commit and the message after it.
    sheet.write();
    sheet.commit(overwrite);
    // The count is of pictures in the sheet, not of fields rendered: a job of 50 fields with 6
    // kept reports 6.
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
