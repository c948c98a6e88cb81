/*
 * Works in two directions from one table of option rows: it turns a command line into checked name
 * and value pairs, and it lays the same rows out as help text. Parsing picks the rows whose
 * command bit matches, stores a pointer to the row with each value, and tests the values only
 * after the whole line is read. Later lookups by name find the command's row again and compare
 * those pointers, so the table must outlive the parsed result. Help text fills in its tokens
 * first, then adds the default, then wraps, then aligns the lines in a column beside the option
 * labels.
 */
#include "tools/job/option_table.h"
#include "tools/job/timecode.h"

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

bool takes(const OptionRow& row, uint32_t command) { return (row.commands & command) != 0; }

// Fifteen significant digits print a limit such as 1000000 or 2147483647 in full, where plain %g
// would give 1e+06.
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

// The row's own wording wins; otherwise the sentence is built from the kind and its limits. A time
// or length that breaks its rule is reported by parseTime instead, so those kinds need no wording
// here.
std::string ruleOf(const OptionRow& row) {
    if (row.rule != nullptr) return row.rule;
    switch (row.kind) {
        case ValueKind::whole: return "a whole number from " + number(row.minimum) + " to " + number(row.maximum);
        case ValueKind::decimal: return "a number from " + number(row.minimum) + " to " + number(row.maximum);
        case ValueKind::positive: return "a number above " + number(row.minimum) + ", up to " + number(row.maximum);
        case ValueKind::choice: return "one of " + listed(row.words);
        case ValueKind::time:
        case ValueKind::length:
        case ValueKind::flag:
        case ValueKind::text: break;
    }
    return "a value";
}

// Compares whole words between the bars: with "pad|crop|stretch", "crop" matches, while "cro" and
// "pad|crop" do not.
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
        // Without a further space find gives npos, which min turns into the end of the text; `at`
        // then moves past the end and the loop stops.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        // The 1 is the space that would join the word to the line. A word longer than the width is
        // never cut; it gets a line to itself.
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
std::vector<std::string> helpLines(const OptionRow& row, std::span<const HelpWords> words) {
    std::vector<std::string> parts;
    std::string text = row.help;
    for (const HelpWords& w : words) {
        // The search goes on behind the inserted words, so a replacement that contains its own
        // token cannot loop for ever.
        for (size_t at = text.find(w.token); at != std::string::npos; at = text.find(w.token, at + w.text.size())) {
            text.replace(at, std::strlen(w.token), w.text);
        }
    }
    // The <= lets an empty help text still yield one empty part, which parts[0] below relies on.
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (row.byDefault != nullptr) parts[0] += std::string(" (default ") + row.byDefault + ")";
    std::vector<std::string> lines;
    for (const std::string& part : parts) {
        if (!part.empty() && part[0] == ' ') {
            lines.push_back(part);
            continue;
        }
        // Wrapped at 80 - 27 = 53 characters, the room left beside the label column.
        for (const std::string& line : wrapped(part, kHelpWidth - kHelpColumn)) lines.push_back(line);
    }
    return lines;
}

}  // namespace

// One name may have several rows, as --output has for render, scene dump and others. The row this
// command takes is returned; null means that the name exists but belongs to other commands.
const OptionRow* ParsedOptions::row(const char* name) const {
    const OptionRow* any = nullptr;
    for (const OptionRow& row : table_) {
        if (std::string(row.name) != name) continue;
        if (takes(row, command_)) return &row;
        any = &row;
    }
    // A name of another command's row is never given here; a name of no
    // row at all is a fault of the program.
    if (any == nullptr) throw std::logic_error(std::string("the option table has no ") + name);
    return nullptr;
}

std::optional<std::string> ParsedOptions::value(const char* name) const {
    const OptionRow* wanted = row(name);
    std::optional<std::string> last;
    for (const Given& g : given) {
        // Rows are compared by address, so an alias counts as its option. A null `wanted` matches
        // nothing, because parseOptions stores only rows it has found. A repeated option keeps its
        // last value.
        if (g.row == wanted) last = g.value;
    }
    return last;
}

std::string ParsedOptions::valueOr(const char* name) const {
    if (const std::optional<std::string> given = value(name)) return *given;
    // The default comes from the first row of that name that has one, whichever command takes it.
    // It is the help's wording, so call this only for options whose wording is also a usable
    // value, as KVR9 is for --deliverable.
    for (const OptionRow& row : table_) {
        if (std::string(row.name) == name && row.byDefault != nullptr) return row.byDefault;
    }
    return "";
}

std::vector<std::string> ParsedOptions::values(const char* name) const {
    const OptionRow* wanted = row(name);
    std::vector<std::string> all;
    for (const Given& g : given) {
        if (g.row == wanted) all.push_back(g.value);
    }
    return all;
}

// A flag is stored with an empty value, which still counts as given.
bool ParsedOptions::has(const char* name) const { return value(name).has_value(); }

void checkOptionValue(const OptionRow& row, const std::string& text) {
    bool good = true;
    switch (row.kind) {
        case ValueKind::flag:
        case ValueKind::text: return;
        case ValueKind::whole: {
            // A minus sign only where the row allows numbers below 0.
            const size_t digits = row.minimum < 0 && !text.empty() && text[0] == '-' ? 1 : 0;
            // At least one digit must follow the sign, so "-" alone is refused. At most 12 digits
            // keep strtoll from overflowing and the conversion to double exact.
            good = text.size() > digits && text.size() <= 12 + digits;
            for (size_t i = digits; i < text.size(); ++i) good = good && std::isdigit(static_cast<unsigned char>(text[i]));
            if (good) {
                const double v = static_cast<double>(std::strtoll(text.c_str(), nullptr, 10));
                good = v >= row.minimum && v <= row.maximum;
            }
            break;
        }
        case ValueKind::decimal:
        case ValueKind::positive: {
            char* end = nullptr;
            const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
            // The number must use up the whole text, so "12x" fails, and isfinite refuses "inf"
            // and "nan", which strtod reads.
            good = !text.empty() && end != nullptr && *end == '\0' && std::isfinite(v) && v <= row.maximum &&
                   (row.kind == ValueKind::decimal ? v >= row.minimum : v > row.minimum);
            break;
        }
        case ValueKind::choice: good = isWord(row.words, text); break;
        case ValueKind::time:
        // Called for its exception alone; the parsed time is dropped here and read again where it
        // is used.
        case ValueKind::length: parseTime(row.name, text, row.kind == ValueKind::length, row.maximum); return;
    }
    if (!good) throw UsageError(std::string(row.name) + ": '" + text + "' is not " + ruleOf(row));
}

ParsedOptions parseOptions(const std::vector<std::string>& args, std::span<const OptionRow> table,
                           uint32_t command) {
    ParsedOptions parsed(table, command);
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an input, as is everything after "--".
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
        // Only long options are split at "=": "--size=720x576" gives a name and a value, while
        // "-o=x" is looked up whole. "--objects=" gives an empty value, which is not the same as
        // none.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& s : table) {
            if (takes(s, command) && (name == s.name || (s.alias != nullptr && name == s.alias))) row = &s;
        }
        if (row == nullptr) throw UsageError("unknown option '" + name + "'");
        std::string value;
        if (row->kind != ValueKind::flag) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it starts with, so "--audio-offset -0.5"
                // works.
                value = args[++i];
            } else {
                throw UsageError(std::string(row->name) + " needs a value");
            }
        } else if (inlineValue) {
            throw UsageError(std::string(row->name) + " takes no value");
        }
        if (std::string(row->name) == "--help") parsed.help = true;
        parsed.given.push_back({row, value});
    }
    // Checked last, so that --help anywhere on the line prints the help in spite of a bad value.
    // Unknown options and missing values have been refused by then, help or not.
    if (!parsed.help) {
        for (const ParsedOptions::Given& g : parsed.given) checkOptionValue(*g.row, g.value);
    }
    return parsed;
}

// A short alias goes first and a long one second: "-o, --output PATH", but "--light-colour,
// --light-color COLOUR".
std::string optionLabel(const OptionRow& row) {
    // "-o, --output"; a long alias (another spelling) after the name.
    std::string label = row.name;
    if (row.alias != nullptr) {
        label = std::string(row.alias).rfind("--", 0) == 0 ? label + ", " + row.alias
                                                              : std::string(row.alias) + ", " + label;
    }
    if (row.kind != ValueKind::flag) label += std::string(" ") + (row.value != nullptr ? row.value : row.words);
    return label;
}

std::string optionsHelp(std::span<const OptionRow> table, uint32_t command, std::span<const HelpSection> sections,
                        std::span<const HelpWords> words) {
    std::string text;
    for (const HelpSection& section : sections) {
        if (section.heading[0] != '\0') text += std::string(section.heading) + "\n";
        for (const OptionRow& row : table) {
            if (!takes(row, command) || row.group != section.group) continue;
            std::string line = "  " + optionLabel(row);
            const std::vector<std::string> lines = helpLines(row, words);
            for (size_t i = 0; i < lines.size(); ++i) {
                // The help starts beside a label of up to 26 characters, which leaves at least one
                // space: "  -o, --output PATH" has 19 and is padded to 27. After a longer label it
                // starts on the next line, as each further help line does.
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
