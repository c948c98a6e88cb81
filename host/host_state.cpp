// The host's state, its call trace and fault list, and reset().
#include "host/host_state.h"

namespace kvrhost {

namespace detail {

// Built on first use, so code that runs during static initialisation in another source file can
// already call it.
HostState& state() {
    static HostState instance;
    return instance;
}

void recordCall(const char* function, std::vector<int64_t> args, int64_t result) {
    state().calls.push_back(HostCall{function, std::move(args), result, std::this_thread::get_id()});
}

void recordFault(std::string text) { state().faults.push_back(std::move(text)); }

void recordRefusal(std::string text) { state().refusals.push_back(std::move(text)); }

namespace {
// Kept outside HostState so that reset(), which replaces that whole object, does not lose the
// registrations.
std::vector<void (*)()>& resetHooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}
}  // namespace

}  // namespace detail

// The reference goes on naming the live vector: later host calls grow it, and reset() empties it.
const std::vector<HostCall>& calls() { return detail::state().calls; }

int callCount(const std::string& function) {
    int n = 0;
    for (const HostCall& call : detail::state().calls) n += call.function == function ? 1 : 0;
    return n;
}

const std::vector<std::string>& hostFaults() { return detail::state().faults; }

const std::vector<std::string>& refusals() { return detail::state().refusals; }

void addResetHook(void (*hook)()) { detail::resetHooks().push_back(hook); }

void reset() {
    detail::HostState& s = detail::state();
    detail::releaseAllImages();
    FILE* echo = s.journalEcho;  // the tools' choice of output outlives a reset
    s = detail::HostState{};
    s.journalEcho = echo;
    // Hooks run last, in order of registration, and so find the new state already in place; one
    // registered twice runs twice.
    for (void (*hook)() : detail::resetHooks()) hook();
}

}  // namespace kvrhost
