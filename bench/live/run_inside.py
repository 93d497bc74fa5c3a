#!/usr/bin/python3
"""Whole-program benchmark, run inside the private test host made by sandbox.sh
(its own Xvfb at 1920x1080 and its own PulseAudio). For each output size and rate it runs
kestova-live streaming the test scene to the benchmark receiver, then the ffmpeg command
line doing the same job on the same scene (with its default threads and with its best
thread count), and prints one table; then the same under load (one busy loop per core) and
on two cores with their load, a still screen (a slide) against libx264 alone on the same
still picture, the lip-sync skew on the scene's flash-and-beep events, and
the sound path. Draws a chart (PNG) of CPU per picture and of the latency distribution.

Environment:
  BENCH_SECONDS=30         length of each streaming run
  BENCH_ONLY=1080x25,720x25   only these sizes and rates (or "sound")
  BENCH_ROWS=base,best,load,2core,still,idle,skew,sound   groups to run (all by default;
                           idle: the program with no console, its CPU and peak memory)
  BENCH_FFMPEG_THREADS=1   the command line's best thread count (bench/video.sh measures it)
  BENCH_CHART=PATH         where the chart goes (default BUILD/benchmark.png)
  BENCH_OTHER=PATH         another build of kestova-live (an earlier version, say), run in
                           every pair beside this one
Every row ends with the load average (1 minute) at the start and at the end of its run, and
the busy share of the cores the benchmark may use (its affinity set) over the run, all work
on them counted, so that a noisy figure explains itself. Run it pinned (taskset -c ...) to
keep it off cores others need; the loaded rows put one busy loop on each core of the set,
the 2-core rows use the set's first two."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1]
SECONDS = int(os.environ.get("BENCH_SECONDS", "30"))
CONFIGS = [(1080, 25), (1080, 10), (720, 25), (720, 10)]
if os.environ.get("BENCH_ONLY") == "sound":
    CONFIGS = []
elif os.environ.get("BENCH_ONLY"):
    CONFIGS = [tuple(int(x) for x in c.split("x")) for c in os.environ["BENCH_ONLY"].split(",")]
SIZES = {1080: (1920, 1080, 3145728), 720: (1280, 720, 2097152)}
ROWS = set(os.environ.get("BENCH_ROWS", "base,best,load,2core,still,idle,skew,sound").split(","))
# A command the program runs under (a heap profiler, say); its figures are then the
# wrapper's and the program's together.
WRAP = os.environ.get("BENCH_WRAP", "").split()
FFMPEG_BEST = int(os.environ.get("BENCH_FFMPEG_THREADS", "1"))
CHART = os.environ.get("BENCH_CHART", os.path.join(BUILD, "benchmark.png"))
LOADED_CONFIGS = [c for c in CONFIGS if c[1] == 25] or CONFIGS
CLK = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024
CORES = sorted(os.sched_getaffinity(0))
TWO_CORES = ",".join(str(c) for c in CORES[:2])


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def core_ticks():
    """(busy, all) jiffies summed over the cores of the affinity set."""
    busy = total = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *v = line.split()
            if not name.startswith("cpu") or name == "cpu" or int(name[3:]) not in CORES:
                continue
            v = [int(x) for x in v[:8]]
            total += sum(v)
            busy += sum(v) - v[3] - v[4]
    return busy, total


class LoadWatch:
    """The load during one run: load average at start and end, busy share of the set."""

    def __init__(self):
        self.load0, self.ticks0 = load_average(), core_ticks()

    def done(self, res):
        b1, t1 = core_ticks()
        res["load"] = (self.load0, load_average())
        res["set_busy"] = (b1 - self.ticks0[0]) / max(1, t1 - self.ticks0[1])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK


def thread_cpu(pid):
    """CPU seconds per thread name."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / CLK
    return out


def status_mb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024
    return 0.0


def peak_rss_mb(pid):
    return status_mb(pid, "VmHWM:")


def rss_mb(pid):
    return status_mb(pid, "VmRSS:")


def memory_map(pid):
    """Resident MB by kind of mapping: the heap, anonymous maps (malloc arenas and large
    blocks), shared memory, the program and its libraries, other files (fonts, locale)."""
    kinds, kind = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and len(head) >= 5:
                path = head[5] if len(head) > 5 else ""
                if path == "[heap]":
                    kind = "heap"
                elif not path:
                    kind = "anonymous"
                elif path.startswith("/SYSV") or path.startswith("/dev/shm") or "(deleted)" in line:
                    kind = "shared"
                elif ".so" in path or path.endswith("kestova-live"):
                    kind = "code"
                elif path.startswith("["):
                    kind = "other"
                else:
                    kind = "files"
            elif head[0] == "Rss:":
                kinds[kind] = kinds.get(kind, 0) + int(head[1]) / 1024
    return {k: round(v, 1) for k, v in sorted(kinds.items(), key=lambda x: -x[1])}


def wait_window(name, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip():
            return r.stdout.split()[0]
        time.sleep(0.1)
    raise RuntimeError(f"window {name!r} did not appear")


def pinned(cores):
    return ["taskset", "-c", cores] if cores else []


def start_load(cores):
    """One busy loop per core of the set (every core without one), normal priority."""
    n = int(subprocess.run(pinned(cores) + ["nproc"], capture_output=True, text=True).stdout)
    return [subprocess.Popen(pinned(cores) + ["sh", "-c", "while :; do :; done"])
            for _ in range(n)]


def stop_load(loads):
    for p in loads:
        p.kill()
        p.wait()


def start_program(folder, height, rate, audio=1, cores=None):
    with open(os.path.join(folder, "onvif.ini"), "w") as f:
        f.write(f"[onvif]\nsID=1\nnFrameRate={rate}\n[CaptureAudio]\nAudio={audio}\n")
    with open(os.path.join(folder, "stderr.log"), "wb") as log:
        proc = subprocess.Popen(pinned(cores) + WRAP + [os.path.join(folder, "kestova-live")],
                                cwd=folder, stdout=subprocess.DEVNULL, stderr=log)
    dialog = wait_window("选择视频分辨率")
    time.sleep(0.5)  # let the dialog take its focus before keys arrive
    if height == 720:
        # 1080p is selected when the dialog opens; a click on the 720p line selects it.
        subprocess.run(["xdotool", "mousemove", "--window", dialog, "60", "113", "click", "1"],
                       check=True)
        time.sleep(0.2)
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog, "key", "Return"], check=True)
    wait_listening(37021)
    return proc


def wait_listening(port, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True)
        if r.stdout.strip():
            return
        time.sleep(0.1)
    raise RuntimeError(f"nothing listens on port {port}")


def descendants(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = [int(x) for x in f.read().split()]
    except OSError:
        return []
    return kids + [d for k in kids for d in descendants(k)]


def stop(proc):
    # Under a wrapper the program itself gets the signal, so that it ends as it does alone.
    for pid in descendants(proc.pid) if WRAP else []:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "kestova-live":
                    os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run_receiver(args):
    r = subprocess.run([os.path.join(BUILD, "bench", "bench-receiver")] + args,
                       capture_output=True, text=True, timeout=SECONDS + 30)
    if not r.stdout.strip():
        raise RuntimeError("receiver printed nothing: " + r.stderr)
    return json.loads(r.stdout.strip().splitlines()[-1])


def bench_program(folder, height, rate, cores=None):
    proc = start_program(folder, height, rate, cores=cores)
    time.sleep(3)  # start-up timer, update check, discovery set-up
    cpu0, thr0 = cpu_seconds(proc.pid), thread_cpu(proc.pid)
    watch = LoadWatch()
    res = run_receiver(["kestova", "127.0.0.1", "37021", str(SECONDS)])
    watch.done(res)
    if res["height"] != height:
        raise RuntimeError(f"asked for {height}p, received {res['width']}x{res['height']}")
    res["cpu_s"] = cpu_seconds(proc.pid) - cpu0
    thr1 = thread_cpu(proc.pid)
    res["threads"] = {k: round(v - thr0.get(k, 0.0), 2) for k, v in thr1.items()
                      if v - thr0.get(k, 0.0) > 0.005}
    res["peak_rss_mb"] = peak_rss_mb(proc.pid)
    res["memory"] = memory_map(proc.pid)
    stop(proc)
    # The encoder's thread-count changes explain a row's CPU figure.
    with open(os.path.join(folder, "stderr.log"), errors="replace") as log:
        res["switches"] = [line.split("libx264 ", 1)[1].strip() for line in log
                           if "libx264 threads" in line]
    return res


def bench_ffmpeg(height, rate, threads=0, cores=None):
    w, h, br = SIZES[height]
    port = 41000 + height + rate
    recv = subprocess.Popen([os.path.join(BUILD, "bench", "bench-receiver"), "ts", str(port),
                             str(SECONDS)], stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    ff = subprocess.Popen(pinned(cores) +
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-i",
         os.environ["DISPLAY"], "-vf", f"scale={w}:{h}:flags=bicubic", "-r", str(rate),
         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "superfast", "-tune",
         "zerolatency", "-profile:v", "high", "-b:v", str(br), "-g", "25", "-qmin", "10",
         "-qmax", "51"] + (["-threads", str(threads)] if threads else []) +
        ["-f", "mpegts", f"tcp://127.0.0.1:{port}"])
    time.sleep(2)
    cpu0 = cpu_seconds(ff.pid)
    watch = LoadWatch()
    out, _ = recv.communicate(timeout=SECONDS + 30)
    res = json.loads(out.strip().splitlines()[-1])
    watch.done(res)
    res["cpu_s"] = cpu_seconds(ff.pid) - cpu0
    res["peak_rss_mb"] = peak_rss_mb(ff.pid)
    ff.terminate()
    ff.wait(10)
    return res


def bench_floor(height, rate, threads):
    """libx264 alone on one still picture grabbed from the screen, at the output size."""
    w, h, _ = SIZES[height]
    picture = os.path.join(tempfile.gettempdir(), f"kestova-still-{w}x{h}.yuv")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-i",
                    os.environ["DISPLAY"], "-frames:v", "1", "-vf",
                    f"scale={w}:{h}:flags=bicubic,format=yuv420p", "-f", "rawvideo", picture],
                   check=True)
    watch = LoadWatch()
    r = subprocess.run([os.path.join(BUILD, "bench", "bench-x264-floor"), picture, str(w),
                        str(h), str(rate), str(threads), str(SECONDS * rate)],
                       capture_output=True, text=True, check=True)
    res = json.loads(r.stdout.strip().splitlines()[-1])
    watch.done(res)
    os.remove(picture)
    return res


def bench_idle(folder, height, rate):
    """The program waiting for a console: CPU and peak memory."""
    proc = start_program(folder, height, rate)
    time.sleep(3)
    cpu0, watch = cpu_seconds(proc.pid), LoadWatch()
    time.sleep(SECONDS)
    res = {"cpu_share": (cpu_seconds(proc.pid) - cpu0) / SECONDS,
           "peak_rss_mb": peak_rss_mb(proc.pid), "memory": memory_map(proc.pid)}
    watch.done(res)
    # Waiting again after a console watched for a while (between two lessons).
    run_receiver(["kestova", "127.0.0.1", "37021", "10"])
    time.sleep(3)
    cpu0 = cpu_seconds(proc.pid)
    time.sleep(SECONDS)
    res["after_cpu_share"] = (cpu_seconds(proc.pid) - cpu0) / SECONDS
    res["after_rss_mb"] = rss_mb(proc.pid)
    res["after_memory"] = memory_map(proc.pid)
    stop(proc)
    return res


def bench_sound(folder):
    proc = start_program(folder, 720, 25)
    time.sleep(3)
    tone_at = int(time.time() * 1000) + 3000
    thr0 = thread_cpu(proc.pid)
    recv = subprocess.Popen([os.path.join(BUILD, "bench", "bench-receiver"), "kestova",
                             "127.0.0.1", "37021", "10", str(tone_at)],
                            stdout=subprocess.PIPE, text=True)
    time.sleep(max(0.0, tone_at / 1000 - time.time()))
    tone = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
         "sine=frequency=1000:sample_rate=48000:duration=6", "-f", "pulse", "-buffer_duration",
         "10", "bench-tone"])
    out, _ = recv.communicate(timeout=40)
    tone.wait(20)
    thr1 = thread_cpu(proc.pid)
    res = json.loads(out.strip().splitlines()[-1])
    if os.environ.get("BENCH_DEBUG"):
        print(res, file=sys.stderr)
    sound_cpu = {k: v - thr0.get(k, 0.0) for k, v in thr1.items()
                 if "sound" in k or "aac" in k or "audio" in k}
    stop(proc)
    return res, sound_cpu


def row(label, r):
    """CPU is per distinct picture: a repeated picture costs the sender little and shows
    the viewer nothing new."""
    distinct = r["pictures"] - r["repeats"]
    per_pic = r["cpu_s"] / distinct * 1000 if distinct else float("nan")
    return (f"| {label:<26} | {per_pic:8.2f} | {r['peak_rss_mb']:7.1f} | {r['fps']:6.2f} | "
            f"{r['distinct_fps']:6.2f} | {r['repeats']:4d} | "
            f"{r['video_kbit_s']:7.0f} | {r['latency_p50']:5.0f} | {r['latency_p95']:5.0f} | "
            f"{r['latency_p99']:5.0f} | {r['first_picture_ms']:6d} | {load_text(r)} |"), per_pic


def load_text(r):
    return f"{r['load'][0]:4.1f}–{r['load'][1]:4.1f}, {100 * r['set_busy']:3.0f} %"


HEADER = ("| run                        | CPU ms/pic | peak MB | pic/s | distinct/s | repeats "
          "| kbit/s | p50 ms | p95 ms | p99 ms | first ms | load, set busy |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|")


def draw_chart(results, path):
    """CPU per distinct picture and the latency distribution of every run, the program
    beside the command line."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("(no chart: python3-matplotlib is not installed)")
        return
    labels = [label for label, _, _ in results]
    colours = ["#2a6fb0" if label.startswith("kestova") else
               "#888888" if label.startswith("other") else "#c8642a" for label in labels]
    fig, (a, b) = plt.subplots(2, 1, figsize=(max(8, len(labels) * 0.7), 9))
    a.bar(range(len(labels)), [cpu for _, _, cpu in results], color=colours)
    a.set_ylabel("CPU ms per distinct picture")
    a.set_xticks(range(len(labels)), labels, rotation=60, ha="right", fontsize=8)
    a.set_title("kestova-live (blue) and the ffmpeg command line (orange)")
    b.boxplot([r["latency_ms"] or [0] for _, r, _ in results], whis=(1, 99), showfliers=False)
    b.set_xticks(range(1, len(labels) + 1), labels, rotation=60, ha="right", fontsize=8)
    b.set_ylabel("glass-to-console latency ms (box p25-p75, whiskers p1-p99)")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    print(f"chart: {path}")


def bench_skew(folder, seconds):
    """Lip sync: the scene flashes white and beeps every 2 s; the receiver compares the
    stamp of the first white picture with that of the burst's onset in the sound."""
    proc = start_program(folder, 720, 25)
    time.sleep(3)
    res = run_receiver(["kestova", "127.0.0.1", "37021", str(seconds)])
    stop(proc)
    return res


def swap_scene(old, args):
    """The new scene starts before the old one ends: an X server with no client left
    resets, and a client that comes during the reset cannot connect."""
    new = subprocess.Popen([os.path.join(BUILD, "bench", "bench-scene")] + args)
    time.sleep(1)
    old.terminate()
    old.wait()
    return new


def main():
    folder = tempfile.mkdtemp(prefix="kestova-bench-")
    shutil.copy(os.path.join(BUILD, "kestova-live"), folder)
    other = None
    if os.environ.get("BENCH_OTHER"):
        other = tempfile.mkdtemp(prefix="kestova-bench-other-")
        shutil.copy(os.environ["BENCH_OTHER"], os.path.join(other, "kestova-live"))
    scene = subprocess.Popen([os.path.join(BUILD, "bench", "bench-scene")])
    time.sleep(1)
    started = time.time()
    print(f"# {os.cpu_count()} cores; load average at start "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])}; {SECONDS} s per run")
    print(HEADER)
    details, results = [], []

    def pair(tag, height, rate, cores=None, load=False, ffmpeg_threads=(0,)):
        loads = start_load(cores) if load else []
        try:
            mine = bench_program(folder, height, rate, cores)
            earlier = bench_program(other, height, rate, cores) if other else None
            theirs = [(t, bench_ffmpeg(height, rate, t, cores)) for t in ffmpeg_threads]
        finally:
            stop_load(loads)
        a, pa = row(f"kestova {height}p {rate}{tag}", mine)
        print(a)
        results.append((f"kestova {height}p{rate}{tag}", mine, pa))
        if earlier:
            b, pb = row(f"other {height}p {rate}{tag}", earlier)
            print(b)
            results.append((f"other {height}p{rate}{tag}", earlier, pb))
            print(f"| ratio to other           | {pa / pb:8.2f} | "
                  f"{mine['peak_rss_mb'] / earlier['peak_rss_mb']:7.2f} | | | | | "
                  f"{mine['latency_p50'] / max(earlier['latency_p50'], 1):5.2f} | | "
                  f"{mine['latency_p99'] / max(earlier['latency_p99'], 1):5.2f} | | |")
            details.append((f"other {height}p {rate}{tag}", earlier, []))
        # The command line captures no sound: the same job as it is the program without its
        # sound threads (they do nothing else).
        distinct = mine["pictures"] - mine["repeats"]
        sound_s = sum(mine["threads"].get(k, 0.0) for k in ("sound capture", "aac encoder"))
        pv = (mine["cpu_s"] - sound_s) / distinct * 1000 if distinct else float("nan")
        for t, r in theirs:
            name = f"ffmpeg{' -threads ' + str(t) if t else ''}"
            b, pb = row(f"{name} {height}p {rate}{tag}", r)
            print(b)
            results.append((f"{name} {height}p{rate}{tag}", r, pb))
            print(f"| ratio to {name:<16} | {pa / pb:8.2f} | "
                  f"{mine['peak_rss_mb'] / r['peak_rss_mb']:7.2f} | | | | | "
                  f"{mine['latency_p50'] / max(r['latency_p50'], 1):5.2f} | | | | |", flush=True)
            print(f"| ratio, video alone ({pv:5.2f}) | {pv / pb:8.2f} | | | | | | | | | | |",
                  flush=True)
        details.append((f"{height}p {rate}{tag}", mine, [r["unreadable"] for _, r in theirs]))
        return mine, pa

    try:
        peers = (0, FFMPEG_BEST) if "best" in ROWS else (0,)
        if "base" in ROWS or "best" in ROWS:
            for height, rate in CONFIGS:
                pair("", height, rate, ffmpeg_threads=peers)
        if "load" in ROWS:
            for height, rate in LOADED_CONFIGS:
                pair(" loaded", height, rate, load=True, ffmpeg_threads=peers)
        if "2core" in ROWS:
            for height, rate in LOADED_CONFIGS:
                pair(" 2 cores", height, rate, cores=TWO_CORES, load=True,
                     ffmpeg_threads=peers)
        if "still" in ROWS:
            scene = swap_scene(scene, ["--still"])
            height, rate = CONFIGS[0] if CONFIGS else (1080, 25)
            mine, pa = pair(" still", height, rate, ffmpeg_threads=peers)
            for threads in (1, 4):
                r = bench_floor(height, rate, threads)
                per_pic = r["cpu_ms_per_picture"]
                print(f"| x264 alone {threads} thr {height}p {rate} still | {per_pic:8.2f} | | | | | "
                      f"{r['video_kbit_s']:7.0f} | | | | | {load_text(r)} |")
                print(f"| ratio to x264 alone {threads} thr | {pa / per_pic:8.2f} | | | | | | | | | | |",
                      flush=True)
            scene = swap_scene(scene, [])
        if "idle" in ROWS:
            height, rate = CONFIGS[0] if CONFIGS else (1080, 25)
            r = bench_idle(folder, height, rate)
            print(f"| kestova {height}p {rate} no console | {100 * r['cpu_share']:.2f} % of a core | "
                  f"{r['peak_rss_mb']:7.1f} | | | | | | | | | {load_text(r)} |", flush=True)
            print(f"  resident MB at the end, by mapping: {r['memory']}")
            print(f"| kestova {height}p {rate} no console, after one | "
                  f"{100 * r['after_cpu_share']:.2f} % of a core | {r['after_rss_mb']:7.1f} now | "
                  f"| | | | | | | | |", flush=True)
            print(f"  resident MB by mapping: {r['after_memory']}")
        if details:
            print()
            print(f"kestova-live during each {SECONDS} s run: CPU seconds per thread; where a "
                  "picture's time went, ms p50/p95/p99 (drawn to captured, captured to "
                  "received, decode)")
            for name, mine, u2 in details:
                print(f"  {name}: {mine['threads']}  (unreadable time codes: "
                      f"{mine['unreadable']} / {u2})")
                print(f"    stages: capture {mine['stage_capture']}, to console "
                      f"{mine['stage_receive']} (key frames {mine['stage_receive_key']}), decode "
                      f"{mine['stage_decode']}; drawn to received (without the decode) "
                      f"{mine['to_console']}")
                if mine.get("switches"):
                    print(f"    libx264 {'; '.join(mine['switches'])}")
                print(f"    resident MB at the end, by mapping: {mine['memory']}")
        if results:
            draw_chart(results, CHART)
        if "skew" in ROWS:
            scene = swap_scene(scene, ["--flash"])
            r = bench_skew(folder, max(SECONDS, 20))
            print()
            print("| lip sync, 720p 25, sound on | events | sound minus picture, ms | median | "
                  "spread |")
            print("|---|---|---|---|---|")
            print(f"| kestova | {len(r['skew_ms'])} of {r['flashes']} flashes, {r['onsets']} "
                  f"onsets | {', '.join(f'{x:.0f}' for x in r['skew_ms'])} | "
                  f"{r['skew_median']:.0f} | {r['skew_spread']:.0f} |")
            scene = swap_scene(scene, [])
        if "sound" in ROWS:
            snd, cpu = bench_sound(folder)
            print()
            print("| sound path | tone to first AAC packet ms | CPU s per s of sound |")
            print("|---|---|---|")
            print(f"| kestova 48 kHz stereo AAC | {snd['tone_delay_ms']} | "
                  f"{sum(cpu.values()) / 10:.4f} |")
            print(f"  threads: { {k: round(v, 3) for k, v in cpu.items()} }")
        print(f"\n# took {time.time() - started:.0f} s; load average at the end "
              f"{' '.join(open('/proc/loadavg').read().split()[:3])}")
    finally:
        scene.terminate()
        shutil.rmtree(folder, ignore_errors=True)
        if other:
            shutil.rmtree(other, ignore_errors=True)


if __name__ == "__main__":
    main()
