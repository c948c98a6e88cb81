// Runs a program for a test: no shell in between, standard input from
// /dev/null, standard output and error kept in files of a folder, a changed
// environment, and a deadline after which the program is killed. The
// program's temporary folder (TMPDIR) is one of its own in the test's
// folder, so that what it leaves there (Kdenlive's lock file, say) meets no
// other run in the shared /tmp and goes with the test's folder.
#ifndef KVR_TESTS_FREI0R_PROCESS_H
#define KVR_TESTS_FREI0R_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kvrtest {

struct ProcessRun {
    int status = -1;        // exit status; -1 when it did not exit by itself
    bool timedOut = false;  // killed at the deadline
    std::string out, err;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string makeTempFolder(const std::string& stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

#ifdef KVR_TEST_SANITIZER_RUNTIME
inline void preloadSanitizer(std::vector<std::string>& entries) {
    std::string preload = std::string("LD_PRELOAD=") + KVR_TEST_SANITIZER_RUNTIME;
    std::string asan = "ASAN_OPTIONS=";
    std::string ubsan = "UBSAN_OPTIONS=";
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            preload += ":" + entry.substr(11);
        } else if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan += entry.substr(13) + ":";
        } else if (entry.rfind("UBSAN_OPTIONS=", 0) == 0) {
            ubsan += entry.substr(14) + ":";
        } else {
            kept.push_back(entry);
        }
    }
    // Later options win over the caller's.
    kept.push_back(preload);
    kept.push_back(asan + "detect_leaks=0");
    kept.push_back(ubsan + "print_stacktrace=1:halt_on_error=1");
    entries = kept;
}
#endif

// The environment with `env`'s changes: "NAME=value" replaces the variable
// of that name; "NAME=" alone removes it.
inline std::vector<std::string> changedEnvironment(const std::vector<std::string>& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& change : env) {
            const std::string name = change.substr(0, change.find('=') + 1);
            if (entry.rfind(name, 0) == 0) replaced = true;
        }
        if (!replaced) entries.push_back(entry);
    }
    for (const std::string& change : env) {
        if (change.back() != '=') entries.push_back(change);
    }
#ifdef KVR_TEST_SANITIZER_RUNTIME
    // A sanitizer build: the programs started here (melt, kdenlive_render)
    // are not, and load the adapters only with the sanitizer's runtime
    // preloaded. Their own allocations are no leaks of ours, and a fault
    // stops them with a stack.
    preloadSanitizer(entries);
#endif
    return entries;
}

// changedEnvironment(env) with TMPDIR set to `folder`/tmp (made here)
// unless `env` sets it.
inline std::vector<std::string> programEnvironment(const std::vector<std::string>& env,
                                                   const std::filesystem::path& folder) {
    for (const std::string& change : env) {
        if (change.rfind("TMPDIR=", 0) == 0) return changedEnvironment(env);
    }
    const std::filesystem::path temp = folder / "tmp";
    std::filesystem::create_directories(temp);
    std::vector<std::string> changes = env;
    changes.push_back("TMPDIR=" + temp.string());
    return changedEnvironment(changes);
}

// `env` as for changedEnvironment; TMPDIR as programEnvironment sets it.
inline ProcessRun runProcess(const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& folder,
                             int timeoutSeconds) {
    std::vector<std::string> entries = programEnvironment(env, folder);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStore = args;
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string base = std::filesystem::path(args.at(0)).filename().string();
    const std::string outPath = folder + "/" + base + ".out", errPath = folder + "/" + base + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Its own process group, so the deadline also ends what it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    ProcessRun run;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
                break;
            }
            if (done < 0) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                run.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    run.out = readWholeFile(outPath);
    run.err = readWholeFile(errPath);
    return run;
}

// A program left running: started in its own process group with its
// output in `outPath` (standard output and error together) and, when
// `fd3Path` is set, file descriptor 3 open for writing on that file. Its
// TMPDIR is a folder `tmp` beside `outPath` unless `env` sets one.
inline pid_t startProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& outPath, const std::string& fd3Path = "") {
    std::vector<std::string> entries = programEnvironment(env, std::filesystem::path(outPath).parent_path());
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStore = args;
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!fd3Path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 3, fd3Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a program startProcess started, and whatever it started in its
// group: SIGTERM, then SIGKILL after `graceSeconds`.
inline void stopProcess(pid_t pid, int graceSeconds = 5) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(graceSeconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL);  // what is left of the group
}

}  // namespace kvrtest

#endif
