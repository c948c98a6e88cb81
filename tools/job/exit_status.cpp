/*
 * Runs a command's body and turns what it throws into a message on stderr and an exit status.
 * runReportingErrors first installs handlers that only record the signal in stopRequested. A job
 * can poll that through interruptionRequested and end by throwing, and reportingErrors then reads
 * the same variable to choose the status.
 */
#include "tools/job/exit_status.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "host/plugin.h"
#include "tools/job/command_errors.h"
#include "tools/job/files.h"
#include "tools/media/media.h"

namespace kvrtool {

namespace {
volatile std::sig_atomic_t stopRequested = 0;  // the signal that asked, or 0
// A signal handler must not allocate, lock or print, so it leaves everything but this store to the
// code that polls.
extern "C" void requestStop(int signal) { stopRequested = signal; }
}  // namespace

void catchInterruptions() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    removePendingOnCrash();
}

bool interruptionRequested() { return stopRequested != 0; }

int runReportingErrors(const char* command, const std::function<int()>& body) {
    catchInterruptions();
    return reportingErrors(command, body);
}

int reportingErrors(const char* command, const std::function<int()>& body) {
    try {
        // A body that returns keeps its own status, even if a signal came meanwhile.
        return body();
    } catch (const UsageError& error) {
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
    // Stopped by a signal: the status a shell gives for it (130 for Ctrl-C).
    if (stopRequested != 0) return 128 + stopRequested;
    return kExitFailure;
}

}  // namespace kvrtool
