// The designer's routes in-process: a shipped scene opens as its
// description, a design saves into the user's library as its description,
// scene and object files (and plays there by name), previews render the
// design through the real plug-in, and hostile designs (too large, too
// deep, too many entries or keys, objects beyond the format, names with
// path characters) are refused in words with nothing written.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kvr_program.h"
#include "tests/temp_folder.h"
#include "tools/media/media.h"
#include "tools/studio/server.h"

namespace {

namespace fs = std::filesystem;

// A PNG file's pixels, as FFmpeg reads them.
std::vector<uint8_t> pngPixels(const fs::path& file) {
    // The frame is asked for at the clip's own width and height, so the picture is not fitted to
    // another size. The result is the bare RGB bytes; width and height are not part of it.
    const std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(file.string());
    return clip->frame(0, clip->width(), clip->height()).rgb;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before the path is returned and a caller such as pngPixels opens it.
fs::path writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}
using json = nlohmann::json;

// Two cards, the second carried by the first, with three keys each.
std::string twoCards(double lastValue = 1.2) {
    // One object file holding a single quad, 3.6 wide and 2.88 high, centred on the origin in the
    // plane z = 0.
    auto card = [](const std::string& file, int kind) {
        return json{{"file", file},
                    {"parts", json::array({json{{"quad", json{{"corners", json::array({json::array({1.8, 1.44, 0}),
                                                                                        json::array({-1.8, 1.44, 0}),
                                                                                        json::array({-1.8, -1.44, 0}),
                                                                                        json::array({1.8, -1.44, 0})})},
                                                               {"kind", kind},
                                                               {"uv", "frame"}}}}})}};
    };
    // Three keys at times 0, 8 and 16.666666. The first names no shape, the others name "tcb" and
    // "linear", so a channel built here mixes all three forms.
    auto keys = [](double a, double b, double c) {
        return json::array({json{{"time", 0}, {"value", a}}, json{{"time", 8}, {"value", b}, {"shape", "tcb"}},
                            json{{"time", 16.666666}, {"value", c}, {"shape", "linear"}}});
    };
    // Channels come in two forms here: a list of keys, or a bare number such as the positionZ of
    // -4.856032. lastValue reaches only the last heading key.
    json entry1{{"object", "objects\\design-a.cob"}, {"parent", -1}, {"positionX", keys(0, 1, 2)},
                {"positionY", 0}, {"positionZ", -4.856032}, {"heading", keys(0, 0.5, lastValue)}, {"pitch", 0},
                {"bank", 0}, {"scaleX", 1}, {"scaleY", 1}, {"scaleZ", 1}};
    // A full copy, then only the object and positionX are replaced: the second card runs 0, -1, -2
    // while the first runs 0, 1, 2. The heading keys, lastValue among them, are the same in both
    // entries.
    json entry2 = entry1;
    entry2["object"] = "objects\\design-b.cob";
    entry2["positionX"] = keys(0, -1, -2);
    // The same lastValue gives the same text each time. The tests lean on that when they compare a
    // saved file, an imported design or a table row with a new call of twoCards().
    return json{{"format", "current"},
                {"objects", json::array({card("design-a.cob", 1), card("design-b.cob", 2)})},
                {"entries", json::array({entry1, entry2})}}
        .dump(2);
}

// Each test talks over loopback HTTP to a Studio running in this process on its own thread, with a
// data folder of its own. Since the process is shared, a setenv in a test also reaches the server.
class DesignServer : public ::testing::Test {
protected:
    // Declared before studio_ and serving_, so it is destroyed after them.
    kvrtest::TempFolder data{"kvr-design-test"};

    // The environment is set before the Studio is built. bind() runs before the thread starts, so
    // port_ is already written when the first client reads it, and run() then serves on the other
    // thread.
    void SetUp() override {
        setenv("KVR_PLUGIN_DIR", KVR_TEST_PLUGIN_DIR, 1);
        setenv("HXHOME", KVR_TEST_HXHOME, 1);
        setenv("XDG_DATA_HOME", data.string().c_str(), 1);
        kvrstudio::ServerOptions options;
        options.cacheDirectory = (data.path() / "cache").string();
        studio_ = std::make_unique<kvrstudio::Studio>(options);
        port_ = studio_->bind();
        serving_ = std::thread([this] { studio_->run(); });
    }
    // The order matters: stop() lets run() return, join() waits for that, and only then may
    // studio_ be destroyed, because the thread's lambda still uses it. Destroying serving_
    // unjoined would end the whole test program.
    void TearDown() override {
        studio_->stop();
        serving_.join();
        studio_.reset();
        unsetenv("XDG_DATA_HOME");
    }

    // A new client for each request. Replies that render a picture take time, so a read may wait
    // up to 60 seconds.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60, 0);
        return c;
    }
    // The result is false when no reply came at all, so tests assert on it before reading status
    // or body.
    httplib::Result post(const std::string& path, const json& body) {
        return client().Post(path.c_str(), body.dump(), "application/json");
    }
    // Gives the deliverable's block as the preview routes take it. A bad reply is recorded as a
    // failure without stopping the test, and with no reply the block is empty.
    std::string block(const std::string& deliverable) {
        auto res = client().Get(("/api/deliverable?name=" + deliverable).c_str());
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body)["block"].get<std::string>() : "";
    }
    // The design travels as a string holding JSON, not as a nested object. The 10 frames and the
    // 96x80 size must stay equal to the options given to `kvr render` in the save test, or the
    // pixels there cannot match.
    json previewBody(const std::string& design, uint32_t field, const std::string& b) {
        return json{{"design", design}, {"deliverable", "KVR9"}, {"block", b}, {"field", field},
                    {"full", true}, {"frames", 10}, {"size", "96x80"}, {"view", "test"}};
    }
    // Where the user's library lies once XDG_DATA_HOME points at the data folder; the tests look
    // here for what was, or was not, written.
    fs::path scenes() const { return data.path() / "kvr" / "scenes"; }

    std::unique_ptr<kvrstudio::Studio> studio_;
    std::thread serving_;
    int port_ = 0;
};

// A file that cannot be opened gives an empty string, so comparing it with a design's text fails
// rather than throws.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(DesignServer, OpensShippedAndBlankScenes) {
    auto shipped = client().Get("/api/design/open?from=shipped&deliverable=KVR9&scene=3");
    ASSERT_TRUE(shipped);
    ASSERT_EQ(shipped->status, 200) << shipped->body;
    // Parsed twice: the reply is JSON, and its "design" field is a string that is itself JSON.
    const json design = json::parse(json::parse(shipped->body)["design"].get<std::string>());
    EXPECT_FALSE(design["entries"].empty());
    EXPECT_FALSE(design["objects"].empty());  // inlined
    auto blank = client().Get("/api/design/open?from=blank");
    ASSERT_TRUE(blank && blank->status == 200);
    // A blank scene says why it cannot be saved.
    auto check = post("/api/design/check", json{{"design", json::parse(blank->body)["design"]}});
    // A design with problems still answers 200 here; the problems are listed in the body.
    ASSERT_TRUE(check && check->status == 200);
    EXPECT_FALSE(json::parse(check->body)["problems"].empty()) << check->body;
    // Two scene numbers out of range, a name whose %2F decodes to a slash, and a source that does
    // not exist.
    for (const char* bad : {"/api/design/open?from=shipped&deliverable=KVR9&scene=99",
                            "/api/design/open?from=shipped&deliverable=KVR9&scene=-1",
                            "/api/design/open?from=user&name=..%2Fetc", "/api/design/open?from=disk"}) {
        auto res = client().Get(bad);
        ASSERT_TRUE(res) << bad;
        EXPECT_GE(res->status, 400) << bad;
        EXPECT_TRUE(json::parse(res->body).contains("error")) << bad;
    }
}

// Saved: the description as given, and the files the compiler builds;
// `kvr render --scene NAME` plays it as the design's preview shows it.
TEST_F(DesignServer, SavesIntoTheUserLibraryAndPlaysByName) {
    const std::string design = twoCards();
    auto saved = post("/api/design/save", json{{"name", "two-cards"}, {"design", design}});
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    const fs::path own = scenes() / "two-cards";
    EXPECT_EQ(fileText(own / "two-cards.json"), design);
    EXPECT_TRUE(fs::is_regular_file(own / "two-cards.sce"));
    EXPECT_TRUE(fs::is_regular_file(own / "objects" / "design-a.cob"));
    // Saving again under the name needs replace; a failed save keeps the old one.
    auto again = post("/api/design/save", json{{"name", "two-cards"}, {"design", design}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    // "{}" is valid JSON but no scene. With replace set, the name being in use cannot be the
    // reason for the refusal, and the check below shows that the earlier description survived it.
    auto broken = post("/api/design/save", json{{"name", "two-cards"}, {"design", "{}"}, {"replace", true}});
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400);
    EXPECT_EQ(fileText(own / "two-cards.json"), design);
    // The library lists it.
    auto library = client().Get("/api/design/library");
    ASSERT_TRUE(library && library->status == 200);
    // The whole list is compared, so the two refused saves must not have added a name either.
    EXPECT_EQ(json::parse(library->body)["user"], json::array({"two-cards"}));

    // The preview of the design, field 5, against the program's render.
    const std::string b = block("KVR9");
    auto preview = post("/api/design/preview", previewBody(design, 5, b));
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->status, 200) << preview->body;
    const fs::path out = data.path() / "out";
    const kvrtest::ProgramRun run = kvrtest::runKvr(
        "render pattern:bars pattern:rings --scene two-cards --frames 10 --size 96x80 --fps 25 --fields progressive "
        "--quality 4 --field-range 5:1 -o '" + out.string() + "/'");
    ASSERT_EQ(run.status, 0) << run.output;
    // The same pixels: the page's pictures are compressed for speed.
    EXPECT_EQ(pngPixels(out / "out_0006.png"), pngPixels(writeBytes(out / "preview.png", preview->body)));
    // Chosen in the gallery, the saved scene plays in the page's own
    // preview by name, and its thumbnail renders.
    json main = previewBody(design, 5, b);
    // The same request with the design swapped for the saved scene's name. Both pictures come from
    // the studio's own preview routes, so here the PNG bytes themselves must agree, not just the
    // pixels.
    main.erase("design");
    main["userScene"] = "two-cards";
    auto played = post("/api/preview", main);
    ASSERT_TRUE(played);
    ASSERT_EQ(played->status, 200) << played->body;
    EXPECT_EQ(played->body, preview->body);
    main["userScene"] = "../two-cards";
    auto refused = post("/api/preview", main);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    auto thumb = client().Get("/api/design/thumb?deliverable=KVR7&name=two-cards");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 200) << thumb->body;
    // A PNG file starts with one non-text byte followed by the letters "PNG", hence the offset of
    // 1.
    EXPECT_EQ(thumb->body.substr(1, 3), "PNG");
    // A changed key changes the picture.
    auto changed = post("/api/design/preview", previewBody(twoCards(2.5), 5, b));
    // Only the last heading key differs, 2.5 in place of 1.2, in both entries.
    ASSERT_TRUE(changed && changed->status == 200);
    EXPECT_NE(changed->body, preview->body);
}

// Hostile designs: each refused in words, nothing written into the library.
TEST_F(DesignServer, RefusesHostileDesignsInWords) {
    json many = json::parse(twoCards());
    // 2 + 41 = 43 entries, above the 40 that the scene loader keeps. The loader cuts a longer
    // list, while a design is refused.
    for (int i = 0; i < 41; ++i) many["entries"].push_back(many["entries"][0]);
    json keys = json::parse(twoCards());
    json longChannel = json::array();
    // 51 keys, one more than a channel holds. The times end at 50 * 0.3 = 15, below the 16.666666
    // of the other channels, so the count is what stands out.
    for (int i = 0; i < 51; ++i) longChannel.push_back(json{{"time", i * 0.3}, {"value", 0}});
    keys["entries"][0]["heading"] = longChannel;
    json grid = json::parse(twoCards());
    grid["objects"][0]["parts"] = json::array();
    // A short text that asks for a huge object: 40 grids of 400 by 400 cells make 6.4 million
    // cells, where one grid alone is already far beyond 1999 vertices.
    for (int i = 0; i < 40; ++i) {
        grid["objects"][0]["parts"].push_back(json{{"grid", json{{"corners", json::array({json::array({1, 1, 0}),
                                                                                         json::array({-1, 1, 0}),
                                                                                         json::array({-1, -1, 0}),
                                                                                         json::array({1, -1, 0})})},
                                                                {"columns", 400}, {"rows", 400}, {"kind", 1}}}});
    }
    json traversal = json::parse(twoCards());
    traversal["objects"][0]["file"] = "../../escape.cob";
    json missing = json::parse(twoCards());
    // Only the entry's reference changes; the design still carries design-a.cob, which no longer
    // answers to it.
    missing["entries"][0]["object"] = "objects\\nowhere.cob";
    json clash = json::parse(twoCards());
    // File and entry are renamed together, so the reference still resolves and only the contents
    // are in conflict.
    clash["objects"][0]["file"] = "kvr9_01_card.cob";  // an installed object, other contents
    clash["entries"][0]["object"] = "objects\\kvr9_01_card.cob";
    // Well-formed JSON, 100 arrays deep, so the refusal must come from the depth and not from the
    // syntax.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // `expected` is a piece of the error text, which ties each refusal to its own cause: a row
    // refused for another reason fails.
    const struct {
        const char* what;
        std::string name, design, expected;
    } cases[] = {
        {"name with a slash", "../evil", twoCards(), "is no path"},
        {"name with a backslash", "a\\b", twoCards(), "is no path"},
        {"name with a dot", "a.b", twoCards(), "is no path"},
        {"over-long name", std::string(41, 'a'), twoCards(), "at most 40"},
        {"empty name", "", twoCards(), "needs a name"},
        {"name starting with a digit", "7up", twoCards(), "must start with"},
        {"name of an installed scene", "doors", twoCards(), "is taken by"},
        {"too many entries", "many", many.dump(), "/entries"},
        {"too many keys", "keys", keys.dump(), "/entries/0/heading"},
        {"object beyond the vertex limit", "grid", grid.dump(), "at most 1999"},
        {"object file with path characters", "trav", traversal.dump(), "/objects/0/file"},
        {"object found nowhere", "miss", missing.dump(), "neither the design nor the installed library"},
        {"installed object with other contents", "clash", clash.dump(), "rename the object"},
        {"too deep", "deep", deep, "nests deeper"},
        {"too large", "large", std::string(970 << 10, ' '), "bytes"},
        {"not JSON", "junk", "{\"format\": ", "not valid JSON"},
        {"an object, not a scene", "obj", json::parse(twoCards())["objects"][0].dump(), "unknown field \"file\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = post("/api/design/save", json{{"name", c.name}, {"design", c.design}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << res->body;
        // A reply without an "error" field gives an empty string, which fails the check below
        // instead of throwing.
        const std::string error = json::parse(res->body).value("error", "");
        EXPECT_TRUE(kvrtest::contains(error, c.expected)) << error;
        // Import checks the file alike (its name does not matter there).
        if (c.design != twoCards()) {
            // Rows that test only the name carry the plain twoCards() design, which import
            // accepts, so they are left out here.
            auto imported = client().Post("/api/design/import", c.design, "application/json");
            ASSERT_TRUE(imported);
            EXPECT_GE(imported->status, 400) << imported->body;
        }
    }
    std::error_code error;
    // The library folder may be absent or empty, since a refused save need not have created it.
    // The error_code forms report a file system error without throwing.
    EXPECT_TRUE(!fs::exists(scenes(), error) || fs::is_empty(scenes(), error));
    EXPECT_FALSE(fs::exists(data.path() / "escape.cob"));
    // A user library inside the installed one is never written.
    const std::string inside = std::string(KVR_TEST_HXHOME) + "/user-data";
    // Set while the server runs, for this one request, and put back before the assertions, so a
    // failed ASSERT cannot leave the changed path in place.
    setenv("XDG_DATA_HOME", inside.c_str(), 1);
    auto installed = post("/api/design/save", json{{"name", "two-cards"}, {"design", twoCards()}});
    setenv("XDG_DATA_HOME", data.string().c_str(), 1);
    ASSERT_TRUE(installed);
    // The status is 422 here, unlike the 400 of the rows above: the design itself is good and the
    // place is what is refused. Not even the folder may appear.
    EXPECT_EQ(installed->status, 422) << installed->body;
    EXPECT_TRUE(kvrtest::contains(installed->body, "never written")) << installed->body;
    EXPECT_FALSE(fs::exists(inside));
    // A good file imports as it is.
    auto good = client().Post("/api/design/import", twoCards(), "application/json");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200) << good->body;
    // Compared as text, so import must hand the description back unchanged, spacing and key order
    // included.
    EXPECT_EQ(json::parse(good->body)["design"], twoCards());
}

}  // namespace
