// Watches the server's open connections, which the HTTP library does not
// bound: one that has not sent a whole request within a deadline is cut
// (a client trickling a byte a second would hold a thread for hours), and
// a client with more connections than its share loses those that have
// waited longest without a request. The connections are found in the
// process's open files, where the library's sockets are; the routes tell
// the watch how far each connection's request has got.
#ifndef KVR_TOOLS_STUDIO_CONNECTION_WATCH_H
#define KVR_TOOLS_STUDIO_CONNECTION_WATCH_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kvrstudio {

struct ConnectionLimits {
    int perClient = 16;                                  // open connections of one client address
    std::chrono::milliseconds request{10000};            // to send a request's header, from connecting or the last answer
    std::chrono::milliseconds body{30000};               // to send a (small) request body after its header
    std::chrono::milliseconds scanEvery{200};
};

class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;
    ConnectionWatch(int port, ConnectionLimits limits);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // A request's header has come in; its body follows.
    void reading(const std::string& address, int port);
    // A route is answering: no deadline until the answer is written.
    void handling(const std::string& address, int port);
    // The answer is written; the next request's deadline starts.
    void answered(const std::string& address, int port);
    // Connections cut so far.
    size_t cut() const;

private:
    enum class Phase { waiting, reading, handling };
    struct Connection {
        int fd = -1;
        std::string address;
        Phase phase = Phase::waiting;
        Clock::time_point since;
        bool seen = false;
        bool cut = false;
    };
    void mark(const std::string& address, int port, Phase phase);
    void loop();
    void scan(Clock::time_point now);

    int port_;
    ConnectionLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, Connection> connections_;  // by "address port" of the client
    size_t cut_ = 0;
    std::thread thread_;
};

// The library listens with a queue of five: more connections at once (a
// page's six, slow clients) would wait a second or more for the kernel to
// retry them. Gives the listening socket on `port` the system's largest
// queue; false when it is not found.
bool widenListenQueue(int port);

}  // namespace kvrstudio

#endif
