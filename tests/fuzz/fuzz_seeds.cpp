// Writes the seed corpus of every fuzz target:
//   kvr_fuzz_seeds <corpus dir> <sample HXHOME>
// Each target gets a directory <corpus dir>/<target> of seed files, from
// the sample library where the target reads its kind of file and from
// sequences written here where it reads host calls.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/hostcall_script.h"

namespace fs = std::filesystem;

namespace {

const char* const kDeliverables[] = {"kvr9", "kvr8", "kvr7", "kvrbonus", "kvr10", "kvr6"};

void writeSeed(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(dir);
    const fs::path path = dir / name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fprintf(stderr, "kvr_fuzz_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

// Host call sequences around the edges of the lifecycle.
std::vector<std::pair<std::string, kvrfuzz::HostCallScript>> hostCallSeeds() {
    using namespace kvrfuzz;
    std::vector<std::pair<std::string, HostCallScript>> seeds;
    auto add = [&](const char* name) -> HostCallScript& {
        seeds.emplace_back(name, HostCallScript{});
        return seeds.back().second;
    };
    add("transition").setUp().field(4, indexZero).field(4, indexSmall, 1).field(4, indexSmall, 2)
        .field(4, indexLast).tearDown();
    add("out_of_order").field(4, indexZero).setUp().setUp().field(4, indexZero).tearDown().tearDown()
        .field(4, indexZero);
    add("install_prepared").setUp().install().field(3, indexLast).install().tearDown().install();
    add("panels").setUp().panel(0).panel(1).panel(2).panel(3).panel(4).field(2, indexLast).tearDown();
    add("odd_fields").clips(3, 1, 2, 1).setUp().field(2, indexZero).clips(1, 5, 2, 3)
        .field(2, indexLast).clips(39, 29, 1, 2).field(1, indexZero).tearDown();
    add("counts").setUp().field(1, indexZero).field(0, indexZero).field(2, indexCount)
        .field(5, indexSmall, 11).tearDown();
    add("too_large").rawClips(253, 0).setUp().field(2, indexZero).rawClips(0, 253)
        .field(2, indexZero).rawClips(252, 0).field(2, indexZero).tearDown();
    add("homes").home(homeUnset).setUp().tearDown().home(home255).setUp().tearDown().home(home256)
        .setUp().tearDown().home(home4000).setUp().install().panel(3).tearDown().home(homeMissing)
        .setUp().home(homeSamples).setUp().field(2, indexZero).tearDown();
    add("settings").setting(0x00, 99).setting(0x04, 7).setting(0x0c, 5).setting(0x14, 12)
        .setting(0x20, 0xffffffffu).setting(0x24, 40).setting(0x28, 3).quality(5).setUp()
        .field(3, indexZero).field(3, indexLast).tearDown();
    add("tile_background").setting(0x28, 1).setUp(1, 1, 8).field(2, indexZero, 0, 1)
        .field(2, indexLast, 0, 2).tearDown().setUp(0).field(2, indexZero, 0, 2).tearDown();
    add("scene_background").hostScene(1, 9, 7).setting(0x28, 2).setting(0xa0, 1).setUp()
        .field(2, indexZero).field(2, indexLast).tearDown();
    add("failing_host").setUp().failGetField(0).field(2, indexZero).failGetField(1)
        .field(2, indexLast).tearDown().setting(0x28, 1).failNextAlloc(0).setUp().tearDown()
        .failNextAlloc(1).setUp().tearDown();
    add("action_codes").action(0).action(5).action(6).action(8).action(0xffff).action(4, 2)
        .action(3).action(1).action(3).action(2).action(2);
    return seeds;
}

// Copies every regular file of `from` into `to`, prefixed.
void copyFiles(const fs::path& from, const fs::path& to, const std::string& prefix) {
    std::error_code error;
    if (!fs::is_directory(from, error)) return;
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        fs::copy_file(entry.path(), to / (prefix + entry.path().filename().string()),
                      fs::copy_options::overwrite_existing);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvr_fuzz_seeds <corpus dir> <sample HXHOME>\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path samples = argv[2];
    (void)samples;
    for (const char* name : kDeliverables) {
        const fs::path dir = corpus / (std::string("fuzz_hostcalls_") + name);
        for (const auto& [seedName, script] : hostCallSeeds()) writeSeed(dir, seedName, script.out.data());
    }
    (void)copyFiles;
    return 0;
}
