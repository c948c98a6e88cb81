/*
 * Serves the studio's page and its JSON routes over HTTP and turns requests into previews,
 * exports, gallery pictures and presets. Each request passes screen(), then a guarded route reads
 * its input on a server thread and, where plug-ins are needed, hands a closure to the one worker
 * thread. Short work is waited for. Exports and gallery pictures are posted, and the page asks
 * again for their outcome. The maps, queues and counters shared by these threads sit behind
 * State::mutex, while the plug-in shelf is touched on the worker only. The calls go constructor,
 * bind(), run(), stop(), destructor, and the temporary directory lives from the first to the last.
 */
#include "tools/studio/server.h"

#include <httplib.h>

#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/plugin.h"
#include "tools/media/media.h"
#include "tools/job/catalogue.h"
#include "tools/job/command_errors.h"
#include "tools/job/files.h"
#include "tools/job/options.h"
#include "tools/job/picture_size.h"
#include "tools/job/settings.h"
#include "tools/studio/assets.h"
#include "tools/studio/clip_cache.h"
#include "tools/studio/connection_watch.h"
#include "tools/studio/design_routes.h"
#include "tools/studio/page_settings.h"
#include "tools/studio/panels.h"
#include "tools/studio/preset_check.h"
#include "tools/studio/request_screen.h"
#include "tools/studio/studio_render.h"
#include "tools/studio/uploads.h"
#include "tools/studio/worker.h"

namespace kvrstudio {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kvrtool::Failure;
using kvrtool::Offer;
using kvrtool::UsageError;

namespace {

// A page request too large for what it asks (only uploads are large).
constexpr size_t kMaxRequestBody = 1 << 20;
// In bytes, 65536. presetLoad() counts against it while reading, because screen() exempts that
// route from the general body limit.
constexpr size_t kMaxPresetFile = 64 << 10;
// The refusal in upload() spells this number out as a word, so the two change together.
constexpr int kMaxConcurrentUploads = 4;
constexpr size_t kMaxUploads = 200;
// Tested in onWorker() only: export steps and gallery pictures are posted without this check, and
// exports have their own bound below.
constexpr size_t kMaxQueued = 256;
constexpr size_t kMaxExports = 8;  // running and waiting
// The library's threads: each open connection holds one while it lasts,
// so there are more than the connections of a few pages (a browser opens
// six to a server), and every client's connections are bounded below it.
constexpr size_t kServerThreads = 48;

// One export, held through shared_ptr by the job table, the waiting queue and the worker's
// closures, so it outlives whichever lets go first. The atomics are read without a lock; the
// strings at the end need the job's mutex. The final phase is set under that same mutex after the
// strings, so a reader who holds it and sees phase 2 also sees the file's name.
struct ExportJob {
    // The number indexes the phase names in jobStatus(), and startExport() counts everything below
    // 2 as active, so a new phase has to fit both.
    std::atomic<int> phase{0};  // 0 queued, 1 running, 2 done, 3 failed, 4 cancelled
    std::atomic<uint32_t> done{0}, total{0};
    std::atomic<bool> cancel{false};
    // Set together with `cancel`, so the job ends as cancelled while its message can still tell a
    // closed page from a pressed button.
    std::atomic<bool> abandoned{false};  // its page stopped asking after it
    // startExport() sets it and every status request renews it; pageGone() compares it with the
    // present.
    std::atomic<int64_t> lastAsked{0};   // steady clock, milliseconds: the page's last look
    uint64_t pixels = 0;                 // of a frame: its share of the memory bound
    StudioSettings settings;
    std::string directory;
    std::mutex mutex;
    std::string message, file, downloadName;
};

// The steady clock does not jump when the system's time is changed, which would otherwise make
// every waiting page look gone.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Bytes of the files below `directory`.
uint64_t bytesBelow(const std::string& directory) {
    // The directory is walked anew on each call, so the sum needs no bookkeeping when files come
    // and go, but the cost grows with their number. Callers use it once per upload or export step,
    // not per chunk of data.
    uint64_t total = 0;
    std::error_code error;
    // The error_code forms keep a folder that disappears during the walk from throwing; an error
    // ends the loop and the sum so far is returned.
    for (fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code e;
        if (it->is_regular_file(e)) total += it->file_size(e);
    }
    return total;
}

// Every refusal has this one shape, an object with an "error" text, so the page can read any
// failure the same way.
json errorBody(const std::string& message) { return json{{"error", message}}; }

void sendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, errorBody(message), status);
}

// Size and modification time in nanoseconds, both in hex, as part of a gallery picture's file
// name: a rebuilt plug-in gets new names and so new pictures. 4096 bytes changed one second after
// the epoch give "1000-3b9aca00". A file that cannot be examined gives "0".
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

// Everything the routes share. Server threads run the route methods and the worker runs the
// closures they pass on, often at the same time. State::mutex and a job's own mutex are never held
// together here: each method closes one scope before it opens the other, which rules out a
// deadlock between them. Keep it so when adding code.
struct Studio::State {
    ServerOptions options;
    std::string directory;  // the studio's own temporary directory
    std::string uploads, exports, scratch;
    int port = 0;
    httplib::Server server;
    // Null until bind() knows the port, which is why each use tests it first.
    std::unique_ptr<ConnectionWatch> watch;  // from bind()
    PluginShelf shelf;  // worker thread only
    std::unique_ptr<ClipCache> clips;  // the previews' clips and frames
    std::unique_ptr<Worker> worker;

    std::unique_ptr<UploadStore> uploaded;
    std::unique_ptr<RateLimiter> rates;
    std::set<std::string> allowedHosts;  // written before serving, then only read
    // `source` is what gets opened, `shown` is the word the user gave; the page is told only the
    // second for a file.
    ClipChoice startA, startB;
    json startSize;  // clip A's size and rate, the export's defaults

    // onWorker() reads it without a lock. startExport() reads it under the mutex, so a job is
    // either refused or already in `jobs` when beginStopping() goes through them to cancel.
    std::atomic<bool> stopping{false};  // no new work once set

    std::mutex mutex;  // guards what follows
    // Entries stay after a job has ended, so its state and its download can still be asked for by
    // id.
    std::map<std::string, std::shared_ptr<ExportJob>> jobs;
    std::deque<std::shared_ptr<ExportJob>> waitingExports;  // in the order they came
    // Counts from admission in admitExports() to exportEnded(), so it includes jobs whose first
    // step is still queued on the worker.
    int exportsRunning = 0;
    uint64_t pixelsRunning = 0;
    // Paths of gallery pictures queued or being drawn; a second request for one of them gets
    // "pending" and no second job.
    std::set<std::string> thumbsQueued;
    // A path found here is not drawn again: each later request gets the recorded reason. A changed
    // plug-in leads to another path and so to a new attempt.
    std::map<std::string, std::string> thumbsFailed;  // why, in words
    int uploadsRunning = 0;
    std::mutex decodeCheck;  // one upload's decoding check at a time

    // ---- Checks before any route ------------------------------------------------

    httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
        // The order of the three checks matters: a request with a foreign Host or Origin is
        // refused before the rate is counted, so it takes nothing from the allowance of the client
        // it came from.
        if (!hostAllowed(allowedHosts, req.get_header_value("Host"))) {
            sendError(res, 403, "this studio answers only requests for its own address");
            return httplib::Server::HandlerResponse::Handled;
        }
        // GET and HEAD pass without an Origin check, so a route that starts, stores or cancels
        // something for a page belongs under POST, as the export and upload routes do.
        if (req.method != "GET" && req.method != "HEAD" &&
            !originAllowed(allowedHosts, req.has_header("Origin"), req.get_header_value("Origin"))) {
            sendError(res, 403, "requests from other pages are not accepted");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The key is the address without the port, so all pages and connections of one machine
        // draw on the same allowance.
        if (!rates->allow(req.remote_addr, RateLimiter::Clock::now())) {
            res.set_header("Retry-After", "1");
            sendError(res, 429, "too many requests; try again in a moment");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Only uploads are large; the page's other requests are small, and
        // are refused before they are read into memory.
        unsigned long long length = 0;
        // `sized` is false both for a missing header and for one that is no number. The uploads go
        // on without it, and the other branch tells the two apart with has_header().
        const bool sized = contentLength(req.get_header_value("Content-Length"), length);
        if (req.path == "/api/upload") {
            // Only a declared length can be judged before the body arrives. A body without one
            // passes here and is stopped by the count in upload().
            if (sized && length > options.uploadLimit) {
                sendError(res, 413, "the file is larger than the upload limit of " + std::to_string(options.uploadLimit) +
                                        " bytes");
                // The refused body has not been read. On a connection kept open its bytes would
                // stand where the next request is expected.
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Uploads, exports and scratch files count together. With a limit of 1000 bytes, 300
            // in use and 800 declared, the sum of 1100 is refused before anything is stored.
            if (sized && bytesBelow(directory) + length > options.diskLimit) {
                sendError(res, 507, diskFull());
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
        } else if (req.path != "/api/preset/load") {
            // Transfer-Encoding is refused because such a body announces no length. A declared
            // length may be exactly 1048576 bytes; one more, or a value that is no number, is
            // refused. A request with neither header passes, as a plain GET does.
            if (req.has_header("Transfer-Encoding") || (req.has_header("Content-Length") && (!sized || length > kMaxRequestBody))) {
                sendError(res, 413, "the request is too large");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // The connection watch hears of one request up to three times, always by address and port:
        // here once it has passed the checks, in the guarded wrapper as its route begins, and in
        // the logger after the answer.
        if (watch) watch->reading(req.remote_addr, req.remote_port);
        res.set_header("X-Content-Type-Options", "nosniff");
        // The default for every answer; thumbnail() has to take it out again for pictures that may
        // be kept.
        res.set_header("Cache-Control", "no-store");
        // Unhandled lets the library go on to the routes; Handled above sends the refusal as it
        // stands.
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // ---- Reading the page's requests -----------------------------------------------

    // A clip the page names: a built-in pattern, one of the uploads or a
    // clip given at start.
    ClipChoice clipOf(const std::string& word, const char* which) const {
        // The word itself is never used as a path: a pattern must be in the list, an upload must
        // be in the store, and the clips given at start have two fixed words. Anything else ends
        // in a UsageError, which the page sees as status 400.
        if (word.rfind("pattern:", 0) == 0) {
            for (const std::string& name : kvrmedia::patternNames()) {
                if (word == "pattern:" + name) return {word, word};
            }
            throw UsageError(std::string(which) + ": no pattern '" + word.substr(8) + "'");
        }
        if (word.rfind("upload:", 0) == 0) {
            // The store's path is what will be opened, and the name the user's file had is what
            // messages show. substr(7) drops "upload:".
            if (const std::optional<UploadStore::Entry> entry = uploaded->find(word.substr(7))) {
                return {entry->path, entry->name};
            }
            throw UsageError(std::string(which) + ": that uploaded file is no longer here; upload it again");
        }
        if (word == "start:a") return startA;
        if (word == "start:b") return startB;
        throw UsageError(std::string(which) + ": give a pattern or an uploaded file");
    }

    // Hands clipOf() to the shared reader, so the settings that come back hold resolved sources
    // and later steps never see the page's own words.
    StudioSettings settingsOf(const json& body) const {
        return kvrstudio::settingsOf(body, [this](const std::string& word, const char* which) { return clipOf(word, which); });
    }

    // Runs `body` on the worker and answers with what it gives, or with
    // the failure in words.
    template <class R>
    R onWorker(Priority priority, const std::string& key, std::function<R()> body) {
        // The server thread waits in get() until the body has run, which is why bodies may refer
        // to the caller's local variables; a posted job may not. With a key that is not empty, a
        // newer job of the same key takes the place of one not yet started, and that one's waiter
        // ends in Superseded, answered with 409.
        if (stopping) throw Failure("the studio is stopping");
        // Bounds the queue for everything that waits, so a burst of requests gets a quick refusal
        // (422) and does not hold ever more server threads.
        if (worker->pending() >= kMaxQueued) throw Failure("the studio is busy; try again in a moment");
        return valueOf(worker->submit<R>(priority, key, std::move(body)).get());
    }

    // The panels as the page draws them, with the chosen scenes' check
    // (scene names come from the host's string resources): worker only.
    json panelsJson(const Offer& offer, const PanelState& panels) {
        // The shelf and the plug-ins behind it have no lock; being used on one thread is what
        // protects them. A call from elsewhere is a programming error and ends in status 500.
        if (!worker->onWorkerThread()) throw std::logic_error("the panels are described on the worker only");
        // The whole settings block travels to the page in hex and comes back with its next
        // request. The studio keeps no settings per page, so two pages cannot disturb each
        // other's.
        json body{{"block", toHex(panels.block)}, {"scene", panels.scene}, {"settings", panels.settings},
                  {"notes", panels.notes}};
        const SceneReport report = sceneReport(offer, panels.block);
        body["sceneProblems"] = report.lines;
        body["sceneUnusable"] = report.unusable;
        // What the background button opens: 0 a colour, 1 a tile, 2 a clip.
        body["backgroundKind"] = offer.background
                                     ? static_cast<int64_t>(kvrtool::readBlockWord(offer, panels.block.data(),
                                                                                   static_cast<uint32_t>(panels.block.size()),
                                                                                   kvr::Setting::backgroundKind)
                                                                .value_or(0))
                                     : -1;
        return body;
    }

    // ---- Routes ---------------------------------------------------------------------------

    void info(const httplib::Request&, httplib::Response& res) {
        // Built on the server thread, so it holds only what needs no plug-in resources: the number
        // of scenes is here, while their names come from deliverable().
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
        // The prefix makes each entry a word that clipOf() accepts unchanged when the page sends
        // it back.
        for (const std::string& name : kvrmedia::patternNames()) patterns.push_back("pattern:" + name);
        json start = json::object();
        // A clip given as a file is offered as "start:a", never by its path; a pattern keeps its
        // own word.
        start["a"] = startA.source.rfind("pattern:", 0) == 0 ? startA.source : "start:a";
        start["b"] = startB.source.rfind("pattern:", 0) == 0 ? startB.source : "start:b";
        start["aName"] = startA.shown;
        start["size"] = startSize;
        start["bName"] = startB.shown;
        sendJson(res, json{{"deliverables", offers}, {"patterns", patterns}, {"start", start},
                           {"uploadLimit", options.uploadLimit}});
    }

    void deliverable(const httplib::Request& req, httplib::Response& res) {
        const Offer& offer = offerNamed(req.get_param_value("name"));
        // Scene names come from the host's string resources: worker only.
        json body = onWorker<json>(Priority::interactive, "", [this, &offer] {
            // A deliverable just chosen starts from its default block, and the page gets that
            // block with the panels so it has something to send back.
            json described = panelsJson(offer, describePanels(shelf, offer, shelf.defaults(offer)));
            json names = json::array();
            for (int i = 0; i < offer.sceneCount(); ++i) names.push_back(kvrtool::sceneName(offer, i));
            described["sceneNames"] = names;
            return described;
        });
        body["name"] = offer.name();
        body["quality"] = 1;
        sendJson(res, body);
    }

    // One change to a panel: the block comes in, the changed block goes out with both panels
    // described anew. A request without "change" goes the same way with a PanelChange left at its
    // defaults.
    void panel(const httplib::Request& req, httplib::Response& res) {
        const json body = jsonObject(req.body);
        const Offer& offer = offerNamed(textOf(body, "deliverable"));
        const std::vector<uint8_t> block = blockOf(body, offer);
        const std::string which = textOf(body, "panel", "settings");
        if (which != "scene" && which != "settings") throw UsageError("the panel must be 'scene' or 'settings'");
        PanelChange change;
        if (body.contains("change")) {
            const json& c = body["change"];
            if (!c.is_object()) throw UsageError("'change' must be an object");
            const std::string kind = textOf(c, "kind");
            // -1, outside the range the page may send, stands for a missing element.
            change.element = static_cast<int>(numberOf(c, "element", 0, 1000, -1));
            if (kind == "choose") {
                change.kind = PanelChange::choose;
                change.value = static_cast<int32_t>(numberOf(c, "value", -1000000, 1000000, 0));
            } else if (kind == "colour" || kind == "press") {
                change.kind = kind == "colour" ? PanelChange::pickColour : PanelChange::press;
                // A colour, a tile or the host's scene may also come with "press": they stand in
                // for what a dialog opened by the button would have answered. Only "colour"
                // insists on having one.
                if (c.contains("colour")) change.colour = kvrtool::parseColour("colour", textOf(c, "colour"));
                if (kind == "colour" && !c.contains("colour")) throw UsageError("a colour change needs a colour");
                if (c.contains("tile")) change.tilePath = tilePicture(textOf(c, "tile"));
                // Anything but a JSON true counts as false; a wrong type is not an error here.
                if (c.contains("hostScene")) change.hostScene = c["hostScene"].is_boolean() && c["hostScene"].get<bool>();
            } else {
                throw UsageError("a change is 'choose', 'colour' or 'press'");
            }
        }
        const PanelKind kind = which == "scene" ? PanelKind::scene : PanelKind::settings;
        // The references are valid because onWorker() returns only after the closure is done with
        // them.
        sendJson(res, onWorker<json>(Priority::interactive, "", [this, &offer, &block, kind, &change] {
            return panelsJson(offer, applyChange(shelf, offer, block, kind, change));
        }));
    }

    // The binary PPM copy of an uploaded picture for the texture library.
    std::string tilePicture(const std::string& word) {
        if (word.rfind("upload:", 0) != 0) throw UsageError("the tile picture must be an uploaded picture");
        return uploaded->tilePicture(word.substr(7));
    }

    void preview(const httplib::Request& req, httplib::Response& res) {
        const json body = jsonObject(req.body);
        // The settings are read before anything is queued, so a faulty request is refused without
        // taking the worker's time.
        const StudioSettings settings = settingsOf(body);
        const uint32_t field = static_cast<uint32_t>(numberOf(body, "field", 0, 1 << 30, 0));
        const bool full = body.contains("full") && body["full"].is_boolean() && body["full"].get<bool>();
        std::string view = textOf(body, "view");
        // The page chooses this text, so it is cut to 64 characters before it becomes part of a
        // key held in the queue.
        if (view.size() > 64) view.resize(64);
        // The key joins the kind of picture, the client's address and the page's view. Dragging a
        // slider then leaves one waiting preview per view, and neither another machine's view of
        // the same name nor the timeline's is displaced. Without a view there is no key, and every
        // request is drawn.
        const std::string key = view.empty() ? "" : "preview:" + req.remote_addr + ":" + view;
        const auto started = std::chrono::steady_clock::now();
        // The page asks for the coming fields' frames to be decoded ahead
        // (the whole transition's, from the field shown on).
        const int ahead = static_cast<int>(numberOf(body, "ahead", 0, 100000, 0));
        const std::string png = onWorker<std::string>(Priority::interactive, key, [this, settings, field, full, ahead] {
            return previewPng(shelf, clips.get(), settings, field, full, scratch, ahead);
        });
        // The clock started before the job was queued, so the reported time includes the wait for
        // the worker as well as the drawing.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        res.set_header("X-Render-Milliseconds", std::to_string(static_cast<int>(ms)));
        res.set_content(png, "image/png");
    }

    // The timeline strip under the preview; a newer one of the same page
    // replaces one not yet started.
    void timeline(const httplib::Request& req, httplib::Response& res) {
        const json body = jsonObject(req.body);
        const StudioSettings settings = settingsOf(body);
        const int count = static_cast<int>(numberOf(body, "count", 2, 24, 10));
        // Dividing and multiplying by 2 rounds down to an even width: 97 becomes 96, and 96 stays.
        const int width = static_cast<int>(numberOf(body, "width", 16, 240, 96)) / 2 * 2;
        std::string view = textOf(body, "view");
        if (view.size() > 64) view.resize(64);
        const std::string key = view.empty() ? "" : "timeline:" + req.remote_addr + ":" + view;
        // Filled on the worker through the reference and read only after onWorker() has returned.
        // The header carries the numbers joined by commas, such as "0,10,20".
        std::vector<uint32_t> fields;
        const std::string png = onWorker<std::string>(Priority::interactive, key, [this, settings, count, width, &fields] {
            return timelinePng(shelf, clips.get(), settings, count, width, scratch, fields);
        });
        std::string shown;
        for (const uint32_t f : fields) shown += (shown.empty() ? "" : ",") + std::to_string(f);
        res.set_header("X-Timeline-Fields", shown);
        res.set_content(png, "image/png");
    }

    void command(const httplib::Request& req, httplib::Response& res) {
        const StudioSettings settings = settingsOf(jsonObject(req.body));
        // Single pictures need a folder and a film needs a file: "png" gives "frames/", while
        // "mp4" gives "transition.mp4".
        const std::string output = settings.format == "png" ? "frames/" : "transition." + settings.format;
        // One fixed preset name in the scratch folder is enough, because the worker runs one
        // closure at a time.
        const Command c = onWorker<Command>(Priority::interactive, "", [this, settings, output] {
            return commandFor(shelf, settings, "", output, scratch + "/command.preset");
        });
        std::string line = c.shown + " -o " + shellQuoted(output);
        sendJson(res, json{{"command", line}, {"preset", c.presetName}});
    }

    // ---- The export queue ---------------------------------------------------------
    // One queue for every page: at most options.exportsAtOnce run at once
    // (taking turns on the worker, a few fields each) within a bound on
    // their frames' pixels; the others wait in order. An export whose page
    // has stopped asking after it is cancelled; the uploads and exports
    // together stay within the disk bound.

    void startExport(const httplib::Request& req, httplib::Response& res) {
        const StudioSettings settings = settingsOf(jsonObject(req.body));
        auto job = std::make_shared<ExportJob>();
        const kvrtool::FrameSize size = kvrtool::parseSize(settings.size);
        // Both factors are widened first, so the product is taken in 64 bits. A frame of 3840 by
        // 2160 counts as 8294400 pixels.
        job->pixels = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height);
        // Needed apart from the bound in admitExports(), which lets any job start when nothing
        // else runs: a frame above the whole bound has to be refused here.
        if (job->pixels > options.exportPixels) {
            throw UsageError("a frame of " + settings.size + " is larger than the studio exports (" +
                             std::to_string(options.exportPixels) + " pixels)");
        }
        if (bytesBelow(directory) >= options.diskLimit) throw Failure(diskFull());
        job->settings = settings;
        // Set before the job is queued; left at 0, it could look abandoned the first time
        // admitExports() meets it.
        job->lastAsked = nowMs();
        // The job routes match 32 lower-case hex digits, so an id of any other form could not be
        // asked for again.
        const std::string id = randomId();
        job->directory = exports + "/" + id;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Tested again under the lock, in one piece with adding the job; see `stopping`.
            if (stopping) throw Failure("the studio is stopping");
            size_t active = 0;
            for (const auto& [key, j] : jobs) active += j->phase < 2 ? 1 : 0;
            if (active >= kMaxExports) {
                throw Failure(std::to_string(kMaxExports) + " exports are running or waiting already; let them finish first");
            }
            // The table and the queue change under one lock, so whatever waits can also be found,
            // asked after and cancelled.
            jobs[id] = job;
            waitingExports.push_back(job);
        }
        // Called after the scope above has closed, since admitExports() takes the same mutex and a
        // std::mutex cannot be locked twice by one thread.
        admitExports();
        sendJson(res, json{{"job", id}}, 202);
    }

    // The limit in the unit that reads well: from 10 MB on in whole megabytes, below that in
    // kilobytes. A limit of 5 << 20 bytes is shown as "5120 kB", one of 500 << 20 as "500 MB".
    std::string diskFull() const {
        const uint64_t limit = options.diskLimit;
        const std::string shown = limit >= (uint64_t{10} << 20) ? std::to_string(limit >> 20) + " MB"
                                                               : std::to_string(limit >> 10) + " kB";
        return "the uploads and exports fill the studio's space of " + shown + "; download what you need and stop the studio to clear it, or start it with a larger --max-disk";
    }

    // Milliseconds on both sides: abandonAfter's count is compared as it is, without conversion.
    bool pageGone(const ExportJob& job) const {
        return nowMs() - job.lastAsked.load() > options.abandonAfter.count();
    }

    // Starts the waiting exports that fit, in order.
    void admitExports() {
        // Called when a job is added, cancelled or ended, from server threads and from the worker
        // alike. Decisions are made under the lock and only collected in these two lists. Job
        // mutexes are taken and the worker is given its work after the lock is released.
        std::vector<std::shared_ptr<ExportJob>> starting, gone;
        {
            std::lock_guard<std::mutex> lock(mutex);
            while (!waitingExports.empty()) {
                const std::shared_ptr<ExportJob> job = waitingExports.front();
                if (job->cancel || pageGone(*job)) {
                    waitingExports.pop_front();
                    gone.push_back(job);
                    continue;
                }
                // A job starts when nothing runs, or when both the number and the pixels stay
                // within bounds. With a bound of 10 million pixels and 8 million running, a job of
                // 3 million waits and one of 2 million may start if a place is free.
                const bool fits = exportsRunning == 0 || (exportsRunning < options.exportsAtOnce &&
                                                          pixelsRunning + job->pixels <= options.exportPixels);
                // Stopping at the first that does not fit keeps the order: a large frame is not
                // overtaken again and again by smaller ones behind it.
                if (!fits) break;
                waitingExports.pop_front();
                // The place is taken here under the lock, not when the worker gets to the job;
                // otherwise two callers could both give it away. exportEnded() gives it back.
                ++exportsRunning;
                pixelsRunning += job->pixels;
                starting.push_back(job);
            }
        }
        // These never held a place and have no files yet, so they are marked here directly.
        // Sending them through failExport() would give back a place they never took.
        for (const std::shared_ptr<ExportJob>& job : gone) {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->message = job->cancel ? "the export was cancelled" : "the export was cancelled: its page was closed";
            job->phase = 4;
        }
        for (const std::shared_ptr<ExportJob>& job : starting) {
            // The closure holds its own share of the job, so the job stays alive however long the
            // worker takes to reach it.
            worker->post(Priority::exporting, [this, job] {
                job->phase = 1;
                std::shared_ptr<ExportRun> run;
                try {
                    // The cancel may have come between admission and this moment, before anything
                    // was opened.
                    if (job->cancel) throw Failure("the export was cancelled");
                    // Built on the worker because it uses the shelf.
                    run = std::make_shared<ExportRun>(shelf, job->settings, job->directory);
                    job->total = run->total();
                } catch (const std::exception& e) {
                    // If total() threw, the run exists and may have files open; they are closed
                    // before failExport() removes the folder.
                    run.reset();
                    failExport(job, e.what());
                    return;
                }
                // The first fields are rendered in this same turn; later steps queue up again.
                continueExport(job, run);
            });
        }
    }

    // An export that ended (on the worker): its place goes to the next,
    // and the memory its frames took is given back to the system.
    void exportEnded(const std::shared_ptr<ExportJob>& job) {
        {
            // Runs once for each job admitted, whether it finished or failed; a missed call would
            // leave its place and pixels taken until the studio ends.
            std::lock_guard<std::mutex> lock(mutex);
            --exportsRunning;
            pixelsRunning -= job->pixels;
        }
        ::malloc_trim(0);
        // Outside the scope above for the same reason as in startExport(): it locks the mutex
        // itself.
        admitExports();
    }

    // One step of an export on the worker, then the next one queued behind
    // whatever the pages asked for meanwhile.
    static constexpr uint32_t kExportStep = 12;

    // Refuses new work and has every export stop after its current field.
    void beginStopping() {
        // The flag comes before the loop: a job added before the lock is taken is cancelled below,
        // and one that comes after finds the flag set.
        stopping = true;
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [id, job] : jobs) job->cancel = true;
    }

    // Renders up to kExportStep fields, then posts itself and returns, so previews asked for
    // meanwhile get their turn and several exports advance side by side. The run travels from
    // closure to closure, which keeps the output open between steps. Each way out either posts the
    // next step or ends the job through exportEnded().
    void continueExport(const std::shared_ptr<ExportJob>& job, std::shared_ptr<ExportRun> run) {
        try {
            // A waiting export is checked for its page in admitExports(), a running one here
            // before each step. A job the user has already cancelled is left alone, so its message
            // does not change to that of a closed page.
            if (!job->cancel && pageGone(*job)) {
                job->abandoned = true;
                job->cancel = true;
            }
            if (run->step(kExportStep, job->cancel)) {
                job->done = run->done();
                // Checked after every step, since exports grow side by side and uploads share the
                // space. The throw ends this export, and failExport() then removes its files.
                if (bytesBelow(directory) > options.diskLimit) throw Failure(diskFull());
                worker->post(Priority::exporting, [this, job, run] { continueExport(job, run); });
                return;
            }
            // The last step returned false, so the count has to be taken over once more for the
            // page to see the full number.
            job->done = run->done();
            const ExportResult result = run->finish();
            // Let go before the disk is measured, and before a throw below would have the folder
            // removed.
            run.reset();
            if (bytesBelow(directory) > options.diskLimit) throw Failure(diskFull());
            // The page is told the file's name, not where the studio keeps it.
            std::string summary = result.summary;
            // Removes every mention of the job's folder, not just the first, so "wrote
            // <folder>/a.mp4" reads "wrote a.mp4". Each pass shortens the text, so the loop ends.
            for (size_t at; (at = summary.find(job->directory + "/")) != std::string::npos;) {
                summary.erase(at, job->directory.size() + 1);
            }
            {
                // The phase changes last and under the lock: a status request that reads "done"
                // finds the file and its name already set.
                std::lock_guard<std::mutex> lock(job->mutex);
                job->file = result.file;
                job->downloadName = fs::path(result.file).filename().string();
                job->message = "wrote " + summary;
                job->phase = 2;
            }
            exportEnded(job);
        } catch (const std::exception& e) {
            run.reset();  // the output closed before its folder goes
            failExport(job, job->abandoned ? "the export was cancelled: its page was closed" : e.what());
        }
    }

    // A failed or cancelled export: its files go, and the page is told
    // which of the two it was.
    void failExport(const std::shared_ptr<ExportJob>& job, const std::string& message) {
        // The error is ignored on purpose: the folder need not exist if the export failed before
        // creating it.
        std::error_code error;
        fs::remove_all(job->directory, error);
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->message = message;
            // The flag decides, not the kind of error: whatever stops an export after a cancel was
            // asked for is reported as cancelled.
            job->phase = job->cancel ? 4 : 3;
        }
        // Only jobs that were admitted may come this way, because this gives their place back.
        exportEnded(job);
    }

    // Returns a share of the job and not a reference into the map, so the caller can go on after
    // the lock is released. matches[1] is the id captured by the route's pattern.
    std::shared_ptr<ExportJob> jobOf(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = jobs.find(req.matches[1].str());
        if (it == jobs.end()) throw UsageError("no such export");
        return it->second;
    }

    void jobStatus(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<ExportJob> job = jobOf(req);
        // Asking is also the sign of life: a page that stops for longer than abandonAfter loses
        // its export, so it has to keep asking while the job waits or runs.
        job->lastAsked = nowMs();
        static const char* const phases[] = {"queued", "running", "done", "failed", "cancelled"};
        // Counted under the studio's lock, which is released before the job's own is taken. The
        // number goes into the answer only while the job is queued.
        size_t ahead = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const std::shared_ptr<ExportJob>& waiting : waitingExports) {
                if (waiting == job) break;
                ++ahead;
            }
        }
        std::lock_guard<std::mutex> lock(job->mutex);
        // The total stays 0 until the worker has opened the run.
        json body{{"state", phases[job->phase.load()]}, {"done", job->done.load()}, {"total", job->total.load()},
                  {"message", job->message}};
        if (job->phase == 0) body["ahead"] = ahead;
        if (job->phase == 2) {
            body["download"] = "/api/jobs/" + req.matches[1].str() + "/download";
            body["name"] = job->downloadName;
        }
        sendJson(res, body);
    }

    void jobCancel(const httplib::Request& req, httplib::Response& res) {
        // Only sets the flag. A running export notices at its next step and ends through
        // failExport(), so the page learns the outcome from the job's status and not from this
        // answer.
        jobOf(req)->cancel = true;
        admitExports();  // a waiting one leaves the queue at once
        sendJson(res, json{{"cancelled", true}});
    }

    void jobDownload(const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<ExportJob> job = jobOf(req);
        std::string file, name;
        {
            // Name and path are copied out, so the job is not locked while the file is being sent.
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
        // Shared, because the library calls the provider after this function has returned, and the
        // provider must be copyable, which a stream is not.
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        const std::string ext = fs::path(file).extension().string();
        const char* type = ext == ".mp4" ? "video/mp4" : ext == ".mov" ? "video/quicktime"
                           : ext == ".mkv" ? "video/x-matroska" : ext == ".tar" ? "application/x-tar"
                                                                  : "application/octet-stream";
        // Sent as an attachment, so the browser saves the file under this name and does not open
        // it in the page.
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content_provider(
            static_cast<size_t>(size), type,
            [in](size_t offset, size_t length, httplib::DataSink& sink) {
                // At most 64 KiB are read per call, and the library calls again with a later
                // offset until the announced size is sent. A file of 150000 bytes goes out as
                // 65536, 65536 and 18928, so even a large film takes little memory.
                std::vector<char> buffer(std::min<size_t>(length, 1 << 16));
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                // The file has become shorter than announced or cannot be read; false breaks off
                // the transfer, as the promised length can no longer be kept.
                if (in->gcount() <= 0) return false;
                sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
                return true;
            });
    }

    // A scene's gallery loop. With two scenes a field, the loop shows what
    // will be rendered: the scene in the slot being chosen (`slot` 1 or 2)
    // beside the scene `other` that the other slot holds.
    void thumbnail(const httplib::Request& req, httplib::Response& res) {
        const Offer& offer = offerNamed(req.get_param_value("deliverable"));
        auto sceneParam = [&](const char* name) {
            const std::string text = req.get_param_value(name);
            // At most three digits, tested before the conversion, so std::stoi can neither fail
            // nor overflow; an empty or missing parameter does not match and gets the same answer.
            if (!std::regex_match(text, std::regex("[0-9]{1,3}")) || std::stoi(text) >= offer.sceneCount()) {
                throw UsageError(std::string(offer.name()) + " has scenes 0 to " + std::to_string(offer.sceneCount() - 1));
            }
            return std::stoi(text);
        };
        const int scene = sceneParam("scene");
        ThumbScenes scenes{scene, std::nullopt};
        std::string pair;
        if (offer.twoScenes && req.has_param("other")) {
            const int other = sceneParam("other");
            const std::string slot = req.has_param("slot") ? req.get_param_value("slot") : "1";
            if (slot != "1" && slot != "2") throw UsageError("the slot is the first scene (1) or the second (2)");
            // The pair is kept in the order it will be rendered. For scene 3 with other 7, slot 1
            // gives {3, 7} and the name part "-with-7", slot 2 gives {7, 3} and "-after-7". The
            // scene's own number is in the file name either way, so the two pictures do not
            // collide.
            scenes = slot == "1" ? ThumbScenes{scene, other} : ThumbScenes{other, scene};
            pair = "-with-" + std::to_string(*scenes.second);
            if (slot == "2") pair = "-after-" + std::to_string(scenes.first);
        }
        // With the user's own clips when the page has them (the patterns
        // otherwise); such loops are kept in the studio's own folder, with
        // the uploads they show.
        ClipChoice a{"pattern:bars", "pattern:bars"}, b{"pattern:rings", "pattern:rings"};
        if (req.has_param("a")) a = clipOf(req.get_param_value("a"), "clip A");
        if (req.has_param("b")) b = clipOf(req.get_param_value("b"), "clip B");
        // Decides where the picture is kept: anything showing a user's clip goes to the scratch
        // folder and is removed with the studio, while loops of patterns go to the cache
        // directory, which the studio does not remove.
        const bool own = a.source.rfind("pattern:", 0) != 0 || b.source.rfind("pattern:", 0) != 0;
        if (own || a.source != "pattern:bars" || b.source != "pattern:rings") {
            // The clips enter the name as the low 32 bits of a hash. The line break between the
            // sources keeps "ab" with "c" apart from "a" with "bc". The default pair of patterns
            // adds nothing.
            pair += "-" + std::to_string(std::hash<std::string>{}(a.source + "\n" + b.source) & 0xffffffffu);
        }
        const std::string folder = own ? scratch + "/gallery" : options.cacheDirectory;
        // The name carries everything the picture depends on: deliverable, scenes, clips, the
        // plug-in's stamp and the measures. Whatever else comes to change the drawing must enter
        // the name too, or an old picture would be served.
        const std::string path = folder + "/" + offer.name() + "-" + std::to_string(scene) + pair + "-" +
                                 pluginStamp(offer) + "-" + std::to_string(kThumbWidth) + "x" +
                                 std::to_string(kThumbHeight) + "x" + std::to_string(kThumbFrames) + ".png";
        std::ifstream in(path, std::ios::binary);
        // The file itself is the only mark of success; no list in memory records finished
        // pictures, so those in the cache directory are found again by a later studio.
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // set_header() adds a second header and does not replace the first, so the no-store
            // put in by screen() has to go before the new value is set.
            res.headers.erase("Cache-Control");  // the gallery's pictures may be kept
            res.set_header("Cache-Control", "max-age=3600");
            res.set_content(bytes.str(), "image/png");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto failed = thumbsFailed.find(path);
            // Looked up before the path is queued, so a picture that failed once answers with its
            // reason at once (422).
            if (failed != thumbsFailed.end()) throw Failure(failed->second);
            // insert() tells in one step whether the path was already there, so of several
            // requests at the same moment only one posts the job.
            if (!thumbsQueued.insert(path).second) {
                sendJson(res, json{{"pending", true}, {"frames", kThumbFrames}}, 202);
                return;
            }
        }
        // Runs after the request has been answered, so what it needs is copied. Only the offer is
        // held by reference and has to outlive the request.
        worker->post(Priority::gallery, [this, &offer, scene, scenes, path, folder, a, b] {
            try {
                std::error_code error;
                fs::create_directories(folder, error);
                renderThumbnail(offer, scenes, path, a.source, b.source, clips.get());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kvr studio: the gallery picture of %s scene %d: %s\n", offer.name(), scene + 1,
                             e.what());
                // This lock ends with the catch block, before the same mutex is taken below. The
                // reason is recorded before the path leaves thumbsQueued, so a request in between
                // does not start the drawing again.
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
        // Gives the place back on every way out, the early returns and the exceptions alike.
        struct Release {
            State* s;
            ~Release() {
                std::lock_guard<std::mutex> lock(s->mutex);
                --s->uploadsRunning;
            }
        } release{this};
        const std::string name = cleanName(req.get_param_value("name"));
        // Only a path and an id so far. clipOf() finds the file after add() at the very end, so
        // pages cannot name an upload that is incomplete or does not decode.
        const auto [path, id] = uploaded->reserve(name);
        uint64_t written = 0;
        bool tooLarge = false, noSpace = false;
        // Taken once before this file grows, because walking the directory for every chunk would
        // be slow; this upload's own bytes are added as they arrive.
        const uint64_t usedBefore = bytesBelow(directory);
        {
            std::ofstream out(path, std::ios::binary);
            if (!out) throw Failure("cannot store the upload");
            reader([&](const char* data, size_t length) {
                // Counted before it is written, so the chunk that crosses a limit never reaches
                // the disk. With a limit of 100 bytes and chunks of 64, the first is stored and
                // the second, making 128, ends the reading.
                written += length;
                if (written > options.uploadLimit) {
                    tooLarge = true;
                    return false;
                }
                if (usedBefore + written > options.diskLimit) {
                    noSpace = true;
                    return false;
                }
                out.write(data, static_cast<std::streamsize>(length));
                return static_cast<bool>(out);
            });
            // Closing writes out what is still buffered, so a full disk may show only now; hence
            // the test of the stream comes after it.
            out.close();
            // A limit reached also breaks off the reading, but has its own answer below, so it is
            // kept out of this one.
            if (!tooLarge && !noSpace && !out) {
                std::error_code error;
                fs::remove(path, error);
                throw Failure("cannot store the upload (is the disk full?)");
            }
        }
        std::error_code error;
        if (noSpace) {
            fs::remove(path, error);
            sendError(res, 507, diskFull());
            return;
        }
        if (tooLarge) {
            fs::remove(path, error);
            sendError(res, 413, "the file is larger than the upload limit of " + std::to_string(options.uploadLimit) + " bytes");
            return;
        }
        // A browser may well send an empty file; it is refused here in words, before a decoder is
        // tried on it.
        if (written == 0) {
            fs::remove(path, error);
            throw UsageError("the upload is empty");
        }
        json body{{"id", "upload:" + id}, {"name", name}, {"bytes", written}};
        try {
            // A picture's size comes from its header before anything decodes
            // it, and one upload at a time is decoded: a small file can hold
            // a picture of gigabytes.
            kvrtool::checkPictureSize(path, name, kvrtool::kMaxClipPictureWidth, kvrtool::kMaxClipPictureHeight);
        } catch (const Failure&) {
            fs::remove(path, error);
            throw;
        }
        // Held to the end of the method. The transfers before it may overlap; only opening and
        // decoding take turns.
        std::lock_guard<std::mutex> decoding(decodeCheck);
        try {
            std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(path);
            try {
                // Checked a second time with the size the decoder itself reports, before a frame
                // is asked for.
                kvrtool::checkOpenedSize(name, clip->width(), clip->height(), kvrtool::kMaxClipPictureWidth,
                                         kvrtool::kMaxClipPictureHeight);
            } catch (const Failure&) {
                fs::remove(path, error);
                throw;
            }
            // Opening alone need not decode anything, so one frame is asked for, at most 64 by 64.
            // A smaller clip keeps its own size.
            clip->frame(0, std::min(clip->width(), 64), std::min(clip->height(), 64));  // it decodes
            body["width"] = clip->width();
            body["height"] = clip->height();
            body["frameRate"] = clip->frameRate();
            body["frames"] = clip->frameCount();
        } catch (const kvrmedia::MediaError& e) {
            fs::remove(path, error);
            throw Failure(name + " cannot be decoded: " + kvrtool::mediaReason(e.what(), path));
        }
        // The last step, once all checks have passed: from here on the page can use "upload:" and
        // the id as a clip.
        uploaded->add(id, path, name);
        sendJson(res, body);
    }

    void presetSave(const httplib::Request& req, httplib::Response& res) {
        const json body = jsonObject(req.body);
        const Offer& offer = offerNamed(textOf(body, "deliverable"));
        const std::vector<uint8_t> block = blockOf(body, offer);
        // The plug-in side writes to a path, not to memory, so the preset takes a detour through a
        // scratch file. The random name keeps two requests from meeting in one file.
        const std::string path = scratch + "/" + randomId() + ".preset";
        onWorker<int>(Priority::interactive, "", [this, &offer, &block, &path] {
            savePresetFile(shelf, offer, block, path);
            // onWorker() hands back a value, so a job without a result returns a number that
            // nobody reads.
            return 0;
        });
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::error_code error;
        fs::remove(path, error);
        // The preset is the settings block as a file, so its size must match exactly. The file has
        // been removed before this test, so it goes whether the test passes or not.
        if (!in || bytes.str().size() != block.size()) {
            throw Failure(std::string(offer.name()) + " did not write the preset");
        }
        res.set_header("Content-Disposition",
                       std::string("attachment; filename=\"studio-") + offer.name() + ".preset\"");
        res.set_content(bytes.str(), "application/octet-stream");
    }

    void presetLoad(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        const Offer& offer = offerNamed(req.get_param_value("deliverable"));
        std::vector<uint8_t> block;
        // The body is the preset file itself, so the page's present block comes in the query, in
        // hex. Its size must be that of the deliverable's settings before anything works with it.
        if (!fromHex(req.get_param_value("block"), block) || block.size() != offer.params->settings.size) {
            throw UsageError("the settings block does not fit " + std::string(offer.name()));
        }
        std::string bytes;
        bool tooLarge = false;
        reader([&](const char* data, size_t length) {
            // Tested before appending, so no more than 65536 bytes are ever held, whatever length
            // the request declared.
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
        // The first and cheapest test of the content. A file of the right size can still belong to
        // another deliverable, which the layout test below looks for.
        if (bytes.size() != block.size()) {
            throw UsageError("the preset has " + std::to_string(bytes.size()) + " bytes; " + offer.name() +
                             "'s settings block has " + std::to_string(block.size()));
        }
        // Refused in words before the plug-in reads it: another
        // deliverable's preset of the same size, or any other file.
        const std::string fileName = req.has_param("name") ? cleanName(req.get_param_value("name")) : "";
        const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
        if (const std::vector<std::string> problems = presetLayoutProblems(offer, raw); !problems.empty()) {
            throw UsageError(presetRefusal(offer, fileName, problems));
        }
        const std::string path = scratch + "/" + randomId() + ".preset";
        {
            // The scope closes the stream, so all bytes are written out before the worker opens
            // the file by its path.
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // The copy goes when the method ends, including when the worker's closure throws.
        struct RemoveCopy {
            std::string path;
            ~RemoveCopy() {
                std::error_code error;
                fs::remove(path, error);
            }
        } removeCopy{path};
        json answer = onWorker<json>(Priority::interactive, "", [this, &offer, &block, &path, &fileName] {
            const PanelState panels = describePanels(shelf, offer, loadPresetFile(shelf, offer, block, path));
            std::vector<std::string> problems = presetPanelProblems(panels.scene);
            for (std::string& p : presetPanelProblems(panels.settings)) problems.push_back(std::move(p));
            // The second test, on the panels after loading. Problems of both panels are told
            // together, and the exception reaches the page through onWorker() as a 400.
            if (!problems.empty()) throw UsageError(presetRefusal(offer, fileName, problems));
            json described = panelsJson(offer, panels);
            // A tile named inside a preset is only mentioned in the notes; the studio opens tile
            // pictures solely from uploads.
            if (const std::optional<std::string> tile = blockTileName(offer, panels.block); tile && !tile->empty()) {
                described["notes"].push_back("the preset names the tile picture " + *tile +
                                             ", which the studio does not open: upload the picture and choose it as the tile");
            }
            return described;
        });
        sendJson(res, answer);
    }

    void asset(const httplib::Request& req, httplib::Response& res) {
        const Asset* a = findAsset(req.path == "/" ? "/index.html" : req.path);
        if (a == nullptr) {
            sendError(res, 404, "no such page");
            return;
        }
        if (req.path == "/" || req.path == "/index.html") {
            // Only the page itself needs the policy, since it governs what that page loads: the
            // studio's own files, plus pictures and films the script holds as blobs. No other page
            // may show it in a frame.
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' blob: data:; media-src 'self' blob:; "
                           "frame-ancestors 'none'");
        }
        // Built with the size, so an asset may contain zero bytes.
        res.set_content(std::string(a->data, a->size), a->type);
    }
};

namespace {

// Wraps a route so that whatever it throws becomes an answer in words.
template <class Handler>
auto guarded(Studio::State& s, Handler handler) {
    // The handler is copied into the closure, which the server keeps as long as the route exists.
    // The specific failures are caught first, since the std::exception clause would take them all
    // and turn a user's mistake into a 500.
    return [&s, handler](const httplib::Request& req, httplib::Response& res) {
        if (s.watch) s.watch->handling(req.remote_addr, req.remote_port);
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

// The same for routes that read the body themselves. There is no clause for Superseded, because
// neither route behind it queues work under a key: upload() does not use onWorker(), and
// presetLoad() passes an empty one.
template <class Handler>
auto guardedReader(Studio::State& s, Handler handler) {
    return [&s, handler](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        if (s.watch) s.watch->handling(req.remote_addr, req.remote_port);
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

// Sets up the directory, opens the start clips, creates the services and registers the routes. No
// socket is opened before bind(), so a wrong clip is reported without a port having been taken.
Studio::Studio(ServerOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    kvrtool::exportDataRoot();
    std::error_code error;
    // Named with the process id: a later studio removes what a killed one left.
    const std::string root = kvrtool::temporaryRoot();
    kvrtool::removeStaleTemporaries(root);
    std::string pattern = (fs::path(root) / ("kvr-" + std::to_string(::getpid()) + "-studio-XXXXXX")).string();
    // mkdtemp() writes the chosen letters over the X's in place, so the string must be writable
    // and afterwards holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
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
        // The absolute path keeps the clip reachable whatever the working directory is later; the
        // user's own word stays for display.
        return ClipChoice{fs::absolute(word, e).string(), word};
    };
    // When a constructor throws, the destructor does not run, so the directory made above has to
    // be removed here.
    try {
        s.startA = start(s.options.clipA);
        s.startB = start(s.options.clipB);
        const kvrtool::ClipInput a = kvrtool::openInput(s.startA.source);
        s.startSize = json{{"width", a.clip->width()}, {"height", a.clip->height()}, {"frameRate", a.clip->frameRate()}};
    } catch (...) {
        fs::remove_all(s.directory, error);
        throw;
    }
    s.uploaded = std::make_unique<UploadStore>(s.uploads, kMaxUploads);
    s.rates = std::make_unique<RateLimiter>(s.options.requestsPerSecond);
    s.clips = std::make_unique<ClipCache>();
    s.worker = std::make_unique<Worker>();

    httplib::Server& server = s.server;
    // The library is compiled: its threads, keep-alive and timeouts are set
    // here, at run time. Without TCP_NODELAY (inherited by the accepted
    // connections) every answer on a reused connection waits ~40 ms.
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_tcp_nodelay(true);
    // The library's own limit holds for all routes, so it has to admit the largest upload;
    // screen() sets the smaller one for the rest.
    server.set_payload_max_length(static_cast<size_t>(s.options.uploadLimit));
    // Each connection holds a server thread, so one that falls silent must give it back: after 5
    // seconds without data when reading, 10 when writing, and 5 idle between two requests.
    server.set_read_timeout(5, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    // Used not for a log but as the one place the library calls after an answer.
    server.set_logger([&s](const httplib::Request& req, const httplib::Response&) {
        if (s.watch) s.watch->answered(req.remote_addr, req.remote_port);
    });
    server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) { return s.screen(req, res); });
    // For what is thrown outside the guarded routes; its text stays general, because nothing is
    // known about the cause.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "the request could not be handled");
    });
    server.Get("/api/info", guarded(s, [&s](const auto& q, auto& r) { s.info(q, r); }));
    server.Get("/api/deliverable", guarded(s, [&s](const auto& q, auto& r) { s.deliverable(q, r); }));
    server.Post("/api/panel", guarded(s, [&s](const auto& q, auto& r) { s.panel(q, r); }));
    server.Post("/api/preview", guarded(s, [&s](const auto& q, auto& r) { s.preview(q, r); }));
    server.Post("/api/timeline", guarded(s, [&s](const auto& q, auto& r) { s.timeline(q, r); }));
    server.Post("/api/command", guarded(s, [&s](const auto& q, auto& r) { s.command(q, r); }));
    server.Post("/api/export", guarded(s, [&s](const auto& q, auto& r) { s.startExport(q, r); }));
    server.Get(R"(/api/jobs/([0-9a-f]{32}))", guarded(s, [&s](const auto& q, auto& r) { s.jobStatus(q, r); }));
    server.Post(R"(/api/jobs/([0-9a-f]{32})/cancel)", guarded(s, [&s](const auto& q, auto& r) { s.jobCancel(q, r); }));
    server.Get(R"(/api/jobs/([0-9a-f]{32})/download)", guarded(s, [&s](const auto& q, auto& r) { s.jobDownload(q, r); }));
    server.Get("/api/thumb", guarded(s, [&s](const auto& q, auto& r) { s.thumbnail(q, r); }));
    // A handler that takes a content reader gets the body piece by piece; as a plain handler, the
    // library would first gather the whole upload in memory.
    server.Post("/api/upload", guardedReader(s, [&s](const auto& q, auto& r, const auto& c) { s.upload(q, r, c); }));
    server.Post("/api/preset/save", guarded(s, [&s](const auto& q, auto& r) { s.presetSave(q, r); }));
    server.Post("/api/preset/load", guardedReader(s, [&s](const auto& q, auto& r, const auto& c) { s.presetLoad(q, r, c); }));
    // The design routes live elsewhere and are given only what they need: the settings reader, the
    // worker, the watch, the shelf and the scratch folder. The shelf stays bound to the worker
    // there too.
    addDesignRoutes(server, DesignServices{
        [&s](const json& body) { return s.settingsOf(body); },
        [&s](const std::string& key, std::function<std::string()> body) {
            return s.onWorker<std::string>(Priority::interactive, key, std::move(body));
        },
        [&s](const std::string& address, int port) { if (s.watch) s.watch->handling(address, port); },
        &s.shelf, s.scratch});
    // One lower-case name with an optional ending: "/", "/index.html" and "/panel.js" match, while
    // "/api/info" does not because of its second slash.
    server.Get(R"(/[a-z]*(\.[a-z]+)?)", guarded(s, [&s](const auto& q, auto& r) { s.asset(q, r); }));
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // The library also calls this for answers the routes refused themselves; their bodies
        // already say why and are kept.
        if (res.body.empty()) {
            const std::string message = res.status == 404 ? "no such page" : "the request could not be handled";
            res.set_content(errorBody(message).dump(), "application/json");
        }
    });
}

// In order: no new work, no more requests, the running step finishes (an
// export's stops after its current field), the worker is joined, and only
// then the files go.
Studio::~Studio() {
    State& s = *state_;
    s.beginStopping();
    s.server.stop();
    // Joined before the clip cache goes, since a running step may still be using the cache through
    // a plain pointer.
    s.worker->stop();
    s.clips.reset();  // its read-ahead thread ends, its files close
    s.watch.reset();
    std::error_code error;
    fs::remove_all(s.directory, error);
}

// Must come before run(). With port 0 the system picks a free one, and the return value is the
// only way to learn which. What depends on the real port, the watch and the accepted Host names,
// is made here and not in the constructor; until then no name is accepted.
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
    widenListenQueue(s.port);
    s.watch = std::make_unique<ConnectionWatch>(s.port, s.options.connections);
    s.allowedHosts = ownHostNames(s.options.listen, s.port, s.options.hostNames);
    return s.port;
}

// Blocks while the studio serves and returns once stop() has been called, so stop() has to come
// from another thread or a handler.
bool Studio::run() { return state_->server.listen_after_bind(); }

// Ends the serving and cancels the exports, but leaves the worker and the files to the destructor.
void Studio::stop() {
    state_->beginStopping();
    state_->server.stop();
}

std::vector<std::string> Studio::allowedHosts() const {
    return std::vector<std::string>(state_->allowedHosts.begin(), state_->allowedHosts.end());
}

std::string Studio::url() const {
    const State& s = *state_;
    // The two wildcard addresses mean "listen everywhere" and are nothing a browser can go to, so
    // the loopback address is shown for them.
    std::string host = s.options.listen == "0.0.0.0" || s.options.listen == "::" ? "127.0.0.1" : s.options.listen;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(s.port) + "/";
}

const std::string& Studio::temporaryDirectory() const { return state_->directory; }

}  // namespace kvrstudio
