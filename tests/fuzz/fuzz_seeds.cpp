// Writes the seed corpus of every fuzz target and the data tree the
// targets play scenes from:
//   kvr_fuzz_seeds <corpus dir> <sample HXHOME> <fuzz HXHOME> <descriptions dir>
// Each target gets a directory <corpus dir>/<target> of seed files, from
// the sample library where the target reads its kind of file and from
// fixtures and sequences written here. <fuzz HXHOME> receives the sample
// library's scenes and objects, the fixture objects, and a fixture scene
// for every scene file a deliverable opens by default that the library
// lacks (so set-up succeeds without it). The description compiler's seeds
// are the sample library's sources.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "authoring/file_bytes.h"
#include "authoring/object_file.h"
#include "authoring/scene_file.h"
#include "base/host_api.h"
#include "deliverables/settings_layouts.h"
#include "fuzz/hostcall_script.h"
#include "fuzz/settings_input.h"
#if defined(KVR_FUZZ_SEEDS_MEDIA)
#include "tools/media/media.h"
#endif

namespace fs = std::filesystem;

namespace {

// Names only the host call corpus directories. The settings targets have their own table in main,
// so a deliverable added here gets no settings seeds until it is listed there too.
const char* const kDeliverables[] = {"kvr9", "kvr8", "kvr7", "kvrbonus", "kvr10", "kvr6"};

// Replaces an existing file of that name, so a rerun refreshes the corpus. An open or write error
// ends the program with status 1; empty `bytes` is no error and leaves an empty file.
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
    // The returned reference points into the vector and lasts only until the next add, which may
    // move the elements. Each script is therefore finished in one chained statement.
    auto add = [&](const char* name) -> HostCallScript& {
        seeds.emplace_back(name, HostCallScript{});
        return seeds.back().second;
    };
    add("transition").setUp().field(4, indexZero).field(4, indexSmall, 1).field(4, indexSmall, 2)
        .field(4, indexLast).tearDown();
    // Asks for a field before set-up, sets up twice without a tear-down between, tears down twice
    // and then asks for one more field.
    add("out_of_order").field(4, indexZero).setUp().setUp().field(4, indexZero).tearDown().tearDown()
        .field(4, indexZero);
    // Install comes before a field, after a field and once more after the tear-down.
    add("install_prepared").setUp().install().field(3, indexLast).install().tearDown().install();
    add("panels").setUp().panel(0).panel(1).panel(2).panel(3).panel(4).field(2, indexLast).tearDown();
    add("odd_fields").clips(3, 1, 2, 1).setUp().field(2, indexZero).clips(1, 5, 2, 3)
        .field(2, indexLast).clips(39, 29, 1, 2).field(1, indexZero).tearDown();
    // Takes field counts down to one and zero, then indices that do not fit the count, such as 11
    // with five fields.
    add("counts").setUp().field(1, indexZero).field(0, indexZero).field(2, indexCount)
        .field(5, indexSmall, 11).tearDown();
    add("too_large").rawClips(253, 0).setUp().field(2, indexZero).rawClips(0, 253)
        .field(2, indexZero).rawClips(252, 0).field(2, indexZero).tearDown();
    // Each home is chosen just before the set-up that is to see it. The missing home's set-up gets
    // no tear-down, so the next set-up follows it directly.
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
    // Each failure is armed right before the call meant to meet it, and every set-up is still
    // followed by a tear-down, so the clean-up after a failure runs as well.
    add("failing_host").setUp().failGetField(0).field(2, indexZero).failGetField(1)
        .field(2, indexLast).tearDown().setting(0x28, 1).failNextAlloc(0).setUp().tearDown()
        .failNextAlloc(1).setUp().tearDown();
    // fuzz_settings.cpp uses 1 for set-up, 3 for a field and 2 for tear-down, so the closing 3, 1,
    // 3, 2, 2 is a field too early, a normal round and a second tear-down.
    add("action_codes").action(0).action(5).action(6).action(8).action(0xffff).action(4, 2)
        .action(3).action(1).action(3).action(2).action(2);
    return seeds;
}

// Small objects that reach every chunk kind and polygon kind: a quad of
// both sources, a cube of mixed kinds with a header and frame sets, and a
// large record size.
std::vector<std::pair<std::string, std::vector<uint8_t>>> objectSeeds() {
    using namespace kvrauthor;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;

    Mesh quad;
    quad.addPoint(-1, -0.75f, 0);
    quad.addPoint(1, -0.75f, 0);
    quad.addPoint(1, 0.75f, 0);
    quad.addPoint(-1, 0.75f, 0);
    // The two triangles share the diagonal from point 0 to point 2 and give both ends the same
    // texture coordinates, (0,0) and (1,1), so the picture runs on across the seam although the
    // kinds differ.
    quad.addTriangle(0, 1, 2, 1, {0, 0, 1, 0, 1, 1});
    quad.addTriangle(0, 2, 3, 2, {0, 0, 1, 1, 0, 1});
    seeds.emplace_back("quad", encodeObject(quad.toFile()));

    Mesh cube;
    // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Point 5 is (0.5,
    // -0.5, 0.5). The face table below relies on this numbering.
    for (int i = 0; i < 8; ++i) {
        cube.addPoint(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
    }
    // Corners go round each face's edge, not in numeric order, so that splitting at the first
    // corner covers the face: {0, 1, 3, 2} becomes triangles 0-1-3 and 0-3-2.
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                             {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    const int kinds[6] = {1, 2, 3, -1, 0, 9};
    for (int f = 0; f < 6; ++f) {
        cube.addTriangle(faces[f][0], faces[f][1], faces[f][2], kinds[f], {0, 0, 1, 0, 1, 1});
        cube.addTriangle(faces[f][0], faces[f][2], faces[f][3], kinds[f], {0, 0, 1, 1, 0, 1});
    }
    cube.header = HeaderChunk{{1, 2, 3, 4}, std::nullopt};
    cube.frames.push_back(FrameChunk{0, 3, {7, 8}, {{0, 0, 0}, {1, 1, 1}}});
    seeds.emplace_back("cube", encodeObject(cube.toFile()));

    // A copy, so the geometry stays that of the quad and the record size is the first thing to
    // differ.
    Mesh wide = quad;
    wide.recordSize = kLargestRecordSize;
    ObjectFile wideFile = wide.toFile();
    // Goes in second place, so the file still begins with its usual first chunk and the reader
    // meets the extra one before the rest. This needs toFile to give at least one chunk.
    wideFile.chunks.insert(wideFile.chunks.begin() + 1, RawChunk{chunkId("JUNK"), 0, {1, 2, 3, 4}, {}});
    seeds.emplace_back("wide_records", encodeObject(wideFile));
    return seeds;
}

// A scene of the seed objects: a quad under a null parent and a cube,
// keyed with every key shape.
kvrauthor::SceneFile sceneSeed() {
    using namespace kvrauthor;
    SceneFile scene;
    scene.addEntry("NULL").addKey(kHeading, 0, 0, kShapeTcb).addKey(kHeading, 16.666666f, 1.5f, kShapeTcb);
    // The 0 is the parent, the NULL entry added first, so the order of these entries matters. The
    // name carries a directory with backslashes while the cube's is bare, so both spellings get
    // read.
    Entry& quad = scene.addEntry("\\objects\\quad.obj", 0);
    // Three different shapes on one channel make the evaluation change its method from key to key.
    quad.addKey(kPositionX, 0, -1, kShapeTangents, {0, 0, 0, 0.5f, 0.5f})
        .addKey(kPositionX, 8, 0, kShapeBezier, {-1, 0, 1, 0})
        .addKey(kPositionX, 16.666666f, 1, kShapeStep);
    Entry& cube = scene.addEntry("cube.obj");
    cube.addKey(kPitch, 0, 0, kShapeLinear).addKey(kPitch, 16.666666f, 3, kShapeLinear);
    // This channel ends at 10, before the others, so a scene drawn at 16.666666 or 40 is past its
    // last key while -3 lies before its first.
    cube.addKey(kPositionZ, 0, 2, kShapeTcb, {0.5f, -0.5f, 0.25f}).addKey(kPositionZ, 10, -1, kShapeTcb);
    return scene;
}

// More entries than the 40 a scene keeps: objects, null entries and a
// parent chain, so the cut at 40 is reached and posing crosses it.
kvrauthor::SceneFile longSceneSeed() {
    using namespace kvrauthor;
    SceneFile scene;
    static const char* const kNames[] = {"quad.obj", "cube.obj", "NULL", "wide_records.obj"};
    for (int i = 0; i < 45; ++i) {
        Entry& entry = i > 0 && i % 5 == 0 ? scene.addEntry(kNames[i % 4], i - 1) : scene.addEntry(kNames[i % 4]);
        entry.addKey(kPositionX, 0, static_cast<float>(i % 7) - 3, kShapeLinear)
            .addKey(kPositionX, 16.666666f, static_cast<float>(i % 5) - 2, kShapeLinear);
        entry.addKey(kHeading, 0, 0.1f * i, kShapeTcb).addKey(kPositionZ, 0, 4, kShapeStep);
    }
    return scene;
}

kvrauthor::LegacySceneFile legacySceneSeed() {
    using namespace kvrauthor;
    LegacySceneFile scene;
    scene.addEntry("quad.obj").addKey(kHeading, 0, 0).addKey(kHeading, 16.666666f, 2);
    // back() is still the quad here; after the next addEntry these scale keys would land on
    // another entry.
    scene.entries.back().addKey(kScaleX, 0, 1).addKey(kScaleY, 0, 1);
    scene.addEntry("NULL");
    scene.addEntry("/objects/cube.obj").addKey(kScaleX, 0, 0.5f).addKey(kScaleY, 0, 0.5f);
    return scene;
}

// The default block of a layout, as GetOperatorInfo leaves a zeroed one.
std::vector<uint8_t> defaultBlock(const kvr::SettingsLayout& layout) {
    std::vector<uint8_t> block(layout.size, 0);
    // Slots with a negative offset have no place in this layout and are skipped; those without
    // `reset` keep the zero from the block's construction.
    for (const kvr::SettingSlot& slot : layout.slots) {
        if (slot.offset >= 0 && slot.reset) std::memcpy(block.data() + slot.offset, &slot.defaultValue, 4);
    }
    return block;
}

// Does nothing when the layout has no place for the field. That lets one variant table serve all
// layouts; a variant made only of absent fields then equals the default block.
void setField(std::vector<uint8_t>& block, const kvr::SettingsLayout& layout, kvr::Setting field,
              int32_t value) {
    const int16_t offset = layout.slots[static_cast<int>(field)].offset;
    if (offset >= 0) std::memcpy(block.data() + offset, &value, 4);
}

// Settings blocks with values in and out of every field's range, each
// with the controls of one set-up and field.
std::vector<std::pair<std::string, std::vector<uint8_t>>> settingsSeeds(const kvr::SettingsLayout& layout,
                                                                        int sceneCount) {
    using kvr::Setting;
    struct Variant {
        const char* name;
        std::vector<std::pair<Setting, int32_t>> fields;
        kvrfuzz::FieldControls controls;
    };
    kvrfuzz::FieldControls quick;
    quick.flags = kvrabi::code(kvrabi::ContextFlag::quickRender);
    quick.scaleNum = 1;
    quick.scaleDen = 8;
    kvrfuzz::FieldControls alternate;
    alternate.flags = kvrabi::code(kvrabi::ContextFlag::alternateTiles);
    alternate.quality = 3;
    kvrfuzz::FieldControls oddField;
    oddField.width = 2;
    oddField.height = 0;
    oddField.margin = 3;
    oddField.fieldCount = 1;
    oddField.fieldIndex = 0;
    kvrfuzz::FieldControls noQuality;
    noQuality.quality = 0;
    kvrfuzz::FieldControls badQuality;
    badQuality.quality = 5;
    const std::vector<Variant> variants = {
        {"defaults", {}, {}},
        {"last_scene", {{Setting::sceneIndex, sceneCount - 1}, {Setting::sceneIndex2, sceneCount - 1}}, {}},
        {"scene_out_of_range", {{Setting::sceneIndex, sceneCount}, {Setting::sceneIndex2, -1}}, {}},
        {"scene_99", {{Setting::sceneIndex, 98}, {Setting::sceneIndex2, 99}}, badQuality},
        {"mirrors", {{Setting::mirrorMode, 3}, {Setting::mirrorMode2, 5}, {Setting::reverse, 1}}, {}},
        {"mirror_out_of_range", {{Setting::mirrorMode, -1}, {Setting::mirrorMode2, 2}, {Setting::reverse, 7}}, noQuality},
        {"light", {{Setting::lightMode, 1}, {Setting::lightPreset, 8}, {Setting::lightIntensity, 250}}, {}},
        {"light_out_of_range", {{Setting::lightMode, 9}, {Setting::lightPreset, 12}, {Setting::lightIntensity, -400}}, {}},
        {"tile_quick", {{Setting::backgroundKind, 1}}, quick},
        {"tile_alternate", {{Setting::backgroundKind, 1}}, alternate},
        {"host_scene", {{Setting::backgroundKind, 2}, {Setting::backgroundScene, 1}}, {}},
        {"host_scene_missing", {{Setting::backgroundKind, 2}, {Setting::backgroundScene, 9}}, {}},
        {"background_out_of_range", {{Setting::backgroundKind, 7}}, oddField},
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    for (const Variant& v : variants) {
        std::vector<uint8_t> block = defaultBlock(layout);
        for (const auto& [field, value] : v.fields) setField(block, layout, field, value);
        kvrfuzz::FuzzOutput out;
        out.bytes(block.data(), block.size());
        v.controls.write(out);
        seeds.emplace_back(v.name, out.data());
    }
    return seeds;
}

// Copies every regular file of `from` into `to`, prefixed.
void copyFiles(const fs::path& from, const fs::path& to, const std::string& prefix) {
    std::error_code error;
    // A missing source directory is passed over quietly, and the error_code form keeps the test
    // itself from throwing. Subdirectories are not entered.
    if (!fs::is_directory(from, error)) return;
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        fs::copy_file(entry.path(), to / (prefix + entry.path().filename().string()),
                      fs::copy_options::overwrite_existing);
    }
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// PPM and PGM pictures: both kinds, comments, 16-bit samples, the smallest
// and largest sample ranges, and broken ones (a short raster, a huge
// header, a sample above its maxval).
void pnmSeeds(const fs::path& dir) {
    std::string p6 = "P6\n4 4\n255\n";
    for (int i = 0; i < 48; ++i) p6 += static_cast<char>(i * 5);
    writeSeed(dir, "p6", bytesOf(p6));
    writeSeed(dir, "p5_comments", bytesOf("P5 # a comment\n3 # width\n2\n255\n\x01\x02\x03\xfd\xfe\xff"));
    writeSeed(dir, "p6_16bit", bytesOf(std::string("P6\n2 1\n65535\n\xff\xff\x00\x00\x80\x00\x12\x34\xff\xfe\x00\x01", 23)));
    writeSeed(dir, "p5_maxval_1", bytesOf(std::string("P5\n2 2\n1\n\x00\x01\x01\x00", 14)));
    writeSeed(dir, "short_raster", bytesOf("P6\n5 5\n255\nabc"));
    writeSeed(dir, "huge_header", bytesOf("P6\n32767 32767\n255\nxyz"));
    writeSeed(dir, "above_maxval", bytesOf("P5\n1 1\n10\n\x0b"));
}

// Settings blocks as preset files, the first byte naming the deliverable
// (0 KVR9 ... 5 KVR6, as the catalogue lists them): the defaults, scene
// indices at the edges of 32 bits and past the library, a tile path, and
// a block one byte short and one too long.
void presetSeeds(const fs::path& dir, int deliverable, const char* name, const kvr::SettingsLayout& layout, int sceneCount) {
    auto seed = [&](const std::string& what, std::vector<uint8_t> block) {
        block.insert(block.begin(), static_cast<uint8_t>(deliverable));
        writeSeed(dir, std::string(name) + "_" + what, block);
    };
    const std::vector<uint8_t> defaults = defaultBlock(layout);
    seed("defaults", defaults);
    for (int32_t index : {sceneCount - 1, sceneCount, 99, 1000, 0x7fffffff, -1, static_cast<int32_t>(0x80000000u)}) {
        std::vector<uint8_t> block = defaults;
        setField(block, layout, kvr::Setting::sceneIndex, index);
        setField(block, layout, kvr::Setting::sceneIndex2, index);
        seed("scene_" + std::to_string(index), block);
    }
    std::vector<uint8_t> tile = defaults;
    setField(tile, layout, kvr::Setting::backgroundKind, 1);
    seed("tiled", tile);
    std::vector<uint8_t> shorter(defaults.begin(), defaults.end() - 1);
    seed("short", shorter);
    std::vector<uint8_t> longer = defaults;
    longer.push_back(0);
    seed("long", longer);
}

// Journal entries: the deliverable, which scene indices the job has (bit
// 0 the first, bit 1 the second) and entries of the deliverable's own
// codes, raw codes, other categories and texts.
void journalSeeds(const fs::path& dir, int deliverable) {
    using kvrfuzz::FuzzOutput;
    for (uint32_t index : {0u, 5u, 99u, 0x7fffffffu, 0xffffffffu, 0x80000000u}) {
        FuzzOutput out;
        out.u8(static_cast<uint8_t>(deliverable)).u8(3).u32(index).u32(index + 1);
        for (uint8_t code = 0; code < 17; ++code) out.u8(0).u8(4).u8(code);
        writeSeed(dir, "d" + std::to_string(deliverable) + "_scene_" + std::to_string(index), out.data());
    }
    FuzzOutput raw;
    raw.u8(static_cast<uint8_t>(deliverable)).u8(8);
    raw.u8(1 | 2 | 4 | 8).u8(2).u32(904).u32(0x0bc80000u).bytes("src\\other\0", 11).bytes("some text", 9);
    raw.u8(1).u8(0xff).u32(0xffffffffu);
    writeSeed(dir, "d" + std::to_string(deliverable) + "_raw", raw.data());
}

// One instance of an adapter: [adapter, width, height] then operations:
// below 200 a parameter (index byte, then the value's bytes), 200 to 249
// a frame (odd: with clip B), 250 and above a single-frame update.
void frei0rSeeds(const fs::path& dir) {
    using kvrfuzz::FuzzOutput;
    for (uint8_t adapter = 0; adapter < 6; ++adapter) {
        FuzzOutput plain;
        plain.u8(adapter).u8(17).u8(10);
        plain.u8(0).u8(1).u8(130);  // progress, a choice point
        plain.u8(201).u8(130).u8(0).u8(2).u8(140).u8(201).u8(2);
        writeSeed(dir, "a" + std::to_string(adapter) + "_frames", plain.data());
        FuzzOutput odd;
        odd.u8(adapter).u8(248).u8(0).u8(201).u8(2);  // 4095 x 2
        writeSeed(dir, "a" + std::to_string(adapter) + "_4095x2", odd.data());
        FuzzOutput tall;
        tall.u8(adapter).u8(249).u8(0).u8(201).u8(2);  // 2 x 2161
        writeSeed(dir, "a" + std::to_string(adapter) + "_2x2161", tall.data());
        FuzzOutput values;
        values.u8(adapter).u8(4).u8(3);
        for (uint8_t index = 0; index < 24; ++index) values.u8(index).u8(index).u8(static_cast<uint8_t>(8 + index % 4));
        values.u8(200).u8(8).u8(250).u8(1).u8(203).u8(3);
        writeSeed(dir, "a" + std::to_string(adapter) + "_values", values.data());
    }
}

#if defined(KVR_FUZZ_SEEDS_MEDIA)
uint32_t crc32Of(const uint8_t* p, size_t n) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    const uint32_t crc = crc32Of(typed.data(), typed.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
}

// A picture bomb's header: a PNG that declares 16000 x 16000 pixels.
std::vector<uint8_t> pngDeclaring(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
    }
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    pngChunk(out, "IHDR", ihdr);
    pngChunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00});
    pngChunk(out, "IEND", {});
    return out;
}

// PNG pictures written by the program's own writer, one cut short and a
// picture bomb's header.
void pngSeeds(const fs::path& dir) {
    writeSeed(dir, "png_declares_16000x16000", pngDeclaring(16000, 16000));
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{33, 17}}) {
        kvrmedia::RgbFrame frame(w, h);
        for (size_t i = 0; i < frame.rgb.size(); ++i) frame.rgb[i] = static_cast<uint8_t>(i * 37);
        const fs::path path = dir / ("png_" + std::to_string(w) + "x" + std::to_string(h));
        fs::create_directories(dir);
        kvrmedia::writePng(path.string(), frame);
        if (w == 33) {
            std::vector<uint8_t> bytes = kvrauthor::readFileBytes(path.string());
            bytes.resize(bytes.size() / 2);
            writeSeed(dir, "png_cut_short", bytes);
        }
    }
}
#endif

}  // namespace

// The fuzzing data tree: a copy of the library plus fixtures.
void writeHome(const fs::path& library, const fs::path& home,
               const std::vector<std::pair<std::string, std::vector<uint8_t>>>& objects) {
    const fs::path scenes = home / "programs" / "kvr" / "scenes";
    const fs::path objectDir = home / "programs" / "kvr" / "objects";
    fs::create_directories(scenes);
    fs::create_directories(objectDir);
    copyFiles(library / "scenes", scenes, "");
    copyFiles(library / "objects", objectDir, "");
    // Written after the library's copy, so a fixture object replaces a library object of the same
    // name. Scenes work the other way round: below, fixtures only fill gaps.
    for (const auto& [name, bytes] : objects) writeSeed(objectDir, name + ".obj", bytes);
    for (const char* name : {"kvr9_01", "kvr9_02", "kvr8_01", "kvr8_02", "kvr8_03", "kvr6_01",
                             "kvr6_02", "kvrx_01", "kvrx_02"}) {
        const fs::path file = scenes / (std::string(name) + ".sce");
        // A fixture left by an earlier run also counts as present. After a change to sceneSeed,
        // start from an empty home to get the new bytes.
        if (!fs::exists(file)) writeSeed(scenes, file.filename().string(), kvrauthor::encodeScene(sceneSeed()));
    }
    // These go through the old-format encoder, and main recognises them by the "kvr1_" at the
    // start of their names. An old-format fixture under another name would be seeded as a current
    // one.
    for (const char* name : {"kvr1_01", "kvr1_02"}) {
        const fs::path file = scenes / (std::string(name) + ".sce");
        if (!fs::exists(file)) {
            writeSeed(scenes, file.filename().string(), kvrauthor::encodeLegacyScene(legacySceneSeed()));
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: kvr_fuzz_seeds <corpus dir> <sample HXHOME> <fuzz HXHOME> <descriptions dir>\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path samples = argv[2];
    const fs::path home = argv[3];
    copyFiles(argv[4], corpus / "fuzz_describe", "");
    const fs::path library = samples / "programs" / "kvr";
    for (const char* name : kDeliverables) {
        const fs::path dir = corpus / (std::string("fuzz_hostcalls_") + name);
        for (const auto& [seedName, script] : hostCallSeeds()) writeSeed(dir, seedName, script.out.data());
    }

    const auto objects = objectSeeds();
    for (const auto& [seedName, bytes] : objects) writeSeed(corpus / "fuzz_object", seedName, bytes);
    copyFiles(library / "objects", corpus / "fuzz_object", "sample_");
    writeHome(library, home, objects);

    struct Settings {
        const char* name;
        kvr::SettingsLayout layout;
        int sceneCount;
    };
    for (const Settings& d : {Settings{"kvr9", kvr::layouts::oneScene(), 17},
                              Settings{"kvr8", kvr::layouts::oneScene(), 10},
                              Settings{"kvr7", kvr::layouts::twoScenes(), 10},
                              Settings{"kvrbonus", kvr::layouts::twoScenes(), 24},
                              Settings{"kvr10", kvr::layouts::otherClip160(), 11},
                              Settings{"kvr6", kvr::layouts::otherClip40(), 10}}) {
        const fs::path dir = corpus / (std::string("fuzz_settings_") + d.name);
        for (const auto& [seedName, bytes] : settingsSeeds(d.layout, d.sceneCount)) writeSeed(dir, seedName, bytes);
    }
    int deliverable = 0;
    for (const Settings& d : {Settings{"kvr9", kvr::layouts::oneScene(), 17},
                              Settings{"kvr8", kvr::layouts::oneScene(), 10},
                              Settings{"kvr7", kvr::layouts::twoScenes(), 10},
                              Settings{"kvrbonus", kvr::layouts::twoScenes(), 24},
                              Settings{"kvr10", kvr::layouts::otherClip160(), 11},
                              Settings{"kvr6", kvr::layouts::otherClip40(), 10}}) {
        presetSeeds(corpus / "fuzz_preset", deliverable, d.name, d.layout, d.sceneCount);
        journalSeeds(corpus / "fuzz_journal_words", deliverable);
        ++deliverable;
    }
    pnmSeeds(corpus / "fuzz_pnm");
    frei0rSeeds(corpus / "fuzz_frei0r");
#if defined(KVR_FUZZ_SEEDS_MEDIA)
    pngSeeds(corpus / "fuzz_png");
#endif

    // Scene files: the library's (with the fixtures), current format for
    // KVR9; for KVRBonus a leading byte of 0 (current) or 1 (old format).
    const fs::path homeScenes = home / "programs" / "kvr" / "scenes";
    auto sceneSeeds = [&](const std::string& name, const std::vector<uint8_t>& bytes, bool legacy) {
        if (!legacy) {
            for (const char* target : {"fuzz_scene_kvr9", "fuzz_scene_kvr8", "fuzz_scene_kvr10"})
                writeSeed(corpus / target, name, bytes);
        }
        std::vector<uint8_t> prefixed{static_cast<uint8_t>(legacy ? 1 : 0)};
        prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
        writeSeed(corpus / "fuzz_scene_kvrbonus", name, prefixed);
    };
    for (const fs::directory_entry& entry : fs::directory_iterator(homeScenes)) {
        const std::string name = entry.path().filename().string();
        sceneSeeds(name, kvrauthor::readFileBytes(entry.path().string()), name.rfind("kvr1_", 0) == 0);
    }
    sceneSeeds("long_scene", kvrauthor::encodeScene(longSceneSeed()), false);
    return 0;
}
