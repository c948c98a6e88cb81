// kvr gallery: an overview picture of each deliverable's scenes.
#include <cstdio>

#include "tools/render_errors.h"
#include "tools/render_gallery.h"
#include "tools/render_options.h"
#include "tools/render_run.h"
#include "tools/subcommand.h"

namespace {

using namespace kvrtool;

const char* const kHelp =
    "usage: kvr gallery DIR [DELIVERABLE...] [options]\n"
    "       kvr list --sheet DIR [DELIVERABLE...]\n\n"
    "Writes DIR/KVR9.png ... (DIR is made when missing): every scene of the\n"
    "deliverable as a row of fields from the first to the last, titled with its\n"
    "number and name, rendered as 'kvr render -d NAME --scene N' renders it\n"
    "(pattern:bars to pattern:rings).\n\n"
    "options:\n"
    "  --fields N      fields a row (default 6, at least 2)\n"
    "  --width W       each picture's width (default 160)\n"
    "  --size WxH      the frame rendered (default 320x256)\n"
    "  --frames N      the transition's length (default 10)\n"
    "  -y              replace existing pictures\n";

}  // namespace

namespace kvrtool {

// Shared with `kvr list --sheet`.
int runGalleryCommand(const char* command, const std::vector<std::string>& args) {
    // Mistakes in the arguments are thrown as UsageError from anywhere in this lambda, value()
    // included, so the parsing returns a status only for the help and for the finished run.
    return runReportingErrors(command, [&] {
        GalleryOptions options;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
                return args[++i];
            };
            if (a == "--help" || a == "-h") {
                std::fputs(kHelp, stdout);
                return 0;
            } else if (a == "--fields") {
                options.pictures = parseCount("--fields", value(), 2);
            } else if (a == "--width") {
                options.thumbWidth = static_cast<int>(parseCount("--width", value(), 16));
            } else if (a == "--size") {
                options.size = value();
                // The text itself is kept; parseSize is called only for its check, so that a
                // malformed size ends the command before anything renders.
                parseSize(options.size);
            } else if (a == "--frames") {
                options.frames = parseCount("--frames", value(), 2);
            } else if (a == "--sheet") {
                options.directory = value();
            } else if (a == "-y" || a == "--overwrite") {
                options.overwrite = true;
            } else if (!a.empty() && a[0] == '-') {
                throw UsageError("unknown option '" + a + "'");
            } else if (options.directory.empty() && std::string(command) == "gallery") {
                // Only gallery takes its directory as the first plain argument: in 'gallery out
                // KVR9' that is out, while in 'list --sheet out KVR9' the option has set it and
                // KVR9 goes on to the lookup. The command is a char pointer, hence the std::string
                // to compare text.
                options.directory = a;
            } else {
                // Names are looked up while parsing, so one unknown name stops the run before any
                // picture is written.
                const Offer* offer = findOffer(a);
                if (offer == nullptr) throw UsageError("unknown deliverable '" + a + "' (known: " + offerNames() + ")");
                options.offers.push_back(offer);
            }
        }
        // The list form without --sheet ends here too. An empty list of deliverables passes.
        if (options.directory.empty()) throw UsageError("give the directory for the pictures");
        return writeGallery(options) ? 0 : kExitFailure;
    });
}

}  // namespace kvrtool

namespace {

// Subcommand::run receives only the arguments, so this wrapper supplies the command name that the
// shared function needs.
int runGallery(const std::vector<std::string>& args) { return kvrtool::runGalleryCommand("gallery", args); }

const bool registered = kvrtool::registerSubcommand(
    {"gallery", "write an overview picture of each deliverable's scenes", runGallery});

}  // namespace
