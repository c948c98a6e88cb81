// The studio's server in-process, as browsers and misbehaving clients
// meet it: it answers only its own address, refuses what is too large or
// malformed in words, keeps one plug-in thread for several pages, and
// stays up through all of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <dirent.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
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
#include "tools/job/command_errors.h"
#include "tools/studio/server.h"
#include "tools/studio/uploads.h"
#include "tools/studio/worker.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs a real Studio inside the test process. start() builds it, binds it and runs it on a second
// thread, and the tests then talk to it over loopback TCP, through httplib or as raw bytes. Since
// many tests set options first, start() is called by the test and not by SetUp. A test that wants
// to look at what remains after a stop does stop, join and reset itself, and TearDown then finds
// studio_ empty and skips those steps.
class StudioServer : public ::testing::Test {
protected:
    // The options come by value, so the cache directory set here does not reach the caller's copy,
    // which can be changed and passed in again for a second start. Before that second call the
    // first studio must be stopped, serving_ joined and studio_ reset, because assigning to a
    // std::thread that is still joinable ends the process.
    void start(kvrstudio::ServerOptions options = {}) {
        // The environment is set before the Studio is built, so that its constructor and its
        // threads already find the test plug-ins and the test library there.
        setenv("KVR_PLUGIN_DIR", KVR_TEST_PLUGIN_DIR, 1);
        setenv("HXHOME", KVR_TEST_HXHOME, 1);
        options.cacheDirectory = cache_.string();
        studio_ = std::make_unique<kvrstudio::Studio>(options);
        // bind() comes before the serving thread so that the port is known on this thread once
        // start() returns. The tests need it for their connections and for host_.
        port_ = studio_->bind();
        serving_ = std::thread([this] { studio_->run(); });
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    void SetUp() override {
        // The process id keeps test programs that run side by side out of each other's cache. The
        // directory is not created here, so a test that writes its own files into it calls
        // create_directories first.
        cache_ = fs::temp_directory_path() / ("kvr-studio-test-cache-" + std::to_string(::getpid()));
    }
    // The order matters: stop() makes run() return, join() waits for that, and only then may the
    // Studio that the thread was using be destroyed. Removing a cache directory that was never
    // created is not an error.
    void TearDown() override {
        if (studio_) {
            studio_->stop();
            serving_.join();
            studio_.reset();
        }
        fs::remove_all(cache_);
    }

    // Gives a new client for each call, so test threads that ask at the same time share no
    // connection or client state. The read timeout is 60 seconds because an answer may have to
    // wait for a render.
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
        // A failed connection gives back words instead of an empty string, so that a comparison
        // with an expected status line fails with a readable reason.
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(s);
            return "(no connection)";
        }
        ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Zero seconds and 500000 microseconds. The limit applies to each recv, not to the whole
        // exchange, so an answer that keeps arriving in pieces is still read to its end.
        timeval timeout{0, 500000};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string answer;
        char buffer[4096];
        // recv gives 0 when the server closes and -1 on a timeout or an error. Both end the loop,
        // and the caller gets what had arrived by then, which may be nothing.
        for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        ::close(s);
        return answer;
    }

    // The assertion returns from this helper alone: it records the failure and keeps the null
    // result from being used, but the calling test goes on with its next line.
    void expectAnswering() {
        auto res = client().Get("/api/info");
        ASSERT_TRUE(res) << "the server no longer answers";
        EXPECT_EQ(res->status, 200);
    }

    // Fetches the deliverable's default settings block, a string of hex digits that the tests
    // change and send back. The name goes into the URL as it is, so it must need no escaping.
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a string does not allow.
    std::string defaultsOf(const std::string& deliverable) {
        auto res = client().Get(("/api/deliverable?name=" + deliverable).c_str());
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body)["block"].get<std::string>() : "";
    }

    // A small picture of a short transition, which keeps renders quick. With 10 frames the field
    // must be 0 to 9; the server refuses field 10 in words, as the malformed request cases show.
    json previewBody(const std::string& deliverable, const std::string& block, uint32_t field) {
        return json{{"deliverable", deliverable}, {"block", block}, {"field", field}, {"full", true},
                    {"frames", 10}, {"size", "96x80"}};
    }

    // TearDown must have joined serving_ before these members are destroyed: the destructor of a
    // std::thread that is still joinable ends the process.
    std::unique_ptr<kvrstudio::Studio> studio_;
    std::thread serving_;
    int port_ = 0;
    std::string host_;
    fs::path cache_;
};

TEST_F(StudioServer, AnswersOnlyItsOwnAddressAndPages) {
    start();
    // An empty origin means that no Origin header is sent at all, which is a different request
    // from one with an empty header.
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
        // The method also picks the target: a POST goes to /api/command with the two bytes {} that
        // its Content-Length promises, a GET goes to /api/info without a body.
        const bool post = c.method == "POST";
        std::string request = c.method + (post ? " /api/command" : " /api/info") + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
        if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
        if (post) request += "Content-Type: application/json\r\nContent-Length: 2\r\n";
        // Asking for the connection to be closed lets raw() return as soon as the answer is
        // complete, without sitting through its half second of silence.
        request += "Connection: close\r\n\r\n";
        if (post) request += "{}";
        const std::string answer = raw(request);
        // Twelve characters are "HTTP/1.1 " with its space, nine in all, and the three digits of
        // the status.
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.host << "\n" << answer;
    }
    // No Host header at all.
    EXPECT_EQ(raw("GET /api/info HTTP/1.1\r\nConnection: close\r\n\r\n").substr(0, 12), "HTTP/1.1 403");
    // Files outside the page are never served, however the path is spelt.
    for (const char* path : {"/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/api/../../etc/passwd",
                             "/etc/passwd", "/api/jobs/../../../etc/passwd/download"}) {
        // The path is sent through raw() so that it reaches the server exactly as spelt here, with
        // its dots and percent signs untouched by a client library.
        const std::string answer = raw(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
        // Two separate checks: no account line of the password file may appear in the answer,
        // whatever its status says, and the status itself may not be 200.
        EXPECT_EQ(answer.find("root:"), std::string::npos) << path;
        EXPECT_NE(answer.substr(0, 12), "HTTP/1.1 200") << path;
    }
    auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("kvr studio"), std::string::npos);
    EXPECT_TRUE(page->has_header("Content-Security-Policy"));
}

// Sends 60 requests in a row through one client, which is far faster than 5 a second, and counts
// how many are served. The burst of 20 is served at once, then about 5 more for each second the
// loop takes.
TEST_F(StudioServer, AClientAskingTooFastIsToldToWaitAndThenServedAgain) {
    kvrstudio::ServerOptions options;
    options.requestsPerSecond = 5;  // bursts of 20
    start(options);
    httplib::Client c = client();
    int refused = 0, answered = 0;
    for (int i = 0; i < 60; ++i) {
        auto res = c.Get("/api/info");
        ASSERT_TRUE(res);
        // A refusal must say how long to wait, in seconds, both as a header a program can read and
        // as words in the body.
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
    // 20 from the burst plus 5 a second reaches 40 only after 4 seconds, so this bound also
    // expects the 60 small requests to take less than that.
    EXPECT_LT(answered, 40);
    EXPECT_EQ(refused, 60 - answered);
    // At 5 a second, 1.2 seconds make room for about 6 requests, so the single one that follows
    // has to be served.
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
        // What the server answers to such bytes is left open, so the result is dropped. For the
        // request cut short, raw() gives up after half a second and closes, which leaves the
        // server with fewer bytes than the 100 announced. The check is the ordinary request that
        // follows.
        raw(bytes);
        expectAnswering();
    }
    // words is a part of the expected message and not the whole of it, so the wording around it
    // may change without breaking the case.
    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* words;
    };
    // The cases go from the outside in: text that is not a JSON object, then deep nesting, then an
    // object whose values do not fit. The block with substr(2) is one byte short, as two hex
    // digits make a byte. Field 10 of 10 frames is just past the end because fields count from 0.
    // Each body is otherwise valid up to the point it tests, so the expected words show which
    // check answered.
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
        // With these arguments parse() gives a discarded value instead of throwing, so an answer
        // that is not JSON fails the next assertion with its body printed.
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
    // Chosen so that the 50000 byte body and the 60000 byte stream are too large, while the 1000
    // bytes of noise and the small picture further down are within it.
    options.uploadLimit = 20000;
    start(options);
    // fs::is_empty throws when its path does not exist, so the checks below also rely on the
    // studio having made this directory.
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
            // Sends twelve pieces of 5000 bytes and then ends the stream. No total length is
            // announced, so the server can find out only by counting that the limit is passed,
            // which happens with the fifth piece at 25000 bytes. A write that fails returns false,
            // which makes httplib give up the request.
            if (sent >= 60000) {
                sink.done();
                return true;
            }
            const std::string piece(5000, 'y');
            sent += piece.size();
            return sink.write(piece.data(), piece.size());
        },
        "application/octet-stream");
    // The server may close while the client is still sending, and the client then has no result. A
    // status is checked only when one arrived; the empty uploads directory is checked in both
    // cases.
    if (streamed) {
        EXPECT_EQ(streamed->status, 413);
    }
    EXPECT_TRUE(fs::is_empty(uploads)) << "a refused upload left a file";
    expectAnswering();

    // Within the limit but not a clip: refused in words, nothing kept.
    std::string noise(1000, '\0');
    // Fixed arithmetic instead of a random source, so each run sends the same bytes. The low byte
    // of the shifted product is kept: i = 0 gives 0x00 and i = 1 gives 0xbb.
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
    // A pattern that wraps at 256, so the picture is not one flat colour: the values run 0, 7, 14
    // and so on, and index 37 gives 259 - 256 = 3.
    for (size_t i = 0; i < frame.rgb.size(); ++i) frame.rgb[i] = static_cast<uint8_t>(i * 7);
    kvrmedia::writePng(picture.string(), frame);
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name carries directory steps on purpose. The answer must give back just its last part,
    // still.png, and the file is addressed afterwards by the id in the answer, not by this name.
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
    // A PNG file starts with the byte 0x89 followed by the letters PNG, so the letters are at
    // positions 1 to 3.
    EXPECT_EQ(preview->body.substr(1, 3), "PNG");

    // The path is copied while the studio exists, because studio_ is empty after the reset and
    // could no longer be asked. Doing the stop by hand makes TearDown skip its own.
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
        // Each page sends its own view name, and the pictures made alone are asked for with an
        // empty one. A page waits for one picture before it asks for the next, so at most two of
        // these requests are open at a time.
        body["view"] = view;
        auto res = client().Post("/api/preview", body.dump(), "application/json");
        if (!res) return std::string("failed: no answer");
        // Failures come back as text starting with "failed", so one string type carries both
        // results. A PNG starts with the byte 0x89 and cannot be taken for such a text; rfind with
        // position 0 looks at the start alone.
        return res->status == 200 ? res->body : "failed: " + res->body;
    };
    std::vector<std::string> alone9, alone7;
    for (uint32_t f = 0; f < 6; ++f) {
        alone9.push_back(render("KVR9", kvr9, f, ""));
        alone7.push_back(render("KVR7", kvr7, f, ""));
        ASSERT_EQ(alone9.back().rfind("failed", 0), std::string::npos) << alone9.back();
        ASSERT_EQ(alone7.back().rfind("failed", 0), std::string::npos) << alone7.back();
    }
    // Guards the comparison below: if both deliverables gave the same picture here, an answer
    // delivered to the wrong page could go unnoticed.
    EXPECT_NE(alone9[2], alone7[2]);
    auto page = [&](const std::string& deliverable, const std::string& block, const std::string& view) {
        std::vector<std::string> out;
        for (uint32_t f = 0; f < 6; ++f) out.push_back(render(deliverable, block, f, view));
        return out;
    };
    // Both pages run on threads of their own and ask for the same six fields as before. The bodies
    // are compared byte for byte, so an equal result shows that sharing the renderer changed
    // nothing and that no picture went to the other page.
    auto first = std::async(std::launch::async, page, "KVR9", kvr9, "page-one");
    auto second = std::async(std::launch::async, page, "KVR7", kvr7, "page-two");
    EXPECT_EQ(first.get(), alone9);
    EXPECT_EQ(second.get(), alone7);
}

// The pages' descriptions of a deliverable (scene names, panels and the
// scene check read the host's string resources) while the gallery renders
// through the same host: every host call stays on the one worker, which
// the thread sanitizer build checks.
TEST_F(StudioServer, DescriptionsWhileTheGalleryRendersShareNoHostState) {
    start();
    // Written by the gallery thread and read by both describing threads, hence atomic. It is
    // declared before the futures, whose destructors wait for their threads, so it outlives its
    // users.
    std::atomic<bool> galleryDone{false};
    auto gallery = std::async(std::launch::async, [&] {
        for (const char* deliverable : {"KVR8", "KVR9"}) {
            for (int scene = 0; scene < 4; ++scene) {
                const std::string url = "/api/thumb?deliverable=" + std::string(deliverable) + "&scene=" + std::to_string(scene);
                for (int i = 0; i < 400; ++i) {
                    auto res = client().Get(url.c_str());
                    // 202 means the loop is not ready yet and is asked for again, up to 400 times
                    // 10 milliseconds. Any other answer, or none, moves on to the next scene: this
                    // thread is here to keep the gallery rendering, not to judge its pictures.
                    if (!res || res->status != 202) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        galleryDone = true;
    });
    auto describe = [&] {
        std::vector<std::string> problems;
        // At least 10 rounds even if the gallery finishes early, at most 200, and between those it
        // ends with the gallery, so that the descriptions overlap the rendering.
        for (int i = 0; i < 200 && (i < 10 || !galleryDone); ++i) {
            const char* name = i % 2 ? "KVR8" : "KVR9";
            auto res = client().Get((std::string("/api/deliverable?name=") + name).c_str());
            if (!res || res->status != 200) {
                problems.push_back(res ? res->body : "no answer");
                continue;
            }
            const json body = json::parse(res->body);
            // Odd rounds ask for KVR8 with its 10 scenes, even ones for KVR9 with 17. A first
            // scene called plainly "scene 1" counts as a problem too, since the names are meant to
            // come from the host's string resources.
            if (body["sceneNames"].size() != (i % 2 ? 10u : 17u) || body["sceneNames"][0] == "scene 1") {
                problems.push_back(std::string(name) + ": " + body["sceneNames"].dump());
            }
        }
        return problems;
    };
    auto one = std::async(std::launch::async, describe);
    auto two = std::async(std::launch::async, describe);
    EXPECT_EQ(one.get(), std::vector<std::string>{});
    EXPECT_EQ(two.get(), std::vector<std::string>{});
    gallery.get();
    expectAnswering();
}

// Three clients each send a complete request for a large picture and close their connection
// shortly after. The server must survive writing to a closed connection and must still render for
// the next client.
TEST_F(StudioServer, AClientThatLeavesMidRenderDoesNotStopTheServer) {
    start();
    const std::string block = defaultsOf("KVR9");
    json slow = previewBody("KVR9", block, 5);
    // A full-size picture at a higher quality takes longer than the small ones, so that the client
    // is gone while the work is waiting or under way.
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
        // Gives the request time to arrive and be taken up. Closing at once could end the
        // connection before the server had started on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(s);  // gone before the picture is ready
    }
    expectAnswering();
    // A small picture of the same block asked for after the three abandoned ones: it can be
    // answered only when the renderer is free again.
    auto res = client().Post("/api/preview", previewBody("KVR9", block, 5).dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.substr(1, 3), "PNG");
}

TEST_F(StudioServer, ExportsReportFailuresAndLetPreviewsIn) {
    start();
    const std::string block = defaultsOf("KVR6");
    // Asks after a job until it is done, failed or cancelled, for 600 rounds of 50 milliseconds,
    // which is at least 30 seconds. When the rounds run out it returns the last status seen, and
    // the caller's check then fails with that status printed.
    auto wait = [&](const std::string& id) {
        json status;
        for (int i = 0; i < 600; ++i) {
            auto res = client().Get(("/api/jobs/" + id).c_str());
            if (!res) break;
            status = json::parse(res->body);
            if (status["state"] == "done" || status["state"] == "failed" || status["state"] == "cancelled") break;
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
    // The same request is changed step by step: quality 7 is refused at once, quality 0 with a
    // frame rate of "0" is accepted with 202 and fails later as a job, and a rate of "25" then
    // succeeds. The body keeps each earlier change.
    bad["quality"] = 0;
    bad["fps"] = "0";
    auto failing = client().Post("/api/export", bad.dump(), "application/json");
    ASSERT_TRUE(failing);
    ASSERT_EQ(failing->status, 202);
    const json failed = wait(json::parse(failing->body)["job"]);
    EXPECT_EQ(failed["state"], "failed");
    // The message has to name the option at fault, which shows that the render command's own words
    // reach the page.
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
    // In a tar header the word ustar stands at byte 257, after the name and the other fixed
    // fields. The 17 characters checked before it are the start of the first entry's name,
    // "frames/out_0001.p".
    EXPECT_EQ(download->body.substr(257, 5), "ustar");
    EXPECT_NE(download->body.find("frames/out_0004.png"), std::string::npos);

    // A long export goes a few fields at a time: a preview asked for
    // meanwhile is answered before the export ends.
    json longer{{"deliverable", "KVR6"}, {"block", block}, {"frames", 240}, {"size", "160x128"}, {"format", "mp4"}};
    auto started = client().Post("/api/export", longer.dump(), "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202);
    const std::string longId = json::parse(started->body)["job"];
    // This call returns only when the picture is there. The job is asked after next, and since it
    // is not finished yet, the preview must have been rendered between two parts of the export.
    // That needs 240 frames to take longer than one small preview.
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
    // The request to cancel is answered with 200 right away; the job itself reaches the state
    // "cancelled" on its own, which is why wait() is called afterwards.
    auto stop = client().Post(("/api/jobs/" + cancelId + "/cancel").c_str(), "{}", "application/json");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 200);
    const json ended = wait(cancelId);
    EXPECT_EQ(ended["state"], "cancelled") << "a cancelled export is not a failed one";
    EXPECT_NE(ended["message"].get<std::string>().find("cancelled"), std::string::npos) << ended.dump();
    // A count below 2000 shows that the export really stopped early and did not run to its end
    // under another name.
    EXPECT_LT(ended["done"].get<int>(), 2000);
    auto nothing = client().Get(("/api/jobs/" + cancelId + "/download").c_str());
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 400);
}

// One queue for every page: a bounded number of exports at once within a
// bound on their frames, the rest waiting in order; an export whose page
// stops asking after it is cancelled; uploads and exports within the disk
// bound.
TEST_F(StudioServer, ExportsWaitTheirTurnAndEndWithTheirPage) {
    kvrstudio::ServerOptions options;
    // Two limits that work together. A frame of 160x128 has 20480 pixels, so the pixel bound of
    // 40960 holds exactly two such exports. A frame of 192x160 has 30720: alone it fits, next to a
    // small one it makes 51200 and has to wait.
    options.exportsAtOnce = 2;
    options.exportPixels = 2 * 160 * 128;
    // Short enough for a test, yet far longer than the 50 milliseconds between two rounds of
    // waitFor, so an export that is still asked after is not given up by accident.
    options.abandonAfter = std::chrono::milliseconds(1500);
    start(options);
    const std::string block = defaultsOf("KVR6");
    // Returns the job's id, or an empty string after recording the failure when the export was not
    // accepted with 202.
    auto begin = [&](const std::string& size, int frames) {
        json body{{"deliverable", "KVR6"}, {"block", block}, {"frames", frames}, {"size", size}, {"format", "png"}};
        auto res = client().Post("/api/export", body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 202) << (res ? res->body : "no answer");
        return res && res->status == 202 ? json::parse(res->body)["job"].get<std::string>() : std::string();
    };
    // Not a mere look: asking after a job is what tells the server that its page is still open.
    // Where a job is meant to be abandoned, the test must not call this for it.
    auto status = [&](const std::string& id) {
        auto res = client().Get(("/api/jobs/" + id).c_str());
        return res ? json::parse(res->body) : json{};
    };
    // The pages still open ask after their exports while they wait.
    std::vector<std::string> asking;
    auto waitFor = [&](const std::string& id, const std::function<bool(const json&)>& ready) {
        json last;
        for (int i = 0; i < 600; ++i) {
            // Keeps the other exports alive while one is waited for. asking is captured by
            // reference, so filling or clearing it later changes what the next call does.
            for (const std::string& other : asking) status(other);
            last = status(id);
            if (ready(last)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return last;
    };
    // Two small ones run; a third waits, and a larger frame waits behind it.
    const std::string one = begin("160x128", 3000), two = begin("160x128", 3000), three = begin("160x128", 20);
    const json third = status(three);
    EXPECT_EQ(third["state"], "queued") << third.dump();
    // Running exports do not count as ahead, only waiting ones: the third has none before it, and
    // the larger one behind it has one.
    EXPECT_EQ(third["ahead"], 0);
    const std::string big = begin("192x160", 20);
    asking = {one, two, three, big};
    const json fourth = status(big);
    EXPECT_EQ(fourth["state"], "queued");
    EXPECT_EQ(fourth["ahead"], 1);
    // Cancelling the first lets the third in; the larger one needs both places.
    client().Post(("/api/jobs/" + one + "/cancel").c_str(), "{}", "application/json");
    // With the first one cancelled, one running export leaves 20480 pixels and one place free,
    // which is just what the third needs. The larger one still does not fit beside the second,
    // with 51200 pixels against 40960.
    EXPECT_EQ(waitFor(three, [](const json& j) { return j["state"] == "done"; })["state"], "done");
    EXPECT_EQ(status(big)["state"], "queued") << "a frame of twice the pixels waits while another runs";
    client().Post(("/api/jobs/" + two + "/cancel").c_str(), "{}", "application/json");
    // A failure also ends the waiting, so that it shows at once with its message and not after all
    // 600 rounds.
    const json bigDone = waitFor(big, [](const json& j) { return j["state"] == "done" || j["state"] == "failed"; });
    EXPECT_EQ(bigDone["state"], "done") << bigDone.dump();
    const json first = status(one);
    EXPECT_EQ(first["state"], "cancelled");
    EXPECT_NE(first["message"].get<std::string>().find("cancelled"), std::string::npos);

    // A page that stops asking: its export is cancelled and its files go.
    asking.clear();
    const std::string left = begin("160x128", 3000);
    EXPECT_EQ(waitFor(left, [](const json& j) { return j["state"] == "running"; })["state"], "running");
    // Nobody asks for 2.5 seconds, a full second more than the limit of 1.5. The job must be seen
    // running first, so that this covers an export under way and not one still in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const json gone = waitFor(left, [](const json& j) { return j["state"] != "running"; });
    EXPECT_EQ(gone["state"], "cancelled") << gone.dump();
    EXPECT_NE(gone["message"].get<std::string>().find("page was closed"), std::string::npos) << gone.dump();
    EXPECT_LT(gone["done"].get<int>(), 3000);
    // The job's files lie in a directory named by its id. It must be gone once the job has ended,
    // not just when the studio stops.
    EXPECT_FALSE(fs::exists(fs::path(studio_->temporaryDirectory()) / "exports" / left));

    // The disk bound: an export that outgrows it fails in words, an upload
    // that would pass it is refused before it is read.
    studio_->stop();
    serving_.join();
    studio_.reset();
    // The limit is 614400 bytes. An export of 400 frames outgrows it once its files average more
    // than 1536 bytes. The options are read when a Studio is built, so a new one is started; the
    // other limits set above stay in force.
    options.diskLimit = 600 << 10;
    start(options);
    const std::string large = begin("192x160", 400);
    const json full = waitFor(large, [](const json& j) { return j["state"] == "done" || j["state"] == "failed"; });
    EXPECT_EQ(full["state"], "failed") << full.dump();
    EXPECT_NE(full["message"].get<std::string>().find("space"), std::string::npos) << full.dump();
    EXPECT_FALSE(fs::exists(fs::path(studio_->temporaryDirectory()) / "exports" / large));
    // Only the header is sent, announcing 716800 bytes, and no body follows. An answer of 507 can
    // therefore come from the announced length alone.
    const std::string refused = raw("POST /api/upload?name=big.mp4 HTTP/1.1\r\nHost: " + host_ +
                                    "\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(700 << 10) +
                                    "\r\n\r\n");
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 507") << refused;
    EXPECT_NE(refused.find("space"), std::string::npos) << refused;
    expectAnswering();
}

// An interlaced export is its command line's video: the same field order
// flags and the same decoded frames.
TEST_F(StudioServer, AnInterlacedExportIsWhatItsCommandLineWrites) {
    start();
    // A directory beside the cache and not inside it, so TearDown does not remove it.
    const fs::path work = cache_.string() + "-interlaced";
    fs::create_directories(work);
    // Its destructor removes the directory on every way out of the test body, including the early
    // return of a failed ASSERT.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{work};
    // One body serves both requests below, the export and its command line, so that the two videos
    // are made from the same settings.
    const json body{{"deliverable", "KVR6"}, {"block", defaultsOf("KVR6")}, {"frames", 6}, {"size", "160x128"},
                    {"fields", "tff"}, {"format", "mkv"}};
    auto started = client().Post("/api/export", body.dump(), "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202) << started->body;
    const std::string id = json::parse(started->body)["job"];
    json status;
    for (int i = 0; i < 600; ++i) {
        status = json::parse(client().Get(("/api/jobs/" + id).c_str())->body);
        if (status["state"] == "done" || status["state"] == "failed") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status["state"], "done") << status.dump();
    auto download = client().Get(status["download"].get<std::string>().c_str());
    ASSERT_TRUE(download);
    {
        // The enclosing braces close the file before ffprobe and ffmpeg open it; without them the
        // last part could still be in the stream's buffer.
        std::ofstream out(work / "studio.mkv", std::ios::binary);
        out << download->body;
    }
    auto command = client().Post("/api/command", body.dump(), "application/json");
    ASSERT_TRUE(command);
    std::string line = json::parse(command->body)["command"];
    ASSERT_EQ(line.rfind("kvr render ", 0), 0u) << line;
    EXPECT_NE(line.find("--fields tff"), std::string::npos) << line;
    // Dropping the first 3 characters turns "kvr render ..." into " render ...", and the path of
    // the built tool goes in front. The command runs inside the work directory because it writes
    // transition.mkv without a path.
    line = "cd '" + work.string() + "' && '" + KVR_TOOL_PATH + "'" + line.substr(3) + " > /dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    // Returns what the command prints on its standard output. If it cannot be started the text is
    // empty, which the comparisons below do not accept.
    auto output = [&](const std::string& command) {
        std::string text;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
            ::pclose(pipe);
        }
        return text;
    };
    auto fieldOrder = [&](const std::string& file) {
        return output("ffprobe -v error -select_streams v:0 -show_entries stream=field_order -of csv=p=0 '" +
                      (work / file).string() + "'");
    };
    // Each decoded frame's checksum (the lines after the header).
    auto frames = [&](const std::string& file) {
        const std::string text = output("ffmpeg -v error -i '" + (work / file).string() + "' -map 0:v -f framemd5 -");
        std::string sums;
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) {
            // Lines starting with # are the header. Of the others, only the text after the last
            // comma is kept, the checksum of the decoded frame, so timing columns take no part in
            // the comparison.
            if (!l.empty() && l[0] != '#') sums += l.substr(l.rfind(',') + 1) + "\n";
        }
        return sums;
    };
    // ffprobe prints tt for video whose top field is stored first and shown first, which is what
    // "tff" asks for.
    EXPECT_EQ(fieldOrder("studio.mkv"), "tt\n");
    EXPECT_EQ(fieldOrder("studio.mkv"), fieldOrder("transition.mkv"));
    const std::string sums = frames("studio.mkv");
    // Six frames give six lines. Without this check two empty results would compare equal and
    // pass.
    EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 6) << sums;
    EXPECT_EQ(sums, frames("transition.mkv"));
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
    // Collects the state of the eight elements after the change. Elements 1, 2 and 4 are off while
    // the mode popup, element 0, stays on. The brace list is put in parentheses below because the
    // macro would otherwise split it at its commas.
    std::vector<bool> enabled;
    for (const json& e : panels["settings"]["elements"]) enabled.push_back(e["enabled"]);
    EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, true, false, true, true, true}));
    // A change on a disabled element is not taken, as a real panel drops the click.
    auto ignored = client().Post("/api/panel",
                                 json{{"deliverable", "KVR9"}, {"block", block}, {"panel", "settings"},
                                      {"change", {{"kind", "choose"}, {"element", 4}, {"value", 10}}}}.dump(),
                                 "application/json");
    ASSERT_TRUE(ignored);
    // The request itself succeeds. That the change was not taken shows in an unchanged block
    // together with a note for the user.
    EXPECT_EQ(json::parse(ignored->body)["block"], block);
    EXPECT_FALSE(json::parse(ignored->body)["notes"].empty());

    auto saved = client().Post("/api/preset/save", json{{"deliverable", "KVR9"}, {"block", block}}.dump(),
                               "application/json");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    // A saved preset has 164 bytes. Later tests use the same size for data that is wrong in other
    // ways, so that the size check alone cannot catch it.
    ASSERT_EQ(saved->body.size(), 164u);
    // The block in the URL holds the defaults while the file holds the changed one. Getting the
    // changed block back shows that the values came from the file.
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
    // The very bytes that KVR9 has just accepted are refused when they are offered as a KVR6
    // preset.
    auto otherDeliverable = client().Post(("/api/preset/load?deliverable=KVR6&block=" + defaults).c_str(),
                                          saved->body, "application/octet-stream");
    ASSERT_TRUE(otherDeliverable);
    EXPECT_EQ(otherDeliverable->status, 400);
}

// KVR7's gallery shows each scene with the scene the other slot holds,
// as it will be rendered: another second scene is another loop, and the
// pair is the same loop from either slot.
TEST_F(StudioServer, TwoSceneGalleriesShowThePairThatWillBeRendered) {
    start();
    // A loop that is still being made is answered with 202 and asked for again, up to 400 times 50
    // milliseconds, or at least 20 seconds. Any other status is recorded as a failure. If no loop
    // comes, the failure names the query and an empty string is returned.
    auto thumb = [&](const std::string& query) {
        for (int i = 0; i < 400; ++i) {
            auto res = client().Get(("/api/thumb?deliverable=KVR7&" + query).c_str());
            if (!res) break;
            if (res->status == 200) return res->body;
            EXPECT_EQ(res->status, 202) << res->body;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no loop for " << query;
        return std::string();
    };
    // slot says which place the scene takes and other names the scene in the remaining place.
    // Scene 3 in slot 1 with other 5 is thus the same pair as scene 5 in slot 2 with other 3, and
    // both must give the same bytes.
    const std::string threeThenFive = thumb("scene=3&slot=1&other=5");
    const std::string threeThenSix = thumb("scene=3&slot=1&other=6");
    const std::string fiveAfterThree = thumb("scene=5&slot=2&other=3");
    const std::string sixAfterThree = thumb("scene=6&slot=2&other=3");
    EXPECT_NE(threeThenFive, threeThenSix) << "the second scene is seen in the first scene's loop";
    EXPECT_EQ(threeThenFive, fiveAfterThree);
    EXPECT_EQ(threeThenSix, sixAfterThree);
    EXPECT_NE(fiveAfterThree, sixAfterThree);
    // With an uploaded clip: another loop, kept with the uploads.
    fs::create_directories(cache_);
    const fs::path clip = cache_ / "own.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 12 -pix_fmt yuv420p '" +
                           clip.string() + "'").c_str()),
              0);
    std::ifstream in(clip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto up = client().Post("/api/upload?name=own.mp4", bytes, "application/octet-stream");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const std::string id = json::parse(up->body)["id"];
    // Upload ids contain a colon, as in upload:0123, and it is written as %3A so that it goes
    // through the query string encoded.
    const std::string own = thumb("scene=3&slot=1&other=5&a=" + std::regex_replace(id, std::regex(":"), "%3A") + "&b=pattern:rings");
    EXPECT_NE(own, threeThenFive);
    // Loops made from an uploaded clip lie under the studio's temporary directory, apart from the
    // cache directory, so they are removed together with the uploads.
    EXPECT_FALSE(fs::is_empty(fs::path(studio_->temporaryDirectory()) / "scratch" / "gallery"));
    auto wrong = client().Get("/api/thumb?deliverable=KVR7&scene=3&slot=3&other=5");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    auto outside = client().Get("/api/thumb?deliverable=KVR7&scene=3&slot=1&other=99");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 400);
}

// A block as hex with one 32-bit field of KVR9's layout set.
std::string withWord(std::string hex, kvr::Setting setting, uint32_t value);
// These two are declared here because the tests that follow use them before their definitions
// further down.
std::string bytesOfHex(const std::string& hex);

// What the page says when the user gets something wrong: presets that are
// not the deliverable's are refused in words and change nothing; a tiled
// background without its picture says what is missing; a background
// clip chosen and then a colour again needs no preset on the command line.
TEST_F(StudioServer, WrongPresetsAndMissingPicturesAreSaidInWords) {
    start();
    const std::string defaults = defaultsOf("KVR9");
    // Offers bytes as a preset under the given file name, with the defaults as the current
    // settings, and returns the status with the parsed answer. A status of 0 stands for no answer
    // at all.
    auto load = [&](const std::string& bytes, const std::string& name) {
        auto res = client().Post(("/api/preset/load?deliverable=KVR9&name=" + name + "&block=" + defaults).c_str(), bytes,
                                 "application/octet-stream");
        return res ? std::make_pair(res->status, json::parse(res->body)) : std::make_pair(0, json{});
    };
    // KVR7's own preset, of the same size: its second scene sits where
    // KVR9 keeps nothing.
    auto kvr7 = client().Post("/api/preset/save", json{{"deliverable", "KVR7"}, {"block", defaultsOf("KVR7")}}.dump(),
                              "application/json");
    ASSERT_TRUE(kvr7);
    ASSERT_EQ(kvr7->status, 200);
    ASSERT_EQ(kvr7->body.size(), 164u);
    // Random bytes of the right size; and a KVR9 block with a light mode
    // the list does not hold.
    std::string noise(164, '\0');
    uint32_t x = 12345;
    // A simple generator with a fixed seed, so each run tries the same noise. Unsigned arithmetic
    // wraps at 32 bits by definition, and the top byte is taken because the low bits of such a
    // generator repeat after a short period.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    // says is the start of the expected message. For the noise it ends after the colon, because
    // which of the many faults is named first depends on the bytes.
    const struct Case {
        std::string name, bytes, says;
    } cases[] = {
        {"kvr7.preset", kvr7->body, "kvr7.preset is not a KVR9 preset: bytes 0x20 to 0x27, which KVR9 does not use, hold data"},
        {"noise.preset", noise, "noise.preset is not a KVR9 preset: "},
        {"mode.preset", bytesOfHex(withWord(defaults, kvr::Setting::lightMode, 7)),
         "mode.preset is not a KVR9 preset: its Light mode is 7, where the list has items 0 to 2"},
    };
    for (const Case& c : cases) {
        // The name sent is the name that the message must give back, so the user can tell which
        // file was meant. The message must also say that the settings stay as they were.
        const auto [status, body] = load(c.bytes, c.name);
        EXPECT_EQ(status, 400) << c.name << ": " << body.dump();
        const std::string error = body.value("error", "");
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find("the settings are unchanged"), std::string::npos) << error;
        EXPECT_EQ(error.find("(value"), std::string::npos) << error;
    }
    // A preset of its own still loads.
    auto own = client().Post("/api/preset/save", json{{"deliverable", "KVR9"}, {"block", defaults}}.dump(), "application/json");
    ASSERT_TRUE(own);
    EXPECT_EQ(load(own->body, "own.preset").first, 200);

    // Applies one change to a block through the settings panel and returns the resulting block, so
    // that calls can be chained as a user's clicks would be.
    auto panel = [&](const std::string& block, json change) {
        auto res = client().Post("/api/panel",
                                 json{{"deliverable", "KVR9"}, {"block", block}, {"panel", "settings"}, {"change", change}}.dump(),
                                 "application/json");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return res ? json::parse(res->body)["block"].get<std::string>() : std::string();
    };
    constexpr int kKind = 5, kButton = 6;  // the background popup and its button
    // Tiled image before a tile is uploaded.
    const std::string tiled = panel(defaults, {{"kind", "choose"}, {"element", kKind}, {"value", 1}});
    // The panel accepts the choice of a tiled background without a picture. The preview is where
    // it is refused, with 422 and a sentence that names the button to press.
    auto preview = client().Post("/api/preview", previewBody("KVR9", tiled, 3).dump(), "application/json");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 422);
    const std::string missing = json::parse(preview->body).value("error", "");
    EXPECT_EQ(missing, "the background is a tiled picture and none is chosen yet: press \"Choose background...\" to upload one");
    // Host scene, then colour again.
    std::string block = panel(defaults, {{"kind", "choose"}, {"element", kKind}, {"value", 2}});
    // The block passes through kind 2 with a host scene and then back to kind 0. What the scene
    // choice left behind must not count as a setting that can be expressed only by a preset file.
    block = panel(block, {{"kind", "press"}, {"element", kButton}, {"hostScene", true}});
    block = panel(block, {{"kind", "choose"}, {"element", kKind}, {"value", 0}});
    auto command = client().Post("/api/command", json{{"deliverable", "KVR9"}, {"block", block}}.dump(), "application/json");
    ASSERT_TRUE(command);
    ASSERT_EQ(command->status, 200) << command->body;
    const json line = json::parse(command->body);
    EXPECT_EQ(line["command"].get<std::string>().find("--preset"), std::string::npos) << line.dump();
    EXPECT_EQ(line["preset"], "") << line.dump();
}

// A block as hex with one 32-bit field of KVR9's layout set.
std::string withWord(std::string hex, kvr::Setting setting, uint32_t value) {
    // Looks the setting up in KVR9's layout and overwrites its four bytes. If the layout has no
    // such field, the hex comes back unchanged.
    for (const kvrhost::BlockField& f : kvrhost::blockLayoutFor("KVR9")->fields) {
        if (f.setting != setting) continue;
        // Writes the lowest byte first, so 7 becomes 07000000 and 0x7fffffff becomes ffffff7f. A
        // byte takes two hex digits, hence the factor 2: byte 0x21 of the block is at characters
        // 66 and 67.
        for (int i = 0; i < 4; ++i) {
            // Two hex digits and the closing zero that snprintf writes.
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", (value >> (8 * i)) & 0xff);
            hex.replace(2 * (f.offset + i), 2, byte);
        }
    }
    return hex;
}

std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    // Turns two digits at a time into a byte, so ff07 gives the bytes 0xff and 0x07. A single
    // digit left at the end is ignored, and std::stoi throws when a pair does not start with a hex
    // digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Scenes the plug-in cannot show, indices outside the deliverable, preset
// tile paths and picture bombs: each is said on the page, the preview
// refuses what would be blank, and the server stays up.
TEST_F(StudioServer, HostileDataIsSaidOnThePageAndTheServerStaysUp) {
    start();
    const std::string defaults = defaultsOf("KVR9");
    // Loads a block as if it were a preset file, with the defaults as the current settings. These
    // presets are accepted with 200; what is wrong with them is said in the answer's notes and
    // scene fields.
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

    // Scene index 0x7fffffff: a preset naming it is refused in words, and
    // a block holding it refused by the preview.
    const std::string far = withWord(defaults, kvr::Setting::sceneIndex, 0x7fffffff);
    auto refusedPreset = client().Post(("/api/preset/load?deliverable=KVR9&name=far.preset&block=" + defaults).c_str(),
                                       bytesOfHex(far), "application/octet-stream");
    ASSERT_TRUE(refusedPreset);
    EXPECT_EQ(refusedPreset->status, 400);
    EXPECT_NE(refusedPreset->body.find("far.preset is not a KVR9 preset: its sceneIndex names scene 2147483648, which is "
                                       "outside KVR9's scenes (1 to 17)"),
              std::string::npos)
        << refusedPreset->body;
    json answer;
    auto [status, body] = preview(far);
    EXPECT_EQ(status, 422);
    EXPECT_NE(body.find("outside KVR9's scenes (1 to 17)"), std::string::npos) << body;
    expectAnswering();

    // A damaged copy of the library: one door of scene 7 missing is a
    // warning, all three an error.
    const fs::path tree = fs::temp_directory_path() / ("kvr-studio-test-tree-" + std::to_string(::getpid()));
    fs::remove_all(tree);
    fs::copy(KVR_TEST_HXHOME, tree, fs::copy_options::recursive);
    // The studio runs in this process, so the change reaches it without a restart. The test relies
    // on the scene files being looked up under the new HXHOME for the requests that follow.
    setenv("HXHOME", tree.c_str(), 1);
    const fs::path objects = tree / "programs/kvr/objects";
    fs::remove(objects / "kvr9_07_doorl.cob");
    // Index 6 is scene 7, whose files carry 07 in their names. With one door gone the scene is
    // still usable: the page gets a warning and the preview still renders.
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
    // std::tie assigns to the two names bound at the first preview. With nothing of the scene
    // left, the preview answers 422 in words and does not return a picture without it.
    std::tie(status, body) = preview(scene8);
    EXPECT_EQ(status, 422);
    EXPECT_NE(body.find("nothing was rendered"), std::string::npos) << body;
    // The variable is set back before the copy is removed, so that HXHOME does not name a deleted
    // directory while the studio goes on working.
    setenv("HXHOME", KVR_TEST_HXHOME, 1);
    fs::remove_all(tree);

    // A preset's tile path is named and never opened.
    std::string tiled = withWord(defaults, kvr::Setting::backgroundKind, 1);
    for (const kvrhost::BlockField& f : kvrhost::blockLayoutFor("KVR9")->fields) {
        // Finds the field that holds the tile's path and writes the path into it, character by
        // character, as two hex digits each. The cast to unsigned char keeps the value passed to
        // snprintf within 0 to 255.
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
    // The preview has no tile picture to use, since the path in the preset is not opened, and says
    // so with the path in the message.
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
    // Returns the whole answer and not just the block, because this test also reads backgroundKind
    // from it.
    auto panel = [&](const std::string& block, json change) {
        auto res = client().Post("/api/panel",
                                 json{{"deliverable", "KVR9"}, {"block", block}, {"panel", "settings"}, {"change", change}}.dump(),
                                 "application/json");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return res ? json::parse(res->body) : json::object();
    };
    // Takes the body by value and adds the deliverable, so callers name only what differs. The
    // preview helper below does the same and also fixes the field, length and size, so that its
    // pictures differ by the background alone.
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
    // The kind has to be chosen first and the button pressed on the resulting block, because the
    // kind held in the block decides what the button asks for.
    const json tileKind = panel(defaults, {{"kind", "choose"}, {"element", kKind}, {"value", 1}});
    ASSERT_EQ(tileKind["backgroundKind"], 1);
    const json tiled = panel(tileKind["block"], {{"kind", "press"}, {"element", kButton}, {"tile", tile}});
    EXPECT_NE(tiled["block"], tileKind["block"]) << "the texture requester's answer is in the block";
    // The tile's id goes with the block here and in the preview. The printed command names the
    // file as the user uploaded it, tile.png, and not by the studio's id.
    EXPECT_NE(command({{"block", tiled["block"]}, {"tile", tile}}).find("--background-tile tile.png"), std::string::npos);

    // Kind 2: a background clip, through the host's scene requester.
    const json clipKind = panel(defaults, {{"kind", "choose"}, {"element", kKind}, {"value", 2}});
    const json clipped = panel(clipKind["block"], {{"kind", "press"}, {"element", kButton}, {"hostScene", true}});
    EXPECT_NE(command({{"block", clipped["block"]}, {"background", "pattern:checker"}}).find("--background-clip pattern:checker"),
              std::string::npos);

    // Each of the three pairs is compared, so a background that was dropped, or taken for another
    // kind, would show as two equal pictures.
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
    // Filled only from an "items:" line that follows the element, so it stays empty for elements
    // without a list.
    std::vector<std::string> items;
};

// Runs the command line tool and reads its text back into elements. A line that matches the
// element pattern starts a new one, and an items line belongs to the element before it. Other
// lines are skipped.
std::vector<PrintedElement> printedPanel(const std::string& deliverable, const std::string& panel) {
    const kvrtest::ProgramRun run = kvrtest::runKvr("panel " + deliverable + " " + panel);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<PrintedElement> elements;
    // Groups 1 to 3 are the kind, the label and the state. The raw strings use the delimiter re
    // because the patterns themselves contain a closing parenthesis followed by a quote.
    const std::regex element(R"re(^  #\d+ (popup|colour button|slider|text button) +id \d+ +at .*? "(.*?)"  .*(enabled|disabled)  .*$)re");
    // An item is a number followed by a quoted text, group 2, or by an image in brackets, of which
    // the name after the colon is kept as group 3. For example, 0 "Off", 1 [image 12: rings] gives
    // Off and rings.
    const std::regex item(R"re((\d+) (?:"(.*?)"|\[(?:GUI )?image \d+: (.*?)\])(?:, |$))re");
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, element)) {
            elements.push_back({m[1], m[2], m[3] == "enabled", {}});
        } else if (line.rfind("      items: ", 0) == 0 && !elements.empty()) {
            // Thirteen characters are the six spaces and "items: " with its space.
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
    // The page and the tool use different words for the same kinds, so the page's word is
    // translated first. at() throws for a kind that is not listed, so a new one cannot pass
    // unnoticed.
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
            // The sizes must agree before the loop uses one index for both lists. The check after
            // it keeps two empty lists from passing as equal.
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

// The server's end of each open connection accepted on `port`, found
// among this process's descriptors (the server runs in-process). They
// belong to the server's threads: read through direct system calls, which
// the thread sanitizer's model of descriptors does not follow (the client
// keeps each connection open while it is looked at).
std::vector<int> acceptedSockets(int port) {
    std::vector<int> found;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return found;
    while (const dirent* entry = ::readdir(directory)) {
        // The entries "." and ".." give 0, which the test for fd <= 2 skips together with the
        // standard streams. Descriptors that are not sockets fail in getsockname.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, remote{};
        socklen_t a = sizeof local, b = sizeof remote;
        if (fd <= 2 || ::syscall(SYS_getsockname, fd, &local, &a) != 0 || local.sin_family != AF_INET) continue;
        // The port must be the local one: the client's end of the same connection has it as the
        // remote port. The listening socket also has it as its local port but no peer, so
        // getpeername fails and leaves it out.
        if (ntohs(local.sin_port) == port && ::syscall(SYS_getpeername, fd, &remote, &b) == 0) {
            found.push_back(fd);
        }
    }
    ::closedir(directory);
    return found;
}

TEST_F(StudioServer, AnswersOnAKeptConnectionAtOnce) {
    start();
    httplib::Client c = client();
    c.set_keep_alive(true);
    auto first = c.Get("/api/info");
    ASSERT_TRUE(first);
    // The client object still holds its connection after the first answer, so the server's end can
    // be found now. It is the one whose socket option is read below.
    const std::vector<int> open = acceptedSockets(port_);
    ASSERT_EQ(open.size(), 1u) << "the connection is kept for the next request";
    // Nagle's algorithm would hold each small answer back for the client's
    // delayed acknowledgement.
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::syscall(SYS_getsockopt, open[0], IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0) << "TCP_NODELAY is off on the server's end";
    for (int i = 0; i < 5; ++i) {
        auto again = c.Get("/api/info");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
    }
    // One accepted connection after six requests means that none of them made the client connect
    // anew.
    EXPECT_EQ(acceptedSockets(port_).size(), 1u) << "every request went on the one kept connection";
}

// Twenty clients trickling a request a byte at a time: the others are
// answered meanwhile, a client's connections beyond its share are cut at
// once and the rest when their request's deadline passes.
TEST_F(StudioServer, SlowClientsAreCutAndOthersAnsweredMeanwhile) {
    kvrstudio::ServerOptions options;
    options.connections.perClient = 16;
    options.connections.request = std::chrono::milliseconds(3000);
    start(options);
    constexpr int kSlow = 20;
    std::vector<int> sockets;
    // Linux repeats an unanswered connection attempt after about one second, so a single attempt
    // dropped by a full listen queue would push the total past the 0.9 seconds allowed below.
    const auto connecting = std::chrono::steady_clock::now();
    for (int i = 0; i < kSlow; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The header ends in the middle of a line and the blank line never follows, so the request
        // stays unfinished for as long as letters are added to X-Slow.
        const std::string start = "GET /api/info HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: ";
        ::send(s, start.data(), start.size(), MSG_NOSIGNAL);
        sockets.push_back(s);
    }
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    EXPECT_LT(std::chrono::duration<double>(began - connecting).count(), 0.9)
        << "connecting waited for the kernel to retry: the server's listen queue is too short";
    std::atomic<bool> done{false};
    // Guards closedAfter, which the trickling thread writes while this thread counts the entries
    // that are still -1.
    std::mutex closedMutex;
    std::vector<double> closedAfter(kSlow, -1);  // seconds, -1 while open
    auto stillOpen = [&] {
        std::lock_guard<std::mutex> lock(closedMutex);
        return std::count(closedAfter.begin(), closedAfter.end(), -1.0);
    };
    std::thread trickle([&] {
        while (!done) {
            for (int i = 0; i < kSlow; ++i) {
                std::lock_guard<std::mutex> lock(closedMutex);
                if (closedAfter[i] >= 0) continue;
                char byte = 'a';
                // Neither call may block, since the lock is held and the other sockets wait their
                // turn. A failed send, or a recv that gives 0, means the server has closed. EAGAIN
                // means the connection is open with nothing to read.
                const bool sent = ::send(sockets[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
                char answer;
                const ssize_t n = ::recv(sockets[i], &answer, 1, MSG_DONTWAIT);
                if (!sent || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    closedAfter[i] = std::chrono::duration<double>(Clock::now() - began).count();
                }
            }
            // One round every 250 milliseconds, so a closing is noticed up to about that much
            // late. The time limits below leave room for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    // Meanwhile other requests are answered, each within its deadline.
    for (int i = 0; i < 4; ++i) {
        // A timeout of 2 seconds is below the 3 second deadline of the slow requests. An ordinary
        // request that had to wait until those were cut would therefore fail here.
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(2, 0);
        c.set_read_timeout(2, 0);
        auto res = c.Get("/api/info");
        EXPECT_TRUE(res) << "request " << i << " waited behind the slow clients";
        if (res) {
            EXPECT_EQ(res->status, 200);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Waits for the remaining connections to be cut, for at most about 12 seconds; the assertions
    // below say what is wrong if some are still open then.
    for (int i = 0; i < 120 && stillOpen() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The thread has to end before the sockets are closed, as it uses their numbers. After the
    // join the times can be read without the lock.
    done = true;
    trickle.join();
    for (int s : sockets) ::close(s);
    std::vector<double> times = closedAfter;
    std::sort(times.begin(), times.end());
    std::ostringstream shown;
    for (double t : times) shown << t << " ";
    // The times are sorted, so a connection that was never cut would stand first with its -1.
    EXPECT_GE(times.front(), 0) << "a slow client was never cut: " << shown.str();
    // times[3] is the fourth connection to be cut: the four beyond the share of 16 must go well
    // before the 3 second deadline.
    EXPECT_LT(times[kSlow - 16 - 1], 2.0) << "the connections beyond the client's share stayed: " << shown.str();
    // Each of the four answered requests may push one more slow one out;
    // the others wait for their deadline.
    EXPECT_GE(times[kSlow - 16 + 4], 2.5) << "connections within the share were cut before their deadline: " << shown.str();
    EXPECT_LT(times.back(), 9.0) << shown.str();
    expectAnswering();
}

// `kvr studio` as started from a terminal, with two clips, stopped by
// signals while an export runs.
class StudioProcess : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = fs::temp_directory_path() / ("kvr-studio-signals-" + std::to_string(::getpid()));
        fs::remove_all(work_);
        // This becomes the child's TMPDIR. It starts empty, so whatever is in it after the child
        // has ended was left behind by the studio.
        fs::create_directories(work_ / "tmp");
        for (const char* name : {"a.mp4", "b.mp4"}) {
            const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -frames:v 50 "
                                        "-pix_fmt yuv420p '" + (work_ / name).string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    void TearDown() override {
        // True only when a test ended early. The child is killed and then waited for, so that no
        // process is left using the directory removed below.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        fs::remove_all(work_);
    }

    // Starts the studio; gives its port and temporary directory as it prints them.
    void start() {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        // The paths are built before the fork, so the child has only to connect its descriptors,
        // set its environment and start the tool.
        const std::string tmp = (work_ / "tmp").string(), log = (work_ / "studio.log").string();
        const std::string a = (work_ / "a.mp4").string(), b = (work_ / "b.mp4").string();
        const std::string cache = (work_ / "cache").string();
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        // The child's standard output goes into the pipe and its errors into a log that failure
        // messages quote. If the tool cannot be started, _exit ends the child at once, without
        // running the test program's own clean-up a second time.
        if (pid_ == 0) {
            ::dup2(pipeEnds[1], 1);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            ::close(pipeEnds[0]);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("KVR_PLUGIN_DIR", KVR_TEST_PLUGIN_DIR, 1);
            ::setenv("HXHOME", KVR_TEST_HXHOME, 1);
            ::execl(KVR_TOOL_PATH, "kvr", "studio", a.c_str(), b.c_str(), "--cache", cache.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        // The parent has closed its copy of the writing end by now. Otherwise read() would not
        // report the end of the output when the child dies, and the loop below could only wait for
        // its deadline.
        out_ = pipeEnds[0];
        std::string printed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::regex address("open http://127\\.0\\.0\\.1:([0-9]+)/"), temporary("temporary files in (\\S+) until");
        std::smatch m1, m2;
        // Both lines may arrive in pieces, so the whole text is searched again after each read.
        // The matches point into printed, which may move when it grows; they are used after the
        // loop, when the last search has renewed both and nothing is appended any more.
        while (!(std::regex_search(printed, m1, address) && std::regex_search(printed, m2, temporary))) {
            pollfd wait{out_, POLLIN, 0};
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the studio printed no address: " << printed;
            // poll returns at least every half second, which lets the deadline be checked even
            // when the studio prints nothing.
            if (::poll(&wait, 1, 500) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            // A read of 0 bytes means the child has closed its output before printing both lines.
            ASSERT_GT(n, 0) << "the studio ended at once: " << printed << log_();
            printed.append(buffer, static_cast<size_t>(n));
        }
        port_ = std::stoi(m1[1].str());
        temporary_ = m2[1].str();
    }

    // Reads the log anew at each call, so a failure message shows what the studio has written up
    // to that moment.
    std::string log_() const {
        std::ifstream in(work_ / "studio.log");
        std::ostringstream text;
        text << in.rdbuf();
        return "\nits standard error:\n" + text.str();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60, 0);
        return c;
    }

    // The exit status, or -1 when the deadline passed (it is then killed).
    int waitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            // WNOHANG lets the deadline be checked between looks. Once the child is reaped its
            // number may be given to another process, so pid_ is cleared to keep a later kill from
            // reaching a stranger.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                // Exit statuses go up to 255, so adding 1000 keeps a death by signal apart from
                // them: SIGKILL gives 1009.
                return 1000 + WTERMSIG(status);  // ended by a signal
            }
            // pid_ stays set here, which tells the caller that the child still has to be killed
            // and waited for.
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    fs::path work_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string temporary_;
};

TEST_F(StudioProcess, SignalsDuringAnExportStopItInOrderAndRemoveItsFiles) {
    struct Case {
        int signal, count;
    };
    // Each case starts a studio of its own. The cases with a count of 2 send the second signal
    // while the first is still being handled, as someone pressing Ctrl-C twice would.
    for (const Case c : {Case{SIGINT, 1}, Case{SIGTERM, 1}, Case{SIGINT, 2}, Case{SIGTERM, 2}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " x" + std::to_string(c.count));
        start();
        auto described = client().Get("/api/deliverable?name=KVR9");
        ASSERT_TRUE(described);
        const std::string block = json::parse(described->body)["block"];
        // start:a and start:b name the two clips given on the command line. With 400 frames the
        // export is long enough to be still running when the signal arrives.
        json body{{"deliverable", "KVR9"}, {"block", block}, {"a", "start:a"}, {"b", "start:b"}, {"frames", 400},
                  {"size", "640x360"}, {"format", "mp4"}};
        auto started = client().Post("/api/export", body.dump(), "application/json");
        ASSERT_TRUE(started);
        ASSERT_EQ(started->status, 202) << started->body;
        const std::string id = json::parse(started->body)["job"];
        json status;
        for (int i = 0; i < 1200; ++i) {
            auto res = client().Get(("/api/jobs/" + id).c_str());
            ASSERT_TRUE(res);
            status = json::parse(res->body);
            // Waiting for at least one finished frame makes sure that the export has begun its
            // work when the signal comes, and not just been queued.
            if (status["state"] == "running" && status["done"].get<int>() > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_EQ(status["state"], "running") << status.dump();
        // The signals go out back to back. A second signal of the same kind that arrives while the
        // first is pending is merged with it, so the child may see one or two, and both must end
        // well.
        for (int i = 0; i < c.count; ++i) ::kill(pid_, c.signal);
        const int exit = waitForExit(std::chrono::seconds(60));
        // 130 is 128 plus 2, the number of SIGINT, which is how shells report an interrupted
        // command. A studio killed outright by the signal would give 1002 or 1015 and fail.
        EXPECT_TRUE(exit == 0 || exit == 130) << "exit " << exit << log_();
        EXPECT_FALSE(fs::exists(temporary_)) << temporary_ << " is left";
        EXPECT_TRUE(fs::is_empty(work_ / "tmp")) << "something is left in the temporary folder";
        // Reached only when the child outlived its 60 seconds. It must be gone before the next
        // round, where start() overwrites pid_.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        ::close(out_);
        out_ = -1;
    }
}

// Holds the worker's thread with one task, queues others behind it and then looks at the order in
// which they ran, the thread they ran on and what their futures give back.
TEST(StudioWorker, RunsEveryTaskOnOneThreadAndANewerKeyedTaskReplacesAWaitingOne) {
    kvrstudio::Worker worker;
    std::promise<void> release;
    // The first task waits on this until the test has queued everything else, so the order of the
    // results depends on the queue and not on timing.
    std::shared_future<void> gate = release.get_future().share();
    std::vector<std::thread::id> threads;
    std::vector<std::string> order;
    std::mutex mutex;
    // Called from inside the tasks. It notes the order and the thread, under a lock that would
    // keep the lists whole even if the worker did use several threads.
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
    // Queued with the lowest priority first, so the expected order can come only from the
    // priorities and not from the order of arrival. The two empty keys do not replace one another.
    auto gallery = worker.submit<int>(kvrstudio::Priority::gallery, "", [&] { note("gallery"); return 3; });
    auto exporting = worker.submit<int>(kvrstudio::Priority::exporting, "", [&] { note("export"); return 2; });
    auto old = worker.submit<int>(kvrstudio::Priority::interactive, "page", [&] { note("old"); return 0; });
    auto other = worker.submit<int>(kvrstudio::Priority::interactive, "other page", [&] { note("other"); return 4; });
    auto newer = worker.submit<int>(kvrstudio::Priority::interactive, "page", [&] { note("newer"); return 1; });
    // This is asked before the worker is released, so the replaced task's future must be ready at
    // the moment the newer one is queued. If it became ready only when the worker reached it, this
    // line would wait forever.
    EXPECT_THROW(kvrstudio::valueOf(old.get()), kvrstudio::Superseded);
    release.set_value();
    blocker.get();
    EXPECT_EQ(kvrstudio::valueOf(newer.get()), 1);
    EXPECT_EQ(kvrstudio::valueOf(other.get()), 4);
    EXPECT_EQ(kvrstudio::valueOf(exporting.get()), 2);
    EXPECT_EQ(kvrstudio::valueOf(gallery.get()), 3);
    // "old" is missing because its function was never run. "newer" comes after "other", so the
    // replacement takes its place by its own arrival and does not inherit the place of the task it
    // replaced.
    EXPECT_EQ(order, (std::vector<std::string>{"blocker", "other", "newer", "export", "gallery"}));
    for (const std::thread::id& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    // A task's failure reaches its caller; the worker goes on.
    auto failing = worker.submit<int>(kvrstudio::Priority::interactive, "",
                                      []() -> int { throw kvrtool::UsageError("no such thing"); });
    // valueOf throws the task's own exception on the calling thread with its type kept. The task
    // after it shows that the exception did not end the worker's thread.
    EXPECT_THROW(kvrstudio::valueOf(failing.get()), kvrtool::UsageError);
    EXPECT_EQ(kvrstudio::valueOf(worker.submit<int>(kvrstudio::Priority::interactive, "", [] { return 5; }).get()), 5);
}

TEST(StudioSizes, ByteSizesReadAsUsersWriteThem) {
    struct Case {
        const char* text;
        uint64_t bytes;
    };
    // Units are powers of 1024: 64k is 65536, and 3GB reads as 3G. Text that is not a size gives
    // 0, whether it is empty, lacks a number, is negative or has an unknown unit. The last number
    // is beyond 64 bits, whose largest value is about 1.8e19, and must give 0 instead of a wrapped
    // value.
    for (const Case& c : std::vector<Case>{{"2G", uint64_t{2} << 30}, {"500M", 500ull << 20}, {"64k", 64 << 10},
                                           {"1000", 1000}, {"3GB", uint64_t{3} << 30}, {"", 0}, {"G", 0},
                                           {"-5M", 0}, {"5X", 0}, {"99999999999999999999", 0}}) {
        EXPECT_EQ(kvrstudio::parseByteSize(c.text), c.bytes) << c.text;
    }
}

}  // namespace
