#include "tools/job/option_table.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/job/command_errors.h"

namespace kvrtool {

namespace {

constexpr size_t kHelpColumn = 27;  // where an option's help starts
constexpr size_t kHelpWidth = 80;   // the longest help line

bool takes(const OptionSpec& spec, uint32_t command) { return (spec.commands & command) != 0; }

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// "a|b|c" as "a, b, c".
std::string listed(const char* words) {
    std::string text;
    for (const char* c = words; *c != '\0'; ++c) text += *c == '|' ? std::string(", ") : std::string(1, *c);
    return text;
}

std::string ruleOf(const OptionSpec& spec) {
    if (spec.rule != nullptr) return spec.rule;
    switch (spec.kind) {
        case ValueKind::whole: return "a whole number from " + number(spec.minimum) + " to " + number(spec.maximum);
        case ValueKind::decimal: return "a number from " + number(spec.minimum) + " to " + number(spec.maximum);
        case ValueKind::positive: return "a number above " + number(spec.minimum) + ", up to " + number(spec.maximum);
        case ValueKind::choice: return "one of " + listed(spec.words);
        case ValueKind::flag:
        case ValueKind::text: break;
    }
    return "a value";
}

bool isWord(const char* words, const std::string& text) {
    for (const char* start = words;;) {
        const char* end = start;
        while (*end != '\0' && *end != '|') ++end;
        if (text == std::string(start, end)) return true;
        if (*end == '\0') return false;
        start = end + 1;
    }
}

// The words of `text` wrapped into lines of at most `width`.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The help lines of a row: its text, the default added to the first part.
std::vector<std::string> helpLines(const OptionSpec& spec, std::span<const HelpWords> words) {
    std::vector<std::string> parts;
    std::string text = spec.help;
    for (const HelpWords& w : words) {
        for (size_t at = text.find(w.token); at != std::string::npos; at = text.find(w.token, at + w.text.size())) {
            text.replace(at, std::strlen(w.token), w.text);
        }
    }
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (spec.byDefault != nullptr) parts[0] += std::string(" (default ") + spec.byDefault + ")";
    std::vector<std::string> lines;
    for (const std::string& part : parts) {
        if (!part.empty() && part[0] == ' ') {
            lines.push_back(part);
            continue;
        }
        for (const std::string& line : wrapped(part, kHelpWidth - kHelpColumn)) lines.push_back(line);
    }
    return lines;
}

}  // namespace

const OptionSpec* ParsedOptions::row(const char* name) const {
    const OptionSpec* any = nullptr;
    for (const OptionSpec& spec : table_) {
        if (std::string(spec.name) != name) continue;
        if (takes(spec, command_)) return &spec;
        any = &spec;
    }
    // A name of another command's row is never given here; a name of no
    // row at all is a fault of the program.
    if (any == nullptr) throw std::logic_error(std::string("the option table has no ") + name);
    return nullptr;
}

std::optional<std::string> ParsedOptions::value(const char* name) const {
    const OptionSpec* spec = row(name);
    std::optional<std::string> last;
    for (const Given& g : given) {
        if (g.spec == spec) last = g.value;
    }
    return last;
}

std::string ParsedOptions::valueOr(const char* name) const {
    if (const std::optional<std::string> given = value(name)) return *given;
    for (const OptionSpec& spec : table_) {
        if (std::string(spec.name) == name && spec.byDefault != nullptr) return spec.byDefault;
    }
    return "";
}

std::vector<std::string> ParsedOptions::values(const char* name) const {
    const OptionSpec* spec = row(name);
    std::vector<std::string> all;
    for (const Given& g : given) {
        if (g.spec == spec) all.push_back(g.value);
    }
    return all;
}

bool ParsedOptions::has(const char* name) const { return value(name).has_value(); }

void checkOptionValue(const OptionSpec& spec, const std::string& text) {
    bool good = true;
    switch (spec.kind) {
        case ValueKind::flag:
        case ValueKind::text: return;
        case ValueKind::whole: {
            good = !text.empty() && text.size() <= 12;
            for (char c : text) good = good && std::isdigit(static_cast<unsigned char>(c));
            if (good) {
                const double v = static_cast<double>(std::strtoll(text.c_str(), nullptr, 10));
                good = v >= spec.minimum && v <= spec.maximum;
            }
            break;
        }
        case ValueKind::decimal:
        case ValueKind::positive: {
            char* end = nullptr;
            const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
            good = !text.empty() && end != nullptr && *end == '\0' && std::isfinite(v) && v <= spec.maximum &&
                   (spec.kind == ValueKind::decimal ? v >= spec.minimum : v > spec.minimum);
            break;
        }
        case ValueKind::choice: good = isWord(spec.words, text); break;
    }
    if (!good) throw UsageError(std::string(spec.name) + ": '" + text + "' is not " + ruleOf(spec));
}

ParsedOptions parseOptions(const std::vector<std::string>& args, std::span<const OptionSpec> table,
                           uint32_t command) {
    ParsedOptions parsed(table, command);
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : table) {
            if (takes(s, command) && (name == s.name || (s.alias != nullptr && name == s.alias))) spec = &s;
        }
        if (spec == nullptr) throw UsageError("unknown option '" + name + "'");
        std::string value;
        if (spec->kind != ValueKind::flag) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                throw UsageError(std::string(spec->name) + " needs a value");
            }
        } else if (inlineValue) {
            throw UsageError(std::string(spec->name) + " takes no value");
        }
        if (std::string(spec->name) == "--help") parsed.help = true;
        parsed.given.push_back({spec, value});
    }
    if (!parsed.help) {
        for (const ParsedOptions::Given& g : parsed.given) checkOptionValue(*g.spec, g.value);
    }
    return parsed;
}

std::string optionLabel(const OptionSpec& spec) {
    // "-o, --output"; a long alias (another spelling) after the name.
    std::string label = spec.name;
    if (spec.alias != nullptr) {
        label = std::string(spec.alias).rfind("--", 0) == 0 ? label + ", " + spec.alias
                                                              : std::string(spec.alias) + ", " + label;
    }
    if (spec.kind != ValueKind::flag) label += std::string(" ") + (spec.value != nullptr ? spec.value : spec.words);
    return label;
}

std::string optionsHelp(std::span<const OptionSpec> table, uint32_t command, std::span<const HelpSection> sections,
                        std::span<const HelpWords> words) {
    std::string text;
    for (const HelpSection& section : sections) {
        if (section.heading[0] != '\0') text += std::string(section.heading) + "\n";
        for (const OptionSpec& spec : table) {
            if (!takes(spec, command) || spec.group != section.group) continue;
            std::string line = "  " + optionLabel(spec);
            const std::vector<std::string> lines = helpLines(spec, words);
            for (size_t i = 0; i < lines.size(); ++i) {
                if (i == 0 && line.size() + 1 <= kHelpColumn) {
                    line.resize(kHelpColumn, ' ');
                } else {
                    text += line + "\n";
                    line = std::string(kHelpColumn, ' ');
                }
                line += lines[i];
            }
            text += line + "\n";
        }
    }
    return text;
}

}  // namespace kvrtool
