/*
 * Decides from plain header text and client addresses whether a request may go on. The names are
 * built once and then looked up by exact match, so the Host and Origin checks share one set. The
 * limiter keeps one bucket per client under its own mutex, so several threads may call it.
 */
#include "tools/studio/request_screen.h"

#include <algorithm>
#include <cctype>

namespace kvrstudio {

std::set<std::string> ownHostNames(const std::string& listen, int port, const std::vector<std::string>& extra) {
    std::set<std::string> names;
    const std::string suffix = ":" + std::to_string(port);
    auto allow = [&](const std::string& host) {
        names.insert(host + suffix);
        if (port == 80) names.insert(host);
    };
    // An IPv6 address needs brackets before the port: "::1" on port 8080 becomes "[::1]:8080".
    // Names in `extra` are taken as given.
    allow(listen.find(':') != std::string::npos ? "[" + listen + "]" : listen);
    allow("127.0.0.1");
    allow("localhost");
    allow("[::1]");
    for (const std::string& name : extra) allow(name);
    return names;
}

bool hostAllowed(const std::set<std::string>& own, const std::string& hostHeader) {
    return own.count(hostHeader) != 0;
}

bool originAllowed(const std::set<std::string>& own, bool hasOrigin, const std::string& originHeader) {
    if (!hasOrigin) return true;
    const std::string prefix = "http://";
    return originHeader.rfind(prefix, 0) == 0 && own.count(originHeader.substr(prefix.size())) != 0;
}

bool RateLimiter::allow(const std::string& client, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double capacity = rate_ * 4;
    // Clients gone quiet for a minute are forgotten, so that the table
    // stays small.
    if (buckets_.size() > 1000) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            it = now - it->second.last > std::chrono::minutes(1) ? buckets_.erase(it) : std::next(it);
        }
    }
    // A new client starts full. At 5 a second that is 20 tokens; the 21st request at once is
    // refused, and 0.2 seconds later one more passes.
    auto [it, fresh] = buckets_.try_emplace(client);
    Bucket& bucket = it->second;
    if (fresh) {
        bucket.tokens = capacity;
    } else {
        const double seconds = std::chrono::duration<double>(now - bucket.last).count();
        bucket.tokens = std::min(capacity, bucket.tokens + std::max(0.0, seconds) * rate_);
    }
    bucket.last = now;
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

bool contentLength(const std::string& header, unsigned long long& length) {
    // Nineteen digits stay below 2^64, so std::stoull cannot overflow.
    if (header.empty() || header.size() > 19) return false;
    if (!std::all_of(header.begin(), header.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    length = std::stoull(header);
    return true;
}

}  // namespace kvrstudio
