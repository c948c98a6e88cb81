"""Where the kvr program is: the add-on's preference, else `kvr` on PATH."""
import os
import shutil

import bpy


class ProgramError(RuntimeError):
    pass


def _preferences():
    addon = bpy.context.preferences.addons.get(__package__)
    return addon.preferences if addon else None


def kvr_path():
    prefs = _preferences()
    configured = os.path.abspath(bpy.path.abspath(prefs.kvr_path)) if prefs and prefs.kvr_path else ""
    if configured:
        if not (os.path.isfile(configured) and os.access(configured, os.X_OK)):
            raise ProgramError("the kvr program set in the add-on's preferences is not an "
                               "executable file: " + configured)
        return configured
    found = shutil.which("kvr")
    if not found:
        raise ProgramError("kvr is not on PATH: install it (cmake --install) or set its path "
                           "in the add-on's preferences")
    return found


def auto_standard():
    prefs = _preferences()
    return prefs.auto_standard if prefs else True
