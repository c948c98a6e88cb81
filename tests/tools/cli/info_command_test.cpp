// kvr info, run as a program, and the host's description of the block
// layouts it prints from.
#include <gtest/gtest.h>

#include "kvr_program.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "deliverables/catalogue.h"
#include "host/plugin.h"
#include "host/settings_layouts.h"

namespace {

using ToolRun = kvrtest::ProgramRun;
using kvrtest::contains;

// The arguments travel as one string, so a path that may hold spaces has to be quoted inside it,
// as HelpAndErrors does.
ToolRun kvr(const std::string& args) { return kvrtest::runKvr(args); }

TEST(InfoCommand, DescribesOnePlugin) {
    const ToolRun run = kvr("info kvr6");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "identification: $Id: KVR6,v 1.0 2015/10/02")) << run.output;
    EXPECT_TRUE(contains(run.output, "/KVR6.so"));
    EXPECT_TRUE(contains(run.output, "(= OperatorAction)"));
    EXPECT_TRUE(contains(run.output, "0x4F50450D  host-defined value"));
    EXPECT_TRUE(contains(run.output, "choice list (3): 191 192 298 0"));
    EXPECT_TRUE(contains(run.output, "settings entry: block 0x"));
    EXPECT_TRUE(contains(run.output, ", size 40, third word 0"));
    EXPECT_TRUE(contains(run.output, "control 3 (presets)"));
    // The colour is checked both packed and split: 0xeb is 235 and each 0x80 is 128, so Y, Cb and
    // Cr are read from the top byte down.
    EXPECT_TRUE(contains(run.output, "0x1c   4     lightColour       0xeb8080ff (Y 235, Cb 128, Cr 128)"));
    // This field ends the block: 0x24 is 36, and its 4 bytes bring it to the size of 40 expected
    // above.
    EXPECT_TRUE(contains(run.output, "0x24   4     reserved          50 "));
    EXPECT_TRUE(contains(run.output, "untouched by GetOperatorInfo: unused (0x18, 4 bytes)"));
    EXPECT_FALSE(contains(run.output, "DIFFERS"));
}

TEST(InfoCommand, AllListsEveryDeliverable) {
    const ToolRun run = kvr("info --all");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const kvr::DeliverableParams* deliverable : kvr::kCatalogue) {
        const std::string name = deliverable->name;
        // The ",v" after the name keeps a deliverable from being found inside a longer name that
        // begins the same way.
        EXPECT_TRUE(contains(run.output, "identification: $Id: " + name + ",v")) << name;
    }
    EXPECT_TRUE(contains(run.output, "untouched by GetOperatorInfo: reverse (0x08, 4 bytes) tilePrefs"));
    EXPECT_FALSE(contains(run.output, "DIFFERS"));
}

TEST(InfoCommand, HelpAndErrors) {
    const std::string notElf = testing::TempDir() + "kvr_info_not_a_library.so";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before kvr tries to load it.
    std::ofstream(notElf) << "not a shared library\n";
    // Each row holds the arguments, the exit status and a text the output must contain. Status 2
    // goes with a malformed command line, 1 with a well-formed one whose plug-in cannot be found
    // or used.
    const std::string cases[][3] = {
        {"info --help", "0", "usage: kvr info"},
        {"info", "2", "usage: kvr info"},
        {"info KVR9 KVR8", "2", "usage: kvr info"},
        {"info --bogus", "2", "unknown option '--bogus'"},
        {"info KVR11", "1", "unknown deliverable 'KVR11'"},
        {"info /nonexistent/KVR9.so", "1", "no such file"},
        {std::string("info '") + KVR_HOST_LIBRARY + "'", "1", "is not a transition operator"},
        {"info '" + notElf + "'", "1", "cannot load plug-in"},
    };
    for (const auto& c : cases) {
        const ToolRun run = kvr(c[0]);
        EXPECT_EQ(run.status, std::stoi(c[1])) << c[0] << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c[2])) << c[0] << "\n" << run.output;
    }
    // The loop uses EXPECT, not ASSERT, so a failed row doesn't return early and leave the file
    // behind.
    std::remove(notElf.c_str());
}

// The host's description of every deliverable's layout agrees with what its
// library writes, and describes every byte of the block exactly once.
TEST(BlockLayouts, MatchEveryLibrary) {
    for (const kvr::DeliverableParams* deliverable : kvr::kCatalogue) {
        const char* name = deliverable->name;
        auto plugin = kvrhost::Plugin::load(name);
        const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(name);
        ASSERT_NE(layout, nullptr) << name;
        EXPECT_EQ(layout->size, plugin->settingsSize()) << name;
        // The fill must come before getOperatorInfo: a word still reading 0xEEEEEEEE afterwards is
        // one the library left alone.
        std::memset(plugin->settings(), 0xEE, plugin->settingsSize());
        plugin->getOperatorInfo();
        uint32_t next = 0;
        for (const kvrhost::BlockField& field : layout->fields) {
            // Each field must start where the one before ended, so a gap and an overlap both fail.
            // A 4-byte field at 0x18, for example, requires the next at 0x1c.
            EXPECT_EQ(field.offset, next) << name << " " << field.name;
            next = field.offset + field.width;
            uint32_t value;
            std::memcpy(&value, plugin->settings() + field.offset, 4);
            if (field.reset) {
                EXPECT_EQ(value, field.defaultValue) << name << " " << field.name;
            } else {
                EXPECT_EQ(value, 0xEEEEEEEEu) << name << " " << field.name << " is not reset";
            }
        }
        // The chain above can't notice bytes missing after the last field; this does.
        EXPECT_EQ(next, layout->size) << name;
    }
    const kvrhost::BlockLayout* bonus = kvrhost::blockLayoutFor("kvrbonus");
    ASSERT_NE(bonus, nullptr);
    // Two names may share one layout, so the texts are compared, not the pointers.
    EXPECT_STREQ(bonus->name, kvrhost::blockLayoutFor("KVR7")->name);
    EXPECT_STREQ(bonus->name, "two scenes");
    // An unknown name gives null, which is why the lookups above are asserted before use.
    EXPECT_EQ(kvrhost::blockLayoutFor("KVR11"), nullptr);
}

}  // namespace
