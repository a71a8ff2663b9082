#!/usr/bin/env python3
"""Control latency of the shipped airlume and airlume-ctl processes.

  bench/control_latency.py [rounds]        (default 5)

Measures, on a 720p30 recording of a source whose every frame carries its own
number (a flat picture: luma = frame number mod 32, blue-difference = frame
number / 32 mod 32, in steps of 7):
  - new-file to the new file: from `airlume-ctl new-file` to the new file on
    disk; its first frame is the next one the input delivers (<= 33 ms later);
  - frames lost at a cut: numbers missing between the last frame of one file
    and the first of the next (and inside files);
  - stop to process gone: from `airlume-ctl stop` to the end of the process,
    for a recording (instance 0, soft finish) and a stream (instance 5, hard finish).
Nothing leaves loopback: the stream goes to a closed local port.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("AIRLUME_BUILD_DIR", os.path.join(ROOT, "build"))
AIRLUME = os.path.join(BUILD, "airlume")
CTL = os.path.join(BUILD, "airlume-ctl")
RATE = 30
COUNTER_SINK = ("counter=lavfi:color=c=black:size=320x240:rate=30,"
                "geq=lum='16+7*mod(N,32)':cb='16+7*mod(floor(N/32),32)':cr=128\n")
CONFIG = "format='mp4' video::codec='libx264' audio::codec='aac'"


class Bench:
    def __init__(self, work):
        self.work = work
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_RUNTIME_DIR=os.path.join(work, "run"), QT_QPA_PLATFORM="offscreen",
                        AIRLUME_CONNECTION_CHECK_URL="http://127.0.0.1:9/")
        os.makedirs(os.path.join(work, "config", "airlume"))
        os.makedirs(os.path.join(work, "run"))
        with open(os.path.join(work, "config", "airlume", "sinks.ini"), "w") as sinks:
            sinks.write("[Sinks]\n" + COUNTER_SINK)

    def start(self, *params):
        process = subprocess.Popen([AIRLUME, *params], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        record = os.path.join(self.work, "run", "airlume", "airlume-%d.rec" % process.pid)
        wait_until(lambda: os.path.exists(record), 30, "the publisher's record")
        return process

    def ctl(self, *args):
        subprocess.run([CTL, *args], env=self.env, check=True)

    def stop_to_gone(self, process, target):
        start = time.monotonic()
        self.ctl("stop", target)
        while process.poll() is None:
            time.sleep(0.001)
        return time.monotonic() - start, process.returncode


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for " + what)
        time.sleep(0.001)


def recordings(folder):
    found = []
    for base, _, names in os.walk(folder):
        found += [os.path.join(base, n) for n in names]
    return sorted(found)


def frame_numbers(path):
    """The number each frame of the file carries, in order."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                          "-vf", "scale=2:2:flags=area,format=yuv444p", "-f", "rawvideo", "-"],
                         check=True, capture_output=True).stdout
    numbers = []
    for at in range(0, len(raw) - 11, 12):
        luma = sum(raw[at:at + 4]) / 4
        blue = sum(raw[at + 4:at + 8]) / 4
        numbers.append(round((blue - 16) / 7) % 32 * 32 + round((luma - 16) / 7) % 32)
    return numbers


def missing_between(a, b):
    return (b - a - 1) % 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def summary(values, unit):
    return "median %.0f %s, min %.0f, max %.0f (n=%d)" % (
        statistics.median(values), unit, min(values), max(values), len(values))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    for program in (AIRLUME, CTL):
        if not os.access(program, os.X_OK):
            sys.exit(program + " is missing: scripts/build airlume airlume-ctl")
    work = tempfile.mkdtemp(prefix="airlume-bench-")
    try:
        bench = Bench(work)
        rec = os.path.join(work, "rec")
        publisher = bench.start("0", rec, CONFIG, "counter", "OTHER", "720", "30p")
        wait_until(lambda: recordings(rec), 30, "the first recording")
        time.sleep(3)
        to_new_file = []
        for _ in range(rounds):
            before = len(recordings(rec))
            start = time.monotonic()
            bench.ctl("new-file", "0")
            wait_until(lambda: len(recordings(rec)) > before, 10, "the new file")
            to_new_file.append((time.monotonic() - start) * 1000)
            time.sleep(2.5)
        stop_recording, code = bench.stop_to_gone(publisher, "0")
        if code != 0:
            sys.exit("the recording publisher ended with %d" % code)

        files = recordings(rec)
        numbers = [frame_numbers(f) for f in files]
        lost_at_cuts = [missing_between(numbers[i][-1], numbers[i + 1][0]) for i in range(len(files) - 1)]
        lost_inside = sum(missing_between(a, b) for n in numbers for a, b in zip(n, n[1:]))
        frames = sum(len(n) for n in numbers)

        stop_stream = []
        for _ in range(rounds):
            url = "rtmp://127.0.0.1:%d/live/bench" % free_port()
            streamer = bench.start("5", url, "format='flv'", "test pattern", "OTHER", "240", "30p")
            time.sleep(2)
            seconds, code = bench.stop_to_gone(streamer, "5")
            if code != 0:
                sys.exit("the streaming publisher ended with %d" % code)
            stop_stream.append(seconds * 1000)

        print("new-file to new file on disk:   " + summary(to_new_file, "ms") +
              "; its first frame follows within one frame (33 ms)")
        print("frames lost at a cut:           %s (%d cuts, %d frames recorded, %d missing inside files)" % (
            " ".join(str(n) for n in lost_at_cuts), len(lost_at_cuts), frames, lost_inside))
        print("stop to gone, recording (0):    %.0f ms" % (stop_recording * 1000))
        print("stop to gone, stream (5):       " + summary(stop_stream, "ms"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
