#!/usr/bin/env python3
"""Brimvale in Ardour 7 without a window, as a user works with it: a session whose two stereo tracks carry
Brimvale as LV2 and as VST3 (found through Ardour's VST3 scanner), Mix and Tail set through Ardour's controls,
the session saved, opened again and bounced with ardour7-export. The test checks that
- Ardour's VST3 controls read the plug-in's defaults, and after the reopening the values saved;
- the bounce lines up with the input (Ardour compensates the 4096-sample latency) and is what Brimvale's own
  offline renderer makes of the same input with the same values (so the saved Mix 100 and 1000 ms tail are the
  plug-in's values after the reopening);
- the reverb rings for the tail after the input ends, and is silent after it;
- the LV2 and the VST3 bounce are the same audio;
- both formats offer every factory preset by its name, and loading one gives its file's values (the VST3 through
  Ardour's controls, the LV2 in the state Ardour saves) and its name in the plug-in's state.
With "zero" the LV2 plug-in's Latency is set to ZERO as well (Ardour offers no control for the VST3's, which is
not automatable, and that one stays at 4096): Ardour reads a latency of 0 from the LV2 and 4096 from the VST3,
the LV2 bounce is the renderer's in ZERO, in time with the input, and the two bounces, one compensated for 4096
samples and one not at all, are the same audio within 1e-6.
Usage: ardour_test.py LV2_BUNDLE VST3_BUNDLE RENDER_PROGRAM FACTORY_PRESET_FOLDER [zero]"""

import glob
import os
import signal
import struct
import sys
import time
import xml.etree.ElementTree

import hostlib
from hostlib import TestFailure, check, log

RATE = 48000
LENGTH = 3 * RATE
BURST_START, BURST_LENGTH = RATE // 2, int(0.3 * RATE)
TAIL_MS = 1000

CREATE = r"""
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(SESSION_DIR, "brimvale", 48000))
for _, format in ipairs({"lv2", "vst3"}) do
  local track = add_brimvale(format)
  -- A bounce of the silent track makes a region and its two mono source files; the test writes its input there.
  local region = track:to_track():bounce_range(0, LENGTH, ARDOUR.InterThreadInfo(), track:main_outs(), false,
                                               "input-" .. format)
  assert(not region:isnil(), "no region")
  track:to_track():playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
end
ARDOUR.LuaAPI.usleep(1500000)
report("before")
set("lv2", "MIX_ID", 100) set("lv2", "TAIL_ID", TAIL_MS)
set("vst3", "Mix", 1.0) set("vst3", "Tail", TAIL_MS / 5000)
if ZERO then set("lv2", "LATENCY_ID", 1) end
ARDOUR.LuaAPI.usleep(500000)
report("set")
Session:save_state("", false, false, false, false, false)
close_session()
"""

REOPEN = r"""
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(SESSION_DIR, "brimvale"), "the session does not open")
ARDOUR.LuaAPI.usleep(1500000)
report("reopened")
close_session()
"""

# A session of its own, so the presets' values stay out of the bounces.
PRESETS = r"""
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(PRESETS_DIR, "presets", 48000))
for _, format in ipairs({"lv2", "vst3"}) do
  for r in brimvale()[format]:get_presets(false):iter() do
    io.stderr:write("LISTED " .. format .. "|" .. r.label .. "\n")
  end
  local _, processor = add_brimvale(format)
  local plugin = processor:to_insert():plugin(0)
  for _, name in ipairs(PRESET_NAMES) do
    local record = plugin:preset_by_label(name)
    if record then io.stderr:write("OFFERED " .. format .. "|" .. record.label .. "|" .. record.uri .. "\n") end
  end
  local before = format == "vst3" and control("vst3", "Mix"):get_value()
  assert(plugin:load_preset(plugin:preset_by_label(LOADED_PRESET)), "Ardour could not load the preset")
  -- The plug-in tells the VST3 host the new values from its message thread, a moment later.
  for _ = 1, 50 do
    if format == "lv2" or control("vst3", "Mix"):get_value() ~= before then break end
    ARDOUR.LuaAPI.usleep(100000)
  end
end
ARDOUR.LuaAPI.usleep(500000)
for _, name in ipairs({"Mix", "Tail", "Predelay"}) do
  io.stderr:write(string.format("VALUE preset vst3 %s %.6f\n", name, control("vst3", name):get_value()))
end
Session:save_state("", false, false, false, false, false)
close_session()
"""
LOADED_PRESET = "Large Hall"

COMMON = r"""
-- Brimvale's entries in Ardour's plug-in list, by format.
function brimvale()
  local found = {}
  for p in ARDOUR.LuaAPI.list_plugins():iter() do
    if p.name == "Brimvale" then found[p.unique_id == LV2_URI and "lv2" or "vst3"] = p end
  end
  assert(found.vst3, "Ardour does not list Brimvale as VST3")
  return found
end
-- A new stereo track named after the format, with Brimvale in that format on it.
function add_brimvale(format)
  local track = Session:new_audio_track(2, 2, nil, 1, format, ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, brimvale()[format].unique_id,
                                          format == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3, "")
  assert(not plugin:isnil(), "no Brimvale " .. format)
  track:add_processor_by_index(plugin, 0, nil, true)
  return track, plugin
end
function control(format, name)
  local plugin = Session:route_by_name(format):nth_plugin(0)
  assert(not plugin:isnil(), "no plug-in on " .. format)
  local automatable = plugin:to_automatable()
  for p in automatable:all_automatable_params():iter() do
    local c = automatable:automation_control(p, false)
    if not c:isnil() and (c:name() == name or c:name() == "property-" .. LV2_URI .. ":" .. name) then return c end
  end
  error("no control " .. name .. " on " .. format)
end
function set(format, name, value) control(format, name):set_value(value, PBD.GroupControlDisposition.NoGroup) end
function report(stage)
  for _, c in ipairs({{"lv2", "MIX_ID"}, {"lv2", "TAIL_ID"}, {"vst3", "Mix"}, {"vst3", "Tail"}}) do
    io.stderr:write(string.format("VALUE %s %s %s %.6f\n", stage, c[1], c[2], control(c[1], c[2]):get_value()))
  end
  for _, format in ipairs({"lv2", "vst3"}) do
    local plugin = Session:route_by_name(format):nth_plugin(0)
    io.stderr:write(string.format("VALUE %s %s latency %d\n", stage, format, plugin:signal_latency()))
  end
end
"""


def lua(session, body):
    names = ", ".join('"%s"' % name for name in sorted(FACTORY_PRESETS))
    return ("SESSION_DIR = %r\nPRESETS_DIR = %r\nLV2_URI = %r\nLENGTH = %d\nTAIL_MS = %d\n"
            "PRESET_NAMES = { %s }\nLOADED_PRESET = %r\nZERO = %s\n" %
            (session.path("brimvale"), session.path("presets"), hostlib.LV2_URI, LENGTH, TAIL_MS, names,
             LOADED_PRESET, "true" if ZERO else "false")) + COMMON + body


def run_lua(session, name, body):
    script = session.path(name + ".lua")
    with open(script, "w") as f:
        f.write(lua(session, body))
    status = session.run(["ardour7-lua", script], name + ".log", 300)
    errors = session.read_log(name + ".log", errors=True)
    output = session.read_log(name + ".log") + errors
    check(status == 0 and "Error" not in output, "ardour7-lua %s failed (%d):\n%s" % (name, status, output))
    values = {}
    for line in errors.splitlines():
        if line.startswith(("LISTED ", "OFFERED ")):
            kind, _, rest = line.partition(" ")
            values.setdefault(kind, []).append(tuple(rest.split("|")))
            continue
        if line.startswith("VALUE "):
            _, stage, track, name_, value = line.split()
            values[(stage, track, name_)] = float(value)
    return values


def write_snapshot(session, format, other):
    """A snapshot of the reopened session without the other format's track, to bounce one format alone:
    ardour7-export runs into its own heap corruption far more often with two tracks (see export())."""
    tree = xml.etree.ElementTree.parse(session.path("brimvale", "brimvale.ardour"))
    routes = tree.getroot().find("Routes")
    removed = [route for route in routes.findall("Route") if route.get("name") == other]
    check(len(removed) == 1, "the session has no single %s track" % other)
    routes.remove(removed[0])
    tree.write(session.path("brimvale", format + "-only.ardour"), encoding="UTF-8", xml_declaration=True)


def export(session, format, output):
    """Bounces one snapshot with ardour7-export and returns its channels.
    ardour7-export 7.3 now and then aborts on heap corruption in its own export teardown (ExportGraphBuilder::reset,
    PortExportChannel destructors): in about one export in five of sessions with two tracks, also with two
    empty tracks and no plug-in, not seen with one track; valgrind finds no invalid access in an export with
    Brimvale. Such a run is repeated, at most twice."""
    for attempt in range(3):
        if os.path.exists(output):
            os.remove(output)
        log_name = "export-%s-%d.log" % (format, attempt)
        status = session.run(["ardour7-export", "-b", "float", "-o", output, session.path("brimvale"),
                              format + "-only"], log_name, 300)
        if status >= 0 or -status not in (signal.SIGABRT, signal.SIGSEGV):
            break
        log("ardour7-export died of signal %d exporting %s: %s" %
            (-status, format, session.read_log(log_name, errors=True).strip().splitlines()[-1:]))
    check(status == 0 and os.path.exists(output),
          "ardour7-export failed for %s (%d):\n%s" % (format, status, session.read_log(log_name, errors=True)))
    rate, channels = hostlib.read_wav(output)
    check(rate == RATE and len(channels) == 2, "the %s bounce is not stereo at %d Hz" % (format, RATE))
    check(len(channels[0]) == LENGTH, "the %s bounce has %d samples, not the session's %d" %
          (format, len(channels[0]), LENGTH))
    return channels


def set_session_range(path):
    """The bounce covers the session range, kept in the session file (Ardour's Lua cannot set it)."""
    superclock = 282240000  # Ardour's audio time unit, per second
    with open(path) as f:
        document = f.read()
    check("IsSessionRange" not in document, "the session has a range already")
    location = ('<Location id="999999" name="session" start="a0" end="a%d" flags="IsSessionRange" locked="0" '
                'timestamp="%d" cue="0"/>' % (LENGTH * superclock // RATE, int(time.time())))
    check("<Locations/>" in document, "the session file has no empty list of locations")
    with open(path, "w") as f:
        f.write(document.replace("<Locations/>", "<Locations>\n    %s\n  </Locations>" % location, 1))


def overwrite_source(path, samples):
    """Puts the test audio into one of Ardour's mono source files, keeping its header as Ardour wrote it."""
    with open(path, "r+b") as f:
        data = f.read()
        position = 12
        while position + 8 <= len(data):
            chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
            if chunk == b"fmt ":
                tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", data[position + 8:position + 24])
                check((tag, channels, rate, bits) in ((3, 1, RATE, 32), (0xFFFE, 1, RATE, 32)),
                      "%s is not mono 32-bit float at %d Hz" % (path, RATE))
            if chunk == b"data":
                check(size == 4 * len(samples), "%s holds %d samples, not %d" % (path, size // 4, len(samples)))
                f.seek(position + 8)
                f.write(samples.tobytes())
                return
            position += 8 + size + (size & 1)
    raise TestFailure("no data in " + path)


def check_presets(session):
    """Ardour's preset lists, and a factory preset loaded through each format."""
    values = run_lua(session, "presets", PRESETS)
    names = set(FACTORY_PRESETS)
    listed = [label for format, label in values.get("LISTED", []) if format == "lv2"]
    log("Ardour lists %d LV2 presets (%s) and %d VST3 presets before an instance exists" %
        (len(listed), ", ".join(listed), len([1 for format, _ in values.get("LISTED", []) if format == "vst3"])))
    check(sorted(listed) == sorted(names), "Ardour's LV2 preset list is not the factory presets: %s" % listed)
    for format in ("lv2", "vst3"):
        offered = [(label, uri) for f, label, uri in values.get("OFFERED", []) if f == format]
        log("a %s instance offers %d presets by name, e.g. %s" % (format.upper(), len(offered), offered[:2]))
        check(sorted(label for label, _ in offered) == sorted(names),
              "an %s instance does not offer every factory preset by name: %s" % (format, offered))

    # The VST3: Ardour's controls read the normalised values of the preset's file.
    preset = FACTORY_PRESETS[LOADED_PRESET]
    for name, parameter_id in (("Mix", "MIX_ID"), ("Tail", "TAIL_ID"), ("Predelay", "PREDELAY_ID")):
        shown = values[("preset", "vst3", name)]
        check(abs(shown - preset[parameter_id]) < 1e-6, "after loading %s Ardour's VST3 %s reads %g, not the "
              "file's %g" % (LOADED_PRESET, name, shown, preset[parameter_id]))

    # The LV2: its controls read 0 in Ardour, but the state Ardour saved holds the preset's values and name.
    states = sorted(glob.glob(session.path("presets", "plugins", "*", "state*", "state.ttl")), key=os.path.getmtime)
    check(states, "Ardour saved no LV2 state")
    with open(states[-1]) as f:
        name, saved = hostlib.lv2_saved_state(f.read())
    expected = hostlib.preset_values_in_units(preset, hostlib.parameter_ranges(RENDER))
    log("Ardour saved the LV2 after loading %s with the name %r, Mix %s, Tail %s, Predelay %s" %
        (LOADED_PRESET, name, saved.get("MIX_ID"), saved.get("TAIL_ID"), saved.get("PREDELAY_ID")))
    check(name == LOADED_PRESET, "the LV2's state names the preset %r, not %r" % (name, LOADED_PRESET))
    for parameter_id, value in expected.items():
        check(abs(saved[parameter_id] - value) < 1e-3, "the LV2 holds %s %g after loading %s, not %g" %
              (parameter_id, saved[parameter_id], LOADED_PRESET, value))


def test(session):
    session.start_x_server()
    # Ardour reads VST3 plug-ins only from its scanner's cache, and takes a cache only when it is newer than the
    # plug-in's files: the copied bundle is dated back so that a scan within the same second counts.
    vst3 = os.path.join(session.home, ".vst3", "Brimvale.vst3")
    past = time.time() - 600
    for folder, _, files in os.walk(vst3):
        for name in files + [""]:
            os.utime(os.path.join(folder, name), (past, past))
    scanner_env = dict(session.env, LD_LIBRARY_PATH="/usr/lib/ardour7")
    saved_env, session.env = session.env, scanner_env
    status = session.run(["/usr/lib/ardour7/ardour-vst3-scanner", "-f", vst3], "vst3-scanner.log", 120)
    session.env = saved_env
    check(status == 0, "the VST3 scanner failed:\n" + session.read_log("vst3-scanner.log", errors=True))

    check_presets(session)

    values = run_lua(session, "create", CREATE)
    log("Ardour's controls with the defaults: LV2 Mix %.1f, VST3 Mix %.2f; set to LV2 Mix %.1f, tail %.0f, "
        "VST3 Mix %.2f, tail %.2f" % (values[("before", "lv2", "MIX_ID")], values[("before", "vst3", "Mix")],
                                       values[("set", "lv2", "MIX_ID")], values[("set", "lv2", "TAIL_ID")],
                                       values[("set", "vst3", "Mix")], values[("set", "vst3", "Tail")]))
    check(abs(values[("before", "vst3", "Mix")] - 0.5) < 1e-6, "Ardour's VST3 Mix does not start at 50 %")
    check(abs(values[("before", "vst3", "Tail")] - 0.5) < 1e-6, "Ardour's VST3 Tail does not start at 2500 ms")

    set_session_range(session.path("brimvale", "brimvale.ardour"))
    # Silence, 0.3 s of noise from 0.5 s on, silence to the end.
    inputs = hostlib.noise_burst(LENGTH, BURST_START, BURST_LENGTH, seed=16)
    sources = os.path.join(session.path("brimvale"), "interchange", "brimvale", "audiofiles")
    for format in ("lv2", "vst3"):
        for side, samples in zip("LR", inputs):
            overwrite_source(os.path.join(sources, "input-%s%%%s.wav" % (format, side)), samples)

    values = run_lua(session, "reopen", REOPEN)
    log("Ardour's controls after reopening: LV2 Mix %.1f, tail %.0f; VST3 Mix %.2f, tail %.2f" %
        (values[("reopened", "lv2", "MIX_ID")], values[("reopened", "lv2", "TAIL_ID")],
         values[("reopened", "vst3", "Mix")], values[("reopened", "vst3", "Tail")]))
    check(abs(values[("reopened", "vst3", "Mix")] - 1.0) < 1e-6, "the VST3 Mix did not come back as 100 %")
    check(abs(values[("reopened", "vst3", "Tail")] - TAIL_MS / 5000) < 1e-6, "the VST3 Tail did not come back")
    for format, latency in (("lv2", 0 if ZERO else 4096), ("vst3", 4096)):
        log("Ardour reads a latency of %d samples from the %s" % (values[("reopened", format, "latency")], format))
        check(values[("reopened", format, "latency")] == latency, "Ardour reads a latency of %d from the %s, not %d"
              % (values[("reopened", format, "latency")], format, latency))

    bounces = {}
    for format, other in (("lv2", "vst3"), ("vst3", "lv2")):
        write_snapshot(session, format, other)
        output = session.path("bounce-%s.wav" % format)
        bounces[format] = export(session, format, output)

    # The same audio from both formats, to the last bit but for the convolution's numerical noise: far below
    # anything audible, it depends on the partitions' phase when the bounce starts. In ZERO against 4096, the two
    # convolvers round differently.
    tolerance = 1e-6 if ZERO else 1e-9
    for side in range(2):
        difference = max(abs(a - b) for a, b in zip(bounces["lv2"][side], bounces["vst3"][side]))
        differing = sum(1 for a, b in zip(bounces["lv2"][side], bounces["vst3"][side]) if a != b)
        log("side %d: the LV2 and VST3 bounces differ in %d of %d samples, by at most %.3g" %
            (side, differing, LENGTH, difference))
        check(difference < tolerance, "the LV2 and VST3 bounces differ by up to %g" % difference)

    # What the plug-in's own offline renderer makes of the input with the saved values, its latency removed.
    reference_input = session.path("input.wav")
    hostlib.write_wav_float(reference_input, RATE, inputs)
    reference_output = session.path("reference.wav")
    status = session.run([RENDER, reference_input, "-o", reference_output, "--set", "MIX_ID=100",
                          "--set", "TAIL_ID=%d" % TAIL_MS, "--set", "LATENCY_ID=%s" % ("zero" if ZERO else "4096")],
                         "render.log", 300)
    check(status == 0, "the renderer failed:\n" + session.read_log("render.log", errors=True))
    _, reference = hostlib.read_wav(reference_output)
    bounce = bounces["lv2"]
    for side in range(2):
        difference = max(abs(a - b) for a, b in zip(bounce[side], reference[side][:LENGTH]))
        log("side %d: largest difference from the renderer %.3g (output peak %.3g)" %
            (side, difference, hostlib.peak(bounce[side])))
        check(difference < 1e-5, "the bounce is not Brimvale at Mix 100 with a %d ms tail, in time with the "
              "input (largest difference %g)" % (TAIL_MS, difference))

    # Mix 100: no dry sound, the reverb starts on the input's first sample and rings for the tail.
    burst_end = BURST_START + BURST_LENGTH
    first = hostlib.onsets(bounce[0], 1e-6, RATE // 4)
    check(first and abs(first[0] - BURST_START) <= RATE // 1000,
          "the reverb starts at sample %s, not on the input's %d" % (first[:1], BURST_START))
    def after_input(ms):
        return burst_end + int(ms * RATE / 1000)

    late_tail = hostlib.rms(bounce[0][after_input(0.8 * TAIL_MS):after_input(0.9 * TAIL_MS)])
    after_tail = hostlib.peak(bounce[0][after_input(TAIL_MS + 200):])
    log("reverb %.3g rms 0.8 to 0.9 of the tail after the input, peak %.3g from 0.2 s after the tail" %
        (late_tail, after_tail))
    check(late_tail > 1e-6, "the reverb does not ring through the tail")
    check(after_tail < 1e-6, "sound goes on after the tail")


if __name__ == "__main__":
    RENDER = sys.argv[3]
    FACTORY_PRESETS = hostlib.factory_presets(sys.argv[4])
    ZERO = sys.argv[5:] == ["zero"]
    hostlib.main(test, "ardour-zero" if ZERO else "ardour", lv2_bundle=sys.argv[1], vst3_bundle=sys.argv[2])
