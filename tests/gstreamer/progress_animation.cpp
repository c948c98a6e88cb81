// Plays a transition in a GStreamer pipeline with its "progress" animated
// by a GstController: a linear interpolation control source from 0 at the
// start to 1 after SECONDS, bound directly to the mixer's property, as an
// application that animates a frei0r mixer does.
//
//   kvr_gst_progress_animation ELEMENT A_FILES B_FILES OUT_FILES SECONDS TIMEOUT [PROPERTY=VALUE ...]
//
// A_FILES and B_FILES are PNG sequences as multifilesrc takes them
// ("a/%04d.png", numbered from 1, 25 frames a second); the frames go to
// OUT_FILES ("out/%04d.png", numbered from 0) as RGB PNG pictures. The
// further PROPERTY=VALUE are set on the mixer as gst-launch-1.0 sets them.
// Prints one line per frame, "frame N time T progress P", with the value
// the control source gives at that frame's time. Exits 0 at the end of
// the stream, 1 on an error or after TIMEOUT seconds, 2 on a usage error.
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string pipelineText(const std::string& element, const std::string& a, const std::string& b,
                         const std::string& out) {
    const std::string source =
        " start-index=1 caps=image/png,framerate=25/1 ! pngdec ! videoconvert ! video/x-raw,format=RGBA ! mix.";
    return element + " name=mix ! videoconvert ! video/x-raw,format=RGB ! pngenc ! multifilesink location=" + out +
           " multifilesrc location=" + a + source + "sink_0 multifilesrc location=" + b + source + "sink_1";
}

// Prints the progress each frame reaching the mixer's output is made at.
GstPadProbeReturn reportFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    auto* source = static_cast<GstControlSource*>(data);
    static int frame = 0;
    const GstClockTime time = GST_BUFFER_PTS(buffer);
    gdouble progress = 0.0;
    if (!GST_CLOCK_TIME_IS_VALID(time) || !gst_control_source_get_value(source, time, &progress)) progress = -1.0;
    std::printf("frame %d time %.6f progress %.9f\n", frame++, static_cast<double>(time) / GST_SECOND, progress);
    return GST_PAD_PROBE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s ELEMENT A_FILES B_FILES OUT_FILES SECONDS TIMEOUT [PROPERTY=VALUE ...]\n",
                     argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[5]);
    const int timeout = std::atoi(argv[6]);
    if (!(seconds > 0.0) || timeout <= 0) {
        std::fprintf(stderr, "SECONDS and TIMEOUT must be above 0\n");
        return 2;
    }
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(pipelineText(argv[1], argv[2], argv[3], argv[4]).c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "cannot make the pipeline: %s\n", error ? error->message : "unknown error");
        return 1;
    }
    GstElement* mix = gst_bin_get_by_name(GST_BIN(pipeline), "mix");
    for (int i = 7; i < argc; ++i) {
        const std::string setting = argv[i];
        const size_t equals = setting.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "'%s' is not PROPERTY=VALUE\n", argv[i]);
            return 2;
        }
        gst_util_set_object_arg(G_OBJECT(mix), setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str());
    }

    GstControlSource* source = gst_interpolation_control_source_new();
    g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    auto* values = GST_TIMED_VALUE_CONTROL_SOURCE(source);
    gst_timed_value_control_source_set(values, 0, 0.0);
    gst_timed_value_control_source_set(values, static_cast<GstClockTime>(seconds * GST_SECOND + 0.5), 1.0);
    if (!gst_object_add_control_binding(GST_OBJECT(mix), gst_direct_control_binding_new(GST_OBJECT(mix), "progress", source))) {
        std::fprintf(stderr, "the mixer has no controllable 'progress' property\n");
        return 1;
    }
    GstPad* output = gst_element_get_static_pad(mix, "src");
    gst_pad_add_probe(output, GST_PAD_PROBE_TYPE_BUFFER, reportFrame, source, nullptr);
    gst_object_unref(output);

    int status = 1;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "the pipeline does not start\n");
    } else {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeout) * GST_SECOND,
                                                         static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message == nullptr) {
            std::fprintf(stderr, "no end of stream after %d s\n", timeout);
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* failure = nullptr;
            gchar* details = nullptr;
            gst_message_parse_error(message, &failure, &details);
            std::fprintf(stderr, "error from %s: %s (%s)\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                         failure ? failure->message : "?", details ? details : "");
            g_clear_error(&failure);
            g_free(details);
        } else {
            status = 0;
        }
        if (message != nullptr) gst_message_unref(message);
        gst_object_unref(bus);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(mix);
    gst_object_unref(pipeline);
    return status;
}
