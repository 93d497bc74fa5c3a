#!/usr/bin/python3
"""Whole-program benchmark, run inside the private test host made by sandbox.sh
(its own Xvfb at 1920x1080 and its own PulseAudio). For each output size and rate it runs
kestova-live streaming the test scene to the benchmark receiver, then the ffmpeg command
line doing the same job on the same scene, and prints one table."""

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
    CONFIGS = [tuple(int(x) for x in os.environ["BENCH_ONLY"].split("x"))]
SIZES = {1080: (1920, 1080, 3145728), 720: (1280, 720, 2097152)}
CLK = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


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


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def wait_window(name, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip():
            return r.stdout.split()[0]
        time.sleep(0.1)
    raise RuntimeError(f"window {name!r} did not appear")


def start_program(folder, height, rate, audio=1):
    with open(os.path.join(folder, "onvif.ini"), "w") as f:
        f.write(f"[onvif]\nsID=1\nnFrameRate={rate}\n[CaptureAudio]\nAudio={audio}\n")
    proc = subprocess.Popen([os.path.join(folder, "kestova-live")], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


def stop(proc):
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


def bench_program(folder, height, rate):
    proc = start_program(folder, height, rate)
    time.sleep(3)  # start-up timer, update check, discovery set-up
    cpu0, thr0 = cpu_seconds(proc.pid), thread_cpu(proc.pid)
    res = run_receiver(["kestova", "127.0.0.1", "37021", str(SECONDS)])
    if res["height"] != height:
        raise RuntimeError(f"asked for {height}p, received {res['width']}x{res['height']}")
    res["cpu_s"] = cpu_seconds(proc.pid) - cpu0
    thr1 = thread_cpu(proc.pid)
    res["threads"] = {k: round(v - thr0.get(k, 0.0), 2) for k, v in thr1.items()
                      if v - thr0.get(k, 0.0) > 0.005}
    res["peak_rss_mb"] = peak_rss_mb(proc.pid)
    stop(proc)
    return res


def bench_ffmpeg(height, rate):
    w, h, br = SIZES[height]
    port = 41000 + height + rate
    recv = subprocess.Popen([os.path.join(BUILD, "bench", "bench-receiver"), "ts", str(port),
                             str(SECONDS)], stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    ff = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-i",
         os.environ["DISPLAY"], "-vf", f"scale={w}:{h}:flags=bicubic", "-r", str(rate),
         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "superfast", "-tune",
         "zerolatency", "-profile:v", "high", "-b:v", str(br), "-g", "25", "-qmin", "10",
         "-qmax", "51", "-f", "mpegts", f"tcp://127.0.0.1:{port}"])
    time.sleep(2)
    cpu0 = cpu_seconds(ff.pid)
    out, _ = recv.communicate(timeout=SECONDS + 30)
    res = json.loads(out.strip().splitlines()[-1])
    res["cpu_s"] = cpu_seconds(ff.pid) - cpu0
    res["peak_rss_mb"] = peak_rss_mb(ff.pid)
    ff.terminate()
    ff.wait(10)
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


def row(label, r, pictures_key="pictures"):
    per_pic = r["cpu_s"] / r[pictures_key] * 1000 if r[pictures_key] else float("nan")
    return (f"| {label:<22} | {per_pic:8.2f} | {r['peak_rss_mb']:7.1f} | {r['fps']:6.2f} | "
            f"{r['video_kbit_s']:7.0f} | {r['latency_p50']:5.0f} | {r['latency_p95']:5.0f} | "
            f"{r['latency_p99']:5.0f} | {r['first_picture_ms']:6d} |"), per_pic


def main():
    folder = tempfile.mkdtemp(prefix="kestova-bench-")
    shutil.copy(os.path.join(BUILD, "kestova-live"), folder)
    scene = subprocess.Popen([os.path.join(BUILD, "bench", "bench-scene")])
    time.sleep(1)
    print("| run                    | CPU ms/pic | peak MB | pic/s | kbit/s | p50 ms | p95 ms "
          "| p99 ms | first ms |")
    print("|---|---|---|---|---|---|---|---|---|")
    details = []
    try:
        for height, rate in CONFIGS:
            mine = bench_program(folder, height, rate)
            # The scene must stay on top of the program's window for the command line too.
            theirs = bench_ffmpeg(height, rate)
            a, pa = row(f"kestova {height}p {rate}", mine)
            b, pb = row(f"ffmpeg  {height}p {rate}", theirs)
            print(a)
            print(b)
            print(f"| ratio {height}p {rate}         | {pa / pb:8.2f} | "
                  f"{mine['peak_rss_mb'] / theirs['peak_rss_mb']:7.2f} | | | "
                  f"{mine['latency_p50'] / max(theirs['latency_p50'], 1):5.2f} | | | |",
                  flush=True)
            details.append((height, rate, mine["threads"], mine["unreadable"],
                            theirs["unreadable"]))
        print()
        print("CPU seconds per thread of kestova-live during each 30 s run:")
        for height, rate, threads, u1, u2 in details:
            print(f"  {height}p {rate}: {threads}  (unreadable time codes: {u1} / {u2})")
        snd, cpu = bench_sound(folder)
        print()
        print("| sound path | tone to first AAC packet ms | CPU s per s of sound |")
        print("|---|---|---|")
        print(f"| kestova 48 kHz stereo AAC | {snd['tone_delay_ms']} | "
              f"{sum(cpu.values()) / 10:.4f} |")
        print(f"  threads: { {k: round(v, 3) for k, v in cpu.items()} }")
    finally:
        scene.terminate()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
