// kvr render: the transition between clip A and clip B through one of the
// six plug-ins, written as a video or a PNG sequence.
#include <cmath>
#include <cstdio>

#include "tools/render_async_sink.h"
#include "tools/render_errors.h"
#include "tools/render_job.h"
#include "tools/render_options.h"
#include "tools/render_output.h"
#include "tools/render_progress.h"
#include "tools/render_run.h"
#include "tools/subcommand.h"

namespace {

using namespace kvrtool;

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
                 "%s\n"
                 "Examples:\n"
                 "  kvr render -o out/cube.mp4 --scene 3 --light-position top-left\n"
                 "  kvr render a.mp4 b.mov -d KVR10 --direction reverse -o frames/\n"
                 "  kvr render -d KVR7 --scene2 4 --fields tff -o out.mkv --contact-sheet sheet.png\n\n"
                 "The data root is $HXHOME, else the build's sample library.\n",
                 commonOptionsHelp());
}

int run(const std::vector<std::string>& args) {
    const CommandLine line = parseCommandLine(args, CommandKind::render);
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    if (line.inputs.size() > 2) throw UsageError("at most two clips, A and B, not " + std::to_string(line.inputs.size()));
    if (line.output.empty() && line.savePreset.empty()) throw UsageError("give the output with -o");
    if (line.frames && line.seconds) throw UsageError("--frames and --seconds exclude each other");
    settleBasics(line, nullptr);  // usage errors before any file is opened

    const ClipInput a = openInput(line.inputs.size() > 0 ? line.inputs[0] : "pattern:bars");
    const ClipInput b = openInput(line.inputs.size() > 1 ? line.inputs[1] : "pattern:rings");
    const JobBasics basics = settleBasics(line, &a);
    TransitionJob job = jobFrom(basics, line);
    job.a = a;
    job.b = b;
    if (line.frames) {
        job.frames = parseCount("--frames", *line.frames, 1);
    } else {
        const double seconds = line.seconds ? parseSeconds("--seconds", *line.seconds) : 1.0;
        job.frames = static_cast<uint32_t>(std::max(1.0, std::round(seconds * basics.rate)));
    }
    if (job.fieldCount() < 2) throw UsageError("a transition needs at least two fields: give two frames or more");

    if (line.output.empty()) {
        saveJobPreset(job);
        std::printf("wrote the preset %s\n", line.savePreset.c_str());
        return 0;
    }
    auto sink = std::make_unique<AsyncSink>(openSink(line.output, job.width, job.height, basics.rate));
    if (!sink->note().empty()) std::fprintf(stderr, "%s\n", sink->note().c_str());
    SheetCollector sheet(line.sheet, job.fieldCount(), basics.sheetCount, job.order);
    Progress progress(stderr, job.offer->name(), job.fieldCount());
    JobOutput output;
    output.frame = [&](uint32_t, kvrhost::YcbcrImage frame) { sink->writeHost(std::move(frame)); };
    output.field = [&](uint32_t i, const kvrhost::YcbcrImage& field) { sheet.offer(i, field); };
    output.progress = [&](uint32_t done) { progress.update(done); };
    runJob(job, output);
    progress.finish();
    const double rate = progress.rate(job.fieldCount());
    sheet.write();
    sink->finish();
    sheet.commit();
    std::printf("wrote %s; %u fields at %.1f fields/s\n", sink->summary().c_str(), job.fieldCount(), rate);
    if (!line.sheet.empty()) std::printf("wrote the contact sheet %s\n", line.sheet.c_str());
    if (!line.savePreset.empty()) std::printf("wrote the preset %s\n", line.savePreset.c_str());
    return 0;
}

int runRender(const std::vector<std::string>& args) {
    return runReportingErrors("render", [&] { return run(args); });
}

const bool registered = kvrtool::registerSubcommand(
    {"render", "render a transition between two clips to a video or PNG frames", runRender});

}  // namespace
