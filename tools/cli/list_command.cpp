// kvr list: the six deliverables, their scenes and the settings options
// each one accepts.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "deliverables/settings_vocabulary.h"
#include "deliverables/scene_files.h"
#include "host/plugin.h"
#include "tools/cli/subcommand.h"
#include "tools/job/catalogue.h"
#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/gallery.h"
#include "tools/job/options.h"
#include "tools/job/run_root.h"
#include "tools/job/scene_library.h"
#include "tools/job/settings.h"

namespace {

using namespace kvrtool;

// Prints what each chosen deliverable offers as text on stdout. The initialiser at the end
// registers runList, which parses the arguments and hands them either to the gallery, for --sheet,
// or to run. run first resolves the names it was given, then calls printOffer for one deliverable
// after another; that prints the plug-in's path and the scenes, and calls printUserScenes and
// printSettings in between. printSettings is the intricate part, as several rows of the vocabulary
// can share one printed line. Wrong arguments are thrown as UsageError inside the callback of
// runReportingErrors.
void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr list [DELIVERABLE] [--sheet DIR]\n\n"
                 "Lists the deliverables (or one of them) with their scenes, by number and\n"
                 "name with the scene file they load, and the settings options of\n"
                 "'kvr render' and 'kvr join' that each accepts, with their values.\n"
                 "Scene files are looked up below $HXHOME, else the installed or the build's\n"
                 "sample library; the scenes of the user's own library (made in the studio's\n"
                 "Design view) are listed under each deliverable and played by name with\n"
                 "--scene NAME by every deliverable that plays their format. --sheet DIR writes an overview picture of each\n"
                 "deliverable's scenes instead, as 'kvr gallery DIR' does.\n\n"
                 "%s",
                 jobOptionsHelp(CommandKind::list).c_str());
}

// Joins the words with a comma and a space; an empty list gives an empty string.
std::string words(const std::vector<NamedValue>& values) {
    std::string text;
    for (const NamedValue& v : values) text += (text.empty() ? "" : ", ") + std::string(v.word);
    return text;
}

// The settings lines of `kvr list`, row by row of the vocabulary.
void printSettings(const Offer& offer) {
    const kvr::DeliverableParams& p = *offer.params;
    std::string line;  // the line being put together
    std::span<const kvr::SettingWord> lineWords;  // the words closing it, for a words line
    const char* lineNote = "";
    // Prints the pending line, if there is one, and resets all three parts, so that no words or
    // note carry over to the next line. With nothing pending it does nothing, so it can be called
    // at any point without a check.
    auto endLine = [&] {
        if (line.empty()) return;
        // A non-null pointer marks a words line: the options are padded to 27 columns so that the
        // words line up, then the words and the note follow. snprintf keeps at most 63 characters
        // of the padded part.
        if (lineWords.data() != nullptr) {
            std::vector<NamedValue> named;
            for (const kvr::SettingWord& w : lineWords) named.push_back({w.word, w.value, w.meaning});
            char head[64];
            std::snprintf(head, sizeof head, "%-27s", line.c_str());
            line = head + words(named) + lineNote;
        }
        std::printf("    %s\n", line.c_str());
        line.clear();
        lineWords = {};
        lineNote = "";
    };
    // Rows that are skipped do not change this, so two rows with a skipped one between them can
    // still share a line.
    kvr::ListPlace previous = kvr::ListPlace::alone;
    for (const kvr::SettingRow& row : kvr::kSettingsVocabulary) {
        if (row.option == nullptr || row.listPlace == kvr::ListPlace::none) continue;
        if (!kvr::offersSetting(p, row)) {
            // A row that is not offered may bring a line to show in its place. The pending line
            // goes out first, which keeps the output in the vocabulary's order.
            if (row.listInstead != nullptr) {
                endLine();
                std::printf("    %s\n", row.listInstead);
            }
            continue;
        }
        const std::span<const kvr::SettingWord> offered = kvr::offeredWords(p, row);
        switch (row.listPlace) {
            // Two rows count as having the same words when their spans start at the same address;
            // the text itself is not compared, so equal words stored twice give two lines.
            case kvr::ListPlace::words:
                // A row of the same words shares the line before.
                if (lineWords.data() != offered.data() || previous != kvr::ListPlace::words) endLine();
                // Options --x and --y with the same words become "--x, --y" here, and endLine adds
                // the words once for both.
                line += (line.empty() ? "" : ", ") + std::string(row.option);
                lineWords = offered;
                lineNote = row.listNote;
                break;
            // These rows print at once, one line for each value, so a pending line has to go out
            // before them.
            case kvr::ListPlace::eachWord:
                endLine();
                for (const NamedValue& v : wordsOf(offer, row)) {
                    std::printf("    %s %-8s  %s\n", row.option, v.word, v.meaning);
                }
                break;
            default:
                // A pending words line is closed here, else endLine would put its words behind
                // this option and its value. A line left open by withNext is not closed, as this
                // row is meant to continue it.
                if (previous == kvr::ListPlace::words || previous == kvr::ListPlace::eachWord) endLine();
                line += std::string(row.option) + " " + (row.listValue != nullptr ? row.listValue : "");
                // withNext leaves the line open, so the next plain row lands on the same line
                // after the comma. withNextBelow prints the line with its comma, and the next row
                // starts a new one. Other places end the line here.
                if (row.listPlace == kvr::ListPlace::withNext) {
                    line += ", ";
                } else if (row.listPlace == kvr::ListPlace::withNextBelow) {
                    line += ",";
                    endLine();
                } else {
                    endLine();
                }
                break;
        }
        previous = row.listPlace;
    }
    // The last rows may have left a line open, which would otherwise be lost.
    endLine();
}
void printUserScenes(const Offer& offer);

void printOffer(const Offer& offer) {
    namespace fs = std::filesystem;
    const std::string library = kvrhost::pluginPath(offer.name());
    // With an error_code, exists reports a failure instead of throwing, so a path that cannot be
    // examined is shown as not built or missing and the list goes on.
    std::error_code error;
    std::printf("%s  %s%s\n", offer.name(), library.c_str(),
                fs::exists(library, error) ? "" : "  (not built)");
    // The scene options head the list of scenes.
    std::string sceneOptions;
    for (const kvr::SettingRow& row : kvr::kSettingsVocabulary) {
        if (row.kind != kvr::SettingKind::scene || row.option == nullptr || !kvr::offersSetting(*offer.params, row)) {
            continue;
        }
        sceneOptions += (sceneOptions.empty() ? "" : ", ") + std::string(row.option);
    }
    std::printf("  scenes (%s):\n", sceneOptions.c_str());
    const std::string root = dataRoot();
    // Scenes are indexed from 0 but shown from 1, so i = 0 prints as scene 1.
    for (int i = 0; i < offer.sceneCount(); ++i) {
        const std::string file = sceneFile(offer, i);
        // The two parts are joined as they are, so the slash between them has to come from root or
        // from file.
        const bool present = fs::exists(root + file, error);
        std::printf("    %2d  %-24s %s%s\n", i + 1, sceneName(offer, i).c_str(),
                    fs::path(file).filename().c_str(), present ? "" : "  (missing)");
    }
    printUserScenes(offer);
    std::printf("  settings:\n");
    printSettings(offer);
    std::printf("  presets: the %u-byte settings block\n", offer.params->settings.size);
}

// The user's library, searched by name before the installed scenes' names;
// indented under the deliverable, which may or may not play each format.
void printUserScenes(const Offer& offer) {
    std::string folder;
    // A Failure while finding the folder becomes the text of this one line, and printOffer goes on
    // to the settings.
    try {
        folder = userScenesDir();
    } catch (const Failure& e) {
        std::printf("  user scenes: none (%s)\n", e.what());
        return;
    }
    const std::vector<UserScene> scenes = listUserScenes();
    std::printf("  user scenes (--scene%s NAME or user:NAME) in %s:%s\n", offer.twoScenes ? ", --scene2" : "",
                folder.c_str(), scenes.empty() ? " none" : "");
    for (const UserScene& scene : scenes) {
        std::string format;
        // The try is inside the loop, so a scene whose format cannot be told shows its error on
        // its own line and the scenes after it are still listed.
        try {
            const bool old = userSceneIsOld(scene);
            bool played = false;
            // A format counts as played when at least one of the deliverable's own scenes has it;
            // once played is true, later scenes are not looked at.
            for (int i = 0; i < offer.sceneCount(); ++i) played = played || kvr::sceneFileNumber(*offer.params, i).legacy == old;
            format = std::string(old ? "old format" : "current format") + (played ? "" : ", which it does not play");
        } catch (const Failure& e) {
            format = e.what();
        }
        std::printf("    user:%-24s %s\n", scene.name.c_str(), format.c_str());
    }
}

int run(const ParsedOptions& parsed) {
    if (parsed.help) {
        printHelp(stdout);
        return 0;
    }
    // The rest of the options shape the pictures of --sheet.
    if (!parsed.given.empty()) throw UsageError(std::string(parsed.given[0].row->name) + " goes with --sheet DIR");
    std::vector<const Offer*> chosen;
    // Names are resolved before the first line is printed, so an unknown one gives a usage error
    // and no partial list. A name given twice is listed twice.
    for (const std::string& arg : parsed.inputs) {
        const Offer* offer = findOffer(arg);
        if (offer == nullptr) {
            throw UsageError("unknown deliverable '" + arg + "' (known: " + offerNames() + ")");
        }
        chosen.push_back(offer);
    }
    // The pointers are used after this loop, so offers() has to return a list that outlives it.
    if (chosen.empty()) {
        for (const Offer& offer : offers()) chosen.push_back(&offer);
    }
    std::printf("colours: #rrggbb, a packed 0xYYBBRRff, or");
    for (const std::string& name : colourNames()) std::printf(" %s", name.c_str());
    std::printf("\n");
    for (const Offer* offer : chosen) {
        std::printf("\n");
        printOffer(*offer);
    }
    return 0;
}

// The gallery gets the unparsed arguments. Help is tested first, so --sheet together with --help
// shows the help of this command.
int runList(const std::vector<std::string>& args) {
    return runReportingErrors("list", [&] {
        const ParsedOptions parsed = parseCommandOptions(args, CommandKind::list);
        // --sheet DIR: the gallery's pictures instead of the text.
        if (parsed.has("--sheet") && !parsed.help) return kvrtool::runGalleryCommand("list", args);
        return run(parsed);
    });
}

// Initialising this constant is what adds the command to the registry, before main looks it up.
// The registry is a static inside a function, so it exists whichever file's initialiser runs
// first.
const bool registered = kvrtool::registerSubcommand(
    {"list", "list the deliverables, their scenes and settings", runList});

}  // namespace
