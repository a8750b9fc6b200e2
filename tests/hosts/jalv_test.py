#!/usr/bin/env python3
"""Brimvale in jalv on a JACK server of its own (dummy backend, 48 kHz, 256-sample periods), as a user runs it:
- jalv starts it without a warning and shows every parameter's real value (its dump of the plug-in's messages);
- a value set on jalv's command line changes the sound as expected: Mix 0 gives the input back exactly, 4096
  samples late (the latency, measured on the clicks' onsets), Mix 100 only the reverb, starting on the input's
  sample, the default Mix 50 both;
- in the ZERO latency mode (set on the command line) Mix 0 gives the input back on the same sample, and Mix 100
  the reverb from the input's sample on;
- a project saved with the first release, loaded with -l, is what the plug-in then reports;
- lilv (lv2info) and jalv list every factory preset by its name, and jalv loading one (-p with the URI its
  list gives for the name) is told the preset file's values;
- no xrun once it runs.
Usage: jalv_test.py LV2_BUNDLE SAVED_FIXTURES_FOLDER FACTORY_PRESET_FOLDER RENDER_PROGRAM"""

import json
import os
import re
import subprocess
import sys
import time

import hostlib
from hostlib import check, log

RATE = 48000
LATENCY = 4096
CLIENT = "brimvale"
RECORD_SECONDS = 4


def dumped_values(output):
    """The parameter values the plug-in sent to jalv, by ID (the last one of each)."""
    values = {}
    pattern = re.compile(r"a patch:Set ;\s*patch:property <" + re.escape(hostlib.LV2_URI) +
                         r":(\w+)> ;\s*patch:value \"([-0-9.e]+)\"\^\^xsd:float")
    for block in output.split("## Plugin => UI")[1:]:
        for match in pattern.finditer(block):
            values[match.group(1)] = float(match.group(2))
    return values


def run_jalv(session, name, arguments):
    """Runs jalv with the plug-in, feeds it clicks and records its input and output; returns (dump, input,
    left output, right output, xruns while recording)."""
    jalv = session.start(["jalv.gtk3", "-d", "-n", CLIENT] + arguments + [hostlib.LV2_URI], "jalv-%s.log" % name)
    ports = ["%s:audio_in_1" % CLIENT, "%s:audio_in_2" % CLIENT, "%s:audio_out_1" % CLIENT, "%s:audio_out_2" % CLIENT]

    def ports_exist():
        check(jalv.poll() is None, "jalv ended at start-up:\n" + session.read_log(jalv.log_name, errors=True))
        listed = hostlib.jack_ports() or []
        return all(port in listed for port in ports)

    hostlib.wait_until(ports_exist, 60, "jalv's ports")
    # Clicks of 5 ms once a second, with an onset inside their first sample.
    metro = session.start(["jack_metro", "-n", "clicks", "-b", "60", "-f", "1000", "-D", "5", "-a", "1",
                           "-A", "0.5"], "metro-%s.log" % name)
    hostlib.wait_until(lambda: "clicks:60_bpm" in (hostlib.jack_ports() or []), 30,
                       "the clicks' port")
    for port in ports[:2]:
        check(session.run(["jack_connect", "clicks:60_bpm", port], "connect-%s.log" % name, 30) == 0,
              "could not connect the clicks to " + port)
    # Let the first impulse response arrive (the reverb is silent until then) before anything counts.
    time.sleep(1.5)

    xruns = hostlib.JackXrunCounter("xruns-%s" % name)
    recording = session.path("%s.wav" % name)
    status = session.run(["jack_rec", "-f", recording, "-d", str(RECORD_SECONDS), "-b", "32", "clicks:60_bpm",
                          ports[2], ports[3]], "rec-%s.log" % name, RECORD_SECONDS + 60)
    xrun_count = xruns.count
    xruns.close()
    check(status == 0, "jack_rec failed:\n" + session.read_log("rec-%s.log" % name, errors=True))
    session.stop(metro)
    check(jalv.poll() is None, "jalv ended while playing:\n" + session.read_log(jalv.log_name, errors=True))
    session.stop(jalv)
    output = session.read_log(jalv.log_name) + session.read_log(jalv.log_name, errors=True)

    rate, (clicks, left, right) = hostlib.read_wav(recording)
    check(rate == RATE, "recorded at %d Hz" % rate)
    return output, clicks, left, right, xrun_count


def run_jalv_once_more_after_xruns(session, name, arguments):
    """run_jalv, repeated once if the recording had xruns. On a machine loaded by other work the server has
    been seen to miss a period now and then (JackEngine::XRun: client brimvale not finished, and jack_rec not
    finished in the same cycle, with the load average at the number of cores); an xrun in the repeat too
    fails the test."""
    results = run_jalv(session, name, arguments)
    if results[4] > 0:
        log("%d xruns while recording %s (load average %s); recording once more" %
            (results[4], name, " ".join(open("/proc/loadavg").read().split()[:3])))
        results = run_jalv(session, name + "-again", arguments)
    return results


def check_start(output, name):
    problems = [line for line in output.splitlines()
                if re.search(r"warn|error|fail|critical|cannot|unable", line, re.IGNORECASE)]
    check(not problems, "jalv (%s) reported:\n%s" % (name, "\n".join(problems)))


def click_pairs(clicks, output, threshold):
    """(input onset, output onset) for every click whose copy, delayed by at most the latency, lies inside the
    recording."""
    inputs = hostlib.onsets(clicks, 1e-3, RATE // 2)
    check(len(inputs) >= RECORD_SECONDS - 1, "only %d clicks recorded" % len(inputs))
    pairs = []
    for onset in inputs:
        if onset + LATENCY + RATE // 4 >= len(output):
            continue
        found = hostlib.onsets(output[onset:onset + LATENCY + RATE // 4], threshold, LATENCY)
        check(found, "no output for the click at sample %d" % onset)
        pairs.append((onset, onset + found[0]))
    check(pairs, "no click lies inside the recording with its delayed copy")
    return pairs


def test(session):
    session.start_x_server()
    server = "brimvale-test-%d" % os.getpid()
    for environment in (session.env, os.environ):
        environment["JACK_DEFAULT_SERVER"] = server
        environment["JACK_NO_START_SERVER"] = "1"
    session.start(["jackd", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", "256"], "jackd.log")
    hostlib.wait_until(lambda: hostlib.jack_ports() is not None, 30, "the JACK server")

    # Defaults: the dump shows the real values, and the sound is half dry, half reverb.
    output, clicks, left, right, xruns = run_jalv_once_more_after_xruns(session, "defaults", [])
    check_start(output, "defaults")
    values = dumped_values(output)
    log("jalv shows %d values; MIX_ID %s, TAIL_ID %s, LPF_ID %s" %
        (len(values), values.get("MIX_ID"), values.get("TAIL_ID"), values.get("LPF_ID")))
    check(len(values) == 32, "jalv was told %d of the 32 values" % len(values))
    check(values["MIX_ID"] == 50 and values["TAIL_ID"] == 2500 and values["LPF_ID"] == 7500 and
          values["SHIMMER_POWER_ID"] == 1, "jalv shows defaults other than the plug-in's: %s" % values)
    check(xruns == 0, "%d xruns while playing the defaults" % xruns)
    inputs = [onset for onset in hostlib.onsets(clicks, 1e-3, RATE // 2) if onset + LATENCY + 24000 < len(left)]
    check(inputs, "no click lies inside the recording with its delayed copy")
    for onset in inputs:
        delayed = onset + LATENCY
        dry = [0.5 * v for v in clicks[onset:onset + 240]]
        residual = [o - d for o, d in zip(left[delayed:delayed + 240], dry)]
        check(hostlib.peak(residual) < 0.05, "the dry half of the click is not there")
        check(hostlib.rms(left[delayed + 4800:delayed + 24000]) > 1e-4, "no reverb after the click")

    # In either latency mode, set on the command line. Mix 0: the input comes back exactly, as late as the
    # latency, with nothing else. Mix 100: only reverb, which starts on the input's sample (after the latency)
    # and is far below the click; a 500 ms tail dies away before the next click.
    for mode, latency in ((0, LATENCY), (1, 0)):
        suffix = "" if mode == 0 else "-zero"
        mode_option = ["-c", "brimvale_LATENCY_ID=%d" % mode]
        output, clicks, left, right, xruns = run_jalv_once_more_after_xruns(
            session, "mix0" + suffix, ["-c", "brimvale_MIX_ID=0"] + mode_option)
        check_start(output, "mix0" + suffix)
        values = dumped_values(output)
        check(values.get("MIX_ID") == 0 and values.get("LATENCY_ID") == mode,
              "jalv does not show Mix 0, latency mode %d" % mode)
        check(xruns == 0, "%d xruns with Mix 0%s" % (xruns, suffix))
        pairs = click_pairs(clicks, left, 1e-3)
        for onset, delayed in pairs:
            check(delayed - onset == latency, "with Mix 0%s a click came out %d samples late" %
                  (suffix, delayed - onset))
        start = pairs[0][0]
        difference = max(max(abs(left[i + latency] - clicks[i]), abs(right[i + latency] - clicks[i]))
                         for i in range(start, len(clicks) - latency))
        log("Mix 0%s: latency %d samples measured on %d clicks, largest difference from the input %.3g" %
            (suffix, latency, len(pairs), difference))
        check(difference < 1e-6, "Mix 0%s does not give the input back (largest difference %g)" %
              (suffix, difference))

        output, clicks, left, right, xruns = run_jalv_once_more_after_xruns(
            session, "mix100" + suffix, ["-c", "brimvale_MIX_ID=100", "-c", "brimvale_TAIL_ID=500"] + mode_option)
        check_start(output, "mix100" + suffix)
        values = dumped_values(output)
        check(values.get("MIX_ID") == 100 and values.get("TAIL_ID") == 500, "jalv does not show Mix 100, tail 500")
        check(xruns == 0, "%d xruns with Mix 100%s" % (xruns, suffix))
        for onset, delayed in click_pairs(clicks, left, 1e-6):
            check(0 <= delayed - onset - latency <= 48, "with Mix 100%s the reverb starts %d samples after the "
                  "input's sample" % (suffix, delayed - onset - latency))
            check(hostlib.peak(left[delayed:delayed + 240]) < 0.2, "with Mix 100 the dry click is still there")
            check(hostlib.rms(left[delayed + 2400:delayed + 12000]) > 1e-4, "with Mix 100 there is no reverb")

    # A project saved with the first release, loaded with -l: jalv is told every value it restored.
    expected, blob = saved_case("Large Hall")
    state_folder = session.path("saved-state")
    os.makedirs(state_folder)
    write_state(state_folder, blob)
    output, clicks, left, right, xruns = run_jalv_once_more_after_xruns(session, "restored",
                                                                       ["-l", state_folder])
    check_start(output, "restored")
    check(xruns == 0, "%d xruns after the restore" % xruns)
    values = dumped_values(output)
    log("after -l: MIX_ID %s, TAIL_ID %s, PREDELAY_ID %s, %d values" %
        (values.get("MIX_ID"), values.get("TAIL_ID"), values.get("PREDELAY_ID"), len(values)))
    wrong = {key: (values.get(key), value) for key, value in expected.items()
             if values.get(key) is None or abs(values[key] - value) > 1e-3}
    check(not wrong, "jalv was not told the restored values (shown, saved): %s" % wrong)

    check_presets(session)


def check_presets(session):
    names = sorted(FACTORY_PRESETS)

    # lilv's listing, as hosts built on it see the bundle.
    check(session.run(["lv2info", hostlib.LV2_URI], "lv2info.log", 60) == 0,
          "lv2info failed:\n" + session.read_log("lv2info.log", errors=True))
    listing = session.read_log("lv2info.log")
    found = re.search(r"Presets:[ \t]*\n((?:[ \t]+\S.*\n)+)", listing)
    listed = sorted(line.strip() for line in found.group(1).splitlines()) if found else []
    log("lv2info lists %d presets: %s" % (len(listed), ", ".join(listed)))
    check(listed == names, "lv2info lists the presets %s, not the factory presets %s" % (listed, names))

    # jalv's own list (its console's "presets" command) gives each name's URI.
    jalv = subprocess.Popen(["stdbuf", "-oL", "jalv", "-n", CLIENT + "-presets", hostlib.LV2_URI], env=session.env,
                            stdin=subprocess.PIPE, stdout=open(session.path("jalv-presets.log"), "wb"),
                            stderr=open(session.path("jalv-presets.log.err"), "wb"), start_new_session=True)
    jalv.log_name = "jalv-presets.log"
    session.processes.append(jalv)
    jalv.stdin.write(b"presets\n")
    jalv.stdin.flush()
    # "URI (label)" a line, the first after jalv's prompt "> ".
    pattern = re.compile(r"^(?:> )?(\S+) \((.*)\)$", re.MULTILINE)
    hostlib.wait_until(lambda: len(pattern.findall(session.read_log(jalv.log_name))) >= len(names), 60,
                       "jalv's list of presets")
    session.stop(jalv)
    uris = {label: uri for uri, label in pattern.findall(session.read_log(jalv.log_name))}
    check(sorted(uris) == names, "jalv lists the presets %s, not the factory presets %s" % (sorted(uris), names))

    name = "Shimmer Pad"
    expected = hostlib.preset_values_in_units(FACTORY_PRESETS[name], hostlib.parameter_ranges(RENDER))
    output, clicks, left, right, xruns = run_jalv_once_more_after_xruns(session, "preset", ["-p", uris[name]])
    check_start(output, "preset")
    check(xruns == 0, "%d xruns after loading a preset" % xruns)
    values = dumped_values(output)
    log("jalv -p %s (%s): MIX_ID %s, TAIL_ID %s, PREDELAY_ID %s, %d values" %
        (uris[name], name, values.get("MIX_ID"), values.get("TAIL_ID"), values.get("PREDELAY_ID"), len(values)))
    check(len(values) == 32, "jalv was told %d of the 32 values" % len(values))
    wrong = {key: (values.get(key), value) for key, value in expected.items()
             if values.get(key) is None or abs(values[key] - value) > 1e-3}
    check(not wrong, "jalv was not told the preset's values (shown, in the file): %s" % wrong)


def saved_case(name):
    """The values a committed saved state must restore, and the plug-in's blob inside the LV2 host's state."""
    with open(os.path.join(FIXTURES, "cases.json")) as f:
        cases = json.load(f)
    case = next(c for c in (cases["cases"] if isinstance(cases, dict) else cases) if c["name"] == name)
    with open(os.path.join(FIXTURES, case["lv2"])) as f:
        document = f.read()
    blob = re.search(re.escape(hostlib.LV2_URI) + r':StateString> "([^"]+)"', document).group(1)
    return case["values"], blob


def write_state(folder, blob):
    """A state folder as jalv saves one, holding the plug-in's blob."""
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                "<state.ttl>\n\tlv2:appliesTo <%s> ;\n\ta pset:Preset ;\n\trdfs:seeAlso <state.ttl> .\n"
                % hostlib.LV2_URI)
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n"
                "\tstate:state [\n\t\t<%s:StateString> \"%s\"\n\t] .\n" % (hostlib.LV2_URI, hostlib.LV2_URI, blob))


if __name__ == "__main__":
    FIXTURES = sys.argv[2]
    FACTORY_PRESETS = hostlib.factory_presets(sys.argv[3])
    RENDER = sys.argv[4]
    hostlib.main(test, "jalv", lv2_bundle=sys.argv[1])
