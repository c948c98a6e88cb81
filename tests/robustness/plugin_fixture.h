// One deliverable loaded through the reference host over the data tree of
// data_tree.h, with small source clips, and the values each deliverable
// logs with.
#ifndef KVR_TESTS_ROBUSTNESS_PLUGIN_FIXTURE_H
#define KVR_TESTS_ROBUSTNESS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/plugin.h"
#include "robustness/data_tree.h"

namespace kvrtest {

struct Deliverable {
    const char* name;
    const char* source;
    uint32_t category;
    int32_t firstSceneCode;  // logged when the first scene cannot be loaded
    bool tiles;              // has the tiled-picture background
    int scenes;              // scenes drawn per field
    int32_t secondSceneCode = 0;  // likewise the second scene, where there is one
};

inline const Deliverable kDeliverables[] = {
    {"KVR9", "src\\KVR9", 0x0BC80000u, 904, true, 1},
    {"KVR8", "src\\KVR8", 0x0BC70000u, 857, true, 1},
    {"KVR7", "src\\KVR7", 0x0BC60000u, 963, true, 2, 973},
    {"KVRBonus", "src\\KVRBonus", 0x0BCA0000u, 982, true, 2, 1001},
    {"KVR10", "src\\KVR10", 0x0BC90000u, 726, false, 1},
    {"KVR6", "src\\KVR6", 0x0BC50000u, 715, false, 1},
};

inline void PrintTo(const Deliverable& d, std::ostream* out) { *out << d.name; }

inline std::string deliverableName(const testing::TestParamInfo<Deliverable>& info) {
    return info.param.name;
}

class PluginTest : public testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        kvrhost::reset();
        const char* home = std::getenv("HXHOME");
        if (home != nullptr) savedHome_ = home;
        hadHome_ = home != nullptr;
        setHome(tree_.root());
        plugin_ = kvrhost::Plugin::load(GetParam().name);
        plugin_->getOperatorInfo();
        useClips(9, 7, 0);
    }
    void TearDown() override {
        plugin_->action(2);
        plugin_.reset();
        kvrhost::reset();
        if (hadHome_) {
            ::setenv("HXHOME", savedHome_.c_str(), 1);
        } else {
            ::unsetenv("HXHOME");
        }
    }

    static void setHome(const std::string& value) { ::setenv("HXHOME", value.c_str(), 1); }

    // Clips A and B of `width` x `height`, 8 fields, lent with `margin`
    // guard pixels on every side.
    static void useClips(int width, int height, int margin) {
        kvrhost::setFieldMargins({margin, margin, margin, margin});
        kvrhost::setClip(0, kvrhost::patternClip(width, height, 8, 1));
        kvrhost::setClip(1, kvrhost::patternClip(width, height, 8, 100));
        kvrhost::setFieldSize(width, height);
    }

    int32_t setUp() { return plugin_->action(1); }
    int32_t field(uint32_t index, uint32_t count = 8) {
        OperatorContext context = kvrhost::makeContext(3, {}, index, count);
        return plugin_->action(context);
    }

    // True when the journal holds exactly one entry, written as every
    // failure is: severity 4 with this deliverable's source and category.
    ::testing::AssertionResult oneFailureLogged() const {
        const auto& journal = kvrhost::journal();
        if (journal.size() != 1) {
            return ::testing::AssertionFailure() << journal.size() << " log entries";
        }
        const kvrhost::LogEntry& entry = journal.front();
        if (entry.severity != 4 || entry.source != GetParam().source ||
            entry.category != GetParam().category) {
            return ::testing::AssertionFailure() << kvrhost::describe(entry);
        }
        return ::testing::AssertionSuccess();
    }

    DataTree tree_;
    std::unique_ptr<kvrhost::Plugin> plugin_;

private:
    std::string savedHome_;
    bool hadHome_ = false;
};

}  // namespace kvrtest

#endif
