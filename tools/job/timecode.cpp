/*
 * Reads a time typed by a user and later turns it into seconds. parseTime() splits the text at its
 * colons and checks each part, but it doesn't know the frame rate, so a timecode's frame part
 * stays apart in TimeValue until at() is called with the rate.
 */
#include "tools/job/timecode.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tools/job/command_errors.h"

namespace kvrtool {

namespace {

bool allDigits(const std::string& text) {
    // Nine digits at most keep the value far inside the range of the conversions that follow.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A decimal without sign or exponent: digits, at most one point.
bool plainDecimal(const std::string& text) {
    if (text.empty() || text.size() > 20) return false;
    int points = 0, digits = 0;
    for (char c : text) {
        if (c == '.') ++points;
        else if (std::isdigit(static_cast<unsigned char>(c))) ++digits;
        else return false;
    }
    return points <= 1 && digits > 0;
}

}  // namespace

double TimeValue::at(double rate, const std::string& option) const {
    if (!hasFrames) return seconds;
    // The highest frame number follows the rate rounded up: at 29.97 the limit is 30, so frame 29
    // passes and 30 is refused. The small subtraction keeps a rate a hair above 25 from counting
    // as 26.
    const int64_t perSecond = static_cast<int64_t>(std::ceil(rate - 1e-9));
    if (frames >= perSecond) {
        throw UsageError(option + ": the frame part " + std::to_string(frames) + " is not below the frame rate (" +
                         std::to_string(perSecond) + " frames a second)");
    }
    // 00:00:04:12 at 25 frames a second is 4 + 12 / 25 = 4.48 s.
    return seconds + static_cast<double>(frames) / rate;
}

TimeValue parseTime(const std::string& option, const std::string& text, bool positive, double most) {
    auto refuse = [&] {
        return UsageError(option + ": '" + text + "' is not " + (positive ? "a length above 0" : "a time") +
                          " such as 4.5, 4.5s, 1:04.5, 00:00:04.5 or 00:00:04:12 (frames), at most " +
                          std::to_string(static_cast<long long>(most)) + " s");
    };
    std::string body = text;
    if (!body.empty() && body.back() == 's') body.pop_back();
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t colon = body.find(':', from);
        parts.push_back(body.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // The suffix s goes with plain seconds only: 4.5s passes, 1:04s is refused. The sizes differ
    // exactly when an s was removed.
    if (parts.size() > 4 || (parts.size() > 1 && body.size() != text.size())) throw refuse();
    TimeValue value;
    if (parts.size() == 4) {
        // All four parts must be whole numbers, so 00:00:04.5:12 is refused here, although the
        // loop below would take a decimal in the seconds.
        for (const std::string& p : parts) {
            if (!allDigits(p)) throw refuse();
        }
        value.hasFrames = true;
        value.frames = std::atoll(parts[3].c_str());
        parts.pop_back();
    }
    // [[hours:]minutes:]seconds, the seconds a decimal, the others whole.
    double seconds = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last ? !plainDecimal(parts[i]) : !allDigits(parts[i])) throw refuse();
        const double v = std::strtod(parts[i].c_str(), nullptr);
        // The leading part may exceed 59, so 90:00 is 5400 s, but a part after a colon may not.
        if (!last && i > 0 && v >= 60) throw refuse();
        if (last && parts.size() > 1 && v >= 60) throw refuse();
        // For 1:04.5 the sum goes from 0 to 1, then to 1 * 60 + 4.5 = 64.5.
        seconds = seconds * 60 + v;
    }
    value.seconds = seconds;
    // A timecode such as 00:00:00:05 counts as above 0 because of its frames. The limit is
    // compared with the whole seconds alone, as the frames have no length yet.
    if (!std::isfinite(seconds) || seconds > most || (positive && seconds <= 0 && value.frames == 0)) throw refuse();
    return value;
}

}  // namespace kvrtool
