#!/usr/bin/env python3
"""Brimvale in Audacity 3.2.4 (Debian's build hosts LV2), driven through its scripting pipe on a private X
server: Audacity's first scan accepts Brimvale (Enabled and Valid in its plug-in registry), and applying it to a
selected stereo track succeeds and gives the dry half of the input in time (Audacity compensates the latency)
with the reverb on top.
The pipes' names are fixed per user, so no other Audacity with scripting may run at the same time.
Usage: audacity_test.py LV2_BUNDLE"""

import errno
import os
import select
import shutil
import sys
import time

import hostlib
from hostlib import check, log

RATE = 48000
MODULE = "/usr/lib/audacity/modules/mod-script-pipe.so"
PIPE_TO = "/tmp/audacity_script_pipe.to.%d" % os.getuid()
PIPE_FROM = "/tmp/audacity_script_pipe.from.%d" % os.getuid()
# Audacity renders faster than real time without telling the plug-in (its free-wheeling port stays 0), right after
# preparing it; the impulse response is ready before the first block, so the burst starts with the file.
LENGTH, BURST_START, BURST_LENGTH = 4 * RATE, 0, int(0.3 * RATE)


def pipes_in_use():
    """Whether any process has the scripting pipes open."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) in (PIPE_TO, PIPE_FROM):
                    return True
        except OSError:
            continue
    return False


class ScriptPipe:
    def __init__(self, timeout):
        end = time.monotonic() + timeout
        while True:
            try:
                self.to = os.open(PIPE_TO, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as error:
                check(error.errno in (errno.ENXIO, errno.ENOENT) and time.monotonic() < end,
                      "Audacity's scripting pipe does not open (%s)" % error)
                time.sleep(0.2)
        os.set_blocking(self.to, True)
        self.source = os.open(PIPE_FROM, os.O_RDONLY | os.O_NONBLOCK)
        self.pending = b""

    def command(self, text, timeout=120):
        os.write(self.to, (text + "\n").encode())
        end = time.monotonic() + timeout
        while b"BatchCommand finished:" not in self.pending or not self.pending.endswith(b"\n\n"):
            remaining = end - time.monotonic()
            check(remaining > 0, "Audacity did not answer %r within %d s" % (text, timeout))
            ready, _, _ = select.select([self.source], [], [], remaining)
            if ready:
                chunk = os.read(self.source, 65536)
                if not chunk:
                    time.sleep(0.05)
                self.pending += chunk
        answer, self.pending = self.pending.decode("utf-8", "replace"), b""
        result = answer.strip().splitlines()[-1]
        log("%s -> %s" % (text, result))
        return answer, result

    def close(self):
        os.close(self.to)
        os.close(self.source)


def remove_pipes():
    """Audacity leaves its pipes behind when it ends; they are removed once no one has them open."""
    if not pipes_in_use():
        for name in (PIPE_TO, PIPE_FROM):
            if os.path.exists(name):
                os.remove(name)


def registry_entry(session):
    path = os.path.join(session.home, ".config", "audacity", "pluginregistry.cfg")
    if not os.path.exists(path):
        return None
    with open(path, errors="replace") as f:
        sections = f.read().split("\n[")
    for section in sections:
        if "Path=%s\n" % hostlib.LV2_URI in section:
            return dict(line.split("=", 1) for line in section.splitlines()[1:] if "=" in line)
    return None


def test(session):
    check(not pipes_in_use(), "another Audacity holds the scripting pipes; this test needs them")
    remove_pipes()

    config = os.path.join(session.home, ".config", "audacity")
    os.makedirs(config)
    os.makedirs(session.path("audacity-temp"))
    with open(os.path.join(config, "audacity.cfg"), "w") as f:
        f.write("PrefsVersion=1.1.1r1\n[Version]\nMajor=3\nMinor=2\nMicro=4\n[GUI]\nShowSplashScreen=0\n"
                "[Directories]\nTempDir=%s\n[Module]\nmod-script-pipe=1\n[ModulePath]\nmod-script-pipe=%s\n"
                "[ModuleDateTime]\nmod-script-pipe=%s\n" %
                (session.path("audacity-temp"), MODULE, hostlib.module_date_time(MODULE)))

    session.start_x_server()
    # The first start scans the plug-ins; its scripting pipe never answers, so the commands go to a second one.
    first = session.start(["audacity"], "audacity-scan.log")
    try:
        hostlib.wait_until(lambda: registry_entry(session) is not None and
                           os.listdir(session.path("audacity-temp")), 120, "Audacity's first scan")
        time.sleep(1)
    finally:
        session.stop(first)
        remove_pipes()
    entry = registry_entry(session)
    log("Audacity's first scan: Brimvale Enabled=%s Valid=%s" % (entry.get("Enabled"), entry.get("Valid")))
    check(entry.get("Enabled") == "1" and entry.get("Valid") == "1", "Audacity does not accept Brimvale")
    shutil.rmtree(session.path("audacity-temp"))
    os.makedirs(session.path("audacity-temp"))

    audacity = session.start(["audacity"], "audacity.log")
    try:
        # A command sent before the first project window exists is never answered; the window's project
        # keeps its unsaved data in the temporary folder.
        hostlib.wait_until(lambda: os.listdir(session.path("audacity-temp")), 120, "Audacity's first project")
        time.sleep(1)
        hostlib.wait_until(lambda: os.path.exists(PIPE_TO) and os.path.exists(PIPE_FROM), 60,
                           "Audacity's scripting pipes")
        pipe = ScriptPipe(60)

        inputs = hostlib.noise_burst(LENGTH, BURST_START, BURST_LENGTH, seed=5)
        source, result_file = session.path("input.wav"), session.path("output.wav")
        hostlib.write_wav_float(source, RATE, inputs)

        for text in ("Import2: Filename=%s" % source, "SelectAll:", "Brimvale:",
                     "Export2: Filename=%s NumChannels=2" % result_file):
            _, result = pipe.command(text)
            check(result == "BatchCommand finished: OK", "%r gave %r" % (text, result))
        pipe.close()
    finally:
        session.stop(audacity)
        remove_pipes()

    rate, outputs = hostlib.read_wav(result_file)
    check(rate == RATE and len(outputs) == 2 and len(outputs[0]) == LENGTH,
          "the result is not %d stereo samples at %d Hz" % (LENGTH, RATE))
    # The dry half is the part of the output that follows the input sample for sample: its gain at lag 0 is
    # 0.5, and the reverb on top hardly correlates with the input at any lag.
    def gain(output, source, lag):
        span = range(BURST_START, BURST_START + BURST_LENGTH)
        return sum(output[i + lag] * source[i] for i in span) / sum(source[i] * source[i] for i in span)

    for side in range(2):
        output, source = outputs[side], inputs[side]
        in_time, late = gain(output, source, 0), gain(output, source, 4096)
        reverb = hostlib.rms(output[BURST_START + BURST_LENGTH + RATE // 10:BURST_START + BURST_LENGTH + RATE])
        # The wet half of the first 20 ms of the file: the reverb of the burst's start.
        at_start = hostlib.rms([output[i] - 0.5 * source[i] for i in range(BURST_START, BURST_START + RATE // 50)])
        log("side %d: gain of the input in time %.4f, 4096 samples late %.4f; reverb in the first 20 ms %.3g rms, "
            "after the burst %.3g rms" % (side, in_time, late, at_start, reverb))
        check(abs(in_time - 0.5) < 0.02 and abs(late) < 0.02, "the dry half is not in time with the input")
        check(at_start > 1e-3, "no reverb from the file's first sample")
        check(reverb > 1e-3, "no reverb after the burst")

if __name__ == "__main__":
    hostlib.main(test, "audacity", lv2_bundle=sys.argv[1])
