// kvr studio: the browser studio (tools/studio/).
#include "tools/cli/subcommand.h"
#include "tools/studio/studio_main.h"

namespace {
const bool registered = kvrtool::registerSubcommand(
    {"studio", "choose, tune and preview transitions in a browser", kvrstudio::runStudio});
}  // namespace
