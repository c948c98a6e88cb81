// kvr panel: shows what a plug-in's panel looks like, as the headless host
// models it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "host/gui.h"
#include "host/host.h"
#include "host/plugin.h"
#include "tools/cli/subcommand.h"
#include "tools/job/command_errors.h"
#include "tools/job/options.h"

namespace {

// Loads one plug-in into the headless host, has it open a panel and prints the window that the
// host recorded. runPanel does this in a fixed order: arguments, plug-in, host reset, host
// settings, panel, and only then the window and the faults are read. The model goes to stdout and
// messages go to stderr. The status is 0 for help or a panel without faults, 1 when the panel
// fails or has faults, and kExitUsage for wrong arguments.
void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr panel <deliverable> settings|scene [options]\n"
                 "\n"
                 "Loads the plug-in (KVR9, KVR8, KVR7, KVRBonus, KVR10, KVR6 or a path to a\n"
                 ".so), opens the panel through action 4 with nobody at the controls (the\n"
                 "panel is left at once, restoring) and prints its model: the window, the\n"
                 "panels, every element with position, size, label, list items, value,\n"
                 "colour, enabled state and shortcut key.\n"
                 "\n"
                 "%s",
                 kvrtool::jobOptionsHelp(kvrtool::CommandKind::panel).c_str());
}

int runPanel(const std::vector<std::string>& args) {
    // An optional, because the value is made inside the try block but needed after it.
    std::optional<kvrtool::ParsedOptions> parsed;
    try {
        parsed = kvrtool::parseCommandOptions(args, kvrtool::CommandKind::panel);
    } catch (const kvrtool::UsageError& e) {
        std::fprintf(stderr, "kvr panel: %s\n\n", e.what());
        printHelp(stderr);
        return kvrtool::kExitUsage;
    }
    if (parsed->help) {
        printHelp(stdout);
        return 0;
    }
    const std::vector<std::string>& positional = parsed->inputs;
    const long version = std::stol(parsed->valueOr("--host-version"));
    const long fontHeight = std::stol(parsed->valueOr("--font-height"));
    const long addHeight = std::stol(parsed->valueOr("--add-height"));
    // The panel word is checked before the plug-in is loaded, so a mistyped one runs none of the
    // plug-in's code.
    if (positional.size() != 2 || (positional[1] != "settings" && positional[1] != "scene")) {
        printHelp(stderr);
        return kvrtool::kExitUsage;
    }
    try {
        auto plugin = kvrhost::Plugin::load(positional[0]);
        // The font metrics and the host version are set after the reset and before openControl,
        // the call during which the plug-in builds its window.
        kvrhost::reset();
        kvrhost::gui::setFontMetrics(static_cast<int16_t>(fontHeight), static_cast<int16_t>(addHeight));
        kvrhost::setHostVersion(static_cast<int32_t>(version));
        // The check above leaves just two words, so whatever is not scene means the settings panel
        // here.
        plugin->openControl(positional[1] == "scene" ? kvrabi::Control::scenePanel : kvrabi::Control::settingsPanel);
        const kvrhost::gui::Window* window = kvrhost::gui::lastWindow();
        // A plug-in may return without opening a window; there is then nothing to describe, and
        // the command fails.
        if (window == nullptr) {
            std::fprintf(stderr, "kvr panel: %s opened no window\n", plugin->name().c_str());
            return 1;
        }
        std::printf("%s %s panel\n%s", plugin->name().c_str(), positional[1].c_str(),
                    kvrhost::gui::describe(*window).c_str());
        // Faults go to stderr, so the model on stdout can be saved or compared by itself. One
        // fault is enough for status 1, even though the model has been printed.
        for (const std::string& fault : kvrhost::gui::faults()) {
            std::fprintf(stderr, "host: %s\n", fault.c_str());
        }
        return kvrhost::gui::faults().empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvr panel: %s\n", e.what());
        return 1;
    }
}

const bool registered = kvrtool::registerSubcommand(
    {"panel", "print the model of a plug-in's settings or scene panel", runPanel});

}  // namespace
