// Presets on disk: the requesters' directory, save, load and delete, short
// and refused long files, files from another deliverable, HXHOME problems.
#include "panel_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace paneltest {
namespace {

namespace fs = std::filesystem;

// Drives the preset menu of the real plug-ins against a temporary HXHOME and checks both the files
// on disk and the settings block in memory. A script answers the archive requester first and the
// file requester second; archive action 4 loads, 5 saves and 6 deletes. The host records each
// requester call, so the tests can also check the directory, the mode and whether a requester was
// opened at all. The environment variable and the loaded plug-ins are shared by the whole program,
// so the fixture restores the variable and each test starts its plug-in afresh.
std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Neighbouring bytes differ, and two seeds below 256 give blocks that differ at every position, so
// a byte that was not copied shows up. Seed 0x31 starts 0x31, 0x3E, and byte 8 is 0x31 + 104 + 1 =
// 0x9A.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 13 + (i >> 3));
    return bytes;
}

// A fresh HXHOME with every deliverable's preset directory.
class Presets : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/kvr_presets_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so templ must be a writable array
        // and is copied only afterwards.
        ASSERT_NE(::mkdtemp(templ), nullptr);
        home = templ;
        // presetDir begins and ends with a slash, so plain concatenation gives the directory and a
        // file name can follow directly.
        for (const Deliverable& d : deliverables()) fs::create_directories(home + d.presetDir);
        ::setenv("HXHOME", home.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HXHOME", KVR_TEST_HXHOME, 1);
        // This removes the directory with the presets that the test saved in it.
        fs::remove_all(home);
    }
    // Runs the preset menu with the archive action and the file answer.
    void menu(kvrhost::Plugin& p, int32_t action, gui::Step file) {
        // The reset drops the calls recorded by an earlier menu, so fileCalls describes this run
        // alone. It leaves the settings block as the test prepared it.
        gui::reset();
        gui::setScript({gui::chooseArchive(action), file});
        p.action(4, 3);
    }
    std::string home;
};

TEST_F(Presets, SaveThenLoadRoundTripsTheBlockInEveryDeliverable) {
    for (const Deliverable& d : deliverables()) {
        SCOPED_TRACE(d.name);
        kvrhost::Plugin& p = plugin(d.name);
        freshStart(p);
        const auto saved = pattern(d.size, 0x31);
        // The pattern goes in after freshStart, which would overwrite it with the defaults.
        std::memcpy(p.settings(), saved.data(), d.size);
        menu(p, 5, gui::chooseFile("round.kvp"));
        const fs::path file = home + d.presetDir + "round.kvp";
        EXPECT_EQ(readFile(file), saved);  // exactly the block: 164, 160 or 40 bytes

        const auto other = pattern(d.size, 0x77);
        // The block is overwritten with different bytes so that the comparison after the load
        // proves that the file was read back.
        std::memcpy(p.settings(), other.data(), d.size);
        menu(p, 4, gui::chooseFile("round.kvp"));
        EXPECT_EQ(blockCopy(p), saved);

        // Just the load is on record here, because menu resets the host's side before each run;
        // hence mode 1.
        ASSERT_EQ(gui::fileCalls().size(), 1u);
        const gui::FileCall& call = gui::fileCalls()[0];
        EXPECT_EQ(call.directory, home + d.presetDir);
        EXPECT_EQ(call.mode, 1u);
        EXPECT_EQ(call.pathSize, 256);
        EXPECT_EQ(call.nameSize, 1024);
        EXPECT_EQ(call.reserved0, 0u);
        EXPECT_EQ(call.reserved1, 0u);
        ASSERT_EQ(gui::archiveCalls().size(), 1u);
        EXPECT_EQ(gui::archiveCalls()[0].title, text(299));
        expectCleanHost();
    }
}

TEST_F(Presets, DeleteRemovesTheChosenFileAndLeavesTheSettings) {
    for (const Deliverable& d : deliverables()) {
        SCOPED_TRACE(d.name);
        kvrhost::Plugin& p = plugin(d.name);
        freshStart(p);
        const fs::path doomed = home + d.presetDir + "old.kvp";
        // A second file shows that the delete takes the chosen file and not the whole directory.
        const fs::path kept = home + d.presetDir + "keep.kvp";
        writeFile(doomed, pattern(d.size, 1));
        writeFile(kept, pattern(d.size, 2));
        const auto before = blockCopy(p);
        menu(p, 6, gui::chooseFile("old.kvp"));
        EXPECT_FALSE(fs::exists(doomed));
        EXPECT_TRUE(fs::exists(kept));
        EXPECT_EQ(blockCopy(p), before);
        ASSERT_EQ(gui::fileCalls().size(), 1u);
        // The file requester gets mode 3 for a delete, against 1 for a load and 2 for a save.
        EXPECT_EQ(gui::fileCalls()[0].mode, 3u);
    }
}

// KVR8 has no direction row and no object colour row, yet its block has both fields. The defaults
// must reach the file: byte 0x08 held 0xA0 + 8 * 7 = 0xD8 from freshStart's pattern before they
// were set.
TEST_F(Presets, KVR8SavesItsHiddenFieldsWithTheirDefaults) {
    kvrhost::Plugin& p = plugin("KVR8");
    freshStart(p);
    menu(p, 5, gui::chooseFile("defaults.kvp"));
    const auto bytes = readFile(home + "/programs/kvr/kvr8/defaults.kvp");
    ASSERT_EQ(bytes.size(), 164u);
    EXPECT_EQ(word(bytes.data(), 0x08), 0);                                   // reverse
    EXPECT_EQ(static_cast<uint32_t>(word(bytes.data(), 0x1c)), 0x7a8080ffu);  // objectColour
    EXPECT_EQ(gui::fileCalls()[0].mode, 2u);
}

// A short file replaces the leading bytes; the rest comes from the staging
// buffer, which holds the block as it was when a panel last opened.
TEST_F(Presets, KVR6PresetIntoKVR9ReplacesOnlyTheFirst40Bytes) {
    kvrhost::Plugin& kvr6 = plugin("KVR6");
    freshStart(kvr6);
    const auto small = pattern(40, 0x90);
    std::memcpy(kvr6.settings(), small.data(), 40);
    menu(kvr6, 5, gui::chooseFile("small.kvp"));
    const std::string file = home + "/programs/kvr/kvr6/small.kvp";
    ASSERT_EQ(fs::file_size(file), 40u);

    kvrhost::Plugin& kvr9 = plugin("KVR9");
    freshStart(kvr9);
    // Three seeds tell the sources apart: 0x90 is the file, 0x10 the block when the panel opened,
    // 0x55 the block just before the load.
    const auto whenOpened = pattern(164, 0x10);
    std::memcpy(kvr9.settings(), whenOpened.data(), 164);
    gui::reset();
    kvr9.action(4, 1);  // the panel copies the block into the staging buffer
    const auto live = pattern(164, 0x55);
    // The live block must change after the panel has opened; otherwise the staging buffer and the
    // block would be equal and the test could not tell which one supplies the tail.
    std::memcpy(kvr9.settings(), live.data(), 164);

    // The choice is a full path, because the file lies in KVR6's directory and not in the one
    // where KVR9's requester opens.
    menu(kvr9, 4, gui::chooseFile(file));
    // Bytes 0 to 39 come from the file and 40 to 163 from the staging buffer; none of the 0x55
    // pattern survives.
    auto expected = whenOpened;
    std::memcpy(expected.data(), small.data(), 40);
    EXPECT_EQ(blockCopy(kvr9), expected);
}

// A file longer than the block is no preset of this deliverable: refused,
// the settings unchanged. One of exactly the block size loads.
TEST_F(Presets, LongerFileIsRefused) {
    kvrhost::Plugin& p = plugin("KVR6");
    freshStart(p);
    const auto before = blockCopy(p);
    // One byte more than KVR6's block of 40 is the smallest length that must be refused.
    const auto big = pattern(41, 0x42);
    writeFile(home + "/programs/kvr/kvr6/big.kvp", big);
    menu(p, 4, gui::chooseFile("big.kvp"));
    EXPECT_EQ(blockCopy(p), before);
    // The same leading 40 bytes now load, so the length alone decides.
    writeFile(home + "/programs/kvr/kvr6/exact.kvp", std::vector<unsigned char>(big.begin(), big.begin() + 40));
    menu(p, 4, gui::chooseFile("exact.kvp"));
    EXPECT_EQ(blockCopy(p), std::vector<unsigned char>(big.begin(), big.begin() + 40));
}

TEST_F(Presets, NothingHappensWhenTheUserOrTheFileSaysNo) {
    kvrhost::Plugin& p = plugin("KVR10");
    struct Case {
        const char* name;
        std::vector<gui::Step> steps;
        // This counts file requesters opened: none when the archive answer already ends the menu,
        // one when the refusal comes later.
        size_t fileRequests;
    } cases[] = {
        {"archive cancelled", {gui::cancelArchive()}, 0},
        {"unknown archive action", {gui::chooseArchive(7)}, 0},
        {"load, file requester cancelled", {gui::chooseArchive(4), gui::cancelFile()}, 1},
        {"load, file requester failed", {gui::chooseArchive(4), gui::failFile()}, 1},
        {"load, file missing", {gui::chooseArchive(4), gui::chooseFile("missing.kvp")}, 1},
        {"save, directory missing", {gui::chooseArchive(5), gui::chooseFile("/nonexistent/dir/x.kvp")}, 1},
        {"delete, cancelled", {gui::chooseArchive(6), gui::cancelFile()}, 1},
    };
    // This file lets the cancelled delete show that nothing was removed.
    writeFile(home + "/programs/kvr/kvr10/present.kvp", pattern(160, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart(p);
        const auto before = blockCopy(p);
        // The script is set directly instead of through menu, since some cases stop after the
        // archive step and have no file answer.
        gui::setScript(c.steps);
        p.action(4, 3);
        EXPECT_EQ(blockCopy(p), before);
        EXPECT_EQ(gui::fileCalls().size(), c.fileRequests);
        EXPECT_TRUE(fs::exists(home + "/programs/kvr/kvr10/present.kvp"));
        EXPECT_FALSE(fs::exists("/nonexistent/dir/x.kvp"));
        expectCleanHost();
    }
}

// Without HXHOME, or with one too long for the 256-byte directory buffer,
// the file requester is not opened.
TEST_F(Presets, NoRequesterWithoutAUsableHXHOME) {
    kvrhost::Plugin& p = plugin("KVRBonus");
    // "/programs/kvr/kvrbonus/" is 23 characters; with the NUL, 232 fit.
    const std::string fits(232, 'h'), tooLong(233, 'h');
    struct Case {
        const char* name;
        const std::string* home;  // null: unset
        size_t fileRequests;
    } cases[] = {{"unset", nullptr, 0}, {"too long", &tooLong, 0}, {"longest that fits", &fits, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.home == nullptr) {
            ::unsetenv("HXHOME");
        } else {
            ::setenv("HXHOME", ("/" + c.home->substr(1)).c_str(), 1);
        }
        freshStart(p);
        const auto before = blockCopy(p);
        // Load, save and delete each build the directory, so each must respect the limit.
        for (int32_t action : {4, 5, 6}) {
            menu(p, action, gui::chooseFile("x.kvp"));
            EXPECT_EQ(gui::fileCalls().size(), c.fileRequests);
            if (c.fileRequests == 1) {
                // The first h was replaced by a slash to make the path absolute, which keeps its
                // length at 232.
                EXPECT_EQ(gui::fileCalls()[0].directory, "/" + c.home->substr(1) + "/programs/kvr/kvrbonus/");
            }
        }
        // Even the path that fits names no existing directory, so the load finds no file and the
        // block stays as it was.
        EXPECT_EQ(blockCopy(p), before);
    }
}

}  // namespace
}  // namespace paneltest
