// kvr render: the transition between clip A and clip B through one of the
// six plug-ins, written as a video or a PNG sequence.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/render_async_sink.h"
#include "tools/render_errors.h"
#include "tools/render_job.h"
#include "tools/render_options.h"
#include "tools/render_output.h"
#include "tools/render_progress.h"
#include "tools/render_run.h"
#include "tools/render_timings.h"
#include "tools/subcommand.h"

namespace {

using namespace kvrtool;

// The text is a printf format whose one %s takes the options shared with other commands, so a
// literal percent sign added here must be doubled.
void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr render [A [B]] -o OUTPUT [options]\n\n"
                 "Renders the transition from clip A to clip B with a deliverable and its\n"
                 "settings. A and B are any video or picture FFmpeg reads, or a built-in\n"
                 "moving pattern: pattern:bars, pattern:rings, pattern:checker,\n"
                 "pattern:gradient (defaults: pattern:bars and pattern:rings). Both clips\n"
                 "are scaled to one frame size and read from their first frame on.\n\n"
                 "Length:\n"
                 "  --frames N               the transition's length in frames\n"
                 "  --seconds S              ... or in seconds (default 1)\n"
                 "  --field-range FIRST:COUNT\n"
                 "                           render only fields FIRST .. FIRST+COUNT-1 (from 0) of\n"
                 "                           the whole transition, the same pictures as in a whole\n"
                 "                           run; whole frames when interlaced. PNG frames keep\n"
                 "                           their numbers in the whole transition; join video\n"
                 "                           pieces with 'kvr concat'\n"
                 "%s"
                 "Report:\n"
                 "  --timings                at the end, on standard error, one line each:\n"
                 "                             timing: wall 3.100 s      (the whole run)\n"
                 "                             timing: decode 1.234 s    (reading the clips)\n"
                 "                             timing: convert 0.456 s   (RGB <-> YCbCr, YUV)\n"
                 "                             timing: render 2.345 s    (inside the plug-in)\n"
                 "                             timing: encode 0.789 s    (encoder, files)\n"
                 "                             timing: wait 0.012 s      (render thread idle)\n"
                 "                             timing: fields 50 in 3.100 s (16.1 fields/s), plug-in 21.3 fields/s\n"
                 "                           decode, convert and encode run beside the plug-in\n"
                 "                           on threads of their own and are summed over them\n\n"
                 "Examples:\n"
                 "  kvr render -o out/cube.mp4 --scene 3 --light-position top-left\n"
                 "  kvr render a.mp4 b.mov -d KVR10 --direction reverse -o frames/\n"
                 "  kvr render -d KVR7 --scene2 4 --fields tff -o out.mkv --contact-sheet sheet.png\n"
                 "  kvr render --seconds 4 --field-range 50:50 --encoder-preset veryfast -o piece2.mp4\n\n"
                 "The data root is $HXHOME, else the build's sample library.\n",
                 commonOptionsHelp());
}

// Checks the request first, then opens the clips, builds the job and lets runJob feed the sink,
// the contact sheet and the progress display through callbacks. Problems are thrown rather than
// returned, and runRender turns them into an exit status.
int run(const std::vector<std::string>& args) {
    // Taken before parsing, so that the wall time covers the whole run.
    const auto started = std::chrono::steady_clock::now();
    const CommandLine line = parseCommandLine(args, CommandKind::render);
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    if (line.inputs.size() > 2) throw UsageError("at most two clips, A and B, not " + std::to_string(line.inputs.size()));
    // The output may be left out only when a preset is to be saved; that case returns early below,
    // without rendering.
    if (line.output.empty() && line.savePreset.empty()) throw UsageError("give the output with -o");
    if (line.frames && line.seconds) throw UsageError("--frames and --seconds exclude each other");
    settleBasics(line, nullptr);  // usage errors before any file is opened
    const kvrmedia::EncoderSettings encoder = encoderSettings(line);

    const ClipInput a = openInput(line.inputs.size() > 0 ? line.inputs[0] : "pattern:bars");
    const ClipInput b = openInput(line.inputs.size() > 1 ? line.inputs[1] : "pattern:rings");
    // Settled again now that clip A is open. The job is built from this result; the earlier call
    // served only for its checks.
    const JobBasics basics = settleBasics(line, &a);
    TransitionJob job = jobFrom(basics, line);
    job.a = a;
    job.b = b;
    if (line.frames) {
        job.frames = parseCount("--frames", *line.frames, 1);
    } else {
        const double seconds = line.seconds ? parseSeconds("--seconds", *line.seconds) : 1.0;
        // Rounds to the nearest whole frame, halves upwards, and gives at least one: 0.5 s at 25
        // frames/s is 12.5 and becomes 13, while 0.01 s is 0.25, rounds to 0 and becomes 1.
        job.frames = static_cast<uint32_t>(std::max(1.0, std::round(seconds * basics.rate)));
    }
    // The minimum of one frame above does not settle this, because the limit is on fields and a
    // progressive frame is a single field.
    if (job.fieldCount() < 2) throw UsageError("a transition needs at least two fields: give two frames or more");
    if (line.fieldRange) {
        const FieldRange range = parseFieldRange(*line.fieldRange, job.fieldCount(), job.order);
        job.firstField = range.first;
        job.renderCount = range.count;
    }
    // The number of fields in this run, not in the whole transition; the sheet, the progress
    // display and the rates all count against it.
    const uint32_t rendered = job.endField() - job.firstField;

    if (line.output.empty()) {
        saveJobPreset(job);
        std::printf("wrote the preset %s\n", line.savePreset.c_str());
        return 0;
    }
    StageTimes times;
    // Null means timing is off, and the same pointer goes to the sinks and the job. The times are
    // declared before the sink, so they outlive its writing thread even when an exception unwinds
    // this function.
    StageTimes* timing = line.timings ? &times : nullptr;
    SinkOptions sinkOptions;
    sinkOptions.encoder = encoder;
    // Frame numbers start at 1 and follow the whole transition. With a range starting at field 50,
    // interlaced output starts at 50 / 2 + 1 = 26 and progressive output at 51.
    sinkOptions.firstNumber = static_cast<int>(job.firstField / fieldsPerFrame(job.order)) + 1;
    sinkOptions.times = timing;
    // If anything below throws before finish, destroying this sink drops the queued frames and
    // joins its thread.
    auto sink = std::make_unique<AsyncSink>(openSink(line.output, job.width, job.height, basics.rate, sinkOptions),
                                            timing);
    if (!sink->note().empty()) std::fprintf(stderr, "%s\n", sink->note().c_str());
    SheetCollector sheet(line.sheet, rendered, basics.sheetCount, job.order, job.firstField);
    Progress progress(stderr, job.offer->name(), rendered);
    JobOutput output;
    // The index is ignored because the sink writes frames in the order they arrive. The frame is
    // moved into the queue, while the field callback only lends its picture to the sheet. The
    // callbacks hold references to locals, which live until runJob has returned.
    output.frame = [&](uint32_t, kvrhost::YcbcrImage frame) { sink->writeHost(std::move(frame)); };
    output.field = [&](uint32_t i, const kvrhost::YcbcrImage& field) { sheet.offer(i, field); };
    output.progress = [&](uint32_t done) { progress.update(done); };
    output.times = timing;
    runJob(job, output);
    progress.finish();
    // Asked for before the sheet is written and the queue is emptied, so that their time does not
    // lower the reported rate.
    const double rate = progress.rate(rendered);
    sheet.write();
    // Waits for the frames still queued and throws any failure of the writing thread, so the sheet
    // is committed only after the output has been completed.
    sink->finish();
    sheet.commit();
    // A partial run names its first and last field, both counted from 0: 50 fields from field 50
    // of 100 read "fields 50 to 99 of 100".
    const std::string which = rendered == job.fieldCount()
                                  ? std::to_string(rendered) + " fields"
                                  : "fields " + std::to_string(job.firstField) + " to " +
                                        std::to_string(job.endField() - 1) + " of " +
                                        std::to_string(job.fieldCount());
    std::printf("wrote %s; %s at %.1f fields/s\n", sink->summary().c_str(), which.c_str(), rate);
    if (!line.sheet.empty()) std::printf("wrote the contact sheet %s\n", line.sheet.c_str());
    if (!line.savePreset.empty()) std::printf("wrote the preset %s\n", line.savePreset.c_str());
    if (timing != nullptr) {
        // Standard output may be buffered; flushing it keeps the lines above ahead of the timings
        // when both streams go to the same place.
        std::fflush(stdout);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // By now finish has joined the sink's writing thread, so its share of the conversion time
        // is complete.
        printTimings(stderr, times, wall, rendered);
    }
    return 0;
}

int runRender(const std::vector<std::string>& args) {
    return runReportingErrors("render", [&] { return run(args); });
}

// Initialising this constant at program start is what makes the subcommand known; nothing here
// calls runRender directly.
const bool registered = kvrtool::registerSubcommand(
    {"render", "render a transition between two clips to a video or PNG frames", runRender});

}  // namespace
