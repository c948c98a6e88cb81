/*
 * Turns rows of key words and a checksum into an aligned text table and reads such a text back
 * into a map. formatTable pads the words into columns, and parseTable splits on white space and
 * joins with single spaces, so a key comes back unchanged if it was written with single spaces.
 * The functions keep no state between calls. The checksum is kept as text throughout, and hex64
 * writes the sixteen digits that isChecksum asks for at a row's end.
 */
#include "golden/table.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kvrgolden {

namespace {

// Each line of this text begins with '#', which is what makes parseTable skip it. A line added
// without the '#' would be read as a row or reported as an error.
constexpr const char* kHeader =
    "# Golden fields: one row per field a plug-in hands back through opPutField,\n"
    "# with the checksum of its pixels.\n"
    "#\n"
    "# Made by scripts/golden, which runs the test golden_fields_test with\n"
    "# KVR_GOLDEN_WRITE naming this file; the same test, run by CTest, renders\n"
    "# every row again and compares. Regenerate only on purpose, when a change\n"
    "# of the pictures is meant, and commit the table with that change; do not\n"
    "# edit it by hand.\n"
    "#\n"
    "# Each row is one transition of the real plug-in loaded by the reference\n"
    "# host (set-up, the row's field, tear-down), on the installed sample scene\n"
    "# library, with the settings GetOperatorInfo resets except where the row\n"
    "# says otherwise. Clip A is kvrhost::patternClip(width, height, count, 1),\n"
    "# clip B the same with seed 100; a host scene background is the pattern\n"
    "# clip of seed 500; the tiled background is a 13 x 11 picture of the\n"
    "# test's own.\n"
    "#\n"
    "# Columns: deliverable; scene (sceneIndex, + sceneIndex2 with a second\n"
    "# scene); field index / field count; quality (the edge supersampling of\n"
    "# the host's quality choice); light mode (none, polygon, highlight) and\n"
    "# light preset; colours (reset: as GetOperatorInfo resets them; warm: the\n"
    "# light intensity, light colour and object colour of tests/golden/shots.h);\n"
    "# mirror (of each scene); reverse; render (full, or quick for the preview,\n"
    "# @num/den its scale); background (colour: the reset colour, red: a solid\n"
    "# red, tile, tile-alt: the alternate tiling, host-scene, other-clip: the\n"
    "# deliverable shows the other clip); width x height; the 64-bit FNV-1a of\n"
    "# the visible area's bytes as the host holds them, four a pixel (unused,\n"
    "# Cr, Cb, Y), rows top to bottom.\n";

// Upper-case digits pass too, although hex64 writes lower case. The cast is needed because
// isxdigit is undefined for negative char values.
bool isChecksum(const std::string& token) {
    return token.size() == 16 &&
           std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// The product wraps modulo 2^64, as unsigned arithmetic does by definition. With `size` 0 the
// starting value comes back and `bytes` is not read.
uint64_t fnv1a64(const uint8_t* bytes, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string hex64(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, lowest four bits first, and runs through all sixteen places, so
    // leading zeros stay: 0x1f gives fourteen zeros and "1f".
    for (int i = 15; i >= 0; --i) {
        text[static_cast<size_t>(i)] = digits[value & 0xf];
        value >>= 4;
    }
    return text;
}

std::map<std::string, std::string> parseTable(const std::string& text, std::vector<std::string>& errors) {
    std::map<std::string, std::string> rows;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string token; words >> token;) tokens.push_back(token);
        // Extraction with >> yields no empty word, so front().front() has a character to read once
        // `tokens` is not empty.
        if (tokens.empty() || tokens.front().front() == '#') continue;
        if (tokens.size() < 2 || !isChecksum(tokens.back())) {
            errors.push_back("line " + std::to_string(number) + " is not a row: " + line);
            continue;
        }
        std::string key;
        for (size_t i = 0; i + 1 < tokens.size(); ++i) key += (i == 0 ? "" : " ") + tokens[i];
        // emplace leaves an existing entry alone, so the first checksum of a repeated key stays in
        // the map.
        if (!rows.emplace(key, tokens.back()).second) {
            errors.push_back("line " + std::to_string(number) + " repeats a row: " + key);
        }
    }
    return rows;
}

std::string formatTable(const std::vector<TableRow>& rows) {
    std::vector<std::vector<std::string>> cells;
    std::vector<size_t> widths;
    for (const TableRow& row : rows) {
        std::istringstream words(row.key);
        std::vector<std::string> tokens;
        for (std::string token; words >> token;) tokens.push_back(token);
        tokens.push_back(row.checksum);
        // Rows may differ in their number of words; growing here keeps the widths already
        // measured.
        if (widths.size() < tokens.size()) widths.resize(tokens.size(), 0);
        for (size_t i = 0; i < tokens.size(); ++i) widths[i] = std::max(widths[i], tokens[i].size());
        cells.push_back(std::move(tokens));
    }
    std::string text = kHeader;
    text += "\n";
    for (const std::vector<std::string>& tokens : cells) {
        std::string line;
        for (size_t i = 0; i < tokens.size(); ++i) {
            line += tokens[i];
            // widths[i] is at least the word's size, so the subtraction cannot wrap. In a column 9
            // wide a word of 5 gets 6 spaces; the last word gets none.
            if (i + 1 < tokens.size()) line += std::string(widths[i] - tokens[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace kvrgolden
