// Files no loader may trust, through the real plug-ins: FIFOs, a /dev/zero
// link, directories, sparse and oversized files, a polygon record size of
// one byte, truncated and empty objects, as object, scene (both formats),
// preset and tile picture. Each load fails promptly with bounded memory and
// the next set-up in the same process works.
//
// The risky part of every case runs in a forked child under a 1 GiB
// address-space limit and an alarm, so that a loader that blocks or reads
// without bound fails the test instead of hanging it or exhausting the
// machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/data_file.h"
#include "host/gui.h"
#include "integration/plugin_fixture.h"
#include "integration/scene_builder.h"

namespace {

namespace fs = std::filesystem;
namespace gui = kvrhost::gui;
using kvrtest::Deliverable;

constexpr unsigned kDeadlineSeconds = 30;
constexpr rlim_t kAddressSpaceLimit = rlim_t{1} << 30;

// The sanitizers reserve terabytes of address space for their shadow
// memory: under them only the deadline applies.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

// Runs `body` in a forked child with the address-space limit and the
// deadline. The body answers "" when all went as expected, else what did
// not. Returns the body's answer, or why the child did not give one.
std::string inBoundedChild(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(channel[0]);
        if (kLimitAddressSpace) {
            const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::alarm(kDeadlineSeconds);
        std::string failure;
        try {
            failure = body();
        } catch (const std::exception& e) {
            failure = std::string("exception: ") + e.what();
        }
        size_t written = 0;
        while (written < failure.size()) {
            const ssize_t n = ::write(channel[1], failure.data() + written, failure.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return std::string("the child was ended by signal ") + std::to_string(signal) +
               (signal == SIGALRM ? " (past its deadline: the load hung)" : " (memory ran out, or a crash)") +
               (answer.empty() ? "" : ": " + answer);
    }
    if (WEXITSTATUS(status) != 0 && answer.empty()) return "the child failed without saying why";
    return answer;
}

// ---- Hostile files --------------------------------------------------------------

void makeFifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
}

void linkDevZero(const fs::path& path) {
    if (::symlink("/dev/zero", path.c_str()) != 0) throw std::runtime_error("symlink " + path.string());
}

// Extends (or cuts) the file to `size` bytes without writing them: the
// new bytes are zeros the file system need not store.
void resize(const fs::path& path, uint64_t size) {
    if (!fs::exists(path)) std::ofstream(path, std::ios::binary).flush();
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate " + path.string());
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A sound object whose polygon chunk has records of one byte, so many of
// them (all zero, none a terminator) that the file is `size` bytes.
void writeOneByteRecords(const fs::path& path, uint64_t size) {
    std::vector<uint8_t> head = {'F', 'O', 'R', 'M'};
    putBe32(head, static_cast<uint32_t>(size - 8));
    for (char c : {'C', 'O', 'B', 'J', 'P', 'N', 'T', 'S'}) head.push_back(static_cast<uint8_t>(c));
    putBe32(head, 36);
    putBe32(head, 0);
    for (int i = 0; i < 9; ++i) putBe32(head, 0x3f800000u);  // three points (1, 1, 1)
    for (char c : {'P', 'O', 'L', 'S'}) head.push_back(static_cast<uint8_t>(c));
    putBe32(head, static_cast<uint32_t>(size - head.size() - 8));
    putBe32(head, 1);  // the record size
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head.data()),
                                                static_cast<std::streamsize>(head.size()));
    resize(path, size);
}

class HostileFiles : public testing::Test, public kvrtest::PluginFixture {
protected:
    static constexpr int kW = 32, kH = 24;

    // `d` with clips, a full-frame quad scene in its first scene file and
    // the object file `quad.obj` written as a sound object.
    void prepare(const char* name) {
        load(name);
        useClips(kW, kH, 0, 4);
        kvrtest::writeEveryDefaultScene(home);
        kvrtest::writeQuadObject(home, "sound.obj", 1);
        sound = fileBytes(home.objects() / "sound.obj");
        kvrtest::writeScene(home, "kvr9_01.sce", {{"quad.obj"}});
    }
    void writeSoundQuad() const { home.write("programs/kvr/objects/quad.obj", sound); }
    static void removeAny(const fs::path& path) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    // One transition of two fields; the first field, or nothing when the
    // set-up failed.
    std::optional<kvrhost::YcbcrImage> firstField() {
        kvrhost::TransitionResult result = run(2, 0, {0});
        if (!result.ok() || !result.fields[0]) return std::nullopt;
        return result.fields[0];
    }

    std::vector<uint8_t> sound;
};

// Objects that are no object file: set-up still succeeds, the object's
// slot stays empty, so the field is what the scene without the object
// gives; then the sound object, in the same process, is drawn. At the
// limit itself a sound object still loads.
TEST_F(HostileFiles, ObjectsThatCannotBeUsedAreNotLoaded) {
    prepare("KVR9");
    const fs::path object = home.objects() / "quad.obj";
    struct Case {
        const char* what;
        std::function<void()> make;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"FIFO", [&] { makeFifo(object); }, false},
        {"link to /dev/zero", [&] { linkDevZero(object); }, false},
        {"directory", [&] { fs::create_directory(object); }, false},
        {"sparse 10 GB", [&] { resize(object, uint64_t{10} << 30); }, false},
        {"sound object padded to the limit + 1",
         [&] {
             writeSoundQuad();
             resize(object, kvr::kMaxDataFileBytes + 1);
         },
         false},
        {"sound object padded to the limit",
         [&] {
             writeSoundQuad();
             resize(object, kvr::kMaxDataFileBytes);
         },
         true},
        {"record size 1", [&] { writeOneByteRecords(object, kvr::kMaxDataFileBytes); }, false},
        {"truncated by one byte",
         [&] { home.write("programs/kvr/objects/quad.obj", {sound.begin(), sound.end() - 1}); }, false},
        {"empty", [&] { home.write("programs/kvr/objects/quad.obj", {}); }, false},
        {"unreadable",
         [&] {
             writeSoundQuad();
             fs::permissions(object, fs::perms::none);
         },
         ::geteuid() == 0},  // root reads it all the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeAny(object);
        c.make();
        const std::string failure = inBoundedChild([&]() -> std::string {
            std::optional<kvrhost::YcbcrImage> hostile = firstField();
            if (!hostile) return "set-up or a field failed with the hostile object";
            if (!kvrhost::journal().empty()) return "the plug-in logged " + kvrhost::describe(kvrhost::journal()[0]);
            removeAny(object);
            std::optional<kvrhost::YcbcrImage> without = firstField();
            writeSoundQuad();
            std::optional<kvrhost::YcbcrImage> drawn = firstField();
            if (!without || !drawn) return "a later set-up failed";
            if (*without == *drawn) return "the sound quad draws nothing: the case proves nothing";
            if (c.loads && *hostile != *drawn) return "the object did not load";
            if (!c.loads && *hostile != *without) return "something of the hostile object was drawn";
            return "";
        });
        EXPECT_EQ(failure, "");
        fs::permissions(object, fs::perms::owner_all, fs::perm_options::add);
    }
}

// Scene files that are no scene file fail set-up with the scene's log code,
// in both formats; the next set-up with a sound scene works.
TEST_F(HostileFiles, ScenesThatCannotBeUsedFailSetUp) {
    struct Library {
        const char* deliverable;
        const char* file;
        int32_t index;
        bool oldFormat;
    };
    for (const Library& library : {Library{"KVR9", "kvr9_01.sce", 0, false}, Library{"KVRBonus", "kvr1_01.sce", 10, true}}) {
        SCOPED_TRACE(library.deliverable);
        prepare(library.deliverable);
        writeSoundQuad();
        const Deliverable* d = nullptr;
        for (const Deliverable& row : kvrtest::kDeliverables) {
            if (std::string(row.name) == library.deliverable) d = &row;
        }
        ASSERT_NE(d, nullptr);
        setWord(kvrtest::kSceneIndex, static_cast<uint32_t>(library.index));
        const fs::path scene = home.scenes() / library.file;
        const auto writeSound = [&] {
            if (library.oldFormat) {
                kvrtest::writeLegacyScene(home, library.file, {{"quad.obj"}});
            } else {
                kvrtest::writeScene(home, library.file, {{"quad.obj"}});
            }
        };
        struct Case {
            const char* what;
            std::function<void()> make;
        };
        const std::vector<Case> cases = {
            {"FIFO", [&] { makeFifo(scene); }},
            {"link to /dev/zero", [&] { linkDevZero(scene); }},
            {"directory", [&] { fs::create_directory(scene); }},
            {"sparse 10 GB", [&] { resize(scene, uint64_t{10} << 30); }},
            {"sound scene padded to the limit + 1",
             [&] {
                 writeSound();
                 resize(scene, kvr::kMaxDataFileBytes + 1);
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            removeAny(scene);
            c.make();
            const std::string failure = inBoundedChild([&]() -> std::string {
                if (firstField()) return "set-up succeeded with the hostile scene";
                const testing::AssertionResult logged = oneFailure(*d, d->firstScene);
                if (!logged) return std::string("not the scene's log entry: ") + logged.message();
                if (kvrhost::liveImageCount() != 0) return "images left after tear-down";
                removeAny(scene);
                writeSound();
                kvrhost::reset();
                useClips(kW, kH, 0, 4);
                if (!firstField()) return "the next set-up with a sound scene failed";
                return "";
            });
            EXPECT_EQ(failure, "");
        }
        plugin->action(2);
    }
}

// Presets that are no preset leave the settings as they were; a sound one
// then loads. A preset is one settings block: one byte more is refused.
TEST_F(HostileFiles, PresetsThatCannotBeUsedChangeNothing) {
    prepare("KVR9");
    const fs::path dir = home.root() / "programs/kvr/kvr9";
    fs::create_directories(dir);
    const fs::path preset = dir / "hostile.kvp";
    const size_t blockSize = plugin->settingsSize();
    std::vector<uint8_t> block(blockSize);
    for (size_t i = 0; i < blockSize; ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"FIFO", [&] { makeFifo(preset); }},
        {"link to /dev/zero", [&] { linkDevZero(preset); }},
        {"directory", [&] { fs::create_directory(preset); }},
        {"sparse 1 GB", [&] { resize(preset, uint64_t{1} << 30); }},
        {"one byte more than a block",
         [&] {
             std::vector<uint8_t> longer = block;
             longer.push_back(0);
             home.write("programs/kvr/kvr9/hostile.kvp", longer);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeAny(preset);
        c.make();
        const std::string failure = inBoundedChild([&]() -> std::string {
            const std::vector<uint8_t> before(plugin->settings(), plugin->settings() + blockSize);
            gui::reset();
            gui::setScript({gui::chooseArchive(4), gui::chooseFile(preset.string())});
            plugin->action(4, 3);
            if (std::vector<uint8_t>(plugin->settings(), plugin->settings() + blockSize) != before)
                return "the settings changed";
            removeAny(preset);
            home.write("programs/kvr/kvr9/hostile.kvp", block);
            gui::reset();
            gui::setScript({gui::chooseArchive(4), gui::chooseFile(preset.string())});
            plugin->action(4, 3);
            if (std::vector<uint8_t>(plugin->settings(), plugin->settings() + blockSize) != block)
                return "a sound preset did not load after it";
            return "";
        });
        EXPECT_EQ(failure, "");
    }
}

// Tile pictures the host cannot use fail set-up without a log entry (as a
// missing one does), and the host records which file and why; a sound tile
// then works.
TEST_F(HostileFiles, TilePicturesThatCannotBeUsedAreRefusedWithTheReason) {
    prepare("KVR9");
    writeSoundQuad();
    const fs::path tile = home.root() / "hostile.ppm";
    setWord(kvrtest::kBackgroundKind, 1);
    ASSERT_TRUE(kvrhost::writeTilePrefs(plugin->settings() + kvrtest::kTilePrefs, tile.string()));
    const std::string notRegular = ": not a regular file (a directory, FIFO, device or socket)";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"FIFO", [&] { makeFifo(tile); }, notRegular},
        {"link to /dev/zero", [&] { linkDevZero(tile); }, notRegular},
        {"directory", [&] { fs::create_directory(tile); }, notRegular},
        {"picture bomb", [&] { home.write("hostile.ppm", {'P', '6', ' ', '9', '9', '9', '9', ' ', '9', '9', '9', '9', ' ', '2', '5', '5', '\n'}); },
         ": 9999 x 9999 pixels, more than the largest frame 3840 x 2160"},
        {"missing", [] {}, ": no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeAny(tile);
        c.make();
        const std::string failure = inBoundedChild([&]() -> std::string {
            if (setUp() != -1) return "set-up succeeded with the hostile tile";
            plugin->action(2);
            const std::vector<std::string> expected = {"tile picture " + tile.string() + c.reason};
            if (kvrhost::refusals() != expected) {
                std::string got = "refusals:";
                for (const std::string& r : kvrhost::refusals()) got += " [" + r + "]";
                return got;
            }
            if (!kvrhost::journal().empty()) return "a log entry was written";
            removeAny(tile);
            home.write("hostile.ppm", kvrtest::makePpm(4, 4, [](int, int) { return 0x336699u; }));
            kvrhost::reset();
            useClips(kW, kH, 0, 4);
            if (!firstField()) return "the next set-up with a sound tile failed";
            return "";
        });
        EXPECT_EQ(failure, "");
    }
}

}  // namespace
