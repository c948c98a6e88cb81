// Built-in moving test patterns, drawn at any size, so that a transition
// can be rendered without supplying clips.
//
// Each pattern is defined by a function of one pixel (x, y at the pixel's
// centre, t the frame index). Drawing a whole frame that way costs a sine
// or a division per pixel, more than the plug-ins spend on a field, so the
// clips draw from tables instead: what depends on the column alone is
// computed once per column, what depends on the row once per row, what
// depends on the frame once per frame. Every table entry is computed with
// the same operations in the same order as the per-pixel form, so the
// bytes are the same (tests compare the two).
#include "tools/media/patterns.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

using PixelFunction = Rgb (*)(double x, double y, double t, int width, int height);

// ---- the patterns, pixel by pixel --------------------------------------------

constexpr Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                          {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

int barAt(double x, double t, int width) {
    const double shifted = x + t * width / 100.0;
    return static_cast<int>(std::floor(shifted * 8.0 / width)) & 7;
}

bool inBand(double y, double t, int height) {
    const double band = std::fmod(t * height / 60.0, static_cast<double>(height));
    return std::fabs(y - band) < height / 24.0;
}

Rgb darkened(Rgb c) { return Rgb{uint8_t(c.r / 2), uint8_t(c.g / 2), uint8_t(c.b / 2)}; }

// Eight colour bars drifting to the left, with a dark band sliding down.
Rgb bars(double x, double y, double t, int width, int height) {
    const Rgb c = kBars[barAt(x, t, width)];
    return inBand(y, t, height) ? darkened(c) : c;
}

double ringsRadius(double x, double y, int width, int height) {
    const double dx = x - width / 2.0;
    const double dy = y - height / 2.0;
    return std::sqrt(dx * dx + dy * dy) / height;
}

Rgb ringsColour(double s) { return Rgb{uint8_t(40 + 200 * s), uint8_t(60 + 80 * s), uint8_t(220 - 180 * s)}; }

// Orange and blue rings growing out of the centre.
Rgb rings(double x, double y, double t, int width, int height) {
    const double r = ringsRadius(x, y, width, height);
    const double phase = r * 12.0 - t * 0.03;
    const double s = 0.5 + 0.5 * std::sin(phase * 2.0 * M_PI);
    return ringsColour(s);
}

double checkerTile(int height) { return height / 8.0; }
int checkerCell(double position, double shift, double tile) {
    return static_cast<int>(std::floor((position + shift) / tile));
}

constexpr Rgb kCheckerLight{230, 230, 210}, kCheckerDark{40, 90, 60};

// A checkerboard moving down and to the right.
Rgb checker(double x, double y, double t, int, int height) {
    const double tile = checkerTile(height);
    const int cx = checkerCell(x, t * 2.0, tile);
    const int cy = checkerCell(y, t * 1.0, tile);
    return ((cx + cy) & 1) ? kCheckerLight : kCheckerDark;
}

// The hue wheel at h in [0, 6), six sectors between the primaries, into
// the three bytes at p.
void putHue(double h, uint8_t* p) {
    const int sector = static_cast<int>(h);
    const double f = h - sector;
    const auto v = [](double a) { return static_cast<uint8_t>(30 + 200 * a); };
    uint8_t r, g, b;
    switch (sector % 6) {
        case 0: r = v(1), g = v(f), b = v(0); break;
        case 1: r = v(1 - f), g = v(1), b = v(0); break;
        case 2: r = v(0), g = v(1), b = v(f); break;
        case 3: r = v(0), g = v(1 - f), b = v(1); break;
        case 4: r = v(f), g = v(0), b = v(1); break;
        default: r = v(1), g = v(0), b = v(1 - f); break;
    }
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

// A diagonal rainbow whose hues turn slowly.
Rgb gradient(double x, double y, double t, int width, int height) {
    uint8_t c[3];
    putHue(std::fmod((x / width + y / height) * 0.5 + t / 200.0, 1.0) * 6.0, c);
    return Rgb{c[0], c[1], c[2]};
}

void put(uint8_t* p, Rgb c) {
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// ---- the patterns, from tables --------------------------------------------------

// Draws frames of one pattern; may keep tables of the last size between
// frames. One clip is read by one thread at a time, so neither is shared.
class Painter {
public:
    virtual ~Painter() = default;
    virtual void paint(RgbFrame& out, double t) = 0;
};

// Copies row `from` over row `to`.
void copyRow(RgbFrame& out, int from, int to) {
    std::memcpy(out.at(0, to), out.at(0, from), static_cast<size_t>(out.width) * 3);
}

// The bar index depends on the column, the band on the row: two rows of
// colours (plain and darkened), copied to every row.
class BarsPainter final : public Painter {
public:
    void paint(RgbFrame& out, double t) override {
        const int w = out.width, h = out.height;
        std::vector<uint8_t> plain(static_cast<size_t>(w) * 3), dark(plain.size());
        for (int x = 0; x < w; ++x) {
            const Rgb c = kBars[barAt(x + 0.5, t, w)];
            put(&plain[3 * static_cast<size_t>(x)], c);
            put(&dark[3 * static_cast<size_t>(x)], darkened(c));
        }
        for (int y = 0; y < h; ++y) {
            std::memcpy(out.at(0, y), inBand(y + 0.5, t, h) ? dark.data() : plain.data(), plain.size());
        }
    }
};

// The colour depends on the parity of the column's cell plus the row's
// cell: two rows of colours, one per row parity.
class CheckerPainter final : public Painter {
public:
    void paint(RgbFrame& out, double t) override {
        const int w = out.width, h = out.height;
        const double tile = checkerTile(h);
        std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(static_cast<size_t>(w) * 3),
                                        std::vector<uint8_t>(static_cast<size_t>(w) * 3)};
        for (int x = 0; x < w; ++x) {
            const int cx = checkerCell(x + 0.5, t * 2.0, tile);
            for (int parity = 0; parity < 2; ++parity) {
                put(&rows[parity][3 * static_cast<size_t>(x)], ((cx + parity) & 1) ? kCheckerLight : kCheckerDark);
            }
        }
        for (int y = 0; y < h; ++y) {
            const int cy = checkerCell(y + 0.5, t * 1.0, tile);
            std::memcpy(out.at(0, y), rows[cy & 1].data(), rows[0].size());
        }
    }
};

// x / width per column and y / height per row; fmod(v, 1) of a v >= 0 is
// v less its whole part, exactly, which is cheaper.
class GradientPainter final : public Painter {
public:
    void paint(RgbFrame& out, double t) override {
        const int w = out.width, h = out.height;
        std::vector<double> columns(static_cast<size_t>(w));
        for (int x = 0; x < w; ++x) columns[static_cast<size_t>(x)] = (x + 0.5) / w;
        const double shift = t / 200.0;
        for (int y = 0; y < h; ++y) {
            const double row = (y + 0.5) / h;
            uint8_t* p = out.at(0, y);
            for (int x = 0; x < w; ++x, p += 3) {
                const double v = (columns[static_cast<size_t>(x)] + row) * 0.5 + shift;
                const double wrapped = v >= 0 && v < 1e15 ? v - static_cast<double>(static_cast<int64_t>(v))
                                                          : std::fmod(v, 1.0);
                putHue(wrapped * 6.0, p);
            }
        }
    }
};

// The rings are symmetric about both centre lines (the distances from the
// centre of mirrored pixels are exact negatives of each other), so one
// quarter is computed and mirrored. Within it, sin(A - B) with A of the
// pixel (kept per size as sin A and cos A) and B of the frame is
// sin A cos B - cos A sin B: no sine per pixel. Up to frame 1e6 that
// product is within 1e-8 of a level of the direct sine; a pixel whose
// level lies within kMargin of a step between two bytes is evaluated
// directly, so every byte is the direct form's.
class RingsPainter final : public Painter {
public:
    void paint(RgbFrame& out, double t) override {
        const int w = out.width, h = out.height;
        const int qw = (w + 1) / 2, qh = (h + 1) / 2;
        // Far into a clip the frame's angle grows and so does the error of
        // the product: such frames are drawn directly.
        if (std::fabs(t) > kLargestTableFrame) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) put(out.at(x, y), rings(x + 0.5, y + 0.5, t, w, h));
            }
            return;
        }
        prepareTable(w, h);
        const double b = t * 0.03 * 2.0 * M_PI;
        const double sinB = std::sin(b), cosB = std::cos(b);
        for (int y = 0; y < qh; ++y) {
            uint8_t* row = out.at(0, y);
            const double* entry = &table_[2 * static_cast<size_t>(y) * qw];
            for (int x = 0; x < qw; ++x, entry += 2) {
                const double s = 0.5 + 0.5 * (entry[0] * cosB - entry[1] * sinB);
                uint8_t* left = row + 3 * x;
                if (!putLevels(s, left)) put(left, rings(x + 0.5, y + 0.5, t, w, h));
                uint8_t* right = row + 3 * (w - 1 - x);
                right[0] = left[0];
                right[1] = left[1];
                right[2] = left[2];
            }
            if (h - 1 - y != y) copyRow(out, y, h - 1 - y);
        }
    }

private:
    static constexpr double kLargestTableFrame = 1e6;
    // How close to a step between bytes the product may come before the
    // pixel is evaluated directly.
    static constexpr double kMargin = 1e-6;

    // Writes the three bytes of level s to p, unless one of them is within
    // kMargin of a step, where the product's error could change it.
    static bool putLevels(double s, uint8_t* p) {
        const double v[3] = {40 + 200 * s, 60 + 80 * s, 220 - 180 * s};
        for (int i = 0; i < 3; ++i) {
            // Every level lies in [40, 240]: its whole part is the byte.
            const int whole = static_cast<int>(v[i]);
            const double fraction = v[i] - whole;
            if (fraction < kMargin || fraction > 1.0 - kMargin) return false;
            p[i] = static_cast<uint8_t>(whole);
        }
        return true;
    }

    void prepareTable(int w, int h) {
        if (w == width_ && h == height_) return;
        const int qw = (w + 1) / 2, qh = (h + 1) / 2;
        table_.assign(2 * static_cast<size_t>(qw) * qh, 0.0);
        for (int y = 0; y < qh; ++y) {
            for (int x = 0; x < qw; ++x) {
                const double a = ringsRadius(x + 0.5, y + 0.5, w, h) * 12.0 * 2.0 * M_PI;
                double* entry = &table_[2 * (static_cast<size_t>(y) * qw + x)];
                entry[0] = std::sin(a);
                entry[1] = std::cos(a);
            }
        }
        width_ = w;
        height_ = h;
    }

    int width_ = 0, height_ = 0;
    std::vector<double> table_;  // sin A, cos A per pixel of the top-left quarter
};

struct NamedPattern {
    const char* name;
    PixelFunction pixel;
    std::unique_ptr<Painter> (*painter)();
};

template <typename P>
std::unique_ptr<Painter> make() {
    return std::make_unique<P>();
}

constexpr NamedPattern kPatterns[] = {{"bars", bars, make<BarsPainter>},
                                      {"rings", rings, make<RingsPainter>},
                                      {"checker", checker, make<CheckerPainter>},
                                      {"gradient", gradient, make<GradientPainter>}};

const NamedPattern& findPattern(const std::string& name) {
    for (const NamedPattern& p : kPatterns) {
        if (name == p.name) return p;
    }
    std::string known;
    for (const NamedPattern& p : kPatterns) known += std::string(known.empty() ? "" : ", ") + p.name;
    throw MediaError("unknown pattern '" + name + "' (known: " + known + ")");
}

class PatternClip final : public Clip {
public:
    explicit PatternClip(const NamedPattern& pattern) : painter_(pattern.painter()) {}
    int width() const override { return 720; }
    int height() const override { return 576; }
    double frameRate() const override { return 25.0; }
    int64_t frameCount() const override { return -1; }

    RgbFrame frame(int64_t index, int width, int height) override {
        RgbFrame out(width, height);
        painter_->paint(out, static_cast<double>(index));
        return out;
    }

private:
    std::unique_ptr<Painter> painter_;
};

class ColourClip final : public Clip {
public:
    explicit ColourClip(const uint8_t rgb[3]) { std::memcpy(rgb_, rgb, 3); }
    int width() const override { return 720; }
    int height() const override { return 576; }
    double frameRate() const override { return 0.0; }
    int64_t frameCount() const override { return 1; }

    RgbFrame frame(int64_t, int width, int height) override {
        RgbFrame out(width, height);
        for (size_t i = 0; i < out.rgb.size(); i += 3) std::memcpy(&out.rgb[i], rgb_, 3);
        return out;
    }

private:
    uint8_t rgb_[3];
};

}  // namespace

std::unique_ptr<Clip> openColourClip(const uint8_t rgb[3]) { return std::make_unique<ColourClip>(rgb); }

RgbFrame patternFramePerPixel(const std::string& name, int64_t index, int width, int height) {
    const PixelFunction draw = findPattern(name).pixel;
    RgbFrame out(width, height);
    const double t = static_cast<double>(index);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) put(out.at(x, y), draw(x + 0.5, y + 0.5, t, width, height));
    }
    return out;
}

std::vector<std::string> patternNames() {
    std::vector<std::string> names;
    for (const NamedPattern& p : kPatterns) names.emplace_back(p.name);
    return names;
}

std::unique_ptr<Clip> openPatternClip(const std::string& name) {
    return std::make_unique<PatternClip>(findPattern(name));
}

std::unique_ptr<Clip> openClip(const std::string& name) {
    constexpr const char* kPrefix = "pattern:";
    if (name.rfind(kPrefix, 0) == 0) return openPatternClip(name.substr(8));
    return openFileClip(name);
}

}  // namespace kvrmedia
