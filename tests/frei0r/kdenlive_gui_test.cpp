// Kdenlive itself, under Xvfb, with the adapters and their descriptions
// installed into a temporary prefix (cmake --install): it opens a project
// with one composition of each of the six adapters, and its log shows that
// it knows each as a composition of its own (its parameter model built from
// our description, with every parameter) and misses none. A screenshot of
// the window stays in the build tree (tests/frei0r/artifacts) for a look.
// Kdenlive's home, XDG folders and temporary folder are the test's own, so
// that nothing an earlier run left (its lock file after a crash, say)
// changes what it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "adapters.h"
#include "clips.h"
#include "kdenlive_project.h"
#include "kdenlive_requirements.h"
#include "process.h"

namespace {

const std::vector<std::string> kAdapters = kvrtest::adapterNames();

// Every program the test needs, or the one that is missing.
std::string missingProgram() {
    const std::pair<const char*, const char*> programs[] = {
        {KVR_TEST_KDENLIVE, "kdenlive (Debian package kdenlive)"},
        {KVR_TEST_XVFB, "Xvfb (Debian package xvfb)"},
        {KVR_TEST_DBUS_RUN_SESSION, "dbus-run-session (Debian package dbus-daemon)"},
        {KVR_TEST_XDOTOOL, "xdotool (Debian package xdotool)"},
        {KVR_TEST_FFMPEG, "ffmpeg (Debian package ffmpeg)"}};
    for (const auto& [path, what] : programs) {
        if (std::string(path).empty()) return what;
    }
    return "";
}

class KdenliveGuiTest : public testing::Test {
protected:
    void SetUp() override {
#ifdef KVR_TEST_SANITIZED
        GTEST_SKIP() << "MLT inside Kdenlive cannot load adapters built with a sanitizer runtime";
#endif
        const std::string missing = missingProgram();
        if (!missing.empty()) GTEST_FAIL() << "cannot start Kdenlive under Xvfb: no " << missing;
        const std::string effects = kvrtest::missingFrei0rEffects();
        if (!effects.empty()) GTEST_FAIL() << effects;
        folder_ = kvrtest::makeTempFolder("kvrkdengui");
        // Kdenlive's log stays beside the screenshots only after a failure.
        std::error_code ignored;
        std::filesystem::remove(std::string(KVR_TEST_ARTIFACT_DIR) + "/kdenlive.log", ignored);
    }
    void TearDown() override {
        kvrtest::stopProcess(kdenlive_);
        kvrtest::stopProcess(xvfb_);
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    std::string colourClip(const std::string& name, const std::string& colour, int frames) {
        std::string why;
        const std::string path = kvrtest::colourClip(KVR_TEST_FFMPEG, folder_, name, colour, frames, &why);
        EXPECT_FALSE(path.empty()) << why;
        return path;
    }

    // Starts Xvfb on a free display and returns ":N", or "" after 20 s.
    // Its clients reach it through the abstract socket alone, so that it
    // makes nothing in /tmp (no /tmp/.X11-unix).
    std::string startXvfb() {
        const std::string displayFile = folder_ + "/display";
        xvfb_ = kvrtest::startProcess({KVR_TEST_XVFB, "-displayfd", "3", "-screen", "0", "1600x1000x24",
                                       "-nolisten", "tcp", "-nolisten", "unix"},
                                      {}, folder_ + "/xvfb.log", displayFile);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = kvrtest::readWholeFile(displayFile);
            if (!text.empty() && text.back() == '\n') return ":" + text.substr(0, text.size() - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    // The title of every window shown on `display`, one a line, as
    // xdotool reads them: what stands in front when Kdenlive is stuck.
    std::string windowTitles(const std::string& display) {
        const kvrtest::ProcessRun run = kvrtest::runProcess(
            {KVR_TEST_XDOTOOL, "search", "--onlyvisible", "--name", ".", "getwindowname", "%@"},
            {"DISPLAY=" + display}, folder_, 20);
        return run.out.empty() ? "(no window; xdotool: " + run.err + ")" : run.out;
    }

    // A picture of the whole screen of `display` in `path`; "" when it was
    // taken, else FFmpeg's messages.
    std::string screenshot(const std::string& display, const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const kvrtest::ProcessRun grab = kvrtest::runProcess(
            {KVR_TEST_FFMPEG, "-v", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000", "-i", display,
             "-frames:v", "1", path},
            {}, folder_, 30);
        return grab.status == 0 ? "" : "the screenshot failed: " + grab.err;
    }

    // Kdenlive's log kept beside the screenshots (the test's folder goes):
    // its path there.
    std::string keptLog(const std::string& logPath) {
        std::filesystem::create_directories(KVR_TEST_ARTIFACT_DIR);
        const std::string kept = std::string(KVR_TEST_ARTIFACT_DIR) + "/kdenlive.log";
        std::error_code error;
        std::filesystem::copy_file(logPath, kept, std::filesystem::copy_options::overwrite_existing, error);
        return error ? logPath + " (not kept: " + error.message() + ")" : kept;
    }

    std::string folder_;
    pid_t xvfb_ = 0;
    pid_t kdenlive_ = 0;
};

// "XML parsing of  "frei0r.kvr9" . found 14 parameters", then "END parsing
// of ...": Kdenlive built the composition's parameter model from the
// description it has for it, which it has only for an MLT service it found.
// The number of parameters it read, or -1 before it has finished.
int parametersKdenliveFound(const std::string& log, const std::string& service) {
    const std::regex read("XML parsing of +\"" + service + "\" \\. found ([0-9]+) parameters");
    const std::regex done("END parsing of +\"" + service + "\" \\.");
    std::smatch match;
    if (!std::regex_search(log, done) || !std::regex_search(log, match, read)) return -1;
    return std::stoi(match[1]);
}

TEST_F(KdenliveGuiTest, StartsWithTheSixCompositions) {
    const std::string prefix = folder_ + "/prefix";
    const kvrtest::ProcessRun install = kvrtest::runProcess(
        {KVR_TEST_CMAKE, "--install", KVR_TEST_BUILD_DIR, "--prefix", prefix}, {}, folder_, 120);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    // Clip A on V1, clip B on V2 from frame 20; the six compositions one
    // after another where they overlap.
    kvrtest::Project project;
    const int frames = 30 + 20 * static_cast<int>(kAdapters.size());
    project.a = {colourClip("a", "0xdc1e1e", frames), "A", frames};
    project.b = {colourClip("b", "0x1e28d2", frames), "B", frames};
    project.bStart = 20;
    for (size_t i = 0; i < kAdapters.size(); ++i) {
        const int in = 20 + 20 * static_cast<int>(i);
        project.compositions.push_back({"frei0r." + kAdapters[i], in, in + 19, {{"progress", "0=0;-1=1"}}});
    }
    const std::string projectPath = folder_ + "/six.kdenlive";
    std::ofstream(projectPath) << kvrtest::kdenliveProject(project, folder_);

    const std::string display = startXvfb();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << kvrtest::readWholeFile(folder_ + "/xvfb.log");

    const std::string home = folder_ + "/home";
    std::filesystem::create_directories(home + "/run");
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    const std::string logPath = folder_ + "/kdenlive.log";
    kdenlive_ = kvrtest::startProcess(
        {KVR_TEST_DBUS_RUN_SESSION, "--", KVR_TEST_KDENLIVE, projectPath},
        {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
         "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home + "/run",
         "XDG_DATA_DIRS=" + prefix + "/share:/usr/local/share:/usr/share",
         "FREI0R_PATH=" + prefix +
             "/lib/frei0r-1:/usr/lib/frei0r-1:/usr/lib64/frei0r-1:/opt/local/lib/frei0r-1:/usr/local/lib/"
             "frei0r-1:/usr/lib/x86_64-linux-gnu/frei0r-1",
         std::string("HXHOME=") + KVR_TEST_HXHOME, std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR,
         "TMPDIR=" + folder_ + "/tmp", "DBUS_SESSION_BUS_ADDRESS=", "WAYLAND_DISPLAY=", "SESSION_MANAGER="},
        logPath);
    ASSERT_GT(kdenlive_, 0) << "cannot start " << KVR_TEST_KDENLIVE;

    // Until every composition is built, Kdenlive gives up or 120 s pass.
    std::string log;
    auto allFound = [&] {
        for (const std::string& lower : kAdapters) {
            if (parametersKdenliveFound(log, std::string("frei0r.") + lower) < 0) return false;
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
        log = kvrtest::readWholeFile(logPath);
        if (allFound()) break;
        int status = 0;
        if (::waitpid(kdenlive_, &status, WNOHANG) == kdenlive_) {
            exited = true;
            kdenlive_ = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_FALSE(exited) << "Kdenlive ended early; its log (" << keptLog(logPath) << "):\n" << log;

    // The window as it stands, for a look (the README says what to check).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string shot = std::string(KVR_TEST_ARTIFACT_DIR) + "/kdenlive_six_compositions.png";
    const std::string shotFailed = screenshot(display, shot);
    if (!allFound()) {
        // Most often a dialog in front of the main window keeps Kdenlive
        // from opening the project: say what the screen shows.
        FAIL() << "Kdenlive did not build the six compositions within 120 s.\nIts windows show:\n"
               << windowTitles(display) << "\nScreenshot: " << (shotFailed.empty() ? shot : shotFailed)
               << "\nIts log (" << keptLog(logPath) << "):\n"
               << log;
    }
    EXPECT_EQ(shotFailed, "");
    {
        // The compositions panel searched for "3-D", taken the same way:
        // the window at the screen's size, where the tab and the search
        // field of a fresh configuration lie.
        const std::vector<std::string> env = {"DISPLAY=" + display};
        auto xdotool = [&](std::vector<std::string> args) {
            args.insert(args.begin(), KVR_TEST_XDOTOOL);
            return kvrtest::runProcess(args, env, folder_, 20);
        };
        xdotool({"search", "--name", "six / ", "windowsize", "%1", "1600", "1000"});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        xdotool({"mousemove", "132", "392", "click", "1"});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        xdotool({"mousemove", "219", "76", "click", "1"});
        xdotool({"type", "--delay", "50", "3-D"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        screenshot(display, std::string(KVR_TEST_ARTIFACT_DIR) + "/kdenlive_compositions_list.png");
    }
    kvrtest::stopProcess(kdenlive_);
    kdenlive_ = 0;
    log = kvrtest::readWholeFile(logPath);

    // Every fault is named; the log follows once, after them.
    std::string faults;
    if (log.find("plugin not available: \"frei0r.kvr") != std::string::npos) {
        faults += "Kdenlive says an adapter is not available\n";
    }
    if (log.find("failed to load transition \\\"frei0r.kvr") != std::string::npos) {
        faults += "Kdenlive failed to load an adapter's transition\n";
    }
    for (const std::string& lower : kAdapters) {
        const std::string description =
            kvrtest::readWholeFile(prefix + "/share/kdenlive/transitions/" + lower + ".xml");
        if (description.empty()) {
            faults += lower + ": its description is not installed\n";
            continue;
        }
        int described = 0;
        for (size_t at = description.find("<parameter "); at != std::string::npos;
             at = description.find("<parameter ", at + 1)) {
            ++described;
        }
        const int found = parametersKdenliveFound(log, std::string("frei0r.") + lower);
        if (found != described) {
            faults += lower + ": Kdenlive read " + std::to_string(found) + " parameters of the " +
                      std::to_string(described) + " described\n";
        }
    }
    if (!faults.empty()) ADD_FAILURE() << faults << "Kdenlive's log (" << keptLog(logPath) << "):\n" << log;
}

}  // namespace
