'use strict';

// The window's behaviour in a page. The model steps in WebAssembly; this
// script plays the window: it drives the steps from the display's frames,
// shows the field, the step label and the chart once a frame, and reports
// failures in a modal box, one at a time.
(async () => {
  const $ = (id) => document.getElementById(id);
  const model = await createModel();
  const api = {
    text: model.cwrap('vsm_text', 'number', ['number']),
    out: model.cwrap('vsm_out', 'number', []),
    outBytes: model.cwrap('vsm_out_bytes', 'number', []),
    setAgents: model.cwrap('vsm_set_agents', null, []),
    setThreshold: model.cwrap('vsm_set_threshold', null, []),
    create: model.cwrap('vsm_create', null, []),
    newSetup: model.cwrap('vsm_new_setup', null, []),
    startStop: model.cwrap('vsm_start_stop', null, []),
    stepOnce: model.cwrap('vsm_step_once', null, []),
    setPace: model.cwrap('vsm_set_pace', null, ['number', 'number']),
    frame: model.cwrap('vsm_frame', 'number', ['number', 'number']),
    beginReport: model.cwrap('vsm_begin_report', 'number', []),
    acknowledgeReport: model.cwrap('vsm_acknowledge_report', 'number', []),
    running: model.cwrap('vsm_running', 'number', []),
    held: model.cwrap('vsm_held', 'number', []),
    thresholdTip: model.cwrap('vsm_threshold_tip', null, []),
    caption: model.cwrap('vsm_caption', 'string', []),
    seed: model.cwrap('vsm_seed', null, []),
    agentCount: model.cwrap('vsm_agent_count', 'number', []),
    size: model.cwrap('vsm_size', 'number', []),
    pixels: model.cwrap('vsm_pixels', 'number', []),
    chartDrawings: model.cwrap('vsm_chart_drawings', 'number', []),
    chartCount: model.cwrap('vsm_chart_count', 'number', []),
    chartElements: model.cwrap('vsm_chart_elements', 'number', []),
    chartShown: model.cwrap('vsm_chart_shown', 'number', []),
    chartTicks: model.cwrap('vsm_chart_ticks', null, ['number']),
    pictureTexts: model.cwrap('vsm_picture_texts', 'number', []),
    pictureKey: model.cwrap('vsm_picture_key', null, ['number']),
    pictureText: model.cwrap('vsm_picture_text', null, ['number']),
    seriesCsv: model.cwrap('vsm_series_csv', null, []),
  };

  // Texts go to the model whole, as UTF-8, a NUL in them included, and come
  // back through its out buffer with their length.
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  function withText(value, call) {
    const bytes = encoder.encode(value);
    // Made room for first: making it may grow the memory and renew its views.
    const at = api.text(bytes.length);
    model.HEAPU8.set(bytes, at);
    return call();
  }
  function outText() {
    const at = api.out();
    return decoder.decode(model.HEAPU8.subarray(at, at + api.outBytes()));
  }
  const textOf = (call, ...args) => (call(...args), outText());

  const form = $('Form1');
  const field = $('DrawImage');
  const fieldContext = field.getContext('2d');
  const chart = $('RChart1');
  const threshold = $('Edit_thresh');
  const agents = $('Edit_anzAg');
  const pace = $('PaceChoice');
  const errorBox = $('ErrorBox');

  // The address may give the settings: ?seed=42&agents=3000&threshold=6
  // places the population that vicsek-szalay-run --seed 42 --agents 3000
  // --threshold 6 places, and every later setup from the next seed; pace=fast
  // (or 100, 30, 10) picks the pace.
  const query = new URLSearchParams(location.search);
  if (query.has('agents')) agents.value = query.get('agents');
  if (query.has('threshold')) threshold.value = query.get('threshold');
  if ([...pace.options].some((option) => option.value === query.get('pace'))) pace.value = query.get('pace');

  // Every event goes to the session with the fields' texts as they are; then
  // the page shows what the session gives: its reports one at a time, the
  // threshold's hold, the field, the label and the chart.
  let fieldChanged = true;
  let chartDrawn = -1;
  let reports = 0;
  function showReport(shown) {
    if (!shown) return;
    $('ErrorText').textContent = outText();
    errorBox.dataset.reports = String(++reports);
    errorBox.showModal();
    $('ErrorOk').focus();
  }
  errorBox.addEventListener('close', () => {
    showReport(api.acknowledgeReport());
    afterEvent();
  });
  function afterEvent() {
    if (!errorBox.open) showReport(api.beginReport());
    const tip = textOf(api.thresholdTip);
    threshold.classList.toggle('Waiting', tip !== '');
    threshold.title = tip;
  }
  function forward(call) {
    return () => {
      call();
      fieldChanged = true;
      afterEvent();
    };
  }
  const create = forward(() => {
    withText(agents.value, api.setAgents);
    withText(threshold.value, api.setThreshold);
    withText(query.get('seed') ?? '', api.create);
    setPace();
  });
  const setPace = () => api.setPace(Number(pace.value) || 0, pace.value === 'fast' ? 1 : 0);

  $('B_setup').addEventListener('click', forward(() => {
    withText(agents.value, api.setAgents);
    api.newSetup();
  }));
  $('B_stop').addEventListener('click', forward(api.startStop));
  const stepOnce = forward(api.stepOnce);
  $('B_step').addEventListener('click', stepOnce);
  threshold.addEventListener('input', forward(() => withText(threshold.value, api.setThreshold)));
  agents.addEventListener('input', () => withText(agents.value, api.setAgents));
  pace.addEventListener('change', setPace);

  // Keys as in the window, outside the text fields.
  document.addEventListener('keydown', (event) => {
    if (errorBox.open || event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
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

  // A saved picture says in its text chunks what it shows and, where they
  // paint the same picture, the runner's options that make it again.
  function pictureTexts() {
    return Array.from({ length: api.pictureTexts() }, (_, i) => [textOf(api.pictureKey, i), textOf(api.pictureText, i)]);
  }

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
  $('SavePicture').addEventListener('click', () => {
    const texts = pictureTexts();
    field.toBlob(async (blob) => {
      const png = new Uint8Array(await blob.arrayBuffer());
      // The text goes right after the header chunk: 8 bytes of signature, 25 of IHDR.
      const parts = [png.subarray(0, 33), ...texts.map(([key, text]) => textChunk(key, text)), png.subarray(33)];
      download(`vicsek-szalay-seed-${textOf(api.seed) || 'none'}.png`, new Blob(parts, { type: 'image/png' }));
    }, 'image/png');
  });
  $('SaveSeries').addEventListener('click', () => {
    download('free-agents.csv', new Blob([textOf(api.seriesCsv)], { type: 'text/csv' }));
  });

  function chartElements() {
    const count = api.chartCount();
    const base = api.chartElements();
    const numbers = new Float64Array(model.HEAPU8.buffer, base, count * 3);
    const words = new Uint32Array(model.HEAPU8.buffer, base, count * 6);
    const elements = [];
    for (let i = 0; i < count; ++i) elements.push([numbers[3 * i], numbers[3 * i + 1], words[6 * i + 4]]);
    return elements;
  }

  function drawField() {
    const size = api.size();
    const pixels = api.pixels();
    const bytes = new Uint8ClampedArray(model.HEAPU8.buffer, pixels, size * size * 4);
    fieldContext.putImageData(new ImageData(bytes, size, size), 0, 0);
  }

  // The free-agent chart: its size, the margins round a white data area in
  // a black frame and the caption's height above it come from the window's
  // layout (in layout.css); numeric axes in the window's typeface, the
  // caption right-aligned.
  const layout = (name) => Number(getComputedStyle(chart).getPropertyValue(`--${name}`));
  const chartWidth = layout('width');
  const chartHeight = layout('height');
  const area = {
    left: layout('left-rim'),
    top: layout('top-rim'),
    width: chartWidth - layout('left-rim') - layout('right-rim'),
    height: chartHeight - layout('top-rim') - layout('bottom-rim'),
  };
  const captionAbove = layout('caption-above');
  const chartFont = '11px Tahoma, Verdana, "DejaVu Sans", sans-serif';
  const chartContext = chart.getContext('2d');

  function fitChart() {
    const ratio = window.devicePixelRatio || 1;
    chart.width = Math.round(chartWidth * ratio);
    chart.height = Math.round(chartHeight * ratio);
    chartContext.setTransform(chart.width / chartWidth, 0, 0, chart.height / chartHeight, 0, 0);
    chartDrawn = -1;
  }

  // An axis's ticks as the session lays them out: value and label.
  function ticks(axis) {
    return textOf(api.chartTicks, axis).split('\n').filter((line) => line)
      .map((line) => ({ value: Number(line.split('\t')[0]), text: line.split('\t')[1] }));
  }

  function cssColor(color) {
    return `rgb(${color & 0xff},${(color >>> 8) & 0xff},${(color >>> 16) & 0xff})`;
  }

  function drawChart() {
    const c = chartContext;
    // The ranges the axes show: the bounds in ascending order, never empty.
    const [xLow, xHigh, yLow, yHigh] = new Float64Array(model.HEAPU8.buffer, api.chartShown(), 4);
    c.fillStyle = '#f0f0f0';
    c.fillRect(0, 0, chartWidth, chartHeight);
    c.fillStyle = '#fff';
    c.fillRect(area.left, area.top, area.width, area.height);
    c.strokeStyle = '#000';
    c.lineWidth = 1;
    c.strokeRect(area.left - 0.5, area.top - 0.5, area.width + 1, area.height + 1);

    c.font = chartFont;
    c.fillStyle = '#000';
    c.textAlign = 'right';
    c.textBaseline = 'top';
    c.fillText('freie Agenten', area.left + area.width, area.top - captionAbove);

    if (!Number.isFinite(xHigh - xLow) || !Number.isFinite(yHigh - yLow)) return;
    const px = (x) => area.left + ((x - xLow) / (xHigh - xLow)) * area.width;
    const py = (y) => area.top + area.height - ((y - yLow) / (yHigh - yLow)) * area.height;

    c.beginPath();
    c.textAlign = 'center';
    c.textBaseline = 'top';
    for (const { value, text } of ticks(0)) {
      const x = Math.round(px(value)) + 0.5;
      c.moveTo(x, area.top + area.height);
      c.lineTo(x, area.top + area.height + 4);
      c.fillText(text, x, area.top + area.height + 6);
    }
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    for (const { value, text } of ticks(1)) {
      const y = Math.round(py(value)) + 0.5;
      c.moveTo(area.left - 4, y);
      c.lineTo(area.left, y);
      c.fillText(text, area.left - 6, y);
    }
    c.stroke();

    c.save();
    c.beginPath();
    c.rect(area.left, area.top, area.width, area.height);
    c.clip();
    const elements = chartElements();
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

  function show() {
    if (fieldChanged) {
      drawField();
      $('lbl_Steps').textContent = api.caption();
      const seed = textOf(api.seed);
      const link = new URL(location.href);
      link.search = new URLSearchParams({ seed, agents: api.agentCount(), threshold: threshold.value }).toString();
      $('Seed').innerHTML = '';
      if (seed) {
        const anchor = document.createElement('a');
        anchor.href = link.href;
        anchor.textContent = `seed ${seed}`;
        anchor.title = 'This population again, from the start';
        $('Seed').append(anchor);
      }
      fieldChanged = false;
    }
    const drawings = api.chartDrawings();
    if (drawings !== chartDrawn) {
      drawChart();
      chartDrawn = drawings;
    }
    form.dataset.running = String(api.running());
    form.dataset.held = String(api.held());
  }

  // As many steps in a frame as leave it its 60 frames a second: the budget
  // shrinks when frames come late and grows back when they are on time.
  let budgetMs = 8;
  let lastFrame = performance.now();
  function frame(now) {
    const elapsed = now - lastFrame;
    lastFrame = now;
    if (api.running() && !api.held()) {
      if (api.frame(elapsed, budgetMs)) fieldChanged = true;
      afterEvent();
      budgetMs = elapsed > 20 ? Math.max(2, budgetMs * 0.8) : Math.min(14, budgetMs + 0.25);
    }
    show();
    requestAnimationFrame(frame);
  }

  // Zooming changes the device pixels per CSS pixel, and fires a resize.
  window.addEventListener('resize', () => {
    if (chart.width !== Math.round(chartWidth * (window.devicePixelRatio || 1))) fitChart();
  });
  fitChart();
  create();
  show();
  requestAnimationFrame(frame);
})();
