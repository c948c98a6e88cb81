// kvr_scenec: the build's scene compiler. Compiles every description given
// into the sample library in one run:
//   kvr_scenec SCENES_DIR OBJECTS_DIR STAMP_FILE DESCRIPTION.json...
// and touches STAMP_FILE when all went well.
#include <cstdio>
#include <string>
#include <vector>

#include "authoring/description_build.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: kvr_scenec SCENES_DIR OBJECTS_DIR STAMP_FILE DESCRIPTION.json...\n");
        return 2;
    }
    std::vector<std::string> files(argv + 4, argv + argc);
    try {
        kvrauthor::BuildSummary s = kvrauthor::buildDescriptions(files, argv[1], argv[2]);
        kvrauthor::writeFileBytes(argv[3], {});
        std::printf("kvr_scenec: %d scene files, %d object files\n", s.scenes, s.objects);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvr_scenec: %s\n", e.what());
        return 1;
    }
    return 0;
}
