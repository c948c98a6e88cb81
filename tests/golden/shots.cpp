#include "golden/shots.h"

#include <set>
#include <sstream>

#include "deliverables/catalogue.h"

namespace kvrgolden {

namespace {

using kvr::DeliverableParams;
using kvr::Setting;

bool hasSlot(const DeliverableParams& d, Setting field) {
    return d.settings.slots[static_cast<int>(field)].offset >= 0;
}

const char* mirrorName(int32_t mode) {
    switch (mode) {
        case 0: return "none";
        case 1: return "horizontal";
        case 2: return "vertical";
        case 3: return "both";
    }
    return "?";
}

const char* lightName(int32_t mode) {
    switch (mode) {
        case 0: return "none";
        case 1: return "polygon";
        case 2: return "highlight";
    }
    return "?";
}

std::string qualityName(const DeliverableParams& d, uint32_t quality) {
    const int grid = quality < 4 ? d.supersampleForQuality[quality] : -1;
    if (grid == 0) return "off";
    if (grid < 0) return "q" + std::to_string(quality);
    return std::to_string(grid) + "x" + std::to_string(grid);
}

const char* backgroundName(Background background) {
    switch (background) {
        case Background::colour: return "colour";
        case Background::red: return "red";
        case Background::tile: return "tile";
        case Background::tileAlt: return "tile-alt";
        case Background::hostScene: return "host-scene";
        case Background::otherClip: return "other-clip";
    }
    return "?";
}

// Collects shots, keeping of each only the fields no earlier shot drew.
class ShotList {
public:
    void add(Shot shot) {
        std::vector<uint32_t> fresh;
        for (uint32_t field : shot.fields) {
            if (keys_.insert(rowKey(shot, field)).second) fresh.push_back(field);
        }
        if (fresh.empty()) return;
        shot.fields = std::move(fresh);
        shots_.push_back(std::move(shot));
    }
    std::vector<Shot> take() { return std::move(shots_); }

private:
    std::set<std::string> keys_;
    std::vector<Shot> shots_;
};

// The shot every variation starts from: a scene from the middle of the
// library in the current format (and a second one three further on), 4x4
// edges where the deliverable has them, per-pixel light, a small 5 : 4
// field.
Shot baseShot(const DeliverableParams& d) {
    Shot shot;
    shot.deliverable = &d;
    const int32_t count = d.sceneCount;
    shot.scene = (d.legacySceneTemplate != nullptr ? d.legacyFromIndex : count) / 2;
    if (d.scenesPerField == 2) shot.scene2 = (shot.scene + 3) % count;
    shot.quality = d.qualityChoiceCount > 1 ? 1 : 0;
    shot.light = 2;
    if (d.binding == kvr::SourceBinding::otherClipBackground) shot.background = Background::otherClip;
    shot.fields = {0, 3, 7};
    return shot;
}

// The solid, tiled and host scene backgrounds behind `scene`, where the
// deliverable has them.
void addBackgroundShots(const DeliverableParams& d, const Shot& base, int32_t scene, ShotList& list) {
    Shot shot = base;
    shot.scene = scene;
    if (shot.scene2 >= 0) shot.scene2 = (scene + 3) % d.sceneCount;
    shot.background = Background::red;
    shot.fields = {2, 5};
    list.add(shot);
    if (d.usesTileLibrary) {
        shot.background = Background::tile;
        list.add(shot);
        shot.background = Background::tileAlt;
        list.add(shot);
        // The preview reduces the picture by its scale before tiling.
        shot.background = Background::tile;
        shot.quick = true;
        shot.scaleNum = 1;
        shot.scaleDen = 2;
        list.add(shot);
        shot.quick = false;
        shot.scaleDen = 1;
    }
    if (d.usesHostScenes && hasSlot(d, Setting::backgroundScene)) {
        shot.background = Background::hostScene;
        list.add(shot);
    }
}

void addShotsOf(const DeliverableParams& d, ShotList& list) {
    const int32_t count = d.sceneCount;
    const bool twoScenes = d.scenesPerField == 2;
    const Shot base = baseShot(d);
    list.add(base);

    // Every scene of the library, small.
    for (int32_t scene = 0; scene < count; ++scene) {
        Shot shot = base;
        shot.scene = scene;
        if (twoScenes) shot.scene2 = (scene + 1) % count;
        shot.width = 40;
        shot.height = 32;
        shot.fields = {4};
        list.add(shot);
    }

    // Every quality the host offers, under each light mode.
    for (uint32_t quality = 0; quality < static_cast<uint32_t>(d.qualityChoiceCount); ++quality) {
        for (int32_t light : {0, 1, 2}) {
            Shot shot = base;
            shot.quality = quality;
            shot.light = light;
            shot.fields = light == 2 ? std::vector<uint32_t>{2, 5} : std::vector<uint32_t>{5};
            list.add(shot);
        }
    }

    // Other light positions.
    for (const auto& [light, preset] : {std::pair{1, 3}, std::pair{2, 5}, std::pair{2, 8}}) {
        Shot shot = base;
        shot.light = light;
        shot.lightPreset = preset;
        shot.fields = {4};
        list.add(shot);
    }

    // Another light intensity and colour, and another colour of untextured
    // surfaces, on scenes from three parts of the library.
    for (int32_t scene : {base.scene, count / 4, 3 * count / 4}) {
        for (int32_t light : {1, 2}) {
            Shot shot = base;
            shot.scene = scene;
            if (twoScenes) shot.scene2 = (scene + 3) % count;
            shot.light = light;
            shot.warm = true;
            shot.fields = {4};
            list.add(shot);
        }
    }

    // Transitions of one, two and many fields.
    for (const auto& [fieldCount, fields] :
         {std::pair{1u, std::vector<uint32_t>{0}}, std::pair{2u, std::vector<uint32_t>{0, 1}},
          std::pair{25u, std::vector<uint32_t>{12, 24}}}) {
        Shot shot = base;
        shot.fieldCount = fieldCount;
        shot.fields = fields;
        list.add(shot);
    }

    // Mirroring, of each scene pass.
    for (int32_t mirror : {1, 2, 3}) {
        Shot shot = base;
        shot.mirror = mirror;
        shot.fields = {3};
        list.add(shot);
        if (twoScenes) {
            shot.mirror = 0;
            shot.mirror2 = mirror;
            list.add(shot);
            shot.mirror = 4 - mirror;
            list.add(shot);
        }
    }

    // The time direction and the clip choice.
    if (hasSlot(d, Setting::reverse)) {
        for (int32_t reverse : {1, 2}) {
            Shot shot = base;
            shot.reverse = reverse;
            shot.fields = {1, 6};
            list.add(shot);
        }
    }

    // The preview, at the coarsest and the finest quality.
    for (uint32_t quality : {0u, static_cast<uint32_t>(d.qualityChoiceCount - 1)}) {
        for (int32_t light : {1, 2}) {
            Shot shot = base;
            shot.quick = true;
            shot.quality = quality;
            shot.light = light;
            shot.fields = {3};
            list.add(shot);
        }
    }

    // The backgrounds the deliverable offers, behind scenes from three
    // parts of the library, as some scenes cover the whole field.
    if (d.binding != kvr::SourceBinding::otherClipBackground && hasSlot(d, Setting::backgroundColour)) {
        for (int32_t scene : {base.scene, count / 4, 3 * count / 4}) addBackgroundShots(d, base, scene, list);
    }

    // Odd sizes, mirrored too (a middle column and row of their own), and a
    // standard-definition field, also at the finest quality.
    const std::pair<int, int> sizes[] = {{7, 5}, {33, 17}, {720, 576}};
    for (const auto& [width, height] : sizes) {
        Shot shot = base;
        shot.width = width;
        shot.height = height;
        shot.fields = {3};
        list.add(shot);
        shot.mirror = 3;
        shot.mirror2 = twoScenes ? 3 : 0;
        list.add(shot);
    }
    Shot finest = base;
    finest.width = 720;
    finest.height = 576;
    finest.quality = static_cast<uint32_t>(d.qualityChoiceCount - 1);
    finest.fields = {5};
    list.add(finest);
}

// A high-definition field at both ends of the catalogue, the last at its
// finest quality.
void addHighDefinitionShots(ShotList& list) {
    Shot first = baseShot(*kvr::kCatalogue.front());
    first.width = 1920;
    first.height = 1080;
    first.fields = {3};
    list.add(first);
    const DeliverableParams& d = *kvr::kCatalogue.back();
    Shot last = baseShot(d);
    last.width = 1920;
    last.height = 1080;
    last.quality = static_cast<uint32_t>(d.qualityChoiceCount - 1);
    last.fields = {3};
    list.add(last);
}

}  // namespace

std::vector<Shot> allShots() {
    ShotList list;
    for (const DeliverableParams* d : kvr::kCatalogue) addShotsOf(*d, list);
    addHighDefinitionShots(list);
    return list.take();
}

std::string rowKey(const Shot& shot, uint32_t field) {
    const DeliverableParams& d = *shot.deliverable;
    std::ostringstream out;
    out << d.name;
    out << " scene=" << shot.scene;
    if (shot.scene2 >= 0) out << "+" << shot.scene2;
    out << " field=" << field << "/" << shot.fieldCount;
    out << " quality=" << qualityName(d, shot.quality);
    out << " light=" << lightName(shot.light) << " preset=" << shot.lightPreset;
    out << " colours=" << (shot.warm ? "warm" : "reset");
    out << " mirror=" << mirrorName(shot.mirror);
    if (shot.scene2 >= 0) out << "+" << mirrorName(shot.mirror2);
    out << " reverse=" << shot.reverse;
    out << " render=" << (shot.quick ? "quick" : "full");
    if (shot.scaleNum != shot.scaleDen) out << "@" << shot.scaleNum << "/" << shot.scaleDen;
    out << " background=" << backgroundName(shot.background);
    out << " " << shot.width << "x" << shot.height;
    return out.str();
}

std::string rowInWords(const std::string& key) {
    std::istringstream in(key);
    std::string words, token;
    while (in >> token) {
        if (!words.empty()) words += ", ";
        for (char& c : token)
            if (c == '=') c = ' ';
        words += token;
    }
    return words;
}

}  // namespace kvrgolden
