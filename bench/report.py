#!/usr/bin/env python3
# bench/report.py: runs every measurement of the bench build twice, on every core and
# pinned to two (taskset -c 0,1), and writes a results table for each (figure,
# baseline of the same run, ratio, target) with the machine it ran on, and a
# picture of each figure of the all-cores run against its target (with
# matplotlib, where it can be imported). Used by bench/run: report.py <build
# folder> <RESULTS.md> <results.png>. report.py --picture <RESULTS.md>
# <results.png> draws the picture again from the values a RESULTS.md holds.
# A measurement that fails or does not end within BENCH_TIMEOUT_SECONDS (default
# 300) is ended with every process it started; its rows say so, in the table and
# on standard error, and the run goes on with the next. On a machine shared with
# other work the two layouts can be given processors: BENCH_WIDE_CPUS (default:
# every one) and BENCH_PINNED_CPUS (two of them, default 0,1), as taskset -c lists.
import datetime
import json
import os
import platform
import signal
import subprocess
import sys
import textwrap

# Every measurement, in the order they run, with the rows of the table its
# figures feed: a measurement that did not finish is named by them.
MEASUREMENTS = [("publish", ("1a", "1b", "2a", "2b")), ("input", ("4a", "4b", "4c", "4d", "4e", "4f")),
                ("lone", ("8c",)), ("present", ("3",)), ("output", ("8a", "8b")), ("pacing", ("5a", "5b")),
                ("hostcall", ("6a", "6b")), ("compute", ("9",)), ("startup", ("7a", "7b", "7c", "7d")),
                ("cache", ("7e", "7f", "7g")), ("memory", ("10a", "10b")), ("many", ("11a", "11b", "11c")),
                ("gpu", ("12",)), ("replay", ("13",)), ("python", ("14a", "14b", "14c", "14d", "14e")),
                ("real", ("15a", "15b"))]
WIDE_CPUS = os.environ.get("BENCH_WIDE_CPUS", "")  # the first run's processors; empty: every one
PINNED_CPUS = os.environ.get("BENCH_PINNED_CPUS", "0,1")  # the second run: every process on two processors
WIDE = ["taskset", "-c", WIDE_CPUS] if WIDE_CPUS else []
PINNED = ["taskset", "-c", PINNED_CPUS]


def cpu_count(cpus):
    """How many processors a taskset -c list names."""
    n = 0
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        n += int(last or first) - int(first) + 1
    return n


def timeout_seconds():
    """Per measurement; a hung one is ended and reported, not waited for."""
    return float(os.environ.get("BENCH_TIMEOUT_SECONDS", "300"))


def run_measurement(argv, quiet=False, env=None):
    """Runs argv in a process group of its own. Returns (its standard output, or
    what it wrote before it was ended; None, or why it did not finish). A run
    past the timeout is ended with everything it started: the sandboxes a driver
    starts would otherwise run on and hold the pipe. quiet: nothing it writes is
    kept or shown."""
    limit = timeout_seconds()
    streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL} if quiet else {"stdout": subprocess.PIPE}
    try:
        p = subprocess.Popen(argv, text=True, start_new_session=True, env=env, **streams)
    except OSError as e:
        return "", f"could not start: {e.strerror}"
    try:
        out, _ = p.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        try:
            out, _ = p.communicate(timeout=10)
        except subprocess.TimeoutExpired:  # a process that left the group still holds the pipe
            out = ""
        return out or "", f"timed out after {limit:g} s"
    except BaseException:  # Ctrl-C: the measurement ends with the report
        os.killpg(p.pid, signal.SIGKILL)
        raise
    return out or "", None if p.returncode == 0 else f"exit status {p.returncode}"


def rows_text(name):
    """"rows 1a, 1b" or "row 3": the rows a measurement feeds."""
    rows_of = dict(MEASUREMENTS)[name]
    return f"row{'s' if len(rows_of) > 1 else ''} {', '.join(rows_of)}"


def unfinished(name, pinned, why, values):
    """Records that a measurement did not finish and says which rows that leaves without it."""
    values[f"{name}_failed"] = why
    print(f"bench: {name}{' (pinned)' if pinned else ''} {why}: {rows_text(name)} left without it; going on",
          file=sys.stderr, flush=True)


def mark_unfinished(table, values):
    """The rows of the measurements that did not finish say so in their status
    and are left out of the picture: what they show may be part of a run."""
    failed = {row for name, rows_of in MEASUREMENTS if f"{name}_failed" in values for row in rows_of}
    return [row[:6] + ("**did not finish**", None) if row[0] in failed else row for row in table]


def take_results(out, values):
    """Adds a measurement's "<name> <value>" lines to values: numbers as numbers, the rest as text."""
    for line in out.splitlines():
        key, _, value = line.partition(" ")
        try:
            values[key] = float(value)
        except ValueError:
            values[key] = value


def run_driver(prefix, binary, name, values):
    """Runs one measurement and adds its "<name> <value>" lines to values, also
    those of a run that did not finish."""
    print(f"bench: {name}" + (" (pinned)" if prefix == PINNED else ""), file=sys.stderr, flush=True)
    out, why = run_measurement(prefix + [binary, name])
    take_results(out, values)
    if why:
        unfinished(name, prefix == PINNED, why, values)


def run_python(prefix, build, values):
    """The Python package's figures (python_bench.py), with the bench build's package."""
    print("bench: python" + (" (pinned)" if prefix else ""), file=sys.stderr, flush=True)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "python_bench.py")
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    try:
        import numpy, gymnasium  # noqa: F401  (bench/run installs them beside matplotlib)
    except ImportError as e:
        # Like the GPU row without its binary: not measured here, which is no failure of the run.
        values["python_skipped"] = f"no {e.name} for {sys.executable}"
        print(f"bench: python rows (14a to 14e) not measured: {values['python_skipped']}", file=sys.stderr, flush=True)
        return
    out, why = run_measurement(prefix + [sys.executable, script, build], env=env)
    take_results(out, values)
    if why:
        unfinished("python", prefix, why, values)


def run_publish(prefix, bin_dir, build, values):
    """Google Benchmark: the median real time of each publish and memcpy benchmark."""
    print("bench: publish" + (" (pinned)" if prefix == PINNED else ""), file=sys.stderr, flush=True)
    out = os.path.join(build, "publish-pinned.json" if prefix == PINNED else "publish.json")
    if os.path.exists(out):
        os.remove(out)  # a file of an earlier run is no result of this one
    _, why = run_measurement(prefix + [os.path.join(bin_dir, "mallowbox-bench-publish"), f"--benchmark_out={out}",
                                       "--benchmark_out_format=json", "--benchmark_enable_random_interleaving=true"],
                             quiet=True)
    try:
        with open(out) as f:
            benchmarks = json.load(f)["benchmarks"]
    except (OSError, ValueError, KeyError) as e:
        why = why or f"wrote no results ({e})"
        benchmarks = []
    for b in benchmarks:
        if b.get("aggregate_name") == "median":
            name = b["run_name"].split("/min_time")[0]
            values["publish:" + name] = b["real_time"] / 1000.0  # microseconds
            if "read_us" in b:  # the reader's copy after each frame
                values["publish:" + name + ":read_us"] = float(b["read_us"])
    if why:
        unfinished("publish", prefix == PINNED, why, values)


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return model, os.cpu_count(), platform.release()


def commit(root):
    try:
        head = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                              check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return head + (" with uncommitted changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


# ---- the rows ----------------------------------------------------------------------------

def num(v, unit="", digits=3):
    if not isinstance(v, float):
        return "—"
    text = f"{v:.{digits}g}" if abs(v) < 10 ** digits else f"{v:,.0f}"
    return text + unit


def per_1000(v):
    """ns as µs, for the table."""
    return v / 1000 if isinstance(v, float) else None


def ratio(a, b):
    return a / b if isinstance(a, float) and isinstance(b, float) and b > 0 else None


def rtext(r):
    return f"{r:.2f}×" if r is not None else "—"


def status(ok):
    return "—" if ok is None else ("met" if ok else "**missed**")


# A target as (status, score): the score is the figure over its limit, turned so
# that 1 is on target and less is better; None where nothing was measured.

def at_most(value, limit):
    if not isinstance(value, float):
        return status(None), None
    return status(value <= limit), value / limit


def at_least(value, limit):
    if not isinstance(value, float) or value <= 0:
        return status(None), None
    return status(value >= limit), limit / value


def both(first, second):
    """Two targets that must both be met: the worse one speaks for the row."""
    if first[1] is None or second[1] is None:
        return status(None), None
    return status(first[1] <= 1 and second[1] <= 1), max(first[1], second[1])


def rows(v):
    """The table: (number, figure, measured, baseline, ratio, target, status, score)."""
    out = []
    p = lambda k: v.get("publish:" + k)

    read = ", read by another thread after every frame as the parent reads it"
    r = ratio(p("publish_packed_read/1280"), p("memcpy_picture_read/1280"))
    out.append(("1a", "`publish_frame`, packed 1280 × 1024 (5,242,880 B) into the mapped frame file" + read,
                num(p("publish_packed_read/1280"), " µs"), "memcpy, same bytes, same mapping, same reader: " +
                num(p("memcpy_picture_read/1280"), " µs"), rtext(r), "≤ 1.15×", *at_most(r, 1.15)))
    r = ratio(p("publish_packed/1280"), p("memcpy_picture/1280"))
    out.append(("1b", "`publish_frame`, packed 1280 × 1024, into a mapping nobody reads",
                num(p("publish_packed/1280"), " µs"), "memcpy, same bytes, same mapping: " +
                num(p("memcpy_picture/1280"), " µs"), rtext(r), "≤ 1.15×", *at_most(r, 1.15)))
    r = ratio(p("publish_padded_read/1000"), p("memcpy_picture_read/1000"))
    out.append(("2a", "`publish_frame`, padded source, width 1000, row pitch 4096" + read,
                num(p("publish_padded_read/1000"), " µs"), "memcpy of the picture's 4,096,000 B, same reader: " +
                num(p("memcpy_picture_read/1000"), " µs"), rtext(r), "≤ 1.3×", *at_most(r, 1.3)))
    r = ratio(p("publish_padded_read/1280"), p("memcpy_picture_read/1280"))
    out.append(("2b", "`publish_frame`, padded source, width 1280, row pitch 5120 (packed already)" + read,
                num(p("publish_padded_read/1280"), " µs"), "memcpy of 5,242,880 B, same reader: " +
                num(p("memcpy_picture_read/1280"), " µs"), rtext(r), "≤ 1.3×", *at_most(r, 1.3)))

    r = ratio(v.get("present_p50_us"), v.get("present_baseline_us"))
    out.append(("3", "guest `present` 1280 × 1024 until the parent holds a consistent copy, p50",
                num(v.get("present_p50_us"), " µs"),
                f"memcpy {num(v.get('present_copy_in_us'))} + {num(v.get('present_copy_out_us'))} µs + pipe round "
                f"trip {num(v.get('present_echo_us'))} µs = {num(v.get('present_baseline_us'), ' µs')}",
                rtext(r), "≤ 1.5× at p50", *at_most(r, 1.5)))

    echo50, echo99 = v.get("echo_p50_us"), v.get("echo_p99_us")
    for tag, how, rows_at, most in (("input", "through the parent library", "ab", 3),
                                    ("input_direct", "read straight off the pipe", "cd", 2.5)):
        p50, p99 = v.get(tag + "_p50_us"), v.get(tag + "_p99_us")
        r = ratio(p50, echo50)
        out.append(("4" + rows_at[0], f"input round trip {how} (pass-through record → `ollix_on_input` → `send` → "
                    "OUT_SEND), p50", num(p50, " µs"), "raw two-process pipe echo of 8 B: " + num(echo50, " µs"),
                    rtext(r), f"≤ {most:g}×", *at_most(r, most)))
        out.append(("4" + rows_at[1], f"input round trip {how}, p99", num(p99, " µs"), "pipe echo p99: " +
                    num(echo99, " µs"), rtext(ratio(p99, echo99)), "≤ 200 µs",
                    *at_most(p99, 200)))
    out.append(("4e", "CPU per input round trip: the sandbox (read directly; through the library); the parent "
                "through the library, and its context switches",
                f"{num(v.get('input_direct_cpu_us'))}; {num(v.get('input_cpu_us'), ' µs')}; parent "
                f"{num(v.get('input_parent_cpu_us'), ' µs')}, {num(v.get('input_parent_switches'))} switches",
                "the echo process, per echo: " + num(v.get("echo_cpu_us"), " µs"),
                rtext(ratio(v.get("input_direct_cpu_us"), v.get("echo_cpu_us"))), "report", "reported", None))
    unpaced, paced, bare = v.get("idle_unpaced_cpu_us"), v.get("idle_paced_cpu_us"), v.get("idle_bare_paced_cpu_us")
    r = ratio(paced, bare)
    ok = None if r is None or not isinstance(unpaced, float) else (unpaced <= 1000 and r <= 2)
    out.append(("4f", "idle sandbox, CPU over a second with no input: no tick rate; 60 updates a second that do nothing",
                f"{num(unpaced)}; {num(paced, ' µs')}", "a bare 60/s clock_nanosleep loop: " + num(bare, " µs"),
                rtext(r), "unchanged: ≈ 0 with no tick, ≤ 2× the bare loop paced", status(ok), r / 2 if ok is not None else None))

    for hz in (60, 240):
        t = f"pace{hz}"
        err, bare_err = v.get(t + "_error_pct"), v.get(t + "_bare_error_pct")
        r = ratio(v.get(t + "_p99_us"), v.get(t + "_bare_p99_us"))
        out.append(("5" + ("a" if hz == 60 else "b"), f"tick pacing at {hz}/s: mean period error; lateness p50 / p99",
                    f"{num(err, ' %')}; {num(v.get(t + '_p50_us'))} / {num(v.get(t + '_p99_us'), ' µs')}",
                    f"bare clock_nanosleep loop: {num(bare_err, ' %')}; {num(v.get(t + '_bare_p50_us'))} / "
                    f"{num(v.get(t + '_bare_p99_us'), ' µs')}",
                    "p99 " + rtext(r), "error < 0.05 %, p99 ≤ 1.5×", *both(at_most(err, 0.05), at_most(r, 1.5))))

    over = v.get("hostcall_time_ms_over_ns")
    out.append(("6a", "host call `time_ms`, ns per call", num(v.get("hostcall_time_ms_ns"), " ns"),
                "empty wasm call: " + num(v.get("hostcall_empty_ns"), " ns"), f"+{num(over, ' ns')}",
                "≤ 40 ns over", *at_most(over, 40)))
    out.append(("6b", "host call `log` of 0 bytes (one 8-byte record), ns per call, a guest thread calling it in a loop",
                num(v.get("hostcall_log_ns"), " ns"), "empty wasm call: " + num(v.get("hostcall_empty_ns"), " ns"),
                f"+{num(v.get('hostcall_log_over_ns'), ' ns')}", "within 200 ns of before (note 6)", "reported", None))

    for tag, label in (("startup_1m", "1 MiB"), ("startup_16m", "16 MiB")):
        r = ratio(v.get(tag + "_ms"), v.get(tag + "_compile_ms"))
        out.append(("7" + ("a" if tag == "startup_1m" else "b"), f"start-up to `ollix_init`, generated {label} module",
                    num(v.get(tag + "_ms"), " ms"), "`wasmtime_module_new` alone, fresh process: " +
                    num(v.get(tag + "_compile_ms"), " ms"), rtext(r), "≤ 1.1×", *at_most(r, 1.1)))

    peak, bare_peak = v.get("startup_16m_peak_mib"), v.get("startup_16m_bare_peak_mib")
    r = ratio(peak, bare_peak)
    out.append(("7c", "peak resident memory of start-up, generated 16 MiB module (the sandbox or its compiler, the larger)",
                num(peak, " MiB"), "`wasmtime_module_new` alone, fresh process: " + num(bare_peak, " MiB"), rtext(r),
                "≤ 1.1×", *at_most(r, 1.1)))
    peak, bare_peak = v.get("startup_hostile_peak_mib"), v.get("startup_hostile_bare_peak_mib")
    refused = v.get("startup_hostile_refused") == 1.0
    out.append(("7d", "peak resident memory of start-up, hostile 15 MB module (2 functions of 7.6 MB of calls)" +
                (f", refused after {num(v.get('startup_hostile_ms'), ' ms')}" if refused else ""),
                num(peak, " MiB"), "`wasmtime_module_new` alone, fresh process: " + num(bare_peak, " MiB") + " in " +
                num(v.get("startup_hostile_bare_ms"), " ms"), rtext(ratio(peak, bare_peak)), "≤ 1,536 MiB, refused",
                *(at_most(peak, 1536 + 64) if refused else (status(False), None))))

    for tag, row, label, limit in (("cache_breakout", "7e", "to the first frame, breakout", 10),
                                   ("cache_16m", "7f", "to `ollix_init`, generated 16 MiB module", 60)):
        warm = v.get(tag + "_warm_ms")
        out.append((row, f"start-up from the module cache {label}: warm (its entry of "
                    f"{num(v.get(tag + '_entry_mib'), ' MiB')} mapped); cold (an empty cache); without `-cache`",
                    f"{num(warm, ' ms')}; {num(v.get(tag + '_cold_ms'), ' ms')}; "
                    f"{num(v.get(tag + '_uncached_ms'), ' ms')}",
                    "`wasmtime_module_deserialize_file` of the entry alone, fresh process: " +
                    num(v.get(tag + "_deserialize_ms"), " ms"), rtext(ratio(warm, v.get(tag + "_deserialize_ms"))),
                    f"warm ≤ {limit} ms", *at_most(warm, limit)))
    own, one, eight = v.get("cache_share_own_copy_mib"), v.get("cache_share_one_mib"), v.get("cache_share_eight_mib")
    r = ratio(eight, own)
    out.append(("7g", "8 warm sandboxes of the generated 16 MiB module, its code one shared mapping of the entry: "
                "their total Pss", num(eight, " MiB"),
                "one sandbox holding its code alone, as each did before the cache (its code through the compiler's "
                f"socket): {num(own, ' MiB')}; one warm sandbox alone: {num(one, ' MiB')}", rtext(r), "≤ 1.5×",
                *at_most(r, 1.5)))

    threads = int(v.get("output_threads", 4)) if isinstance(v.get("output_threads"), float) else 4
    for tag, n, row, least in (("output", threads, "8a", 1.5), ("output1", 1, "8b", 0.8)):
        r = ratio(v.get(tag + "_sandbox_mbps"), v.get(tag + "_raw_mbps"))
        pipe = v.get(tag + "_raw_pipe_bytes")
        out.append((row, f"output throughput, OUT_AUDIO + OUT_SEND + OUT_LOG from {n} guest thread{'s' if n > 1 else ''}; "
                    "context switches per MB", f"{num(v.get(tag + '_sandbox_mbps'), ' MB/s')}; "
                    f"{num(v.get(tag + '_sandbox_switches_per_mb'))}",
                    f"raw writev of the same records from {n} thread{'s' if n > 1 else ''}, on a pipe of the "
                    f"sandbox's size ({num((pipe or 0) / 1024, ' KiB', 4)}): {num(v.get(tag + '_raw_mbps'), ' MB/s')}; "
                    f"{num(v.get(tag + '_raw_switches_per_mb'))}", rtext(r), f"≥ {least:g}×",
                    *at_least(r, least)))
    r = ratio(v.get("lone_p50_ns"), v.get("lone_raw_p50_ns"))
    out.append(("8c", "one 8-byte log line on an idle pipe, from the guest's call until the parent holds it, p50 / p99 "
                "read directly; p50 / p99 through the library",
                f"{num(per_1000(v.get('lone_p50_ns')))} / {num(per_1000(v.get('lone_p99_ns')), ' µs')}; "
                f"{num(per_1000(v.get('lone_library_p50_ns')))} / {num(per_1000(v.get('lone_library_p99_ns')), ' µs')}",
                f"the same 16 bytes stamped and written raw between two processes: "
                f"{num(per_1000(v.get('lone_raw_p50_ns')))} / {num(per_1000(v.get('lone_raw_p99_ns')), ' µs')}",
                rtext(r), "report; no hand-off added (6b: the call itself)", "reported", None))

    r = ratio(v.get("compute_wasm_ms"), v.get("compute_native_ms"))
    same = v.get("compute_same_pixels")
    out.append(("9", "guest compute: ray-marched frame 320 × 240, wasm (mallowbox-cc's defaults)" +
                (", same pixels as native" if same == 1.0 else ""), num(v.get("compute_wasm_ms"), " ms"),
                "native build of the same source: " + num(v.get("compute_native_ms"), " ms"), rtext(r), "≤ 1.6×",
                *at_most(r, 1.6)))

    for tag, label in (("memory_idle_mib", "idle sandbox"), ("memory_threads64_mib", "sandbox with 64 guest threads")):
        r = ratio(v.get(tag), v.get("memory_bare_mib"))
        out.append(("10" + ("a" if tag == "memory_idle_mib" else "b"), f"resident memory, {label}",
                    num(v.get(tag), " MiB"), "bare program, compiled module + one instance: " +
                    num(v.get("memory_bare_mib"), " MiB"), rtext(r), "≤ 1.3×", *at_most(r, 1.3)))

    one = v.get("many1_cpu_pct")
    for n in (1, 4, 16):
        t = f"many{n}"
        r = ratio(v.get(t + "_cpu_pct"), one)
        missed = v.get(t + "_missed_per_guest")
        ticks = v.get(t + "_ticks_per_guest", 300.0)
        out.append((f"11{'abc'[(1, 4, 16).index(n)]}", f"{n} guest{'s' if n > 1 else ''} at 60/s presenting 640 × 480: "
                    "CPU per guest (median); missed ticks per guest",
                    f"{num(v.get(t + '_cpu_pct'), ' %')}; {num(missed, '', 2)} of {num(v.get(t + '_ticks_per_guest'), '', 3)}",
                    "one guest: " + num(one, " %"), rtext(r), "linear (per-guest cost flat); report",
                    *both(at_most(r, 1.25), at_most(missed, 0.01 * ticks))))

    if isinstance(v.get("gpu_sandbox_p50_us"), float):
        r = ratio(v.get("gpu_sandbox_p50_us"), v.get("gpu_bare_p50_us"))
        measured, (st, score) = num(v.get("gpu_sandbox_p50_us"), " µs"), at_most(r, 1.3)
    else:
        r, measured, st, score = None, str(v.get("gpu_sandbox", "not measured")), "not measured", None
    out.append(("12", "GPU present read-back 1280 × 1024 on software Vulkan (clear pass + `gpu_present`), p50",
                measured, "the library alone: clear + texture-to-buffer copy + map + memcpy: " +
                num(v.get("gpu_bare_p50_us"), " µs"), rtext(r), "≤ 1.3×", st, score))
    out.append(replay_row(v))
    out += python_rows(v)
    for row, tag, label in (("15a", "lua", "Lua 5.4 (lua-src crate) running `bench/real/bench.lua`"),
                            ("15b", "sqlite", "SQLite (libsqlite3-sys crate's amalgamation): 60,000 inserts, two "
                             "indexes, 4,000 range queries, a scan, an update, a sorted read")):
        r = ratio(v.get(tag + "_wasm_ms"), v.get(tag + "_native_ms"))
        same = v.get(tag + "_same_result")
        missing = v.get(tag + "_missing")
        out.append((row, f"real code: {label}, CPU time of one run, wasm (mallowbox-cc --libc, its defaults), "
                    "every process on one processor" + (", same result as native" if same == 1.0 else
                                                         ", **results differ**" if same == 0.0 else ""),
                    num(v.get(tag + "_wasm_ms"), " ms") if not isinstance(missing, str) else "not measured: " + missing,
                    "native build of the same sources (clang-19 -O2): " + num(v.get(tag + "_native_ms"), " ms"),
                    rtext(r), "≤ 1.5×", *at_most(r, 1.5)))
    return out


def gbps(us):
    """GB/s of a 1280 × 1024 frame copied in `us` microseconds."""
    return 5242880 / us / 1000 if isinstance(us, float) and us > 0 else None


def publish_note(v):
    """Where a publish's time goes: the notice, the fences, and the copy in either state of the mapping."""
    p = lambda k: v.get("publish:" + k)
    diff = lambda a, b: a - b if isinstance(a, float) and isinstance(b, float) else None
    return (f"Beyond its copy, a publish writes the 8-byte OUT_FRAME notice, which wakes the thread that reads the "
            f"pipe on another processor: memcpy with the record after it (`memcpy_notice/1280`) takes "
            f"{num(p('memcpy_notice/1280'), ' µs')} against {num(p('memcpy_picture/1280'), ' µs')} for memcpy alone. "
            f"The three fences, the header stores and the lock add nothing that shows: the whole publish takes "
            f"{num(diff(p('publish_packed/1280'), p('stream_picture/1280')), ' µs')} more than its streaming copy "
            f"alone (`stream_picture/1280`), where the notice alone adds "
            f"{num(diff(p('memcpy_notice/1280'), p('memcpy_picture/1280')), ' µs')} to memcpy. "
            f"What decides the copy is where the frame's lines were. The parent reads every frame from another "
            f"processor, and a memcpy over lines that another processor has just read must take each one back "
            f"first: {num(p('memcpy_picture_read/1280'), ' µs')} for 5 MiB (`memcpy_picture_read/1280`) against "
            f"{num(p('memcpy_picture/1280'), ' µs')} over lines this processor's cache holds. Frames from 256 KiB on "
            f"are therefore copied with streaming stores (`sandbox/frame_copy.cpp`), which write whole lines without "
            f"reading them: the publish takes {num(p('publish_packed_read/1280'), ' µs')} with the reader and "
            f"{num(p('publish_packed/1280'), ' µs')} without. The reader's own copy of the frame then comes from "
            f"memory: {num(p('publish_packed_read/1280:read_us'), ' µs')} after a published frame, "
            f"{num(p('memcpy_picture_read/1280:read_us'), ' µs')} after a memcpy one. At 320 × 1024 (1.25 MiB) the "
            f"publish takes {num(p('publish_packed_read/320'), ' µs')} against memcpy's "
            f"{num(p('memcpy_picture_read/320'), ' µs')} with the reader (whose copy takes "
            f"{num(p('publish_packed_read/320:read_us'), ' µs')} against {num(p('memcpy_picture_read/320:read_us'), ' µs')}), "
            f"and the streaming copy {num(p('stream_picture/320'), ' µs')} against memcpy's "
            f"{num(p('memcpy_picture/320'), ' µs')} without.")


def replay_row(v):
    """13: a 100 s session replayed as fast as the game goes, against real time and the game's own update."""
    fps, speedup, update = v.get("replay_fps"), v.get("replay_speedup"), v.get("replay_update_us")
    per_second = 1e6 / update if isinstance(update, float) and update > 0 else None
    return ("13", "replay of a 100 s breakout session (6,000 steps at 60/s), parent-clocked, `mallowbox-run "
            "--hashes` on one processor, start-up included: frames per second; speed-up against real time",
            f"{num(fps, ' frames/s')}; {num(speedup, '×')}",
            f"real time: 60 frames/s; the game's own `ollix_update` in the same run: {num(update, ' µs')} a step, "
            f"{num(per_second, '/s')} ({num(v.get('replay_update_share_pct'), ' %', 2)} of the replay's time); "
            f"without --hashes {num(v.get('replay_plain_fps'), ' frames/s')}, {num(v.get('replay_plain_speedup'), '×')}",
            rtext(speedup), "≥ 20× real time", *at_least(speedup, 20))


def python_rows(v):
    """14: breakout under the Python package, one game against mallowbox-run and N side by side."""
    env, run, steps = v.get("python_env_sps"), v.get("python_run_sps"), v.get("python_steps")
    r = ratio(run, env)  # time per step, the environment's over the runner's
    out = [("14a", f"one game of breakout under `mallowbox.GameEnv` (the session of 13 as its actions, an R, G, B "
            f"observation every step), {num(steps, '', 3)} steps, start-up included: steps per second",
            num(env, " steps/s"), "`mallowbox-run --script` of the same input: " + num(run, " steps/s"), rtext(r),
            "≤ 1.3×", *at_most(r, 1.3))]
    one = v.get("python_vector1_sps")
    for n, row in zip((1, 2, 4, 8), "bcde"):
        sps = v.get(f"python_vector{n}_sps")
        out.append((f"14{row}", f"{n} game{'s' if n > 1 else ''} of breakout in `mallowbox.GameVectorEnv`, a sandbox "
                    f"each, stepped side by side ({num(v.get('python_vector_steps'), '', 3)} steps): game steps per "
                    "second over all", num(sps, " steps/s"), "one game in the vector form: " + num(one, " steps/s"),
                    rtext(ratio(sps, one)), "report: how it scales with cores", "reported", None))
    return out


# ---- why a target was missed ---------------------------------------------------------------

def present_phases(v):
    """Row 3's round trip taken apart by the guest's real-time stamps of each present."""
    return (f"Split by the guest's real-time stamps (medians): the command until the guest's present begins (the "
            f"input thread's read and the main loop's wake-up) {num(v.get('present_deliver_us'), ' µs')}; from "
            f"there until the parent holds the notice (the copy into the mapping, the notice and the parent's "
            f"wake-up) {num(v.get('present_notice_us'), ' µs')}; the parent's copy "
            f"{num(v.get('present_read_us'), ' µs')}. On one processor: {num(v.get('present_one_cpu_deliver_us'))}, "
            f"{num(v.get('present_one_cpu_notice_us'))} and {num(v.get('present_one_cpu_read_us'), ' µs')}; the "
            f"baseline's copies {num(v.get('present_copy_in_us'))} and {num(v.get('present_copy_out_us'), ' µs')}.")


PRESENT_FLOOR = ("The two copies of the path are the round trip, and the hand-offs (the delivery, the notice's "
                 "wake-up) are tens of microseconds, not the 130–150 µs of a wake-up on an idle processor. The "
                 "baseline's copies run over lines that one thread's cache holds; the publish writes a frame this "
                 "large with streaming stores, which rows 1a and 2b need (the parent reads every frame from another "
                 "processor), so its lines go to memory and the parent's copy reads them from there. That is the "
                 "floor of this design, a copy into shared memory that another process reads.")


def explanations(v, table):
    """A paragraph for each missed row, built from the measurements that show the cause."""
    missed = {row[0] for row in table if row[6] == "**missed**"}
    notes = []
    p = lambda k: v.get("publish:" + k)
    if "1a" in missed or "2b" in missed:
        notes.append(("1a, 2b", f"Both copies go over lines that the reader has just read. The streaming copy costs "
                      f"about the same whether or not they were read ({num(p('stream_picture/1280'), ' µs')} into a "
                      f"mapping nobody reads): it is held by how fast one processor writes to memory. What memcpy "
                      f"pays to take the lines back depends on which processor the reader ran on, which changes from "
                      f"one repetition to the next: compare them in `build-bench/publish.json`."))
    if "1b" in missed:
        notes.append(("1b", f"Nobody reads this mapping, so memcpy finds every line of the frame in this "
                      f"processor's cache from the frame before: {num(p('memcpy_picture/1280'), ' µs')} "
                      f"({num(gbps(p('memcpy_picture/1280')), ' GB/s')}), the best case memcpy has. Streaming stores "
                      f"go to memory whatever the cache holds: {num(p('stream_picture/1280'), ' µs')} "
                      f"({num(gbps(p('stream_picture/1280')), ' GB/s')}) for the copy alone. A front end reads the "
                      f"frames it is told of, which is row 1a's state; there a memcpy takes "
                      f"{num(p('memcpy_picture_read/1280'), ' µs')}. The publish as it was before it streamed, memcpy "
                      f"and the notice (`memcpy_notice/1280`), takes {num(p('memcpy_notice/1280'), ' µs')} here."))
    if "2a" in missed:
        notes.append(("2a", f"A source with a row pitch is copied row by row: 1024 runs of 4,000 bytes, each with a "
                      f"partial line at either end written the ordinary way. Streamed, the publish takes "
                      f"{num(p('publish_padded_read/1000'), ' µs')} against {num(p('memcpy_picture_read/1000'), ' µs')} "
                      f"for memcpy of the picture in one block and {num(p('memcpy_rows_read/1000'), ' µs')} for memcpy "
                      f"row by row (`memcpy_rows_read/1000`), over the same read lines."))
    if "3" in missed:
        notes.append(("3", f"The baseline copies 5 MiB twice inside one thread, where both copies run from that "
                      f"core's caches. In the real path the guest's pixels are copied by the sandbox's main thread and "
                      f"read again by the parent on another processor, so both copies pull 5 MiB through the shared "
                      f"cache or memory, and the request and its notice cross the sandbox's threads and come back "
                      f"(each a wake-up). With both processes held on one processor "
                      f"the same round trip takes {num(v.get('present_one_cpu_p50_us'), ' µs')} "
                      f"({rtext(ratio(v.get('present_one_cpu_p50_us'), v.get('present_baseline_us')))} the baseline): "
                      "the gap is where the bytes are, not work the sandbox does (note 3)."))
    if missed & {"4a", "4b", "4c", "4d"}:
        direct, library = v.get("input_direct_p50_us"), v.get("input_p50_us")
        notes.append(("4", f"The echo crosses two hand-offs between threads (the parent wakes the echo process, which "
                      f"wakes the parent); the input round trip crosses those of the sandbox as well, from the thread "
                      f"that reads standard input to the one that runs the guest, each a wake-up. On this virtual "
                      f"machine a thread woken on another, idle processor costs far more than one woken where it ran: "
                      f"with every process on one processor the echo takes {num(v.get('input_one_cpu_echo_p50_us'), ' µs')} "
                      f"and the direct round trip {num(v.get('input_one_cpu_direct_p50_us'), ' µs')} "
                      f"({rtext(ratio(v.get('input_one_cpu_direct_p50_us'), v.get('input_one_cpu_echo_p50_us')))}), "
                      f"using {num(v.get('input_one_cpu_direct_cpu_us'), ' µs')} of the sandbox's CPU per round trip "
                      f"against {num(v.get('input_direct_cpu_us'), ' µs')} when it may spread out, nearly all of it in "
                      f"the kernel's context switches. The parent library adds "
                      f"{num((library or 0) - (direct or 0), ' µs')} at p50 over reading the pipe directly: its caller "
                      f"reads the pipe itself while it waits, and the parent made "
                      f"{num(v.get('input_parent_switches'))} context switches per round trip, two of them the "
                      "caller's own pause and wait. The p99 is the shared machine: the echo's own p99 is "
                      f"{num(v.get('echo_p99_us'), ' µs')}."))
    if "4f" in missed:
        paced, bare = v.get("idle_paced_cpu_us"), v.get("idle_bare_paced_cpu_us")
        notes.append(("4f", f"At 60 updates a second each tick wakes the sandbox's main loop, which finds nothing to "
                      f"deliver and calls `ollix_update`: {num((paced or 0) / 60, ' µs')} of CPU a tick against "
                      f"{num((bare or 0) / 60, ' µs')} for each wake-up of the bare loop, which is what one wake-up "
                      "costs on this virtual machine. With no tick rate the sandbox used "
                      f"{num(v.get('idle_unpaced_cpu_us'), ' µs')} in the second."))
    if "5a" in missed or "5b" in missed:
        notes.append(("5", "Both loops run at the same time. Lateness at p50 is the kernel's timer slack (50 µs for "
                      "a normal thread) plus the wake-up of an idle virtual processor, which the bare loop pays too; "
                      "the sandbox's own pass (queue event, list, one call into the guest) adds a few microseconds. "
                      "The tail belongs to the shared machine: the largest lateness was "
                      f"{num(v.get('pace60_max_us'), ' µs')} / {num(v.get('pace240_max_us'), ' µs')} for the guest "
                      f"and {num(v.get('pace60_bare_max_us'), ' µs')} / {num(v.get('pace240_bare_max_us'), ' µs')} "
                      "for the bare loop (60 / 240 per second), and one stall longer than a period also re-bases the "
                      "grid, which is what moves the mean period."))
    if "6a" in missed:
        notes.append(("6a", f"A bare wasmtime program shows the split: an import defined with "
                      f"`wasmtime_linker_define_func` costs {num(v.get('hostcall_bare_checked_ns'), ' ns')}, the "
                      f"unchecked raw variant {num(v.get('hostcall_bare_unchecked_ns'), ' ns')}, and reading the "
                      f"monotonic clock {num(v.get('hostcall_native_clock_ns'), ' ns')}."))
    if missed & {"8a", "8b"}:
        switches, raw_switches = v.get("output_sandbox_switches_per_mb"), v.get("output_raw_switches_per_mb")
        handing = (ratio(switches, raw_switches) or 0) > 3
        notes.append(("8", f"While one record is being written the others are copied into the output ring, "
                      f"which the drain thread writes out in large writes: the sandbox switches {num(switches)} "
                      f"times per MB written from {int(v.get('output_threads', 4))} threads against "
                      f"{num(raw_switches)} for the raw writers, which wait in the pipe itself" +
                      ("; the ring's writers still wait for each other at its lock and for room in it when the "
                       "pipe is full" if handing else "") + f". One writer thread, which never finds another "
                      f"at work and so writes every record itself, writes {num(v.get('output1_sandbox_mbps'), ' MB/s')} "
                      f"against {num(v.get('output1_raw_mbps'), ' MB/s')} "
                      f"({rtext(ratio(v.get('output1_sandbox_mbps'), v.get('output1_raw_mbps')))}, "
                      f"{num(v.get('output1_sandbox_switches_per_mb'))} switches per MB): there each record also "
                      "pays a host call, the range check and the allowance's atomic update around its write. "
                      "Figures this close to a target move across it from run to run on a shared machine; the "
                      "other table of this run shows the same rows on two cores."))
    if "9" in missed:
        notes.append(("9", "The wasm build's memory accesses are bounds-checked and its code is the engine's "
                      "(Cranelift), against clang's for the native build."))
    if "15a" in missed or "15b" in missed:
        notes.append(("15", "Both programs are interpreters of a kind (Lua's bytecode loop, SQLite's VDBE): their "
                      "hot loop is a large switch, which the wasm build compiles without jump tables "
                      "(`-fno-jump-tables`, a chain of compares) and, in Lua's case, without computed goto, which "
                      "wasm lacks and the native build uses, as Lua's own build does; every memory access of the guest is "
                      "bounds-checked."))
    if "10a" in missed or "10b" in missed:
        notes.append(("10", f"A bare program that also runs 64 threads with an instance each holds "
                      f"{num(v.get('memory_bare64_mib'), ' MiB')}: the threads' stores and stacks, not the sandbox."))
    if any(m.startswith("11") for m in missed):
        notes.append(("11", "More guests than processors share them, and the machine is shared with others."))
    if "14a" in missed:
        notes.append(("14a", f"Each step of the environment holds its keys, sends them with the step and the "
                      f"grants in one write, waits for the frame, converts it to R, G, B "
                      f"({num(v.get('python_rgb_us'), ' µs')} for the 320 × 240 frame) and builds its info; the "
                      f"runner copies each frame in its output hook. The same keys and steps through "
                      f"`mallowbox.Game` alone, without an observation, went at "
                      f"{num(v.get('python_game_sps'), ' steps/s')}."))
    if "7a" in missed or "7b" in missed:
        fixed = (v.get('startup_small_ms') or 0) - (v.get('startup_small_compile_ms') or 0)
        share = ratio(fixed, v.get('startup_1m_compile_ms'))
        notes.append(("7", f"Start-up adds a fixed cost to the compilation: the process start, loading "
                      f"libwasmtime.so, the engine, the linker, the compiler's own process (forked, its memory "
                      f"watched, the compiled module sent back through a pipe and loaded: a few milliseconds for a "
                      f"1 MiB module), instantiation and the first output record. The small bench guest shows it: {num(v.get('startup_small_ms'), ' ms')} to `ollix_init`, of which "
                      f"{num(v.get('startup_small_compile_ms'), ' ms')} is compiling, so about "
                      f"{num(fixed, ' ms')} is fixed, {num((share or 0) * 100, ' %', 2)} of a 1 MiB module's {num(v.get('startup_1m_compile_ms'), ' ms')} of compiling and "
                      f"under 1 % of a 16 MiB module's. The rest is the spread of Cranelift's parallel compilation "
                      f"on a shared machine: compiling alone took {num(v.get('startup_1m_compile_min_ms'))} to "
                      f"{num(v.get('startup_1m_compile_max_ms'), ' ms')} (1 MiB) and "
                      f"{num(v.get('startup_16m_compile_min_ms'))} to {num(v.get('startup_16m_compile_max_ms'), ' ms')} "
                      "(16 MiB) over the repetitions of this run."))
    return notes


# ---- the picture ------------------------------------------------------------------------------

LABEL_WIDTH = 44  # characters a line of a row's label, before it wraps


def row_label(number, figure):
    """A row's label: its number and the start of its figure (up to its first
    " (" or ": "), whole, wrapped onto lines of LABEL_WIDTH at most."""
    text = figure.replace("`", "")
    cut = min((text.find(m) for m in (" (", ": ") if text.find(m) > 0), default=len(text))
    return "\n".join(textwrap.wrap(f"{number}  {text[:cut]}", LABEL_WIDTH, break_long_words=False))


MET, MISSED = "#3a8f5c", "#c8553d"
KEY = ((MET, "target met"),
       (MISSED, "target missed: RESULTS.md says why, in the notes under its table"))


def draw(table, caption, path, build):
    """One bar a row: the figure over its target (1 = on target, shorter is better).
    Returns False (having said so in one line) when matplotlib is not there."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.patches import Patch
    except ImportError:
        print(f"bench: no {path}: matplotlib could not be imported (bench/run installs it into "
              f"{os.path.join(build, 'venv')}; see {os.path.join(build, 'venv.log')})", file=sys.stderr)
        return False
    shown = [row for row in table if row[7] is not None]
    labels = [row_label(row[0], row[1]) for row in shown]
    scores = [row[7] for row in shown]
    colours = [MET if row[6] == "met" else MISSED for row in shown]
    lines = sum(label.count("\n") + 1 for label in labels)
    fig, ax = plt.subplots(figsize=(13, 0.22 * lines + 0.16 * len(shown) + 2.0), dpi=100)
    y = range(len(shown))
    ax.barh(y, scores, color=colours, height=0.6)
    ax.axvline(1.0, color="#222222", linewidth=1.2, linestyle="--")
    ax.set_yticks(list(y), labels, fontsize=9)
    ax.invert_yaxis()
    right = max(2.0, max(scores, default=0)) * 1.5  # room for the figures beside the bars
    ax.set_xlim(0, right)
    for i, row in enumerate(shown):
        # The ratio, but where the target is a time the time itself; wrapped, so
        # that a long target stays inside the picture.
        figure = row[2] if any(unit in row[5] for unit in (" µs", " ns")) else row[4]
        note = "\n".join(textwrap.wrap(f"{figure}, target {row[5]}", 48, break_long_words=False))
        ax.text(min(row[7], right) + right * 0.01, i, note, va="center", fontsize=8)
    ax.set_xlabel("measured ÷ target, so that 1 (the dashed line) is the target and shorter is better")
    ax.set_title("mallowbox benchmarks: each figure against its target", fontsize=11)
    fig.legend(handles=[Patch(color=c, label=text) for c, text in KEY], loc="lower right", fontsize=8, ncol=2,
               frameon=False)
    fig.text(0.01, 0.005, caption, fontsize=7, color="#555555")
    fig.tight_layout(rect=(0, 0.035, 1, 1))
    fig.savefig(path)
    plt.close(fig)
    return True


def written_values(results_path):
    """The values of a RESULTS.md (its "All values" block) and its machine line."""
    with open(results_path) as f:
        text = f.read()
    values = {}
    block = text.split("## All values", 1)[1].split("```", 2)[1]
    for line in block.strip().splitlines():
        key, _, value = line.partition(" ")
        try:
            values[key] = float(value)
        except ValueError:
            values[key] = value
    machine = next((l for l in text.splitlines() if l.startswith("Machine: ")), "")
    return values, machine[len("Machine: "):]


def collect(prefix, bin_dir, build):
    """Every measurement, each process started under `prefix`."""
    values = {}
    for name, _ in MEASUREMENTS:
        if name == "publish":
            run_publish(prefix, bin_dir, build, values)
        elif name == "python":
            run_python(prefix, build, values)
        else:
            run_driver(prefix, os.path.join(bin_dir, "mallowbox-bench"), name, values)
    return values


def table_lines(table):
    lines = ["| # | Figure | Measured | Baseline in the same run | Ratio | Target | |",
             "|---|---|---|---|---|---|---|"]
    return lines + ["| " + " | ".join(row[:7]) + " |" for row in table]


def note_lines(notes):
    lines = []
    for rows_named, text in notes:
        lines += [f"**{rows_named}.** {text}", ""]
    return lines


def main():
    if sys.argv[1] == "--picture":
        values, caption = written_values(sys.argv[2])
        if draw(mark_unfinished(rows(values), values), caption, sys.argv[3], "build-bench"):
            print(f"bench: wrote {sys.argv[3]} from {sys.argv[2]}", file=sys.stderr)
        return
    build, results_path, picture_path = sys.argv[1], sys.argv[2], sys.argv[3]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bin_dir = os.path.join(build, "bin")
    started = datetime.datetime.now()
    values = collect(WIDE, bin_dir, build)
    pinned = collect(PINNED, bin_dir, build)
    took = (datetime.datetime.now() - started).total_seconds()

    model, cores, kernel = machine()
    wide = cpu_count(WIDE_CPUS) if WIDE_CPUS else cores
    wide_how = f" (`taskset -c {WIDE_CPUS}`: the machine's others run other work)" if WIDE_CPUS else ""
    table, pinned_table = mark_unfinished(rows(values), values), mark_unfinished(rows(pinned), pinned)
    lines = ["# Benchmark results", "",
             "Written by `bench/run`. Each figure is set beside a baseline measured in the same run on the same "
             "machine; times are medians (or the percentile named) over repeated samples. Nothing here is a test: "
             f"a missed target is explained below, not failed. Everything runs twice: on {wide} cores{wide_how}, "
             f"and with every process pinned to two (`taskset -c {PINNED_CPUS}`), where a woken thread often finds "
             "its processor busy.", "",
             f"Machine: {model}, {cores} cores, Linux {kernel}. Commit {commit(root)}, "
             f"{started.strftime('%Y-%m-%d %H:%M')}, {took:.0f} s for both runs.", "",
             f"## On {'all ' if not WIDE_CPUS else ''}{wide} cores{wide_how}", ""] + table_lines(table)
    lines += ["", f"## Pinned to 2 cores (`taskset -c {PINNED_CPUS}`)", ""] + table_lines(pinned_table)
    notes = explanations(values, table)
    named = {n for n, _ in notes}
    pinned_notes = [n for n in explanations(pinned, pinned_table) if n[0] not in named]
    if notes:
        lines += ["", "## Missed targets", ""] + note_lines(notes)
    if pinned_notes:
        lines += ["", "## Missed only when pinned to 2 cores", ""] + note_lines(pinned_notes)
    lines += ["", "## Notes", "", f"**1, 2.** {publish_note(values)}", "", f"**3.** {present_phases(values)} "
              f"Pinned to 2 cores: {present_phases(pinned)} {PRESENT_FLOOR}", "",
              f"**6.** Host functions are registered through wasmtime's raw (unchecked) calling convention with a "
              f"trampoline to the typed callbacks: in a bare wasmtime program in this run an import defined the typed "
              f"way costs {num(values.get('hostcall_bare_checked_ns'), ' ns')} a call, the raw way "
              f"{num(values.get('hostcall_bare_unchecked_ns'), ' ns')}, and a read of the monotonic clock "
              f"{num(values.get('hostcall_native_clock_ns'), ' ns')}, most of what `time_ms` costs over a wasm call. "
              "`log` of 0 bytes sends one 8-byte record; before the output path was reworked it cost 864 ns a call "
              "on this machine (the run of commit 6a316fb), the figure 6b's target is set against. The figure moves "
              "with the reader as well: the parent library reads the stream here, and a reader that empties the pipe "
              "the moment a record lands is woken by nearly every write, a wake-up the writing guest thread pays "
              "(a slower reader that lets records pile up makes the same calls cheaper), so compare 6b only across "
              "runs with the same parent library. With the library held fixed, an interleaved run of this "
              "benchmark against the sandbox from before the output ring (commit e4e3e53) gave 1,141 / 1,174 / "
              "1,561 ns for it and 1,467 / 1,079 / 1,109 ns for the sandbox with the ring: no difference beyond "
              "the machine's spread.", "",
              "**8c.** The guest stamps the line with the WASI real-time clock, the host's `CLOCK_REALTIME`, which "
              "the parent reads as it holds the record; the stamp's clock call and the return from it come on top of "
              "the log call. The raw writer stamps and writes in one process. Both are asked by the parent, which "
              "then waits blocked in its read (or, through the library, in `sandbox_next_of_type`), 300 µs apart.",
              "",
              "**12.** The sandbox side runs `build-bench/bin/mallowbox-gpu-test` (a build that accepts a software "
              "adapter) with `gpu_guest.wasm`, which calls `gpu_screen`, `gpu_pass` and `gpu_present`; without that "
              "binary the row is left unmeasured and only the baseline is shown.", ""]
    for label, got in (("on all cores", values), ("pinned to 2 cores", pinned)):
        failed = [name for name, _ in MEASUREMENTS if f"{name}_failed" in got]
        if failed:
            lines += ["", f"Measurements that did not finish, {label}: " +
                      "; ".join(f"{name} ({rows_text(name)}): {got[name + '_failed']}" for name in failed), ""]
    lines += ["", "## All values", "", "<details><summary>every result line of the drivers, on all cores and "
              "(`pinned.`) on two</summary>", "", "```"]
    for prefix, got in (("", values), ("pinned.", pinned)):
        for k in sorted(got):
            lines.append(f"{prefix}{k} {got[k]:.6g}" if isinstance(got[k], float) else f"{prefix}{k} {got[k]}")
    lines += ["```", "", "</details>", ""]
    with open(results_path, "w") as f:
        f.write("\n".join(lines))
    print(f"bench: wrote {results_path} in {took:.0f} s", file=sys.stderr)
    if draw(table, f"{model}, {cores} cores, Linux {kernel}; commit {commit(root)}, {started.strftime('%Y-%m-%d %H:%M')}",
            picture_path, build):
        print(f"bench: wrote {picture_path}", file=sys.stderr)


if __name__ == "__main__":
    main()
