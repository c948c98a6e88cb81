// Writing description records as JSON text that parseDescription reads back
// to the same records: every float is written so that it reads back to the
// same bits.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "authoring/description.h"

namespace kvrauthor {

namespace {

// Builds the JSON text by joining strings, from the scene or object down through channels, keys
// and polygons to single numbers, with the indent handed down as a string. Optional values are
// left out when they equal what the reader would assume. For floats that test looks at the bits
// and not at the value, because -0.0 compares equal to 0 and would otherwise lose its sign. A
// value that is not finite stops the dump with a DescriptionError.
bool zeroBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v == 0;
}

// The shortest text that reads back (as a double, then narrowed) to `f`.
std::string number(float f) {
    if (!std::isfinite(f)) throw DescriptionError("a value is not a finite number and has no JSON form");
    // Both zeros compare equal here, so the sign bit picks the text. The decimal point keeps the
    // negative one from being taken for an integer, which has no negative zero.
    if (f == 0.0f) return std::signbit(f) ? "-0.0" : "0";
    char text[64];
    // The shortest form for a float: 0.1f gives 0.1 and not 0.10000000149011612. to_chars writes
    // no terminating null, so the string is built from the end pointer.
    auto result = std::to_chars(text, text + sizeof text, f);
    std::string s(text, result.ptr);
    if (static_cast<float>(std::strtod(s.c_str(), nullptr)) != f) {
        // Double rounding could move the value: write the exact double.
        std::snprintf(text, sizeof text, "%.17g", static_cast<double>(f));
        s = text;
    }
    return s;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up do not look negative and fall into the control
    // character branch; they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string vertex(const DescVertex& v) {
    return "[" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + "]";
}

std::string pointList(const std::vector<DescVertex>& points, const std::string& indent) {
    if (points.empty()) return "[]";
    std::string out = "[\n";
    // JSON allows no comma after the last element, hence the test on i + 1 here and in the other
    // lists.
    for (size_t i = 0; i < points.size(); ++i)
        out += indent + "  " + vertex(points[i]) + (i + 1 < points.size() ? ",\n" : "\n");
    return out + indent + "]";
}

std::string polygon(const DescPolygon& p) {
    std::string out = "{\"vertices\": [" + std::to_string(p.vertexIndex[0]) + ", " +
                      std::to_string(p.vertexIndex[1]) + ", " + std::to_string(p.vertexIndex[2]);
    // A fourth index of -1 marks a triangle, which is written with three indices.
    if (p.vertexIndex[3] != -1) out += ", " + std::to_string(p.vertexIndex[3]);
    out += "], \"kind\": " + std::to_string(p.surfaceKind);
    bool anyUv = false;
    for (float t : p.texCoord) anyUv = anyUv || !zeroBits(t);
    // One nonzero coordinate is enough to write all three pairs; the list has no way to leave out
    // a single vertex.
    if (anyUv) {
        out += ", \"uv\": [";
        for (int k = 0; k < 3; ++k)
            out += std::string(k ? ", " : "") + "[" + number(p.texCoord[2 * k]) + ", " +
                   number(p.texCoord[2 * k + 1]) + "]";
        out += "]";
    }
    return out + "}";
}

std::string object(const ObjectDescription& o, const std::string& in) {
    std::string out = "{\n";
    out += in + "  \"file\": " + quoted(o.file) + ",\n";
    out += in + "  \"parts\": [\n";
    // The records keep no trace of separate parts, so the whole mesh goes out as one part.
    out += in + "    {\"mesh\": {\n";
    out += in + "      \"points\": " + pointList(o.points, in + "      ") + ",\n";
    out += in + "      \"polygons\": [\n";
    for (size_t i = 0; i < o.polygons.size(); ++i)
        out += in + "        " + polygon(o.polygons[i]) + (i + 1 < o.polygons.size() ? ",\n" : "\n");
    out += in + "      ]\n";
    out += in + "    }}\n";
    out += in + "  ]";
    // Header and frames are optional, and each writes the comma that ends the line before it, so
    // the text stays valid with either, both or none.
    if (!o.header.empty()) {
        out += ",\n" + in + "  \"header\": [";
        for (size_t i = 0; i < o.header.size(); ++i) out += (i ? ", " : "") + std::to_string(o.header[i]);
        out += "]";
    }
    if (!o.frames.empty()) {
        out += ",\n" + in + "  \"frames\": [\n";
        for (size_t i = 0; i < o.frames.size(); ++i) {
            const DescFrame& f = o.frames[i];
            out += in + "    {\"frame\": " + std::to_string(f.frame) + ", \"words\": [" +
                   std::to_string(f.words[0]) + ", " + std::to_string(f.words[1]) +
                   "], \"points\": " + pointList(f.points, in + "    ") + "}" +
                   (i + 1 < o.frames.size() ? ",\n" : "\n");
        }
        out += in + "  ]";
    }
    return out + "\n" + in + "}";
}

// The named parameters of a key when every other slot is zero, else raw.
std::string keyParams(const DescKey& k) {
    // True when every slot outside the named ones has zero bits. Otherwise the named form would
    // silently drop a value, and the raw list is used.
    auto onlyIn = [&](std::initializer_list<int> named) {
        for (int i = 0; i < 6; ++i) {
            bool isNamed = false;
            for (int n : named) isNamed = isNamed || n == i;
            if (!isNamed && !zeroBits(k.param[i])) return false;
        }
        return true;
    };
    auto field = [&](const char* name, int i) {
        return zeroBits(k.param[i]) ? std::string() : std::string(", \"") + name + "\": " + number(k.param[i]);
    };
    auto pair = [&](const char* name, int i) {
        // Left out only when both halves are zero; with (0, 0.5) both numbers are written, as the
        // position tells them apart.
        if (zeroBits(k.param[i]) && zeroBits(k.param[i + 1])) return std::string();
        return std::string(", \"") + name + "\": [" + number(k.param[i]) + ", " + number(k.param[i + 1]) + "]";
    };
    // Each shape has its own names for the six slots. A break means that a slot without a name is
    // in use and leads to the raw list below.
    switch (k.shape) {
        case 0:
            if (onlyIn({0, 1, 2})) return field("tension", 0) + field("continuity", 1) + field("bias", 2);
            break;
        case 1:
        case 2:
            if (onlyIn({3, 4})) return field("inTangent", 3) + field("outTangent", 4);
            break;
        case 5:
            if (onlyIn({0, 1, 2, 3})) return pair("handleIn", 0) + pair("handleOut", 2);
            break;
        // Shapes 3 and 4 land here, as do numbers outside the known range.
        default:
            if (onlyIn({1})) return field("bezierOut", 1);
            break;
    }
    std::string out = ", \"params\": [";
    for (int i = 0; i < 6; ++i) out += (i ? ", " : "") + number(k.param[i]);
    return out + "]";
}

std::string key(const DescKey& k) {
    // The range check protects the six-element name table; a shape of 7 is written as the number
    // 7.
    std::string shape = k.shape >= 0 && k.shape < 6 ? quoted(kShapeNames[k.shape]) : std::to_string(k.shape);
    return "{\"time\": " + number(k.time) + ", \"value\": " + number(k.value) + ", \"shape\": " + shape +
           keyParams(k) + "}";
}

std::string channel(const std::vector<DescKey>& keys, const std::string& in) {
    // A single key at time 0 with shape 3 and no parameters shrinks to its bare value, such as 90.
    // Any other difference, even a time of -0.0, needs the full key list to survive a round trip.
    if (keys.size() == 1) {
        const DescKey& k = keys[0];
        bool plain = zeroBits(k.time) && k.shape == 3;
        for (float p : k.param) plain = plain && zeroBits(p);
        if (plain) return number(k.value);
    }
    std::string out = "[\n";
    for (size_t i = 0; i < keys.size(); ++i)
        out += in + "  " + key(keys[i]) + (i + 1 < keys.size() ? ",\n" : "\n");
    return out + in + "]";
}

std::string scene(const SceneDescription& s) {
    const bool old = s.format == SceneFormat::old;
    std::string out = "{\n  \"format\": " + std::string(old ? "\"old\"" : "\"current\"") + ",\n";
    if (!s.objects.empty()) {
        out += "  \"objects\": [\n";
        for (size_t i = 0; i < s.objects.size(); ++i)
            out += "    " + object(s.objects[i], "    ") + (i + 1 < s.objects.size() ? ",\n" : "\n");
        out += "  ],\n";
    }
    out += "  \"entries\": [\n";
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const DescEntry& e = s.entries[i];
        out += "    {\n      \"object\": " + quoted(e.object);
        // Old scenes have no parent, and -1 is the default in the record, so neither case is
        // written.
        if (!old && e.parent != -1) out += ",\n      \"parent\": " + std::to_string(e.parent);
        for (int c = 0; c < (old ? 8 : kDescChannelCount); ++c) {
            // A channel without keys is left out, so channel always gets at least one key.
            if (e.channels[c].empty()) continue;
            out += ",\n      \"" + std::string(kChannelNames[c]) + "\": " + channel(e.channels[c], "      ");
        }
        out += "\n    }" + std::string(i + 1 < s.entries.size() ? ",\n" : "\n");
    }
    return out + "  ]\n}\n";
}

}  // namespace

std::string dumpDescription(const Description& description) {
    // The object sits one level deep under its own member, which sets it apart from a scene; its
    // indent starts at two spaces to match.
    if (description.isObject) return "{\n  \"object\": " + object(description.object, "  ") + "\n}\n";
    return scene(description.scene);
}

}  // namespace kvrauthor
