"""What the kvr program offers: the deliverables, their scenes and settings,
read from the text that `kvr list` prints."""
import re
import subprocess
import zlib
from dataclasses import dataclass, field

from . import program


@dataclass
class Scene:
    number: int
    name: str
    file: str
    missing: bool


@dataclass
class Offer:
    name: str
    library: str
    built: bool = True
    two_scenes: bool = False
    scenes: list = field(default_factory=list)
    mirror: list = field(default_factory=list)
    directions: list = field(default_factory=list)  # (word, meaning)
    light: list = field(default_factory=list)
    light_position: list = field(default_factory=list)
    object_colour: bool = False
    background: bool = False
    quality: list = field(default_factory=list)


class CatalogueError(RuntimeError):
    pass


_OFFER = re.compile(r"^(\S+)  (.*?)(  \(not built\))?$")
_SCENES = re.compile(r"^  scenes \(--scene(, --scene2)?\):$")
_SCENE = re.compile(r"^\s+(\d+)  (.+?)\s+(\S+)(  \(missing\))?$")
_MIRROR = re.compile(r"^\s+--mirror(?:, --mirror2)?\s+(.+)$")
_DIRECTION = re.compile(r"^\s+--direction (\S+)\s+(.*)$")
_LIGHT = re.compile(r"^\s+--light\s{2,}(.+)$")
_LIGHT_POSITION = re.compile(r"^\s+--light-position\s+(.+)$")
_QUALITY = re.compile(r"^\s+--quality\s+(.+?)(?: \(default [^)]*\))?$")


def _words(text):
    return [w.strip() for w in text.split(",") if w.strip()]


def parse(text):
    """The offers in `kvr list` output, in its order. Raises CatalogueError
    when the text holds none (another program, or a format it no longer
    has)."""
    offers = []
    current = None
    in_scenes = False
    for line in text.splitlines():
        if not line.strip() or line.startswith("colours:"):
            continue
        if not line.startswith(" "):
            match = _OFFER.match(line)
            if not match:
                raise CatalogueError("unexpected line in 'kvr list' output: " + line)
            current = Offer(name=match.group(1), library=match.group(2), built=match.group(3) is None)
            offers.append(current)
            in_scenes = False
            continue
        if current is None:
            raise CatalogueError("'kvr list' output starts with an indented line: " + line)
        match = _SCENES.match(line)
        if match:
            current.two_scenes = match.group(1) is not None
            in_scenes = True
            continue
        if line.startswith("  ") and not line.startswith("   "):
            in_scenes = False  # "  settings:", "  presets: ..."
            continue
        if in_scenes:
            match = _SCENE.match(line)
            if not match:
                raise CatalogueError("unreadable scene line in 'kvr list' output: " + line)
            current.scenes.append(Scene(int(match.group(1)), match.group(2).strip(), match.group(3),
                                        match.group(4) is not None))
            continue
        for pattern, name in ((_MIRROR, "mirror"), (_LIGHT_POSITION, "light_position"),
                              (_LIGHT, "light"), (_QUALITY, "quality")):
            match = pattern.match(line)
            if match:
                setattr(current, name, _words(match.group(1)))
                break
        else:
            match = _DIRECTION.match(line)
            if match:
                current.directions.append((match.group(1), match.group(2).strip()))
            elif line.strip().startswith("--object-colour"):
                current.object_colour = True
            elif line.strip().startswith("--background COLOUR"):
                current.background = True
    if not offers:
        raise CatalogueError("'kvr list' printed no deliverables")
    for offer in offers:
        if not offer.scenes:
            raise CatalogueError("'kvr list' shows no scenes for " + offer.name)
    return offers


_cache = {}


def offers(kvr=None):
    """The parsed `kvr list` of the configured program, read once per
    program path; raises program.ProgramError or CatalogueError."""
    path = kvr or program.kvr_path()
    if path not in _cache:
        try:
            done = subprocess.run([path, "list"], capture_output=True, text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise program.ProgramError("could not run '%s list': %s" % (path, error)) from error
        if done.returncode != 0:
            raise program.ProgramError("'%s list' failed (exit status %d): %s"
                                       % (path, done.returncode, done.stderr.strip()))
        _cache[path] = parse(done.stdout)
    return _cache[path]


def forget():
    _cache.clear()


def find(name, kvr=None):
    for offer in offers(kvr):
        if offer.name == name:
            return offer
    return None


def stable_value(word):
    """An enum value for a word that stays the same across sessions and
    catalogues (Blender stores an enum's number, not its name)."""
    return zlib.crc32(word.encode()) & 0x3FFFFFFF or 1
