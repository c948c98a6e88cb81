// The resource set "kvr2_ops" (texts and the operator's images) and the
// GUI's own images, all made here.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "host/gui_state.h"

namespace kvrhost::gui {

using namespace detail;

namespace {

// Both load calls compare against this with std::string equality, so the set name must match
// exactly, case included.
constexpr const char* kSetName = "kvr2_ops";

// Texts of every string id the operators use.
const std::map<int32_t, std::string>& strings() {
    // Built on the first call and not changed afterwards, so the character pointers resourceText
    // hands out keep pointing at the same text.
    static const std::map<int32_t, std::string> table = [] {
        std::map<int32_t, std::string> t = {
            {110, "Scene choice"},
            {150, "Scene"},
            {160, "Mirror"},
            {170, "Direction"},
            {171, "Forward"},
            {172, "Backward"},
            {180, "Light and background"},
            {181, "Light mode"},
            {182, "Off"},
            {183, "Flat"},
            {184, "Per pixel"},
            {185, "Light position"},
            {186, "Light colour"},
            {187, "Light intensity"},
            {188, "Object colour"},
            {189, "Preview"},
            {190, "Quality"},
            {191, "Draft"},
            {192, "Good"},
            {193, "Background"},
            {194, "Colour"},
            {195, "Tiled image"},
            {196, "Host scene"},
            {197, "Choose background..."},
            {298, "Better"},
            {299, "Presets"},
            {700, "Best"},
            {997, "%d %%"},
        };
        // The scene libraries (samples/). 111-127 name the 17 scenes of the
        // largest one-scene library; the other libraries follow the same
        // order of motions, so 111-120 (121) also name their scenes.
        // 611-620 are the bonus operator's first library, 621-634 its
        // second (old-format) one.
        const char* const scenes[] = {"Card flip right", "Card flip left",  "Card flip over",
                                      "Cube turn right", "Cube turn left", "Cube roll",
                                      "Doors",           "Shutters",        "Blinds",
                                      "Venetian blinds", "Tiles fly apart", "Spin and zoom",
                                      "Slide left",      "Page peel",       "Fold",
                                      "Box opens",       "Slide up"};
        // Index i goes to id 111 + i, so i = 9 gives 120 "Venetian blinds" and i = 16 gives 127
        // "Slide up". The bound has to equal the length of the array, and none of these ids occurs
        // in the initial list, where an assignment would overwrite the text.
        for (int i = 0; i < 17; ++i) t[111 + i] = scenes[i];
        const char* const bonus[] = {"Card flip right", "Card flip left", "Card flip over",
                                     "Cube turn right", "Cube turn left", "Cube roll",
                                     "Doors",          "Shutters",        "Blinds",
                                     "Venetian blinds",
                                     "Tumble",         "Swing open",      "Shatter",
                                     "Strips fall",    "Spin away",       "Split shutters",
                                     "Fold away",      "Box tumble",      "Slide away",
                                     "Slats close",    "Page peel",       "Fold down",
                                     "Slats slide",    "Box roll down"};
        // The first ten entries land on 611 to 620. Index 10, "Tumble", opens the second library
        // at 621, and index 23 ends it at 634. Inserting a name in the middle would shift every
        // later id.
        for (int i = 0; i < 24; ++i) t[611 + i] = bonus[i];
        return t;
    }();
    return table;
}

// ---- Small pictures ------------------------------------------------------------------

constexpr int kIconSize = 16;

// A drawing surface for one icon. The shape methods all draw through plot, so clipping and colour
// are decided in one place, and the finished picture is copied out of `image`.
struct Canvas {
    ResourceImage image;
    explicit Canvas(int32_t id, bool gui, std::string name) {
        image.id = id;
        image.guiImage = gui;
        image.name = std::move(name);
        image.width = kIconSize;
        image.height = kIconSize;
        // Four bytes per pixel, rows top to bottom without padding. Pixels that are never plotted
        // keep alpha 0 and stay see-through.
        image.rgba.assign(kIconSize * kIconSize * 4, 0);  // transparent
    }
    void plot(int x, int y) {
        // Points outside the icon are dropped. Without the test on x, a point at x = 16 in row 0
        // would land on the first pixel of row 1, and larger values could leave the buffer.
        if (x < 0 || y < 0 || x >= kIconSize || y >= kIconSize) return;
        uint8_t* p = &image.rgba[static_cast<size_t>((y * kIconSize + x) * 4)];
        p[0] = p[1] = p[2] = 32;
        p[3] = 255;
    }
    void line(int x0, int y0, int x1, int y1) {
        // Taking the longer axis as the step count moves at most one pixel per step, so the line
        // has no holes. From (8, 8) to (14, 2) there are 6 steps, each one right and one up, and
        // both end points are plotted.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i) {
            // A line whose ends coincide has 0 steps; the test avoids 0 / 0 and still plots that
            // one pixel.
            const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
            plot(static_cast<int>(std::lround(x0 + (x1 - x0) * t)),
                 static_cast<int>(std::lround(y0 + (y1 - y0) * t)));
        }
    }
    // Keeps the offsets of the surrounding square that lie within the radius. Radius 1 gives the
    // centre and its four direct neighbours; radius 3 gives 29 pixels.
    void disc(int cx, int cy, int r) {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= r * r) plot(cx + x, cy + y);
    }
    // A small flag shape in one quadrant, mirrored by the signs.
    void flag(int sx, int sy) {
        // Two arms of six pixels meet next to the centre, with a dot between them. For (1, -1) the
        // arms run along y = 7 and x = 9 and the dot is at (11, 5). Row 8 and column 8 stay empty,
        // so flags in different quadrants never touch.
        const int cx = 8, cy = 8;
        for (int i = 1; i <= 6; ++i) plot(cx + sx * i, cy + sy * 1);
        for (int i = 1; i <= 6; ++i) plot(cx + sx * 1, cy + sy * i);
        plot(cx + sx * 3, cy + sy * 3);
    }
};

// A light arrow from the centre towards (dx, dy), plus the light as a dot.
ResourceImage arrow(int32_t id, int dx, int dy, const char* name) {
    // dx and dy are -1, 0 or 1, with positive dy pointing down the picture. The tip then lies at
    // 2, 8 or 14 on each axis, and its dot of radius 1 still fits in the 16 pixels.
    Canvas c(id, true, name);
    const int tipX = 8 + dx * 6, tipY = 8 + dy * 6;
    c.line(8, 8, tipX, tipY);
    c.disc(tipX, tipY, 1);
    return c.image;
}

// The upper right flag is always drawn as the original, and each mirroring adds its reflection.
// With both, the lower left flag is needed too, because neither single reflection reaches that
// quadrant.
ResourceImage mirrorIcon(int32_t id, bool gui, bool horizontal, bool vertical, const char* name) {
    Canvas c(id, gui, name);
    c.flag(1, -1);
    if (horizontal) c.flag(-1, -1);
    if (vertical) c.flag(1, 1);
    if (horizontal && vertical) c.flag(-1, 1);
    return c.image;
}

// The address of an entry serves as the image handle: resGetImage returns it and resourceImage
// recognises it. Map entries do not move, and the map must not be copied or rebuilt once handles
// are out.
std::map<int32_t, ResourceImage>& guiImages() {
    static std::map<int32_t, ResourceImage> images = [] {
        std::map<int32_t, ResourceImage> m;
        Canvas centre(33, true, "plain / light in front");
        centre.disc(8, 8, 3);
        m[33] = centre.image;
        // Light positions 1 to 8 as they fall on screen: the presets go
        // round from below, clockwise (a light at positive camera x lies to
        // the left of the picture, one at negative camera y below it).
        m[21] = arrow(21, 0, 1, "light from below");
        m[22] = arrow(22, -1, 1, "light from below left");
        m[23] = arrow(23, -1, 0, "light from the left");
        m[24] = arrow(24, -1, -1, "light from above left");
        m[25] = arrow(25, 0, -1, "light from above");
        m[26] = arrow(26, 1, -1, "light from above right");
        m[27] = arrow(27, 1, 0, "light from the right");
        m[28] = arrow(28, 1, 1, "light from below right");
        m[29] = mirrorIcon(29, true, false, true, "mirror vertically");
        m[30] = mirrorIcon(30, true, true, false, "mirror horizontally");
        m[551] = mirrorIcon(551, true, true, true, "mirror both ways");
        return m;
    }();
    return images;
}

// Kept apart from the GUI images so that an id is only found through the set it belongs to. The
// drawing is the same as GUI image 551, but the picture is marked as not a GUI image.
std::map<int32_t, ResourceImage>& ownImages() {
    static std::map<int32_t, ResourceImage> images = [] {
        std::map<int32_t, ResourceImage> m;
        m[700] = mirrorIcon(700, false, true, true, "mirror both ways (classic)");
        return m;
    }();
    return images;
}

// Only the address of this object matters, as the handle of the GUI resource; its value is never
// read.
int guiResourceToken;
// A deque leaves existing elements in place on push_back. In a vector, growth would move them and
// the handles already given out would dangle.
std::deque<int> stringSetTokens;  // objects behind the handles
std::deque<int> imageSetTokens;

}  // namespace

const char* resourceText(int32_t id) {
    auto it = strings().find(id);
    return it == strings().end() ? nullptr : it->second.c_str();
}

// Compares addresses only and never reads through the argument, so null or a foreign pointer
// simply yields null.
const ResourceImage* resourceImage(const void* image) {
    for (auto& [id, picture] : guiImages())
        if (&picture == image) return &picture;
    for (auto& [id, picture] : ownImages())
        if (&picture == image) return &picture;
    return nullptr;
}

namespace detail {

const void* guiResourceSet() { return &guiResourceToken; }
bool isImageSet(const void* set) { return state().imageSets.count(set) != 0; }

const ResourceImage* ownImage(int32_t id) {
    auto it = ownImages().find(id);
    return it == ownImages().end() ? nullptr : &it->second;
}

const ResourceImage* guiImage(int32_t id) {
    auto it = guiImages().find(id);
    return it == guiImages().end() ? nullptr : &it->second;
}

// Ends the life of every token, so handles from before must not be used again: a later load may
// receive the same address.
void resetResources() {
    stringSetTokens.clear();
    imageSetTokens.clear();
}

}  // namespace detail

}  // namespace kvrhost::gui

using namespace kvrhost::gui;
using namespace kvrhost::gui::detail;

// ---- hxvelares ---------------------------------------------------------------------------

HOST_API void* resLoadStrings(const char* setName) {
    called("resLoadStrings");
    // The null test must come first, since a std::string cannot be built from a null pointer.
    if (setName == nullptr || std::string(setName) != kSetName) {
        fault("resLoadStrings: no string set \"" + std::string(setName ? setName : "") + "\"");
        return nullptr;
    }
    // Each load adds its own token, so loading twice gives two different handles and each needs
    // its own free.
    stringSetTokens.push_back(0);
    void* handle = &stringSetTokens.back();
    state().stringSets.insert(handle);
    return handle;
}

// An id without a text gives "" (and a fault), so a wrong id shows up.
HOST_API const char* resGetString(void* set, int32_t id) {
    called("resGetString");
    // The handle is looked up, not dereferenced, so a freed set or an image set handle ends here
    // with a fault and an empty text.
    if (state().stringSets.count(set) == 0) {
        fault("resGetString: not a loaded string set (id " + std::to_string(id) + ")");
        return "";
    }
    const char* text = resourceText(id);
    if (text == nullptr) {
        fault("resGetString: no string " + std::to_string(id));
        return "";
    }
    return text;
}

HOST_API void resFreeStrings(void* set) {
    called("resFreeStrings");
    // erase returns 0 for null, a second free or a foreign handle. The token itself stays until
    // resetResources, so no load before then can reuse the address and make a stale handle look
    // live.
    if (state().stringSets.erase(set) == 0) fault("resFreeStrings: not a loaded string set");
}

HOST_API void* resLoadImages(const char* setName) {
    called("resLoadImages");
    if (setName == nullptr || std::string(setName) != kSetName) {
        fault("resLoadImages: no image set \"" + std::string(setName ? setName : "") + "\"");
        return nullptr;
    }
    imageSetTokens.push_back(0);
    void* handle = &imageSetTokens.back();
    state().imageSets.insert(handle);
    return handle;
}

HOST_API void resFreeImages(void* set) {
    called("resFreeImages");
    if (state().imageSets.erase(set) == 0) fault("resFreeImages: not a loaded image set");
}

// The GUI resource holds every GUI image; null for an id it does not have.
HOST_API void* vgGetGuiResource(int32_t imageId) {
    called("vgGetGuiResource");
    // The id is only checked for existence. Every known id gives the same handle, and the caller
    // names the image again in resGetImage.
    if (guiImage(imageId) == nullptr) {
        fault("vgGetGuiResource: no GUI image " + std::to_string(imageId));
        return nullptr;
    }
    return const_cast<void*>(guiResourceSet());
}

HOST_API void* resGetImage(void* set, int32_t imageId) {
    called("resGetImage");
    const ResourceImage* image = nullptr;
    // The GUI handle is tested separately because it does not come from resLoadImages. Id 700 is
    // found in a loaded set but not in the GUI resource; id 33 is the reverse.
    if (set == guiResourceSet()) {
        image = guiImage(imageId);
    } else if (isImageSet(set)) {
        image = ownImage(imageId);
    } else {
        fault("resGetImage: not a resource set (image " + std::to_string(imageId) + ")");
        return nullptr;
    }
    if (image == nullptr) fault("resGetImage: no image " + std::to_string(imageId) + " in that set");
    // The image remains owned by its static map, so the caller has nothing to free.
    return const_cast<ResourceImage*>(image);
}
