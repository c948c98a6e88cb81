// kvr panel: shows what a plug-in's panel looks like, as the headless host
// models it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "host/gui.h"
#include "host/host.h"
#include "host/plugin.h"
#include "tools/cli/subcommand.h"

namespace {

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
                 "options:\n"
                 "  --host-version N   version the host reports (default 697; below 697\n"
                 "                     selects the old-host layout where the plug-in checks)\n"
                 "  --font-height N    font height of the default monitor (default 13)\n"
                 "  --add-height N     extra height of a text line (default 4)\n"
                 "  --help             this text\n");
}

bool parseNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end != nullptr && *end == '\0' && value >= low && value <= high;
}

int runPanel(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    long version = 697, fontHeight = 13, addHeight = 4;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            printHelp(stdout);
            return 0;
        }
        if (a == "--host-version" || a == "--font-height" || a == "--add-height") {
            long* target = a == "--host-version" ? &version : a == "--font-height" ? &fontHeight : &addHeight;
            const long low = a == "--host-version" ? -2147483647L : 0;
            const long high = a == "--host-version" ? 2147483647L : 1000;
            if (i + 1 >= args.size() || !parseNumber(args[i + 1], low, high, *target)) {
                std::fprintf(stderr, "kvr panel: %s needs a number\n", a.c_str());
                return 2;
            }
            ++i;
            continue;
        }
        if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kvr panel: unknown option '%s'\n\n", a.c_str());
            printHelp(stderr);
            return 2;
        }
        positional.push_back(a);
    }
    if (positional.size() != 2 || (positional[1] != "settings" && positional[1] != "scene")) {
        printHelp(stderr);
        return 2;
    }
    try {
        auto plugin = kvrhost::Plugin::load(positional[0]);
        kvrhost::reset();
        kvrhost::gui::setFontMetrics(static_cast<int16_t>(fontHeight), static_cast<int16_t>(addHeight));
        kvrhost::setHostVersion(static_cast<int32_t>(version));
        plugin->openControl(positional[1] == "scene" ? kvrabi::Control::scenePanel : kvrabi::Control::settingsPanel);
        const kvrhost::gui::Window* window = kvrhost::gui::lastWindow();
        if (window == nullptr) {
            std::fprintf(stderr, "kvr panel: %s opened no window\n", plugin->name().c_str());
            return 1;
        }
        std::printf("%s %s panel\n%s", plugin->name().c_str(), positional[1].c_str(),
                    kvrhost::gui::describe(*window).c_str());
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
