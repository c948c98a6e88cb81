/*
 * Answers the designer's requests by checking their form on the server's thread and passing the
 * work on scenes and plug-ins to the worker as a task that returns a string. That is why answers
 * are dumped to JSON inside the tasks. Each handler is a member of one shared Routes object and is
 * wrapped by guarded, which reports the request to the connection watch and turns exceptions into
 * status codes. A preview is a save into the drafts tree followed by a render of that draft, so it
 * passes through the same check as a real save.
 */
#include "tools/studio/design_routes.h"

#include <httplib.h>

#include <filesystem>
#include <memory>

#include "tools/job/command_errors.h"
#include "tools/job/scene_library.h"
#include "tools/media/media.h"
#include "tools/studio/design_library.h"
#include "tools/studio/page_settings.h"
#include "tools/studio/worker.h"

namespace kvrstudio {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kvrtool::Failure;
using kvrtool::UsageError;

namespace {

void sendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Whatever a route throws becomes an answer in words.
template <class Handler>
auto guarded(const DesignServices& services, Handler handler) {
    // The watch is told before the handler runs, so that the time spent waiting for the worker and
    // rendering does not count against the connection's deadline. An empty handling function is
    // allowed and skipped.
    return [handling = services.handling, handler](const httplib::Request& req, httplib::Response& res) {
        if (handling) handling(req.remote_addr, req.remote_port);
        auto fail = [&res](int status, const char* what) { sendJson(res, json{{"error", what}}, status); };
        try {
            handler(req, res);
        } catch (const Superseded& e) {
            // 409 tells the page that a newer request took this one's place, 400 that the request
            // itself is wrong, 422 that it was understood but could not be carried out.
            fail(409, e.what());
        } catch (const UsageError& e) {
            fail(400, e.what());
        } catch (const Failure& e) {
            fail(422, e.what());
        } catch (const kvrmedia::MediaError& e) {
            fail(422, e.what());
        } catch (const std::exception& e) {
            fail(500, e.what());
        }
    };
}

// The design text of a request: the member "design", a string.
std::string designOf(const json& body) {
    if (!body.contains("design") || !body["design"].is_string()) throw UsageError("'design' must be the design's text");
    return body["design"].get<std::string>();
}

// A draft's name from the page's view word: letters and digits only.
std::string draftName(const std::string& view) {
    // The leading "v" keeps the name from being empty, and the length stops at 32 with it.
    // Capitals are dropped, not lowered: "My-View 2" becomes "vyiew2". Views that differ only in
    // dropped characters share one draft.
    std::string name = "v";
    for (char c : view) {
        if (name.size() >= 32) break;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    }
    return name;
}

json problemsJson(const DesignCheck& check) {
    json problems = json::array();
    for (const std::string& p : check.problems) problems.push_back(p);
    return problems;
}

struct Routes {
    // Filled once in addDesignRoutes before the routes are registered; the handlers only read it,
    // as they may run on several threads at once.
    DesignServices services;
    std::string drafts;

    void library(const httplib::Request&, httplib::Response& res) {
        const std::string answer = services.onWorker("", [] {
            json scenes = json::array();
            for (const kvrtool::UserScene& scene : kvrtool::listUserScenes()) scenes.push_back(scene.name);
            std::string folder;
            try {
                folder = kvrtool::userScenesDir();
            } catch (const Failure& e) {
                // Without a usable user folder the page still gets its list, with the reason shown
                // where the folder would be.
                folder = e.what();
            }
            return json{{"user", scenes}, {"folder", folder}, {"searchPath", kvrtool::searchPathText()},
                        {"maxName", kvrtool::kMaxUserSceneName}}
                .dump();
        });
        res.set_content(answer, "application/json");
    }

    void open(const httplib::Request& req, httplib::Response& res) {
        const std::string from = req.get_param_value("from");
        std::string text;
        if (from == "blank") {
            text = blankDesign();
        } else if (from == "shipped") {
            const kvrtool::Offer& offer = offerNamed(req.get_param_value("deliverable"));
            const std::string number = req.get_param_value("scene");
            // Three digits at most, so std::stoi below can neither fail nor overflow. An empty
            // value is refused separately because find_first_not_of finds nothing wrong in it.
            if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos) {
                throw UsageError("'scene' must be a scene number");
            }
            // The page counts scenes from 1 and the catalogue from 0: "12" gives index 11. Whether
            // the deliverable has that scene is settled in shippedDesign.
            const int32_t index = std::stoi(number) - 1;
            text = services.onWorker("", [&offer, index] { return shippedDesign(offer, index); });
        } else if (from == "user") {
            const std::string name = req.get_param_value("name");
            // Only the form of the name is checked here; looking it up reads the scene trees and
            // so belongs to the worker.
            kvrtool::checkSceneNameForm(name);
            text = services.onWorker("", [name] { return userDesign(name); });
        } else {
            throw UsageError("'from' must be blank, shipped or user");
        }
        sendJson(res, json{{"design", text}});
    }

    void check(const httplib::Request& req, httplib::Response& res) {
        const std::string text = designOf(jsonObject(req.body));
        // Problems are the normal result of this route and come back with status 200; an empty
        // array means the design can be saved.
        const std::string answer =
            services.onWorker("", [&text] { return json{{"problems", problemsJson(checkDesign(text))}}.dump(); });
        res.set_content(answer, "application/json");
    }

    void preview(const httplib::Request& req, httplib::Response& res) {
        const json body = jsonObject(req.body);
        const std::string text = designOf(body);
        StudioSettings settings = services.settingsOf(body);
        const uint32_t field = static_cast<uint32_t>(numberOf(body, "field", 0, 1 << 30, 0));
        // Anything but a JSON true, including a missing member, counts as false instead of being
        // refused.
        const bool full = body.contains("full") && body["full"].is_boolean() && body["full"].get<bool>();
        const std::string name = draftName(textOf(body, "view"));
        // Client address and view together: a newer preview of the same view replaces one still
        // queued, while other clients and views keep theirs.
        const std::string key = "design:" + req.remote_addr + ":" + name;
        PluginShelf* shelf = services.shelf;
        const std::string scratch = services.scratch;
        // Members are copied into locals because [=] would otherwise capture the this pointer and
        // not the values.
        const std::string drafts = this->drafts;
        const auto started = std::chrono::steady_clock::now();
        // Writing and rendering are one task, so no other worker task can replace the draft
        // between the two. The lambda is mutable because it changes its own copy of the settings.
        const std::string png = services.onWorker(key, [=]() mutable {
            // Replaces the view's previous draft. A design with problems throws here, before
            // anything is rendered.
            writeDesign(drafts, name, text, true);
            // Overrides a user scene the page's settings may have named; the prefix must match the
            // tree registered in addDesignRoutes.
            settings.sceneWord = "draft:" + name;
            return previewPng(*shelf, settings, field, full, scratch);
        });
        // Measured from before the task was queued, so waiting for the worker is included.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        res.set_header("X-Render-Milliseconds", std::to_string(static_cast<int>(ms)));
        res.set_content(png, "image/png");
    }

    void save(const httplib::Request& req, httplib::Response& res) {
        const json body = jsonObject(req.body);
        const std::string text = designOf(body);
        const std::string name = textOf(body, "name");
        const bool replace = body.contains("replace") && body["replace"].is_boolean() && body["replace"].get<bool>();
        kvrtool::checkSceneNameForm(name);  // the clash with installed names on the worker, in saveUserDesign
        // The empty key means that no later request takes the place of a queued save, as it could
        // with a preview.
        const std::string answer = services.onWorker("", [&] {
            saveUserDesign(name, text, replace);
            return json{{"saved", name}, {"folder", kvrtool::userScenesDir() + "/" + name},
                        {"command", "kvr render --scene " + name}}
                .dump();
        });
        res.set_content(answer, "application/json");
    }

    // One field from the middle of a user scene, small, for the gallery.
    void thumbnail(const httplib::Request& req, httplib::Response& res) {
        const kvrtool::Offer& offer = offerNamed(req.get_param_value("deliverable"));
        const std::string name = req.get_param_value("name");
        kvrtool::checkSceneNameForm(name);
        PluginShelf* shelf = services.shelf;
        const std::string scratch = services.scratch;
        // The scene's name is part of the key, so a gallery asking for many thumbnails at once
        // does not supersede its own requests; only a repeat for the same scene does.
        const std::string png = services.onWorker("design-thumb:" + req.remote_addr + ":" + name, [=, &offer] {
            StudioSettings settings;
            settings.offer = &offer;
            // Taken inside the task because the shelf may be used on the worker only.
            settings.block = shelf->defaults(offer);
            settings.frames = 12;
            settings.size = "160x128";
            settings.sceneWord = "user:" + name;
            return previewPng(*shelf, settings, 6, true, scratch);
        });
        res.set_content(png, "image/png");
    }

    // The design file as it is shared: checked first, as an import is.
    void exportFile(const httplib::Request& req, httplib::Response& res) {
        const json body = jsonObject(req.body);
        const std::string text = designOf(body);
        std::string name = textOf(body, "name", "design");
        // Checked before use, since the name ends up inside the quoted file name of the header
        // below.
        kvrtool::checkSceneNameForm(name);
        const std::string problems =
            services.onWorker("", [&text] { return problemsJson(checkDesign(text)).dump(); });
        // The worker hands back strings only, so the list crosses as JSON text and is parsed
        // again; "[]" means no problems.
        const json list = json::parse(problems);
        if (!list.empty()) {
            std::string message = "the design cannot be exported:";
            for (const auto& p : list) message += "\n  " + p.get<std::string>();
            throw UsageError(message);
        }
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".json\"");
        // The text goes out exactly as it came in, not encoded anew, so the author's layout and
        // order are kept.
        res.set_content(text, "application/json");
    }

    // A design file from elsewhere: the body is the file, checked as the
    // loaders check it before the page takes it.
    void importFile(const httplib::Request& req, httplib::Response& res) {
        // Unlike the other POST routes, the body is not a JSON object with a "design" member but
        // the design itself.
        const std::string text = req.body;
        if (text.empty()) throw UsageError("the design file is empty");
        const std::string answer = services.onWorker("", [&text] {
            const DesignCheck check = checkDesign(text);
            if (!check.problems.empty()) {
                // Thrown on the worker; guarded turns it into a 400, where the check route would
                // answer with a list.
                std::string message = "the file is not a design that can be used:";
                for (const std::string& p : check.problems) message += "\n  " + p;
                throw UsageError(message);
            }
            return json{{"design", text}}.dump();
        });
        res.set_content(answer, "application/json");
    }
};

}  // namespace

void addDesignRoutes(httplib::Server& server, DesignServices services) {
    // Shared because the handlers outlive this call: each registered lambda holds a reference, and
    // the last one to go frees the object.
    auto routes = std::make_shared<Routes>();
    routes->services = std::move(services);
    // Read from the stored copy, as the parameter has just been moved from.
    routes->drafts = routes->services.scratch + "/drafts";
    std::error_code error;
    // The error is not looked at here: writeDesign creates the directory again for each preview
    // and reports a failure then.
    fs::create_directories(routes->drafts, error);
    kvrtool::addSceneTree("draft", routes->drafts);
    auto route = [routes](void (Routes::*member)(const httplib::Request&, httplib::Response&)) {
        return guarded(routes->services, [routes, member](const httplib::Request& q, httplib::Response& r) { ((*routes).*member)(q, r); });
    };
    server.Get("/api/design/library", route(&Routes::library));
    server.Get("/api/design/open", route(&Routes::open));
    server.Post("/api/design/check", route(&Routes::check));
    server.Get("/api/design/thumb", route(&Routes::thumbnail));
    server.Post("/api/design/preview", route(&Routes::preview));
    server.Post("/api/design/save", route(&Routes::save));
    server.Post("/api/design/export", route(&Routes::exportFile));
    server.Post("/api/design/import", route(&Routes::importFile));
}

}  // namespace kvrstudio
