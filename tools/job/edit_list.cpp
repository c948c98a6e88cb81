/*
 * Turns the text of an edit list into one EditEntry a clip, checking form only: in-points,
 * out-points and option values stay strings. readEditList tests the file's kind and size before
 * opening it, then has fieldsOf split each line, and stops at the first line that is wrong. File
 * names are joined to the list's folder on the way, and editListOption decides which options a
 * line may carry. A wrong line is a UsageError with its number; a file that cannot be read or is
 * too large is a Failure.
 */
#include "tools/job/edit_list.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/job/command_errors.h"

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMostBytes = 1 << 20;
constexpr size_t kMostClips = 10000;

// The fields of one line; UsageError for a quote left open.
std::vector<std::string> fieldsOf(const std::string& text, const std::string& where) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        // '#' starts a comment only where a field would begin: in a#b it is part of the field.
        if (i >= text.size() || text[i] == '#') break;
        std::string field;
        // A quote counts only at the start of a field, and nothing escapes it. "" gives an empty
        // field, and "a b"c gives two, a b and c, since the field ends at the closing quote.
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string::npos) throw UsageError(where + ": a quote is not closed");
            field = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') field += text[i++];
        }
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

namespace {

// A name that is no file: a pattern or a colour.
bool isSpecialName(const std::string& name) {
    return name.rfind("pattern:", 0) == 0 || name.rfind("color:", 0) == 0 || name.rfind("colour:", 0) == 0;
}

}  // namespace

bool editListOption(const std::string& name) {
    static const char* const kAllowed[] = {
        "--deliverable", "-d", "--scene", "--scene2", "--mirror", "--mirror2", "--direction", "--light",
        "--light-position", "--light-colour", "--light-color", "--intensity", "--object-colour", "--object-color",
        "--background", "--background-tile", "--alternate-tiles", "--background-clip", "--quality", "--preset",
        "--frames", "--duration", "--audio-fade", "--audio-offset", "--audio-duration", "--audio-track"};
    // --duration=1.5 is looked up as --duration; without '=' find returns npos and substr keeps
    // the whole name.
    const std::string bare = name.substr(0, name.find('='));
    for (const char* allowed : kAllowed) {
        if (bare == allowed) return true;
    }
    return false;
}

std::vector<EditEntry> readEditList(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) throw Failure("cannot read the edit list " + path + ": not a file");
    if (fs::file_size(path, error) > kMostBytes) {
        throw Failure("the edit list " + path + " is larger than 1 MiB; is it an edit list?");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read the edit list " + path + ": " + std::strerror(errno));
    const fs::path folder = fs::path(path).parent_path();
    std::vector<EditEntry> entries;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        const std::string where = "the edit list " + path + ", line " + std::to_string(number);
        if (text.find('\0') != std::string::npos) throw UsageError(where + ": not text");
        std::vector<std::string> fields = fieldsOf(text, where);
        // Blank and comment lines have already been counted, so the numbers in messages match the
        // file's lines.
        if (fields.empty()) continue;
        if (fields.size() < 3) {
            throw UsageError(where + ": give the clip, its in-point and its out-point (- for the clip's own), "
                             "then the transition's options");
        }
        // Tested before the entry is added: the 10000th clip is taken, the next one refused.
        if (entries.size() >= kMostClips) throw UsageError(where + ": more than 10000 clips");
        EditEntry entry;
        entry.line = number;
        entry.clip = fields[0];
        const bool special = isSpecialName(entry.clip);
        // A list named without a folder has an empty parent path; its clips then stay relative to
        // the working directory.
        if (!special && fs::path(entry.clip).is_relative() && !folder.empty()) {
            entry.clip = (folder / entry.clip).string();
        }
        if (fields[1] != "-") entry.in = fields[1];
        if (fields[2] != "-") entry.out = fields[2];
        entry.options.assign(fields.begin() + 3, fields.end());
        // Files the options name are taken from the list's folder too.
        for (size_t k = 0; k < entry.options.size(); ++k) {
            std::string& option = entry.options[k];
            const size_t eq = option.find('=');
            const std::string bare = option.substr(0, eq);
            if (bare != "--preset" && bare != "--background-tile" && bare != "--background-clip") continue;
            std::string* value = nullptr;
            std::string inline_;
            if (eq != std::string::npos) {
                inline_ = option.substr(eq + 1);
                value = &inline_;
            } else if (k + 1 < entry.options.size()) {
                // The value is the next field. Stepping k onto it also keeps the loop from looking
                // at the value as an option of its own.
                value = &entry.options[++k];
            }
            if (value == nullptr) continue;
            // An empty value is left alone, since joining it would turn it into the folder itself.
            const bool named = value->empty() || isSpecialName(*value);
            if (!named && fs::path(*value).is_relative() && !folder.empty()) *value = (folder / *value).string();
            // inline_ is a copy of the text after '=', so the option has to be put together again
            // to carry the joined path.
            if (eq != std::string::npos) option = bare + "=" + inline_;
        }
        for (const std::string& option : entry.options) {
            // Only words that look like options are checked. A lone "-" and a dash before a digit,
            // as in -3, pass as values.
            if (option.rfind("-", 0) == 0 && option.size() > 1 && !std::isdigit(static_cast<unsigned char>(option[1])) &&
                !editListOption(option)) {
                throw UsageError(where + ": " + option + " cannot be given for one clip; give it on the command "
                                 "line for the whole join");
            }
        }
        entries.push_back(std::move(entry));
    }
    if (entries.size() < 2) throw UsageError("the edit list " + path + " names " + std::to_string(entries.size()) +
                                             " clips; a join needs two or more");
    return entries;
}

}  // namespace kvrtool
