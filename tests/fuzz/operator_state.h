// Driving the operator linked into a fuzz target: a defined start for
// every input, and the checks made after each action.
#ifndef KVR_TESTS_FUZZ_OPERATOR_STATE_H
#define KVR_TESTS_FUZZ_OPERATOR_STATE_H

#include <cstdint>

#include "base/host_api.h"
#include "fuzz/fuzz_support.h"

namespace kvrfuzz {

// The operator's settings block and quality choice, read from its
// descriptor (GetOperatorInfo, which also writes the defaults).
struct OperatorRecords {
    unsigned char* settings = nullptr;
    uint32_t settingsSize = 0;
    ChoiceEntry* quality = nullptr;
    uint32_t qualityCount = 0;  // entries of the choice list
};
OperatorRecords operatorRecords();


// Resets the host, clears the settings block and writes its defaults, sets
// the quality to 4 x 4 and puts the operator's few static values that
// outlive a tear-down back to their values at load, so that an input
// replays the same way whatever ran before it. The block's tile
// preferences (where the deliverable has them) name a small picture.
OperatorRecords startOperator();

// Checks that the operator holds no host image and the host saw no fault,
// then resets the host. Call after the final tear-down.
void finishOperator();

// Calls OperatorAction and checks its result and its traces against the
// state the calls so far have left (see fuzz_hostcalls.cpp).
class ActionChecker {
public:
    int32_t run(OperatorContext context);
    bool prepared() const { return prepared_; }
    void setPutResult(int32_t result);

private:
    bool prepared_ = false;
    int32_t putResult_ = 0;
};

}  // namespace kvrfuzz

#endif
