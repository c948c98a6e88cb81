/*
 * Runs a transition through the host and a plug-in, from the settings block to finished pictures.
 * prepare() loads the plug-in and fills its block; runJob() then checks the scenes, saves a preset
 * if asked, registers the clips, opens a session and renders the fields in ascending order,
 * handing them to the callbacks in JobOutput. saveJobPreset() stops once the block is written out.
 * Clips, host scene and journal belong to the host and not to the job, so the order of set-up and
 * clean-up matters. journalInWords() supplies the explanations for failures.
 */
#include "tools/job/transition_job.h"
#include "tools/job/run_root.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/data_file.h"
#include "host/host.h"
#include "host/plugin.h"
#include "host/session.h"
#include "host/settings_layouts.h"
#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/feed.h"
#include "tools/job/files.h"
#include "tools/job/options.h"
#include "tools/job/paths.h"
#include "tools/job/picture_size.h"
#include "tools/job/scene_check.h"

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

// The host scene that stands for a background clip.
constexpr int32_t kBackgroundSceneId = 1;

// The producer holds a share of the feed, so the feed lives until the host lets go of the clip,
// even after the caller's own pointer is gone.
kvrhost::Clip hostClip(const std::shared_ptr<FieldFeed>& feed, uint32_t count) {
    kvrhost::Clip clip;
    clip.producedCount = count;
    clip.producer = [feed](uint32_t index) { return feed->field(index); };
    return clip;
}

// Takes the clips and the host scene out of the host when leaving, so
// that no feed (and its thread) outlives the job.
struct ClipsInHost {
    // Set once the host scene has been added, so that leaving earlier doesn't remove a scene that
    // was never there.
    bool background = false;
    ~ClipsInHost() {
        kvrhost::clearClip(0);
        kvrhost::clearClip(1);
        if (background) kvrhost::removeHostScene(kBackgroundSceneId);
    }
};

std::string bytesText(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

// Says where the data root came from, so that a user who sees a missing scene file knows whether
// HXHOME is in effect.
std::string rootText() {
    bool fromEnvironment = false;
    const std::string root = dataRoot(&fromEnvironment);
    return root + (fromEnvironment      ? " (from $HXHOME)"
                   : runningInstalled() ? " (the installed sample library; set HXHOME to use another)"
                                        : " (the build's sample library; set HXHOME to use another)");
}

// The tile picture for the host's texture library, which reads binary
// PPM and PGM files by a path of at most 111 bytes: such a file is named
// as it is, anything else is converted into the scratch directory. Only a
// regular, readable picture of at most the largest frame is taken, its
// size read from its header before anything decodes it. Returns the path
// and whether it is a temporary copy.
std::pair<std::string, bool> tilePicture(const std::string& file, const ScratchDirectory& scratch) {
    std::error_code error;
    const std::string absolute = fs::absolute(file, error).lexically_normal().string();
    const std::string named = "the tile picture " + printableText(file);
    kvr::DataFileStatus status;
    // This descriptor serves to test the file and to read its first two bytes; the picture itself
    // is opened again by name further down.
    const int fd = kvr::openDataFile(file.c_str(), &status);
    if (fd < 0) throw Failure("cannot read " + named + ": it " + kvr::dataFileReason(status));
    char magic[2] = {};
    // A file shorter than two bytes isn't an error at this point. It just doesn't count as PPM or
    // PGM and goes on to the checks below.
    const bool magicRead = ::read(fd, magic, 2) == 2;
    ::close(fd);
    checkPictureSize(file, named, kMaxWidth, kMaxHeight);
    // P6 is binary PPM and P5 binary PGM. The path must be shorter than the preferences field, or
    // the name wouldn't fit; a longer one leads to a copy, even for a PPM file.
    if (magicRead && magic[0] == 'P' && (magic[1] == '6' || magic[1] == '5') &&
        absolute.size() < kvrhost::kTilePrefsSize) {
        return {absolute, false};
    }
    kvrmedia::RgbFrame picture;
    try {
        std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(mediaSource(file));
        // The size is checked again as the decoder reports it, before a frame of that size is
        // asked for.
        if (clip->width() > kMaxWidth || clip->height() > kMaxHeight) {
            throw Failure(named + " has " + std::to_string(clip->width()) + " x " + std::to_string(clip->height()) +
                          " pixels, more than the largest frame " + std::to_string(kMaxWidth) + " x " +
                          std::to_string(kMaxHeight));
        }
        // Frame 0 at its own size: a moving clip gives its first picture, and nothing is scaled.
        picture = clip->frame(0, clip->width(), clip->height());
    } catch (const kvrmedia::MediaError& e) {
        throw Failure("cannot read " + named + ": " + mediaReason(e.what(), file));
    }
    const std::string path = (fs::path(scratch.path()) / "tile.ppm").string();
    // The copy's path has to fit the same field as the original's, and there is no further place
    // to fall back to.
    if (path.size() >= kvrhost::kTilePrefsSize) {
        throw Failure("the temporary directory's name is too long for the texture library: " + path);
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw Failure("cannot write the tile picture's copy " + path + ": " + std::strerror(errno));
    // Cleared so that a reason found after a failed write stems from that write. If none was set,
    // the message falls back to EIO.
    errno = 0;
    const std::string header = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    // The chain stops at the first failure, which leaves errno as that step set it.
    bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                   std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), out) == picture.rgb.size() &&
                   std::fflush(out) == 0;
    int reason = written ? 0 : errno;
    // Closing can fail too, and the file is closed whether or not the writing worked. An earlier
    // reason is kept, being the first cause.
    if (std::fclose(out) != 0) {
        if (reason == 0) reason = errno;
        written = false;
    }
    if (!written) {
        throw Failure("cannot write the tile picture's copy " + path + ": " + std::strerror(reason != 0 ? reason : EIO));
    }
    return {path, true};
}

// A block that chooses a tiled background without --background-tile (a
// preset's) names its tile picture in its tile preferences, which may
// point anywhere: the picture is named before it is used, and only a
// regular, readable picture of at most the largest frame is taken.
void checkBlockTile(const TransitionJob& job, const unsigned char* block, uint32_t size, const void* prefs) {
    const Offer& offer = *job.offer;
    // Read from the finished block, so it reflects the preset together with any options written
    // over it.
    const std::optional<uint32_t> kind = readBlockWord(offer, block, size, kvr::Setting::backgroundKind);
    // Kinds 0 (colour) and 2 (host scene) use no tile; every other value does.
    if (!kind || *kind == 0 || *kind == 2) return;
    const std::string source = job.preset ? "the preset " + job.presetName : std::string("the settings block");
    const std::optional<std::string> path = kvrhost::readTilePrefs(prefs);
    if (!path || path->empty()) {
        throw Failure(source + " chooses a tiled background but names no tile picture; give one with "
                      "--background-tile FILE, or choose another --background");
    }
    // A name that printableText() would alter is refused, so the note below shows exactly the name
    // that is used.
    if (printableText(*path) != *path) {
        throw Failure(source + " names a tile picture whose name is not text (" + printableText(*path) +
                      "); give one with --background-tile FILE");
    }
    std::fprintf(stderr, "note: %s names the tile picture %s (--background-tile FILE gives another)\n",
                 source.c_str(), path->c_str());
    kvr::DataFileStatus status;
    // Opened just to learn whether it can be read; the block keeps the name, and no copy is made
    // as in tilePicture().
    const int fd = kvr::openDataFile(path->c_str(), &status);
    if (fd < 0) throw Failure("cannot use the tile picture " + *path + " that " + source + " names: it " +
                              kvr::dataFileReason(status));
    ::close(fd);
    checkPictureSize(*path, "the tile picture " + *path + " that " + source + " names", kMaxWidth, kMaxHeight);
}

// Everything a job sets before set-up: the block, quality, tile, clips.
struct Prepared {
    // Members are destroyed in reverse order: the scratch directory goes first, then the plug-in,
    // then the run root.
    std::unique_ptr<RunRoot> runRoot;  // first made, last gone: a user scene's data root
    std::unique_ptr<kvrhost::Plugin> plugin;
    std::unique_ptr<ScratchDirectory> scratch;
    bool tileIsCopy = false;
};

// Fills the block in layers, each overriding the one before: the plug-in's defaults, the preset,
// the job's settings, then the tile picture and the background scene. Moving a step up would let a
// later layer undo it. Throws Failure when a layer doesn't fit the plug-in.
Prepared prepare(const TransitionJob& job) {
    const Offer& offer = *job.offer;
    exportDataRoot();
    Prepared p;
    // Made before the plug-in is loaded, and owned by the result so that it lasts as long as the
    // plug-in does.
    p.runRoot = std::make_unique<RunRoot>(offer, job.settings, dataRoot());
    try {
        p.plugin = kvrhost::Plugin::load(offer.name());
    } catch (const kvrhost::PluginError& error) {
        throw Failure(error.what());
    }
    kvrhost::Plugin& plugin = *p.plugin;
    plugin.getOperatorInfo();  // the defaults, as a host starts
    unsigned char* block = plugin.settings();
    const uint32_t size = plugin.settingsSize();
    if (job.preset) {
        // The preset is copied as raw bytes, so a different size would overrun the block or leave
        // part of it at the defaults.
        if (job.preset->size() != size) {
            throw Failure("the preset has " + std::to_string(job.preset->size()) + " bytes; " +
                          offer.name() + "'s settings block has " + std::to_string(size));
        }
        std::memcpy(block, job.preset->data(), size);
    }
    writeSettings(offer, block, size, job.settings);
    // Quality is set through the plug-in's own choice entry. Asking for it where there is none is
    // an error, so the wish isn't dropped silently.
    if (job.settings.quality) {
        ChoiceEntry* choice = plugin.qualityChoice();
        if (choice == nullptr) throw Failure(std::string(offer.name()) + " offers no quality choice");
        choice->qualityValue = *job.settings.quality;
    }
    const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(offer.name());
    const kvrhost::BlockField* prefs = nullptr;
    // Finds where the block keeps its tile preferences; prefs stays null for a plug-in without a
    // tile background.
    for (const kvrhost::BlockField& f : layout->fields) {
        if (f.kind == kvrhost::BlockFieldKind::tilePrefs) prefs = &f;
    }
    // Has to follow writeSettings(), which may have changed the kind of background. With a tile
    // file given, the name in the block is about to be replaced and needs no check.
    if (job.settings.tileFile.empty() && prefs != nullptr) {
        checkBlockTile(job, block, size, block + prefs->offset);
    }
    if (!job.settings.tileFile.empty()) {
        if (prefs == nullptr) throw Failure(std::string(offer.name()) + " has no tile background");
        // Owned by p and not by this scope, so a converted copy is still on disk when the plug-in
        // comes to load it.
        p.scratch = std::make_unique<ScratchDirectory>();
        auto [path, copy] = tilePicture(job.settings.tileFile, *p.scratch);
        kvrhost::writeTilePrefs(block + prefs->offset, path);
        p.tileIsCopy = copy;
    }
    // Points the block at the scene number under which runJob() registers the background clip; the
    // two must agree.
    if (job.background) {
        writeBlockWord(offer, block, size, kvr::Setting::backgroundScene, kBackgroundSceneId);
    }
    return p;
}

void writePresetOf(const TransitionJob& job, const Prepared& p) {
    if (job.savePreset.empty()) return;
    writePreset(job.savePreset, p.plugin->settings(), p.plugin->settingsSize());
    // The saved block holds the path of the copy in the scratch directory, which belongs to this
    // run, hence the note.
    if (p.tileIsCopy) {
        std::fprintf(stderr,
                     "note: the preset %s names a temporary copy of the tile picture; give a binary "
                     "PPM picture to keep the tile with the preset\n",
                     job.savePreset.c_str());
    }
}

}  // namespace

// Takes the entries from index `first` to the end of the host's journal, so a caller can note the
// size beforehand and have just the new ones explained. A `first` at or past the end gives an
// empty list.
std::vector<std::string> journalInWords(const Offer& offer, size_t first, const TransitionJob* job) {
    const std::vector<kvrhost::LogEntry>& all = kvrhost::journal();
    if (first >= all.size()) return {};
    return journalInWords(offer, std::vector<kvrhost::LogEntry>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()),
                          job);
}

// Translates each entry with the log codes of this plug-in's own parameters, as the numbers may
// differ between plug-ins. `job` may be null; scene messages then lack the scene's number, name
// and file.
std::vector<std::string> journalInWords(const Offer& offer, const std::vector<kvrhost::LogEntry>& entries,
                                        const TransitionJob* job) {
    const kvr::DeliverableParams& p = *offer.params;
    std::vector<std::string> lines;
    // Stands in for a missing job. The two references below may point into it, so it has to live
    // as long as they do.
    const SettingValues noSettings;
    const std::optional<int32_t>& scene1 = (job ? job->settings : noSettings).sceneIndex;
    const std::optional<int32_t>& scene2 = (job ? job->settings : noSettings).sceneIndex2;
    // Sized for the largest frame at four bytes a pixel, whatever size the job has.
    const uint64_t frameBytes = uint64_t{kMaxWidth} * kMaxHeight * 4;
    for (const kvrhost::LogEntry& e : entries) {
        std::string what;
        const kvr::SetupLogCodes& s = p.setupCodes;
        const kvr::FieldLogCodes& f = p.fieldCodes;
        // An index outside the offer is reported as such before its name or file is looked up.
        // Indices count from 0 and are shown from 1, so index 4 reads as scene 5.
        auto scene = [&](const std::optional<int32_t>& index, const char* which) {
            std::string text = std::string(which) + " scene";
            if (index && !sceneOffered(offer, *index)) return text + ": " + sceneOutsideText(offer, *index);
            if (index) {
                text += " (" + std::to_string(*index + 1) + ", \"" + sceneName(offer, *index) + "\"): scene file " +
                        dataRoot() + sceneFile(offer, *index);
            }
            return text + " could not be loaded; data root " + rootText();
        };
        // The codes have their meaning within the plug-in's log category alone; an entry of
        // another category goes to the host's general description. The first match in the chain
        // decides.
        if (e.category != p.logCategory) {
            what = kvrhost::describe(e);
        } else if (e.code == s.colourTarget) {
            what = "no memory for the picture being rendered (" + bytesText(frameBytes) + ")";
        } else if (e.code == s.background && p.hasBackgroundPicture) {
            // The extra condition keeps the code from being read as a background failure for a
            // plug-in that has no such picture. The second scene is guarded likewise below.
            what = "no memory for the background picture (" + bytesText(frameBytes) + ")";
        } else if (e.code == s.edgeMap) {
            what = "no memory for the edge map (" + bytesText(uint64_t{kMaxWidth} * kMaxHeight) + ")";
        } else if (e.code == s.supersampleTile) {
            what = "no memory for the edge smoothing tile";
        } else if (e.code == s.depthBuffer) {
            what = "no memory for the depth buffer (" + bytesText(frameBytes) + ")";
        } else if (e.code == s.screenPoints || e.code == s.cameraPoints) {
            what = "no memory for the point lists";
        } else if (e.code == s.textureSlots) {
            what = "no memory for the texture slots";
        } else if (e.code == s.firstScene) {
            what = scene(scene1, p.scenesPerField == 2 ? "the first" : "the");
        } else if (p.scenesPerField == 2 && e.code == s.secondScene) {
            what = scene(scene2, "the second");
        } else if (e.code == f.sourceField) {
            what = "the host gave no field of clip A";
        } else if (e.code == f.otherField) {
            what = "the host gave no field of clip B";
        } else if (e.code == f.sourcePicture || e.code == f.otherPicture) {
            what = std::string("no memory for the working picture of clip ") +
                   (e.code == f.sourcePicture ? "A" : "B");
        } else {
            what = kvrhost::describe(e);
        }
        lines.push_back(std::string(offer.name()) + " (log code " + std::to_string(e.code) + "): " + what);
    }
    return lines;
}

// Goes through the same preparation as a real run, so a saved preset has the same block, but
// registers no clips and opens no session.
void saveJobPreset(const TransitionJob& job) {
    Prepared p = prepare(job);
    writePresetOf(job, p);
}

void runJob(const TransitionJob& job, const JobOutput& output) {
    const Offer& offer = *job.offer;
    Prepared p = prepare(job);
    // The scenes the block now names, for messages.
    TransitionJob described = job;
    const unsigned char* block = p.plugin->settings();
    const uint32_t size = p.plugin->settingsSize();
    // A preset may have chosen the scenes, in which case job.settings doesn't know them. The block
    // is what the plug-in reads, so its values replace those of the copy; a setting the block
    // lacks leaves the copy as it was.
    if (auto v = readBlockWord(offer, block, size, kvr::Setting::sceneIndex)) described.settings.sceneIndex = static_cast<int32_t>(*v);
    if (auto v = readBlockWord(offer, block, size, kvr::Setting::sceneIndex2)) described.settings.sceneIndex2 = static_cast<int32_t>(*v);
    std::vector<int32_t> scenes;
    if (described.settings.sceneIndex) scenes.push_back(*described.settings.sceneIndex);
    // The second scene counts only for an offer that shows two, even if the block has a value
    // there.
    if (offer.twoScenes && described.settings.sceneIndex2) scenes.push_back(*described.settings.sceneIndex2);
    const std::string namedBy = job.preset ? "the preset " + job.presetName : std::string("the settings block");
    checkJobScenes(
        offer, scenes, job.strict,
        output.warning ? output.warning
                       : [](const std::string& line) { std::fprintf(stderr, "warning: %s\n", line.c_str()); },
        namedBy);
    // Done before any clip is registered or field rendered, so the preset is on disk even if
    // rendering fails later.
    writePresetOf(job, p);

    // The count is the length of the whole transition as told to the host and session; first and
    // end bound the part that is rendered.
    const uint32_t count = job.fieldCount();
    const uint32_t first = job.firstField;
    const uint32_t end = job.endField();
    StageTimes* times = output.times;
    // Declared after p and before the session, so on leaving the session ends first, then the
    // clips leave the host, and the plug-in goes last.
    ClipsInHost clipsInHost;
    auto feedA = std::make_shared<FieldFeed>(job.a, job.width, job.height, job.order, first, end, nullptr, times);
    auto feedB = std::make_shared<FieldFeed>(job.b, job.width, job.height, job.order, first, end, nullptr, times);
    kvrhost::setClip(0, hostClip(feedA, count));
    kvrhost::setClip(1, hostClip(feedB, count));
    // The height is that of a field as the feed delivers it, not job.height.
    kvrhost::setFieldSize(job.width, feedA->fieldHeight());
    std::shared_ptr<FieldFeed> feedBackground;
    uint32_t backgroundFields = 0;
    if (job.background) {
        // The host counts a scene in frames of two fields; an unknown or
        // endless clip plays as long as the transition.
        const int64_t known = job.background->clip->frameCount();
        const uint64_t fields = known > 0 ? uint64_t(known) * fieldsPerFrame(job.order) : count;
        // Rounded up to even, since the host counts in pairs: 75 fields become 76, and 76 stays.
        // The cap is the largest even number a signed 32-bit count can hold. The result is at
        // least 2 for a transition with fields, so the modulo below has a divisor.
        backgroundFields = static_cast<uint32_t>(std::min<uint64_t>((fields + 1) / 2 * 2, 0x7ffffffe));
        // The plug-in shows scene field i modulo the scene's length.
        feedBackground = std::make_shared<FieldFeed>(
            *job.background, job.width, job.height, job.order, first, end,
            [backgroundFields](uint32_t step) { return step % backgroundFields; }, times);
        kvrhost::addHostScene(kBackgroundSceneId, hostClip(feedBackground, backgroundFields));
        clipsInHost.background = true;
    }

    kvrhost::RunOptions options;
    options.flags = job.flags;
    options.scaleNum = job.scaleNum;
    options.scaleDen = job.scaleDen;
    // Torn down when leaving, also by an exception, before the clips go.
    kvrhost::Session session(*p.plugin, count, options);
    // Builds the error without throwing it; callers write throw failure(...). It gathers the
    // journal and the host's refusals at the moment of the call, while the session still exists,
    // and says so when neither has anything to tell.
    auto failure = [&](const std::string& what) {
        std::string message = what;
        const std::vector<std::string> words = journalInWords(offer, session.journal(), &described);
        for (const std::string& line : words) message += "\n  " + line;
        const std::vector<std::string> refused = session.refusals();
        for (const std::string& line : refused) message += "\n  the host refused " + line;
        if (words.empty() && refused.empty()) message += "\n  (the plug-in wrote no journal entry)";
        return Failure(message);
    };
    // Checked before the first field, so a failed set-up is reported with the journal's reasons
    // instead of as a failed field.
    if (!session.ready()) {
        throw failure(std::string(offer.name()) + " failed to set up the transition");
    }
    kvrhost::YcbcrImage firstField;
    for (uint32_t i = first; i < end; ++i) {
        // Looked at once per field, so an interruption takes effect between fields and leaves
        // through the same clean-up as other errors.
        if (interruptionRequested()) throw Failure("interrupted; nothing was written");
        // The feeds are prepared ahead of the timed scope, so the time spent here isn't counted as
        // the plug-in's.
        feedA->prepare(i);
        feedB->prepare(i);
        if (feedBackground) feedBackground->prepare(i);
        kvrhost::FieldOutcome outcome;
        {
            // The inner block ends the measurement right after the plug-in's call, before the
            // outcome is examined.
            StageTimes::Scope scope(times, StageTimes::render);
            outcome = session.field(i);
        }
        switch (outcome.status) {
            case kvrhost::FieldOutcome::Status::rendered:
                break;
            case kvrhost::FieldOutcome::Status::failed:
                throw failure(std::string(offer.name()) + " failed to render field " + std::to_string(i) +
                              " of " + std::to_string(count));
            case kvrhost::FieldOutcome::Status::noPicture:
                throw failure(std::string(offer.name()) + " handed no picture back for field " +
                              std::to_string(i));
            case kvrhost::FieldOutcome::Status::notSetUp:
            case kvrhost::FieldOutcome::Status::outOfRange:
                // These two mean the session was called wrongly, not that the plug-in failed, so
                // the journal isn't added.
                throw Failure(std::string(offer.name()) + ": " + kvrhost::describe(outcome, i, count));
        }
        // Taken out before the host's stored fields are discarded on the next line, as the outcome
        // refers to a picture handed to the host.
        kvrhost::YcbcrImage picture = outcome.picture->picture;
        kvrhost::discardPutFields();  // the host would keep every field otherwise
        // Gets the picture first, because the branches below may move it away.
        if (output.field) output.field(i, picture);
        if (job.order == FieldOrder::progressive) {
            if (output.frame) output.frame(i, std::move(picture));
        } else if (i % 2 == 0) {
            // Even fields wait here for their partner, and the odd one completes the frame: fields
            // 6 and 7 make frame 3. The field order is passed on to weave(), which needs it to
            // place the lines.
            firstField = std::move(picture);
        } else if (output.frame) {
            output.frame(i / 2, weave(firstField, picture, job.order));
        }
        // Counts the fields done in this run, from 1 up to end - first, and not the position in
        // the transition.
        if (output.progress) output.progress(i + 1 - first);
    }
    // Called explicitly although leaving would do it too, so that faults noticed during the
    // tear-down can still appear in the list below. They are warnings and don't make the job fail.
    session.tearDown();
    for (const std::string& fault : kvrhost::hostFaults()) {
        std::fprintf(stderr, "warning: the host noticed: %s\n", fault.c_str());
    }
}

}  // namespace kvrtool
