// Built-in moving test patterns, drawn at any size, so that a transition
// can be rendered without supplying clips.
#include <cmath>

#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

using PatternFunction = Rgb (*)(double x, double y, double t, int width, int height);

// Eight colour bars drifting to the left, with a dark band sliding down.
Rgb bars(double x, double y, double t, int width, int height) {
    static const Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    const double shifted = x + t * width / 100.0;
    const int bar = static_cast<int>(std::floor(shifted * 8.0 / width)) & 7;
    Rgb c = kBars[bar];
    const double band = std::fmod(t * height / 60.0, static_cast<double>(height));
    if (std::fabs(y - band) < height / 24.0) c = Rgb{uint8_t(c.r / 2), uint8_t(c.g / 2), uint8_t(c.b / 2)};
    return c;
}

// Orange and blue rings growing out of the centre.
Rgb rings(double x, double y, double t, int width, int height) {
    const double dx = x - width / 2.0;
    const double dy = y - height / 2.0;
    const double r = std::sqrt(dx * dx + dy * dy) / height;
    const double phase = r * 12.0 - t * 0.03;
    const double s = 0.5 + 0.5 * std::sin(phase * 2.0 * M_PI);
    return Rgb{uint8_t(40 + 200 * s), uint8_t(60 + 80 * s), uint8_t(220 - 180 * s)};
}

// A checkerboard moving down and to the right.
Rgb checker(double x, double y, double t, int, int height) {
    const double tile = height / 8.0;
    const int cx = static_cast<int>(std::floor((x + t * 2.0) / tile));
    const int cy = static_cast<int>(std::floor((y + t * 1.0) / tile));
    return ((cx + cy) & 1) ? Rgb{230, 230, 210} : Rgb{40, 90, 60};
}

// A diagonal rainbow whose hues turn slowly.
Rgb gradient(double x, double y, double t, int width, int height) {
    const double h = std::fmod((x / width + y / height) * 0.5 + t / 200.0, 1.0) * 6.0;
    const int sector = static_cast<int>(h);
    const double f = h - sector;
    const auto v = [](double a) { return static_cast<uint8_t>(30 + 200 * a); };
    switch (sector % 6) {
        case 0: return Rgb{v(1), v(f), v(0)};
        case 1: return Rgb{v(1 - f), v(1), v(0)};
        case 2: return Rgb{v(0), v(1), v(f)};
        case 3: return Rgb{v(0), v(1 - f), v(1)};
        case 4: return Rgb{v(f), v(0), v(1)};
        default: return Rgb{v(1), v(0), v(1 - f)};
    }
}

struct NamedPattern {
    const char* name;
    PatternFunction draw;
};

constexpr NamedPattern kPatterns[] = {
    {"bars", bars}, {"rings", rings}, {"checker", checker}, {"gradient", gradient}};

class PatternClip final : public Clip {
public:
    explicit PatternClip(PatternFunction draw) : draw_(draw) {}
    int width() const override { return 720; }
    int height() const override { return 576; }
    double frameRate() const override { return 25.0; }
    int64_t frameCount() const override { return -1; }

    RgbFrame frame(int64_t index, int width, int height) override {
        RgbFrame out(width, height);
        const double t = static_cast<double>(index);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb c = draw_(x + 0.5, y + 0.5, t, width, height);
                uint8_t* p = out.at(x, y);
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        }
        return out;
    }

private:
    PatternFunction draw_;
};

}  // namespace

std::vector<std::string> patternNames() {
    std::vector<std::string> names;
    for (const NamedPattern& p : kPatterns) names.emplace_back(p.name);
    return names;
}

std::unique_ptr<Clip> openPatternClip(const std::string& name) {
    for (const NamedPattern& p : kPatterns) {
        if (name == p.name) return std::make_unique<PatternClip>(p.draw);
    }
    std::string known;
    for (const NamedPattern& p : kPatterns) known += std::string(known.empty() ? "" : ", ") + p.name;
    throw MediaError("unknown pattern '" + name + "' (known: " + known + ")");
}

std::unique_ptr<Clip> openClip(const std::string& name) {
    constexpr const char* kPrefix = "pattern:";
    if (name.rfind(kPrefix, 0) == 0) return openPatternClip(name.substr(8));
    return openFileClip(name);
}

}  // namespace kvrmedia
