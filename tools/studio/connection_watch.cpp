#include "tools/studio/connection_watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kvrstudio {

namespace {

struct Peer {
    std::string address;
    int port = 0;
};

// The kernel's table of this process's network's TCP sockets: inode to
// client, for the connections accepted on `localPort` (or its listening
// socket with `listening`). Read from files, so that no descriptor the
// library's threads own is touched.
void readTcpTable(const char* file, bool six, int localPort, bool listening, std::map<unsigned long, Peer>& found) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
        const size_t localColon = local.find(':'), remoteColon = remote.find(':');
        if (localColon == std::string::npos || remoteColon == std::string::npos || inode == 0) continue;
        if (std::strtol(local.c_str() + localColon + 1, nullptr, 16) != localPort) continue;
        const bool isListening = state == "0A";
        if (isListening != listening) continue;
        // The address as the kernel prints it: its 32-bit words in the
        // machine's order.
        const std::string hex = remote.substr(0, remoteColon);
        unsigned char bytes[16] = {};
        const size_t words32 = six ? 4 : 1;
        if (hex.size() != words32 * 8) continue;
        for (size_t w = 0; w < words32; ++w) {
            const uint32_t word = static_cast<uint32_t>(std::strtoul(hex.substr(w * 8, 8).c_str(), nullptr, 16));
            std::memcpy(bytes + w * 4, &word, 4);
        }
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(six ? AF_INET6 : AF_INET, bytes, text, sizeof text);
        found[inode] = Peer{text, static_cast<int>(std::strtol(remote.c_str() + remoteColon + 1, nullptr, 16))};
    }
}

std::map<unsigned long, Peer> tcpSockets(int localPort, bool listening) {
    std::map<unsigned long, Peer> found;
    readTcpTable("/proc/self/net/tcp", false, localPort, listening, found);
    readTcpTable("/proc/self/net/tcp6", true, localPort, listening, found);
    return found;
}

// The socket inode behind descriptor `fd`, from its link in /proc; 0 when
// it is no socket.
unsigned long socketInode(int fd) {
    char link[64];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0) return 0;
    link[n] = '\0';
    unsigned long inode = 0;
    return std::sscanf(link, "socket:[%lu]", &inode) == 1 ? inode : 0;
}

// Calls `each(fd, inode)` for the process's descriptors that are sockets.
template <class Each>
void eachSocket(Each each) {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return;
    std::vector<int> numbers;
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0') numbers.push_back(static_cast<int>(fd));
    }
    ::closedir(directory);
    for (int fd : numbers) {
        if (const unsigned long inode = socketInode(fd)) each(fd, inode);
    }
}

std::string keyOf(const std::string& address, int port) { return address + " " + std::to_string(port); }

}  // namespace

ConnectionWatch::ConnectionWatch(int port, ConnectionLimits limits)
    : port_(port), limits_(limits), thread_([this] { loop(); }) {}

ConnectionWatch::~ConnectionWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ConnectionWatch::reading(const std::string& address, int port) { mark(address, port, Phase::reading); }
void ConnectionWatch::handling(const std::string& address, int port) { mark(address, port, Phase::handling); }
void ConnectionWatch::answered(const std::string& address, int port) { mark(address, port, Phase::waiting); }

size_t ConnectionWatch::cut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_;
}

void ConnectionWatch::mark(const std::string& address, int port, Phase phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    Connection& c = connections_[keyOf(address, port)];
    c.address = address;
    c.phase = phase;
    c.since = Clock::now();
}

void ConnectionWatch::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, limits_.scanEvery, [this] { return stopping_; });
        if (stopping_) break;
        lock.unlock();
        scan(Clock::now());
        lock.lock();
    }
}

void ConnectionWatch::scan(Clock::time_point now) {
    // The open connections, read outside the lock.
    std::vector<std::pair<int, Peer>> open;
    const std::map<unsigned long, Peer> connections = tcpSockets(port_, false);
    std::map<int, unsigned long> inodes;
    if (!connections.empty()) {
        eachSocket([&](int fd, unsigned long inode) {
            auto it = connections.find(inode);
            if (it == connections.end()) return;
            open.emplace_back(fd, it->second);
            inodes[fd] = inode;
        });
    }
    std::vector<std::pair<int, std::string>> toCut;  // fd, key
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [key, c] : connections_) c.seen = false;
        for (const auto& [fd, peer] : open) {
            auto [it, added] = connections_.try_emplace(keyOf(peer.address, peer.port));
            Connection& c = it->second;
            if (added) c.since = now;
            c.fd = fd;
            c.address = peer.address;
            c.seen = true;
        }
        // Marks of connections the scan never saw open are kept one
        // round: the connection may be newer than the scan.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (!it->second.seen && (it->second.fd >= 0 || now - it->second.since > limits_.request)) {
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        std::map<std::string, std::vector<std::pair<Clock::time_point, std::string>>> byClient;
        for (auto& [key, c] : connections_) {
            if (!c.seen || c.cut) continue;
            const auto waited = now - c.since;
            const bool late = (c.phase == Phase::waiting && waited > limits_.request) ||
                              (c.phase == Phase::reading && waited > limits_.body);
            if (late) {
                toCut.emplace_back(c.fd, key);
                c.cut = true;
                continue;
            }
            byClient[c.address].emplace_back(c.phase == Phase::handling ? Clock::time_point::max() : c.since, key);
        }
        // Over its share: those waiting longest without a request go first;
        // connections in a route are left to finish.
        for (auto& [address, list] : byClient) {
            if (static_cast<int>(list.size()) <= limits_.perClient) continue;
            std::sort(list.begin(), list.end());
            const size_t excess = list.size() - static_cast<size_t>(limits_.perClient);
            for (size_t i = 0; i < excess && list[i].first != Clock::time_point::max(); ++i) {
                Connection& c = connections_[list[i].second];
                toCut.emplace_back(c.fd, list[i].second);
                c.cut = true;
            }
        }
        cut_ += toCut.size();
    }
    for (const auto& [fd, key] : toCut) {
        // The descriptor belongs to one of the library's threads, which may
        // have closed it since the scan: it is shut down only while it is
        // still the same socket. (A direct system call: the thread
        // sanitizer's model of descriptors cannot see this check, and the
        // socket's own thread only sees its reads end.)
        if (socketInode(fd) == inodes[fd]) ::syscall(SYS_shutdown, fd, SHUT_RDWR);
    }
}

bool widenListenQueue(int port) {
    const std::map<unsigned long, Peer> listening = tcpSockets(port, true);
    bool widened = false;
    eachSocket([&](int fd, unsigned long inode) {
        if (listening.count(inode) != 0 && ::listen(fd, SOMAXCONN) == 0) widened = true;
    });
    return widened;
}

}  // namespace kvrstudio
