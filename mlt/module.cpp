// The MLT module (libmltkvr.so): registers one transition service per
// deliverable, named after it in lower case (kvr9, kvr8, ...).
#include <cstring>

#include <framework/mlt.h>

#include "deliverables/catalogue.h"
#include "mlt/transition_service.h"

namespace {

// A null name stops here and never reaches the catalogue lookup. Both callbacks below treat a null
// result as a name that is not theirs.
const kvr::DeliverableParams* deliverableOf(const char* service) {
    return service != nullptr ? kvr::findDeliverable(service) : nullptr;
}

void* create(mlt_profile profile, mlt_service_type type, const char* service, const void* arg) {
    (void)profile;
    (void)arg;
    const kvr::DeliverableParams* params = deliverableOf(service);
    if (type != mlt_service_transition_type || params == nullptr) return nullptr;
    return kvrmlt::createTransition(*params);
}

mlt_properties metadata(mlt_service_type type, const char* service, void* data) {
    (void)data;
    const kvr::DeliverableParams* params = deliverableOf(service);
    if (type != mlt_service_transition_type || params == nullptr) return nullptr;
    return kvrmlt::serviceMetadata(*params);
}

}  // namespace

// MLT finds this function by its C name once the library is loaded, so it needs C linkage and
// default visibility.
extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
    for (const kvr::DeliverableParams* params : kvr::kCatalogue) {
        const std::string name = kvrmlt::serviceName(*params);
        // Every deliverable shares the same two callbacks, so the name MLT passes back is all that
        // tells them which one is meant.
        MLT_REGISTER(mlt_service_transition_type, name.c_str(), create);
        MLT_REGISTER_METADATA(mlt_service_transition_type, name.c_str(), metadata, nullptr);
    }
}
