/*
 * Turns the page's settings into the words of a `kvr render` command and runs that job in this
 * process for previews, timeline strips, gallery pictures and exports. commandFor() makes the
 * words, jobOf() parses them into a job with its clips open, and runJob() hands the pictures back
 * through callbacks. The host's state is shared by all of these and reset before each job, so two
 * jobs must not overlap. An export keeps its job and its sink between calls of step(), and
 * finish() comes after the last of them.
 */
#include "tools/studio/studio_render.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "host/settings_layouts.h"
#include "tools/job/async_sink.h"
#include "tools/job/convert.h"
#include "tools/job/command_errors.h"
#include "tools/job/transition_job.h"
#include "tools/job/options.h"
#include "tools/job/scene_check.h"
#include "tools/job/output.h"
#include "tools/job/output_session.h"
#include "tools/job/settings.h"
#include "tools/studio/clip_cache.h"
#include "tools/studio/png_bytes.h"
#include "tools/studio/tar_writer.h"

namespace kvrstudio {

namespace fs = std::filesystem;
using namespace kvrtool;

// Quotes a word for display so that a shell reads it back as one word. The empty word becomes ''
// because it would vanish otherwise.
std::string shellQuoted(const std::string& word) {
    // The cast matters for names with bytes above 127: a negative char passed to isalnum is
    // undefined.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./:=,+%@", c) != nullptr;
    });
    if (plain) return word;
    std::string out = "'";
    // Inside single quotes only the quote itself is special, so it closes the text, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {

std::optional<uint32_t> field(const Offer& offer, const std::vector<uint8_t>& block, kvr::Setting name) {
    return readBlockWord(offer, block.data(), static_cast<uint32_t>(block.size()), name);
}

// A file's name as a word of the shown command: never taken for an option.
std::string fileWord(const std::string& name) { return !name.empty() && name[0] == '-' ? "./" + name : name; }

// Two parallel lists: `run` holds the words the job is made of, with the real paths, and `shown`
// the same words with the names to display. commandFor() copies both by one index, so whatever is
// added to one must be added to the other.
struct Words {
    std::vector<std::string> run, shown;
    void add(const std::string& option, const std::string& value) {
        run.push_back(option);
        run.push_back(value);
        shown.push_back(option);
        shown.push_back(value);
    }
    void addFile(const std::string& option, const ClipChoice& clip) {
        run.push_back(option);
        run.push_back(clip.source);
        shown.push_back(option);
        shown.push_back(fileWord(clip.shown));
    }
};

// The settings words that give the block's values; false when the block
// holds a value no option gives (then a preset carries it).
bool settingWords(PluginShelf& shelf, const StudioSettings& s, Words& words) {
    const Offer& offer = *s.offer;
    const std::vector<uint8_t>& block = s.block;
    bool complete = true;
    const std::vector<uint8_t>& defaults = shelf.defaults(offer);
    const std::optional<std::vector<OptionWord>> given =
        optionWordsOf(offer, block.data(), defaults.data(), static_cast<uint32_t>(block.size()));
    // Nothing has been added at this point. On the later ways to return false the words gathered
    // so far stay in `words`, and commandFor() still appends them after the preset.
    if (!given) return false;
    for (const OptionWord& w : *given) words.add(w.row->option, w.value);
    bool tileKind = false;
    if (offer.background) {
        // Kind 0 is a plain colour, 1 a tiled picture and 2 a clip. A tile or clip without a
        // source, or another kind, cannot be told in options.
        const uint32_t kind = field(offer, block, kvr::Setting::backgroundKind).value_or(0);
        if (kind == 0) {
            // The colour, among the words above.
        } else if (kind == 1 && !s.tile.source.empty()) {
            words.addFile("--background-tile", s.tile);
            tileKind = true;
        } else if (kind == 2 && !s.background.source.empty()) {
            words.addFile("--background-clip", s.background);
        } else {
            complete = false;
        }
    }
    if (!complete) return false;
    // The block these words give, from the plug-in's defaults, must be the
    // block itself (apart from what the job fills in for a tile or a clip).
    std::vector<uint8_t> rebuilt = defaults;
    // Going through the parser and the settings writer also catches a value whose text would not
    // read back as the same bytes.
    CommandLine line = parseCommandLine(words.run, CommandKind::render);
    SettingValues values = resolveSettings(offer, line.words);
    writeSettings(offer, rebuilt.data(), static_cast<uint32_t>(rebuilt.size()), values);
    const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(offer.name());
    std::vector<uint8_t> expected = block;
    for (const kvrhost::BlockField& f : layout->fields) {
        // The host scene a background clip stands for is the job's, and
        // read only with that kind: one left from an earlier choice of
        // that kind shows nothing.
        const bool filledByJob = (tileKind && f.kind == kvrhost::BlockFieldKind::tilePrefs) ||
                                 f.setting == kvr::Setting::backgroundScene ||
                                 (f.kind == kvrhost::BlockFieldKind::tilePrefs && !tileKind);
        // Copying the rebuilt bytes over the expected ones takes the field out of the comparison.
        // The tile record is exempt whether or not a tile is chosen, as the first and last
        // conditions together cover both cases.
        if (filledByJob && f.offset + f.width <= expected.size()) {
            std::memcpy(expected.data() + f.offset, rebuilt.data() + f.offset, f.width);
        }
    }
    // Whole blocks are compared, so a difference in bytes that no field describes also sends the
    // settings into a preset.
    return expected == rebuilt;
}

}  // namespace

// Checks the scene the block names, and the second one where the offer has two. The lines are for
// the reader; `unusable` is set only when a scene is not offered or its check reports an error, so
// a report can have lines and still be usable.
SceneReport sceneReport(const Offer& offer, const std::vector<uint8_t>& block) {
    SceneReport report;
    std::vector<kvr::Setting> fields = {kvr::Setting::sceneIndex};
    if (offer.twoScenes) fields.push_back(kvr::Setting::sceneIndex2);
    for (const kvr::Setting f : fields) {
        const std::optional<uint32_t> value = field(offer, block, f);
        // A block without this setting has nothing to check.
        if (!value) continue;
        // The block holds an unsigned word but scene indexes are signed: 0xFFFFFFFF becomes -1 and
        // is judged as that.
        const int32_t index = static_cast<int32_t>(*value);
        if (!sceneOffered(offer, index)) {
            report.lines.push_back("the settings name " + sceneOutsideText(offer, index));
            report.unusable = true;
            continue;
        }
        const kvrauthor::SceneCheck check = checkOfferedScene(offer, index);
        const std::vector<std::string> lines = sceneCheckLines(offer, index, check);
        report.lines.insert(report.lines.end(), lines.begin(), lines.end());
        if (!check.error.empty()) report.unusable = true;
    }
    return report;
}

// Has three outcomes that commandFor() tells apart: no value when the background is a colour or a
// clip or there is no tile record, an empty text when a tile is chosen without a name, and
// otherwise the name made printable for a message. Kinds above 2 are treated like a tile here, and
// commandFor() refuses them.
std::optional<std::string> blockTileName(const Offer& offer, const std::vector<uint8_t>& block) {
    if (!offer.background) return std::nullopt;
    const uint32_t kind = field(offer, block, kvr::Setting::backgroundKind).value_or(0);
    if (kind == 0 || kind == 2) return std::nullopt;
    const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(offer.name());
    for (const kvrhost::BlockField& f : layout->fields) {
        // The whole record has to lie within the block before it is read.
        if (f.kind != kvrhost::BlockFieldKind::tilePrefs || f.offset + kvrhost::kTilePrefsSize > block.size()) continue;
        return printableText(kvrhost::readTilePrefs(block.data() + f.offset).value_or(""));
    }
    return std::nullopt;
}

// Builds the words in a fixed order: clips, the page's own choices, a preset if one is needed,
// settings, scene, quality, output. An empty `output` leaves out -o, as previews do. The preset
// file is written only when options cannot express the block, and it must stay in place until the
// job has been made from the words. Throws Failure for a background that cannot be used and
// UsageError for a quality out of range.
Command commandFor(PluginShelf& shelf, const StudioSettings& s, const std::string& output,
                   const std::string& shownOutput, const std::string& presetPath) {
    // A tiled background takes an uploaded picture only: the tile a preset
    // names could be any picture on this machine.
    const std::optional<std::string> tile = blockTileName(*s.offer, s.block);
    // For example, kind 3 gets a value from blockTileName() but is not 1, so it stops here.
    if (tile && field(*s.offer, s.block, kvr::Setting::backgroundKind).value_or(0) != 1) {
        throw Failure("the settings hold a background kind no option gives: choose the background again");
    }
    if (tile && s.tile.source.empty()) {
        throw Failure(tile->empty()
                          ? std::string("the background is a tiled picture and none is chosen yet: press "
                                        "\"Choose background...\" to upload one")
                          : "the settings choose a tiled background with the tile picture " + *tile +
                                ", which the studio does not open: upload the picture and choose it as the tile");
    }
    Words words;
    // Both clips are given in every command, so they are the first two inputs when jobOf() reads
    // them back.
    words.run = {s.a.source, s.b.source};
    words.shown = {fileWord(s.a.shown), fileWord(s.b.shown)};
    words.add("-d", s.offer->name());
    words.add("--frames", std::to_string(s.frames));
    words.add("--fps", s.fps);
    words.add("--size", s.size);
    words.add("--fields", s.fields);  // the page's choice, not the clip's
    // Collected apart from the other words, so that the preset can go before them and --scene can
    // be taken out.
    Words settings;
    const bool complete = settingWords(shelf, s, settings);
    Command command;
    if (!complete) {
        // Callers reuse one path per purpose, so truncation replaces the preset of the call
        // before.
        std::ofstream out(presetPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s.block.data()), static_cast<std::streamsize>(s.block.size()));
        if (!out) throw Failure("cannot write the preset " + presetPath);
        command.presetName = std::string("studio-") + s.offer->name() + ".preset";
        words.run.push_back("--preset");
        words.run.push_back(presetPath);
        words.shown.push_back("--preset");
        words.shown.push_back(command.presetName);
    }
    for (size_t i = 0; i < settings.run.size(); ++i) {
        // A user scene stands in for the block's scene choice.
        if (!s.sceneWord.empty() && settings.run[i] == "--scene" && i + 1 < settings.run.size()) {
            // Steps to the option's value, and the loop's own increment then passes that too:
            // --scene 3 disappears from both lists as a pair.
            ++i;
            continue;
        }
        words.run.push_back(settings.run[i]);
        words.shown.push_back(settings.shown[i]);
    }
    if (!s.sceneWord.empty()) words.add("--scene", s.sceneWord);
    const std::vector<NamedValue> quality = qualityWords(*s.offer);
    // The quality is an index into the offer's own list, counted from 0: with three choices, 3 is
    // refused.
    if (s.quality >= quality.size()) throw UsageError("no quality choice " + std::to_string(s.quality));
    words.add("--quality", quality[s.quality].word);
    if (!output.empty()) {
        words.run.push_back("-o");
        words.run.push_back(output);
        words.shown.push_back("-o");
        words.shown.push_back(shownOutput);
    }
    command.words = std::move(words.run);
    command.shown = "kvr render";
    for (const std::string& w : words.shown) command.shown += " " + shellQuoted(w);
    return command;
}

namespace {

// The job `kvr render` makes of the words, and the frame rate.
struct PreparedJob {
    TransitionJob job;
    double rate = 25;
    kvrmedia::Ratio sampleAspect;  // of the frame's pixels, A's unless --sar
    std::optional<kvrmedia::ColourTags> colours;  // A's wide colours, B brought to them
    // Kept after parsing because an export reads its encoder options from it.
    CommandLine line;
};

// The clips as `kvr render` takes them (by their timestamps at the job's
// rate, fitted to its frame), opened through `cache` when there is one,
// else from their files.
PreparedJob jobOf(const std::vector<std::string>& words, ClipCache* cache) {
    PreparedJob p;
    p.line = parseCommandLine(words, CommandKind::render);
    // Runs before any clip is opened and its result is dropped; the call below settles the values
    // again with A at hand.
    settleBasics(p.line, nullptr);
    auto open = [cache](const std::string& name) { return cache != nullptr ? cache->open(name) : openInput(name); };
    ClipInput a = open(p.line.inputs.size() > 0 ? p.line.inputs[0] : "pattern:bars");
    ClipInput b = open(p.line.inputs.size() > 1 ? p.line.inputs[1] : "pattern:rings");
    JobBasics basics = settleBasics(p.line, &a);
    retime(a, basics, 0);
    retime(b, basics, 0);
    // The background clip as jobFrom() opens it, through the cache.
    const std::string backgroundClip = basics.settings.backgroundClipFile;
    // Emptied so that jobFrom() does not open the clip itself, past the cache; it is opened and
    // retimed just below.
    basics.settings.backgroundClipFile.clear();
    p.job = jobFrom(basics, p.line);
    if (!backgroundClip.empty()) {
        p.job.background = open(backgroundClip);
        retime(*p.job.background, basics, 0);
    }
    // Copied, not moved, since settleColours() still reads a and b.
    p.job.a = a;
    p.job.b = b;
    p.job.frames = parseCount("--frames", p.line.frames.value_or("25"), 1);
    requireTwoFields(p.job);
    p.rate = basics.rate;
    p.sampleAspect = basics.sampleAspect;
    try {
        p.colours = kvrmedia::settleColours(*a.clip, a.name, *b.clip, b.name, basics.width, basics.height);
    } catch (const kvrmedia::MediaError& error) {
        throw Failure(error.what());
    }
    return p;
}

// The host keeps a record of every call and journal entry; the studio
// renders for hours, so each job starts from a fresh host.
void freshHost() { kvrhost::reset(); }

}  // namespace

// Renders only the frame that holds the wanted field and returns that field as a PNG. With a cache
// and a positive `ahead` it then asks for the clips' next frames to be decoded, after its own job
// is done so that the two do not compete.
std::string previewPng(PluginShelf& shelf, ClipCache* cache, const StudioSettings& settings, uint32_t fieldIndex,
                       bool full, const std::string& scratch, int ahead) {
    Command command = commandFor(shelf, settings, "", "", scratch + "/preview.preset");
    if (!full) {
        command.words.push_back("--preview");
        command.words.push_back("1/2");
    }
    // The preview's own frames first, unless they are being decoded ahead.
    if (cache != nullptr) cache->pauseUnlessAhead(settings.fields == "progressive" ? fieldIndex : fieldIndex / 2);
    PreparedJob p = jobOf(command.words, cache);
    TransitionJob& job = p.job;
    if (fieldIndex >= job.fieldCount()) {
        throw UsageError("the transition has fields 0 to " + std::to_string(job.fieldCount() - 1) + ", not " +
                         std::to_string(fieldIndex));
    }
    const bool interlaced = job.order != FieldOrder::progressive;
    // An interlaced job is rendered by whole frames: field 7 gives a first field of 6 and a count
    // of 2, while a progressive 7 stays 7 with a count of 1.
    job.firstField = interlaced ? fieldIndex / 2 * 2 : fieldIndex;
    job.renderCount = interlaced ? 2 : 1;
    std::optional<kvrhost::YcbcrImage> shown;
    JobOutput output;
    output.field = [&](uint32_t i, const kvrhost::YcbcrImage& picture) {
        // Of an interlaced pair only the wanted field is kept, as a copy that outlives the
        // callback.
        if (i == fieldIndex) shown = picture;
    };
    output.warning = [](const std::string&) {};  // the page shows the scene's check (sceneReport)
    freshHost();
    runJob(job, output);
    if (!shown) throw Failure("the plug-in gave no picture for field " + std::to_string(fieldIndex));
    if (cache != nullptr && ahead > 0) {
        // The frames of the coming fields, as the next previews' feeds ask,
        // within what the cache keeps: half its frames' bound.
        const uint64_t frameBytes = static_cast<uint64_t>(job.width) * static_cast<uint64_t>(job.height) * 3 + 64;
        // Each step ahead needs one frame from both clips, hence 2 * frameBytes. At 1920x1080 a
        // frame counts 6,220,864 bytes, so a bound of 512 MiB allows 268,435,456 / 12,441,728 = 21
        // frames, and a request for 30 is cut to 21.
        ahead = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(ahead), cache->frameBound() / 2 / (2 * frameBytes)));
        std::vector<std::shared_ptr<kvrmedia::Clip>> clips = {job.a.clip, job.b.clip};
        // The frame just rendered, so reading ahead starts one later: interlaced field 7 is frame
        // 3 and the reading begins at 4.
        const int64_t frame = static_cast<int64_t>(fieldIndex / static_cast<uint32_t>(fieldsPerFrame(job.order)));
        cache->readAhead(std::move(clips), frame + 1, ahead, job.frames, job.width, job.height);
    }
    kvrmedia::RgbFrame rgb = toRgb(*shown);
    if (interlaced) rgb = lineDoubled(rgb);
    return pngBytes(rgb);
}

// Renders fields spread evenly over the transition and sets them side by side in one strip.
// `fields` is emptied and then gets the field number of each picture, from left to right, so a
// place in the strip can be turned back into a field.
std::string timelinePng(PluginShelf& shelf, ClipCache* cache, const StudioSettings& settings, int count, int width,
                        const std::string& scratch, std::vector<uint32_t>& fields) {
    const FrameSize frame = parseSize(settings.size);
    StudioSettings small = settings;
    // Half the height is rounded and then doubled, which keeps it even: a width of 100 for a
    // 1920x1080 frame gives 28.125, then 28, then 56.
    const int height = std::max(2, static_cast<int>(std::lround(static_cast<double>(width) * frame.height / frame.width / 2)) * 2);
    small.size = std::to_string(width) + "x" + std::to_string(height);
    small.quality = 0;  // no edge smoothing: a picture of a few dozen pixels
    const Command command = commandFor(shelf, small, "", "", scratch + "/timeline.preset");
    PreparedJob p = jobOf(command.words, cache);
    const uint32_t total = p.job.fieldCount();
    const bool interlaced = p.job.order != FieldOrder::progressive;
    count = static_cast<int>(std::clamp<uint32_t>(static_cast<uint32_t>(std::max(count, 2)), 2, total));
    fields.clear();
    kvrmedia::RgbFrame strip(width * count, height);
    JobOutput output;
    output.warning = [](const std::string&) {};
    for (int i = 0; i < count; ++i) {
        // The first picture is field 0 and the last is the final field. With 50 fields and 5
        // pictures the choice is 0, 12, 25, 37 and 49.
        const uint32_t field = static_cast<uint32_t>(std::lround(static_cast<double>(i) * (total - 1) / (count - 1)));
        // The clips are opened once for the strip; each picture changes only the range of fields
        // in its own copy of the job.
        TransitionJob job = p.job;
        job.firstField = interlaced ? field / 2 * 2 : field;
        job.renderCount = interlaced ? 2 : 1;
        std::optional<kvrhost::YcbcrImage> shown;
        output.field = [&](uint32_t index, const kvrhost::YcbcrImage& picture) {
            if (index == field) shown = picture;
        };
        freshHost();
        runJob(job, output);
        if (!shown) throw Failure("the plug-in gave no picture for field " + std::to_string(field));
        kvrmedia::RgbFrame rgb = toRgb(*shown);
        if (interlaced) rgb = lineDoubled(rgb);
        for (int y = 0; y < height && y < rgb.height; ++y) {
            // Rows are cut to the cell's width, at three bytes per pixel, so a wider picture
            // cannot run into its neighbour.
            std::memcpy(strip.at(i * width, y), rgb.at(0, y), static_cast<size_t>(std::min(rgb.width, width)) * 3);
        }
        fields.push_back(field);
    }
    return pngBytes(strip);
}

// What an export holds from one step to the next. `next` is the first field not yet rendered and
// so also the count of those done.
struct ExportRun::Parts {
    PreparedJob prepared;
    std::unique_ptr<AsyncSink> sink;
    std::string directory, name, output;
    bool pictures = false;
    uint32_t next = 0;
};

// Makes the directory, the command and the job, and opens the sink last because it needs the job's
// size, rate and colours. PNG pictures go into a frames directory; other formats become one file
// named after the offer, with the format as its extension.
ExportRun::ExportRun(PluginShelf& shelf, const StudioSettings& settings, const std::string& directory)
    : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    fs::create_directories(directory);
    p.directory = directory;
    p.pictures = settings.format == "png";
    p.name = std::string("transition-") + settings.offer->name();
    p.output = p.pictures ? directory + "/frames/" : directory + "/" + p.name + "." + settings.format;
    if (p.pictures) fs::create_directories(p.output);
    // The job writes to the full path, while the shown command has only the name relative to the
    // export's directory.
    const Command command = commandFor(shelf, settings, p.output, p.pictures ? "frames/" : p.name + "." + settings.format,
                                       directory + "/settings.preset");
    p.prepared = jobOf(command.words, nullptr);  // an export reads its clips from start to end
    SinkOptions options;
    const TransitionJob& job = p.prepared.job;
    // The encoder as `kvr render` sets it: codec, pixel format and the
    // field order's flags.
    options.encoder = encoderFor(p.prepared.line, job.order);
    options.encoder.sampleAspect = p.prepared.sampleAspect;
    options.encoder.colours = p.prepared.colours;
    p.sink = std::make_unique<AsyncSink>(openSink(p.output, job.width, job.height, p.prepared.rate, options));
}

// Defined here because destroying the unique_ptr needs the complete Parts.
ExportRun::~ExportRun() = default;

uint32_t ExportRun::done() const { return parts_->next; }
uint32_t ExportRun::total() const { return parts_->prepared.job.fieldCount(); }

// Renders the next batch of fields and returns true while more remain; the caller repeats it until
// false and then calls finish(). Splitting the export this way gives the caller a chance to do
// other work between batches.
bool ExportRun::step(uint32_t fields, const std::atomic<bool>& cancel) {
    Parts& p = *parts_;
    TransitionJob job = p.prepared.job;
    const uint32_t total = job.fieldCount();
    // Whole frames when interlaced: two fields each.
    const uint32_t perFrame = static_cast<uint32_t>(fieldsPerFrame(job.order));
    // Rounded down to whole frames but never below one: for interlaced jobs 5 becomes 4 and 1
    // becomes 2.
    fields = std::max(perFrame, fields / perFrame * perFrame);
    job.firstField = p.next;
    // The last batch is cut short: at field 48 of 50, a request for 4 renders 2.
    job.renderCount = std::min(fields, total - p.next);
    JobOutput out;
    out.frame = [&](uint32_t, kvrhost::YcbcrImage frame) { p.sink->writeHost(std::move(frame)); };
    out.progress = [&](uint32_t) {
        // The exception ends the batch before `next` is advanced, so done() does not count its
        // fields.
        if (cancel) throw Failure("the export was cancelled");
    };
    // Each batch starts on a reset host, so it cannot rely on anything the one before left there.
    freshHost();
    runJob(job, out);
    p.next += job.renderCount;
    return p.next < total;
}

ExportResult ExportRun::finish() {
    Parts& p = *parts_;
    // Comes first because the summary and the list of picture files are right only once the sink
    // has written everything.
    p.sink->finish();
    ExportResult result;
    result.summary = p.sink->summary();
    if (!p.pictures) {
        result.file = p.output;
        return result;
    }
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(p.output)) {
        if (entry.is_regular_file() && entry.path().extension() == ".png") files.push_back(entry.path().string());
    }
    // A directory is listed in no particular order; sorting puts the archive's entries in order of
    // name.
    std::sort(files.begin(), files.end());
    // Placed beside the frames directory, not in it, so the archive is not among the files it
    // packs.
    result.file = p.directory + "/" + p.name + "-frames.tar";
    writeTar(result.file, files, "frames");
    return result;
}

// Renders a short, small transition for the gallery and writes all its frames side by side into
// one PNG at `path`. It makes its words directly, without commandFor(), because there are no page
// settings to carry over.
void renderThumbnail(const Offer& offer, const ThumbScenes& scenes, const std::string& path, const std::string& a,
                     const std::string& b, ClipCache* cache) {
    // Scenes are counted from 0 here and from 1 on the command line, so index 0 is given as
    // --scene 1; the second scene follows the same rule.
    std::vector<std::string> words = {a, b, "-d", offer.name(),
                                      "--scene", std::to_string(scenes.first + 1), "--frames", std::to_string(kThumbFrames),
                                      "--size", std::to_string(kThumbWidth) + "x" + std::to_string(kThumbHeight),
                                      "--quality", "off"};
    if (scenes.second) {
        words.push_back("--scene2");
        words.push_back(std::to_string(*scenes.second + 1));
    }
    PreparedJob p = jobOf(words, cache);
    kvrmedia::RgbFrame strip(kThumbWidth * kThumbFrames, kThumbHeight);
    JobOutput out;
    out.warning = [](const std::string&) {};  // the page shows the scene's check (sceneReport)
    out.frame = [&](uint32_t frame, kvrhost::YcbcrImage picture) {
        const kvrmedia::RgbFrame rgb = toRgb(picture);
        for (int y = 0; y < kThumbHeight && y < rgb.height; ++y) {
            // The frame's number gives its cell: frame 2 starts two thumbnail widths from the
            // left.
            std::memcpy(strip.at(static_cast<int>(frame) * kThumbWidth, y), rgb.at(0, y),
                        static_cast<size_t>(std::min(rgb.width, kThumbWidth)) * 3);
        }
    };
    freshHost();
    runJob(p.job, out);
    // Written under another name in the same directory and then renamed, so a reader of `path`
    // finds a whole picture or none of the new one, even if the writing fails halfway.
    const std::string partial = path + ".partial.png";
    kvrmedia::writePng(partial, strip);
    fs::rename(partial, path);
}

}  // namespace kvrstudio
