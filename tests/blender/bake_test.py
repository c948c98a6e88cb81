"""Run by Blender: blender --background --factory-startup --python-exit-code 1
--python bake_test.py -- KVR FFMPEG ADDON_ZIP USER_DIR

Installs and enables the add-on from its zip, lays two movie clips made with
FFmpeg into the sequencer with in-points, bakes a transition, renders the
sequencer and checks each frame against kvr render of the same fields; then
changes the baked strip's settings (it bakes again) and checks again, bakes
to a movie, and checks the refusals."""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

import bpy

KVR, FFMPEG, ADDON_ZIP, USER_DIR = sys.argv[sys.argv.index("--") + 1:][:4]
WIDTH, HEIGHT, RATE = 320, 240, 25
TIMEOUT = 300
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[:2], done.returncode, done.stderr[-2000:]))
    return done


def rgb(path):
    """A picture's pixels as 8-bit RGB bytes, as FFmpeg decodes the PNG."""
    return subprocess.run([FFMPEG, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, timeout=TIMEOUT, check=True).stdout


def psnr(x, y):
    squared = sum((p - q) * (p - q) for p, q in zip(x, y)) / len(x)
    return math.inf if squared == 0 else 10 * math.log10(255 * 255 / squared)


def kvr_fields(work, name, a, b, frames, first, count, a_from, b_from, settings):
    """kvr render of fields first .. first+count-1 of the transition from
    source frame a_from of A and b_from of B (the middle of each frame, as
    the clips are read by their timestamps)."""
    folder = os.path.join(work, name)
    run([KVR, "render", a, b, "-o", folder + "/", "--frames", str(frames), "--fps", str(RATE),
         "--size", "%dx%d" % (WIDTH, HEIGHT), "--a-start", "%.6f" % ((a_from + 0.5) / RATE),
         "--b-start", "%.6f" % ((b_from + 0.5) / RATE), "--field-range", "%d:%d" % (first, count)] + settings)
    return [os.path.join(folder, "out_%04d.png" % (first + i + 1)) for i in range(count)]


def blender_frames(work, name, scene, first, count):
    """The sequencer rendered by Blender, frames first .. first+count-1."""
    scene.render.image_settings.file_format = 'PNG'
    scene.render.image_settings.color_mode = 'RGB'
    scene.render.image_settings.color_depth = '8'
    scene.render.filepath = os.path.join(work, name, "f_####")
    scene.frame_start, scene.frame_end = first, first + count - 1
    bpy.ops.render.render(animation=True)
    return [os.path.join(work, name, "f_%04d.png" % (first + i)) for i in range(count)]


def compare(label, got, expected, exact=True, least_db=None):
    worst = math.inf
    for index, (g, e) in enumerate(zip(got, expected)):
        if not (check(os.path.isfile(g), "%s: Blender wrote no %s" % (label, g))
                and check(os.path.isfile(e), "%s: kvr wrote no %s" % (label, e))):
            return worst
        x, y = rgb(g), rgb(e)
        check(len(x) == len(y) == WIDTH * HEIGHT * 3, "%s: frame %d has another size" % (label, index))
        db = psnr(x, y)
        worst = min(worst, db)
        if exact:
            check(x == y, "%s: frame %d differs from kvr render (%.1f dB)" % (label, index, db))
        else:
            check(db >= least_db, "%s: frame %d is %.1f dB from kvr render, below %g" % (label, index, db, least_db))
    print("%s: %d frames, worst %.2f dB" % (label, len(got), worst))
    return worst


def main(work):
    a = os.path.join(work, "a.mp4")
    b = os.path.join(work, "b.mp4")
    for path, source in ((a, "testsrc=size=%dx%d:rate=%d" % (WIDTH, HEIGHT, RATE)),
                         (b, "testsrc2=size=%dx%d:rate=%d" % (WIDTH, HEIGHT, RATE))):
        run([FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "4", "-pix_fmt", "yuv420p",
             "-c:v", "libx264", "-crf", "18", path])

    bpy.ops.preferences.addon_install(filepath=ADDON_ZIP)
    bpy.ops.preferences.addon_enable(module="kvr_transitions")
    prefs = bpy.context.preferences.addons["kvr_transitions"].preferences
    prefs.kvr_path = KVR
    import kvr_transitions
    from kvr_transitions import catalogue, colour

    offers = catalogue.offers()
    check([o.name for o in offers] == ["KVR9", "KVR8", "KVR7", "KVRBonus", "KVR10", "KVR6"],
          "kvr list read as %s" % [o.name for o in offers])
    by_name = {o.name: o for o in offers}
    check(by_name["KVR7"].two_scenes and not by_name["KVR9"].two_scenes, "two-scene deliverables misread")
    check(not by_name["KVR8"].object_colour and by_name["KVR9"].object_colour, "object colour misread")
    check(not by_name["KVR10"].background and by_name["KVR9"].background, "background misread")
    check([w for w, _ in by_name["KVR10"].directions] == ["forward", "reverse"] and not by_name["KVR8"].directions,
          "directions misread")
    check(by_name["KVR6"].quality == ["off", "4", "8"], "KVR6's qualities read as %s" % by_name["KVR6"].quality)

    scene = bpy.context.scene
    scene.render.resolution_x, scene.render.resolution_y = WIDTH, HEIGHT
    scene.render.resolution_percentage = 100
    scene.render.fps, scene.render.fps_base = RATE, 1.0
    scene.kvr_bake_directory = os.path.join(work, "bakes") + os.sep
    check(scene.view_settings.view_transform == 'Filmic', "the factory scene is not Filmic")
    editor = scene.sequence_editor_create()
    # A from frame 1, its first 10 frames cut off; B from frame 60 on the
    # channel above, its first 5 cut off: they overlap on frames 65 .. 75,
    # where A shows its source frame 64 on and B its frame 5 on.
    strip_a = editor.sequences.new_movie("A", a, 1, 1)
    strip_a.frame_offset_start = 10
    strip_a.frame_final_end = 76
    strip_b = editor.sequences.new_movie("B", b, 2, 60)
    strip_b.frame_offset_start = 5
    first, frames = 65, 11

    # Refused: a single strip selected, then two that do not overlap.
    for s in editor.sequences:
        s.select = False
    strip_a.select = True
    check(not bpy.ops.sequencer.kvr_bake.poll(), "bake offered with one strip selected")
    far = editor.sequences.new_movie("far", b, 4, 300)
    far.select = True
    try:
        bpy.ops.sequencer.kvr_bake()
        check(False, "strips that do not overlap were baked")
    except RuntimeError as error:
        check("overlap" in str(error), "refusal without the reason: %s" % error)
    check(len(editor.sequences) == 3, "a refused bake left a strip")
    editor.sequences.remove(far)

    settings = scene.kvr_transition
    settings.deliverable_view = "KVR9"
    settings.scene_view = "4"
    settings.light_view = "highlight"
    settings.light_position_view = "top-left"
    strip_a.select = strip_b.select = True
    check(bpy.ops.sequencer.kvr_bake() == {'FINISHED'}, "bake did not finish")
    bake = editor.active_strip
    check(bake is not None and bake.kvr.is_bake, "no baked strip is active")
    check((bake.type, bake.channel, bake.frame_final_start, bake.frame_final_duration) == ('IMAGE', 3, first, frames),
          "baked strip: %s in channel %d, frames %d + %d" % (bake.type, bake.channel, bake.frame_final_start,
                                                             bake.frame_final_duration))
    check(scene.view_settings.view_transform == 'Standard' and not colour.problems(scene),
          "the bake left the view as %s" % scene.view_settings.view_transform)

    options = ["-d", "KVR9", "--scene", "4", "--light", "highlight", "--light-position", "top-left"]
    # Exact: the PNG frames are shown at their size, sRGB to sRGB through
    # the Standard view, in bytes all the way. Fields 0 .. 10 as a whole
    # and 3 .. 7 as a range (the pictures of a whole run).
    expected = kvr_fields(work, "kvr1", a, b, frames, 0, frames, 64, 5, options)
    compare("bake", blender_frames(work, "blender1", scene, first, frames), expected)
    compare("bake, fields 3..7", blender_frames(work, "blender1r", scene, first + 3, 5),
            kvr_fields(work, "kvr1r", a, b, frames, 3, 5, 64, 5, options))

    # Filmic changes the pictures: the warning is there, and it is no small change.
    scene.view_settings.view_transform = 'Filmic'
    check(any("Filmic" in p for p in colour.problems(scene)), "no warning for Filmic")
    filmic = compare("Filmic (should be far off)", blender_frames(work, "filmic", scene, first, 3), expected[:3],
                     exact=False, least_db=0)
    check(filmic < 30, "Filmic left the pictures at %.1f dB" % filmic)
    colour.set_standard(scene)

    # A change of settings on the baked strip bakes it again (at once
    # without a window); the previous bake's folder goes.
    old_folder = bake.kvr.folder
    bake.kvr.deliverable_view = "KVR10"
    bake.kvr.scene_view = "3"
    bake.kvr.direction_view = "reverse"
    bake.kvr.use_intensity = True
    bake.kvr.intensity = 40
    check(bake.kvr.error == "", "re-bake failed: " + bake.kvr.error)
    check(bake.kvr.folder != old_folder and not os.path.exists(old_folder), "the old bake is still there")
    options = ["-d", "KVR10", "--scene", "3", "--light", "highlight", "--light-position", "top-left",
               "--direction", "reverse", "--intensity", "40"]
    compare("bake again", blender_frames(work, "blender2", scene, first, frames),
            kvr_fields(work, "kvr2", a, b, frames, 0, frames, 64, 5, options))

    # Moving B two frames earlier: the panel sees the change, and Bake Again
    # follows the new overlap (frames 63 .. 75, B from its frame 5).
    strip_b.frame_start = 58
    check(not kvr_transitions.bake.is_current(scene, bake), "a moved source went unnoticed")
    check(bpy.ops.sequencer.kvr_rebake() == {'FINISHED'}, "bake again did not finish")
    check((bake.frame_final_start, bake.frame_final_duration) == (63, 13),
          "after the move: frames %d + %d" % (bake.frame_final_start, bake.frame_final_duration))
    compare("after a move", blender_frames(work, "blender3", scene, 63, 13),
            kvr_fields(work, "kvr3", a, b, 13, 0, 13, 62, 5, options))

    # To a movie: lossless H.264 in 4:4:4, but 8-bit YCbCr between kvr's
    # RGB and Blender's (kvr converts to YCbCr, Blender's FFmpeg back) rounds
    # each colour: checked by its distance (about 53 dB here; 4:2:0 at CRF
    # 16 would be 24 dB on these sharp test patterns).
    for s in editor.sequences:
        s.select = s in (strip_a, strip_b)
    settings.output = 'MOVIE'
    check(bpy.ops.sequencer.kvr_bake() == {'FINISHED'}, "movie bake did not finish")
    movie = editor.active_strip
    check(movie.type == 'MOVIE' and movie.channel == 4 and movie.frame_final_duration == 13,
          "movie strip: %s in channel %d, %d frames" % (movie.type, movie.channel, movie.frame_final_duration))
    bake.mute = True
    compare("movie", blender_frames(work, "movie", scene, 63, 13),
            kvr_fields(work, "kvr4", a, b, 13, 0, 13, 62, 5, ["-d", "KVR9", "--scene", "4", "--light", "highlight",
                                                              "--light-position", "top-left"]),
            exact=False, least_db=45)

work = tempfile.mkdtemp(prefix="kvr_blender_")
try:
    main(work)
except Exception:
    traceback.print_exc()
    failures.append("the test stopped on an exception")
finally:
    try:
        bpy.ops.preferences.addon_disable(module="kvr_transitions")
    except Exception:
        pass
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(USER_DIR, ignore_errors=True)
if failures:
    print("%d failure(s):\n  %s" % (len(failures), "\n  ".join(failures)))
    sys.exit(1)
print("all checks passed")
