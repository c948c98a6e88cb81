// kvr join: clips one after another with a transition between each two,
// as an editor joins them: each clip's own frames, then the transition
// over its last and the next one's first frames, and so on; the pictures
// by their timestamps at the output's rate, the sound along.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/cli/subcommand.h"
#include "tools/job/command_errors.h"
#include "tools/job/edit_list.h"
#include "tools/job/exit_status.h"
#include "tools/job/options.h"
#include "tools/job/output.h"
#include "tools/job/output_session.h"
#include "tools/job/timecode.h"
#include "tools/job/transition_job.h"

namespace {

using namespace kvrtool;

// Joins two or more clips into one output, overlapping neighbours by the length of the transition
// between them. piecesOf turns the command line or edit list into pieces; run checks the options,
// opens the clips, settles size, rate and colours, and works out in frames where each clip and
// transition lies. From that timeline it plans the sound fades and finds which stretches can be
// copied without encoding. Writing then alternates between a clip's own frames and the transition
// to the next. Positions within a clip count from its in-point, so the lengths must be final
// before anything is placed or written.
void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr join A B [C ...] -o OUTPUT [options]\n"
                 "       kvr join --edit-list FILE -o OUTPUT [options]\n\n"
                 "Plays clip A, then the transition from A to B, then the rest of B, and so\n"
                 "on for every further clip: the output is as long as the clips together\n"
                 "less the transitions. Clips are files FFmpeg reads, pattern:NAME or\n"
                 "color:NAME (a colour, e.g. color:black for a fade to black). Frames are\n"
                 "taken by their timestamps at the output's frame rate (the first clip's\n"
                 "unless --fps), dropping or repeating frames as an editor does. The sound\n"
                 "goes along: each clip's, cross-faded over each transition (--audio-fade,\n"
                 "--audio-offset and --audio-duration for J and L cuts); a clip without\n"
                 "sound gives silence. The sound has the first clip's channels (5.1 stays\n"
                 "5.1); others are mixed to them, a mix-down scaled so that it cannot clip.\n"
                 "Times are seconds (4.5, 4.5s), 00:00:04.5, or 00:00:04:12 with frames.\n\n"
                 "%s\n"
                 "Examples:\n"
                 "  kvr join a.mp4 b.mp4 -o joined.mp4 --scene 5\n"
                 "  kvr join a.mp4 b.mov --offset 4.5 --b-start 2 --fps 30000/1001 -o joined.mkv\n"
                 "  kvr join color:black a.mp4 b.mp4 color:black --duration 0.5 -o film.mp4\n"
                 "  kvr join --edit-list cuts.txt -o film.mkv --progress -\n",
                 jobOptionsHelp(CommandKind::join).c_str());
}

// One clip of the join as given.
struct Piece {
    std::string name;
    // Kept as typed, because a time given with frames needs the output's rate, which is not known
    // until the clips are open.
    std::optional<std::string> in, out;
    // What error messages call the two points: replaced by the option's name for two clips on the
    // command line, or by the list's file and line for an edit list.
    std::string inOption = "the in-point", outOption = "the out-point";
    std::vector<std::string> options;  // of the transition to the next clip
    std::optional<std::string> track;  // this clip's sound track
};

// The length of a clip in frames at `rate` from its in-point on.
int64_t clipLength(ClipInput& input, double rate, double clipSeconds, const std::string& startOption) {
    // A negative duration marks a clip without a length of its own; it gets clipSeconds, and at
    // least one frame. A clip with a length that rounds to no frames at all is refused, since its
    // in-point leaves nothing to show.
    const double seconds = input.clip->duration();
    if (seconds < 0) return std::max<int64_t>(1, std::llround(clipSeconds * rate));
    const int64_t frames = std::llround(seconds * rate);
    if (frames < 1) throw UsageError(startOption + " is at or past the end of " + input.name);
    return frames;
}

// Turns a reading error into a Failure that names the clip, so that an error in the middle of
// writing tells which input caused it.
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

// The clips from the command line or the edit list.
std::vector<Piece> piecesOf(const CommandLine& line) {
    std::vector<Piece> pieces;
    // True when an option was given that makes sense for exactly two clips; both the edit list and
    // a join of three or more refuse these.
    const bool placed = line.aStart || line.bStart || line.aEnd || line.bEnd || line.offset;
    if (line.editList) {
        if (!line.inputs.empty()) throw UsageError("give the clips on the command line or in --edit-list, not both");
        if (placed) {
            throw UsageError("--a-start, --b-start, --a-end, --b-end and --offset are for two clips on the command "
                             "line; the edit list gives each clip's in- and out-points");
        }
        for (const EditEntry& e : readEditList(*line.editList)) {
            Piece p;
            p.name = e.clip;
            p.in = e.in;
            p.out = e.out;
            const std::string where = "the edit list " + *line.editList + ", line " + std::to_string(e.line);
            p.inOption = where + ": the in-point";
            p.outOption = where + ": the out-point";
            for (size_t k = 0; k < e.options.size(); ++k) {
                const std::string& o = e.options[k];
                // The track belongs to this clip, while the remaining options belong to the
                // transition after it, so it is taken out here in both spellings. With a separate
                // value the index moves on one more to skip it. A trailing --audio-track without a
                // value stays among the options, for the option parser to judge.
                if (o == "--audio-track" && k + 1 < e.options.size()) {
                    p.track = e.options[++k];
                } else if (o.rfind("--audio-track=", 0) == 0) {
                    // "--audio-track=" is 14 characters long, so what follows is the value.
                    p.track = o.substr(14);
                } else {
                    p.options.push_back(o);
                }
            }
            pieces.push_back(std::move(p));
        }
        return pieces;
    }
    if (line.inputs.size() < 2) throw UsageError("give two clips or more (A B ...), or --edit-list FILE");
    for (const std::string& name : line.inputs) {
        Piece p;
        p.name = name;
        pieces.push_back(std::move(p));
    }
    if (pieces.size() == 2) {
        pieces[0].in = line.aStart;
        pieces[0].out = line.aEnd;
        pieces[1].in = line.bStart;
        pieces[1].out = line.bEnd;
        pieces[0].inOption = "--a-start";
        pieces[0].outOption = "--a-end";
        pieces[1].inOption = "--b-start";
        pieces[1].outOption = "--b-end";
    } else if (placed) {
        throw UsageError("--a-start, --b-start, --a-end, --b-end and --offset are for two clips; with more, give "
                         "each clip's in- and out-points in an edit list (--edit-list)");
    }
    // Both fix where the first clip stops: --a-end directly, and --offset as the start of the
    // transition that closes it.
    if (line.offset && line.aEnd) throw UsageError("--offset and --a-end exclude each other");
    return pieces;
}

// The clip names as a message gives them: "A", "B" for two, else the name.
std::string clipWord(size_t count, size_t i, const std::string& name) {
    // Clips are counted from 1 in messages: index 2 of four gives "clip 3 (name)". With two clips
    // the name alone is clear enough.
    return count == 2 ? name : "clip " + std::to_string(i + 1) + " (" + name + ")";
}

int run(const std::vector<std::string>& args) {
    const CommandLine line = parseCommandLine(args, CommandKind::join);
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<Piece> pieces = piecesOf(line);
    const size_t count = pieces.size();
    if (line.output.empty()) throw UsageError("give the output with -o");
    if (line.frames && line.duration) throw UsageError("--frames and --duration exclude each other");
    std::vector<std::string> names;
    for (const Piece& p : pieces) names.push_back(p.name);
    // A first pass without a clip, made for its errors and the field order; the basics are settled
    // again below once the reference clip is open.
    const JobBasics early = settleBasics(line, nullptr);
    encoderFor(line, early.order);  // usage errors before any file is opened
    checkOutputName(line.output, names, line.overwrite);
    checkSideFile(line.sheet, names, line.overwrite, "--contact-sheet");
    // "-" is not a file name and so skips the check. The output joins the names already taken
    // here, so that the progress file is checked against it as well as against the inputs.
    if (line.progress && *line.progress != "-") {
        std::vector<std::string> taken = names;
        taken.push_back(line.output);
        checkSideFile(*line.progress, taken, true, "--progress");
    }
    // The results are dropped: this finds badly written times before the clips are opened. The
    // values that count are parsed later, with the rate.
    for (const Piece& p : pieces) {
        if (p.in) parseTime(p.inOption, *p.in);
        if (p.out) parseTime(p.outOption, *p.out);
    }
    // Each transition's own line: the command line with the edit list's
    // options for it after (so that they win).
    std::vector<CommandLine> lines;
    for (size_t i = 0; i + 1 < count; ++i) {
        std::vector<std::string> own = args;
        // The transition's options go before a "--", since after it they would be read as clip
        // names. Without one, find returns the end and they are appended.
        const auto end = std::find(own.begin(), own.end(), std::string("--"));  // options before any "--"
        own.insert(end, pieces[i].options.begin(), pieces[i].options.end());
        CommandLine transition = parseCommandLine(own, CommandKind::join);
        // Checked again for the merged line, because --frames may come from the command line and
        // --duration from the edit list, or the reverse.
        if (transition.frames && transition.duration) {
            throw UsageError("--frames and --duration exclude each other (the transition after " + pieces[i].name + ")");
        }
        // The results of this call and the next are not kept; they bring out errors in the list's
        // options before any clip is opened.
        settleBasics(transition, nullptr);
        fadeCurve(transition.audioFade.value_or("power"));
        lines.push_back(std::move(transition));
    }
    std::vector<int> tracks = parseAudioTracks(line.audioTrack, count);
    for (size_t i = 0; i < count; ++i) {
        // A track given in the edit list replaces the one from the command line for that clip
        // alone.
        if (pieces[i].track) tracks[i] = parseAudioTracks(pieces[i].track, 1)[0];
    }

    // The clips; the first that is not a colour gives the size and rate.
    std::vector<ClipInput> clips;
    for (const Piece& p : pieces) clips.push_back(openInput(p.name));
    // For color:black a.mp4 b.mp4 this ends at 1, the first real clip. The bound stops it at the
    // last clip when all are colours, so that it remains a valid index.
    size_t reference = 0;
    while (reference + 1 < count && isColourClip(pieces[reference].name)) ++reference;
    JobBasics basics = settleBasics(line, &clips[reference]);
    const double rate = basics.rate;
    std::vector<double> starts(count, 0.0);
    for (size_t i = 0; i < count; ++i) {
        // The start must be known before retime, which takes it along with the settled basics;
        // from then on frame 0 of a clip is its in-point.
        if (pieces[i].in) starts[i] = parseStart(pieces[i].inOption.c_str(), *pieces[i].in, rate);
        retime(clips[i], basics, starts[i]);
    }
    // Every other clip is brought to the first one's colours (a colour is
    // that colour in any).
    try {
        const Piece& first = pieces[reference];
        // If the reference is a colour, so are all the clips, and there is nothing to settle. The
        // loop can begin after the reference because the clips before it are colours by the way it
        // was chosen.
        bool settled = isColourClip(first.name);
        for (size_t i = reference + 1; i < count; ++i) {
            if (isColourClip(pieces[i].name)) continue;
            basics.colours = kvrmedia::settleColours(*clips[reference].clip, first.name, *clips[i].clip,
                                                     pieces[i].name, basics.width, basics.height);
            settled = true;
        }
        // No second real clip was found, so the reference is settled against itself to give the
        // output its colours.
        if (!settled) {
            basics.colours = kvrmedia::settleColours(*clips[reference].clip, first.name, *clips[reference].clip,
                                                     first.name, basics.width, basics.height);
        }
    } catch (const kvrmedia::MediaError& error) {
        throw Failure(error.what());
    }
    if (basics.colours && isPictureSequence(line.output)) {
        basics.note += std::string(basics.note.empty() ? "" : "\n") + "note: PNG frames carry no colour tags; these are in " +
                       kvrmedia::describeColours(*basics.colours) + ", not the standard colours a PNG is taken to be in";
    }
    if (!basics.note.empty()) std::fprintf(stderr, "%s\n", basics.note.c_str());
    const double clipSeconds = line.clipSeconds ? parseSeconds("--clip-seconds", *line.clipSeconds, rate) : 2.0;

    // Each clip's length from its in-point, to its out-point when given.
    std::vector<int64_t> lengths(count);
    for (size_t i = 0; i < count; ++i) {
        // The in-point and its seconds are passed as text for the message, should the clip turn
        // out to have nothing left after it.
        const int64_t own = clipLength(clips[i], rate, clipSeconds, pieces[i].inOption + " " +
                                       std::to_string(starts[i]) + " s");
        lengths[i] = own;
        if (!pieces[i].out) continue;
        const double out = parseStart(pieces[i].outOption.c_str(), *pieces[i].out, rate);
        // The length is the distance between the points in frames: in 2 s and out 6 s at 25 frames
        // per second give 100. A result below 1 means that the out-point is not after the
        // in-point.
        const int64_t frames = std::llround((out - starts[i]) * rate);
        if (frames < 1) {
            throw UsageError(pieces[i].outOption + " " + *pieces[i].out + " is not after the in-point of " +
                             pieces[i].name);
        }
        // A clip without a length of its own has no end to run past, so its out-point may exceed
        // the default: color:black with an out-point of 5 s at 25 frames per second gives 125
        // frames, although own is 50.
        if (clips[i].clip->duration() >= 0 && frames > own) {
            throw UsageError(pieces[i].outOption + " " + *pieces[i].out + " is past the end of " + pieces[i].name +
                             " (" + std::to_string(own) + " frames from its in-point)");
        }
        lengths[i] = frames;
    }
    std::vector<TransitionJob> jobs;
    for (size_t i = 0; i + 1 < count; ++i) {
        // A transition may have options of its own, but its size must be that of the whole output,
        // so width and height are taken from the common basics.
        const JobBasics own = settleBasics(lines[i], &clips[reference]);
        TransitionJob job = jobFrom(own, lines[i]);
        job.width = basics.width;
        job.height = basics.height;
        setLength(job, lines[i].frames, "--duration", lines[i].duration, rate);
        jobs.push_back(std::move(job));
    }
    if (count == 2 && line.offset) {
        // --offset says where in the first clip the transition starts, so the clip is cut at the
        // transition's end. At 25 frames per second, 4 s and a transition of 25 frames give a
        // length of 125, of which 100 frames play alone.
        const int64_t offset = std::llround(parseStart("--offset", *line.offset, rate) * rate);
        if (offset + jobs[0].frames > lengths[0]) {
            throw UsageError("the transition (" + std::to_string(jobs[0].frames) + " frames from --offset " +
                             *line.offset + " s) does not fit in " + pieces[0].name + " (" +
                             std::to_string(lengths[0]) + " frames)");
        }
        lengths[0] = offset + jobs[0].frames;
    }
    for (size_t i = 0; i < count; ++i) {
        const int64_t before = i > 0 ? jobs[i - 1].frames : 0;
        const int64_t after = i + 1 < count ? jobs[i].frames : 0;
        // A frame cannot belong to two transitions. A clip of 30 frames between transitions of 20
        // and 15 would need 35 and is refused; as the longer one fits by itself, the message
        // speaks of an overlap. If one is too long on its own, that is reported instead.
        if (before + after > lengths[i]) {
            const int64_t longest = std::max(before, after);
            if (count == 2 || longest > lengths[i]) {
                throw UsageError("the transition (" + std::to_string(longest) + " frames) is longer than " +
                                 pieces[i].name + " (" + std::to_string(lengths[i]) + " frames)");
            }
            throw UsageError("the transitions before and after " + clipWord(count, i, pieces[i].name) + " (" +
                             std::to_string(before) + " and " + std::to_string(after) + " frames) overlap: it has " +
                             std::to_string(lengths[i]) + " frames");
        }
    }
    for (size_t i = 0; i < count; ++i) noteMissing(clips[i], lengths[i], rate);

    // Where each clip starts in the output, in frames.
    std::vector<int64_t> placed(count, 0);
    // Each clip starts where the transition before it starts. Lengths of 100, 80 and 60 with
    // transitions of 20 and 10 give starts at 0, 80 and 150 and a total of 210, which is the sum
    // of the lengths less the transitions.
    for (size_t i = 0; i + 1 < count; ++i) placed[i + 1] = placed[i] + lengths[i] - jobs[i].frames;
    const int64_t total = placed[count - 1] + lengths[count - 1];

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
        // Fade i runs from where clip i + 1 starts plus --audio-offset, for
        // --audio-duration (the transition's length by default).
        const double end = static_cast<double>(total) / rate;
        std::vector<double> fadeStart(count, 0), fadeLength(count, 0);
        kvrmedia::AudioPlan plan;
        for (size_t i = 0; i + 1 < count; ++i) {
            const CommandLine& l = lines[i];
            const double offset = l.audioOffset ? std::stod(*l.audioOffset) : 0.0;
            fadeLength[i] = l.audioDuration ? parseSeconds("--audio-duration", *l.audioDuration, rate)
                                            : jobs[i].frames / rate;
            // The fade follows the picture's transition unless moved: a negative --audio-offset
            // starts it earlier, a positive one later. The small allowance in the test below keeps
            // rounding from refusing a fade that ends exactly with the output.
            fadeStart[i] = static_cast<double>(placed[i + 1]) / rate + offset;
            if (fadeStart[i] < 0 || fadeStart[i] + fadeLength[i] > end + 1e-9) {
                throw UsageError("the sound's fade after " + pieces[i].name + " (" + std::to_string(fadeLength[i]) +
                                 " s from " + std::to_string(fadeStart[i]) + " s) is outside the output (0 to " +
                                 std::to_string(end) + " s)");
            }
            plan.fades.push_back(kvrmedia::AudioFade{fadeLength[i], fadeCurve(l.audioFade.value_or("power"))});
        }
        for (size_t i = 0; i < count; ++i) {
            // A clip's sound runs from the start of the fade before it to the end of the fade
            // after it, so neighbours overlap by the fade. With two clips of 100 frames, a
            // transition of 25 and 25 frames per second, the first sounds from 0 to 4 s and the
            // second from 3 to 7 s.
            const double from = i == 0 ? 0.0 : fadeStart[i - 1];
            const double to = i + 1 == count ? end : fadeStart[i] + fadeLength[i];
            const double fades = (i > 0 ? fadeLength[i - 1] : 0.0) + (i + 1 < count ? fadeLength[i] : 0.0);
            if (to - from + 1e-9 < fades) {
                throw UsageError("the sound's fades before and after " + pieces[i].name + " overlap (--audio-offset, "
                                 "--audio-duration)");
            }
            // Converts an output time to one in the clip's file. If the second clip starts at 3 s
            // with an in-point of 2 s and its fade begins at 2.5 s, its sound is read from 1.5 s,
            // ahead of the in-point.
            const double start = starts[i] + from - static_cast<double>(placed[i]) / rate;
            plan.parts.push_back(kvrmedia::AudioPart{mediaSource(pieces[i].name), pieces[i].name, start, to - from,
                                                     tracks[i]});
        }
        int soundRate = 0;
        try {
            // Asked even when the output is a picture sequence, so that an unusable track is still
            // reported, and to tell whether there is any sound to mention as left out.
            soundRate = kvrmedia::mixSampleRate(plan);
        } catch (const kvrmedia::MediaError& error) {
            throw UsageError(std::string("--audio-track: ") + error.what());
        }
        if (isPictureSequence(line.output)) {
            if (soundRate > 0) std::fprintf(stderr, "note: the sound is left out: PNG frames have none\n");
        } else {
            setup.sink.encoder.audio = plan;
        }
    }
    // The clips whose stretches between the transitions can be copied as
    // they are: from their first key frame after a transition to the last
    // before the next one.
    std::vector<std::shared_ptr<const kvrmedia::CopySource>> copies(count);
    // The in-point as a frame number in the clip's own file; key frames are counted there, while
    // the join counts from the in-point.
    std::vector<int64_t> copyBase(count, 0);
    if (!line.reencode && !isPictureSequence(line.output)) {
        std::optional<int> delay;
        std::vector<std::string> refused;
        for (size_t i = 0; i < count; ++i) {
            const std::string& name = pieces[i].name;
            if (isColourClip(name) || name.rfind("pattern:", 0) == 0) continue;
            const double base = starts[i] * rate;
            std::string why;
            std::optional<kvrmedia::CopySource> source;
            // Copied frames cannot be shifted by part of a frame. At 25 frames per second an
            // in-point of 2 s is frame 50 and qualifies; 2.01 s is 50.25 and does not. The
            // tolerance absorbs rounding in the product.
            if (std::fabs(base - std::round(base)) > 1e-3) {
                why = "its in-point is not on a frame";
            } else {
                source = kvrmedia::copySourceOf(mediaSource(name), name, basics.width, basics.height, basics.exactRate,
                                                setup.sink.encoder, &why);
            }
            if (!source) {
                refused.push_back("note: " + name + " is encoded again, not copied: " + why);
                continue;
            }
            copies[i] = std::make_shared<const kvrmedia::CopySource>(std::move(*source));
            copyBase[i] = std::llround(base);
            // One delay has to serve the whole output, so the largest among the copied clips is
            // used. It stays unset when no clip can be copied, which also keeps the notes below
            // silent.
            delay = std::max(delay.value_or(0), copies[i]->delay);
        }
        if (delay) setup.sink.encoder.spliceDelay = *delay;
        setup.sink.encoder.copySound = true;
        // Why a clip is not copied matters where others are.
        if (delay) {
            for (const std::string& note : refused) std::fprintf(stderr, "%s\n", note.c_str());
        }
    }
    // Frames from .. to - 1 of clip i: copied from key frame to key frame
    // where its file allows, the frames around encoded.
    int64_t copiedFrames = 0;
    // With an in-point at frame 50 and key frames every 48, frames 25 to 199 are 75 to 249 in the
    // file. The first key frame from 75 on is 96 and the last up to 250 is 240, so 21 frames are
    // encoded, 144 copied and the last 10 encoded.
    auto writePlain = [&](OutputSession& session, size_t i, int64_t from, int64_t to) {
        int64_t next = from;
        if (copies[i]) {
            const kvrmedia::CopySource& source = *copies[i];
            const int64_t first = copyBase[i] + from, last = copyBase[i] + to;
            const auto after = std::lower_bound(source.keyFrames.begin(), source.keyFrames.end(), first);
            int64_t end = -1;
            // A stretch that reaches the end of the file needs no key frame to close it, as
            // nothing of the clip follows.
            if (last == source.frames) {
                end = last;
            } else {
                // upper_bound steps past a key frame lying exactly at last, so the one before it
                // may be last itself. With none up to there, end stays -1 and the test below rules
                // out copying.
                const auto upTo = std::upper_bound(source.keyFrames.begin(), source.keyFrames.end(), last);
                if (upTo != source.keyFrames.begin()) end = *(upTo - 1);
            }
            if (after != source.keyFrames.end() && *after < end) {
                // Frames ahead of the first key frame are encoded one by one; next must arrive
                // exactly at the start of the copied stretch, or frames would be lost or doubled.
                for (; next < *after - copyBase[i]; ++next) session.write(frameOf(clips[i], next, basics.width, basics.height));
                session.copy(kvrmedia::CopyStretch{copies[i], *after, end - *after});
                copiedFrames += end - *after;
                next = end - copyBase[i];
            }
        }
        // Writes what is left after the copied stretch, or the whole range when nothing was
        // copied.
        for (; next < to; ++next) session.write(frameOf(clips[i], next, basics.width, basics.height));
    };

    uint32_t allFields = 0;
    for (const TransitionJob& job : jobs) allFields += job.fieldCount();
    setup.sink.frames = total;
    setup.sink.overwrite = line.overwrite;
    setup.sink.inputs = names;
    setup.width = basics.width;
    setup.height = basics.height;
    setup.rate = rate;
    setup.sheet = line.sheet;
    setup.sheetFields = jobs[0].fieldCount();
    setup.sheetCount = basics.sheetCount;
    setup.order = basics.order;
    setup.label = count == 2 ? jobs[0].offer->name() : "join";
    setup.total = static_cast<uint64_t>(total);
    setup.unit = "frames";
    setup.progressFile = line.progress.value_or("");
    // The session takes the finished setup, so encoder, sound plan, splice delay and total must be
    // in place by now.
    OutputSession session(setup);
    double renderSeconds = 0;
    for (size_t i = 0; i < count; ++i) {
        // Leaves out the frames that the transitions on either side show. In a clip of 80 frames
        // between transitions of 20 and 10, frames 20 to 69 are written here; if the transitions
        // meet, the range is empty.
        const int64_t from = i > 0 ? jobs[i - 1].frames : 0;
        const int64_t to = i + 1 < count ? lengths[i] - jobs[i].frames : lengths[i];
        writePlain(session, i, from, to);
        if (i + 1 == count) break;
        TransitionJob& job = jobs[i];
        job.a = clips[i];
        // The transition covers the last frames of this clip and the first of the next. The latter
        // is why from starts past them on the next round.
        job.a.first = lengths[i] - job.frames;
        job.b = clips[i + 1];
        job.b.first = 0;
        // The contact sheet shows the first transition.
        const double fieldRate = i == 0 ? session.run(job, static_cast<uint32_t>(fieldsPerFrame(job.order)))
                                        : session.runWithoutSheet(job, static_cast<uint32_t>(fieldsPerFrame(job.order)));
        // Rates cannot simply be averaged, so each is turned back into seconds and the sum divided
        // into all fields later: 100 fields at 50 per second and 100 at 100 take 3 s, about 66.7
        // per second. A rate of 0 adds no time.
        if (fieldRate > 0) renderSeconds += job.fieldCount() / fieldRate;
    }
    session.finish();
    // With --timings the one rate given is the whole run's, as there.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double fieldRate = renderSeconds > 0 ? allFields / renderSeconds : 0.0;
    if (timing != nullptr && wall > 0) fieldRate = allFields / wall;
    if (count == 2) {
        // The first clip's length already ends with the transition, so taking the transition off
        // both lengths counts its frames once, under their own heading.
        std::printf("wrote %s: %lld frames of A, %u of transition, %lld of B; %u fields at %.1f fields/s\n",
                    session.summary().c_str(), static_cast<long long>(lengths[0] - jobs[0].frames), jobs[0].frames,
                    static_cast<long long>(lengths[1] - jobs[0].frames), allFields, fieldRate);
    } else {
        std::string each;
        for (size_t i = 0; i < jobs.size(); ++i) {
            // Builds a list in words: three transitions of 10, 20 and 30 give "10, 20 and 30", and
            // two give "10 and 20".
            each += (i == 0 ? "" : i + 1 == jobs.size() ? " and " : ", ") + std::to_string(jobs[i].frames);
        }
        std::printf("wrote %s: %zu clips, %zu transitions (%s frames); %u fields at %.1f fields/s\n",
                    session.summary().c_str(), count, jobs.size(), each.c_str(), allFields, fieldRate);
    }
    if (copiedFrames > 0) {
        std::printf("copied %lld of the %lld frames as they were; encoded %lld\n", static_cast<long long>(copiedFrames),
                    static_cast<long long>(total), static_cast<long long>(total - copiedFrames));
    }
    reportExtraFiles(line);
    if (timing != nullptr) {
        // The summary is flushed first so that it appears ahead of the timings on stderr when both
        // streams go to the same place.
        std::fflush(stdout);
        printTimings(stderr, times, wall, allFields);
    }
    return 0;
}

int runJoin(const std::vector<std::string>& args) {
    // run reports problems by throwing; this wrapper gives them the command's name and yields the
    // exit status.
    return runReportingErrors("join", [&] { return run(args); });
}

const bool registered = kvrtool::registerSubcommand(
    {"join", "join clips with a transition between each two, as an editor does", runJoin});

}  // namespace
