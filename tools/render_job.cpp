#include "tools/render_job.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/host.h"
#include "host/plugin.h"
#include "host/settings_layouts.h"
#include "tools/render_errors.h"
#include "tools/render_feed.h"
#include "tools/render_files.h"
#include "tools/render_options.h"
#include "tools/render_paths.h"
#include "tools/render_run.h"
#include "tools/render_scene_check.h"

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

// The host scene that stands for a background clip.
constexpr int32_t kBackgroundSceneId = 1;

kvrhost::Clip hostClip(const std::shared_ptr<FieldFeed>& feed, uint32_t count) {
    kvrhost::Clip clip;
    clip.producedCount = count;
    // The closure shares ownership, so the feed lives as long as the host keeps the clip, even
    // after the caller's pointer is gone.
    clip.producer = [feed](uint32_t index) { return feed->field(index); };
    return clip;
}

// Takes the clips and the host scene out of the host when leaving, so
// that no feed (and its thread) outlives the job.
struct ClipsInHost {
    // Set once the scene has been added, so that the destructor does not remove one that this job
    // never put there.
    bool background = false;
    ~ClipsInHost() {
        kvrhost::clearClip(0);
        kvrhost::clearClip(1);
        if (background) kvrhost::removeHostScene(kBackgroundSceneId);
    }
};

std::string bytesText(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

// Names where the data root came from, since a wrong root is a likely cause of a scene file that
// does not load.
std::string rootText() {
    bool fromEnvironment = false;
    const std::string root = dataRoot(&fromEnvironment);
    return root + (fromEnvironment      ? " (from $HXHOME)"
                   : runningInstalled() ? " (the installed sample library; set HXHOME to use another)"
                                        : " (the build's sample library; set HXHOME to use another)");
}

// The tile picture for the host's texture library, which reads binary
// PPM and PGM files by a path of at most 111 bytes: such a file is named
// as it is, anything else is converted into the scratch directory.
// Returns the path and whether it is a temporary copy.
std::pair<std::string, bool> tilePicture(const std::string& file, const ScratchDirectory& scratch) {
    std::error_code error;
    const std::string absolute = fs::absolute(file, error).lexically_normal().string();
    char magic[2] = {};
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure("cannot read the tile picture " + file + ": " + std::strerror(errno));
    in.read(magic, 2);
    // The stream test covers a file shorter than two bytes, which then goes to the media reader
    // like any other format.
    if (in && magic[0] == 'P' && (magic[1] == '6' || magic[1] == '5') &&
        absolute.size() < kvrhost::kTilePrefsSize) {
        return {absolute, false};
    }
    kvrmedia::RgbFrame picture;
    try {
        std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(mediaSource(file));
        // The first frame at the clip's own size, so the tile is not scaled here.
        picture = clip->frame(0, clip->width(), clip->height());
    } catch (const kvrmedia::MediaError& e) {
        throw Failure("cannot read the tile picture " + file + ": " + mediaReason(e.what(), file));
    }
    const std::string path = (fs::path(scratch.path()) / "tile.ppm").string();
    // The copy has to meet the same limit as a directly named file; a long temporary directory can
    // break it, and nothing shorter is left to try.
    if (path.size() >= kvrhost::kTilePrefsSize) {
        throw Failure("the temporary directory's name is too long for the texture library: " + path);
    }
    std::ofstream out(path, std::ios::binary);
    // The binary PPM header: magic, width and height, then 255 as the largest sample, followed by
    // three bytes a pixel without padding.
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()),
              static_cast<std::streamsize>(picture.rgb.size()));
    if (!out) throw Failure("cannot write the tile picture's copy " + path);
    return {path, true};
}

// Calls action 2 when leaving, once action 1 was called.
struct TearDown {
    // A reference, so this object must be destroyed before the Prepared that owns the plug-in;
    // runJob() declares them in that order.
    kvrhost::Plugin& plugin;
    OperatorContext context;
    bool armed = false;
    ~TearDown() {
        if (armed) plugin.action(context);
    }
};

// Everything a job sets before set-up: the block, quality, tile, clips.
struct Prepared {
    std::unique_ptr<kvrhost::Plugin> plugin;
    // Owned here so that the converted tile stays on disk until the job is over; the settings
    // block holds only its path.
    std::unique_ptr<ScratchDirectory> scratch;
    bool tileIsCopy = false;
};

// Fills the block in layers, each over the one before: the plug-in's defaults, the preset, then
// the single settings. A setting given with a preset therefore wins over the preset's value.
Prepared prepare(const TransitionJob& job) {
    const Offer& offer = *job.offer;
    exportDataRoot();
    Prepared p;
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
        // The preset is copied as raw bytes over the whole block, so any other size would be read
        // or written out of bounds.
        if (job.preset->size() != size) {
            throw Failure("the preset has " + std::to_string(job.preset->size()) + " bytes; " +
                          offer.name() + "'s settings block has " + std::to_string(size));
        }
        std::memcpy(block, job.preset->data(), size);
    }
    writeSettings(offer, block, size, job.settings);
    if (job.settings.quality) {
        ChoiceEntry* choice = plugin.qualityChoice();
        if (choice == nullptr) throw Failure(std::string(offer.name()) + " offers no quality choice");
        // The quality is set through the plug-in's choice entry and not by writeSettings(), so a
        // deliverable without such a choice needs its own error.
        choice->qualityValue = *job.settings.quality;
    }
    if (!job.settings.tileFile.empty()) {
        const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(offer.name());
        const kvrhost::BlockField* prefs = nullptr;
        for (const kvrhost::BlockField& f : layout->fields) {
            if (f.kind == kvrhost::BlockFieldKind::tilePrefs) prefs = &f;
        }
        // Not every deliverable has a tile field; without this check there would be no offset to
        // write the path to.
        if (prefs == nullptr) throw Failure(std::string(offer.name()) + " has no tile background");
        p.scratch = std::make_unique<ScratchDirectory>();
        auto [path, copy] = tilePicture(job.settings.tileFile, *p.scratch);
        kvrhost::writeTilePrefs(block + prefs->offset, path);
        p.tileIsCopy = copy;
    }
    if (job.background) {
        // Points the block at the scene number under which runJob() adds the background clip to
        // the host. Both must use the same constant.
        writeBlockWord(offer, block, size, kvr::Setting::backgroundScene, kBackgroundSceneId);
    }
    return p;
}

// Must follow prepare(), so that the saved block holds the defaults, the preset and the single
// settings merged.
void writePresetOf(const TransitionJob& job, const Prepared& p) {
    if (job.savePreset.empty()) return;
    writePreset(job.savePreset, p.plugin->settings(), p.plugin->settingsSize());
    // The copy disappears with the scratch directory when the job ends, so the saved path would
    // lead nowhere later.
    if (p.tileIsCopy) {
        std::fprintf(stderr,
                     "note: the preset %s names a temporary copy of the tile picture; give a binary "
                     "PPM picture to keep the tile with the preset\n",
                     job.savePreset.c_str());
    }
}

}  // namespace

std::vector<std::string> journalInWords(const Offer& offer, size_t first, const TransitionJob* job) {
    const kvr::DeliverableParams& p = *offer.params;
    const std::vector<kvrhost::LogEntry>& entries = kvrhost::journal();
    std::vector<std::string> lines;
    const SettingValues noSettings;
    const std::optional<int32_t>& scene1 = (job ? job->settings : noSettings).sceneIndex;
    const std::optional<int32_t>& scene2 = (job ? job->settings : noSettings).sceneIndex2;
    const uint64_t frameBytes = uint64_t{kMaxWidth} * kMaxHeight * 4;
    for (size_t i = first; i < entries.size(); ++i) {
        const kvrhost::LogEntry& e = entries[i];
        std::string what;
        const kvr::SetupLogCodes& s = p.setupCodes;
        const kvr::FieldLogCodes& f = p.fieldCodes;
        auto scene = [&](const std::optional<int32_t>& index, const char* which) {
            std::string text = std::string(which) + " scene";
            if (index && !sceneOffered(offer, *index)) return text + ": " + sceneOutsideText(offer, *index);
            if (index) {
                text += " (" + std::to_string(*index + 1) + ", \"" + sceneName(offer, *index) + "\"): scene file " +
                        dataRoot() + sceneFile(offer, *index);
            }
            return text + " could not be loaded; data root " + rootText();
        };
        if (e.category != p.logCategory) {
            what = kvrhost::describe(e);
        } else if (e.code == s.colourTarget) {
            what = "no memory for the picture being rendered (" + bytesText(frameBytes) + ")";
        } else if (e.code == s.background && p.hasBackgroundPicture) {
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

// Fills the block as a render would but calls no action and opens no feed. A tile picture is still
// converted when it needs to be, so a bad one is reported here too.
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
    if (auto v = readBlockWord(offer, block, size, kvr::Setting::sceneIndex)) described.settings.sceneIndex = static_cast<int32_t>(*v);
    if (auto v = readBlockWord(offer, block, size, kvr::Setting::sceneIndex2)) described.settings.sceneIndex2 = static_cast<int32_t>(*v);
    std::vector<int32_t> scenes;
    if (described.settings.sceneIndex) scenes.push_back(*described.settings.sceneIndex);
    if (offer.twoScenes && described.settings.sceneIndex2) scenes.push_back(*described.settings.sceneIndex2);
    checkJobScenes(offer, scenes, job.strict, output.warning ? output.warning : [](const std::string& line) {
        std::fprintf(stderr, "warning: %s\n", line.c_str());
    });
    writePresetOf(job, p);

    const uint32_t count = job.fieldCount();
    const uint32_t first = job.firstField;
    const uint32_t end = job.endField();
    StageTimes* times = output.times;
    ClipsInHost clipsInHost;
    auto feedA = std::make_shared<FieldFeed>(job.a, job.width, job.height, job.order, first, end, nullptr, times);
    auto feedB = std::make_shared<FieldFeed>(job.b, job.width, job.height, job.order, first, end, nullptr, times);
    kvrhost::setClip(0, hostClip(feedA, count));
    kvrhost::setClip(1, hostClip(feedB, count));
    kvrhost::setFieldSize(job.width, feedA->fieldHeight());
    std::shared_ptr<FieldFeed> feedBackground;
    uint32_t backgroundFields = 0;
    if (job.background) {
        // The host counts a scene in frames of two fields; an unknown or
        // endless clip plays as long as the transition.
        const int64_t known = job.background->clip->frameCount();
        const uint64_t fields = known > 0 ? uint64_t(known) * fieldsPerFrame(job.order) : count;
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
    const size_t journalStart = kvrhost::journal().size();
    auto failure = [&](const std::string& what) {
        std::string message = what;
        const std::vector<std::string> words = journalInWords(offer, journalStart, &described);
        for (const std::string& line : words) message += "\n  " + line;
        if (words.empty()) message += "\n  (the plug-in wrote no journal entry)";
        return Failure(message);
    };

    OperatorContext setUp = kvrhost::makeContext(1, options, 0, count);
    TearDown tearDown{*p.plugin, kvrhost::makeContext(2, options, 0, count)};
    tearDown.armed = true;
    if (p.plugin->action(setUp) != 0) {
        std::string what = std::string(offer.name()) + " failed to set up the transition";
        if (job.settings.backgroundKind && *job.settings.backgroundKind == 1) {
            what += " (is the tile picture " + job.settings.tileFile + " readable?)";
        }
        throw failure(what);
    }
    kvrhost::YcbcrImage firstField;
    for (uint32_t i = first; i < end; ++i) {
        if (interruptionRequested()) throw Failure("interrupted; nothing was written");
        feedA->prepare(i);
        feedB->prepare(i);
        if (feedBackground) feedBackground->prepare(i);
        OperatorContext field = kvrhost::makeContext(3, options, i, count);
        int32_t result;
        {
            StageTimes::Scope scope(times, StageTimes::render);
            result = p.plugin->action(field);
        }
        if (result != 0) {
            throw failure(std::string(offer.name()) + " failed to render field " + std::to_string(i) +
                          " of " + std::to_string(count));
        }
        const kvrhost::PutField* put = kvrhost::putField(i);
        if (put == nullptr) {
            throw failure(std::string(offer.name()) + " handed no picture back for field " + std::to_string(i));
        }
        kvrhost::YcbcrImage picture = put->picture;
        kvrhost::discardPutFields();  // the host would keep every field otherwise
        if (output.field) output.field(i, picture);
        if (job.order == FieldOrder::progressive) {
            if (output.frame) output.frame(i, std::move(picture));
        } else if (i % 2 == 0) {
            firstField = std::move(picture);
        } else if (output.frame) {
            output.frame(i / 2, weave(firstField, picture, job.order));
        }
        if (output.progress) output.progress(i + 1 - first);
    }
    tearDown.armed = false;
    p.plugin->action(tearDown.context);
    for (const std::string& fault : kvrhost::hostFaults()) {
        std::fprintf(stderr, "warning: the host noticed: %s\n", fault.c_str());
    }
}

}  // namespace kvrtool
