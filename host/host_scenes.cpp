// hxvela2: the host project's scenes (clips by identifier), the scene
// requester and the host version.
#include "host/host_state.h"

namespace kvrhost {

void addHostScene(int32_t sceneId, Clip clip) { detail::state().hostScenes[sceneId] = std::move(clip); }
void removeHostScene(int32_t sceneId) { detail::state().hostScenes.erase(sceneId); }
void scriptSceneRequester(int32_t sceneId) { detail::state().sceneRequesterScript.push_back(sceneId); }
void setHostVersion(int32_t version) { detail::state().hostVersion = version; }

}  // namespace kvrhost

using namespace kvrhost;
using namespace kvrhost::detail;

// The scene's length in frames (two fields each), -1 when there is none.
KVR_HOST_API int32_t mainGetSceneLengthFromID(int32_t sceneId, int32_t flags) {
    auto it = state().hostScenes.find(sceneId);
    const int32_t length = it == state().hostScenes.end() ? -1 : static_cast<int32_t>(it->second.length() / 2);
    recordCall("mainGetSceneLengthFromID", {sceneId, flags}, length);
    return length;
}

// Lends field `field` of the scene as a new host image, null when the
// scene or the field does not exist.
KVR_HOST_API FieldImage* mainGetFieldFromSceneID(int32_t sceneId, uint32_t field, int32_t kind,
                                                 int32_t flags) {
    FieldImage* image = nullptr;
    auto it = state().hostScenes.find(sceneId);
    const std::string what = "field " + std::to_string(field) + " of host scene " + std::to_string(sceneId);
    if (it == state().hostScenes.end()) {
        recordRefusal(what + ": there is no such scene");
    } else if (field >= it->second.length()) {
        recordRefusal(what + ": the scene has " + std::to_string(it->second.length()) + " fields");
    } else {
        image = lendPicture(it->second.field(field), ImageOrigin::hostScene);
    }
    recordCall("mainGetFieldFromSceneID", {sceneId, field, kind, flags}, image ? findImage(image)->serial : 0);
    return image;
}

// The next scripted pick; 0 (cancelled) once the script is used up.
KVR_HOST_API int32_t mainSelectSceneRequester(int32_t flags) {
    HostState& s = state();
    int32_t id = 0;
    if (s.sceneRequesterNext < s.sceneRequesterScript.size()) id = s.sceneRequesterScript[s.sceneRequesterNext++];
    recordCall("mainSelectSceneRequester", {flags}, id);
    return id;
}

KVR_HOST_API int32_t mainVersion(int32_t which) {
    recordCall("mainVersion", {which}, state().hostVersion);
    return state().hostVersion;
}
