// A Kdenlive project file (.kdenlive, MLT XML with Kdenlive's own
// properties) as Kdenlive 22 writes one: the clips in the project bin, two
// video tracks, each a tractor of two playlists, the black background
// track, Kdenlive's track compositing and the compositions between the two
// tracks. Clip A lies on V1 from frame 0, clip B on V2 from `bStart`.
#ifndef KVR_TESTS_FREI0R_KDENLIVE_PROJECT_H
#define KVR_TESTS_FREI0R_KDENLIVE_PROJECT_H

#include <string>
#include <utility>
#include <vector>

namespace kvrtest {

struct ProjectClip {
    std::string path;  // absolute
    std::string name;
    // Must be at least 1, since the last frame is written as frames - 1.
    int frames = 0;
};

struct Composition {
    std::string service;  // "frei0r.kvr9"
    int in = 0, out = 0;  // timeline frames, inclusive
    // Written as MLT properties in this order, after the tracks and the service; names and values
    // are given unescaped.
    std::vector<std::pair<std::string, std::string>> properties;
};

struct Project {
    int width = 160, height = 128, fps = 25;
    ProjectClip a, b;
    int bStart = 0;
    // With `sameTrack`, clip B follows clip A on V1 from `bStart`, from
    // its frame `bIn` on (clip A cut at `bStart`), and V2 stays empty: a
    // cut that Kdenlive can mix.
    bool sameTrack = false;
    int bIn = 0;
    // With `sameTrack` and `c.frames` > 0, clip C follows clip B on V1
    // from `cStart`, from its frame `cIn` on (clip B cut at `cStart`).
    ProjectClip c;
    int cStart = 0, cIn = 0;
    std::vector<Composition> compositions;
    // Kdenlive's document properties (kdenlive:docproperties.NAME), such
    // as the playhead's "position", the "activeTrack" and the "zoom".
    std::vector<std::pair<std::string, std::string>> docProperties;
};

// Each input character is handled once, so the ampersand of an entity just written is not escaped
// again. The apostrophe stays as it is, because the attributes filled through this function stand
// in double quotes.
inline std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Escapes both arguments itself, so callers pass raw text; an already escaped "&amp;" would end up
// as "&amp;amp;".
inline std::string property(const std::string& name, const std::string& value) {
    return "   <property name=\"" + xmlText(name) + "\">" + xmlText(value) + "</property>\n";
}

inline bool hasClipC(const Project& p) { return p.sameTrack && p.c.frames > 0; }

inline int projectLength(const Project& p) {
    if (hasClipC(p)) return p.cStart + p.c.frames - p.cIn;
    const int end = p.bStart + p.b.frames - (p.sameTrack ? p.bIn : 0);
    return end > p.a.frames ? end : p.a.frames;
}

inline std::string clipProducer(const std::string& id, const ProjectClip& clip, int binId) {
    // MLT's out point is inclusive, while the length property counts frames: a clip of 150 frames
    // has out 149 and length 150.
    const std::string out = std::to_string(clip.frames - 1);
    return " <producer id=\"" + id + "\" in=\"0\" out=\"" + out + "\">\n" +
           property("length", std::to_string(clip.frames)) + property("eof", "pause") +
           property("resource", clip.path) + property("mlt_service", "avformat-novalidate") +
           property("seekable", "1") + property("kdenlive:clipname", clip.name) +
           property("kdenlive:id", std::to_string(binId)) + property("kdenlive:clip_type", "0") +
           " </producer>\n";
}

// Kdenlive's compositing of a track over the background (always active,
// marked as Kdenlive's own).
inline std::string trackCompositing(int track) {
    // The number is the track's place in the main tractor, where 0 is the black background, so V1
    // is 1 and V2 is 2. Without in and out attributes the transition is not tied to a stretch of
    // the timeline.
    return "  <transition id=\"compositing" + std::to_string(track) + "\">\n" + property("a_track", "0") +
           property("b_track", std::to_string(track)) + property("mlt_service", "frei0r.cairoblend") +
           property("kdenlive_id", "frei0r.cairoblend") + property("internal_added", "237") +
           property("always_active", "1") + "  </transition>\n";
}

// The project; with `consumer` set (an MLT consumer element), the render
// script Kdenlive hands to kdenlive_render.
inline std::string kdenliveProject(const Project& p, const std::string& root,
                                   const std::string& consumer = "") {
    const std::string last = std::to_string(projectLength(p) - 1);
    std::string xml = "<?xml version='1.0' encoding='utf-8'?>\n";
    xml += "<mlt LC_NUMERIC=\"C\" producer=\"main_bin\" version=\"7.12.0\" root=\"" + xmlText(root) + "\">\n";
    xml += " <profile description=\"" + std::to_string(p.width) + "x" + std::to_string(p.height) + " " +
           std::to_string(p.fps) + " fps\" width=\"" + std::to_string(p.width) + "\" height=\"" +
           std::to_string(p.height) + "\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\"" +
           " display_aspect_num=\"" + std::to_string(p.width) + "\" display_aspect_den=\"" +
           std::to_string(p.height) + "\" frame_rate_num=\"" + std::to_string(p.fps) +
           "\" frame_rate_den=\"1\" colorspace=\"601\"/>\n";
    xml += clipProducer("producer0", p.a, 2);
    xml += clipProducer("producer1", p.b, 3);
    if (hasClipC(p)) xml += clipProducer("producer2", p.c, 4);
    xml += " <playlist id=\"main_bin\">\n" + property("kdenlive:docproperties.version", "1.04") +
           property("kdenlive:docproperties.kdenliveversion", "22.12.3") + property("xml_retain", "1");
    for (const auto& [name, value] : p.docProperties) xml += property("kdenlive:docproperties." + name, value);
    xml += std::string() +
           "  <entry producer=\"producer0\" in=\"0\" out=\"" + std::to_string(p.a.frames - 1) + "\"/>\n" +
           "  <entry producer=\"producer1\" in=\"0\" out=\"" + std::to_string(p.b.frames - 1) + "\"/>\n";
    if (hasClipC(p)) {
        xml += "  <entry producer=\"producer2\" in=\"0\" out=\"" + std::to_string(p.c.frames - 1) + "\"/>\n";
    }
    xml += " </playlist>\n";
    xml += " <producer id=\"black_track\" in=\"0\" out=\"" + last + "\">\n" + property("length", "2147483647") +
           property("eof", "continue") + property("resource", "black") + property("aspect_ratio", "1") +
           property("mlt_service", "color") + property("kdenlive:playlistid", "black_track") +
           property("set.test_audio", "0") + " </producer>\n";
    auto track = [&](int index, const std::string& name, const std::string& entries) {
        const std::string a = "playlist" + std::to_string(2 * index), b = "playlist" + std::to_string(2 * index + 1);
        return " <playlist id=\"" + a + "\">\n" + entries + " </playlist>\n <playlist id=\"" + b + "\"/>\n" +
               " <tractor id=\"tractor" + std::to_string(index) + "\" in=\"0\" out=\"" + last + "\">\n" +
               property("kdenlive:trackheight", "67") + property("kdenlive:track_name", name) +
               "  <track hide=\"audio\" producer=\"" + a + "\"/>\n  <track hide=\"audio\" producer=\"" + b +
               "\"/>\n </tractor>\n";
    };
    const int bOut = hasClipC(p) ? p.bIn + p.cStart - p.bStart - 1 : p.b.frames - 1;
    std::string bEntry = "  <entry producer=\"producer1\" in=\"" + std::to_string(p.sameTrack ? p.bIn : 0) +
                         "\" out=\"" + std::to_string(bOut) + "\"/>\n";
    if (hasClipC(p)) {
        bEntry += "  <entry producer=\"producer2\" in=\"" + std::to_string(p.cIn) + "\" out=\"" +
                  std::to_string(p.c.frames - 1) + "\"/>\n";
    }
    if (p.sameTrack) {
        xml += track(0, "V1", "  <entry producer=\"producer0\" in=\"0\" out=\"" + std::to_string(p.bStart - 1) + "\"/>\n" +
                                  bEntry);
        xml += track(1, "V2", "");
    } else {
        xml += track(0, "V1", "  <entry producer=\"producer0\" in=\"0\" out=\"" + std::to_string(p.a.frames - 1) + "\"/>\n");
        xml += track(1, "V2", (p.bStart > 0 ? "  <blank length=\"" + std::to_string(p.bStart) + "\"/>\n" : std::string()) +
                                  bEntry);
    }
    xml += " <tractor id=\"maintractor\" global_feed=\"1\" in=\"0\" out=\"" + last + "\">\n";
    xml += "  <track producer=\"black_track\"/>\n  <track producer=\"tractor0\"/>\n  <track producer=\"tractor1\"/>\n";
    // The compositions come before the track compositing, which then lays
    // their result over the background.
    int n = 0;
    for (const Composition& c : p.compositions) {
        xml += "  <transition id=\"composition" + std::to_string(n++) + "\" in=\"" + std::to_string(c.in) +
               "\" out=\"" + std::to_string(c.out) + "\">\n" + property("a_track", "1") + property("b_track", "2") +
               property("mlt_service", c.service) + property("kdenlive_id", c.service);
        for (const auto& [name, value] : c.properties) xml += property(name, value);
        xml += "  </transition>\n";
    }
    xml += trackCompositing(1) + trackCompositing(2);
    xml += " </tractor>\n";
    xml += consumer;
    xml += "</mlt>\n";
    return xml;
}

}  // namespace kvrtest

#endif
