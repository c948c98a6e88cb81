// What `kvr render` and `kvr join` do around a job, in one piece: the
// output opened through its two threads, the contact sheet, one progress
// bar over the whole job, and finishing them in the right order.
#ifndef KVR_TOOLS_JOB_OUTPUT_SESSION_H
#define KVR_TOOLS_JOB_OUTPUT_SESSION_H

#include <chrono>
#include <memory>
#include <string>

#include "tools/job/async_sink.h"
#include "tools/job/options.h"
#include "tools/job/output.h"
#include "tools/job/progress.h"
#include "tools/job/progress_report.h"
#include "tools/job/sheet_collector.h"
#include "tools/job/transition_job.h"

namespace kvrtool {

struct SessionSetup {
    std::string output;
    SinkOptions sink;
    int width = 0, height = 0;
    double rate = 25;
    StageTimes* times = nullptr;
    // The contact sheet: empty path for none.
    std::string sheet;
    uint32_t sheetFields = 0, sheetCount = 6, firstField = 0;
    FieldOrder order = FieldOrder::progressive;
    // The progress bar.
    std::string label;
    uint64_t total = 0;
    std::string unit = "fields";
    uint32_t unitsPerFrame = 1;   // fields of an interlaced render
    // --progress: where key=value progress goes ("-": standard output), or empty.
    std::string progressFile;
};

class OutputSession {
public:
    // Opens the output and reserves the sheet (Failure or UsageError when
    // either cannot be written); prints the output's notes.
    explicit OutputSession(const SessionSetup& setup);

    // A frame that is not rendered (a clip's own): one unit of progress.
    void write(const kvrmedia::RgbFrame& frame);
    // Pictures of a clip's file copied as they are: a unit each.
    void copy(const kvrmedia::CopyStretch& stretch);
    // Runs the job into the output and the sheet, the bar going on from
    // what is done by `fieldsPerUnit` fields a unit. Returns the job's
    // fields a second.
    double run(const TransitionJob& job, uint32_t fieldsPerUnit);
    // The same without offering the fields to the contact sheet (a
    // further transition of a join).
    double runWithoutSheet(const TransitionJob& job, uint32_t fieldsPerUnit);
    // Ends the bar, writes the sheet, finishes the output, then puts both
    // under their names.
    void finish();

    std::string summary() const { return sink_->summary(); }

private:
    double runJob(const TransitionJob& job, uint32_t fieldsPerUnit, bool sheet);
    std::unique_ptr<AsyncSink> sink_;
    SheetCollector sheet_;
    Progress progress_;
    std::unique_ptr<ProgressReport> report_;  // --progress, or null
    uint32_t unitsPerFrame_;
    uint64_t done_ = 0;
    StageTimes* times_;
    bool overwrite_;
};

// Prints the contact sheet's and the preset's lines after the summary.
void reportExtraFiles(const CommandLine& line);

// The encoder settings of a command line for a job in `order` (UsageError
// for values that are not known).
kvrmedia::EncoderSettings encoderFor(const CommandLine& line, FieldOrder order);

}  // namespace kvrtool

#endif
