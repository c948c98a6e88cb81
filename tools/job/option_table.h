// Command-line options described once, as rows of a table: the name and
// alias, the value and its rule, the default, the help, the help section
// (group) and the commands that take it. The parser, the value checks and
// every command's help are made from the rows, so an option cannot be
// taken without being described, nor described without being taken.
#ifndef KVR_TOOLS_JOB_OPTION_TABLE_H
#define KVR_TOOLS_JOB_OPTION_TABLE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvrtool {

// What an option's value must be; checked when the line is read.
enum class ValueKind : uint8_t {
    flag,      // no value
    text,      // any text; the command checks it where it is used
    whole,     // a whole number from `minimum` to `maximum` (a minus sign when `minimum` < 0)
    decimal,   // a number from `minimum` to `maximum`
    positive,  // a number above `minimum`, up to `maximum`
    choice,    // one of `words` ("a|b|c"), as written
    time,      // a time (tools/job/timecode.h) from 0 to `maximum` seconds
    length,    // a time above 0, up to `maximum` seconds
};

struct OptionRow {
    const char* name;     // "--output"
    const char* alias;    // "-o", or null
    const char* value;    // what the help shows for the value ("PATH"), or null: `words`
    ValueKind kind;
    double minimum, maximum;
    const char* words;    // a choice's words, "pad|crop|stretch"
    const char* rule;     // the check's words after "is not ...", or null: made from the kind
    const char* byDefault;  // the default as the help says it, or null
    const char* help;     // lines separated by '\n'; a line starting with a space is kept as it is
    uint32_t group;       // the help section, the table's own numbering
    uint32_t commands;    // a bit for each command that takes it, the table's own numbering
};

// A help section: the rows of `group`, under `heading` (none when empty).
struct HelpSection {
    uint32_t group;
    const char* heading;
};

// The options as read: each given option with its value, in order, and
// the other arguments.
class ParsedOptions {
public:
    ParsedOptions(std::span<const OptionRow> table, uint32_t command) : table_(table), command_(command) {}

    // The value last given for `name` (the option's name, not its alias);
    // nothing for an option of the table that this command does not take.
    std::optional<std::string> value(const char* name) const;
    // ... or the table's default.
    std::string valueOr(const char* name) const;
    // Every value given, for an option that may be repeated.
    std::vector<std::string> values(const char* name) const;
    bool has(const char* name) const;

    struct Given {
        const OptionRow* row;
        std::string value;
    };
    std::vector<Given> given;
    std::vector<std::string> inputs;  // the positional arguments
    bool help = false;                // --help or -h

private:
    const OptionRow* row(const char* name) const;
    std::span<const OptionRow> table_;
    uint32_t command_;
};

// Reads `args` by the rows `command` takes: "--name value", "--name=value",
// "-a value"; "--" ends the options. Throws UsageError for an option the
// command does not take, a missing value, a value to a flag, and (unless
// help was asked for) a value its row refuses.
ParsedOptions parseOptions(const std::vector<std::string>& args, std::span<const OptionRow> table,
                           uint32_t command);

// Throws UsageError when `text` breaks the row's rule.
void checkOptionValue(const OptionRow& row, const std::string& text);

// The rows `command` takes, section by section: "  -o, --output PATH" and
// the help from column 28, wrapped at 79 columns, the default last.
// `words` are put in place of tokens in the help ("{deliverables}").
struct HelpWords {
    const char* token;
    std::string text;
};
std::string optionsHelp(std::span<const OptionRow> table, uint32_t command,
                        std::span<const HelpSection> sections, std::span<const HelpWords> words = {});

// How the help names an option: "-o, --output PATH".
std::string optionLabel(const OptionRow& row);

}  // namespace kvrtool

#endif
