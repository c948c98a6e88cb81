// The deliverables a test runs on, taken from the build's catalogue
// (deliverables/catalogue.h) rather than written out: a test's table says
// what it expects of each deliverable, the catalogue which ones there are.
// A deliverable the build makes without a row in a table is reported by
// rowsMissing(), so that a new one cannot pass by being left out.
#ifndef KVR_TESTS_CATALOGUE_ROWS_H
#define KVR_TESTS_CATALOGUE_ROWS_H

#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "deliverables/catalogue.h"

namespace kvrtest {

// The catalogue's deliverables by name, in its order.
inline std::vector<std::string> catalogueNames() {
    std::vector<std::string> names;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) names.emplace_back(p->name);
    return names;
}

// The rows of `table` for the catalogue's deliverables, in its order;
// `nameOf(row)` is the deliverable a row is about.
template <class Table, class NameOf>
auto catalogueRows(const Table& table, NameOf nameOf) {
    std::vector<std::decay_t<decltype(*std::begin(table))>> rows;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        for (const auto& row : table) {
            if (kvr::sameName(nameOf(row), p->name)) rows.push_back(row);
        }
    }
    return rows;
}

// The catalogue's deliverables that have no row in `table`, one name after
// another; empty when each has its row.
template <class Table, class NameOf>
std::string rowsMissing(const Table& table, NameOf nameOf) {
    std::string missing;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        bool found = false;
        for (const auto& row : table) found = found || kvr::sameName(nameOf(row), p->name);
        if (!found) missing += (missing.empty() ? "" : " ") + std::string(p->name);
    }
    return missing;
}

}  // namespace kvrtest

#endif
