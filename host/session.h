// One transition through a plug-in, as the host runs it: set-up (action 1)
// when the session begins, any fields (action 3) while it is set up, and
// tear-down (action 2) exactly once when it ends, also after a failed
// set-up or field, so that whatever the plug-in obtained goes back.
//
// Every answer is a value: nothing is thrown across the plug-in boundary,
// and a failure keeps the plug-in's journal entries and the host's
// refusals of the session for the caller to put into words.
#ifndef KVR_HOST_SESSION_H
#define KVR_HOST_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace kvrhost {

class Plugin;

// What asking for one field came to.
struct FieldOutcome {
    enum class Status {
        rendered,    // the plug-in answered 0 and handed the field back
        notSetUp,    // set-up failed or the session was torn down: not asked
        outOfRange,  // the index is not below the session's field count: not asked
        failed,      // the plug-in answered non-zero
        noPicture,   // the plug-in answered 0 but handed nothing back for the index
    };
    Status status = Status::notSetUp;
    int32_t result = -1;  // action 3's answer; -1 when the plug-in was not asked
    // The field handed back for the index (also after a failure, when the
    // plug-in handed one back), or null. Valid until the host forgets its
    // handed-back fields (discardPutFields, reset).
    const PutField* picture = nullptr;

    bool ok() const { return status == Status::rendered; }
};

class Session {
public:
    // Sets `plugin` up for a transition of `fieldCount` fields with the
    // flags and scale of `options` (its fieldCount and fieldOrder are not
    // used). The session keeps a reference: the plug-in outlives it.
    Session(Plugin& plugin, uint32_t fieldCount, const RunOptions& options = {});
    ~Session();  // tearDown()
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Set-up answered 0 and tear-down has not run.
    bool ready() const { return setUpResult_ == 0 && !tornDown_; }
    int32_t setUpResult() const { return setUpResult_; }
    uint32_t fieldCount() const { return fieldCount_; }

    // Action 3 for field `index` of the session's fields.
    FieldOutcome field(uint32_t index);

    // Action 2, the first time; its answer then and on every later call.
    int32_t tearDown();
    bool tornDown() const { return tornDown_; }
    // Ends the session without tear-down: only for a process at its end,
    // when the host's own state may already be gone.
    void abandon() { tornDown_ = true; }

    // The journal entries and refusals since the session began; when the
    // host was reset in between, those since its last reset.
    std::vector<LogEntry> journal() const;
    std::vector<std::string> refusals() const;
    // Both in words, one line each: describe() of every entry, then
    // "the host refused " and every refusal; nothing when there are none.
    std::vector<std::string> words() const;

private:
    Plugin& plugin_;
    RunOptions options_;
    uint32_t fieldCount_ = 0;
    int32_t setUpResult_ = -1;
    int32_t tearDownResult_ = -1;
    bool tornDown_ = false;
    uint64_t resets_ = 0;  // the host's reset count when the session began
    size_t journalStart_ = 0;
    size_t refusalsStart_ = 0;
};

// The reason a field was not rendered, in words, e.g.
//   "field 9 is outside the transition's 8 fields"; empty for a rendered field.
std::string describe(const FieldOutcome& outcome, uint32_t index, uint32_t fieldCount);

}  // namespace kvrhost

#endif
