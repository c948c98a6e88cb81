// Weak stand-ins for services of the rest of the host, so that plug-ins
// resolve their panel calls: a settable version and preview result; the
// texture library cannot allocate a request and the scene requester is
// always cancelled.
#include "host/requesters_interim.h"

#include "operator/host_api.h"

#define WEAK_HOST_API extern "C" __attribute__((visibility("default"), weak))

namespace {
int32_t hostVersion = 697;
int32_t previewResult = 0;
std::vector<int32_t>& previews() {
    static std::vector<int32_t> calls;
    return calls;
}
}  // namespace

namespace kvrhost {
__attribute__((weak)) void setHostVersion(int32_t version) { hostVersion = version; }
__attribute__((weak)) void setPreviewResult(int32_t result) { previewResult = result; }
__attribute__((weak)) std::vector<int32_t> previewCalls() { return previews(); }
}  // namespace kvrhost

WEAK_HOST_API int32_t opPreview(int32_t mode) {
    previews().push_back(mode);
    return previewResult;
}
WEAK_HOST_API int32_t mainVersion(int32_t) { return hostVersion; }
WEAK_HOST_API int32_t mainSelectSceneRequester(int32_t) { return 0; }
WEAK_HOST_API void* txAllocRequest(int32_t) { return nullptr; }
WEAK_HOST_API void txSetPrefs(void*, const void*) {}
WEAK_HOST_API void txSetTypes(void*, int32_t) {}
WEAK_HOST_API int32_t txRequest(void*, int32_t) { return -1; }
WEAK_HOST_API int32_t txGetStatus(void*) { return 0; }
WEAK_HOST_API void txGetPrefs(void*, void*, int32_t) {}
WEAK_HOST_API void txFreeRequest(void*) {}
