"""Baking: kvr render over two strips' overlap into PNG frames or a movie,
and the strip on top that shows them."""
import glob
import hashlib
import json
import os
import shutil
import subprocess

import bpy

from . import catalogue, colour, geometry, program

MARKER = "kvr_bake.json"
MOVIE_NAME = "transition.mkv"
TIMEOUT_SECONDS = 3600


class BakeError(RuntimeError):
    pass


def _colour(rgb):
    return "#%02x%02x%02x" % tuple(max(0, min(255, round(c * 255))) for c in rgb)


def settings_arguments(settings, offer):
    """The settings as kvr render options, only those the deliverable offers;
    an unset choice is left to kvr's default."""
    args = ["-d", offer.name, "--scene", str(settings.scene_number)]
    if offer.two_scenes and settings.scene2_number > 0:
        args += ["--scene2", str(settings.scene2_number)]
    choices = [("--mirror", settings.mirror, offer.mirror),
               ("--light", settings.light, offer.light),
               ("--light-position", settings.light_position, offer.light_position),
               ("--quality", settings.quality, offer.quality),
               ("--direction", settings.direction, [w for w, _ in offer.directions])]
    if offer.two_scenes:
        choices.append(("--mirror2", settings.mirror2, offer.mirror))
    for option, word, offered in choices:
        if word and word in offered:
            args += [option, word]
    if settings.use_light_colour:
        args += ["--light-colour", _colour(settings.light_colour)]
    if settings.use_intensity:
        args += ["--intensity", str(settings.intensity)]
    if settings.use_object_colour and offer.object_colour:
        args += ["--object-colour", _colour(settings.object_colour)]
    if settings.use_background and offer.background:
        args += ["--background", _colour(settings.background)]
    return args


def render_arguments(settings, offer, overlap, scene):
    """kvr render's arguments after the program's name, the output aside."""
    render = scene.render
    args = ["render", overlap.a.path, overlap.b.path,
            "--frames", str(overlap.frames), "--fps", geometry.scene_rate(scene),
            "--size", "%dx%d" % (render.resolution_x, render.resolution_y)]
    if not overlap.a.still:
        args += ["--a-start", "%.6f" % overlap.a.start]
    if not overlap.b.still:
        args += ["--b-start", "%.6f" % overlap.b.start]
    if settings.output == 'MOVIE':
        # Lossless H.264 in 4:4:4: the movie differs from the PNG frames only
        # by the rounding of RGB to YCbCr and back.
        args += ["--pix-fmt", "yuv444p", "--crf", "0"]
    return args + settings_arguments(settings, offer)


def bake_root(scene):
    """Where bakes go: the scene's bake folder; relative to the .blend file,
    or to the user's cache while the file is unsaved."""
    folder = scene.kvr_bake_directory or "//kvr_bake/"
    if folder.startswith("//") and not bpy.data.filepath:
        cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        return os.path.join(cache, "kvr-blender", folder[2:])
    return bpy.path.abspath(folder)


def _safe(name):
    return "".join(c if c.isalnum() or c in "-_" else "_" for c in name)[:40] or "bake"


def _outputs(folder, settings, frames):
    if settings.output == 'MOVIE':
        path = os.path.join(folder, MOVIE_NAME)
        return [path] if os.path.isfile(path) else []
    names = sorted(glob.glob(os.path.join(glob.escape(folder), "out_*.png")))
    return names if len(names) == frames else []


def run_kvr(kvr, args, folder, settings, frames):
    """Runs kvr render into `folder` unless a complete bake of the same
    command is there already; returns the output files."""
    marker = os.path.join(folder, MARKER)
    if os.path.isfile(marker):
        try:
            with open(marker, encoding="utf-8") as f:
                if json.load(f).get("arguments") == args:
                    found = _outputs(folder, settings, frames)
                    if found:
                        return found
        except (OSError, ValueError):
            pass
    os.makedirs(folder, exist_ok=True)
    output = os.path.join(folder, MOVIE_NAME) if settings.output == 'MOVIE' else folder + os.sep
    command = [kvr] + args + ["-o", output, "-y"]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired as error:
        raise BakeError("kvr render took longer than %d s" % TIMEOUT_SECONDS) from error
    except OSError as error:
        raise BakeError("could not run %s: %s" % (kvr, error)) from error
    if done.returncode != 0:
        message = done.stderr.strip() or done.stdout.strip() or "no message"
        raise BakeError("kvr render failed (exit status %d): %s" % (done.returncode, message))
    found = _outputs(folder, settings, frames)
    if not found:
        raise BakeError("kvr render finished but left no complete output in " + folder)
    with open(marker, "w", encoding="utf-8") as f:
        json.dump({"program": kvr, "arguments": args, "command": command}, f, indent=1)
    return found


def _remove_old_bake(folder, scene, keep):
    """Removes a bake folder this add-on made, unless a strip still uses it."""
    if not folder or os.path.normpath(folder) == os.path.normpath(keep):
        return
    if not os.path.isfile(os.path.join(folder, MARKER)):
        return
    for s in scene.sequence_editor.sequences_all:
        if s.kvr.is_bake and os.path.normpath(s.kvr.folder) == os.path.normpath(folder):
            return
    shutil.rmtree(folder, ignore_errors=True)


def _show(strip, files, settings, first, frames):
    """Points the strip at the baked files over [first, first + frames)."""
    if strip.type == 'IMAGE':
        strip.directory = os.path.dirname(files[0]) + os.sep
        while len(strip.elements) > len(files):
            strip.elements.pop(len(strip.elements) - 1)
        while len(strip.elements) < len(files):
            strip.elements.append(os.path.basename(files[len(strip.elements)]))
        for element, name in zip(strip.elements, files):
            element.filename = os.path.basename(name)
    else:
        strip.filepath = files[0]
    strip.frame_offset_start = 0
    strip.frame_offset_end = 0
    strip.frame_start = first
    if strip.frame_final_end != first + frames:
        strip.frame_final_duration = frames


def _copy_settings(source, target):
    for name in ("deliverable", "scene_number", "scene2_number", "mirror", "mirror2", "direction",
                 "light", "light_position", "quality", "use_light_colour", "light_colour",
                 "use_intensity", "intensity", "use_object_colour", "object_colour",
                 "use_background", "background", "output"):
        setattr(target, name, getattr(source, name))


def _prepare(scene, settings, strip_a, strip_b, name_hint):
    kvr = program.kvr_path()
    offer = catalogue.find(settings.deliverable, kvr)
    if offer is None:
        raise BakeError("kvr offers no deliverable '%s'" % settings.deliverable)
    if not any(s.number == settings.scene_number for s in offer.scenes):
        raise BakeError("%s has no scene %d" % (offer.name, settings.scene_number))
    overlap = geometry.overlap(strip_a, strip_b, scene)
    args = render_arguments(settings, offer, overlap, scene)
    stamp = os.stat(kvr).st_mtime_ns
    key = hashlib.sha1(json.dumps([kvr, stamp, args, settings.output]).encode()).hexdigest()[:12]
    folder = os.path.join(bake_root(scene), "%s_%s" % (_safe(name_hint), key))
    return kvr, offer, overlap, args, folder


def _manage_colour(scene):
    """Sets Standard when the preference says so; returns what still
    changes the pictures."""
    if colour.problems(scene) and program.auto_standard():
        colour.set_standard(scene)
    return colour.problems(scene)


def bake_new(scene, settings, strip1, strip2):
    """Bakes the transition between two strips into a new strip in the
    lowest free channel above both; returns (strip, colour warnings)."""
    editor = scene.sequence_editor
    name = "%s %s-%s" % (settings.deliverable, strip1.name, strip2.name)
    kvr, offer, overlap, args, folder = _prepare(scene, settings, strip1, strip2, name)
    files = run_kvr(kvr, args, folder, settings, overlap.frames)
    channel = geometry.free_channel(editor, overlap.first, overlap.frames, overlap.channel)
    if settings.output == 'MOVIE':
        strip = editor.sequences.new_movie(name, files[0], channel, overlap.first, fit_method='FIT')
    else:
        strip = editor.sequences.new_image(name, files[0], channel, overlap.first, fit_method='FIT')
    _show(strip, files, settings, overlap.first, overlap.frames)
    strip.blend_type = 'REPLACE'
    state = strip.kvr
    _copy_settings(settings, state)
    state.is_bake = True
    state.strip_a = overlap.a.strip
    state.strip_b = overlap.b.strip
    _record(state, overlap, folder, args)
    return strip, _manage_colour(scene)


def _record(state, overlap, folder, args):
    state.folder = folder
    state.baked_first = overlap.first
    state.baked_frames = overlap.frames
    state.baked_a_start = overlap.a.start
    state.baked_b_start = overlap.b.start
    state.baked_arguments = json.dumps(args)
    state.error = ""


def sources(scene, strip):
    editor = scene.sequence_editor
    a = editor.sequences_all.get(strip.kvr.strip_a)
    b = editor.sequences_all.get(strip.kvr.strip_b)
    missing = [n for n, s in ((strip.kvr.strip_a, a), (strip.kvr.strip_b, b)) if s is None]
    if missing:
        raise BakeError("source strip %s is gone (renamed or deleted)" % " and ".join("'%s'" % n for n in missing))
    return a, b


def is_current(scene, strip):
    """Whether the bake still matches its settings and its source strips."""
    try:
        a, b = sources(scene, strip)
        _, offer, overlap, args, _ = _prepare(scene, strip.kvr, a, b, strip.name)
    except (BakeError, geometry.GeometryError, program.ProgramError, catalogue.CatalogueError):
        return False
    return json.dumps(args) == strip.kvr.baked_arguments


def rebake(scene, strip):
    """Bakes the strip again from its settings and its two source strips,
    in place; on failure the strip keeps its pictures and shows the error."""
    state = strip.kvr
    try:
        a, b = sources(scene, strip)
        kvr, offer, overlap, args, folder = _prepare(scene, state, a, b, strip.name)
        files = run_kvr(kvr, args, folder, state, overlap.frames)
    except (BakeError, geometry.GeometryError, program.ProgramError, catalogue.CatalogueError) as error:
        state.error = str(error)
        raise
    old = state.folder
    editor = scene.sequence_editor
    if any(s != strip and s.channel == strip.channel and s.frame_final_start < overlap.first + overlap.frames
           and s.frame_final_end > overlap.first for s in editor.sequences):
        strip.channel = geometry.free_channel(editor, overlap.first, overlap.frames, overlap.channel, ignore=strip)
    _show(strip, files, state, overlap.first, overlap.frames)
    _record(state, overlap, folder, args)
    _remove_old_bake(old, scene, folder)
    return _manage_colour(scene)
