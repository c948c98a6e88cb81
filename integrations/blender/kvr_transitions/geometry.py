"""Two overlapping strips as the transition's clips: which one goes out,
where they overlap, and where each source file is at the overlap's start."""
from dataclasses import dataclass
from fractions import Fraction

import bpy


class GeometryError(ValueError):
    pass


@dataclass
class Clip:
    strip: str         # the strip's name
    path: str          # absolute path of its source file
    start: float       # seconds into the file at the overlap's first frame
    still: bool        # a single picture


@dataclass
class Overlap:
    a: Clip
    b: Clip
    first: int         # first frame of the overlap on the timeline
    frames: int        # its length in frames
    channel: int       # the higher of the two strips' channels


def scene_rate(scene):
    """The scene's frame rate as kvr reads it: '25', '30000/1001', ..."""
    rate = Fraction(scene.render.fps) / Fraction(scene.render.fps_base).limit_denominator(10000)
    rate = rate.limit_denominator(1001)
    return str(rate.numerator) if rate.denominator == 1 else "%d/%d" % (rate.numerator, rate.denominator)


def _source(strip, frame, scene):
    """The clip of `strip` as seen from timeline frame `frame` on."""
    if strip.type == 'MOVIE':
        if abs(strip.speed_factor - 1.0) > 1e-6:
            raise GeometryError("strip '%s' plays at another speed (%.3g); set its speed to 1"
                                % (strip.name, strip.speed_factor))
        source_frame = frame - strip.frame_start + strip.animation_offset_start
        rate = strip.fps if strip.fps > 0 else scene.render.fps / scene.render.fps_base
        # The middle of the source frame: kvr takes the frame on show at a time,
        # and a time at a frame's very start could round to the one before.
        start = (source_frame + 0.5) / rate
        return Clip(strip.name, bpy.path.abspath(strip.filepath, library=strip.id_data.library), start, False)
    if strip.type == 'IMAGE':
        if len(strip.elements) != 1:
            raise GeometryError("strip '%s' is an image sequence; kvr takes movies and single "
                                "pictures (make a movie of it first)" % strip.name)
        path = bpy.path.abspath(strip.directory) + strip.elements[0].filename
        return Clip(strip.name, bpy.path.abspath(path), 0.0, True)
    raise GeometryError("strip '%s' is a %s strip; kvr takes movie and image strips"
                        % (strip.name, strip.type.lower()))


def overlap(strip1, strip2, scene):
    """The transition between two strips: A is the one that starts first
    (on a tie, the lower channel), B the other."""
    a, b = sorted((strip1, strip2), key=lambda s: (s.frame_final_start, s.channel))
    first = max(a.frame_final_start, b.frame_final_start)
    end = min(a.frame_final_end, b.frame_final_end)
    if end - first < 2:
        raise GeometryError("strips '%s' and '%s' must overlap by two frames or more (they overlap by %d)"
                            % (a.name, b.name, max(0, end - first)))
    return Overlap(_source(a, first, scene), _source(b, first, scene), first, end - first,
                   max(a.channel, b.channel))


def free_channel(editor, first, frames, above, ignore=None):
    """The lowest channel above `above` with nothing in frames
    [first, first + frames) (strip `ignore` aside)."""
    end = first + frames
    for channel in range(above + 1, 129):
        if not any(s.channel == channel and s != ignore and s.frame_final_start < end and s.frame_final_end > first
                   for s in editor.sequences):
            return channel
    raise GeometryError("no free channel above channel %d over frames %d to %d" % (above, first, end - 1))
