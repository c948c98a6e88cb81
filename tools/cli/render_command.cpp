// kvr render: the transition between clip A and clip B through one of the
// six plug-ins, written as a video or a PNG sequence.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/cli/subcommand.h"
#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/options.h"
#include "tools/job/output.h"
#include "tools/job/output_session.h"
#include "tools/job/timecode.h"
#include "tools/job/timings.h"
#include "tools/job/transition_job.h"

namespace {

using namespace kvrtool;

// Turns two clips and a set of options into a rendered transition. run checks the command line,
// opens the clips, builds a TransitionJob from them and lets an OutputSession play that job into
// the output, so wrong options come to light before any clip is opened. The settled basics feed
// both the job and the session's setup, which therefore agree on frame rate, size and field order.
// When only a preset is wanted, run stops once the job is built and starts no session.
void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr render [A [B]] -o OUTPUT [options]\n\n"
                 "Renders the transition from clip A to clip B with a deliverable and its\n"
                 "settings. A and B are any video or picture FFmpeg reads, or a built-in\n"
                 "moving pattern: pattern:bars, pattern:rings, pattern:checker,\n"
                 "pattern:gradient (defaults: pattern:bars and pattern:rings). Both clips\n"
                 "are fitted to one frame size (--fit) and read by their timestamps at the\n"
                 "output's frame rate from their first frame (or --a-start, --b-start) on.\n\n"
                 "%s\n"
                 "Examples:\n"
                 "  kvr render -o out/cube.mp4 --scene 3 --light-position top-left\n"
                 "  kvr render a.mp4 b.mov -d KVR10 --direction reverse -o frames/\n"
                 "  kvr render -d KVR7 --scene2 4 --fields tff -o out.mkv --contact-sheet sheet.png\n"
                 "  kvr render --seconds 4 --field-range 50:50 --encoder-preset veryfast -o piece2.mp4\n\n"
                 "The data root is $HXHOME, else the installed (PREFIX/share/kvr) or the\n"
                 "build's sample library.\n",
                 jobOptionsHelp(CommandKind::render).c_str());
}

int run(const std::vector<std::string>& args) {
    // Taken before the arguments are parsed, so the wall time reported with --timings includes
    // opening the clips.
    const auto started = std::chrono::steady_clock::now();
    const CommandLine line = parseCommandLine(args, CommandKind::render);
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    if (line.inputs.size() > 2) throw UsageError("at most two clips, A and B, not " + std::to_string(line.inputs.size()));
    // The output may be left out only when a preset is to be saved.
    if (line.output.empty() && line.savePreset.empty()) throw UsageError("give the output with -o");
    if (line.frames && line.seconds) throw UsageError("--frames and --seconds exclude each other");
    const JobBasics early = settleBasics(line, nullptr);  // usage errors before any file is opened
    // The result is dropped, as the call is made for its errors. The encoder is worked out again
    // for the sink, once the job's order is known.
    encoderFor(line, early.order);
    // With one clip given, it is A and pattern:rings is B.
    const std::vector<std::string> inputs = {line.inputs.size() > 0 ? line.inputs[0] : "pattern:bars",
                                             line.inputs.size() > 1 ? line.inputs[1] : "pattern:rings"};
    if (!line.output.empty()) checkOutputName(line.output, inputs, line.overwrite);
    checkSideFile(line.sheet, inputs, line.overwrite, "--contact-sheet");
    if (line.aStart) parseTime("--a-start", *line.aStart);  // usage errors before any file is opened
    if (line.bStart) parseTime("--b-start", *line.bStart);
    // A lone dash is not a file name and needs no check. A real name is held against the output as
    // well as the clips, so that progress lines cannot land in either.
    if (line.progress && *line.progress != "-") {
        std::vector<std::string> taken = inputs;
        taken.push_back(line.output);
        checkSideFile(*line.progress, taken, true, "--progress");
    }

    JobClips clips = openJobClips(line, inputs[0], inputs[1], line.aStart, line.bStart);
    const JobBasics& basics = clips.basics;
    if (!basics.note.empty()) std::fprintf(stderr, "%s\n", basics.note.c_str());
    TransitionJob job = jobFrom(basics, line);
    job.a = clips.a;
    job.b = clips.b;
    // The length has to be set before the field range is parsed, because the range is checked
    // against job.fieldCount().
    setLength(job, line.frames, "--seconds", line.seconds, basics.rate);
    if (line.fieldRange) {
        const FieldRange range = parseFieldRange(*line.fieldRange, job.fieldCount(), job.order);
        job.firstField = range.first;
        job.renderCount = range.count;
    }
    // The number of fields in this piece; the frame count, the progress total and the contact
    // sheet below use it, not the length of the whole transition.
    const uint32_t rendered = job.endField() - job.firstField;

    // The preset is taken from the finished job, so the clips are opened even when no picture is
    // rendered.
    if (line.output.empty()) {
        saveJobPreset(job);
        std::printf("wrote the preset %s\n", line.savePreset.c_str());
        return 0;
    }
    StageTimes times;
    // A null pointer switches the timing off. The session and its sink both keep to this one
    // object, which has to outlive them.
    StageTimes* timing = line.timings ? &times : nullptr;
    SessionSetup setup;
    setup.output = line.output;
    setup.sink.encoder = encoderFor(line, job.order);  // the field order may be A's
    setup.sink.encoder.sampleAspect = basics.sampleAspect;
    setup.sink.encoder.colours = basics.colours;
    // Frames are numbered from 1 within the whole transition, so pieces rendered apart continue
    // each other. A piece starting at field 50 begins with frame 50 / 2 + 1 = 26 at two fields a
    // frame, or 51 at one.
    setup.sink.firstNumber = static_cast<int>(job.firstField / fieldsPerFrame(job.order)) + 1;
    // This is a whole-number division: 50 fields at two a frame make 25 frames.
    setup.sink.frames = rendered / fieldsPerFrame(job.order);
    setup.sink.times = timing;
    setup.sink.overwrite = line.overwrite;
    setup.sink.inputs = inputs;
    setup.width = job.width;
    setup.height = job.height;
    setup.rate = basics.rate;
    setup.times = timing;
    setup.sheet = line.sheet;
    setup.sheetFields = rendered;
    setup.sheetCount = basics.sheetCount;
    setup.firstField = job.firstField;
    setup.order = job.order;
    setup.label = job.offer->name();
    setup.total = rendered;
    setup.unitsPerFrame = static_cast<uint32_t>(fieldsPerFrame(job.order));
    setup.progressFile = line.progress.value_or("");
    OutputSession session(setup);
    double rate = session.run(job, 1);
    // An exception from finish skips the message below, so "wrote" is printed only for an output
    // that was completed.
    session.finish();
    // With --timings the one rate given is the whole run's, as there.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 100 fields in 4 seconds of wall time show as 25.0 fields/s, whatever rate the session
    // measured. The test of wall avoids a division by zero.
    if (timing != nullptr && wall > 0) rate = rendered / wall;
    // endField() lies one past the last field, hence the minus 1: a piece from 50 up to 100 of 100
    // fields reads "fields 50 to 99 of 100".
    const std::string which = rendered == job.fieldCount()
                                  ? std::to_string(rendered) + " fields"
                                  : "fields " + std::to_string(job.firstField) + " to " +
                                        std::to_string(job.endField() - 1) + " of " +
                                        std::to_string(job.fieldCount());
    std::printf("wrote %s; %s at %.1f fields/s\n", session.summary().c_str(), which.c_str(), rate);
    reportExtraFiles(line);
    if (timing != nullptr) {
        // stdout is buffered and stderr is not, so without the flush the timings could appear
        // ahead of the line above.
        std::fflush(stdout);
        printTimings(stderr, times, wall, rendered);
    }
    return 0;
}

int runRender(const std::vector<std::string>& args) {
    return runReportingErrors("render", [&] { return run(args); });
}

const bool registered = kvrtool::registerSubcommand(
    {"render", "render a transition between two clips to a video or PNG frames", runRender});

}  // namespace
