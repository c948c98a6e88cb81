#!/usr/bin/env python3
"""Writes the sample scene descriptions (samples/scenes/*.json) from a few
parameterised motion designs. The JSON it writes is committed and is what the
build compiles; run this again only to change the designs:

    python3 samples/generate.py

Geometry: the camera sits at the origin looking along +z; a posed vertex is
(scaled, banked, pitched, headed) + (-px, -py, -pz) + (0, 0, 3.212). Larger x
is further left on screen, larger y further up. A 7.2 x 5.76 picture at
camera depth 8.068032 fills the frame, so a piece at local z 0 fills it with
pz = -4.856032. Edges that must meet exactly lie on multiples of 0.72, which
the posing snaps onto. Scene time runs from 0 to 16.666666.
"""
import json
import math
import os
import random

E = 16.666666           # the end of every transition (single-precision value)
# pz of a piece at local z 0 that fills the frame: 2e-6 closer than the
# exact 8.068032, so that single-precision rounding of the channel never
# leaves the picture a hair short of the bottom row or the last column
# (it overscans by less than 0.0001 pixel).
FZ = -4.856030
HW, HH = 3.6, 2.88      # half width and height of the picture
PI = math.pi
THICK = 0.002           # half thickness of two-sided cards


# ---- keys ----------------------------------------------------------------------

def lin(t, v):
    return {"time": t, "value": v, "shape": "linear"}


def tcb(t, v, tension=0.0, continuity=0.0, bias=0.0):
    k = {"time": t, "value": v, "shape": "tcb"}
    if tension: k["tension"] = tension
    if continuity: k["continuity"] = continuity
    if bias: k["bias"] = bias
    return k


def ease(t, v, dt_in):
    """A Bezier key arriving with a flat handle dt_in before it (ease in)."""
    return {"time": t, "value": v, "shape": "bezier", "handleIn": [-dt_in, 0.0]}


def ease2(t, v, dt_in, dt_out):
    """A Bezier key with flat handles on both sides (ease in and out)."""
    return {"time": t, "value": v, "shape": "bezier", "handleIn": [-dt_in, 0.0],
            "handleOut": [dt_out, 0.0]}


def herm(t, v, tin, tout):
    return {"time": t, "value": v, "shape": "hermite", "inTangent": tin, "outTangent": tout}


def step(t, v):
    return {"time": t, "value": v, "shape": "step"}


def move(v0, v1, t0, t1, hold_end=True):
    """v0 held until t0, then an eased move to v1 at t1 (a Bezier segment that
    never starts at time 0, so the start pose stays exact)."""
    keys = [lin(0.0, v0)]
    if t0 > 0: keys.append(lin(t0, v0))
    keys.append(ease(t1, v1, (t1 - t0) * 0.45))
    if hold_end and t1 < E: keys.append(lin(E, v1))
    return keys


def gone_at_end(value=1.0):
    """Scale that holds and drops to 0 exactly at the end."""
    return [lin(0.0, value), step(E, 0.0)]


def r6(x):
    return round(x, 6)


# ---- posing (for texture coordinates) -------------------------------------------

def pose(v, ch):
    """Camera-space point of local vertex v for constant channel values ch
    (px, py, pz, h, p, b, sx, sy, sz), in the order the posing applies them."""
    px, py, pz, h, p, b, sx, sy, sz = ch
    x, y, z = v[0] * sx, v[1] * sy, v[2] * sz
    x, y = x * math.cos(b) - y * math.sin(b), x * math.sin(b) + y * math.cos(b)
    y, z = y * math.cos(p) - z * math.sin(p), y * math.sin(p) + z * math.cos(p)
    x, z = z * math.sin(h) + x * math.cos(h), z * math.cos(h) - x * math.sin(h)
    return (x - px, y - py, z - pz + 3.212)


def frame_uv(cam):
    return [r6((HW - cam[0]) / (2 * HW)), r6((HH - cam[1]) / (2 * HH))]


def normal(c):
    """(P2 - P1) x (P1 - P0) of the first triangle of a corner list."""
    a = [c[1][i] - c[0][i] for i in range(3)]
    b = [c[2][i] - c[1][i] for i in range(3)]
    return (b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2], b[0] * a[1] - b[1] * a[0])


def quad(corners, kind, outward, uv_pose=None):
    """A quad part whose winding makes it visible from the side `outward`
    points to; texture coordinates map the frame at pose `uv_pose`."""
    n = normal(corners)
    if sum(n[i] * outward[i] for i in range(3)) < 0:
        corners = [corners[0], corners[3], corners[2], corners[1]]
    q = {"corners": [[r6(c) for c in v] for v in corners], "kind": kind}
    if uv_pose is not None:
        q["uv"] = [frame_uv(pose(v, uv_pose)) for v in corners]
    return {"quad": q}


def rect(x0, x1, y0, y1, z):
    return [(x1, y1, z), (x0, y1, z), (x0, y0, z), (x1, y0, z)]


def channels_at(entry, time_index):
    """Constant channel values of an entry at its first (0) or last (-1) key."""
    names = ["positionX", "positionY", "positionZ", "heading", "pitch", "bank",
             "scaleX", "scaleY", "scaleZ"]
    out = []
    for n in names:
        c = entry.get(n, 1.0 if n.startswith("scale") else 0.0)
        out.append(c if isinstance(c, (int, float)) else c[time_index]["value"])
    if time_index == -1:
        out[6:9] = [1.0, 1.0, 1.0]  # pieces shown at the end are never scaled there
    return out


# ---- scene building -----------------------------------------------------------

class Scene:
    def __init__(self, name, old=False):
        self.name, self.old = name, old
        self.objects, self.entries = [], []

    def piece(self, label, parts_fn, chans, parent=None):
        """Adds an entry with its own object. parts_fn(start, end) gives the
        parts from the entry's start and end poses (for texture coordinates)."""
        entry = {"object": "objects\\%s_%s.cob" % (self.name, label)}
        if parent is not None and not self.old: entry["parent"] = parent
        entry.update(chans)
        start, end = channels_at(entry, 0), channels_at(entry, -1)
        self.objects.append({"file": "%s_%s.cob" % (self.name, label), "parts": parts_fn(start, end)})
        self.entries.append(entry)

    def null(self, chans, parent=None):
        entry = {"object": "NULL"}
        if parent is not None: entry["parent"] = parent
        entry.update(chans)
        self.entries.append(entry)

    def write(self, directory):
        doc = {"format": "old" if self.old else "current", "objects": self.objects,
               "entries": self.entries}
        if self.old:
            for e in self.entries:
                assert "scaleZ" not in e and "parent" not in e
                for k, v in e.items():
                    assert not isinstance(v, list) or len(v) <= 30, (self.name, k)
        with open(os.path.join(directory, self.name + ".json"), "w") as f:
            json.dump(doc, f, indent=1)
            f.write("\n")


def pos(cx=0.0, cy=0.0, d=0.0):
    """Channel values that put a piece's local origin at camera (cx, cy) and
    `d` behind the picture plane."""
    return -cx, -cy, r6(FZ - d)


def card_parts(w0, w1, h0, h1, front_kind, back_kind, two_clip):
    """A card spanning local x w0..w1, y h0..h1: a front at -THICK (or 0)
    facing the camera and, when back_kind is set, a back facing away."""
    t = THICK if two_clip else 0.0

    def parts(start, end):
        out = [quad(rect(w0, w1, h0, h1, -t), front_kind, (0, 0, -1), start)]
        if back_kind is not None:
            out.append(quad(rect(w0, w1, h0, h1, t), back_kind, (0, 0, 1),
                            end if (back_kind == 2 and two_clip) else start))
        return out
    return parts


def backing(scene, d_keys, scale_keys=None, two_clip=True):
    """Source B: one full-frame card that fills the frame at the end."""
    px, py, _ = pos()
    ch = {"positionX": px, "positionY": py, "positionZ": d_keys}
    if scale_keys: ch.update({"scaleX": scale_keys, "scaleY": scale_keys, "scaleZ": 1.0})
    else: ch.update({"scaleX": 1.0, "scaleY": 1.0, "scaleZ": 1.0})
    t = THICK if two_clip else 0.0

    def parts(start, end):
        return [quad(rect(-HW, HW, -HH, HH, -t), 2, (0, 0, -1), end)]
    scene.piece("b", parts, ch)


def depth_keys(d_values):
    """positionZ keys for a list of (time, depth behind the picture, shape)."""
    keys = []
    for t, d, kind in d_values:
        v = r6(FZ - d - THICK)
        keys.append({"lin": lin, "tcb": tcb}[kind](t, v) if kind in ("lin", "tcb")
                    else ease(t, v, kind))
    return keys


def scales(keys, old):
    ch = {"scaleX": keys, "scaleY": keys}
    if not old: ch["scaleZ"] = keys
    return ch


# ---- two-clip designs ------------------------------------------------------------

def flip(scene, axis, sign, lift):
    """A card flips over about the vertical (heading) or horizontal (pitch)
    axis, lifting off the picture plane half way: A on its front, B on its
    back."""
    px, py, _ = pos()
    z0 = r6(FZ - THICK)
    rot = [lin(0.0, 0.0), tcb(3.0, sign * 0.35, tension=0.3), tcb(11.5, sign * PI * 0.92),
           tcb(E, sign * PI, tension=0.5)]
    ch = {"positionX": px, "positionY": py,
          "positionZ": [lin(0.0, z0), tcb(6.0, r6(z0 + lift)), tcb(10.0, r6(z0 + lift * 0.6)),
                        ease(E, z0, 2.5)],
          "heading": rot if axis == "h" else 0.0, "pitch": rot if axis == "p" else 0.0,
          "bank": [lin(0.0, 0.0), tcb(8.0, sign * 0.12), lin(E, 0.0)] if axis == "h" else 0.0,
          "scaleX": 1.0, "scaleY": 1.0, "scaleZ": 1.0}
    scene.piece("card", card_parts(-HW, HW, -HH, HH, 1, 2, True), ch)


def cube(scene, axis, sign, old=False):
    """A box turns a quarter about the vertical or horizontal axis: A on the
    face towards the camera, B on the face that turns to the front."""
    dz = HW if axis == "h" else HH
    px, py, pz = pos(d=dz)
    rot = [lin(0.0, 0.0), tcb(2.5, sign * -0.08, tension=0.2), tcb(12.0, sign * PI / 2 * 0.9),
           tcb(E, sign * PI / 2, tension=0.6)]
    ch = {"positionX": px, "positionY": py,
          "positionZ": [lin(0.0, pz), tcb(8.0, r6(pz - 2.2)), ease(E, pz, 4.0)],
          "heading": rot if axis == "h" else 0.0, "pitch": rot if axis == "p" else 0.0,
          "bank": 0.0, "scaleX": 1.0, "scaleY": 1.0, "scaleZ": 1.0}
    lo, hi = (-HW, -HH, -dz), (HW, HH, dz)

    def parts(start, end):
        front = quad(rect(-HW, HW, -HH, HH, -dz), 1, (0, 0, -1), start)
        if axis == "h":
            x = HW if sign > 0 else -HW   # heading > 0 brings the +x face round
            c = [(x, HH, -dz), (x, HH, dz), (x, -HH, dz), (x, -HH, -dz)]
            b = quad(c, 2, (1 if x > 0 else -1, 0, 0), end)
            walls = {"top": {"kind": 0}, "bottom": {"kind": 0}, ("right" if x > 0 else "left"): {"kind": 0}}
        else:
            y = -HH if sign > 0 else HH  # pitch > 0 brings the -y face round
            c = [(HW, y, -dz), (-HW, y, -dz), (-HW, y, dz), (HW, y, dz)]
            b = quad(c, 2, (0, 1 if y > 0 else -1, 0), end)
            walls = {"left": {"kind": 0}, "right": {"kind": 0}, ("top" if y < 0 else "bottom"): {"kind": 0}}
        walls["back"] = {"kind": 0}
        # B before A: where the two meet at the frame's edge at equal depth
        # (the face turned away is drawn where back faces are), the polygon
        # drawn first keeps the pixel, and at the end that must be B.
        return [b, front, {"box": {"min": list(lo), "max": list(hi), "faces": walls}}]
    scene.piece("cube", parts, ch)


def doors(scene, axis, angle, with_backing=True):
    """The picture splits into two doors that swing open towards the viewer;
    B comes forward from behind (two-clip) or the background shows (one-clip)."""
    two = with_backing
    for label, side in (("l", 1), ("r", -1)):
        if axis == "h":   # hinges at the left and right edges of the screen
            cx, cy = side * HW, 0.0
            w0, w1 = (-HW, 0.0) if side > 0 else (0.0, HW)
            h0, h1 = -HH, HH
        else:             # hinges at the top and bottom edges
            cx, cy = 0.0, side * HH
            w0, w1 = -HW, HW
            h0, h1 = (-HH * 2, 0.0) if side > 0 else (0.0, HH * 2)
        px, py, pz = pos(cx, cy, THICK if two else 0.0)
        # heading < 0 swings the left door's free edge towards the camera, and
        # > 0 the right one's; pitch > 0 the top door's, < 0 the bottom one's.
        a = -side * angle if axis == "h" else side * angle
        t0 = 0.8 if side > 0 else 1.6
        rot = [lin(0.0, 0.0), lin(t0, 0.0), tcb(t0 + 4.0, a * 0.3, tension=-0.2),
               tcb(12.5, a * 0.93), tcb(E, a, tension=0.4)]
        ch = {"positionX": px, "positionY": py, "positionZ": pz,
              "heading": rot if axis == "h" else 0.0, "pitch": rot if axis == "p" else 0.0,
              "bank": 0.0}
        ch.update(scales(gone_at_end(), scene.old))
        if scene.old: del ch["bank"]
        back = 0
        scene.piece("door" + label, card_parts(w0, w1, h0, h1, 1, back, two), ch)
    if with_backing:
        backing(scene, depth_keys([(0.0, 3.0, "lin"), (2.0, 3.0, "lin"), (E, 0.0, 6.0)]))


def blinds(scene, axis, stagger, with_backing=True, close=False):
    """Strips of 0.72 turn over one after another like blinds: A on their
    fronts, B on their backs (two-clip), or they turn edge-on and close
    (one-clip)."""
    n = 10 if axis == "h" else 8
    for i in range(n):
        if axis == "h":
            c0 = HW - 0.72 * (i + 1)
            cx, cy = c0 + 0.36, 0.0
            w0, w1, h0, h1 = -0.36, 0.36, -HH, HH
        else:
            c0 = HH - 0.72 * (i + 1)
            cx, cy = 0.0, c0 + 0.36
            w0, w1, h0, h1 = -HW, HW, -0.36, 0.36
        px, py, pz = pos(cx, cy, THICK if with_backing else 0.0)
        t0 = 0.6 + i * stagger
        t1 = min(t0 + 6.0, E - 0.8)
        turn = PI if not close else PI / 2
        rot = [lin(0.0, 0.0), lin(t0, 0.0), tcb((t0 + t1) / 2, turn * 0.6, bias=0.3),
               tcb(t1, turn, tension=0.3), lin(E, turn)]
        ch = {"positionX": px, "positionY": py, "positionZ": pz,
              "heading": rot if axis == "h" else 0.0, "pitch": rot if axis == "p" else 0.0}
        if close:
            ch.update(scales(gone_at_end(), scene.old))
        else:
            ch.update({"scaleX": 1.0, "scaleY": 1.0, "scaleZ": 1.0})
        if scene.old:
            ch.pop("scaleZ", None)
        scene.piece("s%02d" % i, card_parts(w0, w1, h0, h1, 1, 2 if with_backing else 2, with_backing), ch)
    if with_backing:
        backing(scene, depth_keys([(0.0, 0.0, "lin")]))


def tiles(scene, seed, with_backing=True, parent_spin=0.0, burst=1.0):
    """The picture breaks into 5 x 4 tiles of 1.44 that fly apart towards the
    viewer, spinning, one ring after another from the centre."""
    rnd = random.Random(seed)
    parent = None
    if parent_spin and not scene.old:
        # Entry 0 carries every entry: a null that turns the whole burst
        # about the centre of the picture.
        scene.null({"positionX": 0.0, "positionY": 0.0, "positionZ": FZ,
                    "bank": [lin(0.0, 0.0), lin(1.0, 0.0), tcb(9.0, parent_spin * 0.6), tcb(E, parent_spin)]},
                   parent=0)
    for r in range(4):
        for c in range(5):
            cx = HW - 1.44 * c - 0.72
            cy = HH - 1.44 * r - 0.72
            px, py, pz = pos(cx, cy, THICK if with_backing else 0.0)
            dist = math.hypot(cx, cy)
            t0 = 0.8 + dist * 1.1 + rnd.uniform(0, 0.8)
            t1 = min(t0 + 7.0, E - 0.5)
            dx = (cx * 1.6 + rnd.uniform(-1.5, 1.5)) * burst
            dy = (cy * 1.6 + rnd.uniform(-1, 2)) * burst
            ch = {"positionX": [lin(0.0, px), lin(t0, px), ease(t1, r6(px - dx), (t1 - t0) * 0.5), lin(E, r6(px - dx))],
                  "positionY": [lin(0.0, py), lin(t0, py),
                                herm(t1, r6(py - dy), 0.0, 0.0), lin(E, r6(py - dy))],
                  "positionZ": [lin(0.0, pz), lin(t0, pz), tcb(t1, r6(pz + rnd.uniform(2.0, 4.5)), tension=-0.3),
                                lin(E, r6(pz + 4.0))],
                  "heading": [lin(0.0, 0.0), lin(t0, 0.0), tcb(t1, rnd.uniform(-3, 3))],
                  "pitch": [lin(0.0, 0.0), lin(t0, 0.0), tcb(t1, rnd.uniform(-3, 3))]}
            if not scene.old:
                ch["bank"] = [lin(0.0, 0.0), lin(t0, 0.0), tcb(t1, rnd.uniform(-2, 2))]
            ch.update(scales([lin(0.0, 1.0), lin(t0, 1.0), herm(t1, 0.0, -0.1, 0.0), lin(E, 0.0)], scene.old))
            scene.piece("t%d%d" % (r, c),
                        card_parts(-0.72, 0.72, -0.72, 0.72, 1, 0, with_backing), ch, parent)
    if with_backing:
        backing(scene, depth_keys([(0.0, 5.0, "lin"), (3.0, 5.0, "lin"), (E, 0.0, 7.0)]))


def spin_zoom(scene, turns, with_backing=True):
    """A spins away into the distance; B spins in from far away and settles."""
    px, py, pz = pos(d=THICK if with_backing else 0.0)
    ch = {"positionX": px, "positionY": py,
          "positionZ": [lin(0.0, pz), tcb(6.0, r6(pz - 3.0), tension=0.4), ease(13.0, r6(pz - 30.0), 4.0)],
          "bank": [lin(0.0, 0.0), tcb(4.0, turns * 0.15), tcb(13.0, turns * 2 * PI, tension=0.2)]}
    if scene.old:
        ch["pitch"] = [lin(0.0, 0.0), tcb(9.0, 0.4), tcb(13.0, 0.0)]
        ch["bank"] = ch.pop("bank")
    ch.update(scales([lin(0.0, 1.0), lin(10.0, 1.0), herm(13.0, 0.0, -0.3, 0.0), lin(E, 0.0)], scene.old))
    # No bank channel in one key list is lost in the old format: it has bank.
    scene.piece("a", card_parts(-HW, HW, -HH, HH, 1, 0 if with_backing else 2, with_backing), ch)
    if with_backing:
        pxb, pyb, pzb = pos(d=THICK)
        chb = {"positionX": pxb, "positionY": pyb,
               "positionZ": [lin(0.0, r6(pzb - 30.0)), lin(4.0, r6(pzb - 30.0)), tcb(11.0, r6(pzb - 6.0)),
                             ease(E, pzb, 3.0)],
               "bank": [lin(0.0, -turns * 2 * PI), lin(4.0, -turns * 2 * PI), tcb(11.0, -turns * 0.4),
                        tcb(E, 0.0, tension=0.5)],
               "scaleX": [lin(0.0, 0.0), lin(4.0, 0.0), herm(8.0, 1.0, 0.4, 0.0), lin(E, 1.0)],
               "scaleY": [lin(0.0, 0.0), lin(4.0, 0.0), herm(8.0, 1.0, 0.4, 0.0), lin(E, 1.0)],
               "scaleZ": 1.0}

        def parts(start, end):
            return [quad(rect(-HW, HW, -HH, HH, -THICK), 2, (0, 0, -1), end)]
        scene.piece("b", parts, chb)


def slide(scene, dx, dy, with_backing=True):
    """A sinks back and slides off; B slides in from the other side and comes
    forward."""
    px, py, pz = pos(d=THICK if with_backing else 0.0)
    ch = {"positionX": [lin(0.0, px), lin(3.0, px), ease(12.0, r6(px - dx), 5.0)],
          "positionY": [lin(0.0, py), lin(3.0, py), ease(12.0, r6(py - dy), 5.0)],
          "positionZ": [lin(0.0, pz), tcb(4.0, r6(pz - 2.5), tension=0.5), tcb(12.0, r6(pz - 3.5))],
          "heading": [lin(0.0, 0.0), tcb(5.0, 0.1 * (1 if dx > 0 else -1)), tcb(12.0, 0.35 * (1 if dx > 0 else -1))]}
    ch.update(scales(gone_at_end(), scene.old))
    scene.piece("a", card_parts(-HW, HW, -HH, HH, 1, 0 if with_backing else 2, with_backing), ch)
    if with_backing:
        pxb, pyb, pzb = pos(d=THICK)
        chb = {"positionX": [lin(0.0, r6(pxb + dx)), lin(5.0, r6(pxb + dx)), ease(13.0, pxb, 5.0), lin(E, pxb)],
               "positionY": [lin(0.0, r6(pyb + dy)), lin(5.0, r6(pyb + dy)), ease(13.0, pyb, 5.0), lin(E, pyb)],
               "positionZ": [lin(0.0, r6(pzb - 3.5)), lin(9.0, r6(pzb - 3.5)), ease(E, pzb, 4.0)],
               "heading": [lin(0.0, -0.35 * (1 if dx > 0 else -1)), lin(5.0, -0.35 * (1 if dx > 0 else -1)),
                           tcb(12.0, -0.05 * (1 if dx > 0 else -1)), tcb(E, 0.0, tension=0.6)],
               "scaleX": 1.0, "scaleY": 1.0, "scaleZ": 1.0}

        def parts(start, end):
            return [quad(rect(-HW, HW, -HH, HH, -THICK), 2, (0, 0, -1), end)]
        scene.piece("b", parts, chb)


def peel(scene, stagger, with_backing=True, direction=1):
    """Vertical strips peel off from the top, one after another across the
    picture, curling towards the viewer and lifting away."""
    for i in range(10):
        k = i if direction > 0 else 9 - i
        c0 = HW - 0.72 * (k + 1)
        px, py, pz = pos(c0 + 0.36, HH, THICK if with_backing else 0.0)
        t0 = 0.6 + i * stagger
        t1 = min(t0 + 6.5, E - 0.5)
        # Hinged at the top edge: pitch > 0 brings the strip's lower end
        # towards the camera.
        ch = {"positionX": px,
              "positionY": [lin(0.0, py), lin(t0 + 2.0, py), ease(t1, r6(py - 4.0), 3.0)],
              "positionZ": [lin(0.0, pz), lin(t0, pz), tcb(t1, r6(pz + 2.5))],
              "pitch": [lin(0.0, 0.0), lin(t0, 0.0), tcb(t0 + 2.5, 1.3, tension=-0.3, bias=0.4), tcb(t1, 2.9)],
              "heading": [lin(0.0, 0.0), lin(t0, 0.0), tcb(t1, 0.25 * direction)]}
        ch.update(scales([lin(0.0, 1.0), lin(t1 - 1.0, 1.0), herm(t1, 0.0, -0.5, 0.0), lin(E, 0.0)], scene.old))
        scene.piece("p%02d" % i, card_parts(-0.36, 0.36, -2 * HH, 0.0, 1, 0, with_backing), ch)
    if with_backing:
        backing(scene, depth_keys([(0.0, 1.2, "lin"), (2.0, 1.2, "lin"), (E, 0.0, 5.0)]))


def fold(scene, axis, with_backing=True):
    """One half of the picture folds over onto the other, then the folded
    card falls away into the distance."""
    halves = (("f", 1), ("s", -1))
    for label, side in halves:
        if axis == "h":
            w0, w1, h0, h1 = (0.0, HW, -HH, HH) if side > 0 else (-HW, 0.0, -HH, HH)
        else:
            w0, w1, h0, h1 = (-HW, HW, 0.0, HH) if side > 0 else (-HW, HW, -HH, 0.0)
        px, py, pz = pos(d=THICK if with_backing else 0.0)
        # The folding half turns by pi about the centre line, over the top
        # of the other (towards the viewer).
        a = PI if axis == "h" else -PI
        rot = [lin(0.0, 0.0), lin(0.8, 0.0), tcb(4.5, a * 0.55, bias=-0.3), tcb(7.5, a * 0.998, tension=0.5),
               lin(E, a * 0.998)] if label == "f" else 0.0
        ch = {"positionX": px,
              "positionY": [lin(0.0, py), lin(8.0, py), ease(14.0, r6(py + 5.0), 3.0)],
              "positionZ": [lin(0.0, pz), lin(7.5, pz), tcb(10.0, r6(pz - 3.0), tension=0.3),
                            tcb(14.0, r6(pz - 14.0))],
              "heading": rot if axis == "h" else 0.0, "pitch": rot if axis == "p" else 0.0}
        ch.update(scales([lin(0.0, 1.0), lin(12.5, 1.0), herm(14.5, 0.0, -0.4, 0.0), lin(E, 0.0)], scene.old))
        scene.piece(label, card_parts(w0, w1, h0, h1, 1, 0, with_backing), ch)
    if with_backing:
        backing(scene, depth_keys([(0.0, 4.0, "lin"), (6.0, 4.0, "lin"), (E, 0.0, 6.0)]))


def box_opens(scene, depth=6.0):
    """A is the lid of a box that drops open towards the viewer; we move into
    the box, whose far wall carries B."""
    lid_px, lid_py, lid_pz = pos(0.0, -HH, THICK)
    rot = [lin(0.0, 0.0), lin(0.8, 0.0), tcb(4.0, -0.5, tension=-0.3), tcb(9.0, -1.75), tcb(E, -1.9)]
    ch = {"positionX": lid_px, "positionY": lid_py, "positionZ": lid_pz, "pitch": rot}
    ch.update(scales(gone_at_end(), False))
    scene.piece("lid", card_parts(-HW, HW, 0.0, 2 * HH, 1, 0, True), ch)
    # The box: inside walls and the far wall, moving towards the camera
    # until the far wall fills the frame.
    z_start = r6(FZ - THICK)
    z_end = r6(FZ - THICK + depth)
    chb = {"positionX": 0.0, "positionY": 0.0,
           "positionZ": [lin(0.0, z_start), lin(3.0, z_start), tcb(10.0, r6(z_start + depth * 0.6), tension=-0.2),
                         ease(E, z_end, 4.0)],
           "scaleX": 1.0, "scaleY": 1.0, "scaleZ": 1.0}

    def parts(start, end):
        far = quad(rect(-HW, HW, -HH, HH, depth - THICK), 2, (0, 0, -1), end)
        walls = {"box": {"min": [-3.61, -2.89, THICK], "max": [3.61, 2.89, depth],
                         "inside": True,
                         "faces": {"left": {"kind": 0}, "right": {"kind": 0}, "top": {"kind": 0},
                                   "bottom": {"kind": 0}}}}
        return [far, walls]
    scene.piece("box", parts, chb)


# ---- one-clip designs ------------------------------------------------------------

def tumble(scene, sign):
    """The picture tumbles away end over end and shrinks into the distance."""
    px, py, pz = pos()
    ch = {"positionX": [lin(0.0, px), lin(1.0, px), ease(14.0, r6(px + sign * 2.5), 6.0)],
          "positionY": [lin(0.0, py), lin(1.0, py), herm(14.0, r6(py - 1.5), 0.0, -0.2)],
          "positionZ": [lin(0.0, pz), lin(1.0, pz), tcb(7.0, r6(pz - 4.0), tension=-0.2), tcb(14.0, r6(pz - 22.0))],
          "heading": [lin(0.0, 0.0), lin(1.0, 0.0), tcb(8.0, sign * 1.8, continuity=0.2), tcb(14.0, sign * 4.2)],
          "pitch": [lin(0.0, 0.0), lin(1.5, 0.0), tcb(9.0, 1.1), tcb(14.0, 2.6)]}
    if not scene.old:
        ch["bank"] = [lin(0.0, 0.0), tcb(7.0, sign * 0.4), tcb(14.0, sign * 0.9)]
    ch.update(scales([lin(0.0, 1.0), lin(11.0, 1.0), herm(14.5, 0.0, -0.4, 0.0), lin(E, 0.0)], scene.old))
    scene.piece("a", card_parts(-HW, HW, -HH, HH, 1, 2, False), ch)


def flip_away(scene, axis):
    """The picture flips over about its horizontal axis, showing its back,
    and falls away into the distance."""
    px, py, pz = pos()
    ch = {"positionX": px,
          "positionY": [lin(0.0, py), lin(4.0, py), ease(14.0, r6(py + 3.0), 5.0)],
          "positionZ": [lin(0.0, pz), tcb(5.0, r6(pz - 1.5), tension=0.3), tcb(14.0, r6(pz - 18.0))],
          "pitch": [lin(0.0, 0.0), lin(0.8, 0.0), tcb(6.0, 1.6, bias=0.4), tcb(14.0, 3.6)],
          "heading": [lin(0.0, 0.0), tcb(9.0, 0.3), tcb(14.0, 0.1)]}
    ch.update(scales([lin(0.0, 1.0), lin(11.5, 1.0), herm(14.5, 0.0, -0.4, 0.0), lin(E, 0.0)], scene.old))
    scene.piece("a", card_parts(-HW, HW, -HH, HH, 1, 2, False), ch)


def swing(scene, side):
    """The picture swings open like one door hinged at a screen edge."""
    cx = side * HW
    px, py, pz = pos(cx, 0.0)
    a = -side * 1.95
    rot = [lin(0.0, 0.0), lin(0.6, 0.0), tcb(5.0, a * 0.35, tension=-0.3), tcb(11.0, a * 0.9), tcb(E, a, tension=0.6)]
    ch = {"positionX": px, "positionY": py, "positionZ": pz, "heading": rot}
    ch.update(scales(gone_at_end(), scene.old))
    w0, w1 = (-2 * HW, 0.0) if side > 0 else (0.0, 2 * HW)
    scene.piece("a", card_parts(w0, w1, -HH, HH, 1, 0, False), ch)


def strips_fall(scene, axis, stagger):
    """Strips drop away one after another, turning as they fall."""
    n = 10 if axis == "h" else 8
    for i in range(n):
        if axis == "h":
            cx, cy = HW - 0.72 * i - 0.36, 0.0
            w0, w1, h0, h1 = -0.36, 0.36, -HH, HH
        else:
            cx, cy = 0.0, HH - 0.72 * i - 0.36
            w0, w1, h0, h1 = -HW, HW, -0.36, 0.36
        px, py, pz = pos(cx, cy)
        t0 = 0.5 + i * stagger
        t1 = min(t0 + 5.5, E - 0.3)
        fall = 9.0
        if axis == "h":
            drop = {"positionY": [lin(0.0, py), lin(t0, py), ease2(t1, r6(py + fall), 4.0, 0.5), lin(E, r6(py + fall))],
                    "positionX": px}
            spin = {"pitch": [lin(0.0, 0.0), lin(t0, 0.0), tcb(t1, 1.4, bias=0.5)]}
        else:
            drop = {"positionX": [lin(0.0, px), lin(t0, px), ease2(t1, r6(px - fall * 1.3), 4.0, 0.5),
                                  lin(E, r6(px - fall * 1.3))],
                    "positionY": py}
            spin = {"heading": [lin(0.0, 0.0), lin(t0, 0.0), tcb(t1, -1.4, bias=0.5)]}
        ch = {"positionZ": [lin(0.0, pz), lin(t0, pz), tcb(t1, r6(pz + 1.5))]}
        ch.update(drop)
        ch.update(spin)
        ch.update(scales(gone_at_end(), scene.old))
        scene.piece("s%02d" % i, card_parts(w0, w1, h0, h1, 1, 2, False), ch)


def cube_roll(scene, axis, sign):
    """The picture is the face of a box that rolls away over its edge and
    recedes."""
    dz = HH if axis == "p" else HW
    px, py, pz = pos(d=dz)
    rot = [lin(0.0, 0.0), lin(0.8, 0.0), tcb(7.0, sign * 0.9, tension=-0.2), tcb(14.0, sign * 3.3)]
    move_axis = "positionY" if axis == "p" else "positionX"
    base = py if axis == "p" else px
    ch = {"positionX": px, "positionY": py,
          move_axis: [lin(0.0, base), lin(3.0, base), ease(14.0, r6(base + sign * 7.0), 6.0)],
          "positionZ": [lin(0.0, pz), lin(1.0, pz), tcb(8.0, r6(pz - 3.0)), tcb(14.0, r6(pz - 12.0))],
          "heading": rot if axis == "h" else 0.0, "pitch": rot if axis == "p" else 0.0}
    ch.update(scales([lin(0.0, 1.0), lin(12.0, 1.0), herm(15.0, 0.0, -0.3, 0.0), lin(E, 0.0)], scene.old))

    def parts(start, end):
        front = quad(rect(-HW, HW, -HH, HH, -dz), 1, (0, 0, -1), start)
        return [front, {"box": {"min": [-HW, -HH, -dz], "max": [HW, HH, dz],
                                "faces": {"back": {"kind": 0}, "left": {"kind": 0}, "right": {"kind": 0},
                                          "top": {"kind": 0}, "bottom": {"kind": 0}}}}]
    scene.piece("cube", parts, ch)


# ---- the library -------------------------------------------------------------------

def library():
    s = []

    def scene(name, fn, *args, old=False, **kw):
        sc = Scene(name, old)
        fn(sc, *args, **kw)
        s.append(sc)

    # Index k of every library plays the same kind of motion, so that the
    # shared scene names (strings 111 onwards) fit every operator.
    # KVR9: source A on kind 1, B on kind 2.
    scene("kvr9_01", flip, "h", 1, -2.2)
    scene("kvr9_02", flip, "h", -1, -1.6)
    scene("kvr9_03", flip, "p", 1, -2.0)
    scene("kvr9_04", cube, "h", 1)
    scene("kvr9_05", cube, "h", -1)
    scene("kvr9_06", cube, "p", 1)
    scene("kvr9_07", doors, "h", 1.85)
    scene("kvr9_08", doors, "p", 1.85)
    scene("kvr9_09", blinds, "h", 0.9)
    scene("kvr9_10", blinds, "p", 1.1)
    scene("kvr9_11", tiles, 9011)
    scene("kvr9_12", spin_zoom, 1)
    scene("kvr9_13", slide, 9.5, 0.0)
    scene("kvr9_14", peel, 0.7)
    scene("kvr9_15", fold, "h")
    scene("kvr9_16", box_opens)
    scene("kvr9_17", slide, 0.0, 8.0)
    # KVR8: the same kinds; back faces are drawn, so cards are thin boxes.
    scene("kvr8_01", flip, "h", 1, -2.0)
    scene("kvr8_02", flip, "h", -1, -2.6)
    scene("kvr8_03", flip, "p", 1, -2.4)
    scene("kvr8_04", cube, "h", 1)
    scene("kvr8_05", cube, "h", -1)
    scene("kvr8_06", cube, "p", -1)
    scene("kvr8_07", doors, "h", 1.7)
    scene("kvr8_08", doors, "p", 1.7)
    scene("kvr8_09", blinds, "h", 0.6)
    scene("kvr8_10", blinds, "p", 0.8)
    # kvr6: the clip leaves the frame (KVR6, KVR7, KVRBonus).
    scene("kvr6_01", tumble, 1)
    scene("kvr6_02", tumble, -1)
    scene("kvr6_03", flip_away, "p")
    scene("kvr6_04", cube_roll, "h", 1)
    scene("kvr6_05", cube_roll, "h", -1)
    scene("kvr6_06", cube_roll, "p", 1)
    scene("kvr6_07", doors, "h", 1.9, with_backing=False)
    scene("kvr6_08", doors, "p", 1.9, with_backing=False)
    scene("kvr6_09", blinds, "h", 0.8, with_backing=False, close=True)
    scene("kvr6_10", blinds, "p", 1.0, with_backing=False, close=True)
    # kvrx: the clip leaves the frame (KVR10).
    scene("kvrx_01", tumble, 1)
    scene("kvrx_02", tumble, -1)
    scene("kvrx_03", flip_away, "p")
    scene("kvrx_04", cube_roll, "h", 1)
    scene("kvrx_05", cube_roll, "h", -1)
    scene("kvrx_06", cube_roll, "p", -1)
    scene("kvrx_07", swing, 1)
    scene("kvrx_08", doors, "p", 1.8, with_backing=False)
    scene("kvrx_09", strips_fall, "h", 0.8)
    scene("kvrx_10", blinds, "p", 0.9, with_backing=False, close=True)
    scene("kvrx_11", tiles, 1002, with_backing=False, parent_spin=1.2)
    # kvr1: the clip leaves the frame, old format (KVRBonus's second library).
    old = dict(old=True)
    scene("kvr1_01", tumble, 1, **old)
    scene("kvr1_02", swing, -1, **old)
    scene("kvr1_03", tiles, 1103, with_backing=False, **old)
    scene("kvr1_04", strips_fall, "h", 0.6, **old)
    scene("kvr1_05", spin_zoom, 2, with_backing=False, **old)
    scene("kvr1_06", doors, "p", 1.8, with_backing=False, **old)
    scene("kvr1_07", fold, "h", with_backing=False, **old)
    scene("kvr1_08", cube_roll, "h", 1, **old)
    scene("kvr1_09", slide, -10.0, 0.0, with_backing=False, **old)
    scene("kvr1_10", blinds, "p", 0.9, with_backing=False, close=True, **old)
    scene("kvr1_11", peel, 0.6, with_backing=False, direction=-1, **old)
    scene("kvr1_12", fold, "p", with_backing=False, **old)
    scene("kvr1_13", strips_fall, "p", 0.7, **old)
    scene("kvr1_14", cube_roll, "p", -1, **old)
    return s


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "scenes")
    os.makedirs(out, exist_ok=True)
    for f in os.listdir(out):
        if f.endswith(".json"): os.remove(os.path.join(out, f))
    for sc in library():
        sc.write(out)


if __name__ == "__main__":
    main()
