// kvr join: clip A, the transition over A's last and B's first frames,
// then the rest of B, in one output, as an editor joins two clips.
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
                 "usage: kvr join A B -o OUTPUT [options]\n\n"
                 "Plays clip A, then the transition over the last part of A and the first\n"
                 "part of B, then the rest of B: the output is as long as A and B together\n"
                 "less the transition. A and B are files FFmpeg reads or pattern:NAME;\n"
                 "frames are taken one after another at the output's frame rate.\n\n"
                 "Length:\n"
                 "  --duration S             the transition in seconds (default 1)\n"
                 "  --frames N               ... or in frames\n"
                 "  --clip-seconds S         how long a pattern or a still picture plays\n"
                 "                           (default 2)\n"
                 "%s\n"
                 "Examples:\n"
                 "  kvr join a.mp4 b.mp4 -o joined.mp4 --scene 5\n"
                 "  kvr join pattern:bars pattern:checker -d KVR6 --duration 0.5 -o joined.mp4\n",
                 commonOptionsHelp());
}

// The length of a clip in frames at `rate`.
int64_t clipLength(const ClipInput& input, double rate, double clipSeconds) {
    const bool endless = input.name.rfind("pattern:", 0) == 0;
    const bool still = input.clip->frameRate() <= 0;
    // 2 seconds at 25 frames/s give 50 frames; the floor of 1 keeps a very short setting from
    // making an empty clip.
    if (endless || still) return std::max<int64_t>(1, std::llround(clipSeconds * rate));
    if (input.clip->frameCount() > 0) return input.clip->frameCount();
    try {
        // Reached only when the clip reports no count. A MediaError becomes a Failure that names
        // the clip, as in frameOf.
        return kvrmedia::countFrames(mediaSource(input.name));
    } catch (const kvrmedia::MediaError& error) {
        throw Failure("cannot read " + input.name + ": " + mediaReason(error.what(), input.name));
    }
}

kvrmedia::RgbFrame frameOf(const ClipInput& input, int64_t index, int width, int height) {
    try {
        return input.clip->frame(index, width, height);
    } catch (const kvrmedia::MediaError& error) {
        throw Failure("cannot read " + input.name + ": " + mediaReason(error.what(), input.name));
    }
}

int run(const std::vector<std::string>& args) {
    const CommandLine line = parseCommandLine(args, CommandKind::join);
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    if (line.inputs.size() != 2) throw UsageError("give two clips, A and B");
    if (line.output.empty()) throw UsageError("give the output with -o");
    if (line.frames && line.duration) throw UsageError("--frames and --duration exclude each other");
    // The results of this call and the next are dropped. Both are made again below: this one with
    // clip A at hand, the encoder's when the sink is opened.
    settleBasics(line, nullptr);
    encoderSettings(line);  // usage errors before any file is opened

    const ClipInput a = openInput(line.inputs[0]);
    const ClipInput b = openInput(line.inputs[1]);
    // Only A is passed, so B has no say in the basics; both clips are then measured and drawn with
    // the same rate and size.
    const JobBasics basics = settleBasics(line, &a);
    const double clipSeconds = line.clipSeconds ? parseSeconds("--clip-seconds", *line.clipSeconds) : 2.0;
    const int64_t lengthA = clipLength(a, basics.rate, clipSeconds);
    const int64_t lengthB = clipLength(b, basics.rate, clipSeconds);

    TransitionJob job = jobFrom(basics, line);
    if (line.frames) {
        job.frames = parseCount("--frames", *line.frames, 1);
    } else {
        const double seconds = line.duration ? parseSeconds("--duration", *line.duration) : 1.0;
        // Rounds to the nearest whole frame, halves upwards: 0.5 s at 25 frames/s is 12.5 and
        // becomes 13. The result is at least one frame.
        job.frames = static_cast<uint32_t>(std::max(1.0, std::round(seconds * basics.rate)));
    }
    if (job.fieldCount() < 2) throw UsageError("a transition needs at least two fields: give two frames or more");
    // Keeps `job.a.first` from going negative and B's loop from starting past its end. A
    // transition exactly as long as a clip is allowed; that clip then has no frames outside it.
    if (job.frames > lengthA || job.frames > lengthB) {
        throw UsageError("the transition (" + std::to_string(job.frames) + " frames) is longer than " +
                         (job.frames > lengthA ? a.name + " (" + std::to_string(lengthA)
                                               : b.name + " (" + std::to_string(lengthB)) +
                         " frames)");
    }
    job.a = a;
    // With 100 frames in A and a transition of 25, this is 75: frames 0 to 74 go out plain and 75
    // to 99 are blended.
    job.a.first = lengthA - job.frames;
    job.b = b;
    job.b.first = 0;

    SinkOptions sinkOptions;
    sinkOptions.encoder = encoderSettings(line);
    // Opened only after the lengths are checked, so a transition that does not fit is refused
    // before this point.
    auto sink = std::make_unique<AsyncSink>(openSink(line.output, job.width, job.height, basics.rate, sinkOptions));
    if (!sink->note().empty()) std::fprintf(stderr, "%s\n", sink->note().c_str());
    SheetCollector sheet(line.sheet, job.fieldCount(), basics.sheetCount, job.order);
    // A's frames before the transition go out as they are.
    auto stopIfAsked = [] {
        if (interruptionRequested()) throw Failure("interrupted; nothing was written");
    };
    for (int64_t i = 0; i < job.a.first; ++i) {
        stopIfAsked();
        sink->write(frameOf(a, i, job.width, job.height));
    }

    // Counts the transition's fields alone; the plain frames of A and B do not move it.
    Progress progress(stderr, job.offer->name(), job.fieldCount());
    JobOutput output;
    // The same sink takes A's frames, these and B's, so the order of the three stages is the order
    // of the output. The callbacks hold references to locals that must outlive runJob.
    output.frame = [&](uint32_t, kvrhost::YcbcrImage frame) { sink->writeHost(std::move(frame)); };
    output.field = [&](uint32_t i, const kvrhost::YcbcrImage& field) { sheet.offer(i, field); };
    output.progress = [&](uint32_t done) { progress.update(done); };
    runJob(job, output);
    progress.finish();
    // Read before B's remaining frames are copied, so that their time is not counted in the speed.
    const double rate = progress.rate(job.fieldCount());

    // B's first `job.frames` frames were used up in the transition. With B at 80 frames, this
    // writes 25 to 79, and the output has 75 + 25 + 55 = 155.
    for (int64_t i = job.frames; i < lengthB; ++i) {
        stopIfAsked();
        sink->write(frameOf(b, i, job.width, job.height));
    }
    // The sheet is written first but committed only after the sink has finished: if finishing
    // throws, commit is not reached.
    sheet.write();
    sink->finish();
    sheet.commit();
    std::printf("wrote %s: %lld frames of A, %u of transition, %lld of B; %u fields at %.1f fields/s\n",
                sink->summary().c_str(), static_cast<long long>(job.a.first), job.frames,
                static_cast<long long>(lengthB - job.frames), job.fieldCount(), rate);
    if (!line.sheet.empty()) std::printf("wrote the contact sheet %s\n", line.sheet.c_str());
    if (!line.savePreset.empty()) std::printf("wrote the preset %s\n", line.savePreset.c_str());
    return 0;
}

int runJoin(const std::vector<std::string>& args) {
    return runReportingErrors("join", [&] { return run(args); });
}

// Initialising this constant does the registering, before main runs, so the command needs no call
// from elsewhere.
const bool registered = kvrtool::registerSubcommand(
    {"join", "join two clips with a transition, as an editor does", runJoin});

}  // namespace
