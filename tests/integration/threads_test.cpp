// The plug-ins' worker threads as the host sees them: every host call on
// the calling thread, in the same order and number as on one thread, the
// same fields; and no thread, descriptor or memory left after set-ups and
// tear-downs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/plugin.h"
#include "integration/catalogue_deliverables.h"
#include "integration/deliverable_table.h"

namespace {

using kvrtest::Deliverable;

constexpr int kWidth = 203, kHeight = 131;
constexpr uint32_t kFields = 5;
constexpr size_t kLightMode = 0x0c;

// Set-ups and tear-downs in a row. Under AddressSanitizer each takes tens
// of times longer; there LeakSanitizer checks every allocation anyway, so
// fewer rounds show a thread or descriptor left behind just as well.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSetUpRounds = 300;
#else
constexpr int kSetUpRounds = 10000;
#endif

int entriesIn(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// Sets KVR_THREADS for the duration of a scope.
class ThreadsSetting {
public:
    explicit ThreadsSetting(const char* value) { setenv("KVR_THREADS", value, 1); }
    ~ThreadsSetting() { unsetenv("KVR_THREADS"); }
};

class ThreadsTest : public testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("HXHOME")) previousHome_ = old;
        setenv("HXHOME", KVR_TEST_HXHOME, 1);
        kvrhost::reset();
        plugin_ = kvrhost::Plugin::load(GetParam().name);
        plugin_->getOperatorInfo();
    }
    void TearDown() override {
        plugin_->action(kvrabi::Action::tearDown);
        plugin_.reset();
        kvrhost::reset();
        if (!previousHome_.empty())
            setenv("HXHOME", previousHome_.c_str(), 1);
        else
            unsetenv("HXHOME");
    }

    struct Run {
        std::vector<std::pair<std::string, std::vector<int64_t>>> calls;
        int64_t chkAbortCalls = 0;
        std::vector<std::vector<uint8_t>> fields;
    };

    // A whole transition at the finest quality with per-pixel light.
    Run transition(const char* threads) {
        kvrhost::reset();
        kvrhost::setClip(0, kvrhost::patternClip(kWidth, kHeight, kFields, 3));
        kvrhost::setClip(1, kvrhost::patternClip(kWidth, kHeight, kFields, 4));
        const uint32_t highlight = 2;
        std::memcpy(plugin_->settings() + kLightMode, &highlight, sizeof highlight);
        plugin_->qualityChoice()->qualityValue = GetParam().qualityChoices - 1;
        ThreadsSetting setting(threads);
        kvrhost::RunOptions options;
        options.fieldCount = kFields;
        const kvrhost::TransitionResult result = kvrhost::runTransition(*plugin_, options);
        EXPECT_EQ(result.setUpResult, 0);

        Run run;
        const std::thread::id caller = std::this_thread::get_id();
        for (const kvrhost::HostCall& call : kvrhost::calls()) {
            EXPECT_EQ(call.thread, caller) << call.function << " called from another thread";
            run.calls.emplace_back(call.function, call.args);
        }
        const std::vector<std::thread::id> pollers = kvrhost::chkAbortThreads();
        EXPECT_EQ(pollers, std::vector<std::thread::id>{caller});
        run.chkAbortCalls = kvrhost::chkAbortCount();
        for (const std::optional<kvrhost::YcbcrImage>& field : result.fields)
            run.fields.push_back(field ? field->pixels : std::vector<uint8_t>{});
        return run;
    }

    std::unique_ptr<kvrhost::Plugin> plugin_;
    std::string previousHome_;
};

TEST_P(ThreadsTest, HostCallsStayOnTheCallingThreadInTheSameOrder) {
    const Run single = transition("1");
    ASSERT_GT(single.chkAbortCalls, 0);
    for (const char* threads : {"2", "6"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const Run pooled = transition(threads);
        EXPECT_EQ(pooled.calls, single.calls);
        EXPECT_EQ(pooled.chkAbortCalls, single.chkAbortCalls);
        ASSERT_EQ(pooled.fields.size(), single.fields.size());
        for (size_t f = 0; f < single.fields.size(); ++f) {
            EXPECT_FALSE(single.fields[f].empty());
            EXPECT_TRUE(pooled.fields[f] == single.fields[f]) << "field " << f;
        }
    }
}

// Ten thousand set-ups with a pool, each torn down: the process has the
// threads, descriptors and heap it had before.
TEST_P(ThreadsTest, SetUpAndTearDownLeaveNothingBehind) {
    // The pool and its scratch are the same code in every deliverable.
    if (GetParam().name != std::string("KVR9")) GTEST_SKIP() << "one deliverable is enough";
    kvrhost::setFieldSize(kWidth, kHeight);
    ThreadsSetting setting("3");
    OperatorContext setUp = kvrhost::makeContext(kvrabi::Action::setUp);
    // One round first, so that whatever the process sets up once (the
    // loader, the C++ runtime's thread support) is there before counting.
    ASSERT_EQ(plugin_->action(setUp), 0);
    ASSERT_EQ(plugin_->action(kvrabi::Action::tearDown), 0);
    kvrhost::reset();
    kvrhost::setFieldSize(kWidth, kHeight);
    const int threadsBefore = entriesIn("/proc/self/task");
    // KVR_THREADS caps the processors the process may use; the calling
    // thread is one of the workers.
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const int poolThreads = std::min(3, CPU_COUNT(&cpus)) - 1;
    const int descriptorsBefore = entriesIn("/proc/self/fd");
    const size_t heapBefore = mallinfo2().uordblks;

    for (int round = 0; round < kSetUpRounds; ++round) {
        ASSERT_EQ(plugin_->action(setUp), 0) << "round " << round;
        if (round == 0) {
            EXPECT_EQ(entriesIn("/proc/self/task"), threadsBefore + poolThreads) << "a pool of up to three";
        }
        ASSERT_EQ(plugin_->action(kvrabi::Action::tearDown), 0);
        if (round % 100 == 99) {
            kvrhost::reset();  // the host's own call trace
            kvrhost::setFieldSize(kWidth, kHeight);
        }
    }
    kvrhost::reset();
    kvrhost::setFieldSize(kWidth, kHeight);
    EXPECT_EQ(entriesIn("/proc/self/task"), threadsBefore);
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptorsBefore);
    const size_t heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter, heapBefore + 64 * 1024) << "heap grew from " << heapBefore << " to " << heapAfter;
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, ThreadsTest, testing::ValuesIn(kvrtest::catalogueDeliverables()),
                         [](const auto& info) { return kvrtest::deliverableName(info.param); });

}  // namespace
