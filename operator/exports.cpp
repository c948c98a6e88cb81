// OperatorAction and strupr: a thin layer over the shared code.
#include <cctype>

#include "base/host_api.h"
#include "operator/instance.h"
#include "operator/lifecycle.h"
#include "panel/panels.h"
#include "pipeline/field_pipeline.h"

#define KVR_EXPORT extern "C" __attribute__((visibility("default")))

// The plug-in's one instance: what it keeps between actions, handed to
// each action in turn (a library is loaded once per host process).
kvr::OperatorInstance& kvr::operatorInstance() {
    static OperatorInstance instance;
    return instance;
}

KVR_EXPORT int32_t OperatorAction(OperatorContext* context) {
    using kvrabi::Action;
    using kvrabi::Control;
    kvr::OperatorInstance& instance = kvr::operatorInstance();
    switch (static_cast<Action>(context->action)) {
        case Action::setUp:
            return kvr::setUp(*context, instance);
        case Action::tearDown:
            return kvr::tearDown(instance);
        case Action::renderField:
            return kvr::renderField(*context, instance.field);
        case Action::openControl:
            switch (static_cast<Control>(context->subCode)) {
                case Control::scenePanel:
                    kvr::runScenePanel(instance.panels);
                    break;
                case Control::settingsPanel:
                    kvr::runSettingsPanel(instance.panels);
                    break;
                case Control::presetMenu:
                    kvr::runPresetMenu(instance.panels);
                    break;
                case Control::qualityChoice:  // the host's own choice
                default:
                    break;
            }
            return 0;
        case Action::install:
            return kvr::install(instance);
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
