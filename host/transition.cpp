// Running a whole transition through a plug-in as the host does: one
// session, its fields in the caller's order.
#include "host/host_state.h"
#include "host/plugin.h"
#include "host/session.h"

namespace kvrhost {

// Any nonzero result from set-up, tear-down or a field fails the run; with no field results,
// set-up and tear-down alone decide.
bool TransitionResult::ok() const {
    if (setUpResult != 0 || tearDownResult != 0) return false;
    for (int32_t result : fieldResults) {
        if (result != 0) return false;
    }
    return true;
}

OperatorContext makeContext(kvrabi::Action action, const RunOptions& options, uint32_t fieldIndex,
                            uint32_t fieldCount) {
    // Value-initialised, so a member not assigned below is zero.
    OperatorContext context{};
    context.action = kvrabi::code(action);
    context.flags = options.flags;
    context.fieldCount = fieldCount;
    context.fieldIndex = fieldIndex;
    context.scaleNum = options.scaleNum;
    context.scaleDen = options.scaleDen != 0 ? options.scaleDen : 1;  // never 0 towards the operator
    return context;
}

TransitionResult runTransition(Plugin& plugin, const RunOptions& options) {
    TransitionResult result;
    const detail::HostState& s = detail::state();
    uint32_t count = options.fieldCount;
    // A field count of 0 means the length of clip 0; without that clip it stays 0 and the default
    // order is empty.
    if (count == 0 && s.clips[0]) count = s.clips[0]->length();

    Session session(plugin, count, options);
    result.setUpResult = session.setUpResult();
    if (session.ready()) {
        std::vector<uint32_t> order = options.fieldOrder;
        if (order.empty()) {
            for (uint32_t i = 0; i < count; ++i) order.push_back(i);
        }
        // putFields may already hold earlier pictures, so only entries appended after this point
        // count for this run.
        const size_t firstPut = s.putFields.size();
        for (uint32_t index : order) result.fieldResults.push_back(session.field(index).result);
        result.fields.resize(count);
        // Pictures are filed by field index, results by call order: with count 3 and order 2, 0,
        // fieldResults has two entries and fields[1] keeps its default. A later put of the same
        // index replaces the earlier one.
        for (size_t i = firstPut; i < s.putFields.size(); ++i) {
            const PutField& put = s.putFields[i];
            if (put.fieldIndex < count) result.fields[put.fieldIndex] = put.picture;
        }
    }
    result.tearDownResult = session.tearDown();
    return result;
}

}  // namespace kvrhost
