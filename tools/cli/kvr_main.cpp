// kvr: renders transitions with the six plug-ins and looks inside them.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/subcommand.h"
#include "tools/job/paths.h"

namespace kvrtool {

namespace {
std::vector<Subcommand>& registry() {
    static std::vector<Subcommand> commands;
    return commands;
}
}  // namespace

bool registerSubcommand(const Subcommand& command) {
    registry().push_back(command);
    return true;
}

const std::vector<Subcommand>& subcommands() { return registry(); }

}  // namespace kvrtool

namespace {

void printUsage(FILE* out) {
    std::fprintf(out, "usage: kvr <command> [options]\n\ncommands:\n");
    for (const kvrtool::Subcommand& command : kvrtool::subcommands()) {
        std::fprintf(out, "  %-14s %s\n", command.name, command.summary);
    }
    std::fprintf(out, "\n'kvr help <command>' or 'kvr <command> --help' describes a command;\n"
                      "'kvr --version' prints the version.\n");
}

}  // namespace

// Rendering allocates and frees pictures of several megabytes for every
// field, on several threads. By default glibc maps each such block afresh
// and gives freed memory back at once, so every picture is paid for again
// in page faults and zeroed pages (a tenth of a render's time at 1080p).
// Blocks up to 32 MiB (a 4K RGB frame, not quite a 4K host picture) come
// from the heap instead, and the heap keeps up to 512 MiB it has freed.
void keepPictureMemory() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

int main(int argc, char** argv) {
    keepPictureMemory();
    kvrtool::useInstalledPlugins();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--version" || args[0] == "-V" || args[0] == "version")) {
        std::printf("kvr %s\n", KVR_VERSION);
        return 0;
    }
    // "kvr help render" is "kvr render --help".
    if (args.size() > 1 && args[0] == "help") {
        args.erase(args.begin());
        args.push_back("--help");
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printUsage(args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    // Two-word commands ("scene build") take precedence over one-word ones.
    for (int words = 2; words >= 1; --words) {
        if (static_cast<int>(args.size()) < words) continue;
        std::string name = args[0];
        if (words == 2) name += " " + args[1];
        for (const kvrtool::Subcommand& command : kvrtool::subcommands()) {
            if (name == command.name) {
                return command.run(std::vector<std::string>(args.begin() + words, args.end()));
            }
        }
    }
    std::fprintf(stderr, "kvr: unknown command '%s'\n\n", args[0].c_str());
    printUsage(stderr);
    return 2;
}
