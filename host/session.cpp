// The host session: set-up, fields and tear-down in the order and number
// the host contract gives them.
#include "host/session.h"

#include "host/host_state.h"
#include "host/plugin.h"

namespace kvrhost {

// A failed set-up does not throw: the answer is kept, ready() stays false and field() then asks
// the plug-in for nothing. Tear-down still runs later.
Session::Session(Plugin& plugin, uint32_t fieldCount, const RunOptions& options)
    : plugin_(plugin), options_(options), fieldCount_(fieldCount) {
    const detail::HostState& s = detail::state();
    // Positions are taken before set-up runs, so what it logs or has refused belongs to this
    // session.
    resets_ = s.resets;
    journalStart_ = s.journal.size();
    refusalsStart_ = s.refusals.size();
    OperatorContext context = makeContext(kvrabi::Action::setUp, options_, 0, fieldCount_);
    setUpResult_ = plugin_.action(context);
}

Session::~Session() { tearDown(); }

FieldOutcome Session::field(uint32_t index) {
    FieldOutcome outcome;
    // The untouched outcome already says notSetUp with result -1.
    if (!ready()) return outcome;
    if (index >= fieldCount_) {
        outcome.status = FieldOutcome::Status::outOfRange;
        return outcome;
    }
    OperatorContext context = makeContext(kvrabi::Action::renderField, options_, index, fieldCount_);
    outcome.result = plugin_.action(context);
    // Looked up even when the action failed, so the caller can still see a field that was handed
    // back.
    outcome.picture = putField(index);
    // The answer is tested first, so a failure without a picture counts as failed, not noPicture.
    if (outcome.result != 0) {
        outcome.status = FieldOutcome::Status::failed;
    } else if (outcome.picture == nullptr) {
        outcome.status = FieldOutcome::Status::noPicture;
    } else {
        outcome.status = FieldOutcome::Status::rendered;
    }
    return outcome;
}

int32_t Session::tearDown() {
    if (!tornDown_) {
        // Set before the call, so a nested or later tearDown() does not run the action again.
        // After abandon() the action is skipped and the answer stays -1.
        tornDown_ = true;
        OperatorContext context = makeContext(kvrabi::Action::tearDown, options_, 0, fieldCount_);
        tearDownResult_ = plugin_.action(context);
    }
    return tearDownResult_;
}

namespace {

// The entries of `all` from `start` on, or all of them when the host was
// reset since the position was taken (or the list is shorter than it).
template <typename T>
std::vector<T> since(const std::vector<T>& all, size_t start, bool wasReset) {
    // A reset makes the old position meaningless, so everything is returned. Otherwise start 5 in
    // a list of 8 gives the last three, and a start equal to the size gives none.
    if (wasReset || start > all.size()) start = 0;
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
}

}  // namespace

std::vector<LogEntry> Session::journal() const {
    const detail::HostState& s = detail::state();
    // The result is a copy, so a later reset of the host does not disturb it.
    return since(s.journal, journalStart_, s.resets != resets_);
}

std::vector<std::string> Session::refusals() const {
    const detail::HostState& s = detail::state();
    return since(s.refusals, refusalsStart_, s.resets != resets_);
}

std::vector<std::string> Session::words() const {
    std::vector<std::string> lines;
    // Journal lines all come before the refusals, so the order across the two lists is not the
    // order of events.
    for (const LogEntry& entry : journal()) lines.push_back(describe(entry));
    for (const std::string& refused : refusals()) lines.push_back("the host refused " + refused);
    return lines;
}

// The outcome holds neither index nor count, so the caller must pass the ones it used for field().
std::string describe(const FieldOutcome& outcome, uint32_t index, uint32_t fieldCount) {
    const std::string field = "field " + std::to_string(index);
    switch (outcome.status) {
        case FieldOutcome::Status::rendered:
            return "";
        case FieldOutcome::Status::notSetUp:
            return field + " was not asked for: the transition is not set up";
        case FieldOutcome::Status::outOfRange:
            return field + " is outside the transition's " + std::to_string(fieldCount) + " fields";
        case FieldOutcome::Status::failed:
            return field + " of " + std::to_string(fieldCount) + " failed (the plug-in answered " +
                   std::to_string(outcome.result) + ")";
        case FieldOutcome::Status::noPicture:
            return field + " of " + std::to_string(fieldCount) + " was not handed back";
    }
    // Reached only for a value outside the enumerators; each named status returns inside the
    // switch.
    return "";
}

}  // namespace kvrhost
