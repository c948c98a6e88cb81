/*
 * Turns the command line into server options, runs a Studio and ends it on a signal. The stop
 * signals are blocked before the Studio exists, so its threads inherit the mask and one extra
 * thread collects them with sigwait(). That thread and the main one share the pointer `live` under
 * a mutex. The main thread clears it, destroys the studio, wakes the other with SIGUSR1 and joins
 * it, and that order has to stay.
 */
#include "tools/studio/studio_main.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tools/job/command_errors.h"
#include "tools/job/exit_status.h"
#include "tools/job/options.h"
#include "tools/studio/server.h"
#include "tools/studio/uploads.h"

namespace kvrstudio {

namespace {

void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr studio [A [B]] [options]\n\n"
                 "Starts the studio: a page in your browser to choose a deliverable and its\n"
                 "scene from a gallery of small previews, set the plug-in's own settings and\n"
                 "scene panels, look at any field of the transition and export it. A and B\n"
                 "are the clips to start with (files FFmpeg reads or pattern:bars,\n"
                 "pattern:rings, pattern:checker, pattern:gradient; defaults pattern:bars and\n"
                 "pattern:rings); the page can upload others. Open the address it prints;\n"
                 "Ctrl-C stops it and removes everything uploaded and exported.\n\n"
                 "%s\n"
                 "The data root is $HXHOME, else the build's sample library.\n",
                 kvrtool::jobOptionsHelp(kvrtool::CommandKind::studio).c_str());
}

// $XDG_CACHE_HOME/kvr-studio; else below the build while the build is
// there; else ~/.cache/kvr-studio.
std::string defaultCache() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Only an absolute path counts: /var/c gives /var/c/kvr-studio, while a relative value falls
    // through to the next choice.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kvr-studio";
    std::error_code error;
    // The parent is tested because the cache directory itself may not be there yet; with the error
    // code, a path that cannot be examined gives false instead of an exception.
    if (std::filesystem::is_directory(std::filesystem::path(KVR_STUDIO_CACHE_DIR).parent_path(), error)) {
        return KVR_STUDIO_CACHE_DIR;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] == '/' ? home : "/tmp") + "/.cache/kvr-studio";
}

int run(const std::vector<std::string>& args) {
    ServerOptions options;
    options.cacheDirectory = defaultCache();
    const kvrtool::ParsedOptions parsed = kvrtool::parseCommandOptions(args, kvrtool::CommandKind::studio);
    if (parsed.help) {
        printHelp(stdout);
        return 0;
    }
    if (const std::optional<std::string> port = parsed.value("--port")) options.port = std::stoi(*port);
    if (const std::optional<std::string> listen = parsed.value("--listen")) options.listen = *listen;
    options.hostNames = parsed.values("--host-name");
    if (const std::optional<std::string> v = parsed.value("--max-upload")) {
        // Zero is taken as an unreadable size, so a limit of zero cannot be set.
        options.uploadLimit = parseByteSize(*v);
        if (options.uploadLimit == 0) throw kvrtool::UsageError("--max-upload: '" + *v + "' is not a size such as 2G or 500M");
    }
    if (const std::optional<std::string> v = parsed.value("--max-disk")) {
        options.diskLimit = parseByteSize(*v);
        if (options.diskLimit == 0) throw kvrtool::UsageError("--max-disk: '" + *v + "' is not a size such as 8G or 500M");
    }
    if (const std::optional<std::string> cache = parsed.value("--cache")) options.cacheDirectory = *cache;
    const std::vector<std::string>& clips = parsed.inputs;
    if (clips.size() > 2) throw kvrtool::UsageError("at most two clips, A and B");
    if (clips.size() > 0) options.clipA = clips[0];
    if (clips.size() > 1) options.clipB = clips[1];

    // Ctrl-C and termination requests stop the server on a thread of their
    // own; every other thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGUSR1);  // the server ended by itself
    // Has to come before the Studio is created: a thread started earlier would keep the signals
    // unblocked, and one delivered there would end the process instead of reaching sigwait().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A browser that hangs up during an answer then causes a failed write, not the end of the
    // process.
    signal(SIGPIPE, SIG_IGN);

    auto studio = std::make_unique<Studio>(options);
    // Bound before the address is printed, since port 0 is settled only here; a Failure leaves
    // before the signal thread exists.
    studio->bind();
    // The first Ctrl-C stops serving and lets the running field finish; a
    // second one does not wait for it. `live` is the studio while the
    // signal thread may still stop it.
    std::mutex liveMutex;
    Studio* live = studio.get();
    std::atomic<bool> stopAsked{false};
    // A copy, since the signal thread may use the path while the studio is being destroyed.
    const std::string temporary = studio->temporaryDirectory();
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (signal == SIGUSR1) return;
        std::fprintf(stderr, "kvr studio: stopping (Ctrl-C again to stop at once)\n");
        // Set before stop(), so that run() returning because of it is not reported as an
        // unexpected end.
        stopAsked = true;
        {
            // Held during stop(), so the studio cannot be destroyed in the middle of the call.
            std::lock_guard<std::mutex> lock(liveMutex);
            if (live != nullptr) live->stop();
        }
        sigwait(&stopSignals, &signal);
        if (signal == SIGUSR1) return;
        // The worker may still be writing into the directory: removed
        // until it stays gone, then the process ends without waiting.
        std::error_code error;
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::filesystem::remove_all(temporary, error);
            if (!std::filesystem::exists(temporary, error)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "kvr studio: stopped at once\n");
        // Skips destructors and exit handlers, which could wait for the worker. 130 is the shell's
        // 128 + 2 for SIGINT, given here whichever stop signal came.
        std::_Exit(130);
    });
    std::printf("kvr studio: open %s in your browser (Ctrl-C stops the studio)\n", studio->url().c_str());
    if (options.listen != "127.0.0.1" && options.listen != "localhost" && options.listen != "::1") {
        std::string names;
        for (const std::string& host : studio->allowedHosts()) names += " " + host;
        std::printf("kvr studio: listening on %s, open to other machines; browsers must address it as one of:%s "
                    "(--host-name adds names)\n",
                    options.listen.c_str(), names.c_str());
    }
    std::printf("kvr studio: uploads and exports are kept with its temporary files in %s until it stops\n",
                temporary.c_str());
    // run() blocks, and output to a pipe would otherwise sit in the buffer with the address
    // unseen.
    std::fflush(stdout);
    const bool served = studio->run();
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        live = nullptr;
    }
    // The signal thread is still waiting here, which lets a second Ctrl-C cut this wait short.
    studio.reset();  // waits for the running task; removes the temporary files
    // Blocked in that thread too, the signal stays pending until its next sigwait(), so it is not
    // lost when the thread is between its two waits.
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    if (!served && !stopAsked) throw kvrtool::Failure("the server stopped unexpectedly");
    return 0;
}

}  // namespace

int runStudio(const std::vector<std::string>& args) {
    return kvrtool::runReportingErrors("studio", [&] { return run(args); });
}

}  // namespace kvrstudio
