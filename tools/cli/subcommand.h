// Subcommands of the kvr program register themselves here, one file each.
#ifndef KVR_TOOLS_CLI_SUBCOMMAND_H
#define KVR_TOOLS_CLI_SUBCOMMAND_H

#include <string>
#include <vector>

namespace kvrtool {

struct Subcommand {
    const char* name;     // "info", or "scene build" for a two-word command
    const char* summary;  // one line for `kvr --help`
    // Runs with the arguments after the name; returns the exit status.
    int (*run)(const std::vector<std::string>& args);
};

// Adds a subcommand; call from a static initialiser:
//   static const bool registered = kvrtool::registerSubcommand({...});
bool registerSubcommand(const Subcommand& command);

const std::vector<Subcommand>& subcommands();

}  // namespace kvrtool

#endif
