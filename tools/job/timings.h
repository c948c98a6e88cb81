// Where a render's time goes: each stage's time summed over the threads
// that work on it, for `kvr render --timings`.
#ifndef KVR_TOOLS_JOB_TIMINGS_H
#define KVR_TOOLS_JOB_TIMINGS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace kvrtool {

class StageTimes {
public:
    enum Stage {
        decode,   // reading clips: demuxing, decoding, scaling, drawing patterns
        convert,  // RGB to the host's YCbCr and back, RGB to the encoder's YUV
        render,   // inside the plug-in's field calls
        encode,   // the encoder and the writing of files
        wait,     // the render thread waiting for a decoded frame or for the encoder
        stageCount
    };

    void add(Stage stage, std::chrono::steady_clock::duration time) {
        nanoseconds_[stage].fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count(),
                                      std::memory_order_relaxed);
    }
    double seconds(Stage stage) const {
        return static_cast<double>(nanoseconds_[stage].load(std::memory_order_relaxed)) * 1e-9;
    }

    // Adds the time from construction to destruction to a stage of `times`
    // (nothing when `times` is null).
    class Scope {
    public:
        Scope(StageTimes* times, Stage stage)
            : times_(times), stage_(stage), start_(times ? std::chrono::steady_clock::now()
                                                         : std::chrono::steady_clock::time_point()) {}
        ~Scope() {
            if (times_ != nullptr) times_->add(stage_, std::chrono::steady_clock::now() - start_);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        StageTimes* times_;
        Stage stage_;
        std::chrono::steady_clock::time_point start_;
    };

private:
    std::atomic<int64_t> nanoseconds_[stageCount] = {};
};

// The --timings report: one line per stage, "timing: decode 1.234 s", then
// "timing: fields 50 in 3.100 s (16.1 fields/s), plug-in 21.3 fields/s".
void printTimings(FILE* out, const StageTimes& times, double wallSeconds, uint32_t fields);

}  // namespace kvrtool

#endif
