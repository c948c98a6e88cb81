/*
 * Renders scenes of the deliverables as rows of small pictures and writes one PNG for each
 * deliverable. runGalleryCommand turns the arguments into GalleryOptions, and writeGallery checks
 * the target paths before it renders anything. For each scene sceneFields runs a whole transition
 * job and keeps a few fields, composeSheet makes them a row, and stack puts the rows under a
 * title. A scene that fails is left out and makes the result false, while a failure to write a
 * picture ends the command.
 */
#include "tools/job/gallery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/files.h"
#include "tools/job/font.h"
#include "tools/job/options.h"
#include "tools/job/output.h"
#include "tools/job/sheet.h"
#include "tools/job/sheet_collector.h"
#include "tools/job/transition_job.h"

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

constexpr int kGap = 8;
constexpr uint8_t kGrey = 48;
constexpr uint8_t kWhite[3] = {235, 235, 235};
constexpr uint8_t kDim[3] = {170, 170, 170};

// One scene's fields as `kvr render -d NAME --scene N` renders them.
std::vector<kvrmedia::RgbFrame> sceneFields(const Offer& offer, int scene, const GalleryOptions& options) {
    CommandLine line;
    line.deliverable = offer.name();
    // Scenes are indexed from 0 here but named from 1 on the command line, so index 4 becomes "5".
    line.words.scene = std::to_string(scene + 1);
    line.size = options.size;
    JobClips clips = openJobClips(line, "pattern:bars", "pattern:rings");
    const JobBasics& basics = clips.basics;
    TransitionJob job = jobFrom(basics, line);
    job.a = clips.a;
    job.b = clips.b;
    job.frames = options.frames;
    // Chosen from the job's field count, so job.frames has to be set first.
    const std::vector<uint32_t> wanted = evenlySpaced(job.fieldCount(), options.pictures);
    std::vector<kvrmedia::RgbFrame> pictures;
    JobOutput output;
    // The job renders every field, and those not in wanted are dropped here. Each kept one is
    // converted at once, so pictures holds RGB copies in the order the fields arrive.
    output.field = [&](uint32_t i, const kvrhost::YcbcrImage& field) {
        if (std::find(wanted.begin(), wanted.end(), i) != wanted.end()) pictures.push_back(toRgb(field));
    };
    runJob(job, output);
    return pictures;
}

// Rows stacked under a title, each row under its own label.
struct Row {
    std::string label;
    kvrmedia::RgbFrame pictures;
};

// Works in two passes, measuring and then drawing, and both must add the same heights. The title
// takes 8 + 21 + 8 = 37 pixels and each label 14, so two rows of 60 need 37 + 2 * 74 = 185.
kvrmedia::RgbFrame stack(const std::string& title, const std::vector<Row>& rows) {
    const int titleScale = 3, labelScale = 2;
    int width = textWidth(title, titleScale) + 2 * kGap;
    int height = kGap + textHeight(titleScale) + kGap;
    for (const Row& r : rows) {
        // The sheet is as wide as its widest part, which the line copies below rely on to stay
        // inside it.
        width = std::max({width, r.pictures.width, textWidth(r.label, labelScale) + 2 * kGap});
        height += textHeight(labelScale) + r.pictures.height;
    }
    kvrmedia::RgbFrame sheet(width, height);
    // The grey stays visible around the text and to the right of rows narrower than the sheet.
    std::fill(sheet.rgb.begin(), sheet.rgb.end(), kGrey);
    drawText(sheet, kGap, kGap, title, titleScale, kWhite);
    int y = kGap + textHeight(titleScale) + kGap;
    for (const Row& r : rows) {
        drawText(sheet, kGap, y, r.label, labelScale, kDim);
        y += textHeight(labelScale);
        for (int line = 0; line < r.pictures.height; ++line) {
            // Copies one line of three-byte pixels at a time, because the row and the sheet may
            // differ in width.
            std::memcpy(sheet.at(0, y + line), r.pictures.at(0, line), static_cast<size_t>(r.pictures.width) * 3);
        }
        y += r.pictures.height;
    }
    return sheet;
}

void printHelp() {
    std::printf("usage: kvr gallery DIR [DELIVERABLE...] [options]\n"
                "       kvr list --sheet DIR [DELIVERABLE...]\n\n"
                "Writes DIR/KVR9.png ... (DIR is made when missing): every scene of the\n"
                "deliverable as a row of fields from the first to the last, titled with its\n"
                "number and name, rendered as 'kvr render -d NAME --scene N' renders it\n"
                "(pattern:bars to pattern:rings).\n\n"
                "%s",
                jobOptionsHelp(CommandKind::gallery).c_str());
}

}  // namespace

bool writeGallery(const GalleryOptions& options) {
    // Refused before the directory is made, so a wrong count leaves nothing behind.
    if (options.pictures < 2) throw UsageError("a gallery row needs at least two fields");
    std::vector<const Offer*> chosen = options.offers;
    // Naming no deliverable means all of them.
    if (chosen.empty()) {
        for (const Offer& offer : offers()) chosen.push_back(&offer);
    }
    std::error_code error;
    if (!fs::exists(options.directory, error)) {
        fs::create_directories(options.directory, error);
        if (error) throw Failure("cannot make the directory " + options.directory + ": " + error.message());
    }
    // A separate loop, so that an objection to the last target comes before the first one has been
    // rendered.
    for (const Offer* offer : chosen) {
        checkSideFile((fs::path(options.directory) / (std::string(offer->name()) + ".png")).string(), {},
                      options.overwrite, "the gallery picture");
    }
    bool whole = true;
    for (const Offer* offer : chosen) {
        const std::string path = (fs::path(options.directory) / (std::string(offer->name()) + ".png")).string();
        PendingFile pending(path);
        std::vector<Row> rows;
        for (int scene = 0; scene < offer->sceneCount(); ++scene) {
            const std::string label = std::to_string(scene + 1) + "  " + sceneName(*offer, scene);
            try {
                // Only a Failure costs just its scene; any other exception passes through and ends
                // the gallery. If every scene fails, rows stays empty and the picture holds the
                // title alone.
                rows.push_back(Row{label, composeSheet(sceneFields(*offer, scene, options), options.thumbWidth,
                                                       static_cast<int>(options.pictures), kGap)});
            } catch (const Failure& failure) {
                std::fprintf(stderr, "kvr gallery: %s scene %s left out: %s\n", offer->name(), label.c_str(),
                             failure.what());
                whole = false;
            }
        }
        const std::string title = std::string(offer->name()) + "  (" + std::to_string(offer->sceneCount()) +
                                  " scenes, clip A to clip B)";
        try {
            kvrmedia::writePng(pending.path(), stack(title, rows));
        } catch (const kvrmedia::MediaError& e) {
            // The message names the final path, as the pending one would mean nothing to the user.
            throw Failure("cannot write " + path + ": " + mediaReason(e.what(), pending.path()));
        }
        // Reached only when the PNG has been written in full.
        pending.commit(options.overwrite);
        std::printf("wrote %s: %zu scenes\n", path.c_str(), rows.size());
        // Flushed so that progress shows after each picture even when the output is a pipe.
        std::fflush(stdout);
    }
    return whole;
}

// Serves both 'kvr gallery' and 'kvr list --sheet'; the command's name selects the option set and
// how the plain arguments are read.
int runGalleryCommand(const char* command, const std::vector<std::string>& args) {
    const bool gallery = std::string(command) == "gallery";
    return runReportingErrors(command, [&] {
        const ParsedOptions parsed = parseCommandOptions(args, gallery ? CommandKind::gallery : CommandKind::list);
        if (parsed.help) {
            printHelp();
            return 0;
        }
        GalleryOptions options;
        // The defaults of GalleryOptions go in as the starting shape and the result is copied
        // back.
        const SheetShape shape = sheetShapeFrom(parsed, {options.pictures, options.thumbWidth});
        options.pictures = shape.pictures;
        options.thumbWidth = shape.thumbWidth;
        if (const std::optional<std::string> size = parsed.value("--size")) {
            options.size = *size;
            // The result is dropped: the size stays text for each scene's CommandLine, and a size
            // that parseSize rejects stops the command here.
            parseSize(options.size);
        }
        if (const std::optional<std::string> frames = parsed.value("--frames")) {
            options.frames = parseCount("--frames", *frames, 2);
        }
        options.overwrite = parsed.has("--overwrite");
        options.directory = parsed.value("--sheet").value_or("");
        for (const std::string& a : parsed.inputs) {
            // For gallery the first plain argument is the directory unless --sheet gave one:
            // 'gallery out KVR9' writes KVR9 to out, while 'gallery --sheet out KVR9' takes KVR9
            // as a deliverable. For list, plain arguments are deliverables only.
            if (options.directory.empty() && gallery) {
                options.directory = a;
                continue;
            }
            const Offer* offer = findOffer(a);
            if (offer == nullptr) throw UsageError("unknown deliverable '" + a + "' (known: " + offerNames() + ")");
            options.offers.push_back(offer);
        }
        if (options.directory.empty()) throw UsageError("give the directory for the pictures");
        // A gallery with scenes left out still has its pictures written, but the status tells a
        // calling script that it is not whole.
        return writeGallery(options) ? 0 : kExitFailure;
    });
}

}  // namespace kvrtool
