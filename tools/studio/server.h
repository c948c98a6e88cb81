// The studio's HTTP server: the page, its assets and the API the page
// calls, on cpp-httplib. Requests are answered on the library's threads;
// everything that calls a plug-in is queued on the one worker thread.
#ifndef KVR_TOOLS_STUDIO_SERVER_H
#define KVR_TOOLS_STUDIO_SERVER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/studio/connection_watch.h"

namespace kvrstudio {

struct ServerOptions {
    std::string listen = "127.0.0.1";
    int port = 0;                               // 0: a free port
    uint64_t uploadLimit = uint64_t{2} << 30;   // bytes per uploaded file
    std::vector<std::string> hostNames;         // further names the Host header may give
    std::string clipA = "pattern:bars", clipB = "pattern:rings";  // files or patterns to start with
    std::string cacheDirectory;                 // the gallery's pictures
    double requestsPerSecond = 100;             // per client address, with bursts of 4 seconds' worth
    ConnectionLimits connections;               // open connections per client, deadlines of slow ones
    int exportsAtOnce = 2;                      // exports that run at once; the others wait
    uint64_t exportPixels = uint64_t{3840} * 2160;  // their frames' pixels together (one 4K frame)
    uint64_t diskLimit = uint64_t{8} << 30;     // uploads and exports together, bytes
    std::chrono::milliseconds abandonAfter{30000};  // an export its page no longer asks after is cancelled
};

class Studio {
public:
    // Creates the studio's own temporary directory and the worker; opens
    // the starting clips (a Failure names one that cannot be read).
    explicit Studio(ServerOptions options);
    // Stops serving, lets the running task finish and removes the
    // temporary directory with everything uploaded and exported.
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // Binds the address; returns the port. Throws kvrtool::Failure.
    int bind();
    // Serves until stop(); returns false when serving failed.
    bool run();
    void stop();
    std::string url() const;
    // The host names (with the port) the Host header may give.
    std::vector<std::string> allowedHosts() const;
    const std::string& temporaryDirectory() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kvrstudio

#endif
