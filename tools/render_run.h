// What `kvr render` and `kvr join` share around a job: the output and the
// contact sheet, the progress bar, and turning errors into exit statuses.
#ifndef KVR_TOOLS_RENDER_RUN_H
#define KVR_TOOLS_RENDER_RUN_H

#include <functional>
#include <string>

#include "tools/render_files.h"
#include "tools/render_job.h"
#include "tools/render_options.h"
#include "tools/render_output.h"

namespace kvrtool {

// Collects the contact sheet's fields while a job runs. Its file is
// reserved at once, so that an unwritable place is reported before
// rendering, and appears under its name only at commit().
class SheetCollector {
public:
    // The sheet shows `pictures` fields evenly spaced over the `fieldCount`
    // fields from `firstField` on that the job renders.
    // Each picture is `thumbWidth` wide, `perRow` to a row.
    SheetCollector(std::string path, uint32_t fieldCount, uint32_t pictures, FieldOrder order,
                   uint32_t firstField = 0, int thumbWidth = 240, int perRow = 6);
    // The sheet's pictures so far, in the order of their fields.
    const std::vector<kvrmedia::RgbFrame>& pictures() const { return pictures_; }
    void offer(uint32_t field, const kvrhost::YcbcrImage& picture);
    // Writes the sheet into its temporary file; nothing without a path.
    void write() const;
    void commit(bool replace = true);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<PendingFile> pending_;
    std::vector<uint32_t> wanted_;
    FieldOrder order_;
    int thumbWidth_, perRow_;
    std::vector<kvrmedia::RgbFrame> pictures_;
};

// Ctrl-C and termination requests are taken as a request to stop: the
// running job ends after its current field with a Failure, so that every
// temporary file is removed on the way out.
void catchInterruptions();
bool interruptionRequested();

// Runs `body`, printing a UsageError (status 2) or any other failure
// (status 1) after "kvr <command>: ".
int runReportingErrors(const char* command, const std::function<int()>& body);

}  // namespace kvrtool

#endif
