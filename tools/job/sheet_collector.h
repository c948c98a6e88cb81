// The contact sheet of a running job: its fields gathered as they are
// rendered, its file appearing under its name only when complete.
#ifndef KVR_TOOLS_JOB_SHEET_COLLECTOR_H
#define KVR_TOOLS_JOB_SHEET_COLLECTOR_H

#include <string>

#include "tools/job/files.h"
#include "tools/job/options.h"
#include "tools/job/output.h"
#include "tools/job/transition_job.h"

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

// The shape of a sheet's row of pictures, as `kvr scene sheet` and
// `kvr gallery` (and `kvr list --sheet`) take it: --fields pictures (at
// least 2), each --width wide (16 to the widest frame, kMaxWidth).
struct SheetShape {
    uint32_t pictures;
    int thumbWidth;
};

// The shape the command line asks for, each value not given from
// `defaults`. Throws UsageError for a value out of range.
SheetShape sheetShapeFrom(const ParsedOptions& parsed, SheetShape defaults);

}  // namespace kvrtool

#endif
