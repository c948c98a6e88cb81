// Kdenlive itself under Xvfb for a test, driven through its own actions:
// keyboard shortcuts sent with xdotool to its window, which Kdenlive
// handles as a user's key presses (the selection, the playhead, a resize
// to the playhead, save, undo, quit). Kdenlive's home, XDG folders and
// temporary folder are the test's own; the build's MLT modules and
// descriptions come first. The timeline is never clicked: at the zoom a
// project opens with, a click hits a frame that depends on the window's
// layout, while the playhead keys move it one frame each.
#ifndef KVR_TESTS_MLT_KDENLIVE_SESSION_H
#define KVR_TESTS_MLT_KDENLIVE_SESSION_H

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/process.h"

namespace kvrtest {

// Shortcuts the test gives actions whose default keys need Shift on
// some layouts and so are ambiguous for xdotool (Kdenlive's "Select Clip"
// is "+", "Select Transition" Shift and "+") or that have none ("Mix
// Clips"): Kdenlive's own way to change a shortcut, its user copy of the
// menu file with the changed keys.
inline std::string kdenliveShortcutFile(const std::string& systemFile) {
    std::string rc = readWholeFile(systemFile);
    const size_t end = rc.rfind("</kpartgui>");
    if (rc.empty() || end == std::string::npos) return "";
    rc.insert(end,
              "<ActionProperties scheme=\"Default\">"
              "<Action name=\"select_timeline_transition\" shortcut=\"Ctrl+Alt+Shift+F1\"/>"
              "<Action name=\"select_timeline_clip\" shortcut=\"Ctrl+Alt+Shift+F3\"/>"
              "<Action name=\"mix_clip\" shortcut=\"Ctrl+Alt+Shift+F9\"/>"
              "</ActionProperties>\n");
    return rc;
}
inline const char* kSelectComposition = "ctrl+alt+shift+F1";
inline const char* kSelectClip = "ctrl+alt+shift+F3";
inline const char* kMixClips = "ctrl+alt+shift+F9";

class KdenliveSession {
public:
    // Xvfb on a free display (abstract socket only, nothing in /tmp).
    // "" when it started, else why not.
    std::string startDisplay(const std::string& xvfb, const std::string& folder) {
        folder_ = folder;
        const std::string displayFile = folder_ + "/display";
        xvfb_ = startProcess({xvfb, "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                              "-nolisten", "unix"},
                             {}, folder_ + "/xvfb.log", displayFile);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = readWholeFile(displayFile);
            if (!text.empty() && text.back() == '\n') {
                display_ = ":" + text.substr(0, text.size() - 1);
                return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "Xvfb did not start within 20 s: " + readWholeFile(folder_ + "/xvfb.log");
    }

    // Kdenlive on `project` (inside dbus-run-session), its log in
    // `logPath`, with `env` added (MLT_REPOSITORY, XDG_DATA_DIRS ...).
    // Waits until its window shows the project and its log says that its
    // timeline has built what `ready` names ("qml: loaded composition",
    // "qml: loaded clip:"); "" then, else what went wrong.
    std::string open(const std::vector<std::string>& programs, const std::string& project,
                     const std::vector<std::string>& env, const std::string& logPath, const std::string& ready,
                     int seconds = 120) {
        const std::string home = folder_ + "/home";
        std::filesystem::create_directories(home + "/run");
        std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home + "/data/kxmlgui5/kdenlive");
        const std::string shortcuts = kdenliveShortcutFile(kdenliveMenuFile_);
        if (shortcuts.empty()) return "cannot read Kdenlive's menu file " + kdenliveMenuFile_;
        std::ofstream(home + "/data/kxmlgui5/kdenlive/kdenliveui.rc") << shortcuts;
        std::vector<std::string> all = {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                                        "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                        "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home + "/run",
                                        "TMPDIR=" + folder_ + "/tmp", "DBUS_SESSION_BUS_ADDRESS=",
                                        "WAYLAND_DISPLAY=", "SESSION_MANAGER="};
        all.insert(all.end(), env.begin(), env.end());
        std::filesystem::create_directories(folder_ + "/tmp");
        logPath_ = logPath;
        kdenlive_ = startProcess({programs.at(0), "--", programs.at(1), project}, all, logPath);
        if (kdenlive_ <= 0) return "cannot start " + programs.at(1);
        const std::string title = std::filesystem::path(project).stem().string() + " / ";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (exited()) return "Kdenlive ended early";
            if (readWholeFile(logPath).find(ready) != std::string::npos) {
                const ProcessRun found = xdotool({"search", "--name", title});
                if (found.status == 0 && !found.out.empty()) {
                    window_ = found.out.substr(0, found.out.find('\n'));
                    // The window at the screen's size, so that its layout
                    // (and the empty spot clicked for the keyboard focus)
                    // is the same every time; then time to settle.
                    xdotool({"windowsize", window_, "1600", "1000"});
                    std::this_thread::sleep_for(std::chrono::seconds(3));
                    focus();
                    return "";
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return "Kdenlive did not show the project (its log saying \"" + ready + "\") within " +
               std::to_string(seconds) + " s; its windows: " + xdotool({"search", "--onlyvisible", "--name", ".", "getwindowname", "%@"}).out;
    }

    // Gives the window the keyboard focus: a click on the empty end of
    // the timeline's tool bar.
    void focus() {
        xdotool({"mousemove", "1037", "433", "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // Presses `keys` (xdotool key names) one after another, then lets
    // Kdenlive handle them.
    void keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"key", "--delay", "80"};
        args.insert(args.end(), keys.begin(), keys.end());
        xdotool(args);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    void keyTimes(const std::string& key, int times) { keys(std::vector<std::string>(static_cast<size_t>(times), key)); }

    // Types `text` into what has the keyboard focus.
    void type(const std::string& text) {
        xdotool({"type", "--delay", "40", text});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // A click at (`x`, `y`) of the 1600 x 1000 screen. Only for what the
    // keyboard cannot reach (an item's panel), at places of Kdenlive's
    // layout for a fresh configuration at that size.
    void click(int x, int y) {
        xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    // Waits until `done` holds or `seconds` pass; false then.
    template <class Done>
    bool waitFor(Done done, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            if (exited()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return done();
    }

    // Quits through Ctrl+Q (the project is saved, so Kdenlive asks
    // nothing) and waits 30 s for it to end; then ends it anyway.
    bool quit() {
        keys({"ctrl+q"});
        const bool ended = waitForExit(30);
        stopProcess(kdenlive_);
        kdenlive_ = 0;
        return ended;
    }

    // A picture of the whole screen; "" when taken, else FFmpeg's messages.
    std::string screenshot(const std::string& ffmpeg, const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const ProcessRun grab = runProcess({ffmpeg, "-v", "error", "-y", "-f", "x11grab", "-video_size",
                                            "1600x1000", "-i", display_, "-frames:v", "1", path},
                                           {}, folder_, 30);
        return grab.status == 0 ? "" : "the screenshot failed: " + grab.err;
    }

    std::string log() const { return readWholeFile(logPath_); }

    void setXdotool(const std::string& path) { xdotoolPath_ = path; }
    void setMenuFile(const std::string& path) { kdenliveMenuFile_ = path; }

    // Ends Kdenlive (if still running) and Xvfb.
    void stop() {
        stopProcess(kdenlive_);
        stopProcess(xvfb_);
        kdenlive_ = xvfb_ = 0;
    }
    ~KdenliveSession() { stop(); }

private:
    ProcessRun xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), xdotoolPath_);
        return runProcess(args, {"DISPLAY=" + display_}, folder_, 20);
    }
    bool exited() {
        int status = 0;
        if (kdenlive_ > 0 && ::waitpid(kdenlive_, &status, WNOHANG) == kdenlive_) {
            kdenlive_ = 0;
            return true;
        }
        return kdenlive_ <= 0;
    }
    bool waitForExit(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (exited()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    std::string folder_, display_, window_, logPath_, xdotoolPath_ = "xdotool",
        kdenliveMenuFile_ = "/usr/share/kxmlgui5/kdenlive/kdenliveui.rc";
    pid_t xvfb_ = 0, kdenlive_ = 0;
};

}  // namespace kvrtest

#endif
