// Kdenlive's description of one adapter: the file in Kdenlive's
// transitions/ folder that makes frei0r.<name> a composition a user can
// find, drop between two clips and set. Written from the adapter's own
// parameter table and default values, so names, ranges, list entries and
// defaults are the adapter's.
#ifndef KVR_FREI0R_KDENLIVE_DESCRIPTION_H
#define KVR_FREI0R_KDENLIVE_DESCRIPTION_H

#include <string>

#include "deliverables/params.h"

namespace kvrf0r {

// "kvr9.xml"
std::string kdenliveFileName(const kvr::DeliverableParams& params);

// The whole description (UTF-8 XML) of the frei0r adapter (frei0r.kvr9).
std::string kdenliveDescription(const kvr::DeliverableParams& params);

// What differs between the descriptions of the frei0r adapter and of the
// native MLT transition of a deliverable: the service, the name Kdenlive
// lists, and whether the service takes "transition position" (the adapter)
// or knows its length itself (the native transition).
struct DescriptionStyle {
    std::string service;  // "frei0r.kvr9", "kvr9"
    std::string name;     // "KVR9 3-D transitions (frei0r)"
    bool transitionPosition = true;
};
std::string kdenliveDescription(const kvr::DeliverableParams& params, const DescriptionStyle& style);

// Text with &, <, >, " and ' written as XML entities.
std::string xmlEscaped(const std::string& text);

// A value as the description writes it: shortest form of up to six
// significant digits, "." as the decimal point whatever the locale.
std::string numberText(double value);

}  // namespace kvrf0r

#endif
