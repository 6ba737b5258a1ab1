"""Plays a script of events through the page in headless Chromium and writes
down after each event what the page shows, as parity-window does for the
window: the field's pixels, the step label, the chart's line, ranges and tick
labels, the reports, and the files it saved.

The page runs on the script's time: before the page loads, its clock and its
display frames are taken over, so that a frame comes only when the script
lets time pass. Nothing in the page itself knows it is being played."""

import base64
import os
import time

from page_browser import serve, start_browser

# Laid into every document before the page's own scripts run.
INSTRUMENTS = r"""
(() => {
  const parity = (window.vsmParity = { clock: 0, frames: [], model: null, chartTexts: [], downloads: [],
                                        memoryCap: Infinity });
  performance.now = () => parity.clock;
  window.requestAnimationFrame = (callback) => parity.frames.push(callback);
  parity.frame = (ms) => {
    parity.clock += ms;
    const due = parity.frames;
    parity.frames = [];
    for (const callback of due) callback(parity.clock);
  };

  // The module, as the page's script receives it.
  let create;
  Object.defineProperty(window, 'createModel', {
    configurable: true,
    get: () => create,
    set: (factory) => { create = (...args) => factory(...args).then((model) => (parity.model = model)); },
  });

  // The chart's texts as drawn: the caption first, then the tick labels.
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    if (this.canvas.id === 'RChart1') {
      if (text === 'freie Agenten') parity.chartTexts = [];
      else parity.chartTexts.push([this.textAlign, String(text)]);
    }
    return fillText.call(this, text, ...rest);
  };

  // Downloads are caught on their way out.
  URL.createObjectURL = (blob) => { parity.downloads.push(blob); return 'about:blank'; };
  URL.revokeObjectURL = () => {};
  HTMLAnchorElement.prototype.click = function () {};

  // A machine short of memory: the module's memory may grow only so far.
  const grow = WebAssembly.Memory.prototype.grow;
  WebAssembly.Memory.prototype.grow = function (pages) {
    if (this.buffer.byteLength + pages * 65536 > parity.memoryCap) throw new RangeError('out of memory');
    return grow.call(this, pages);
  };
})();
"""

DRAIN_REPORTS = """
const done = arguments[arguments.length - 1];
const texts = [];
const box = document.getElementById('ErrorBox');
function next() {
  if (!box.open) return done(texts);
  texts.push(document.getElementById('ErrorText').textContent);
  box.addEventListener('close', () => setTimeout(next, 0), { once: true });
  document.getElementById('ErrorOk').click();
}
next();
"""

RECORD = """
const done = arguments[arguments.length - 1];
const $ = (id) => document.getElementById(id);
const parity = window.vsmParity;
const model = parity.model;
const field = $('DrawImage');
const rgba = field.getContext('2d').getImageData(0, 0, field.width, field.height).data;
const rgb = new Uint8Array((rgba.length / 4) * 3);
for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) rgb.set(rgba.subarray(i, i + 3), j);

function elements() {
  const count = model._vsm_chart_count();
  const base = model._vsm_chart_elements();
  const numbers = new Float64Array(model.HEAPU8.buffer, base, count * 3);
  const words = new Uint32Array(model.HEAPU8.buffer, base, count * 6);
  return Array.from({ length: count }, (_, i) => [numbers[3 * i], numbers[3 * i + 1], words[6 * i + 4]]);
}
// The line on screen run by run, a run being a stretch of one colour between move-tos.
const runs = [];
let pen = [0, 0];
let open = false;
let colour = 0;
for (const [x, y, c] of elements()) {
  if (c === 0) open = false;
  else {
    if (!open || c !== colour) runs.push([pen]);
    open = true;
    colour = c;
    runs[runs.length - 1].push([x, y]);
  }
  pen = [x, y];
}
const ranges = Array.from(new Float64Array(model.HEAPU8.buffer, model._vsm_chart_shown(), 4));
const labels = (align) => parity.chartTexts.filter(([a]) => a === align).map(([, text]) => text);
crypto.subtle.digest('SHA-256', rgb).then((hash) => done({
  label: $('lbl_Steps').textContent,
  field: Array.from(new Uint8Array(hash), (b) => b.toString(16).padStart(2, '0')).join(''),
  running: $('Form1').dataset.running === '1',
  'threshold tip': $('Edit_thresh').title,
  chart: {
    shown: runs,
    ranges,
    ticks: { x: labels('center'), y: labels('right') },
  },
}));
"""

SAVED = """
const done = arguments[arguments.length - 1];
const parity = window.vsmParity;
const wait = setInterval(async () => {
  if (parity.downloads.length === 0) return;
  clearInterval(wait);
  const bytes = new Uint8Array(await parity.downloads.shift().arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  done(btoa(text));
}, 5);
"""

# What each event does to the page's controls.
ACTIONS = {
    "start/stop": "document.getElementById('B_stop').click();",
    "new setup": "document.getElementById('B_setup').click();",
    "save picture": "document.getElementById('SavePicture').click();",
    "save series": "document.getElementById('SaveSeries').click();",
}
TYPE = """
const field = document.getElementById(arguments[0]);
field.value = arguments[1];
field.dispatchEvent(new Event('input'));
"""
STEPS = "for (let i = 0; i < arguments[0]; ++i) document.getElementById('B_step').click();"
PACE = """
const choice = document.getElementById('PaceChoice');
if (![...choice.options].some((option) => option.value === arguments[0])) return false;
choice.value = arguments[0];
choice.dispatchEvent(new Event('change'));
return true;
"""
SHORT_OF_MEMORY = """
const parity = window.vsmParity;
parity.memoryCap = arguments[0] ? parity.model.HEAPU8.buffer.byteLength + (64 << 20) : Infinity;
"""


class PagePlayer:
    def __init__(self, page, scratch, chromium="/usr/bin/chromium", chromedriver="/usr/bin/chromedriver"):
        self.server, self.base = serve(page)
        self.browser = start_browser(os.path.join(scratch, "profile"), chromium, chromedriver)
        self.browser.set_script_timeout(120)
        self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": INSTRUMENTS})

    def close(self):
        self.browser.quit()
        self.server.shutdown()
        self.server.server_close()

    def play(self, script, out):
        """The records of the script's events, the saved files written into out."""
        run = self.browser.execute_script
        self.browser.get(self.base + "index.html?seed=" + script["seed"])
        # Loaded once the page's script has asked for its first frame.
        for _ in range(2000):
            if run("return window.vsmParity.frames.length > 0"):
                break
            time.sleep(0.01)
        else:
            raise RuntimeError("the page did not start")
        records = [self.record({"do": "open"}, {})]
        for number, event in enumerate(script["events"], start=1):
            what = event["do"]
            saved = {}
            if event.get("memory") == "short":
                run(SHORT_OF_MEMORY, True)
            if what in ACTIONS:
                run(ACTIONS[what])
            elif what in ("threshold", "agents"):
                run(TYPE, "Edit_thresh" if what == "threshold" else "Edit_anzAg", event["text"])
            elif what == "step":
                run(STEPS, event.get("times", 1))
            elif what == "pace":
                if not run(PACE, str(event["steps per second"])):
                    raise RuntimeError(f"the page has no pace {event['steps per second']}")
            elif what != "wait":
                raise RuntimeError(f"unknown event '{what}'")
            if what.startswith("save"):
                kind = what.split()[1]
                name = f"{number:03}." + ("png" if kind == "picture" else "csv")
                with open(os.path.join(out, name), "wb") as file:
                    file.write(base64.b64decode(self.browser.execute_async_script(SAVED)))
                saved[kind] = name
            # A frame a tenth of a second while time passes; else one that
            # shows the event's outcome and lets no time pass.
            for _ in range(event["ms"] // 100 if what == "wait" else 1):
                run("window.vsmParity.frame(arguments[0])", 100 if what == "wait" else 0)
            if event.get("memory") == "short":
                run(SHORT_OF_MEMORY, False)
            records.append(self.record(event, saved))
        return records

    def record(self, event, saved):
        reports = self.browser.execute_async_script(DRAIN_REPORTS)
        record = {"event": event, **self.browser.execute_async_script(RECORD), "reports": reports}
        if saved:
            record["saved"] = saved
        return record
