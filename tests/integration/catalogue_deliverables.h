// The rows of deliverable_table.h for the deliverables the build makes, in
// the catalogue's order: what the tests over every deliverable run on.
// (Apart from the table, which tests built against one deliverable's core
// include too: the catalogue is for the code around the plug-ins.)
#ifndef KVR_TESTS_CATALOGUE_DELIVERABLES_H
#define KVR_TESTS_CATALOGUE_DELIVERABLES_H

#include <vector>

#include "catalogue_rows.h"
#include "integration/deliverable_table.h"

namespace kvrtest {

inline std::vector<Deliverable> catalogueDeliverables() {
    return catalogueRows(kDeliverables, [](const Deliverable& d) { return d.name; });
}

}  // namespace kvrtest

#endif
