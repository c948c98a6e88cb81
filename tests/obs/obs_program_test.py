#!/usr/bin/python3
"""OBS Studio itself with the KVR9 transition, driven through obs-websocket.

OBS runs under Xvfb (its own display on an abstract socket, a HOME and
TMPDIR of its own, Mesa's software OpenGL) with the plug-in installed as a
user plug-in there by cmake --install. Through obs-websocket the test makes
two scenes of one picture each, chooses "KVR9 3-D transition" (in the scene
collection, "Keep pace" off so that every frame is a full field), starts a
lossless recording, switches from scene A to scene B, stops the recording;
then every frame of the recording must be scene A, scene B, or a field of
the transition as `kvr render --frames 1001` renders it of the same
pictures, and the fields must run forwards from A to B; each scene also
plays a tone, and the recording's sound must cross-fade from A's to B's
over the transition. Not byte for byte:
OBS's lossless recording is UtVideo, whose YCbCr 4:4:4 is limited range
(BT.709), so OBS's full-range RGB goes to 219 steps of luma and back
(about 48 dB on these pictures); the frames must be within 40 dB (PSNR).

usage: obs_program_test.py BUILD_DIR KVR FFMPEG XVFB HXHOME PLUGIN_DIR
"""
import base64
import hashlib
import json
import os
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import numpy
import websocket

WIDTH, HEIGHT = 320, 180
DEADLINE = time.monotonic() + 240


def remaining():
    left = DEADLINE - time.monotonic()
    if left <= 0:
        raise TimeoutError("the test's deadline passed")
    return left


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, timeout=min(120, remaining()), **kw)


def read_rgb(path, options=()):
    """Every picture of `path` (a file, or a numbered pattern) in one FFmpeg run."""
    raw = run([FFMPEG, "-v", "error", "-i", path, *options, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]).stdout
    return numpy.frombuffer(raw, numpy.uint8).reshape(-1, HEIGHT, WIDTH, 3).astype(numpy.float64)


def psnr(x, y):
    mse = numpy.mean((x - y) ** 2)
    return 99.0 if mse == 0 else 10 * numpy.log10(255.0 ** 2 / mse)


class Obs:
    """obs-websocket 5: Identify (with the password's answer to the
    server's challenge), then requests answered in order."""

    def __init__(self, port, password, process):
        until = time.monotonic() + min(90, remaining())
        while True:
            try:
                self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}", timeout=10)
                break
            except OSError:
                if process.poll() is not None:
                    raise RuntimeError(f"OBS ended with {process.returncode} before its WebSocket server answered")
                if time.monotonic() > until:
                    raise TimeoutError("OBS's WebSocket server did not answer within 90 s")
                time.sleep(0.5)
        hello = json.loads(self.ws.recv())
        assert hello["op"] == 0, hello
        identify = {"rpcVersion": 1, "eventSubscriptions": 0}
        challenge = hello["d"].get("authentication")
        if challenge:
            def digest(text):
                return base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()
            identify["authentication"] = digest(digest(password + challenge["salt"]) + challenge["challenge"])
        self.ws.send(json.dumps({"op": 1, "d": identify}))
        assert json.loads(self.ws.recv())["op"] == 2
        self.count = 0

    def request(self, kind, **data):
        self.count += 1
        rid = str(self.count)
        self.ws.send(json.dumps({"op": 6, "d": {"requestType": kind, "requestId": rid, "requestData": data}}))
        while True:
            message = json.loads(self.ws.recv())
            if message["op"] == 7 and message["d"]["requestId"] == rid:
                status = message["d"]["requestStatus"]
                if not status["result"]:
                    raise RuntimeError(f"{kind}: {status}")
                return message["d"].get("responseData", {})


TONE_A, TONE_B = 440, 1000  # Hz: scene A's sound and scene B's


def wait_until_shown(client, scene, picture, work, seconds=60):
    """Until OBS draws `scene` as `picture`: its image source is read and
    uploaded after the request that made it, later on a loaded machine, and
    a recording started before that begins with other pictures."""
    shot = os.path.join(work, "shown.png")
    deadline = time.monotonic() + seconds
    while True:
        data = client.request("GetSourceScreenshot", sourceName=scene, imageFormat="png", imageWidth=WIDTH,
                              imageHeight=HEIGHT)["imageData"]
        with open(shot, "wb") as f:
            f.write(base64.b64decode(data.split(",", 1)[1]))
        quality = psnr(read_rgb(shot)[0], picture)
        if quality >= 40:
            return
        assert time.monotonic() < deadline, f"OBS did not show scene {scene} in {seconds} s ({quality:.1f} dB)"
        time.sleep(0.2)


def check_sound(recording, first, last):
    """OBS's own cross-fade: over the transition's frames `first` .. `last`
    scene A's tone fades out and scene B's in, each at half its level in
    the middle; before it only A sounds, after it only B."""
    raw = run([FFMPEG, "-v", "error", "-i", recording, "-map", "0:a:0", "-ac", "1", "-ar", "48000",
               "-f", "f32le", "-"]).stdout
    sound = numpy.frombuffer(raw, numpy.float32).astype(numpy.float64)
    window = 48000 // 30  # one video frame

    def level(frame, tone):
        start = int(frame * window)
        piece = sound[start:start + window]
        assert len(piece) == window, f"the recording's sound ends before frame {frame}"
        t = numpy.arange(window) / 48000.0
        return 2 * abs(numpy.mean(piece * numpy.exp(-2j * numpy.pi * tone * t)))

    full_a = numpy.median([level(f, TONE_A) for f in range(max(0, first - 15), first - 5)])
    full_b = numpy.median([level(f, TONE_B) for f in range(last + 5, last + 15)])
    assert full_a > 0.05 and full_b > 0.05, f"no sound recorded ({full_a:.3f}, {full_b:.3f})"
    before_b = max(level(f, TONE_B) for f in range(max(0, first - 15), first - 5))
    after_a = max(level(f, TONE_A) for f in range(last + 5, last + 15))
    assert before_b < 0.05 * full_b, "scene B sounds before the transition"
    assert after_a < 0.05 * full_a, "scene A sounds after the transition"
    middle = (first + last) / 2
    mid_a = numpy.mean([level(middle + d, TONE_A) for d in (-1, 0, 1)]) / full_a
    mid_b = numpy.mean([level(middle + d, TONE_B) for d in (-1, 0, 1)]) / full_b
    print(f"sound in the middle of the transition: A at {mid_a:.2f}, B at {mid_b:.2f} of their levels")
    assert 0.2 < mid_a < 0.8 and 0.2 < mid_b < 0.8, (mid_a, mid_b)


def start_xvfb():
    """Xvfb on a free display, answering on its abstract socket. Two Xvfb
    started at once (other tests, other users) may both report the same
    display, and one then ends: that one is started again, up to three
    times."""
    for _ in range(3):
        display_r, display_w = os.pipe()
        xvfb = subprocess.Popen([XVFB, "-displayfd", str(display_w), "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-nolisten", "unix"], pass_fds=(display_w,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(display_w)
        number = b""
        until = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < until and xvfb.poll() is None:
            ready, _, _ = select.select([display_r], [], [], 0.5)
            if ready:
                chunk = os.read(display_r, 64)
                if not chunk:
                    break
                number += chunk
        os.close(display_r)
        if number.strip():
            time.sleep(0.5)
            with socket.socket(socket.AF_UNIX) as probe:
                try:
                    probe.connect("\0/tmp/.X11-unix/X" + number.decode().strip())
                    if xvfb.poll() is None:
                        return xvfb, ":" + number.decode().strip()
                except OSError:
                    pass
        if xvfb.poll() is None:
            os.killpg(xvfb.pid, signal.SIGKILL)
        xvfb.wait()
    raise RuntimeError("Xvfb did not start")


def configure(home, work, port, password):
    config = os.path.join(home, ".config", "obs-studio")
    os.makedirs(os.path.join(config, "basic", "scenes"))
    os.makedirs(os.path.join(config, "basic", "profiles", "Untitled"))
    with open(os.path.join(config, "global.ini"), "w") as f:
        f.write("[General]\nFirstRun=true\nPre19Defaults=false\nPre21Defaults=false\n"
                "Pre23Defaults=false\nPre24.1Defaults=false\n\n"
                "[Basic]\nProfile=Untitled\nProfileDir=Untitled\nSceneCollection=Untitled\n"
                "SceneCollectionFile=Untitled\n\n"
                f"[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort={port}\n"
                f"AlertsEnabled=false\nAuthRequired=true\nServerPassword={password}\n")
    with open(os.path.join(config, "basic", "profiles", "Untitled", "basic.ini"), "w") as f:
        f.write("[General]\nName=Untitled\n\n"
                f"[Video]\nBaseCX={WIDTH}\nBaseCY={HEIGHT}\nOutputCX={WIDTH}\nOutputCY={HEIGHT}\n"
                "FPSType=0\nFPSCommon=30\nColorFormat=I444\nColorSpace=709\nColorRange=Full\n\n"
                f"[Output]\nMode=Simple\n\n[SimpleOutput]\nFilePath={work}/recordings\n"
                "RecQuality=Lossless\nRecFormat=mkv\n")
    os.makedirs(os.path.join(work, "recordings"))
    collection = {
        "name": "Untitled", "current_scene": "", "current_program_scene": "",
        "current_transition": "KVR9 3-D transition", "transition_duration": 1000,
        "scene_order": [], "sources": [],
        "transitions": [{"id": "kvr_kvr9_transition", "name": "KVR9 3-D transition",
                         "settings": {"keep_pace": False}}],
    }
    with open(os.path.join(config, "basic", "scenes", "Untitled.json"), "w") as f:
        json.dump(collection, f)


def main():
    work = tempfile.mkdtemp(prefix="kvrobsprogram-")
    started = []
    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(work, "tmp"))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": os.path.join(work, "tmp")}
        run(["cmake", "-DKVR_OBS_INSTALL_AS=user", "-P", "cmake_install.cmake"],
            cwd=os.path.join(BUILD, "integrations", "obs"), env=env)
        # OBS's WebSocket server listens on every interface: a password of
        # its own for the test.
        port = free_port()
        password = secrets.token_hex(16)
        configure(home, work, port, password)

        pictures, tones = {}, {}
        for name, source, tone in (("a", "testsrc", TONE_A), ("b", "smptebars", TONE_B)):
            pictures[name] = os.path.join(work, name + ".png")
            run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", f"{source}=s={WIDTH}x{HEIGHT}", "-frames:v", "1",
                 "-pix_fmt", "rgb24", pictures[name]])
            tones[name] = os.path.join(work, name + ".wav")
            run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=48000:duration=30",
                 "-ac", "2", tones[name]])

        xvfb, display = start_xvfb()
        started.append(xvfb)

        obs_log = open(os.path.join(work, "obs.log"), "w")
        obs = subprocess.Popen(["obs", "--disable-shutdown-check", "--disable-updater"],
                               env=dict(env, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", QT_QPA_PLATFORM="xcb",
                                        DBUS_SESSION_BUS_ADDRESS="disabled:"),
                               stdout=obs_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               start_new_session=True, cwd=work)
        started.append(obs)
        client = Obs(port, password, obs)
        for scene, picture in (("A", pictures["a"]), ("B", pictures["b"])):
            client.request("CreateScene", sceneName=scene)
            client.request("CreateInput", sceneName=scene, inputName=scene + " picture", inputKind="image_source",
                           inputSettings={"file": picture}, sceneItemEnabled=True)
            client.request("CreateInput", sceneName=scene, inputName=scene + " tone", inputKind="ffmpeg_source",
                           inputSettings={"local_file": tones[scene.lower()], "is_local_file": True,
                                          "looping": True}, sceneItemEnabled=True)
        # Scene A on the program output at once (a cut from OBS's empty
        # first scene), both pictures drawn, then the transition chosen.
        client.request("SetCurrentSceneTransition", transitionName="Cut")
        client.request("SetCurrentProgramScene", sceneName="A")
        wait_until_shown(client, "A", read_rgb(pictures["a"])[0], work)
        wait_until_shown(client, "B", read_rgb(pictures["b"])[0], work)
        client.request("SetCurrentSceneTransition", transitionName="KVR9 3-D transition")
        client.request("SetCurrentSceneTransitionDuration", transitionDuration=1000)
        time.sleep(1)
        client.request("StartRecord")
        time.sleep(1.5)
        client.request("SetCurrentProgramScene", sceneName="B")
        time.sleep(2.5)
        recording = client.request("StopRecord")["outputPath"]
        time.sleep(1)
        obs_log.flush()

        # The recording's frames, and what they should be.
        frames = read_rgb(recording, ["-vf", "scale=in_color_matrix=bt709:in_range=limited:"
                                      "flags=accurate_rnd+full_chroma_int,format=rgb24"])
        a, b = read_rgb(pictures["a"])[0], read_rgb(pictures["b"])[0]
        env_kvr = dict(env, HXHOME=HXHOME, KVR_PLUGIN_DIR=PLUGIN_DIR)
        fields_dir = os.path.join(work, "fields")
        run([KVR, "render", pictures["a"], pictures["b"], "-d", "KVR9", "--frames", "1001",
             "--size", f"{WIDTH}x{HEIGHT}", "-o", fields_dir + "/"], env=env_kvr)
        fields = read_rgb(os.path.join(fields_dir, "out_%04d.png"))
        assert len(fields) == 1001, len(fields)
        small = fields[:, ::4, ::4, :]

        kinds = []
        for index, frame in enumerate(frames):
            if psnr(frame, a) >= 40:
                kinds.append("A")
                continue
            if psnr(frame, b) >= 40:
                kinds.append("B")
                continue
            errors = numpy.mean((small - frame[::4, ::4, :]) ** 2, axis=(1, 2, 3))
            best = int(numpy.argmin(errors))
            quality = psnr(frame, fields[best])
            assert quality >= 40, f"frame {index + 1} is no field of the transition (best: field {best}, {quality:.1f} dB)"
            kinds.append(best)
        print("recorded:", " ".join(str(k) for k in kinds))
        middle = [k for k in kinds if isinstance(k, int)]
        assert kinds[0] == "A" and kinds[-1] == "B", kinds
        assert len(middle) >= 10, f"only {len(middle)} frames of the transition were recorded"
        assert middle == sorted(middle), "the fields do not run forwards"
        assert "A" not in kinds[kinds.index(middle[0]):] and "B" not in kinds[:kinds.index(middle[-1])], kinds
        assert middle[-1] - middle[0] >= 500, "the transition did not run through"
        check_sound(recording, kinds.index(middle[0]), len(kinds) - 1 - kinds[::-1].index(middle[-1]))
        with open(os.path.join(work, "obs.log")) as f:
            log = f.read()
        assert "[kvr] KVR9 transition" in log, "OBS's log has no line of the transition"
        print(next(line for line in log.splitlines() if "[kvr] KVR9 transition" in line))
        print(f"{len(frames)} frames: {kinds.count('A')} of A, {len(middle)} of the transition, {kinds.count('B')} of B")
    except BaseException:
        log = os.path.join(work, "obs.log")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                print("OBS's log ends:\n" + "".join(f.readlines()[-40:]), file=sys.stderr)
        raise
    finally:
        for process in reversed(started):
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if os.environ.get("KVR_TEST_KEEP"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    BUILD, KVR, FFMPEG, XVFB, HXHOME, PLUGIN_DIR = sys.argv[1:7]
    main()
    print("1 passed, 0 failed")
