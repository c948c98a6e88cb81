// A scene description through the JSON compiler: parsed and checked, then
// encoded into its binary files. A description that parses is also dumped
// and parsed again, and must give the same bytes (the compiler's round
// trip). Errors must come as DescriptionError, never as another exception.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "authoring/description.h"
#include "fuzz/fuzz_support.h"

namespace {

// Every binary file a description compiles to, in order.
std::vector<std::vector<uint8_t>> compile(const kvrauthor::Description& d) {
    std::vector<std::vector<uint8_t>> files;
    if (d.isObject) {
        files.push_back(kvrauthor::encodeObject(d.object));
        return files;
    }
    files.push_back(kvrauthor::encodeScene(d.scene));
    for (const kvrauthor::ObjectDescription& object : d.scene.objects) {
        files.push_back(kvrauthor::encodeObject(object));
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kvrauthor::Description description;
    try {
        description = kvrauthor::parseDescription(text, "fuzz.json");
    } catch (const kvrauthor::DescriptionError&) {
        return 0;  // refused with a message: what a bad description gets
    } catch (const std::exception& e) {
        kvrfuzz::finding(e.what());
    }
    const std::vector<std::vector<uint8_t>> files = compile(description);
    std::vector<std::vector<uint8_t>> again;
    try {
        again = compile(kvrauthor::parseDescription(kvrauthor::dumpDescription(description), "dump.json"));
    } catch (const std::exception& e) {
        kvrfuzz::finding("the dump of a valid description does not parse");
    }
    if (again != files) kvrfuzz::finding("dump and parse changed the compiled files");
    return 0;
}
