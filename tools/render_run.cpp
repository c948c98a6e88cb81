/*
 * Collects contact sheet pictures during a job and turns signals and exceptions into an orderly
 * exit. A collector goes through construction, offer(), write() and commit() in that order, and
 * without a path it does nothing at each step. A signal merely sets a flag, which running code has
 * to poll through interruptionRequested(). runReportingErrors() installs the handlers before it
 * calls the body.
 */
#include "tools/render_run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "host/plugin.h"
#include "tools/render_errors.h"
#include "tools/render_files.h"
#include "tools/render_options.h"
#include "tools/render_sheet.h"

namespace kvrtool {

SheetCollector::SheetCollector(std::string path, uint32_t fieldCount, uint32_t pictures, FieldOrder order,
                               uint32_t firstField, int thumbWidth, int perRow)
    : path_(std::move(path)), order_(order), thumbWidth_(thumbWidth), perRow_(perRow) {
    if (path_.empty()) return;
    wanted_ = evenlySpaced(fieldCount, pictures);
    // offer() compares against the job's own field numbers, so positions counted from zero are
    // shifted: with firstField 100, position 5 becomes field 105.
    for (uint32_t& field : wanted_) field += firstField;
    try {
        pending_ = std::make_unique<PendingFile>(path_);
    } catch (const Failure& error) {
        throw Failure(std::string("the contact sheet: ") + error.what());
    }
}

void SheetCollector::offer(uint32_t field, const kvrhost::YcbcrImage& picture) {
    // Without a path wanted_ is empty, so this also rejects every field before the costly
    // conversion.
    if (std::find(wanted_.begin(), wanted_.end(), field) == wanted_.end()) return;
    kvrmedia::RgbFrame rgb = toRgb(picture);
    pictures_.push_back(order_ == FieldOrder::progressive ? std::move(rgb) : lineDoubled(rgb));
}

void SheetCollector::write() const {
    if (!pending_) return;
    try {
        kvrmedia::writePng(pending_->path(), composeSheet(pictures_, thumbWidth_, perRow_));
    } catch (const kvrmedia::MediaError& error) {
        throw Failure("cannot write the contact sheet " + path_ + ": " + mediaReason(error.what(), pending_->path()));
    }
}

void SheetCollector::commit(bool replace) {
    if (pending_) pending_->commit(replace);
}

namespace {
// This is the type the language guarantees a signal handler may write; the handler does nothing
// else.
volatile std::sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int) { stopRequested = 1; }
}  // namespace

void catchInterruptions() {
    // The zeroed sa_flags leave SA_RESTART unset, so a blocking system call may return early with
    // EINTR.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    removePendingOnCrash();
}

bool interruptionRequested() { return stopRequested != 0; }

int runReportingErrors(const char* command, const std::function<int()>& body) {
    catchInterruptions();
    try {
        return body();
    } catch (const UsageError& error) {
        // A usage error returns its own status here, while the handlers below print and fall
        // through to kExitFailure.
        std::fprintf(stderr, "kvr %s: %s\n('kvr %s --help' lists the options)\n", command, error.what(),
                     command);
        return kExitUsage;
    } catch (const Failure& error) {
        std::fprintf(stderr, "kvr %s: %s\n", command, error.what());
    } catch (const kvrmedia::MediaError& error) {
        std::fprintf(stderr, "kvr %s: %s\n", command, error.what());
    } catch (const kvrhost::PluginError& error) {
        std::fprintf(stderr, "kvr %s: %s\n", command, error.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kvr %s: %s\n", command, error.what());
    }
    return kExitFailure;
}

}  // namespace kvrtool
