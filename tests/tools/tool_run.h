// Runs the kvr program as a user does and keeps what it printed.
#ifndef KVR_TESTS_TOOLS_TOOL_RUN_H
#define KVR_TESTS_TOOLS_TOOL_RUN_H

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kvrtest {

struct ToolRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    bool timedOut = false;
    std::string out, err;
    bool has(const std::string& part) const {
        return out.find(part) != std::string::npos || err.find(part) != std::string::npos;
    }
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory for one test, removed by the next run of the same test.
inline std::filesystem::path scratch(const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kvr_tools_test_" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs `program args...` without a shell; `env` entries ("NAME=value", or
// "NAME=" to unset) change the environment of the child only. A child
// still running after `deadlineSeconds` is killed (status -1, `timedOut`).
inline ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, double deadlineSeconds = 300) {
    const std::filesystem::path dir = scratch("run_output");
    const std::string outPath = (dir / "out.txt").string(), errPath = (dir / "err.txt").string();
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    for (const std::string& change : env) {
        const std::string name = change.substr(0, change.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (change.size() > name.size()) environment.push_back(change);
    }
    std::vector<char*> cenv;
    for (std::string& e : environment) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ToolRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, cargv.data(), cenv.data()) == 0) {
        int raw = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds);
        while (::waitpid(pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &raw, 0);
                run.timedOut = true;
                break;
            }
            ::usleep(5000);
        }
        run.status = !run.timedOut && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// Runs `kvr args...` as runProgram does.
inline ToolRun kvr(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   double deadlineSeconds = 300) {
    return runProgram(KVR_TOOL_PATH, args, env, deadlineSeconds);
}

// Runs `kvr args...` on a terminal of its own (a pseudo-terminal, as a
// user's shell gives it) and keeps what the terminal showed, in `out`.
// Tests that use it link the util library.
inline ToolRun kvrOnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KVR_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ToolRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        ::execv(KVR_TOOL_PATH, cargv.data());
        ::_exit(127);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ::close(master);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

}  // namespace kvrtest

#endif
