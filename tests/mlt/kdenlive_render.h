// A Kdenlive project rendered the way Kdenlive renders it: the project's
// MLT XML with an MLT consumer added (Kdenlive's render script), run by
// kdenlive_render, here into PNG pictures; and what the tests read from
// Kdenlive's files (a description's defaults, a composition's place).
#ifndef KVR_TESTS_MLT_KDENLIVE_RENDER_H
#define KVR_TESTS_MLT_KDENLIVE_RENDER_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "frame_writer_run.h"
#include "frei0r/kdenlive_project.h"
#include "frei0r/process.h"
#include "tools/media/media.h"

namespace kvrtest {

// Every parameter of a description with its default: (name, default).
inline std::vector<std::pair<std::string, std::string>> describedDefaults(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> defaults;
    auto attribute = [&](size_t from, size_t to, const std::string& key) {
        const size_t at = xml.find(" " + key + "=\"", from);
        if (at == std::string::npos || at > to) return std::string();
        const size_t start = at + key.size() + 3;
        return xml.substr(start, xml.find('"', start) - start);
    };
    for (size_t at = xml.find("<parameter "); at != std::string::npos; at = xml.find("<parameter ", at + 1)) {
        const size_t end = xml.find('>', at);
        defaults.emplace_back(attribute(at, end, "name"), attribute(at, end, "default"));
    }
    return defaults;
}

// Renders `projectXml` (a whole .kdenlive file) through kdenlive_render
// into `folder`/`name`/0001.png ... (again where MLT's avformat consumer
// lost its start-up race); the first `frames` frames read back
// (fewer when fewer were written).
inline std::vector<kvrmedia::RgbFrame> renderKdenliveProject(const std::string& kdenliveRender,
                                                             const std::string& melt, const std::string& projectXml,
                                                             const std::vector<std::string>& env,
                                                             const std::string& folder, const std::string& name,
                                                             int frames) {
    const std::string out = folder + "/" + name;
    std::filesystem::create_directory(out);
    const std::string target = out + "/%04d.png";
    const size_t end = projectXml.rfind("</mlt>");
    EXPECT_NE(end, std::string::npos) << "not an MLT XML file";
    if (end == std::string::npos) return {};
    std::string script = projectXml;
    script.insert(end, " <consumer mlt_service=\"avformat\" target=\"" + xmlText(target) +
                           "\" vcodec=\"png\" pix_fmt=\"rgb24\" an=\"1\" real_time=\"-1\"/>\n");
    const std::string scriptPath = folder + "/" + name + ".mlt";
    std::ofstream(scriptPath) << script;
    const ProcessRun run = runFrameWriter({kdenliveRender, melt, scriptPath, target}, env, folder, out, 120);
    EXPECT_FALSE(run.timedOut) << "kdenlive_render did not finish in 120 s";
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("kvr9:"), std::string::npos) << run.err;
    std::vector<kvrmedia::RgbFrame> read;
    for (int i = 1; i <= frames; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "/%04d.png", i);
        const std::vector<kvrmedia::RgbFrame> one = kvrmedia::readAllFrames(out + file);
        if (one.empty()) break;
        read.push_back(one[0]);
    }
    return read;
}

// A time of an MLT XML attribute as a frame at `fps`: "HH:MM:SS.mmm"
// (Kdenlive's way) or a frame number; -1 when it is neither.
inline int frameOfTime(const std::string& text, int fps) {
    int h = 0, m = 0;
    double s = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%lf%c", &h, &m, &s, &tail) == 3) {
        const double frames = ((h * 60.0 + m) * 60.0 + s) * fps;
        return static_cast<int>(frames + 0.5);
    }
    int frame = 0;
    if (std::sscanf(text.c_str(), "%d%c", &frame, &tail) == 1) return frame;
    return -1;
}

// The in and out frames of the first transition of service `service` in a
// saved project, {-1, -1} when there is none.
inline std::pair<int, int> compositionPlace(const std::string& xml, const std::string& service, int fps) {
    const std::string mark = "<property name=\"mlt_service\">" + service + "</property>";
    const size_t at = xml.find(mark);
    if (at == std::string::npos) return {-1, -1};
    const size_t start = xml.rfind("<transition ", at);
    if (start == std::string::npos) return {-1, -1};
    const std::string head = xml.substr(start, xml.find('>', start) - start);
    auto attribute = [&](const std::string& key) {
        const size_t a = head.find(" " + key + "=\"");
        if (a == std::string::npos) return std::string();
        const size_t from = a + key.size() + 3;
        return head.substr(from, head.find('"', from) - from);
    };
    return {frameOfTime(attribute("in"), fps), frameOfTime(attribute("out"), fps)};
}

}  // namespace kvrtest

#endif
