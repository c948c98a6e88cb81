// hxjournal: every logger entry is kept for the caller, and optionally
// printed in words as it arrives.
#include "deliverables/catalogue.h"
#include "host/host_state.h"

namespace kvrhost {

namespace {

// Severity words of this host; the operators report failures as errors.
const char* severityWord(int32_t severity) {
    using kvrabi::Severity;
    // A value without a word gives null, and describe() then prints the number instead.
    switch (static_cast<Severity>(severity)) {
        case Severity::debug: return "debug";
        case Severity::info: return "info";
        case Severity::warning: return "warning";
        case Severity::error: return "error";
        default: return nullptr;
    }
}

}  // namespace

// Entries may move when the next message arrives, so don't hold a pointer to one across host
// calls.
const std::vector<LogEntry>& journal() { return detail::state().journal; }

std::string describe(const LogEntry& entry) {
    const char* word = severityWord(entry.severity);
    std::string line = word ? word : "severity " + std::to_string(entry.severity);
    line += " " + std::to_string(entry.code) + " from " + entry.source;
    char category[16];
    // Ten characters and the terminator fit in the 16 bytes; zero padding keeps the width fixed,
    // as in 0x0BC80000.
    std::snprintf(category, sizeof category, "0x%08X", entry.category);
    line += std::string(" (category ") + category;
    // A category that no deliverable owns is printed as the bare number.
    if (const kvr::DeliverableParams* owner = kvr::deliverableOfCategory(entry.category)) {
        line += std::string(", ") + owner->name;
    }
    line += "): \"" + entry.text + "\"";
    return line;
}

// Null turns the echo off. The stream stays the caller's to close, and must remain open while it
// is set here.
void setJournalEcho(FILE* out) { detail::state().journalEcho = out; }

}  // namespace kvrhost

using namespace kvrhost;
using namespace kvrhost::detail;

KVR_HOST_API void loggerMessage(int32_t severity, int32_t code, const char* source,
                                uint32_t category, const char* text) {
    HostState& s = state();
    // A null source or text becomes an empty string, because building a std::string from null is
    // undefined.
    LogEntry entry{severity, code, source ? source : "", category, text ? text : ""};
    recordCall("loggerMessage", {severity, code, category}, 0);
    if (s.journalEcho != nullptr) std::fprintf(s.journalEcho, "journal: %s\n", describe(entry).c_str());
    // Moved only after the echo has read the entry.
    s.journal.push_back(std::move(entry));
}
