// Runs the kvr program through a shell line and keeps what it printed on
// standard output and standard error together, for tests of its text.
#ifndef KVR_TESTS_KVR_PROGRAM_H
#define KVR_TESTS_KVR_PROGRAM_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kvrtest {

struct ProgramRun {
    int status;
    std::string output;  // stdout and stderr
};

// `args` is appended to the program's path in a shell line, after the
// `environment` assignments ("NAME='value' ..."): tests pass fixed words only.
inline ProgramRun runKvr(const std::string& args, const std::string& environment = "") {
    const std::string command = environment + "'" + KVR_TOOL_PATH + "' " + args + " 2>&1";
    ProgramRun run{-1, ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace kvrtest

#endif
