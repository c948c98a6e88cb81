// The table of golden fields as a text file: a comment header saying how
// it is made, then one row per field, its words and the checksum of its
// pixels, columns aligned for reading.
#ifndef KVR_TESTS_GOLDEN_TABLE_H
#define KVR_TESTS_GOLDEN_TABLE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvrgolden {

// 64-bit FNV-1a of `size` bytes.
uint64_t fnv1a64(const uint8_t* bytes, size_t size);
// Sixteen lower-case hexadecimal digits.
std::string hex64(uint64_t value);

struct TableRow {
    std::string key;       // the row's words separated by single spaces
    std::string checksum;  // as written, sixteen hexadecimal digits
};

// The rows of the table text, keyed by their words. A line that is not a
// comment, not blank and not a row (no checksum at its end) or a row met
// twice is an error, one line of text each in `errors`.
std::map<std::string, std::string> parseTable(const std::string& text, std::vector<std::string>& errors);

// The whole table text: the header, then the rows in the order given.
std::string formatTable(const std::vector<TableRow>& rows);

}  // namespace kvrgolden

#endif
