"""Shared pieces of the real-host tests: a private home holding only the built bundles, processes that are
stopped by their PID when the test ends (only the ones the test started), a private X server, WAV files and the
onsets of clicks. Standard library only."""

import array
import ctypes
import ctypes.util
import datetime
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree

LV2_URI = "http://tavrel-audio.example.org/plugins/brimvale"


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def log(message):
    print(message, flush=True)


class HostSession:
    """A temporary folder with a home of its own, the processes started in it and how to stop them."""

    def __init__(self, name, lv2_bundle=None, vst3_bundle=None):
        self.root = tempfile.mkdtemp(prefix="brimvale-%s-" % name)
        self.home = os.path.join(self.root, "home")
        self.processes = []
        os.makedirs(self.home)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("LV2_", "VST3_", "JACK_", "XDG_", "DISPLAY", "XAUTHORITY"))}
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            # No accessibility bus or D-Bus session for GTK hosts to wait for.
            "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        })
        if lv2_bundle:
            lv2_folder = os.path.join(self.home, ".lv2")
            shutil.copytree(lv2_bundle, os.path.join(lv2_folder, os.path.basename(lv2_bundle.rstrip("/"))))
            self.env["LV2_PATH"] = lv2_folder
        if vst3_bundle:
            shutil.copytree(vst3_bundle, os.path.join(self.home, ".vst3", os.path.basename(vst3_bundle.rstrip("/"))))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, command, log_name, **options):
        """Starts a process in its own process group; its output goes to LOG_NAME and its errors to
        LOG_NAME.err in the session folder (apart, so that neither cuts into the other's lines)."""
        process = subprocess.Popen(command, env=self.env, stdout=open(self.path(log_name), "wb"),
                                   stderr=open(self.path(log_name + ".err"), "wb"), stdin=subprocess.DEVNULL,
                                   start_new_session=True, **options)
        process.log_name = log_name
        self.processes.append(process)
        return process

    def run(self, command, log_name, timeout):
        """Runs a process to its end; returns its exit status."""
        process = self.start(command, log_name)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop(process)
            raise TestFailure("%s did not finish within %d s (see %s)" % (command[0], timeout, log_name))

    def read_log(self, log_name, errors=False):
        with open(self.path(log_name + (".err" if errors else "")), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, process, grace=10):
        """Asks a process (and its group) to end, then kills what is left; only processes started here."""
        if process.poll() is None:
            for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 10)):
                try:
                    os.killpg(process.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    process.wait(timeout=wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
        if process in self.processes:
            self.processes.remove(process)

    def start_x_server(self):
        """A private X server (Xvfb picks a free display): the plug-ins and GUI hosts attach to it and to no
        one else's, since JUCE falls back to display :0 when DISPLAY is unset."""
        read_end, write_end = os.pipe()
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                    "-nolisten", "tcp"], env=self.env, pass_fds=(write_end,),
                                   stdout=open(self.path("xvfb.log"), "wb"), stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        process.log_name = "xvfb.log"
        self.processes.append(process)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            display = f.readline().strip()
        check(display, "Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        return process

    def close(self, keep):
        for process in reversed(list(self.processes)):
            self.stop(process)
        if keep:
            log("host session kept in %s" % self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def main(test, name, **session_options):
    """Runs test(session) and prints one closing line; keeps the session folder when it fails."""
    session = HostSession(name, **session_options)
    ok = False
    try:
        test(session)
        ok = True
    except TestFailure as failure:
        log("FAIL: %s" % failure)
    finally:
        session.close(keep=not ok)
    log("%s: %d passed, %d failed" % (name, 1 if ok else 0, 0 if ok else 1))
    sys.exit(0 if ok else 1)


def wait_until(condition, timeout, what, interval=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(interval)
    raise TestFailure("timed out after %d s waiting for %s" % (timeout, what))


def jack_ports():
    """The running JACK server's ports as jack_lsp lists them, or None when it has none to ask or jack_lsp does not
    answer within 10 s: libjack can hang now and then as a client closes on a loaded machine, and a caller that
    polls asks again."""
    try:
        listed = subprocess.run(["jack_lsp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    return listed.stdout.decode(errors="replace").split() if listed.returncode == 0 else None


# --- WAV files -------------------------------------------------------------------------------------------------

def read_wav(path):
    """Returns (sample rate, [channel arrays of floats]) for PCM 16/24/32-bit and 32-bit float files."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "%s is not a WAV file" % path)
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    check(fmt is not None and samples is not None, "%s has no format or data" % path)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        values = array.array("f", samples[:len(samples) // 4 * 4])
    elif tag == 1 and bits in (16, 32):
        values = array.array("h" if bits == 16 else "i", samples[:len(samples) // (bits // 8) * (bits // 8)])
        scale = 1.0 / (1 << (bits - 1))
        values = array.array("f", (v * scale for v in values))
    elif tag == 1 and bits == 24:
        count = len(samples) // 3
        values = array.array("f", (int.from_bytes(samples[3 * i:3 * i + 3], "little", signed=True) / 8388608.0
                                   for i in range(count)))
    else:
        raise TestFailure("%s: unsupported WAV format %d/%d bits" % (path, tag, bits))
    return rate, [values[c::channels] for c in range(channels)]


def write_wav_float(path, rate, channels):
    """Writes 32-bit float samples, one sequence per channel, all of the same length."""
    frames = len(channels[0])
    interleaved = array.array("f", [0.0]) * (frames * len(channels))
    for c, channel in enumerate(channels):
        interleaved[c::len(channels)] = array.array("f", channel)
    body = interleaved.tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 3, len(channels),
                         rate, rate * 4 * len(channels), 4 * len(channels), 32, b"data", len(body))
    with open(path, "wb") as f:
        f.write(header + body)


def noise_burst(length, start, burst_length, seed):
    """Two channels of silence with a burst of uniform noise (-0.5 to 0.5, other noise on each side)."""
    generator = random.Random(seed)
    channels = []
    for _ in range(2):
        samples = array.array("f", [0.0]) * length
        for i in range(start, start + burst_length):
            samples[i] = generator.uniform(-0.5, 0.5)
        channels.append(samples)
    return channels


def onsets(samples, threshold, gap):
    """Indices where the signal first exceeds the threshold after at least `gap` samples below it."""
    found, quiet = [], gap
    for index, value in enumerate(samples):
        if abs(value) > threshold:
            if quiet >= gap:
                found.append(index)
            quiet = 0
        else:
            quiet += 1
    return found


def rms(samples):
    return (sum(v * v for v in samples) / max(1, len(samples))) ** 0.5


def peak(samples):
    return max((abs(v) for v in samples), default=0.0)


# --- JACK ------------------------------------------------------------------------------------------------------

class JackXrunCounter:
    """A JACK client of this process that counts the server's xruns (libjack through ctypes)."""

    CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)

    def __init__(self, name):
        library = ctypes.util.find_library("jack") or "libjack.so.0"
        self.jack = ctypes.CDLL(library)
        self.jack.jack_client_open.restype = ctypes.c_void_p
        self.jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
        self.jack.jack_set_xrun_callback.argtypes = [ctypes.c_void_p, self.CALLBACK, ctypes.c_void_p]
        self.jack.jack_activate.argtypes = [ctypes.c_void_p]
        self.jack.jack_deactivate.argtypes = [ctypes.c_void_p]
        self.jack.jack_client_close.argtypes = [ctypes.c_void_p]
        status = ctypes.c_int(0)
        # JackNoStartServer = 0x01
        self.client = self.jack.jack_client_open(name.encode(), 0x01, ctypes.byref(status))
        check(self.client, "could not open a JACK client (status %d)" % status.value)
        self.count = 0
        self.callback = self.CALLBACK(self._xrun)
        self.jack.jack_set_xrun_callback(self.client, self.callback, None)
        check(self.jack.jack_activate(self.client) == 0, "could not activate the JACK client")

    def _xrun(self, _):
        self.count += 1
        return 0

    def close(self):
        if self.client:
            self.jack.jack_deactivate(self.client)
            self.jack.jack_client_close(self.client)
            self.client = None


def module_date_time(path):
    """The file time as Audacity records a module it has seen (local time, ISO)."""
    return datetime.datetime.fromtimestamp(os.path.getmtime(path)).strftime("%Y-%m-%dT%H:%M:%S")


def factory_presets(folder):
    """The factory presets the build wrote, by name: each parameter ID with its normalised value."""
    presets = {}
    for file_name in sorted(os.listdir(folder)):
        if not file_name.endswith(".tvp"):
            continue
        with open(os.path.join(folder, file_name)) as f:
            lines = f.read().split("\n")
        check(lines[0] == "Brimvale", "%s is not a preset file" % file_name)
        count = int(lines[1])
        presets[file_name[:-len(".tvp")]] = {lines[2 + 2 * i]: float(lines[3 + 2 * i]) for i in range(count)}
    check(presets, "no factory presets in " + folder)
    return presets


def parameter_ranges(render_program):
    """Each parameter's range (start, end) as the renderer lists it."""
    listed = subprocess.run([render_program, "--list-parameters"], stdout=subprocess.PIPE, check=True,
                            timeout=60).stdout.decode()
    return {m.group(1): (float(m.group(2)), float(m.group(3)))
            for m in re.finditer(r"^(\w+)\s+(-?[\d.]+) to (-?[\d.]+)", listed, re.MULTILINE)}


def juce_memory_block(text):
    """The bytes of a JUCE MemoryBlock written with toBase64Encoding ("<size>." then six bits a character, the
    lowest bits first), as the LV2 wrapper stores the plug-in's state."""
    size_text, _, digits = text.partition(".")
    size = int(size_text)
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    data = bytearray(size)
    bit = 0
    for character in digits:
        value = alphabet.index(character)
        for i in range(6):
            if bit < 8 * size and (value >> i) & 1:
                data[bit // 8] |= 1 << (bit % 8)
            bit += 1
    return bytes(data)


def lv2_saved_state(document):
    """The preset name and the parameter values (by ID, in their own units) in the plug-in's state inside an
    LV2 host's state file."""
    found = re.search(re.escape(LV2_URI) + r':StateString> "([^"]+)"', document)
    check(found, "no plug-in state in the host's state file")
    blob = juce_memory_block(found.group(1))
    check(blob[:4] == b"VC2!", "the plug-in's state is not an XML blob")
    length = struct.unpack("<I", blob[4:8])[0]
    root = xml.etree.ElementTree.fromstring(blob[8:8 + length].decode("utf-8"))
    return root.get("PRESET_NAME"), {p.get("id"): float(p.get("value")) for p in root if p.get("id")}


# Parameters whose range is linear, so that a preset file's normalised value gives the value in its own units.
LINEAR_PARAMETERS = ("MIX_ID", "TAIL_ID", "PREDELAY_ID")


def preset_values_in_units(preset, ranges):
    """The values of LINEAR_PARAMETERS a preset file sets, in the parameters' own units."""
    return {key: ranges[key][0] + preset[key] * (ranges[key][1] - ranges[key][0]) for key in LINEAR_PARAMETERS}
