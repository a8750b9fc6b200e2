#!/usr/bin/env python3
"""The Standalone program on a JACK server of its own (dummy backend, 48 kHz, 256-sample periods), as a live
player runs it: set up for JACK in its settings file, it registers its ports on the server, and clicks fed to
them come back through the plug-in: with Mix 0 exactly, 4096 samples late in the 4096 mode and on the same
sample in ZERO (no latency beyond the server's own), with Mix 100 as reverb starting on the input's sample.
Usage: standalone_jack_test.py STANDALONE_PROGRAM"""

import os
import struct
import sys
import time

import hostlib
from hostlib import check, log

RATE = 48000
LATENCY = 4096
CLIENT = "Brimvale"
RECORD_SECONDS = 4
PORTS = ["%s:in_1" % CLIENT, "%s:in_2" % CLIENT, "%s:out_1" % CLIENT, "%s:out_2" % CLIENT]


def juce_base64(data):
    """MemoryBlock::toBase64Encoding(): the size, a dot, and six bits at a time from the lowest bit on."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = int.from_bytes(data, "little")
    return "%d.%s" % (len(data), "".join(table[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))


def state_blob(values):
    """The plug-in's state as the host saves it: the parameters named, the others at their defaults."""
    parameters = "".join('<PARAM id="%s" value="%s"/>' % item for item in values.items())
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n<Brimvale_1 PRESET_NAME="Live">%s</Brimvale_1>'
            % parameters).encode("utf-8") + b"\0"
    return struct.pack("<II", 0x21324356, len(text)) + text


def write_settings(session, values):
    """The Standalone's settings file: JACK's "system" ports as the device, the input not muted, the state."""
    folder = os.path.join(session.home, ".config")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Brimvale.settings"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                '  <VALUE name="audioSetup">\n'
                '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
                ' audioDeviceRate="%d" audioDeviceBufferSize="256" audioDeviceInChans="11"'
                ' audioDeviceOutChans="11"/>\n'
                '  </VALUE>\n'
                '  <VALUE name="shouldMuteInput" val="0"/>\n'
                '  <VALUE name="filterState" val="%s"/>\n'
                '</PROPERTIES>\n' % (RATE, juce_base64(state_blob(values))))


def play(session, program, name, values):
    """Starts the Standalone with these values, feeds its inputs clicks and records its outputs; returns
    (clicks, left, right)."""
    write_settings(session, values)
    standalone = session.start([program], "standalone-%s.log" % name)

    def ports_exist():
        check(standalone.poll() is None,
              "the Standalone ended at start-up:\n" + session.read_log(standalone.log_name, errors=True))
        listed = hostlib.jack_ports() or []
        return all(port in listed for port in PORTS)

    hostlib.wait_until(ports_exist, 60, "the Standalone's JACK ports")
    metro = session.start(["jack_metro", "-n", "clicks", "-b", "60", "-f", "1000", "-D", "5", "-a", "1",
                           "-A", "0.5"], "metro-%s.log" % name)
    hostlib.wait_until(lambda: "clicks:60_bpm" in (hostlib.jack_ports() or []), 30, "the clicks' port")
    for port in PORTS[:2]:
        check(session.run(["jack_connect", "clicks:60_bpm", port], "connect-%s.log" % name, 30) == 0,
              "could not connect the clicks to " + port)
    # The first impulse response arrives before anything counts.
    time.sleep(1.5)
    recording = session.path("%s.wav" % name)
    status = session.run(["jack_rec", "-f", recording, "-d", str(RECORD_SECONDS), "-b", "32", "clicks:60_bpm",
                          PORTS[2], PORTS[3]], "rec-%s.log" % name, RECORD_SECONDS + 60)
    check(status == 0, "jack_rec failed:\n" + session.read_log("rec-%s.log" % name, errors=True))
    session.stop(metro)
    check(standalone.poll() is None,
          "the Standalone ended while playing:\n" + session.read_log(standalone.log_name, errors=True))
    session.stop(standalone)
    rate, (clicks, left, right) = hostlib.read_wav(recording)
    check(rate == RATE, "recorded at %d Hz" % rate)
    return clicks, left, right


def delays(clicks, output, threshold):
    """For every click whose copy lies inside the recording, how many samples after it its copy starts."""
    found = []
    for onset in hostlib.onsets(clicks, 1e-3, RATE // 2):
        if onset + LATENCY + RATE // 4 >= len(output):
            continue
        copy = hostlib.onsets(output[onset:onset + LATENCY + RATE // 4], threshold, LATENCY)
        check(copy, "no output for the click at sample %d" % onset)
        found.append((onset, copy[0]))
    check(found, "no click lies inside the recording with its copy")
    return found


def test(session, program):
    session.start_x_server()
    server = "brimvale-standalone-%d" % os.getpid()
    for environment in (session.env, os.environ):
        environment["JACK_DEFAULT_SERVER"] = server
        environment["JACK_NO_START_SERVER"] = "1"
    session.start(["jackd", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", "256"], "jackd.log")
    hostlib.wait_until(lambda: hostlib.jack_ports() is not None, 30, "the JACK server")

    for mode, latency in (("0", LATENCY), ("1", 0)):
        name = "latency-%s" % ("4096" if mode == "0" else "zero")
        clicks, left, right = play(session, program, name + "-mix0", {"MIX_ID": "0", "LATENCY_ID": mode})
        found = delays(clicks, left, 1e-3)
        for onset, delay in found:
            check(delay == latency, "%s, Mix 0: a click came out %d samples late" % (name, delay))
        start = found[0][0]
        difference = max(max(abs(left[i + latency] - clicks[i]), abs(right[i + latency] - clicks[i]))
                         for i in range(start, len(clicks) - latency))
        log("%s, Mix 0: %d clicks, %d samples late, largest difference from the input %.3g" %
            (name, len(found), latency, difference))
        check(difference < 1e-6, "%s, Mix 0 does not give the input back (largest difference %g)" %
              (name, difference))

        clicks, left, right = play(session, program, name + "-mix100",
                                   {"MIX_ID": "100", "TAIL_ID": "500", "LATENCY_ID": mode})
        for onset, delay in delays(clicks, left, 1e-6):
            check(0 <= delay - latency <= 48, "%s, Mix 100: the reverb starts %d samples after the input's "
                  "sample" % (name, delay - latency))
            start = onset + delay
            check(hostlib.rms(left[start + 2400:start + 12000]) > 1e-4, "%s, Mix 100: no reverb" % name)


if __name__ == "__main__":
    hostlib.main(lambda session: test(session, sys.argv[1]), "standalone-jack")
