// The studio's server in-process, as browsers and misbehaving clients
// meet it: it answers only its own address, refuses what is too large or
// malformed in words, keeps one plug-in thread for several pages, and
// stays up through all of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <nlohmann/json.hpp>

#include "host/settings_layouts.h"
#include "kvr_program.h"
#include "png_bomb.h"
#include "tools/media/media.h"
#include "tools/render_errors.h"
#include "tools/studio/server.h"
#include "tools/studio/uploads.h"
#include "tools/studio/worker.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class StudioServer : public ::testing::Test {
protected:
    void start(kvrstudio::ServerOptions options = {}) {
        setenv("KVR_PLUGIN_DIR", KVR_TEST_PLUGIN_DIR, 1);
        setenv("HXHOME", KVR_TEST_HXHOME, 1);
        options.cacheDirectory = cache_.string();
        studio_ = std::make_unique<kvrstudio::Studio>(options);
        port_ = studio_->bind();
        serving_ = std::thread([this] { studio_->run(); });
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    void SetUp() override {
        cache_ = fs::temp_directory_path() / ("kvr-studio-test-cache-" + std::to_string(::getpid()));
    }
    void TearDown() override {
        if (studio_) {
            studio_->stop();
            serving_.join();
            studio_.reset();
        }
        fs::remove_all(cache_);
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60, 0);
        return c;
    }

    // Sends `bytes` as they are and gives back what came before the server
    // closed the connection (or half a second passed in silence).
    std::string raw(const std::string& bytes) const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(s);
            return "(no connection)";
        }
        ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        timeval timeout{0, 500000};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        ::close(s);
        return answer;
    }

    void expectAnswering() {
        auto res = client().Get("/api/info");
        ASSERT_TRUE(res) << "the server no longer answers";
        EXPECT_EQ(res->status, 200);
    }

    std::string defaultsOf(const std::string& deliverable) {
        auto res = client().Get(("/api/deliverable?name=" + deliverable).c_str());
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body)["block"].get<std::string>() : "";
    }

    json previewBody(const std::string& deliverable, const std::string& block, uint32_t field) {
        return json{{"deliverable", deliverable}, {"block", block}, {"field", field}, {"full", true},
                    {"frames", 10}, {"size", "96x80"}};
    }

    std::unique_ptr<kvrstudio::Studio> studio_;
    std::thread serving_;
    int port_ = 0;
    std::string host_;
    fs::path cache_;
};

TEST_F(StudioServer, AnswersOnlyItsOwnAddressAndPages) {
    start();
    struct Case {
        std::string host, origin, method;
        int status;
    };
    const std::string port = std::to_string(port_);
    const std::vector<Case> cases = {
        {host_, "", "GET", 200},
        {"localhost:" + port, "", "GET", 200},
        {"evil.example", "", "GET", 403},
        {"evil.example:" + port, "", "GET", 403},
        {"127.0.0.1", "", "GET", 403},  // the port is part of the address
        {host_, "http://evil.example", "POST", 403},
        {host_, "http://" + host_, "POST", 400},  // let through, then refused for its empty body
    };
    for (const Case& c : cases) {
        const bool post = c.method == "POST";
        std::string request = c.method + (post ? " /api/command" : " /api/info") + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
        if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
        if (post) request += "Content-Type: application/json\r\nContent-Length: 2\r\n";
        request += "Connection: close\r\n\r\n";
        if (post) request += "{}";
        const std::string answer = raw(request);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.host << "\n" << answer;
    }
    // No Host header at all.
    EXPECT_EQ(raw("GET /api/info HTTP/1.1\r\nConnection: close\r\n\r\n").substr(0, 12), "HTTP/1.1 403");
    // Files outside the page are never served, however the path is spelt.
    for (const char* path : {"/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/api/../../etc/passwd",
                             "/etc/passwd", "/api/jobs/../../../etc/passwd/download"}) {
        const std::string answer = raw(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.find("root:"), std::string::npos) << path;
        EXPECT_NE(answer.substr(0, 12), "HTTP/1.1 200") << path;
    }
    auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("kvr studio"), std::string::npos);
    EXPECT_TRUE(page->has_header("Content-Security-Policy"));
}

TEST_F(StudioServer, AClientAskingTooFastIsToldToWaitAndThenServedAgain) {
    kvrstudio::ServerOptions options;
    options.requestsPerSecond = 5;  // bursts of 20
    start(options);
    httplib::Client c = client();
    int refused = 0, answered = 0;
    for (int i = 0; i < 60; ++i) {
        auto res = c.Get("/api/info");
        ASSERT_TRUE(res);
        if (res->status == 429) {
            ++refused;
            EXPECT_EQ(res->get_header_value("Retry-After"), "1");
            EXPECT_NE(res->body.find("too many requests"), std::string::npos);
        } else {
            EXPECT_EQ(res->status, 200);
            ++answered;
        }
    }
    EXPECT_GE(answered, 20);
    EXPECT_LT(answered, 40);
    EXPECT_EQ(refused, 60 - answered);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto again = c.Get("/api/info");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(StudioServer, MalformedRequestsAreAnsweredInWordsAndTheServerStaysUp) {
    start();
    const std::string block = defaultsOf("KVR9");
    const std::vector<std::string> garbage = {
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: nonsense\r\n\r\n",
        "POST /api/panel HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 100\r\n\r\n{\"deliv",  // cut short
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX: " + std::string(100000, 'b') + "\r\n\r\n",
    };
    for (const std::string& bytes : garbage) {
        raw(bytes);
        expectAnswering();
    }
    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"/api/panel", "not json", 400, "not a JSON object"},
        {"/api/panel", "[1,2]", 400, "not a JSON object"},
        {"/api/panel", std::string(500000, '[') + std::string(500000, ']'), 400, "not a JSON object"},
        {"/api/panel", "{\"a\":" + std::string(400000, '[') + std::string(400000, ']') + "}", 400, "deliverable"},
        {"/api/panel", json{{"deliverable", "KVR99"}, {"block", block}}.dump(), 400, "unknown deliverable"},
        {"/api/panel", json{{"deliverable", "KVR9"}, {"block", "zz"}}.dump(), 400, "settings block"},
        {"/api/panel", json{{"deliverable", "KVR9"}, {"block", block.substr(2)}}.dump(), 400, "settings block"},
        {"/api/panel", json{{"deliverable", "KVR9"}, {"block", block}, {"panel", "settings"},
                            {"change", {{"kind", "choose"}, {"element", 40}, {"value", 1}}}}.dump(), 400, "no element"},
        {"/api/panel", json{{"deliverable", "KVR9"}, {"block", block}, {"panel", "settings"},
                            {"change", {{"kind", "choose"}, {"element", 4}, {"value", 1000}}}}.dump(), 400, "goes from 0 to 100"},
        {"/api/preview", json{{"deliverable", 9}}.dump(), 400, "must be text"},
        {"/api/preview", json{{"deliverable", "KVR9"}, {"block", block}, {"size", "--help"}}.dump(), 400, "size"},
        {"/api/preview", json{{"deliverable", "KVR9"}, {"block", block}, {"size", "5000x5000"}}.dump(), 400, "3840x2160"},
        {"/api/preview", json{{"deliverable", "KVR9"}, {"block", block}, {"a", "/etc/passwd"}}.dump(), 400, "clip A"},
        {"/api/preview", json{{"deliverable", "KVR9"}, {"block", block}, {"a", "upload:0123"}}.dump(), 400, "upload it again"},
        {"/api/preview", json{{"deliverable", "KVR9"}, {"block", block}, {"frames", 10}, {"field", 10}}.dump(), 400,
         "fields 0 to 9"},
        {"/api/export", json{{"deliverable", "KVR9"}, {"block", block}, {"format", "exe"}}.dump(), 400, "output format"},
    };
    for (const Case& c : cases) {
        auto res = client().Post(c.path, c.body, "application/json");
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, c.status) << c.body;
        const json answer = json::parse(res->body, nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << res->body;
        EXPECT_NE(answer.value("error", "").find(c.words), std::string::npos) << answer.dump();
    }
    // A body far larger than any page request is refused before it is read.
    // (The server may close the connection before the client has sent it all.)
    auto large = client().Post("/api/panel", std::string(3 << 20, ' '), "application/json");
    if (large) {
        EXPECT_EQ(large->status, 413);
    }
    expectAnswering();
}

TEST_F(StudioServer, UploadsAreLimitedCheckedAndRemovedAtStop) {
    kvrstudio::ServerOptions options;
    options.uploadLimit = 20000;
    start(options);
    const fs::path uploads = fs::path(studio_->temporaryDirectory()) / "uploads";

    // Larger than the limit, with a length and in chunks without one.
    auto sized = client().Post("/api/upload?name=big.mp4", std::string(50000, 'x'), "application/octet-stream");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->status, 413);
    httplib::Client chunked = client();
    size_t sent = 0;
    auto streamed = chunked.Post(
        "/api/upload?name=big.mp4",
        [&](size_t, httplib::DataSink& sink) {
            if (sent >= 60000) {
                sink.done();
                return true;
            }
            const std::string piece(5000, 'y');
            sent += piece.size();
            return sink.write(piece.data(), piece.size());
        },
        "application/octet-stream");
    if (streamed) {
        EXPECT_EQ(streamed->status, 413);
    }
    EXPECT_TRUE(fs::is_empty(uploads)) << "a refused upload left a file";
    expectAnswering();

    // Within the limit but not a clip: refused in words, nothing kept.
    std::string noise(1000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    auto text = client().Post("/api/upload?name=broken.mp4", noise, "application/octet-stream");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 422);
    EXPECT_NE(json::parse(text->body).value("error", "").find("broken.mp4 cannot be decoded"), std::string::npos)
        << text->body;
    EXPECT_TRUE(fs::is_empty(uploads));

    // A picture: kept under a name of the studio's, usable as clip A.
    const fs::path picture = cache_ / "still.png";
    fs::create_directories(cache_);
    kvrmedia::RgbFrame frame(64, 48);
    for (size_t i = 0; i < frame.rgb.size(); ++i) frame.rgb[i] = static_cast<uint8_t>(i * 7);
    kvrmedia::writePng(picture.string(), frame);
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto ok = client().Post("/api/upload?name=../../secret/still.png", bytes, "application/octet-stream");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200) << ok->body;
    const json uploaded = json::parse(ok->body);
    EXPECT_EQ(uploaded["name"], "still.png");
    EXPECT_EQ(uploaded["width"], 64);
    auto preview = client().Post("/api/preview",
                                 json{{"deliverable", "KVR9"}, {"block", defaultsOf("KVR9")}, {"a", uploaded["id"]},
                                      {"frames", 4}, {"field", 2}, {"size", "64x48"}}.dump(),
                                 "application/json");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 200) << preview->body;
    EXPECT_EQ(preview->body.substr(1, 3), "PNG");

    const std::string directory = studio_->temporaryDirectory();
    studio_->stop();
    serving_.join();
    studio_.reset();
    EXPECT_FALSE(fs::exists(directory)) << "the temporary directory outlived the studio";
}

TEST_F(StudioServer, TwoPagesAtOnceGetTheirOwnPicturesFromOneRenderer) {
    start();
    const std::string kvr9 = defaultsOf("KVR9");
    const std::string kvr7 = defaultsOf("KVR7");
    // Each page's pictures alone, then both pages at once, several times.
    auto render = [&](const std::string& deliverable, const std::string& block, uint32_t field, const std::string& view) {
        json body = previewBody(deliverable, block, field);
        body["view"] = view;
        auto res = client().Post("/api/preview", body.dump(), "application/json");
        if (!res) return std::string("failed: no answer");
        return res->status == 200 ? res->body : "failed: " + res->body;
    };
    std::vector<std::string> alone9, alone7;
    for (uint32_t f = 0; f < 6; ++f) {
        alone9.push_back(render("KVR9", kvr9, f, ""));
        alone7.push_back(render("KVR7", kvr7, f, ""));
        ASSERT_EQ(alone9.back().rfind("failed", 0), std::string::npos) << alone9.back();
        ASSERT_EQ(alone7.back().rfind("failed", 0), std::string::npos) << alone7.back();
    }
    EXPECT_NE(alone9[2], alone7[2]);
    auto page = [&](const std::string& deliverable, const std::string& block, const std::string& view) {
        std::vector<std::string> out;
        for (uint32_t f = 0; f < 6; ++f) out.push_back(render(deliverable, block, f, view));
        return out;
    };
    auto first = std::async(std::launch::async, page, "KVR9", kvr9, "page-one");
    auto second = std::async(std::launch::async, page, "KVR7", kvr7, "page-two");
    EXPECT_EQ(first.get(), alone9);
    EXPECT_EQ(second.get(), alone7);
}

TEST_F(StudioServer, AClientThatLeavesMidRenderDoesNotStopTheServer) {
    start();
    const std::string block = defaultsOf("KVR9");
    json slow = previewBody("KVR9", block, 5);
    slow["size"] = "1920x1080";
    slow["quality"] = 3;
    const std::string body = slow.dump();
    for (int i = 0; i < 3; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request = "POST /api/preview HTTP/1.1\r\nHost: " + host_ +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(s);  // gone before the picture is ready
    }
    expectAnswering();
    auto res = client().Post("/api/preview", previewBody("KVR9", block, 5).dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.substr(1, 3), "PNG");
}

TEST_F(StudioServer, ExportsReportFailuresAndLetPreviewsIn) {
    start();
    const std::string block = defaultsOf("KVR6");
    auto wait = [&](const std::string& id) {
        json status;
        for (int i = 0; i < 600; ++i) {
            auto res = client().Get(("/api/jobs/" + id).c_str());
            if (!res) break;
            status = json::parse(res->body);
            if (status["state"] == "done" || status["state"] == "failed") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status;
    };
    // A quality KVR6 does not offer is refused at once; a frame rate of 0
    // gets through to the render command's own check and fails there.
    json bad{{"deliverable", "KVR6"}, {"block", block}, {"frames", 4}, {"size", "64x48"}, {"format", "png"},
             {"quality", 7}};
    auto refused = client().Post("/api/export", bad.dump(), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    bad["quality"] = 0;
    bad["fps"] = "0";
    auto failing = client().Post("/api/export", bad.dump(), "application/json");
    ASSERT_TRUE(failing);
    ASSERT_EQ(failing->status, 202);
    const json failed = wait(json::parse(failing->body)["job"]);
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_NE(failed["message"].get<std::string>().find("--fps"), std::string::npos) << failed.dump();

    bad["fps"] = "25";
    auto good = client().Post("/api/export", bad.dump(), "application/json");
    ASSERT_TRUE(good);
    const std::string id = json::parse(good->body)["job"];
    const json done = wait(id);
    ASSERT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(done["done"], 4);
    auto download = client().Get(done["download"].get<std::string>().c_str());
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    // A tar of four PNG frames: 512-byte headers naming frames/out_000N.png.
    EXPECT_EQ(download->body.substr(0, 17), "frames/out_0001.p");
    EXPECT_EQ(download->body.substr(257, 5), "ustar");
    EXPECT_NE(download->body.find("frames/out_0004.png"), std::string::npos);

    // A long export goes a few fields at a time: a preview asked for
    // meanwhile is answered before the export ends.
    json longer{{"deliverable", "KVR6"}, {"block", block}, {"frames", 240}, {"size", "160x128"}, {"format", "mp4"}};
    auto started = client().Post("/api/export", longer.dump(), "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202);
    const std::string longId = json::parse(started->body)["job"];
    auto preview = client().Post("/api/preview", previewBody("KVR6", block, 3).dump(), "application/json");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 200);
    auto during = client().Get(("/api/jobs/" + longId).c_str());
    ASSERT_TRUE(during);
    const json status = json::parse(during->body);
    EXPECT_NE(status["state"], "done") << status.dump();
    EXPECT_LT(status["done"].get<int>(), 240);
    const json finished = wait(longId);
    EXPECT_EQ(finished["state"], "done") << finished.dump();
    EXPECT_EQ(finished["done"], 240);

    // Cancelled: it stops, says so, and offers nothing to download.
    longer["frames"] = 2000;
    auto cancelled = client().Post("/api/export", longer.dump(), "application/json");
    ASSERT_TRUE(cancelled);
    const std::string cancelId = json::parse(cancelled->body)["job"];
    auto stop = client().Post(("/api/jobs/" + cancelId + "/cancel").c_str(), "{}", "application/json");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 200);
    const json ended = wait(cancelId);
    EXPECT_EQ(ended["state"], "failed");
    EXPECT_NE(ended["message"].get<std::string>().find("cancelled"), std::string::npos) << ended.dump();
    EXPECT_LT(ended["done"].get<int>(), 2000);
    auto nothing = client().Get(("/api/jobs/" + cancelId + "/download").c_str());
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 400);
}

TEST_F(StudioServer, PresetsGoThroughThePluginsOwnMenuAndChangesThroughItsPanel) {
    start();
    const std::string defaults = defaultsOf("KVR9");
    // Light mode "off" through the panel: the plug-in disables position,
    // colour and intensity, and the block holds the new mode.
    auto changed = client().Post("/api/panel",
                                 json{{"deliverable", "KVR9"}, {"block", defaults}, {"panel", "settings"},
                                      {"change", {{"kind", "choose"}, {"element", 0}, {"value", 0}}}}.dump(),
                                 "application/json");
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->status, 200) << changed->body;
    const json panels = json::parse(changed->body);
    const std::string block = panels["block"];
    EXPECT_NE(block, defaults);
    std::vector<bool> enabled;
    for (const json& e : panels["settings"]["elements"]) enabled.push_back(e["enabled"]);
    EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, true, false, true, true, true}));
    // A change on a disabled element is not taken, as a real panel drops the click.
    auto ignored = client().Post("/api/panel",
                                 json{{"deliverable", "KVR9"}, {"block", block}, {"panel", "settings"},
                                      {"change", {{"kind", "choose"}, {"element", 4}, {"value", 10}}}}.dump(),
                                 "application/json");
    ASSERT_TRUE(ignored);
    EXPECT_EQ(json::parse(ignored->body)["block"], block);
    EXPECT_FALSE(json::parse(ignored->body)["notes"].empty());

    auto saved = client().Post("/api/preset/save", json{{"deliverable", "KVR9"}, {"block", block}}.dump(),
                               "application/json");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    ASSERT_EQ(saved->body.size(), 164u);
    auto loaded = client().Post(("/api/preset/load?deliverable=KVR9&block=" + defaults).c_str(), saved->body,
                                "application/octet-stream");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->status, 200) << loaded->body;
    EXPECT_EQ(json::parse(loaded->body)["block"], block);
    auto shortFile = client().Post(("/api/preset/load?deliverable=KVR9&block=" + defaults).c_str(), "0123456789",
                                   "application/octet-stream");
    ASSERT_TRUE(shortFile);
    EXPECT_EQ(shortFile->status, 400);
    EXPECT_NE(json::parse(shortFile->body)["error"].get<std::string>().find("10 bytes"), std::string::npos);
    auto otherDeliverable = client().Post(("/api/preset/load?deliverable=KVR6&block=" + defaults).c_str(),
                                          saved->body, "application/octet-stream");
    ASSERT_TRUE(otherDeliverable);
    EXPECT_EQ(otherDeliverable->status, 400);
}

// A block as hex with one 32-bit field of KVR9's layout set.
std::string withWord(std::string hex, kvr::Setting setting, uint32_t value) {
    for (const kvrhost::BlockField& f : kvrhost::blockLayoutFor("KVR9")->fields) {
        if (f.setting != setting) continue;
        for (int i = 0; i < 4; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", (value >> (8 * i)) & 0xff);
            hex.replace(2 * (f.offset + i), 2, byte);
        }
    }
    return hex;
}

std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Scenes the plug-in cannot show, indices outside the deliverable, preset
// tile paths and picture bombs: each is said on the page, the preview
// refuses what would be blank, and the server stays up.
TEST_F(StudioServer, HostileDataIsSaidOnThePageAndTheServerStaysUp) {
    start();
    const std::string defaults = defaultsOf("KVR9");
    auto load = [&](const std::string& block) {
        auto res = client().Post(("/api/preset/load?deliverable=KVR9&block=" + defaults).c_str(), bytesOfHex(block),
                                 "application/octet-stream");
        EXPECT_TRUE(res);
        EXPECT_EQ(res ? res->status : 0, 200) << (res ? res->body : "");
        return res ? json::parse(res->body) : json{};
    };
    auto preview = [&](const std::string& block) {
        auto res = client().Post("/api/preview", previewBody("KVR9", block, 4).dump(), "application/json");
        EXPECT_TRUE(res);
        return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
    };
    auto contains = [](const json& lines, const std::string& part) {
        for (const json& line : lines) {
            if (line.get<std::string>().find(part) != std::string::npos) return true;
        }
        return false;
    };

    // Scene index 0x7fffffff: said on loading, refused by the preview.
    const std::string far = withWord(defaults, kvr::Setting::sceneIndex, 0x7fffffff);
    json answer = load(far);
    EXPECT_TRUE(answer["sceneUnusable"].get<bool>());
    EXPECT_TRUE(contains(answer["sceneProblems"], "scene 2147483648, which is outside KVR9's scenes (1 to 17)"))
        << answer["sceneProblems"];
    auto [status, body] = preview(far);
    EXPECT_EQ(status, 422);
    EXPECT_NE(body.find("outside KVR9's scenes (1 to 17)"), std::string::npos) << body;
    expectAnswering();

    // A damaged copy of the library: one door of scene 7 missing is a
    // warning, all three an error.
    const fs::path tree = fs::temp_directory_path() / ("kvr-studio-test-tree-" + std::to_string(::getpid()));
    fs::remove_all(tree);
    fs::copy(KVR_TEST_HXHOME, tree, fs::copy_options::recursive);
    setenv("HXHOME", tree.c_str(), 1);
    const fs::path objects = tree / "programs/kvr/objects";
    fs::remove(objects / "kvr9_07_doorl.cob");
    const std::string scene7 = withWord(defaults, kvr::Setting::sceneIndex, 6);
    answer = load(scene7);
    EXPECT_FALSE(answer["sceneUnusable"].get<bool>());
    EXPECT_TRUE(contains(answer["sceneProblems"], "kvr9_07_doorl.cob does not exist: the transition shows nothing of this object"))
        << answer["sceneProblems"];
    EXPECT_EQ(preview(scene7).first, 200);
    // Scene 8 checked once its files are all gone.
    for (const char* name : {"kvr9_08_b.cob", "kvr9_08_doorl.cob", "kvr9_08_doorr.cob"}) fs::remove(objects / name);
    const std::string scene8 = withWord(defaults, kvr::Setting::sceneIndex, 7);
    answer = load(scene8);
    EXPECT_TRUE(answer["sceneUnusable"].get<bool>());
    EXPECT_TRUE(contains(answer["sceneProblems"], "the transition would show nothing of the scene")) << answer["sceneProblems"];
    std::tie(status, body) = preview(scene8);
    EXPECT_EQ(status, 422);
    EXPECT_NE(body.find("nothing was rendered"), std::string::npos) << body;
    setenv("HXHOME", KVR_TEST_HXHOME, 1);
    fs::remove_all(tree);

    // A preset's tile path is named and never opened.
    std::string tiled = withWord(defaults, kvr::Setting::backgroundKind, 1);
    for (const kvrhost::BlockField& f : kvrhost::blockLayoutFor("KVR9")->fields) {
        if (f.kind != kvrhost::BlockFieldKind::tilePrefs) continue;
        const std::string path = "/etc/some-picture.ppm";
        for (size_t i = 0; i < path.size(); ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(path[i]));
            tiled.replace(2 * (f.offset + i), 2, byte);
        }
    }
    answer = load(tiled);
    EXPECT_TRUE(contains(answer["notes"], "the preset names the tile picture /etc/some-picture.ppm, which the studio does not open"))
        << answer["notes"];
    std::tie(status, body) = preview(tiled);
    EXPECT_EQ(status, 422);
    EXPECT_NE(body.find("/etc/some-picture.ppm, which the studio does not open"), std::string::npos) << body;

    // A 31 KB PNG of 16000 x 16000 pixels is refused from its header.
    const std::string bomb = kvrtest::pngBomb(16000, 16000);
    auto upload = client().Post("/api/upload?name=bomb.png", bomb, "application/octet-stream");
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 422);
    EXPECT_NE(upload->body.find("bomb.png is a PNG picture of 16000 x 16000 pixels"), std::string::npos) << upload->body;
    EXPECT_TRUE(fs::is_empty(fs::path(studio_->temporaryDirectory()) / "uploads"));
    expectAnswering();
}

TEST_F(StudioServer, TheBackgroundButtonOpensWhatTheBackgroundKindNeeds) {
    start();
    const std::string defaults = defaultsOf("KVR9");
    auto panel = [&](const std::string& block, json change) {
        auto res = client().Post("/api/panel",
                                 json{{"deliverable", "KVR9"}, {"block", block}, {"panel", "settings"}, {"change", change}}.dump(),
                                 "application/json");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return res ? json::parse(res->body) : json::object();
    };
    auto command = [&](json body) {
        body["deliverable"] = "KVR9";
        auto res = client().Post("/api/command", body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return res ? json::parse(res->body)["command"].get<std::string>() : "";
    };
    auto preview = [&](json body) {
        body["deliverable"] = "KVR9";
        body["field"] = 5;
        body["frames"] = 10;
        body["size"] = "96x80";
        auto res = client().Post("/api/preview", body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return res ? res->body : "";
    };
    constexpr int kKind = 5, kButton = 6;  // the background popup and its button

    // Kind 0: a colour.
    const json coloured = panel(defaults, {{"kind", "press"}, {"element", kButton}, {"colour", "#2040a0"}});
    EXPECT_EQ(coloured["backgroundKind"], 0);
    EXPECT_NE(command({{"block", coloured["block"]}}).find("--background 0x"), std::string::npos);

    // Kind 1: a tile picture uploaded from the page.
    fs::create_directories(cache_);
    const fs::path picture = cache_ / "tile.png";
    kvrmedia::RgbFrame frame(16, 16);
    for (size_t i = 0; i < frame.rgb.size(); ++i) frame.rgb[i] = static_cast<uint8_t>(i * 37);
    kvrmedia::writePng(picture.string(), frame);
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto up = client().Post("/api/upload?name=tile.png", bytes, "application/octet-stream");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const std::string tile = json::parse(up->body)["id"];
    const json tileKind = panel(defaults, {{"kind", "choose"}, {"element", kKind}, {"value", 1}});
    ASSERT_EQ(tileKind["backgroundKind"], 1);
    const json tiled = panel(tileKind["block"], {{"kind", "press"}, {"element", kButton}, {"tile", tile}});
    EXPECT_NE(tiled["block"], tileKind["block"]) << "the texture requester's answer is in the block";
    EXPECT_NE(command({{"block", tiled["block"]}, {"tile", tile}}).find("--background-tile tile.png"), std::string::npos);

    // Kind 2: a background clip, through the host's scene requester.
    const json clipKind = panel(defaults, {{"kind", "choose"}, {"element", kKind}, {"value", 2}});
    const json clipped = panel(clipKind["block"], {{"kind", "press"}, {"element", kButton}, {"hostScene", true}});
    EXPECT_NE(command({{"block", clipped["block"]}, {"background", "pattern:checker"}}).find("--background-clip pattern:checker"),
              std::string::npos);

    const std::string withColour = preview({{"block", coloured["block"]}});
    const std::string withTile = preview({{"block", tiled["block"]}, {"tile", tile}});
    const std::string withClip = preview({{"block", clipped["block"]}, {"background", "pattern:checker"}});
    EXPECT_NE(withColour, withTile);
    EXPECT_NE(withColour, withClip);
    EXPECT_NE(withTile, withClip);
}

// What `kvr panel` prints of one element: kind, label, state and items.
struct PrintedElement {
    std::string kind, label;
    bool enabled = true;
    std::vector<std::string> items;
};

std::vector<PrintedElement> printedPanel(const std::string& deliverable, const std::string& panel) {
    const kvrtest::ProgramRun run = kvrtest::runKvr("panel " + deliverable + " " + panel);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<PrintedElement> elements;
    const std::regex element(R"re(^  #\d+ (popup|colour button|slider|text button) +id \d+ +at .*? "(.*?)"  .*(enabled|disabled)  .*$)re");
    const std::regex item(R"re((\d+) (?:"(.*?)"|\[(?:GUI )?image \d+: (.*?)\])(?:, |$))re");
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, element)) {
            elements.push_back({m[1], m[2], m[3] == "enabled", {}});
        } else if (line.rfind("      items: ", 0) == 0 && !elements.empty()) {
            const std::string list = line.substr(13);
            for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it) {
                elements.back().items.push_back((*it)[2].matched ? (*it)[2].str() : (*it)[3].str());
            }
        }
    }
    return elements;
}

TEST_F(StudioServer, ThePagesPanelsAreThePanelsKvrPanelPrints) {
    start();
    const std::map<std::string, std::string> kinds = {
        {"popup", "popup"}, {"colour", "colour button"}, {"slider", "slider"}, {"button", "text button"}};
    for (const char* deliverable : {"KVR9", "KVR8", "KVR7", "KVRBonus", "KVR10", "KVR6"}) {
        auto res = client().Get((std::string("/api/deliverable?name=") + deliverable).c_str());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const json answer = json::parse(res->body);
        for (const char* panel : {"scene", "settings"}) {
            SCOPED_TRACE(std::string(deliverable) + " " + panel);
            const std::vector<PrintedElement> printed = printedPanel(deliverable, panel);
            const json& drawn = answer[panel]["elements"];
            ASSERT_EQ(drawn.size(), printed.size());
            ASSERT_FALSE(printed.empty());
            for (size_t i = 0; i < printed.size(); ++i) {
                EXPECT_EQ(kinds.at(drawn[i]["kind"]), printed[i].kind) << i;
                EXPECT_EQ(drawn[i]["label"], printed[i].label) << i;
                EXPECT_EQ(drawn[i]["enabled"], printed[i].enabled) << i;
                if (printed[i].kind == "popup") {
                    EXPECT_EQ(drawn[i]["items"].get<std::vector<std::string>>(), printed[i].items) << i;
                }
            }
        }
    }
}

// ---- The worker on its own ------------------------------------------------------------

TEST(StudioWorker, RunsEveryTaskOnOneThreadAndANewerKeyedTaskReplacesAWaitingOne) {
    kvrstudio::Worker worker;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<std::thread::id> threads;
    std::vector<std::string> order;
    std::mutex mutex;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        order.push_back(what);
    };
    // The worker is held by a first task while the others queue.
    auto blocker = worker.submit<int>(kvrstudio::Priority::interactive, "", [&] {
        gate.wait();
        note("blocker");
        return 0;
    });
    while (worker.pending() != 0) std::this_thread::yield();
    auto gallery = worker.submit<int>(kvrstudio::Priority::gallery, "", [&] { note("gallery"); return 3; });
    auto exporting = worker.submit<int>(kvrstudio::Priority::exporting, "", [&] { note("export"); return 2; });
    auto old = worker.submit<int>(kvrstudio::Priority::interactive, "page", [&] { note("old"); return 0; });
    auto other = worker.submit<int>(kvrstudio::Priority::interactive, "other page", [&] { note("other"); return 4; });
    auto newer = worker.submit<int>(kvrstudio::Priority::interactive, "page", [&] { note("newer"); return 1; });
    EXPECT_THROW(kvrstudio::valueOf(old.get()), kvrstudio::Superseded);
    release.set_value();
    blocker.get();
    EXPECT_EQ(kvrstudio::valueOf(newer.get()), 1);
    EXPECT_EQ(kvrstudio::valueOf(other.get()), 4);
    EXPECT_EQ(kvrstudio::valueOf(exporting.get()), 2);
    EXPECT_EQ(kvrstudio::valueOf(gallery.get()), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"blocker", "other", "newer", "export", "gallery"}));
    for (const std::thread::id& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    // A task's failure reaches its caller; the worker goes on.
    auto failing = worker.submit<int>(kvrstudio::Priority::interactive, "",
                                      []() -> int { throw kvrtool::UsageError("no such thing"); });
    EXPECT_THROW(kvrstudio::valueOf(failing.get()), kvrtool::UsageError);
    EXPECT_EQ(kvrstudio::valueOf(worker.submit<int>(kvrstudio::Priority::interactive, "", [] { return 5; }).get()), 5);
}

TEST(StudioSizes, ByteSizesReadAsUsersWriteThem) {
    struct Case {
        const char* text;
        uint64_t bytes;
    };
    for (const Case& c : std::vector<Case>{{"2G", uint64_t{2} << 30}, {"500M", 500ull << 20}, {"64k", 64 << 10},
                                           {"1000", 1000}, {"3GB", uint64_t{3} << 30}, {"", 0}, {"G", 0},
                                           {"-5M", 0}, {"5X", 0}, {"99999999999999999999", 0}}) {
        EXPECT_EQ(kvrstudio::parseByteSize(c.text), c.bytes) << c.text;
    }
}

}  // namespace
