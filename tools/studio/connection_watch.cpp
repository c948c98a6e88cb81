#include "tools/studio/connection_watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kvrstudio {

namespace {

struct Peer {
    std::string address;
    int port = 0;
};

// The client at the other end of `fd` when it is a connection accepted on
// `localPort`.
bool acceptedOn(int fd, int localPort, Peer& peer) {
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    sockaddr_storage local{}, remote{};
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) return false;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) return false;
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET && remote.ss_family == AF_INET) {
        const auto& l = reinterpret_cast<const sockaddr_in&>(local);
        const auto& r = reinterpret_cast<const sockaddr_in&>(remote);
        if (ntohs(l.sin_port) != localPort) return false;
        ::inet_ntop(AF_INET, &r.sin_addr, text, sizeof text);
        peer = {text, ntohs(r.sin_port)};
        return true;
    }
    if (local.ss_family == AF_INET6 && remote.ss_family == AF_INET6) {
        const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
        const auto& r = reinterpret_cast<const sockaddr_in6&>(remote);
        if (ntohs(l.sin6_port) != localPort) return false;
        ::inet_ntop(AF_INET6, &r.sin6_addr, text, sizeof text);
        peer = {text, ntohs(r.sin6_port)};
        return true;
    }
    return false;
}

// Calls `each` with every open descriptor of the process.
template <class Each>
void eachDescriptor(Each each) {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return;
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != own) each(static_cast<int>(fd));
    }
    ::closedir(directory);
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
    eachDescriptor([&](int fd) {
        Peer peer;
        if (acceptedOn(fd, port_, peer)) open.emplace_back(fd, peer);
    });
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
        // The descriptor may have been closed and reused since the scan.
        Peer peer;
        if (acceptedOn(fd, port_, peer) && keyOf(peer.address, peer.port) == key) ::shutdown(fd, SHUT_RDWR);
    }
}

bool widenListenQueue(int port) {
    bool widened = false;
    eachDescriptor([&](int fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_storage local{};
        socklen_t localSize = sizeof local;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) return;
        int localPort = -1;
        if (local.ss_family == AF_INET) localPort = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
        if (local.ss_family == AF_INET6) localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
        if (localPort == port && ::listen(fd, SOMAXCONN) == 0) widened = true;
    });
    return widened;
}

}  // namespace kvrstudio
