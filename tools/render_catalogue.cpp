/*
 * Turns the deliverables' parameter sets into the offers the command line works with, and answers
 * questions about their scenes and the data root. The offer table is built once and then only
 * read; the scene functions take an offer from it and a 0-based index, and add one where a user
 * reads the number.
 */
#include "tools/render_catalogue.h"
#include "tools/render_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/host_api.h"
#include "deliverables/catalogue.h"
#include "deliverables/scene_files.h"

namespace kvrtool {

namespace {

bool hasRow(const kvr::PanelRow (&rows)[8], kvr::PanelRow row) {
    return std::find(std::begin(rows), std::end(rows), row) != std::end(rows);
}

// Keeps a pointer to the parameter set rather than a copy, so the set must outlive the offer.
Offer makeOffer(const kvr::DeliverableParams& p) {
    return Offer{&p,
                 p.scenesPerField == 2,
                 hasRow(p.sceneRows, kvr::PanelRow::direction),
                 hasRow(p.settingsRows, kvr::PanelRow::objectColour),
                 hasRow(p.settingsRows, kvr::PanelRow::backgroundKind),
                 p.qualityChoiceCount};
}

}  // namespace

const std::vector<Offer>& offers() {
    // Built on the first call and never changed afterwards, so the pointers findOffer hands out
    // stay valid.
    static const std::vector<Offer> all = [] {
        std::vector<Offer> made;
        for (const kvr::DeliverableParams* p : kvr::kCatalogue) made.push_back(makeOffer(*p));
        return made;
    }();
    return all;
}

const Offer* findOffer(const std::string& name) {
    for (const Offer& offer : offers()) {
        if (kvr::sameName(name, offer.name())) return &offer;
    }
    return nullptr;
}

std::string offerNames() { return kvr::catalogueNames(); }

std::string sceneFile(const Offer& offer, int32_t sceneIndex) {
    const kvr::SceneFileNumber file = kvr::sceneFileNumber(*offer.params, sceneIndex);
    std::string path = file.sceneTemplate;
    // The digits are written into the copied template in place, so the path keeps the template's
    // length.
    if (!kvr::writeSceneNumber(path.data(), path.size(), file.number)) return "";
    return path;
}

bool sceneOffered(const Offer& offer, int64_t sceneIndex) {
    return kvr::sceneIndexOffered(*offer.params, sceneIndex);
}

std::string sceneOutsideText(const Offer& offer, int64_t sceneIndex) {
    return "scene " + std::to_string(sceneIndex + 1) + ", which is outside " + offer.name() + "'s scenes (1 to " +
           std::to_string(offer.sceneCount()) + ")";
}

std::string sceneName(const Offer& offer, int32_t sceneIndex) {
    std::string name;
    // Widened before adding one, since an index that is not offered may be 2147483647, where a
    // 32-bit sum would overflow.
    if (!sceneOffered(offer, sceneIndex)) return "scene " + std::to_string(int64_t{sceneIndex} + 1);
    if (void* strings = resLoadStrings("kvr2_ops")) {
        const char* text = resGetString(strings, offer.params->sceneFirstStringId + sceneIndex);
        // Copied into the string before the set is freed. A missing set, a missing text and an
        // empty text all end in the numbered name below.
        if (text != nullptr) name = text;
        resFreeStrings(strings);
    }
    if (name.empty()) name = "scene " + std::to_string(sceneIndex + 1);
    return name;
}

namespace {
// Set when exportDataRoot() put the default library into HXHOME.
bool rootExported = false;
}  // namespace

std::string dataRoot(bool* fromEnvironment) {
    const char* value = std::getenv("HXHOME");
    // Once exportDataRoot has filled the variable in, it no longer counts as the user's choice,
    // though its value is still the one returned.
    if (fromEnvironment != nullptr) *fromEnvironment = value != nullptr && *value != '\0' && !rootExported;
    if (value != nullptr && *value != '\0') return value;
    return defaultDataRoot();
}

void exportDataRoot() {
    const char* value = std::getenv("HXHOME");
    // An empty value counts as unset, so setenv is told to overwrite; otherwise the empty string
    // would stay.
    if (value == nullptr || *value == '\0') {
        ::setenv("HXHOME", defaultDataRoot().c_str(), 1);
        rootExported = true;
    }
}

}  // namespace kvrtool
