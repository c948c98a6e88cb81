// The two kinds of failure the render, join and list commands report:
// a usage error (exit status 2) and anything else that went wrong (1).
#ifndef KVR_TOOLS_RENDER_ERRORS_H
#define KVR_TOOLS_RENDER_ERRORS_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvrtool {

// The command line asks for something that cannot be: an unknown option,
// a value outside what the deliverable offers.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request was sound but could not be carried out: a file that cannot
// be read or written, a plug-in that failed.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value of option args[i], the next argument, stepping i onto it; a
// usage error when the option is the last argument.
inline const std::string& optionValue(const std::vector<std::string>& args, size_t& i) {
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    return args[++i];
}

// `text` with every byte outside printable ASCII written as \xNN, for
// names that come from files (a preset's tile path) rather than a user.
inline std::string printableText(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            shown.push_back(c);
        } else {
            shown += "\\x";
            shown.push_back(kHex[u >> 4]);
            shown.push_back(kHex[u & 15]);
        }
    }
    return shown;
}

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace kvrtool

#endif
