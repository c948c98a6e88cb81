// The adapters' names: every deliverable's name in lower case ("kvr9"),
// as frei0r hosts list them (frei0r.kvr9) and the build names their files.
#ifndef KVR_TESTS_FREI0R_ADAPTERS_H
#define KVR_TESTS_FREI0R_ADAPTERS_H

#include <cctype>
#include <string>
#include <vector>

#include "deliverables/catalogue.h"

namespace kvrtest {

inline std::vector<std::string> adapterNames() {
    std::vector<std::string> names;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        std::string name = p->name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(name);
    }
    return names;
}

}  // namespace kvrtest

#endif
