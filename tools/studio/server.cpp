#include "tools/studio/server.h"

#define CPPHTTPLIB_THREAD_POOL_COUNT 32
#define CPPHTTPLIB_KEEPALIVE_TIMEOUT_SECOND 2
#include <httplib.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/plugin.h"
#include "tools/media/media.h"
#include "tools/render_catalogue.h"
#include "tools/render_errors.h"
#include "tools/render_options.h"
#include "tools/render_settings.h"
#include "tools/studio/assets.h"
#include "tools/studio/panels.h"
#include "tools/studio/studio_render.h"
#include "tools/studio/worker.h"

namespace kvrstudio {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kvrtool::Failure;
using kvrtool::Offer;
using kvrtool::UsageError;

uint64_t parseByteSize(const std::string& text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        return 0;
    }
    std::string unit = text.substr(used);
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (unit == "b") unit.clear();
    if (!unit.empty() && unit.back() == 'b') unit.pop_back();
    int shift = 0;
    if (unit == "k") shift = 10;
    else if (unit == "m") shift = 20;
    else if (unit == "g") shift = 30;
    else if (unit == "t") shift = 40;
    else if (!unit.empty()) return 0;
    if (value > (~0ull >> shift)) return 0;
    return static_cast<uint64_t>(value) << shift;
}

namespace {

// A page request too large for what it asks (only uploads are large).
constexpr size_t kMaxRequestBody = 1 << 20;
constexpr size_t kMaxPresetFile = 64 << 10;
constexpr int kMaxConcurrentUploads = 4;
constexpr size_t kMaxUploads = 200;
constexpr size_t kMaxQueued = 256;

std::string randomId() {
    static std::mutex mutex;
    static std::random_device device;
    static std::mt19937_64 engine(device());
    std::lock_guard<std::mutex> lock(mutex);
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(engine()),
                  static_cast<unsigned long long>(engine()));
    return text;
}

// An uploaded file's name as the page may show it: its last component,
// printable characters only, at most 100 of them.
std::string cleanName(const std::string& name) {
    std::string last = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    std::string out;
    for (unsigned char c : last) {
        if (c >= 0x20 && c != 0x7f && out.size() < 100) out += static_cast<char>(c);
    }
    return out.empty() || out == "." || out == ".." ? std::string("upload") : out;
}

// The extension FFmpeg may need to recognise a picture: letters and
// digits only.
std::string cleanExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string ext;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) || ext.size() >= 8) return "";
        ext += static_cast<char>(std::tolower(c));
    }
    return ext.empty() ? "" : "." + ext;
}

struct Upload {
    std::string path;   // in the studio's directory
    std::string name;   // as the browser named it, cleaned
    std::string tilePpm;  // a binary PPM copy for the texture library, made when first needed
};

struct ExportJob {
    std::atomic<int> phase{0};  // 0 queued, 1 running, 2 done, 3 failed
    std::atomic<uint32_t> done{0}, total{0};
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::string message, file, downloadName, command;
};

struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point last;
};

json errorBody(const std::string& message) { return json{{"error", message}}; }

void sendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, errorBody(message), status);
}

std::string pluginStamp(const Offer& offer) {
    struct stat info{};
    const std::string path = kvrhost::pluginPath(offer.name());
    if (::stat(path.c_str(), &info) != 0) return "0";
    char text[64];
    std::snprintf(text, sizeof text, "%llx-%llx", static_cast<unsigned long long>(info.st_size),
                  static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(info.st_mtim.tv_nsec));
    return text;
}

}  // namespace

struct Studio::State {
    ServerOptions options;
    std::string directory;  // the studio's own temporary directory
    std::string uploads, exports, scratch;
    int port = 0;
    httplib::Server server;
    PluginShelf shelf;  // worker thread only
    std::unique_ptr<Worker> worker;

    std::mutex mutex;  // guards what follows
    std::map<std::string, Upload> uploaded;
    std::vector<std::string> uploadOrder;
    std::map<std::string, std::shared_ptr<ExportJob>> jobs;
    std::set<std::string> thumbsQueued;
    std::map<std::string, std::string> thumbsFailed;  // why, in words
    std::map<std::string, Bucket> buckets;
    std::set<std::string> allowedHosts;
    int uploadsRunning = 0;
    ClipChoice startA, startB;
    json startA_size;  // clip A's size and rate, the export's defaults

    // ---- Checks before any route ------------------------------------------------

    bool hostAllowed(const httplib::Request& req) {
        const std::string host = req.get_header_value("Host");
        return allowedHosts.count(host) != 0;
    }

    bool originAllowed(const httplib::Request& req) {
        if (!req.has_header("Origin")) return true;
        const std::string origin = req.get_header_value("Origin");
        const std::string prefix = "http://";
        return origin.rfind(prefix, 0) == 0 && allowedHosts.count(origin.substr(prefix.size())) != 0;
    }

    bool withinRate(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        const double capacity = options.requestsPerSecond * 4;
        auto [it, fresh] = buckets.try_emplace(req.remote_addr);
        Bucket& bucket = it->second;
        if (fresh) {
            bucket.tokens = capacity;
        } else {
            const double seconds = std::chrono::duration<double>(now - bucket.last).count();
            bucket.tokens = std::min(capacity, bucket.tokens + seconds * options.requestsPerSecond);
        }
        bucket.last = now;
        if (bucket.tokens < 1) return false;
        bucket.tokens -= 1;
        return true;
    }

    httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
        if (!hostAllowed(req)) {
            sendError(res, 403, "this studio answers only requests for its own address");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && !originAllowed(req)) {
            sendError(res, 403, "requests from other pages are not accepted");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!withinRate(req)) {
            res.set_header("Retry-After", "1");
            sendError(res, 429, "too many requests; try again in a moment");
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool upload = req.path == "/api/upload" || req.path == "/api/preset/load";
        if (req.path == "/api/upload") {
            const std::string length = req.get_header_value("Content-Length");
            if (!length.empty() && (length.size() > 19 || std::stoull("0" + length) > options.uploadLimit)) {
                sendError(res, 413, "the file is larger than the upload limit of " + std::to_string(options.uploadLimit) +
                                        " bytes");
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (!upload) {
            const std::string length = req.get_header_value("Content-Length");
            if (req.has_header("Transfer-Encoding") ||
                (!length.empty() && (length.size() > 9 || std::stoull("0" + length) > kMaxRequestBody))) {
                sendError(res, 413, "the request is too large");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // ---- Reading the page's requests -----------------------------------------------

    static json bodyOf(const httplib::Request& req) {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) throw UsageError("the request is not a JSON object");
        return body;
    }

    static std::string text(const json& body, const char* key, const std::string& fallback = "") {
        if (!body.contains(key)) return fallback;
        if (!body[key].is_string()) throw UsageError(std::string("'") + key + "' must be text");
        return body[key].get<std::string>();
    }

    static int64_t number(const json& body, const char* key, int64_t low, int64_t high, int64_t fallback) {
        if (!body.contains(key)) return fallback;
        if (!body[key].is_number_integer()) throw UsageError(std::string("'") + key + "' must be a whole number");
        const int64_t v = body[key].get<int64_t>();
        if (v < low || v > high) {
            throw UsageError(std::string("'") + key + "' must be from " + std::to_string(low) + " to " +
                             std::to_string(high));
        }
        return v;
    }

    static const Offer& offerOf(const std::string& name) {
        const Offer* offer = kvrtool::findOffer(name);
        if (offer == nullptr) throw UsageError("unknown deliverable '" + name + "' (known: " + kvrtool::offerNames() + ")");
        return *offer;
    }

    static std::vector<uint8_t> blockOf(const json& body, const Offer& offer) {
        std::vector<uint8_t> block;
        if (!fromHex(text(body, "block"), block) || block.size() != offer.params->settings.size) {
            throw UsageError(std::string("the settings block must be ") + std::to_string(offer.params->settings.size) +
                             " bytes in hexadecimal for " + offer.name());
        }
        return block;
    }

    // A clip the page names: a built-in pattern or one of the uploads.
    ClipChoice clipOf(const std::string& word, const char* which) {
        if (word.rfind("pattern:", 0) == 0) {
            for (const std::string& name : kvrmedia::patternNames()) {
                if (word == "pattern:" + name) return {word, word};
            }
            throw UsageError(std::string(which) + ": no pattern '" + word.substr(8) + "'");
        }
        if (word.rfind("upload:", 0) == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = uploaded.find(word.substr(7));
            if (it != uploaded.end()) return {it->second.path, it->second.name};
            throw UsageError(std::string(which) + ": that uploaded file is no longer here; upload it again");
        }
        if (word == "start:a") return startA;
        if (word == "start:b") return startB;
        throw UsageError(std::string(which) + ": give a pattern or an uploaded file");
    }

    StudioSettings settingsOf(const json& body) {
        StudioSettings s;
        s.offer = &offerOf(text(body, "deliverable", "KVR9"));
        s.block = blockOf(body, *s.offer);
        s.quality = static_cast<uint32_t>(number(body, "quality", 0, s.offer->qualityCount - 1, 1));
        s.a = clipOf(text(body, "a", "start:a"), "clip A");
        s.b = clipOf(text(body, "b", "start:b"), "clip B");
        if (body.contains("tile") && !text(body, "tile").empty()) s.tile = clipOf(text(body, "tile"), "the tile picture");
        if (body.contains("background") && !text(body, "background").empty()) {
            s.background = clipOf(text(body, "background"), "the background clip");
        }
        s.frames = static_cast<uint32_t>(number(body, "frames", 1, 100000, 25));
        s.fps = text(body, "fps", "25");
        if (!std::regex_match(s.fps, std::regex("[0-9]{1,4}(\\.[0-9]{1,6})?"))) {
            throw UsageError("the frame rate must be a number such as 25 or 29.97");
        }
        s.size = text(body, "size", "720x576");
        if (!std::regex_match(s.size, std::regex("[0-9]{1,4}x[0-9]{1,4}"))) {
            throw UsageError("the size must be a width and a height such as 720x576");
        }
        kvrtool::parseSize(s.size);
        s.fields = text(body, "fields", "progressive");
        if (s.fields != "progressive" && s.fields != "tff" && s.fields != "bff") {
            throw UsageError("the field order must be progressive, tff or bff");
        }
        s.format = text(body, "format", "mp4");
        if (s.format != "mp4" && s.format != "mkv" && s.format != "mov" && s.format != "png") {
            throw UsageError("the output format must be mp4, mkv, mov or png");
        }
        return s;
    }

    // Runs `body` on the worker and answers with what it gives, or with
    // the failure in words.
    template <class R>
    R onWorker(Priority priority, const std::string& key, std::function<R()> body) {
        if (worker->pending() >= kMaxQueued) throw Failure("the studio is busy; try again in a moment");
        return valueOf(worker->submit<R>(priority, key, std::move(body)).get());
    }

    json panelsJson(const Offer& offer, const PanelState& panels) {
        json body{{"block", toHex(panels.block)}, {"scene", panels.scene}, {"settings", panels.settings},
                  {"notes", panels.notes}};
        // What the background button opens: 0 a colour, 1 a tile, 2 a clip.
        body["backgroundKind"] = offer.background
                                     ? static_cast<int64_t>(kvrtool::readBlockWord(offer, panels.block.data(),
                                                                                   static_cast<uint32_t>(panels.block.size()),
                                                                                   "backgroundKind")
                                                                .value_or(0))
                                     : -1;
        return body;
    }

    // ---- Routes ---------------------------------------------------------------------------

    void info(const httplib::Request&, httplib::Response& res) {
        json offers = json::array();
        for (const Offer& offer : kvrtool::offers()) {
            json quality = json::array();
            for (const kvrtool::NamedValue& q : kvrtool::qualityWords(offer)) {
                quality.push_back(json{{"word", q.word}, {"meaning", q.meaning}});
            }
            offers.push_back(json{{"name", offer.name()}, {"scenes", offer.sceneCount()},
                                  {"twoScenes", offer.twoScenes}, {"quality", quality},
                                  {"background", offer.background}});
        }
        json patterns = json::array();
        for (const std::string& name : kvrmedia::patternNames()) patterns.push_back("pattern:" + name);
        json start = json::object();
        start["a"] = startA.source.rfind("pattern:", 0) == 0 ? startA.source : "start:a";
        start["b"] = startB.source.rfind("pattern:", 0) == 0 ? startB.source : "start:b";
        start["aName"] = startA.shown;
        start["size"] = startA_size;
        start["bName"] = startB.shown;
        sendJson(res, json{{"deliverables", offers}, {"patterns", patterns}, {"start", start},
                           {"uploadLimit", options.uploadLimit}});
    }

    void deliverable(const httplib::Request& req, httplib::Response& res) {
        const Offer& offer = offerOf(req.get_param_value("name"));
        const PanelState panels = onWorker<PanelState>(Priority::interactive, "", [this, &offer] {
            return describePanels(shelf, offer, shelf.defaults(offer));
        });
        json body = panelsJson(offer, panels);
        body["name"] = offer.name();
        json names = json::array();
        for (int i = 0; i < offer.sceneCount(); ++i) names.push_back(kvrtool::sceneName(offer, i));
        body["sceneNames"] = names;
        body["quality"] = 1;
        sendJson(res, body);
    }

    void panel(const httplib::Request& req, httplib::Response& res) {
        const json body = bodyOf(req);
        const Offer& offer = offerOf(text(body, "deliverable"));
        const std::vector<uint8_t> block = blockOf(body, offer);
        const std::string which = text(body, "panel", "settings");
        if (which != "scene" && which != "settings") throw UsageError("the panel must be 'scene' or 'settings'");
        PanelChange change;
        if (body.contains("change")) {
            const json& c = body["change"];
            if (!c.is_object()) throw UsageError("'change' must be an object");
            const std::string kind = text(c, "kind");
            change.element = static_cast<int>(number(c, "element", 0, 1000, -1));
            if (kind == "choose") {
                change.kind = PanelChange::choose;
                change.value = static_cast<int32_t>(number(c, "value", -1000000, 1000000, 0));
            } else if (kind == "colour" || kind == "press") {
                change.kind = kind == "colour" ? PanelChange::pickColour : PanelChange::press;
                if (c.contains("colour")) change.colour = kvrtool::parseColour("colour", text(c, "colour"));
                if (kind == "colour" && !c.contains("colour")) throw UsageError("a colour change needs a colour");
                if (c.contains("tile")) change.tilePath = tilePicture(text(c, "tile"));
                if (c.contains("hostScene")) change.hostScene = c["hostScene"].is_boolean() && c["hostScene"].get<bool>();
            } else {
                throw UsageError("a change is 'choose', 'colour' or 'press'");
            }
        }
        const PanelKind kind = which == "scene" ? PanelKind::scene : PanelKind::settings;
        const PanelState panels = onWorker<PanelState>(Priority::interactive, "", [this, &offer, &block, kind, &change] {
            return applyChange(shelf, offer, block, kind, change);
        });
        sendJson(res, panelsJson(offer, panels));
    }

    // The binary PPM copy of an uploaded picture for the texture library.
    std::string tilePicture(const std::string& word) {
        if (word.rfind("upload:", 0) != 0) throw UsageError("the tile picture must be an uploaded picture");
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = uploaded.find(word.substr(7));
            if (it == uploaded.end()) throw UsageError("that uploaded picture is no longer here; upload it again");
            if (!it->second.tilePpm.empty()) return it->second.tilePpm;
            path = it->second.path;
        }
        kvrmedia::RgbFrame picture;
        try {
            std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(path);
            picture = clip->frame(0, clip->width(), clip->height());
        } catch (const kvrmedia::MediaError& e) {
            throw Failure("the picture cannot be read: " + kvrtool::mediaReason(e.what(), path));
        }
        const std::string ppm = uploads + "/" + randomId().substr(0, 12) + ".ppm";
        if (ppm.size() >= 112) throw Failure("the studio's directory name is too long for the texture library");
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
        if (!out) throw Failure("cannot write the tile picture's copy");
        std::lock_guard<std::mutex> lock(mutex);
        auto it = uploaded.find(word.substr(7));
        if (it != uploaded.end()) it->second.tilePpm = ppm;
        return ppm;
    }

    void preview(const httplib::Request& req, httplib::Response& res) {
        const json body = bodyOf(req);
        const StudioSettings settings = settingsOf(body);
        const uint32_t field = static_cast<uint32_t>(number(body, "field", 0, 1 << 30, 0));
        const bool full = body.contains("full") && body["full"].is_boolean() && body["full"].get<bool>();
        std::string view = text(body, "view");
        if (view.size() > 64) view.resize(64);
        const std::string key = view.empty() ? "" : "preview:" + req.remote_addr + ":" + view;
        const auto started = std::chrono::steady_clock::now();
        const std::string png = onWorker<std::string>(Priority::interactive, key, [this, settings, field, full] {
            return previewPng(shelf, settings, field, full, scratch);
        });
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        res.set_header("X-Render-Milliseconds", std::to_string(static_cast<int>(ms)));
        res.set_content(png, "image/png");
    }

    void command(const httplib::Request& req, httplib::Response& res) {
        const StudioSettings settings = settingsOf(bodyOf(req));
        const std::string output = settings.format == "png" ? "frames/" : "transition." + settings.format;
        const Command c = onWorker<Command>(Priority::interactive, "", [this, settings, output] {
            return commandFor(shelf, settings, "", output, scratch + "/command.preset");
        });
        std::string line = c.shown + " -o " + shellQuoted(output);
        sendJson(res, json{{"command", line}, {"preset", c.presetName}});
    }

    void startExport(const httplib::Request& req, httplib::Response& res) {
        const StudioSettings settings = settingsOf(bodyOf(req));
        auto job = std::make_shared<ExportJob>();
        const std::string id = randomId();
        {
            std::lock_guard<std::mutex> lock(mutex);
            size_t active = 0;
            for (const auto& [key, j] : jobs) active += j->phase < 2 ? 1 : 0;
            if (active >= 8) throw Failure("eight exports are waiting already; let them finish first");
            jobs[id] = job;
        }
        const std::string directory = exports + "/" + id;
        worker->post(Priority::exporting, [this, job, settings, directory] {
            job->phase = 1;
            std::shared_ptr<ExportRun> run;
            try {
                if (job->cancel) throw Failure("the export was cancelled");
                run = std::make_shared<ExportRun>(shelf, settings, directory);
                job->total = run->total();
            } catch (const std::exception& e) {
                failExport(job, directory, e.what());
                return;
            }
            continueExport(job, run, directory);
        });
        sendJson(res, json{{"job", id}}, 202);
    }

    // One step of an export on the worker, then the next one queued behind
    // whatever the pages asked for meanwhile.
    static constexpr uint32_t kExportStep = 12;

    void continueExport(const std::shared_ptr<ExportJob>& job, const std::shared_ptr<ExportRun>& run,
                        const std::string& directory) {
        try {
            if (run->step(kExportStep, job->cancel)) {
                job->done = run->done();
                worker->post(Priority::exporting, [this, job, run, directory] { continueExport(job, run, directory); });
                return;
            }
            job->done = run->done();
            const ExportResult result = run->finish();
            // The page is told the file's name, not where the studio keeps it.
            std::string summary = result.summary;
            for (size_t at; (at = summary.find(directory + "/")) != std::string::npos;) {
                summary.erase(at, directory.size() + 1);
            }
            std::lock_guard<std::mutex> lock(job->mutex);
            job->file = result.file;
            job->downloadName = fs::path(result.file).filename().string();
            job->message = "wrote " + summary;
            job->phase = 2;
        } catch (const std::exception& e) {
            failExport(job, directory, e.what());
        }
    }

    static void failExport(const std::shared_ptr<ExportJob>& job, const std::string& directory,
                           const std::string& message) {
        std::error_code error;
        fs::remove_all(directory, error);
        std::lock_guard<std::mutex> lock(job->mutex);
        job->message = message;
        job->phase = 3;
    }

    std::shared_ptr<ExportJob> jobOf(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = jobs.find(req.matches[1].str());
        if (it == jobs.end()) throw UsageError("no such export");
        return it->second;
    }

    void jobStatus(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<ExportJob> job = jobOf(req);
        static const char* const phases[] = {"queued", "running", "done", "failed"};
        std::lock_guard<std::mutex> lock(job->mutex);
        json body{{"state", phases[job->phase.load()]}, {"done", job->done.load()}, {"total", job->total.load()},
                  {"message", job->message}};
        if (job->phase == 2) {
            body["download"] = "/api/jobs/" + req.matches[1].str() + "/download";
            body["name"] = job->downloadName;
        }
        sendJson(res, body);
    }

    void jobCancel(const httplib::Request& req, httplib::Response& res) {
        jobOf(req)->cancel = true;
        sendJson(res, json{{"cancelled", true}});
    }

    void jobDownload(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<ExportJob> job = jobOf(req);
        std::string file, name;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            if (job->phase != 2) throw UsageError("the export is not finished");
            file = job->file;
            name = job->downloadName;
        }
        serveFile(res, file, name);
    }

    static void serveFile(httplib::Response& res, const std::string& file, const std::string& name) {
        std::error_code error;
        const uint64_t size = fs::file_size(file, error);
        if (error) throw Failure("the file is gone");
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        const std::string ext = fs::path(file).extension().string();
        const char* type = ext == ".mp4" ? "video/mp4" : ext == ".mov" ? "video/quicktime"
                           : ext == ".mkv" ? "video/x-matroska" : ext == ".tar" ? "application/x-tar"
                                                                  : "application/octet-stream";
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content_provider(
            static_cast<size_t>(size), type,
            [in](size_t offset, size_t length, httplib::DataSink& sink) {
                std::vector<char> buffer(std::min<size_t>(length, 1 << 16));
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                if (in->gcount() <= 0) return false;
                sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
                return true;
            });
    }

    void thumbnail(const httplib::Request& req, httplib::Response& res) {
        const Offer& offer = offerOf(req.get_param_value("deliverable"));
        const std::string sceneText = req.get_param_value("scene");
        if (!std::regex_match(sceneText, std::regex("[0-9]{1,3}")) || std::stoi(sceneText) >= offer.sceneCount()) {
            throw UsageError(std::string(offer.name()) + " has scenes 0 to " + std::to_string(offer.sceneCount() - 1));
        }
        const int scene = std::stoi(sceneText);
        const std::string path = options.cacheDirectory + "/" + offer.name() + "-" + std::to_string(scene) + "-" +
                                 pluginStamp(offer) + "-" + std::to_string(kThumbWidth) + "x" +
                                 std::to_string(kThumbHeight) + "x" + std::to_string(kThumbFrames) + ".png";
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            res.set_header("Cache-Control", "max-age=3600");
            res.set_content(bytes.str(), "image/png");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto failed = thumbsFailed.find(path);
            if (failed != thumbsFailed.end()) throw Failure(failed->second);
            if (!thumbsQueued.insert(path).second) {
                sendJson(res, json{{"pending", true}, {"frames", kThumbFrames}}, 202);
                return;
            }
        }
        worker->post(Priority::gallery, [this, &offer, scene, path] {
            try {
                std::error_code error;
                fs::create_directories(options.cacheDirectory, error);
                renderThumbnail(offer, scene, path);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kvr studio: the gallery picture of %s scene %d: %s\n", offer.name(), scene + 1,
                             e.what());
                std::lock_guard<std::mutex> lock(mutex);
                thumbsFailed[path] = e.what();
            }
            std::lock_guard<std::mutex> lock(mutex);
            thumbsQueued.erase(path);
        });
        sendJson(res, json{{"pending", true}, {"frames", kThumbFrames}}, 202);
    }

    // The body goes straight into a file of the studio's directory, counted
    // against the limit; a clip is then opened once to see that it decodes.
    void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (uploadsRunning >= kMaxConcurrentUploads) throw Failure("four uploads are running; wait for them");
            ++uploadsRunning;
        }
        struct Release {
            State* s;
            ~Release() {
                std::lock_guard<std::mutex> lock(s->mutex);
                --s->uploadsRunning;
            }
        } release{this};
        const std::string name = cleanName(req.get_param_value("name"));
        const std::string id = randomId();
        const std::string path = uploads + "/" + id + cleanExtension(name);
        uint64_t written = 0;
        bool tooLarge = false;
        {
            std::ofstream out(path, std::ios::binary);
            if (!out) throw Failure("cannot store the upload");
            reader([&](const char* data, size_t length) {
                written += length;
                if (written > options.uploadLimit) {
                    tooLarge = true;
                    return false;
                }
                out.write(data, static_cast<std::streamsize>(length));
                return static_cast<bool>(out);
            });
            out.close();
            if (!tooLarge && !out) {
                std::error_code error;
                fs::remove(path, error);
                throw Failure("cannot store the upload (is the disk full?)");
            }
        }
        std::error_code error;
        if (tooLarge) {
            fs::remove(path, error);
            sendError(res, 413, "the file is larger than the upload limit of " + std::to_string(options.uploadLimit) + " bytes");
            return;
        }
        if (written == 0) {
            fs::remove(path, error);
            throw UsageError("the upload is empty");
        }
        json body{{"id", "upload:" + id}, {"name", name}, {"bytes", written}};
        try {
            std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(path);
            clip->frame(0, std::min(clip->width(), 64), std::min(clip->height(), 64));  // it decodes
            body["width"] = clip->width();
            body["height"] = clip->height();
            body["frameRate"] = clip->frameRate();
            body["frames"] = clip->frameCount();
        } catch (const kvrmedia::MediaError& e) {
            fs::remove(path, error);
            throw Failure(name + " cannot be decoded: " + kvrtool::mediaReason(e.what(), path));
        }
        std::lock_guard<std::mutex> lock(mutex);
        uploaded[id] = Upload{path, name, ""};
        uploadOrder.push_back(id);
        while (uploadOrder.size() > kMaxUploads) {
            auto old = uploaded.find(uploadOrder.front());
            if (old != uploaded.end()) {
                fs::remove(old->second.path, error);
                if (!old->second.tilePpm.empty()) fs::remove(old->second.tilePpm, error);
                uploaded.erase(old);
            }
            uploadOrder.erase(uploadOrder.begin());
        }
        sendJson(res, body);
    }

    void presetSave(const httplib::Request& req, httplib::Response& res) {
        const json body = bodyOf(req);
        const Offer& offer = offerOf(text(body, "deliverable"));
        const std::vector<uint8_t> block = blockOf(body, offer);
        const std::string path = scratch + "/" + randomId() + ".preset";
        onWorker<int>(Priority::interactive, "", [this, &offer, &block, &path] {
            savePresetFile(shelf, offer, block, path);
            return 0;
        });
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::error_code error;
        fs::remove(path, error);
        if (!in || bytes.str().size() != block.size()) {
            throw Failure(std::string(offer.name()) + " did not write the preset");
        }
        res.set_header("Content-Disposition",
                       std::string("attachment; filename=\"studio-") + offer.name() + ".preset\"");
        res.set_content(bytes.str(), "application/octet-stream");
    }

    void presetLoad(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        const Offer& offer = offerOf(req.get_param_value("deliverable"));
        std::vector<uint8_t> block;
        if (!fromHex(req.get_param_value("block"), block) || block.size() != offer.params->settings.size) {
            throw UsageError("the settings block does not fit " + std::string(offer.name()));
        }
        std::string bytes;
        bool tooLarge = false;
        reader([&](const char* data, size_t length) {
            if (bytes.size() + length > kMaxPresetFile) {
                tooLarge = true;
                return false;
            }
            bytes.append(data, length);
            return true;
        });
        if (tooLarge) {
            sendError(res, 413, "a preset file is a few hundred bytes; this one is far larger");
            return;
        }
        if (bytes.size() != block.size()) {
            throw UsageError("the preset has " + std::to_string(bytes.size()) + " bytes; " + offer.name() +
                             "'s settings block has " + std::to_string(block.size()));
        }
        const std::string path = scratch + "/" + randomId() + ".preset";
        {
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const PanelState panels = onWorker<PanelState>(Priority::interactive, "", [this, &offer, &block, &path] {
            const std::vector<uint8_t> loaded = loadPresetFile(shelf, offer, block, path);
            return describePanels(shelf, offer, loaded);
        });
        std::error_code error;
        fs::remove(path, error);
        sendJson(res, panelsJson(offer, panels));
    }

    void asset(const httplib::Request& req, httplib::Response& res) {
        const Asset* a = findAsset(req.path == "/" ? "/index.html" : req.path);
        if (a == nullptr) {
            sendError(res, 404, "no such page");
            return;
        }
        if (req.path == "/" || req.path == "/index.html") {
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' blob: data:; media-src 'self' blob:; "
                           "frame-ancestors 'none'");
        }
        res.set_content(std::string(a->data, a->size), a->type);
    }
};

namespace {

// Wraps a route so that whatever it throws becomes an answer in words.
template <class Handler>
auto guarded(Handler handler) {
    return [handler](const httplib::Request& req, httplib::Response& res) {
        try {
            handler(req, res);
        } catch (const Superseded& e) {
            sendError(res, 409, e.what());
        } catch (const UsageError& e) {
            sendError(res, 400, e.what());
        } catch (const Failure& e) {
            sendError(res, 422, e.what());
        } catch (const kvrmedia::MediaError& e) {
            sendError(res, 422, e.what());
        } catch (const std::exception& e) {
            sendError(res, 500, e.what());
        }
    };
}

template <class Handler>
auto guardedReader(Handler handler) {
    return [handler](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        try {
            handler(req, res, reader);
        } catch (const UsageError& e) {
            sendError(res, 400, e.what());
        } catch (const Failure& e) {
            sendError(res, 422, e.what());
        } catch (const std::exception& e) {
            sendError(res, 500, e.what());
        }
    };
}

}  // namespace

Studio::Studio(ServerOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    kvrtool::exportDataRoot();
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "kvr-studio-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
        throw Failure(std::string("cannot create the studio's temporary directory: ") + std::strerror(errno));
    }
    s.directory = pattern;
    s.uploads = s.directory + "/uploads";
    s.exports = s.directory + "/exports";
    s.scratch = s.directory + "/scratch";
    for (const std::string& d : {s.uploads, s.exports, s.scratch}) fs::create_directories(d, error);
    auto start = [](const std::string& word) {
        if (word.rfind("pattern:", 0) == 0) {
            kvrtool::openInput(word);  // a UsageError for an unknown pattern
            return ClipChoice{word, word};
        }
        kvrtool::openInput(word);  // a Failure naming a file that cannot be read
        std::error_code e;
        return ClipChoice{fs::absolute(word, e).string(), word};
    };
    try {
        s.startA = start(s.options.clipA);
        s.startB = start(s.options.clipB);
        const kvrtool::ClipInput a = kvrtool::openInput(s.startA.source);
        s.startA_size = json{{"width", a.clip->width()}, {"height", a.clip->height()}, {"frameRate", a.clip->frameRate()}};
    } catch (...) {
        fs::remove_all(s.directory, error);
        throw;
    }
    s.worker = std::make_unique<Worker>();

    httplib::Server& server = s.server;
    server.set_payload_max_length(static_cast<size_t>(s.options.uploadLimit));
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    server.set_keep_alive_max_count(100);
    server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) { return s.screen(req, res); });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "the request could not be handled");
    });
    server.Get("/api/info", guarded([&s](const auto& q, auto& r) { s.info(q, r); }));
    server.Get("/api/deliverable", guarded([&s](const auto& q, auto& r) { s.deliverable(q, r); }));
    server.Post("/api/panel", guarded([&s](const auto& q, auto& r) { s.panel(q, r); }));
    server.Post("/api/preview", guarded([&s](const auto& q, auto& r) { s.preview(q, r); }));
    server.Post("/api/command", guarded([&s](const auto& q, auto& r) { s.command(q, r); }));
    server.Post("/api/export", guarded([&s](const auto& q, auto& r) { s.startExport(q, r); }));
    server.Get(R"(/api/jobs/([0-9a-f]{32}))", guarded([&s](const auto& q, auto& r) { s.jobStatus(q, r); }));
    server.Post(R"(/api/jobs/([0-9a-f]{32})/cancel)", guarded([&s](const auto& q, auto& r) { s.jobCancel(q, r); }));
    server.Get(R"(/api/jobs/([0-9a-f]{32})/download)", guarded([&s](const auto& q, auto& r) { s.jobDownload(q, r); }));
    server.Get("/api/thumb", guarded([&s](const auto& q, auto& r) { s.thumbnail(q, r); }));
    server.Post("/api/upload", guardedReader([&s](const auto& q, auto& r, const auto& c) { s.upload(q, r, c); }));
    server.Post("/api/preset/save", guarded([&s](const auto& q, auto& r) { s.presetSave(q, r); }));
    server.Post("/api/preset/load", guardedReader([&s](const auto& q, auto& r, const auto& c) { s.presetLoad(q, r, c); }));
    server.Get(R"(/[a-z]*(\.[a-z]+)?)", guarded([&s](const auto& q, auto& r) { s.asset(q, r); }));
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            const std::string message = res.status == 404 ? "no such page" : "the request could not be handled";
            res.set_content(errorBody(message).dump(), "application/json");
        }
    });
}

Studio::~Studio() {
    State& s = *state_;
    s.server.stop();
    s.worker.reset();  // the running task finishes; the rest are dropped
    std::error_code error;
    fs::remove_all(s.directory, error);
}

int Studio::bind() {
    State& s = *state_;
    const bool ok = s.options.port == 0 ? (s.port = s.server.bind_to_any_port(s.options.listen)) > 0
                                        : s.server.bind_to_port(s.options.listen, s.options.port);
    if (!ok) {
        throw Failure("cannot listen on " + s.options.listen +
                      (s.options.port == 0 ? std::string() : ":" + std::to_string(s.options.port)) + ": " +
                      std::strerror(errno));
    }
    if (s.options.port != 0) s.port = s.options.port;
    const std::string port = ":" + std::to_string(s.port);
    auto allow = [&](const std::string& host) {
        s.allowedHosts.insert(host + port);
        if (s.port == 80) s.allowedHosts.insert(host);
    };
    allow(s.options.listen.find(':') != std::string::npos ? "[" + s.options.listen + "]" : s.options.listen);
    allow("127.0.0.1");
    allow("localhost");
    allow("[::1]");
    for (const std::string& name : s.options.hostNames) allow(name);
    return s.port;
}

bool Studio::run() { return state_->server.listen_after_bind(); }

void Studio::stop() { state_->server.stop(); }

std::vector<std::string> Studio::allowedHosts() const {
    return std::vector<std::string>(state_->allowedHosts.begin(), state_->allowedHosts.end());
}

std::string Studio::url() const {
    const State& s = *state_;
    std::string host = s.options.listen == "0.0.0.0" || s.options.listen == "::" ? "127.0.0.1" : s.options.listen;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(s.port) + "/";
}

const std::string& Studio::temporaryDirectory() const { return state_->directory; }

}  // namespace kvrstudio
