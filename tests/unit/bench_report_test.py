#!/usr/bin/env python3
# tests/unit/bench_report_test.py: bench/report.py on a loaded machine: a
# measurement that hangs is ended with what it started, what it printed is kept,
# its rows say that it did not finish (in RESULTS.md and on standard error), and
# the run goes on to write the table. Stand-in drivers (shell scripts) take the
# place of the bench build, so this runs in seconds.
#   bench_report_test.py <source folder>
import importlib.util
import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import report  # noqa: E402

# The driver: every measurement prints one line and ends, but "present" hangs
# after its line, in a child that holds the pipe as a sandbox would.
DRIVER = """#!/bin/sh
echo "$1_seen 1"
[ "$1" = present ] && { sleep 600 & echo $! >> "$(dirname "$0")/hung"; wait; }
exit 0
"""
# Google Benchmark's stand-in hangs before it writes its file.
PUBLISH = """#!/bin/sh
sleep 600 & echo $! >> "$(dirname "$0")/hung"
wait
"""


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def alive(pid):
    """True while pid runs (a zombie waiting for its reaper does not count)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class HungMeasurement(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.dir.name, "bin")
        os.mkdir(self.bin)
        write_script(os.path.join(self.bin, "mallowbox-bench"), DRIVER)
        write_script(os.path.join(self.bin, "mallowbox-bench-publish"), PUBLISH)
        os.environ["BENCH_TIMEOUT_SECONDS"] = "1"

    def tearDown(self):
        self.dir.cleanup()

    def hung_pids(self):
        with open(os.path.join(self.bin, "hung")) as f:
            return [int(line) for line in f]

    def test_it_is_ended_with_what_it_started_and_what_it_printed_is_kept(self):
        started = time.monotonic()
        out, why = report.run_measurement([os.path.join(self.bin, "mallowbox-bench"), "present"])
        self.assertLess(time.monotonic() - started, 30, "not waited for")
        self.assertEqual(out, "present_seen 1\n")
        self.assertEqual(why, "timed out after 1 s")
        for pid in self.hung_pids():
            deadline = time.monotonic() + 5
            while alive(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(alive(pid), "the process it started was ended too")

    def test_a_failing_or_missing_driver_is_named(self):
        self.assertEqual(report.run_measurement(["sh", "-c", "echo x 2; exit 3"]), ("x 2\n", "exit status 3"))
        self.assertEqual(report.run_measurement(["sh", "-c", "echo x 2"]), ("x 2\n", None))
        out, why = report.run_measurement([os.path.join(self.bin, "not-there")])
        self.assertEqual(out, "")
        self.assertTrue(why.startswith("could not start: "), why)

    def test_the_whole_run_writes_its_table_and_names_the_rows_that_did_not_finish(self):
        results = os.path.join(self.dir.name, "RESULTS.md")
        run = subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "report.py"), self.dir.name, results,
                              os.path.join(self.dir.name, "results.png")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        for pinned in ("", " (pinned)"):
            self.assertIn(f"bench: publish{pinned} timed out after 1 s: rows 1a, 1b, 2a, 2b left without it; "
                          "going on\n", run.stderr)
            self.assertIn(f"bench: present{pinned} timed out after 1 s: row 3 left without it; going on\n",
                          run.stderr)
        self.assertIn(f"bench: wrote {results}", run.stderr)
        with open(results) as f:
            text = f.read()
        table = [line for line in text.splitlines() if line.startswith("| ")]
        for row in ("1a", "1b", "2a", "2b", "3"):
            self.assertEqual([line.rsplit("|", 2)[1].strip() for line in table if line.startswith(f"| {row} |")],
                             ["**did not finish**"] * 2, row)  # on all cores and pinned
        self.assertNotIn("did not finish", "".join(line for line in table if line.startswith("| 13 |")))
        for label in ("on all cores", "pinned to 2 cores"):
            self.assertIn(f"Measurements that did not finish, {label}: publish (rows 1a, 1b, 2a, 2b): timed out "
                          "after 1 s; present (row 3): timed out after 1 s\n", text)
        # What every measurement printed, the hung one's line too, in both runs.
        for prefix in ("", "pinned."):
            for name in ("input", "present", "replay"):
                self.assertIn(f"\n{prefix}{name}_seen 1\n", text)
        # The --picture path reads the same marks back.
        values, _ = report.written_values(results)
        self.assertEqual(values["present_failed"], "timed out after 1 s")
        self.assertEqual([row[6] for row in report.mark_unfinished(report.rows(values), values) if row[0] == "3"],
                         ["**did not finish**"])


class Picture(unittest.TestCase):
    def table(self):
        table = report.rows({})
        for i, row in enumerate(table):  # a score for every row, every other one missed
            table[i] = row[:6] + (("met", "**missed**")[i % 2], 0.5 + i % 3)
        return table

    def test_every_label_is_whole_and_wrapped(self):
        for row in report.rows({}):
            label = report.row_label(row[0], row[1])
            self.assertNotIn("…", label)
            for line in label.split("\n"):
                self.assertLessEqual(len(line), report.LABEL_WIDTH, label)
            text = row[1].replace("`", "")
            cut = min((text.find(m) for m in (" (", ": ") if text.find(m) > 0), default=len(text))
            self.assertEqual(" ".join(label.split()), " ".join(f"{row[0]} {text[:cut]}".split()))

    @unittest.skipUnless(importlib.util.find_spec("matplotlib"), "no matplotlib here (bench/run installs it)")
    def test_the_picture_says_what_red_means(self):
        import matplotlib.figure
        legends = []
        save = matplotlib.figure.Figure.savefig

        def spy(fig, *args, **kwargs):
            legends.extend(t.get_text() for legend in fig.legends for t in legend.get_texts())
            return save(fig, *args, **kwargs)
        matplotlib.figure.Figure.savefig = spy
        try:
            with tempfile.TemporaryDirectory() as folder:
                self.assertTrue(report.draw(self.table(), "caption", os.path.join(folder, "p.png"), folder))
        finally:
            matplotlib.figure.Figure.savefig = save
        self.assertEqual(len(legends), 2, legends)
        self.assertIn("missed", legends[1])
        self.assertIn("says why", legends[1])


if __name__ == "__main__":
    unittest.main()
