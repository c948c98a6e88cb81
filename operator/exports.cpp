// OperatorAction and strupr: a thin layer over the shared code.
#include <cctype>

#include "base/host_api.h"
#include "operator/lifecycle.h"
#include "panel/panels.h"
#include "pipeline/field_pipeline.h"

#define KVR_EXPORT extern "C" __attribute__((visibility("default")))

// An unknown action code returns 0, the same value as success.
KVR_EXPORT int32_t OperatorAction(OperatorContext* context) {
    switch (context->action) {
        case 1:
            return kvr::setUp(*context);
        case 2:
            return kvr::tearDown();
        case 3:
            return kvr::renderField(*context);
        case 4:
            // The panel functions return nothing, so action 4 reports 0 whatever happens in them.
            switch (context->subCode) {
                case 0:
                    kvr::runScenePanel();
                    break;
                case 1:
                    kvr::runSettingsPanel();
                    break;
                case 3:
                    kvr::runPresetMenu();
                    break;
                default:
                    break;  // control 2 is the host's quality choice
            }
            return 0;
        case 7:
            return kvr::install();
        default:
            return 0;
    }
}

// Converts in place and returns the same pointer, so the text must be writable and NUL-terminated.
// The cast to unsigned char matters where char is signed: toupper is undefined for negative values
// other than EOF.
KVR_EXPORT char* strupr(char* text) {
    for (char* c = text; *c != '\0'; ++c) {
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
    return text;
}
