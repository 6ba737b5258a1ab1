'use strict';

// The page, a view over the window's behaviour: the session (setup, the seed
// sequence, the texts, the reports, the hold, the steps, the pace, the chart's
// ranges and ticks, the picture's texts, the series) runs in WebAssembly; this
// script forwards the page's events to it, drives it from the display's
// frames and draws what it gives: the field, the step label, the chart and
// the reports, in a modal box, one at a time.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// The session's C functions, and its texts: in whole, as UTF-8, a NUL in
// them included, and out through its out buffer with their length.
function connect(model) {
  const c = (name, result, ...args) => model.cwrap(`vsm_${name}`, result, args);
  const api = {
    text: c('text', 'number', 'number'),
    out: c('out', 'number'),
    outBytes: c('out_bytes', 'number'),
    setAgents: c('set_agents', null),
    setThreshold: c('set_threshold', null),
    create: c('create', null, 'number', 'number', 'number'),
    newSetup: c('new_setup', null),
    startStop: c('start_stop', null),
    stepOnce: c('step_once', null),
    setPace: c('set_pace', null, 'number', 'number'),
    frame: c('frame', 'number', 'number', 'number'),
    beginReport: c('begin_report', 'number'),
    acknowledgeReport: c('acknowledge_report', 'number'),
    running: c('running', 'number'),
    held: c('held', 'number'),
    thresholdTip: c('threshold_tip', null),
    runTip: c('run_tip', null),
    caption: c('caption', 'string'),
    seed: c('seed', null),
    agentCount: c('agent_count', 'number'),
    size: c('size', 'number'),
    pixels: c('pixels', 'number'),
    chartDrawings: c('chart_drawings', 'number'),
    chartCount: c('chart_count', 'number'),
    chartElements: c('chart_elements', 'number'),
    chartShown: c('chart_shown', 'number'),
    chartTicks: c('chart_ticks', null, 'number'),
    pictureTexts: c('picture_texts', 'number'),
    pictureKey: c('picture_key', null, 'number'),
    pictureText: c('picture_text', null, 'number'),
    seriesCsv: c('series_csv', null),
  };
  api.withText = (value, call) => {
    const bytes = encoder.encode(value);
    // Made room for first: making it may grow the memory and renew its views.
    const at = api.text(bytes.length);
    model.HEAPU8.set(bytes, at);
    return call();
  };
  api.outText = () => {
    const at = api.out();
    return decoder.decode(model.HEAPU8.subarray(at, at + api.outBytes()));
  };
  api.textOf = (call, ...args) => (call(...args), api.outText());
  return api;
}

// The PNG with the text chunks (key, text) right after its header chunk: 8
// bytes of signature, 25 of IHDR.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
// An iTXt chunk: keyword, no compression, no language, UTF-8 text.
function textChunk(keyword, text) {
  const body = new Uint8Array([...encoder.encode('iTXt' + keyword), 0, 0, 0, 0, 0, ...encoder.encode(text)]);
  const chunk = new Uint8Array(body.length + 8);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, body.length - 4);
  chunk.set(body, 4);
  view.setUint32(body.length + 4, crc32(body));
  return chunk;
}
function pngWithTexts(png, texts) {
  return [png.subarray(0, 33), ...texts.map(([key, text]) => textChunk(key, text)), png.subarray(33)];
}

// The free-agent chart as the window draws it: the data area, white in a
// black frame, inside the margins; the caption right-aligned above it; the
// ticks and labels the session gives; the line in the colours of its
// elements. `view` holds the ranges the axes show (x low, x high, y low, y
// high), the ticks of each axis and the elements on screen.
const chartFont = '11px Tahoma, Verdana, "DejaVu Sans", sans-serif';
function drawChartFrame(c, chart, area) {
  c.fillStyle = '#f0f0f0';
  c.fillRect(0, 0, chart.width, chart.height);
  c.fillStyle = '#fff';
  c.fillRect(area.left, area.top, area.width, area.height);
  c.strokeStyle = '#000';
  c.lineWidth = 1;
  c.strokeRect(area.left - 0.5, area.top - 0.5, area.width + 1, area.height + 1);
  c.font = chartFont;
  c.fillStyle = '#000';
  c.textAlign = 'right';
  c.textBaseline = 'top';
  c.fillText('freie Agenten', area.left + area.width, area.top - chart.captionAbove);
}
function drawTicks(c, { area }, px, py, [xTicks, yTicks]) {
  c.beginPath();
  c.textAlign = 'center';
  c.textBaseline = 'top';
  for (const { value, text } of xTicks) {
    const x = Math.round(px(value)) + 0.5;
    c.moveTo(x, area.top + area.height);
    c.lineTo(x, area.top + area.height + 4);
    c.fillText(text, x, area.top + area.height + 6);
  }
  c.textAlign = 'right';
  c.textBaseline = 'middle';
  for (const { value, text } of yTicks) {
    const y = Math.round(py(value)) + 0.5;
    c.moveTo(area.left - 4, y);
    c.lineTo(area.left, y);
    c.fillText(text, area.left - 6, y);
  }
  c.stroke();
}
const cssColor = (color) => `rgb(${color & 0xff},${(color >>> 8) & 0xff},${(color >>> 16) & 0xff})`;
function drawLine(c, { area }, px, py, elements) {
  c.save();
  c.beginPath();
  c.rect(area.left, area.top, area.width, area.height);
  c.clip();
  // Runs of segments in one colour go into one path.
  let i = 1;
  while (i < elements.length) {
    const color = elements[i][2];
    c.beginPath();
    c.moveTo(px(elements[i - 1][0]), py(elements[i - 1][1]));
    for (; i < elements.length && elements[i][2] === color; ++i) c.lineTo(px(elements[i][0]), py(elements[i][1]));
    c.strokeStyle = cssColor(color);
    c.stroke();
  }
  c.restore();
}
// The data area narrows where the y axis' labels need more room than the
// window's margin leaves them (populations of a million and more).
function dataArea(c, chart, yTicks) {
  c.font = chartFont;
  const widest = Math.max(0, ...yTicks.map(({ text }) => c.measureText(text).width));
  const wider = Math.max(0, Math.ceil(widest + 8 - chart.area.left));
  return { ...chart.area, left: chart.area.left + wider, width: chart.area.width - wider };
}
function drawChart(c, chart, { ranges: [xLow, xHigh, yLow, yHigh], ticks, elements }) {
  const area = dataArea(c, chart, ticks[1]);
  drawChartFrame(c, chart, area);
  if (!Number.isFinite(xHigh - xLow) || !Number.isFinite(yHigh - yLow)) return;
  const px = (x) => area.left + ((x - xLow) / (xHigh - xLow)) * area.width;
  const py = (y) => area.top + area.height - ((y - yLow) / (yHigh - yLow)) * area.height;
  drawTicks(c, { area }, px, py, ticks);
  drawLine(c, { area }, px, py, elements);
}

const $ = (id) => document.getElementById(id);

// Why the module did not start, and what to do, in words for whoever opened
// the page: the browser's console is not where a classroom looks.
function whyNoStart(error) {
  if (typeof WebAssembly !== 'object')
    return 'This browser does not run WebAssembly, or it is switched off here. Open the page in a current ' +
      'browser with WebAssembly allowed.';
  if (location.protocol === 'file:')
    return 'A page opened from disk cannot load its module file. Open vicsek-szalay.html, the page in one ' +
      'file, instead, or serve this folder (scripts/web.sh) and open the address it prints.';
  if (window.origin === 'null')
    return 'The page cannot load its module inside a sandboxed frame. Open it in a tab of its own, or let ' +
      'the frame keep its origin (sandbox="allow-scripts allow-same-origin").';
  if (typeof createModel !== 'function')
    return 'The page\'s module script (vsm.js) did not load. Reload the page; if that does not help, check ' +
      'that vsm.js is beside index.html on the server.';
  return `The page's module did not start (${error}). Reload the page; if that does not help, check that ` +
    'vsm.wasm is beside index.html on the server.';
}
function failToStart(error) {
  $('Failure').textContent = whyNoStart(error);
  $('Failure').hidden = false;
  $('lbl_Steps').textContent = '';
  for (const control of document.querySelectorAll('button, input, select')) control.disabled = true;
}

// A seed of 64 bits from the browser's random source, as two 32-bit halves.
const seedDraw = () => [...crypto.getRandomValues(new Uint32Array(2))];

(async () => {
  let model;
  try {
    model = await createModel();
  } catch (error) {
    failToStart(error);
    return;
  }
  const api = connect(model);
  const { withText, outText, textOf } = api;

  const form = $('Form1');
  const field = $('DrawImage');
  const fieldContext = field.getContext('2d');
  const chart = $('RChart1');
  const chartContext = chart.getContext('2d');
  const threshold = $('Edit_thresh');
  const agents = $('Edit_anzAg');
  const pace = $('PaceChoice');
  const errorBox = $('ErrorBox');
  const startStop = $('B_stop');

  // The address may give the settings: ?seed=42&agents=3000&threshold=6
  // places the population that vicsek-szalay-run --seed 42 --agents 3000
  // --threshold 6 places, and every later setup from the next seed; pace=fast
  // (or 100, 30, 10) picks the pace.
  const query = new URLSearchParams(location.search);
  if (query.has('agents')) agents.value = query.get('agents');
  if (query.has('threshold')) threshold.value = query.get('threshold');
  if ([...pace.options].some((option) => option.value === query.get('pace'))) pace.value = query.get('pace');

  // Every event goes to the session with the fields' texts as they are; then
  // the page shows what the session gives: its reports one at a time and the
  // threshold's hold at once, the field, the label and the chart at the next
  // frame.
  let fieldChanged = true;
  let chartDrawn = -1;
  let reports = 0;
  function showReport(shown) {
    if (!shown) return;
    const text = outText();
    $('ErrorText').textContent = text;
    // The window's reports are German; the page's own about a seed English.
    $('ErrorText').lang = text.startsWith('seed: ') ? 'en' : 'de';
    errorBox.dataset.reports = String(++reports);
    errorBox.showModal();
    $('ErrorOk').focus();
  }
  function afterEvent() {
    if (!errorBox.open) showReport(api.beginReport());
    const tip = textOf(api.thresholdTip);
    threshold.classList.toggle('Waiting', tip !== '');
    threshold.title = tip;
  }
  errorBox.addEventListener('close', () => {
    showReport(api.acknowledgeReport());
    afterEvent();
  });
  const forward = (call) => () => {
    $('Paused').textContent = '';
    call();
    fieldChanged = true;
    afterEvent();
    showSeedLink();
    goOn();
  };
  const setPace = () => api.setPace(Number(pace.value) || 0, pace.value === 'fast' ? 1 : 0);
  const create = forward(() => {
    withText(agents.value, api.setAgents);
    withText(threshold.value, api.setThreshold);
    withText(query.get('seed') ?? '', () => api.create(query.has('seed') ? 1 : 0, ...seedDraw()));
    setPace();
  });

  $('B_setup').addEventListener('click', forward(() => {
    withText(agents.value, api.setAgents);
    api.newSetup();
  }));
  $('B_stop').addEventListener('click', forward(api.startStop));
  const stepOnce = forward(api.stepOnce);
  $('B_step').addEventListener('click', stepOnce);
  threshold.addEventListener('input', forward(() => withText(threshold.value, api.setThreshold)));
  agents.addEventListener('input', () => withText(agents.value, api.setAgents));
  pace.addEventListener('change', () => {
    setPace();
    showSeedLink();
    goOn();
  });

  // Keys as in the window, outside the text fields, on whichever control
  // has the focus: the pace menu keeps only Up and Down.
  document.addEventListener('keydown', (event) => {
    if (errorBox.open || event.target instanceof HTMLInputElement) return;
    const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
    if (event.key === ' ' && plain) $('B_stop').click();
    else if ((event.key === 'n' || event.key === 'N') && event.ctrlKey) $('B_setup').click();
    else if ((event.key === 'n' || event.key === 'N' || event.key === 'ArrowRight') && plain) stepOnce();
    else return;
    event.preventDefault();
  });

  function download(name, blob) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }
  $('SavePicture').addEventListener('click', () => {
    const texts = Array.from({ length: api.pictureTexts() },
                             (_, i) => [textOf(api.pictureKey, i), textOf(api.pictureText, i)]);
    const name = `vicsek-szalay-seed-${textOf(api.seed) || 'none'}.png`;
    field.toBlob(async (blob) => {
      const png = new Uint8Array(await blob.arrayBuffer());
      download(name, new Blob(pngWithTexts(png, texts), { type: 'image/png' }));
    }, 'image/png');
  });
  $('SaveSeries').addEventListener('click', () => {
    download('free-agents.csv', new Blob([textOf(api.seriesCsv)], { type: 'text/csv' }));
  });

  function drawField() {
    const size = api.size();
    const pixels = api.pixels();
    const bytes = new Uint8ClampedArray(model.HEAPU8.buffer, pixels, size * size * 4);
    fieldContext.putImageData(new ImageData(bytes, size, size), 0, 0);
  }

  // The chart's size, margins and caption offset come from the window's
  // layout, in layout.css.
  const layout = (name) => Number(getComputedStyle(chart).getPropertyValue(`--${name}`));
  const chartLayout = {
    width: layout('width'),
    height: layout('height'),
    area: {
      left: layout('left-rim'),
      top: layout('top-rim'),
      width: layout('width') - layout('left-rim') - layout('right-rim'),
      height: layout('height') - layout('top-rim') - layout('bottom-rim'),
    },
    captionAbove: layout('caption-above'),
  };
  function fitChart() {
    const ratio = window.devicePixelRatio || 1;
    chart.width = Math.round(chartLayout.width * ratio);
    chart.height = Math.round(chartLayout.height * ratio);
    chartContext.setTransform(chart.width / chartLayout.width, 0, 0, chart.height / chartLayout.height, 0, 0);
    chartDrawn = -1;
  }
  // What the chart shows now: the ranges of its axes (the bounds in
  // ascending order, never empty), their ticks, and the elements on screen
  // as x, y and colour.
  function chartView() {
    const ticks = (axis) => textOf(api.chartTicks, axis).split('\n').filter((line) => line)
      .map((line) => ({ value: Number(line.split('\t')[0]), text: line.split('\t')[1] }));
    const count = api.chartCount();
    const base = api.chartElements();
    const numbers = new Float64Array(model.HEAPU8.buffer, base, count * 3);
    const words = new Uint32Array(model.HEAPU8.buffer, base, count * 6);
    return {
      ranges: Array.from(new Float64Array(model.HEAPU8.buffer, api.chartShown(), 4)),
      ticks: [ticks(0), ticks(1)],
      elements: Array.from({ length: count }, (_, i) => [numbers[3 * i], numbers[3 * i + 1], words[6 * i + 4]]),
    };
  }

  // The link to this population again, with every setting: changed in
  // place, and only when a setting changes, so that it can be clicked,
  // focused and copied while the run goes on.
  const seedLink = $('SeedLink');
  function showSeedLink() {
    const seed = textOf(api.seed);
    const link = new URL(location.href);
    link.search = new URLSearchParams({ seed, agents: api.agentCount(), threshold: threshold.value, pace: pace.value })
      .toString();
    link.hash = '';
    $('Seed').hidden = !seed;
    if (seedLink.href !== link.href) seedLink.href = link.href;
    if (seedLink.textContent !== `seed ${seed}`) seedLink.textContent = `seed ${seed}`;
  }
  $('CopyLink').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(seedLink.href);
      $('Copied').textContent = 'copied';
    } catch {
      // Where the clipboard is not the page's to write (a sandboxed frame), the
      // link is selected for the user to copy.
      getSelection().selectAllChildren(seedLink);
      $('Copied').textContent = 'selected: press Ctrl+C';
    }
    setTimeout(() => ($('Copied').textContent = ''), 3000);
  });

  // For a screen reader: the field and the chart in words, and the step
  // read out, politely and at most once a second, not at every frame.
  let described = -Infinity;
  let describedCaption = '';
  function describe() {
    const caption = api.caption();
    const now = performance.now();
    if (caption === describedCaption || now - described < 1000) return;
    described = now;
    describedCaption = caption;
    const run = textOf(api.runTip).split('\n').join(', ');
    field.setAttribute('aria-label', `field: ${run}`);
    chart.setAttribute('aria-label', `chart of the free agents by step: ${run}`);
    $('StepNews').textContent = caption === 'lbl_Steps' ? '' : `step ${caption}`;
  }

  function show() {
    if (fieldChanged) {
      drawField();
      $('lbl_Steps').textContent = api.caption();
      fieldChanged = false;
    }
    const drawings = api.chartDrawings();
    if (drawings !== chartDrawn) {
      drawChart(chartContext, chartLayout, chartView());
      chartDrawn = drawings;
    }
    describe();
    form.dataset.running = String(api.running());
    // Pressed while it runs; its caption stays the window's.
    const pressed = String(api.running() === 1);
    if (startStop.getAttribute('aria-pressed') !== pressed) startStop.setAttribute('aria-pressed', pressed);
    form.dataset.held = String(api.held());
  }

  // As many steps in a frame as the pace makes due and leave it its 60
  // frames a second: the budget shrinks when frames come late and grows back
  // when they are on time.
  let budgetMs = 8;
  let lastFrame = performance.now();
  const stepping = () => api.running() && !api.held() && !document.hidden;
  // The fast step goes on between the frames too, in slices of the budget
  // that let the frames and the events in between: stepping inside the
  // frame's callback left the display's share of every frame unused. A
  // frame that falls due during a slice waits for its end; slices of 12 ms
  // keep 60 frames a second (of 25 ms, about 43). The end of a run is shown
  // at once, so that whatever starts the next (a click, a key) needs no
  // frame before it steps.
  const slices = new MessageChannel();
  const sliceMostMs = 12;
  let slicePosted = false;
  const betweenFrames = () => pace.value === 'fast' && stepping();
  function goOn() {
    if (slicePosted || !betweenFrames()) return;
    slicePosted = true;
    slices.port2.postMessage(null);
  }
  slices.port1.onmessage = () => {
    slicePosted = false;
    if (!betweenFrames()) return;
    if (api.frame(0, Math.min(budgetMs, sliceMostMs))) fieldChanged = true;
    afterEvent();
    if (!api.running()) show();
    goOn();
  };
  function frame(now) {
    const elapsed = now - lastFrame;
    lastFrame = now;
    if (stepping()) {
      if (!betweenFrames()) {
        if (api.frame(elapsed, budgetMs)) fieldChanged = true;
        afterEvent();
      }
      budgetMs = elapsed > 20 ? Math.max(2, budgetMs * 0.8) : Math.min(15, budgetMs + 0.25);
    }
    show();
    goOn();
    requestAnimationFrame(frame);
  }

  // A hidden page takes no steps, and makes none up when it is shown again:
  // it says it paused instead, and goes on from where it was.
  let hiddenAt = null;
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      hiddenAt = api.running() && !api.held() ? performance.now() : null;
      return;
    }
    lastFrame = performance.now();
    if (hiddenAt === null) return;
    const seconds = Math.round((lastFrame - hiddenAt) / 1000);
    $('Paused').textContent = `The run paused while the page was hidden (${seconds} s).`;
    hiddenAt = null;
  });

  // The field at a whole number of device pixels per pixel of its own, as
  // many as the room it has holds (at least one), and on whole device
  // pixels: a fraction would draw some of its pixels wider than others.
  const panel = $('ZeichenPanel');
  const panelEdge = Number(getComputedStyle(panel).getPropertyValue('--edge'));
  const stacked = matchMedia('(max-width: 819px)');
  function fitField() {
    const ratio = window.devicePixelRatio || 1;
    const size = api.size();
    const room = stacked.matches ? Math.min(size, form.clientWidth - 16) : size;
    const scale = Math.max(1, Math.floor((room * ratio) / size + 1e-9));
    const set = (name, value) => form.style.setProperty(`--${name}`, String(value));
    // Layout keeps sizes in 64ths of a CSS pixel: rounded down, the image
    // would be shrunk by a hair, and shrinking blurs where growing does not.
    set('field-size', Math.ceil(((scale * size) / ratio) * 64) / 64);
    set('field-scale', scale / ratio);
    set('field-edge', (scale * panelEdge) / ratio);
    set('field-shift', stacked.matches ? 0 : size - (scale * size) / ratio);
    set('field-nudge-x', 0);
    set('field-nudge-y', 0);
    const box = field.getBoundingClientRect();
    // Layout places boxes in 64ths of a CSS pixel: the field moves on by
    // 64ths to the first place that is also a whole device pixel.
    const nudge = (at) => {
      for (let step = 0; step < 64 * 16; ++step) {
        const device = (at + step / 64) * ratio;
        if (Math.abs(device - Math.round(device)) < 1e-6) return step / 64;
      }
      return 0;
    };
    set('field-nudge-x', nudge(box.left + window.scrollX));
    set('field-nudge-y', nudge(box.top + window.scrollY));
  }

  // Zooming changes the device pixels per CSS pixel, and fires a resize.
  window.addEventListener('resize', () => {
    if (chart.width !== Math.round(chartLayout.width * (window.devicePixelRatio || 1))) fitChart();
    fitField();
  });
  fitChart();
  fitField();
  create();
  show();
  requestAnimationFrame(frame);
})();
