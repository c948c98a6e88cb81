/*
 * Turns the deliverables' parameter sets into a table that is built once and searched by name, and
 * derives a scene's file and display name from an entry. It also settles the data root:
 * exportDataRoot() may fill HXHOME itself, and rootExported lets dataRoot() tell that value from
 * one that was already set.
 */
#include "tools/render_catalogue.h"
#include "tools/render_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/host_api.h"
#include "deliverables/catalogue.h"

namespace kvrtool {

namespace {

bool hasRow(const kvr::PanelRow (&rows)[8], kvr::PanelRow row) {
    return std::find(std::begin(rows), std::end(rows), row) != std::end(rows);
}

// The values follow the order of Offer's fields; four bools stand in a row, so a swap would still
// compile. Offer keeps the address of p, which must outlive it.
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
    static const std::vector<Offer> all = [] {
        std::vector<Offer> made;
        for (const kvr::DeliverableParams* p : kvr::kCatalogue) made.push_back(makeOffer(*p));
        return made;
    }();
    return all;
}

const Offer* findOffer(const std::string& name) {
    for (const Offer& offer : offers()) {
        // The pointer stays valid because the table does not change once built.
        if (kvr::sameName(name, offer.name())) return &offer;
    }
    return nullptr;
}

std::string offerNames() { return kvr::catalogueNames(); }

// The template's "01" before ".sce" becomes the two-digit scene number.
std::string sceneFile(const Offer& offer, int sceneIndex) {
    const kvr::DeliverableParams& p = *offer.params;
    std::string path = p.sceneTemplate;
    int number = sceneIndex + 1;
    if (p.legacySceneTemplate != nullptr && sceneIndex >= p.legacyFromIndex) {
        path = p.legacySceneTemplate;
        // Numbering restarts at 1 in the legacy library: with a legacyFromIndex of 10, index 12
        // gives 3, written as "03".
        number = sceneIndex - p.legacyFromIndex + 1;
    }
    const size_t digits = path.rfind("01.sce");
    if (digits != std::string::npos && number >= 0 && number <= 99) {
        path[digits] = static_cast<char>('0' + number / 10);
        path[digits + 1] = static_cast<char>('0' + number % 10);
    }
    return path;
}

std::string sceneName(const Offer& offer, int sceneIndex) {
    std::string name;
    if (void* strings = resLoadStrings("kvr2_ops")) {
        const char* text = resGetString(strings, offer.params->sceneFirstStringId + sceneIndex);
        // Copied before the set is freed; a null or empty text leaves the name empty and so leads
        // to the fallback, which counts from 1.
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
    if (fromEnvironment != nullptr) *fromEnvironment = value != nullptr && *value != '\0' && !rootExported;
    if (value != nullptr && *value != '\0') return value;
    return defaultDataRoot();
}

void exportDataRoot() {
    const char* value = std::getenv("HXHOME");
    // An empty variable counts as unset, as in dataRoot(). A second call finds it filled and
    // changes nothing.
    if (value == nullptr || *value == '\0') {
        ::setenv("HXHOME", defaultDataRoot().c_str(), 1);
        rootExported = true;
    }
}

}  // namespace kvrtool
