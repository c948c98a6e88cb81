// How a command of the kvr program ends: Ctrl-C and termination requests
// taken as a request to stop, and failures turned into messages and exit
// statuses.
#ifndef KVR_TOOLS_JOB_EXIT_STATUS_H
#define KVR_TOOLS_JOB_EXIT_STATUS_H

#include <functional>

namespace kvrtool {

// Ctrl-C and termination requests are taken as a request to stop: the
// running job ends after its current field with a Failure, so that every
// temporary file is removed on the way out.
void catchInterruptions();
bool interruptionRequested();

// Runs `body`, printing a UsageError (status 2) or any other failure
// (status 1; 128 + the signal's number when a signal stopped it, 130
// for Ctrl-C) after "kvr <command>: ".
int runReportingErrors(const char* command, const std::function<int()>& body);
// The same for a command with no job to stop: Ctrl-C ends it at once.
int reportingErrors(const char* command, const std::function<int()>& body);

}  // namespace kvrtool

#endif
