// The designer's routes (/api/design/...): open a scene to design, check a
// design, render a field of it through the real plug-in, save it into the
// user's library, import and export one design file. Whatever touches the
// scene trees or a plug-in runs on the studio's worker, as every render
// does.
#ifndef KVR_TOOLS_STUDIO_DESIGN_ROUTES_H
#define KVR_TOOLS_STUDIO_DESIGN_ROUTES_H

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/studio/panels.h"
#include "tools/studio/studio_render.h"

namespace httplib {
class Server;
}

namespace kvrstudio {

struct DesignServices {
    // The page's settings (deliverable, block, clips, size ...) as the preview reads them.
    std::function<StudioSettings(const nlohmann::json& body)> settingsOf;
    // Runs `body` on the worker (superseding a queued task of the same
    // non-empty key) and gives its result; throws as the studio's routes do.
    std::function<std::string(const std::string& key, std::function<std::string()> body)> onWorker;
    // A route is answering the request from this address and port (the connection watch).
    std::function<void(const std::string& address, int port)> handling;
    PluginShelf* shelf = nullptr;  // worker only
    std::string scratch;           // the studio's scratch directory
};

// Registers the routes; the drafts the previews render live below
// `services.scratch`/drafts, a scene tree searched as "draft:NAME".
void addDesignRoutes(httplib::Server& server, DesignServices services);

}  // namespace kvrstudio

#endif
