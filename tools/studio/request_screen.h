// Which requests the studio answers at all: only those that name its own
// address in their Host header (a page of another site reaching it through
// DNS rebinding names another), changes only from its own page (Origin),
// and no client faster than a steady rate.
#ifndef KVR_TOOLS_STUDIO_REQUEST_SCREEN_H
#define KVR_TOOLS_STUDIO_REQUEST_SCREEN_H

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kvrstudio {

// "host:port" for every name the studio is reached by: the address it
// listens on, the loopback names, and `extra` (names given by the user).
// Port 80 also allows the bare names.
std::set<std::string> ownHostNames(const std::string& listen, int port, const std::vector<std::string>& extra);

// The Host header names one of `own`.
bool hostAllowed(const std::set<std::string>& own, const std::string& hostHeader);
// No Origin header (not sent by a browser for its own page's GETs), or
// "http://" and one of `own`.
bool originAllowed(const std::set<std::string>& own, bool hasOrigin, const std::string& originHeader);

// A bucket of requests per client address: `perSecond` refill, bursts of
// four seconds' worth.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimiter(double perSecond) : rate_(perSecond) {}
    // True when the request may go ahead (and counts it).
    bool allow(const std::string& client, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point last;
    };
    std::mutex mutex_;
    std::map<std::string, Bucket> buckets_;
    double rate_;
};

// A Content-Length header's value, or nothing when it is empty or not a
// number (at most 19 digits).
bool contentLength(const std::string& header, unsigned long long& length);

}  // namespace kvrstudio

#endif
