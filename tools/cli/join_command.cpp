// kvr join: clip A, the transition over A's last and B's first frames,
// then the rest of B, in one output, as an editor joins two clips: the
// pictures by their timestamps at the output's rate, the sound along.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/cli/subcommand.h"
#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/options.h"
#include "tools/job/output_session.h"
#include "tools/job/transition_job.h"

namespace {

using namespace kvrtool;

void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr join A B -o OUTPUT [options]\n\n"
                 "Plays clip A, then the transition from A to B, then the rest of B: the\n"
                 "output is as long as A and B together less the transition. A and B are\n"
                 "files FFmpeg reads or pattern:NAME. Frames are taken by their timestamps\n"
                 "at the output's frame rate (clip A's unless --fps), dropping or repeating\n"
                 "frames as an editor does. The sound goes along: A's, an equal-power\n"
                 "cross-fade over the transition, then B's; a clip without sound gives\n"
                 "silence. The sound has A's channels (5.1 stays 5.1); B's are mixed to\n"
                 "them, a mix-down scaled so that it cannot clip.\n\n"
                 "%s\n"
                 "Examples:\n"
                 "  kvr join a.mp4 b.mp4 -o joined.mp4 --scene 5\n"
                 "  kvr join a.mp4 b.mov --offset 4.5 --b-start 2 --fps 30000/1001 -o joined.mkv\n"
                 "  kvr join pattern:bars pattern:checker -d KVR6 --duration 0.5 -o joined.mp4\n",
                 jobOptionsHelp(CommandKind::join).c_str());
}

// The length of a clip in frames at `rate`.
int64_t clipLength(ClipInput& input, double rate, double clipSeconds, double start, const char* startOption) {
    const double seconds = input.clip->duration();
    if (seconds < 0) return std::max<int64_t>(1, std::llround(clipSeconds * rate));
    const int64_t frames = std::llround(seconds * rate);
    if (frames < 1) {
        throw UsageError(std::string(startOption) + " " + std::to_string(start) + " is at or past the end of " +
                         input.name);
    }
    return frames;
}

kvrmedia::RgbFrame frameOf(const ClipInput& input, int64_t index, int width, int height) {
    try {
        return input.clip->frame(index, width, height);
    } catch (const kvrmedia::MediaError& error) {
        throw Failure("cannot read " + input.name + ": " + mediaReason(error.what(), input.name));
    }
}

void noteMissing(ClipInput& input, int64_t frames, double rate) {
    const int64_t missing = input.clip->missingFrames();
    if (missing <= 0) return;
    std::fprintf(stderr,
                 "note: %s is cut off or damaged: %lld of its frames could not be read; the %.2f s that "
                 "could (%lld frames here) are used\n",
                 input.name.c_str(), static_cast<long long>(missing), frames / rate, static_cast<long long>(frames));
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
    const auto started = std::chrono::steady_clock::now();
    const JobBasics early = settleBasics(line, nullptr);
    encoderFor(line, early.order);  // usage errors before any file is opened
    checkOutputName(line.output, line.inputs, line.overwrite);
    checkSideFile(line.sheet, line.inputs, line.overwrite, "--contact-sheet");
    const double aStart = line.aStart ? parseStart("--a-start", *line.aStart) : 0.0;
    const double bStart = line.bStart ? parseStart("--b-start", *line.bStart) : 0.0;
    if (line.audioFade && *line.audioFade != "power" && *line.audioFade != "linear") {
        throw UsageError("--audio-fade: '" + *line.audioFade + "' is not one of power, linear");
    }

    JobClips clips = openJobClips(line, line.inputs[0], line.inputs[1], aStart, bStart);
    const JobBasics& basics = clips.basics;
    if (!basics.note.empty()) std::fprintf(stderr, "%s\n", basics.note.c_str());
    ClipInput& a = clips.a;
    ClipInput& b = clips.b;
    const double rate = basics.rate;
    const double clipSeconds = line.clipSeconds ? parseSeconds("--clip-seconds", *line.clipSeconds) : 2.0;
    const int64_t lengthA = clipLength(a, rate, clipSeconds, aStart, "--a-start");
    const int64_t lengthB = clipLength(b, rate, clipSeconds, bStart, "--b-start");

    TransitionJob job = jobFrom(basics, line);
    setLength(job, line.frames, "--duration", line.duration, rate);
    const int64_t offset = line.offset ? std::llround(parseStart("--offset", *line.offset) * rate)
                                       : lengthA - static_cast<int64_t>(job.frames);
    if (job.frames > lengthA || job.frames > lengthB) {
        const bool inA = job.frames > lengthA;
        throw UsageError("the transition (" + std::to_string(job.frames) + " frames) is longer than " +
                         (inA ? a.name : b.name) + " (" + std::to_string(inA ? lengthA : lengthB) + " frames)");
    }
    if (offset < 0 || offset + job.frames > lengthA) {
        throw UsageError("the transition (" + std::to_string(job.frames) + " frames" +
                         (line.offset ? " from --offset " + *line.offset + " s" : std::string()) +
                         ") does not fit in " + a.name + " (" + std::to_string(lengthA) + " frames)");
    }
    noteMissing(a, lengthA, rate);
    noteMissing(b, lengthB, rate);
    job.a = a;
    job.a.first = offset;
    job.b = b;
    job.b.first = 0;

    StageTimes times;
    StageTimes* timing = line.timings ? &times : nullptr;
    SessionSetup setup;
    setup.output = line.output;
    setup.times = timing;
    setup.sink.times = timing;
    setup.sink.encoder = encoderFor(line, basics.order);
    setup.sink.encoder.sampleAspect = basics.sampleAspect;
    setup.sink.encoder.colours = basics.colours;
    if (!line.noAudio) {
        kvrmedia::AudioPlan plan;
        plan.a = {mediaSource(a.name), a.name, aStart, static_cast<double>(offset + job.frames) / rate};
        plan.b = {mediaSource(b.name), b.name, bStart, static_cast<double>(lengthB) / rate};
        plan.fade = job.frames / rate;
        plan.equalPower = line.audioFade.value_or("power") == "power";
        if (isPictureSequence(line.output)) {
            if (kvrmedia::mixSampleRate(plan) > 0) std::fprintf(stderr, "note: the sound is left out: PNG frames have none\n");
        } else {
            setup.sink.encoder.audio = plan;
        }
    }
    setup.sink.frames = offset + lengthB;
    setup.sink.overwrite = line.overwrite;
    setup.sink.inputs = line.inputs;
    setup.width = job.width;
    setup.height = job.height;
    setup.rate = rate;
    setup.sheet = line.sheet;
    setup.sheetFields = job.fieldCount();
    setup.sheetCount = basics.sheetCount;
    setup.order = job.order;
    setup.label = job.offer->name();
    setup.total = static_cast<uint64_t>(offset + lengthB);
    setup.unit = "frames";
    OutputSession session(setup);
    for (int64_t i = 0; i < offset; ++i) session.write(frameOf(a, i, job.width, job.height));
    double fieldRate = session.run(job, static_cast<uint32_t>(fieldsPerFrame(job.order)));
    for (int64_t i = job.frames; i < lengthB; ++i) session.write(frameOf(b, i, job.width, job.height));
    session.finish();
    // With --timings the one rate given is the whole run's, as there.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (timing != nullptr && wall > 0) fieldRate = job.fieldCount() / wall;
    std::printf("wrote %s: %lld frames of A, %u of transition, %lld of B; %u fields at %.1f fields/s\n",
                session.summary().c_str(), static_cast<long long>(offset), job.frames,
                static_cast<long long>(lengthB - job.frames), job.fieldCount(), fieldRate);
    reportExtraFiles(line);
    if (timing != nullptr) {
        std::fflush(stdout);
        printTimings(stderr, times, wall, job.fieldCount());
    }
    return 0;
}

int runJoin(const std::vector<std::string>& args) {
    return runReportingErrors("join", [&] { return run(args); });
}

const bool registered = kvrtool::registerSubcommand(
    {"join", "join two clips with a transition, as an editor does", runJoin});

}  // namespace
