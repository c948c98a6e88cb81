/*
 * Feeds single frames, copied stretches and whole transition jobs into one sink, and counts what
 * is finished in done_. That count drives the terminal bar directly and the optional report after
 * division by unitsPerFrame_, and it runs on from one call to the next. Fields of a rendered job
 * may also go to the contact sheet on their way. A caller constructs the session, feeds it, and
 * calls finish last. Two free functions serve the command line around it: one prints the closing
 * lines, the other turns options into encoder settings.
 */
#include "tools/job/output_session.h"

#include <algorithm>
#include <cstdio>

#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/media/codec_table.h"

namespace kvrtool {

// Members are built in their declaration order, so the sink opens before the sheet and the bar
// exist; when opening throws, neither is built. The floor of 1 on unitsPerFrame_ keeps the
// divisions below from dividing by zero.
OutputSession::OutputSession(const SessionSetup& setup)
    : sink_(std::make_unique<AsyncSink>(openSink(setup.output, setup.width, setup.height, setup.rate, setup.sink),
                                        setup.times)),
      sheet_(setup.sheet, setup.sheetFields, setup.sheetCount, setup.order, setup.firstField),
      progress_(stderr, setup.label, setup.total, setup.unit),
      unitsPerFrame_(std::max<uint32_t>(1, setup.unitsPerFrame)),
      times_(setup.times),
      overwrite_(setup.sink.overwrite) {
    if (!sink_->note().empty()) std::fprintf(stderr, "%s\n", sink_->note().c_str());
    // The report counts frames where the bar counts units: a total of 500 fields at 2 a frame is
    // announced as 250.
    if (!setup.progressFile.empty()) {
        report_ = std::make_unique<ProgressReport>(setup.progressFile, setup.total / unitsPerFrame_, setup.rate);
    }
}

void OutputSession::write(const kvrmedia::RgbFrame& frame) {
    if (interruptionRequested()) throw Failure("interrupted; nothing was written");
    sink_->write(frame);
    progress_.update(++done_);
    // Whole division: with 2 units a frame, 5 finished units are reported as 2 frames until the
    // sixth arrives.
    if (report_) report_->update(done_ / unitsPerFrame_);
}

void OutputSession::copy(const kvrmedia::CopyStretch& stretch) {
    // Tested before the sink is touched, so an interrupted run hands over no further stretch.
    if (interruptionRequested()) throw Failure("interrupted; nothing was written");
    sink_->copy(stretch);
    done_ += static_cast<uint64_t>(stretch.count);
    progress_.update(done_);
    if (report_) report_->update(done_ / unitsPerFrame_);
}

double OutputSession::run(const TransitionJob& job, uint32_t fieldsPerUnit) { return runJob(job, fieldsPerUnit, true); }

double OutputSession::runWithoutSheet(const TransitionJob& job, uint32_t fieldsPerUnit) {
    return runJob(job, fieldsPerUnit, false);
}

// Wires the job's callbacks to the sink, sheet and bar. The callbacks capture locals by reference,
// so they must not be called after this method returns. `fieldsPerUnit` must not be zero.
double OutputSession::runJob(const TransitionJob& job, uint32_t fieldsPerUnit, bool sheet) {
    const auto started = std::chrono::steady_clock::now();
    // The callback sets done_ from this base instead of adding to it. From base 10 with 2 fields a
    // unit, a call with 7 fields gives 13.
    const uint64_t base = done_;
    JobOutput output;
    output.frame = [&](uint32_t, kvrhost::YcbcrImage frame) { sink_->writeHost(std::move(frame)); };
    if (sheet) output.field = [&](uint32_t i, const kvrhost::YcbcrImage& field) { sheet_.offer(i, field); };
    output.progress = [&](uint32_t fields) {
        done_ = base + fields / fieldsPerUnit;
        progress_.update(done_);
        if (report_) report_->update(done_ / unitsPerFrame_);
    };
    output.times = times_;
    // The qualified name is needed: inside the class, plain runJob finds the member.
    kvrtool::runJob(job, output);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const uint32_t fields = job.endField() - job.firstField;
    return seconds > 0 ? fields / seconds : 0.0;
}

// The order matters. The bar's line ends first, and the sheet is committed only after the sink has
// finished, so a throw there leaves the sheet uncommitted. The report's last block comes only when
// all before it returned normally.
void OutputSession::finish() {
    progress_.finish();
    sheet_.write();
    sink_->finish();
    sheet_.commit(overwrite_);
    if (report_) report_->finish();
}

void reportExtraFiles(const CommandLine& line) {
    if (!line.sheet.empty()) std::printf("wrote the contact sheet %s\n", line.sheet.c_str());
    if (!line.savePreset.empty()) std::printf("wrote the preset %s\n", line.savePreset.c_str());
}

kvrmedia::EncoderSettings encoderFor(const CommandLine& line, FieldOrder order) {
    kvrmedia::EncoderSettings settings = encoderSettings(line);
    const bool pictures = !line.output.empty() && isPictureSequence(line.output);
    if (line.codec) {
        // An unknown codec word is refused here, before the test for a picture sequence, so it
        // gets this message even with PNG output.
        if (!kvrmedia::isVideoCodecWord(*line.codec)) {
            throw UsageError("--codec: '" + *line.codec + "' is not one of " + kvrmedia::videoCodecWords() +
                             ", nor a hardware encoder such as h264_vaapi or h264_nvenc");
        }
        settings.codec = *line.codec;
    }
    if (line.pixelFormat) settings.pixelFormat = *line.pixelFormat;
    // With both options given, the message names --codec alone.
    if (pictures && (line.codec || line.pixelFormat)) {
        throw UsageError(std::string(line.codec ? "--codec" : "--pix-fmt") +
                         " sets the video encoder; PNG frames (-o " + line.output + ") have none");
    }
    // An order other than the two interlaced ones falls through to progressive.
    settings.interlacing = order == FieldOrder::topFirst      ? kvrmedia::Interlacing::topFirst
                           : order == FieldOrder::bottomFirst ? kvrmedia::Interlacing::bottomFirst
                                                              : kvrmedia::Interlacing::progressive;
    return settings;
}

}  // namespace kvrtool
