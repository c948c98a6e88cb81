// kvr on damaged scene libraries, hostile presets and pictures, full disks
// and killed runs, each through the real program with a deadline: every
// case ends in a clear message and a prompt exit, leaves nothing behind,
// and a transition that would render blank is never reported as success.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "host/host.h"
#include "host/settings_layouts.h"
#include "tests/png_bomb.h"
#include "tests/tools/tool_run.h"

namespace {

namespace fs = std::filesystem;
using kvrtest::ToolRun;

// Passed to each kvrtest::kvr call. killWhenVisible does not use it: it starts the program itself
// and has its own limit of 30 s.
constexpr double kDeadline = 60;  // seconds for any one run

// Replaces whatever the file held. The length comes from the string, so zero bytes inside it are
// written too. Stream errors are not reported, which FullDisk relies on when it writes more than
// its disk can hold.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string bytesOf(const fs::path& path) { return kvrtest::readFile(path); }

// Names in `dir` (not recursive), for "nothing left behind".
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    // With the error_code form a folder that does not exist gives an empty list instead of an
    // exception, so callers see it just like an empty folder.
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, error)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, and the tests compare the joined names as one string.
    std::sort(names.begin(), names.end());
    return names;
}

// Turns {"a", "b"} into "a, b" and an empty list into "". Comparing with "" therefore checks that
// a folder is empty, and a failure prints the names that were found.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// A copy of the build's sample library in the test's own folder, to damage.
struct DataTree {
    fs::path root;
    explicit DataTree(const std::string& name) : root(kvrtest::scratch("tree_" + name)) {
        // The deep copy keeps the build's library whole for the other tests. No overwrite option
        // is given, so a file that already exists makes this throw: the scratch folder has to
        // start without the library's files.
        fs::copy(KVR_TEST_HXHOME, root, fs::copy_options::recursive);
    }
    fs::path object(const std::string& name) const { return root / "programs/kvr/objects" / name; }
    fs::path scene(const std::string& name) const { return root / "programs/kvr/scenes" / name; }
    // An environment entry for kvrtest::kvr that points the program at this copy instead of the
    // build's library.
    std::string home() const { return "HXHOME=" + root.string(); }
};

// Two tiny frames keep a run short, which matters because the tests start the program well over a
// hundred times.
const std::vector<std::string> kQuick = {"--frames", "2", "--size", "64x48"};

// Puts the quick settings first, then the caller's options, then the output, giving for example
// "render --frames 2 --size 64x48 --scene 7 -o t.mp4". Clips named in `extra` therefore stand
// before -o.
std::vector<std::string> renderArgs(const std::vector<std::string>& extra, const fs::path& output) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), kQuick.begin(), kQuick.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-o");
    args.push_back(output.string());
    return args;
}

// ---- Damaged scene libraries --------------------------------------------------------

// KVR9 scene 7 has three objects: a back plate and two doors.
constexpr const char* kScene7 = "kvr9_07.sce";
// Must list every object of the scene: the "every object missing" case removes exactly these and
// expects the message to count 3.
const std::vector<std::string> kScene7Objects = {"kvr9_07_b.cob", "kvr9_07_doorl.cob", "kvr9_07_doorr.cob"};

// One way to damage a library and what kvr must make of it. `damage` gets a fresh DataTree, so
// cases do not add up.
struct DamageCase {
    const char* name;
    std::function<void(const DataTree&)> damage;
    bool error;           // the scene shows nothing: exit 1 even without --strict
    const char* message;  // part of what kvr says
};

// The old file has to go first, because a directory cannot be created under a name that a file
// holds. Afterwards the path still exists but cannot be read as a file.
void replaceWithDirectory(const fs::path& path) {
    fs::remove(path);
    fs::create_directory(path);
}

const std::vector<DamageCase>& damageCases() {
    // The cases fall into two groups. Damage to one door, or to the end of the scene file, leaves
    // something to show and is a warning. Losing all objects or all entries leaves nothing and is
    // an error. A new case needs its `error` flag set by that rule.
    static const std::vector<DamageCase> cases = {
        {"missing object", [](const DataTree& t) { fs::remove(t.object("kvr9_07_doorl.cob")); }, false,
         "kvr9_07_doorl.cob does not exist: the transition shows nothing of this object"},
        {"empty object", [](const DataTree& t) { writeBytes(t.object("kvr9_07_doorl.cob"), ""); }, false,
         "kvr9_07_doorl.cob is empty: the transition shows nothing of this object"},
        {"object one byte short",
         [](const DataTree& t) {
             // The bytes are read into memory before writeBytes truncates the same file. Dropping
             // a single byte is the smallest damage a length check can meet.
             const std::string bytes = bytesOf(t.object("kvr9_07_doorl.cob"));
             writeBytes(t.object("kvr9_07_doorl.cob"), bytes.substr(0, bytes.size() - 1));
         },
         false, "kvr9_07_doorl.cob is truncated: it holds"},
        {"directory as object", [](const DataTree& t) { replaceWithDirectory(t.object("kvr9_07_doorl.cob")); }, false,
         "kvr9_07_doorl.cob is not a regular file"},
        {"FIFO as object",
         [](const DataTree& t) {
             // mkfifo fails on a name that exists, so the object is removed first. Opening a FIFO
             // for reading blocks until a writer comes, so a program that opened it before looking
             // at its type would hang until the deadline.
             fs::remove(t.object("kvr9_07_doorl.cob"));
             ::mkfifo(t.object("kvr9_07_doorl.cob").c_str(), 0644);
         },
         false, "kvr9_07_doorl.cob is not a regular file"},
        {"corrupt object", [](const DataTree& t) { writeBytes(t.object("kvr9_07_doorl.cob"), std::string(900, 'x')); },
         false, "kvr9_07_doorl.cob is not an object file"},
        {"scene file one byte short",
         [](const DataTree& t) {
             // Only the last entry record loses a byte. The ones before it stay whole, so this is
             // a warning and not an error.
             const std::string bytes = bytesOf(t.scene(kScene7));
             writeBytes(t.scene(kScene7), bytes.substr(0, bytes.size() - 1));
         },
         false, "kvr9_07.sce is truncated: its last entry record has"},
        {"every object missing",
         [](const DataTree& t) {
             for (const std::string& o : kScene7Objects) fs::remove(t.object(o));
         },
         true, "none of the 3 objects of"},
        {"zeroed scene file",
         [](const DataTree& t) { writeBytes(t.scene(kScene7), std::string(bytesOf(t.scene(kScene7)).size(), '\0')); },
         true, "kvr9_07.sce has no entries"},
        {"empty scene file", [](const DataTree& t) { writeBytes(t.scene(kScene7), ""); }, true, "kvr9_07.sce is empty"},
        {"directory as scene file", [](const DataTree& t) { replaceWithDirectory(t.scene(kScene7)); }, true,
         "kvr9_07.sce is not a regular file"},
    };
    return cases;
}

// Runs 11 kinds of damage through 4 commands, each with and without --strict, which makes 88 runs.
// The message must appear in all of them; the exit status and what is left on disk depend on the
// case and on --strict.
TEST(DamagedLibrary, EveryCommandThatRendersSaysWhichFileCannotBeUsedAndWhy) {
    for (const DamageCase& c : damageCases()) {
        SCOPED_TRACE(c.name);
        // Built anew for each case under the same name, then damaged once. The commands of a case
        // share it, since they only read the library.
        const DataTree tree(std::string("damage"));
        c.damage(tree);
        const fs::path out = kvrtest::scratch("damage_out");
        struct Command {
            const char* name;
            std::vector<std::string> args;
            // What must exist after a run that succeeds. For the new folder this is its parent,
            // `new`, which the run has to create along with `frames`.
            fs::path output;
        };
        const std::vector<Command> commands = {
            {"render", renderArgs({"--scene", "7"}, out / "t.mp4"), out / "t.mp4"},
            {"render to a new folder", renderArgs({"--scene", "7"}, out / "new/frames/"), out / "new"},
            {"scene sheet", {"scene", "sheet", "KVR9", "7", "--frames", "4", "--size", "64x48", "-o", (out / "s.png").string()},
             out / "s.png"},
            {"join", {"join", "pattern:bars", "pattern:rings", "--scene", "7", "--frames", "2", "--size", "64x48",
                      "--clip-seconds", "0.2", "--no-audio", "-o", (out / "j.mp4").string()},
             out / "j.mp4"},
        };
        for (const Command& command : commands) {
            SCOPED_TRACE(command.name);
            for (const bool strict : {false, true}) {
                // Emptied before each run. Otherwise a file from the run without --strict would
                // look like something the strict run left behind, or would hide that a later run
                // wrote nothing.
                fs::remove_all(out);
                fs::create_directories(out);
                std::vector<std::string> args = command.args;
                if (strict) args.push_back("--strict");
                const ToolRun run = kvrtest::kvr(args, {tree.home()}, kDeadline);
                ASSERT_FALSE(run.timedOut);
                EXPECT_TRUE(run.has(c.message)) << run.err;
                // A missing door gives exit 0 and a warning in a plain run, but exit 1 with
                // --strict. A scene file without entries gives exit 1 both times.
                if (c.error || strict) {
                    EXPECT_EQ(run.status, 1) << run.err;
                    EXPECT_TRUE(run.has("nothing was rendered")) << run.err;
                    // Not even the folder it made, nor a hidden temporary.
                    EXPECT_EQ(joined(namesIn(out)), "") << run.err;
                } else {
                    EXPECT_EQ(run.status, 0) << run.err;
                    EXPECT_TRUE(run.has("warning: KVR9 scene 7")) << run.err;
                    EXPECT_TRUE(fs::exists(command.output));
                }
            }
        }
    }
}

TEST(DamagedLibrary, TheOldFormatLibraryIsCheckedToo) {
    // KVRBonus scene 11 is the old library's first scene, with one object.
    const DataTree tree("bonus");
    fs::remove(tree.object("kvr1_01_a.cob"));
    const fs::path out = kvrtest::scratch("bonus_out");
    const ToolRun run = kvrtest::kvr(renderArgs({"-d", "KVRBonus", "--scene", "11", "--scene2", "1"}, out / "t.mp4"),
                                     {tree.home()}, kDeadline);
    // The arguments hold no --strict. The failure comes from the scene's single object being gone,
    // so that nothing of the scene is left to show.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.has("KVRBonus scene 11")) << run.err;
    EXPECT_TRUE(run.has("kvr1_01_a.cob does not exist")) << run.err;
    EXPECT_TRUE(run.has("the transition would show nothing of the scene")) << run.err;
    EXPECT_EQ(joined(namesIn(out)), "");
}

TEST(DamagedLibrary, TheSoundLibraryGivesNoWarningForAnyScene) {
    // Strict runs of every scene of two deliverables (one of each format).
    const fs::path out = kvrtest::scratch("sound_out");
    // The numbers are each deliverable's scene count, 17 + 24 = 41 runs. All write the same t.mp4,
    // hence the -y.
    for (const auto& [deliverable, scenes] : std::vector<std::pair<std::string, int>>{{"KVR9", 17}, {"KVRBonus", 24}}) {
        for (int scene = 1; scene <= scenes; ++scene) {
            const ToolRun run = kvrtest::kvr(
                renderArgs({"-d", deliverable, "--scene", std::to_string(scene), "--strict", "-y"}, out / "t.mp4"), {},
                kDeadline);
            EXPECT_EQ(run.status, 0) << deliverable << " " << scene << ": " << run.err;
            // Guards the damage tests from the other side: a check that warned about sound files
            // would pass all of those and fail here.
            EXPECT_FALSE(run.has("warning")) << deliverable << " " << scene << ": " << run.err;
        }
    }
}

// ---- Presets ------------------------------------------------------------------------

uint32_t offsetOf(const char* deliverable, kvr::Setting setting) {
    // Looks the offset up in the host's own layout, so the tests follow it if fields move. The
    // deliverable must have a layout, as the result is dereferenced at once.
    for (const kvrhost::BlockField& f : kvrhost::blockLayoutFor(deliverable)->fields) {
        if (f.setting == setting) return f.offset;
    }
    // ASSERT macros need a function returning void, so this records the failure and returns 0. The
    // test carries on with that offset but is already marked as failed.
    ADD_FAILURE() << deliverable << " has no such field";
    return 0;
}

uint32_t tilePrefsOffset(const char* deliverable) {
    for (const kvrhost::BlockField& f : kvrhost::blockLayoutFor(deliverable)->fields) {
        // The tile preferences are found by the kind of field, not by a setting as in offsetOf.
        if (f.kind == kvrhost::BlockFieldKind::tilePrefs) return f.offset;
    }
    ADD_FAILURE() << deliverable << " has no tile preferences";
    return 0;
}

// Writes the value in little-endian order whatever the machine: 0x7fffffff becomes ff ff ff 7f.
// All four bytes from `offset` on must lie inside the block.
void putWord(std::string& block, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<char>(value >> (8 * i));
}

// KVR9's default block, as kvr saves it.
std::string defaultPreset(const fs::path& dir) {
    const fs::path path = dir / "default.kvr9";
    // The program itself writes the block, so the hostile variants differ from a genuine preset
    // only in the fields a case changes.
    const ToolRun run = kvrtest::kvr({"render", "--save-preset", path.string()}, {}, kDeadline);
    EXPECT_EQ(run.status, 0) << run.err;
    return bytesOf(path);
}

// Takes the block by value, so the caller's base stays as it was and each case starts from the
// same bytes. Kind 1 is the tiled background.
std::string withTile(std::string block, const std::string& path, uint32_t kind = 1) {
    putWord(block, offsetOf("KVR9", kvr::Setting::backgroundKind), kind);
    // Starts as zeros. An empty path leaves it that way, which makes the preset that chooses a
    // tile but names none.
    std::vector<uint8_t> prefs(kvrhost::kTilePrefsSize, 0);
    if (!path.empty()) {
        EXPECT_TRUE(kvrhost::writeTilePrefs(prefs.data(), path));
    }
    std::memcpy(block.data() + tilePrefsOffset("KVR9"), prefs.data(), prefs.size());
    return block;
}

TEST(HostilePresets, EachEndsInItsReasonAndNothingIsWritten) {
    const fs::path dir = kvrtest::scratch("presets");
    const std::string base = defaultPreset(dir);
    // Stops here if the size differs, because the noise block and the "more than 164 bytes"
    // message are built on it.
    ASSERT_EQ(base.size(), 164u);
    const uint32_t sceneAt = offsetOf("KVR9", kvr::Setting::sceneIndex);
    const fs::path tile = dir / "tile.ppm";
    // A valid 2 x 2 picture: 4 pixels of 3 bytes each are the 12 bytes after the header.
    writeBytes(tile, "P6\n2 2\n255\n" + std::string(12, '\x80'));
    writeBytes(dir / "bomb.png", kvrtest::pngBomb(16000, 16000));
    fs::create_directory(dir / "folder.ppm");

    std::string farScene = base;
    // The block counts scenes from 0 and the messages from 1. The largest signed index,
    // 2147483647, must be reported as 2147483648, which no longer fits a signed 32-bit number. In
    // the same way -1 is reported as scene 0 and 99 as scene 100.
    putWord(farScene, sceneAt, 0x7fffffff);
    std::string negativeScene = base;
    putWord(negativeScene, sceneAt, 0xffffffff);
    std::string scene100 = base;
    putWord(scene100, sceneAt, 99);
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(23);
    std::string noise(164, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // Scene index and background kind are set to valid values over the noise. Without this the run
    // could stop at the scene check and never reach the random tile name.
    putWord(noise, sceneAt, 1);
    putWord(noise, offsetOf("KVR9", kvr::Setting::backgroundKind), 1);

    struct Case {
        const char* name;
        std::string bytes;  // the preset file, unless `path`
        std::string path;   // a preset that is not a file of bytes
        std::vector<std::string> extra;
        int status;
        std::string message;
    };
    // Status 0 appears twice: for a preset whose tile exists, and for one whose tile is gone but
    // is overridden by --background-tile. /dev/zero never ends, so a reader that did not check the
    // file type first would run until the deadline.
    const std::vector<Case> cases = {
        {"scene index 0x7fffffff", farScene, "", {}, 1,
         "names scene 2147483648, which is outside KVR9's scenes (1 to 17)"},
        {"scene index -1", negativeScene, "", {}, 1, "names scene 0, which is outside KVR9's scenes (1 to 17)"},
        {"scene index 99 (no two digits)", scene100, "", {}, 1, "names scene 100, which is outside KVR9's scenes (1 to 17)"},
        {"random bytes, tiled", noise, "", {}, 1, "names a tile picture whose name is not text"},
        {"tiled without a tile", withTile(base, ""), "", {}, 1,
         "chooses a tiled background but names no tile picture; give one with --background-tile FILE"},
        {"tile path to a folder", withTile(base, (dir / "folder.ppm").string()), "", {}, 1,
         "folder.ppm that the preset " + (dir / "p.kvr9").string() + " names: it is not a regular file"},
        {"tile path to nothing", withTile(base, (dir / "gone.ppm").string()), "", {}, 1, "gone.ppm that the preset"},
        {"tile path to a picture bomb", withTile(base, (dir / "bomb.png").string()), "", {}, 1,
         "is a PNG picture of 16000 x 16000 pixels, more than the 3840 x 2160"},
        {"tile path named before use", withTile(base, tile.string()), "", {}, 0,
         "note: the preset " + (dir / "p.kvr9").string() + " names the tile picture " + tile.string()},
        {"--background-tile wins", withTile(base, (dir / "gone.ppm").string()), "", {"--background-tile", tile.string()},
         0, "wrote"},
        {"a directory as preset", "", dir.string(), {}, 1, "cannot read the preset " + dir.string() + ": it is not a regular file"},
        {"/dev/zero as preset", "", "/dev/zero", {}, 1, "cannot read the preset /dev/zero: it is not a regular file"},
        {"a preset far too large", std::string(1 << 20, 'x'), "", {}, 1, "has more than 164 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case either supplies bytes, written to p.kvr9 afresh, or names a path that is used as
        // it is. The expected messages spell out p.kvr9, so the name must match here.
        const fs::path preset = c.path.empty() ? dir / "p.kvr9" : fs::path(c.path);
        if (c.path.empty()) writeBytes(preset, c.bytes);
        const fs::path out = kvrtest::scratch("presets_out");
        std::vector<std::string> extra = {"--preset", preset.string()};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = kvrtest::kvr(renderArgs(extra, out / "t.mp4"), {}, kDeadline);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(run.has(c.message)) << run.err;
        EXPECT_FALSE(run.has("no journal entry")) << run.err;
        // A successful run leaves exactly its video and a refused one leaves nothing, so a stray
        // temporary fails the test in both cases.
        EXPECT_EQ(joined(namesIn(out)), c.status == 0 ? "t.mp4" : "") << run.err;
    }
}

// ---- Pictures -------------------------------------------------------------------------

TEST(PictureBombs, SizesAreReadFromTheHeaderAndRefusedBeforeDecoding) {
    const fs::path dir = kvrtest::scratch("bombs");
    writeBytes(dir / "bomb.png", kvrtest::pngBomb(16000, 16000));
    writeBytes(dir / "wide.png", kvrtest::pngBomb(4000, 16));
    // Shows that the file is small although it declares 256 million pixels, so its size on disk
    // gives no hint of what decoding would cost.
    ASSERT_LT(fs::file_size(dir / "bomb.png"), 64u * 1024);
    // A header with no pixel data behind it. The expected message can only quote 99999 x 99999 if
    // the size is taken from the header.
    writeBytes(dir / "huge.ppm", "P6\n# a comment\n99999 99999\n255\n");
    // A small picture's header first, then a huge one's: the header check
    // sees 1 x 4, the decoder the second picture.
    writeBytes(dir / "second.png", std::string("P5\n1 4\n255\n\x01\x02\x03\x04P5\n16000 16000\n255\n"));
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string message;
    };
    // Clips may have up to 7680 x 4320 pixels, tiles up to 3840 x 2160. The 4000 x 16 picture is
    // refused as a tile for its width alone, though it holds only 64000 pixels.
    const std::vector<Case> cases = {
        {"clip A", {(dir / "bomb.png").string()}, "the clip " + (dir / "bomb.png").string() +
                                                      " is a PNG picture of 16000 x 16000 pixels, more than the 7680 x 4320"},
        {"tile", {"--background-tile", (dir / "bomb.png").string()}, "is a PNG picture of 16000 x 16000 pixels"},
        {"clip A with a second, larger picture after its header", {(dir / "second.png").string()},
         "the clip " + (dir / "second.png").string() + " has 16000 x 16000 pixels, more than the 7680 x 4320"},
        {"tile wider than a frame", {"--background-tile", (dir / "wide.png").string()},
         "is a PNG picture of 4000 x 16 pixels, more than the 3840 x 2160"},
        {"PPM tile with a huge header", {"--background-tile", (dir / "huge.ppm").string()},
         "is a PPM picture of 99999 x 99999 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = kvrtest::scratch("bombs_out");
        const ToolRun run = kvrtest::kvr(renderArgs(c.extra, out / "t.mp4"), {}, kDeadline);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.has(c.message)) << run.err;
        EXPECT_EQ(joined(namesIn(out)), "");
    }
}

// ---- Full disks -----------------------------------------------------------------------

// A 16 KiB file system, filled: root mounts it, others skip.
struct FullDisk {
    fs::path path;
    bool mounted = false;
    FullDisk() : path(kvrtest::scratch("full")) {
        // Without root the mount is not even tried. In both that case and a failed mount `mounted`
        // stays false, the path remains an ordinary folder, and the test must skip.
        if (::geteuid() != 0 || ::mount("kvrtest", path.c_str(), "tmpfs", 0, "size=16k") != 0) return;
        mounted = true;
        // 64 KiB into 16 KiB: the write stops when the disk is full, and the part that fitted
        // takes up the space.
        writeBytes(path / "filler", std::string(64 * 1024, 'x'));
    }
    ~FullDisk() {
        // MNT_DETACH takes the mount out of the tree even if something still has a file open
        // there, so the scratch folder is not left covered.
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(FullDisk, PresetsAndTileCopiesSayTheDiskIsFull) {
    FullDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path dir = kvrtest::scratch("full_inputs");
    writeBytes(dir / "tile.png", kvrtest::pngBomb(8, 8));
    const fs::path out = kvrtest::scratch("full_out");
    ToolRun run = kvrtest::kvr({"render", "--save-preset", (disk.path / "p.kvr9").string()}, {}, kDeadline);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("cannot write the preset " + (disk.path / "p.kvr9").string() + ": No space left on device"))
        << run.err;
    // The tile's converted copy goes to the temporary folder.
    run = kvrtest::kvr(renderArgs({"--background-tile", (dir / "tile.png").string()}, out / "t.mp4"),
                       {"TMPDIR=" + disk.path.string()}, kDeadline);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has("cannot write the tile picture's copy")) << run.err;
    EXPECT_TRUE(run.has("No space left on device")) << run.err;
    // Besides the messages, both failed runs must have removed whatever they had begun to write on
    // the full disk.
    EXPECT_EQ(joined(namesIn(disk.path)), "filler");
    EXPECT_EQ(joined(namesIn(out)), "");
}

// ---- Killed runs ----------------------------------------------------------------------

// Starts kvr with `args`, waits until a name containing `mark` appears in
// `dir` (at most 30 s), then kills it with SIGKILL.
bool killWhenVisible(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir,
                     const std::string& mark) {
    // The child becomes kvr. If execv fails it leaves through _exit(127), which skips the test
    // program's own exit handlers, and the parent then sees a normal exit and returns false.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // putenv keeps the pointer and does not copy the text. That holds here because the child's
        // copy of `env` lives until execv replaces the process.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv = {const_cast<char*>(KVR_TOOL_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(KVR_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Looks every 5 ms until the mark appears or the time is up. The child is killed and reaped in
    // either case, so no run outlives the test.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : namesIn(dir)) seen = seen || name.find(mark) != std::string::npos;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (seen) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some frames written
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only if the mark was seen and the signal ended the run. A run that had already finished
    // by itself reports a normal exit and counts as a failure. waitpid has also released the pid
    // by now, so the next run finds no such process.
    return seen && WIFSIGNALED(status);
}

TEST(KilledRuns, TheNextRunRemovesWhatAKilledOneLeft) {
    const fs::path dir = kvrtest::scratch("killed");
    const fs::path tmp = kvrtest::scratch("killed_tmp");
    writeBytes(dir / "tile.png", kvrtest::pngBomb(64, 64));
    const std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
    // 120 seconds of large frames, so that the run is still busy when the kill comes. renderArgs
    // is not used, as it would add the two-frame settings.
    const std::vector<std::string> slow = {"render", "--seconds", "120", "--size", "1920x1080", "--quality", "16",
                                           "--background-tile", (dir / "tile.png").string()};
    struct Case {
        const char* name;
        std::string output;  // relative to dir
        std::string mark;    // what the killed run leaves there
    };
    const std::vector<Case> cases = {
        {"a video", "v.mp4", ".v.kvr-"},
        {"PNG frames", "frames/", ".kvr-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = slow;
        args.push_back("-o");
        args.push_back((dir / c.output).string());
        // A trailing slash means a folder of frames, and the temporaries appear inside it; for a
        // video they appear next to the output file.
        const fs::path where = c.output.back() == '/' ? dir / c.output : dir;
        fs::create_directories(where);
        ASSERT_TRUE(killWhenVisible(args, env, where, c.mark));
        // The killed run's temporaries are still there, named with its pid.
        bool left = false;
        // Checked before the next run, since otherwise finding nothing afterwards would prove
        // nothing about the cleaning.
        for (const std::string& name : namesIn(where)) left = left || name.find(c.mark) != std::string::npos;
        EXPECT_TRUE(left) << joined(namesIn(where));
        EXPECT_NE(joined(namesIn(tmp)).find("kvr-"), std::string::npos) << joined(namesIn(tmp));
        // Files that merely look alike are never touched (no process has
        // the id 4194305: it is above the kernel's largest).
        writeBytes(where / "kvr-4194305-frames-abcdef", "keep");
        writeBytes(tmp / "kvr-4194305-scratch-abcdef", "keep");

        // A quick run with the same output and the same TMPDIR, so it meets both places where the
        // killed run left something.
        const ToolRun next = kvrtest::kvr(renderArgs({"--background-tile", (dir / "tile.png").string(), "-y"},
                                                     dir / c.output),
                                          env, kDeadline);
        EXPECT_EQ(next.status, 0) << next.err;
        for (const std::string& name : namesIn(where)) {
            // The look-alike file does not trip this check: both marks have a dot before "kvr-",
            // and its name starts without one.
            EXPECT_EQ(name.find(c.mark), std::string::npos) << "left behind: " << name;
        }
        EXPECT_EQ(joined(namesIn(tmp)), "kvr-4194305-scratch-abcdef");
        EXPECT_TRUE(fs::exists(where / "kvr-4194305-frames-abcdef"));
        // Both look-alikes must go before the next case. The one in `tmp` contains "kvr-" and
        // would satisfy the check there even if the killed run had left nothing.
        fs::remove(where / "kvr-4194305-frames-abcdef");
        fs::remove(tmp / "kvr-4194305-scratch-abcdef");
    }
}

}  // namespace
