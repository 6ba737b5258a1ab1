"""Sustained steps per second of the page in headless Chromium, with the
default world at each pace that steps as fast as it can, and the fast step
on runs longer than a frame (LONG_RUN). A run that ends by itself is set up
afresh and started again, as the window's benchmark does, so that the whole
measurement is spent stepping. The populations come from seed 1 on, and
each row names the seeds it stepped, the last one part of the way: a step
of one population may cost a third more than one of another, so a
comparison steps the same ones.

    page_bench.py PAGE_DIR [--seconds N]
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from page_browser import serve, start_browser  # noqa: E402

MEASURE = """
const [pace, seconds, loadSeed, done] = arguments;
const $ = (id) => document.getElementById(id);
const form = $('Form1');
const choice = $('PaceChoice');
choice.value = pace;
choice.dispatchEvent(new Event('change'));
// Every setup takes the next seed.
let seed = loadSeed;
const setup = () => { ++seed; $('B_setup').click(); };
let total = 0;
let firstSeed = 0;
let restarts = 0;
let measuring = false;
let start = 0;
let frames = 0;
const restart = () => {
  if (form.dataset.running !== '0') return;
  if (measuring) total += Number($('lbl_Steps').textContent) || 0;
  ++restarts;
  setup();
  $('B_stop').click();
};
new MutationObserver(restart).observe(form, { attributes: true, attributeFilter: ['data-running'] });
const count = () => { ++frames; if (measuring) requestAnimationFrame(count); };
// A second to settle, then a fresh population for the measurement.
setTimeout(() => {
  setup();
  if (form.dataset.running === '0') $('B_stop').click();
  measuring = true;
  restarts = 0;
  firstSeed = seed;
  start = performance.now();
  requestAnimationFrame(count);
  setTimeout(() => {
    measuring = false;
    const elapsed = (performance.now() - start) / 1000;
    total += Number($('lbl_Steps').textContent) || 0;
    done([total, elapsed, frames, restarts, firstSeed, seed]);
  }, seconds * 1000);
}, 1000);
"""


# Agents and threshold of runs that last many frames at the fast step.
LONG_RUN = (20000, 28)
# The seed of each row's first population, as in whole_run_bench.
FIRST_SEED = 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="vsm-page-bench-")
    server, base = serve(args.page)
    browser = start_browser(os.path.join(scratch, "profile"))
    try:
        browser.set_script_timeout(args.seconds + 30)
        long_run = f"fast step, painted once a frame, {LONG_RUN[0]} agents, threshold {LONG_RUN[1]}"
        for pace, name, query in (("0", "painted step, full speed", ""),
                                  ("fast", "fast step, painted once a frame", ""),
                                  ("fast", long_run, f"&agents={LONG_RUN[0]}&threshold={LONG_RUN[1]}")):
            browser.get(base + f"index.html?seed={FIRST_SEED}" + query)
            steps, elapsed, frames, restarts, first, last = browser.execute_async_script(MEASURE, pace, args.seconds,
                                                                                        FIRST_SEED)
            print(f"page, {name}: {steps} steps in {elapsed:.2f} s = {steps / elapsed:.0f} steps/s; "
                  f"{frames / elapsed:.0f} frames/s; {restarts} restarts; seeds {first} to {last}")
    finally:
        browser.quit()
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
