// kvr gallery: an overview picture of each deliverable's scenes.
#include "tools/cli/subcommand.h"
#include "tools/job/gallery.h"

namespace {

int runGallery(const std::vector<std::string>& args) { return kvrtool::runGalleryCommand("gallery", args); }

const bool registered = kvrtool::registerSubcommand(
    {"gallery", "write an overview picture of each deliverable's scenes", runGallery});

}  // namespace
