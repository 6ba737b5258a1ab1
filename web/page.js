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
    create: model.cwrap('vsm_create', 'number', []),
    setThreshold: model.cwrap('vsm_set_threshold', null, []),
    setAgents: model.cwrap('vsm_set_agents', null, []),
    integer: model.cwrap('vsm_integer', 'number', []),
    newSetup: model.cwrap('vsm_new_setup', 'number', []),
    running: model.cwrap('vsm_running', 'number', []),
    setRunning: model.cwrap('vsm_set_running', null, ['number']),
    run: model.cwrap('vsm_run', 'number', ['number', 'number', 'number']),
    message: model.cwrap('vsm_message', 'number', []),
    messageBytes: model.cwrap('vsm_message_bytes', 'number', []),
    caption: model.cwrap('vsm_caption', 'string', []),
    seed: model.cwrap('vsm_seed', 'string', []),
    stepCount: model.cwrap('vsm_step_count', 'number', []),
    agentCount: model.cwrap('vsm_agent_count', 'number', []),
    size: model.cwrap('vsm_size', 'number', []),
    pixels: model.cwrap('vsm_pixels', 'number', []),
    chartDrawings: model.cwrap('vsm_chart_drawings', 'number', []),
    chartCount: model.cwrap('vsm_chart_count', 'number', ['number']),
    chartElements: model.cwrap('vsm_chart_elements', 'number', ['number']),
    chartRanges: model.cwrap('vsm_chart_ranges', 'number', []),
  };

  // Texts go to the model whole, as UTF-8, a NUL in them included.
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  function withText(value, call) {
    const bytes = encoder.encode(value);
    // Made room for first: making it may grow the memory and renew its views.
    const at = api.text(bytes.length);
    model.HEAPU8.set(bytes, at);
    return call();
  }
  function message() {
    const at = api.message();
    return decoder.decode(model.HEAPU8.subarray(at, at + api.messageBytes()));
  }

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

  // Failures are shown one after another, never inside one another, and no
  // step runs while one is shown.
  const pending = [];
  let reporting = false;
  let reports = 0;
  function report(text) {
    pending.push(text + '.');
    if (!reporting) showNextReport();
  }
  function showNextReport() {
    reporting = pending.length > 0;
    if (!reporting) return;
    $('ErrorText').textContent = pending.shift();
    errorBox.dataset.reports = String(++reports);
    errorBox.showModal();
    $('ErrorOk').focus();
  }
  errorBox.addEventListener('close', showNextReport);

  // After a step failed on its threshold text, stepping waits until the text
  // is an integer again or "start / stop" is pressed.
  let thresholdFailed = false;
  function showThresholdState(failure) {
    threshold.classList.toggle('Waiting', thresholdFailed);
    threshold.title = thresholdFailed
      ? `${failure}\nStepping waits until this is an integer, or until "start / stop" is pressed.`
      : '';
  }

  let fieldChanged = true;
  let chartDrawn = -1;
  const held = () => reporting || thresholdFailed;

  function step(most, budgetMs) {
    const taken = api.run(most, budgetMs, pace.value === 'fast' ? 1 : 0);
    fieldChanged = true;
    if (taken < 0) {
      const failure = message();
      thresholdFailed = true;
      showThresholdState(failure + '.');
      report(failure);
    }
  }

  function create() {
    withText(agents.value, api.setAgents);
    withText(threshold.value, api.setThreshold);
    if (!withText(query.get('seed') ?? '', api.create)) report(message());
    fieldChanged = true;
  }

  $('B_setup').addEventListener('click', () => {
    withText(agents.value, api.setAgents);
    if (!api.newSetup()) report(message());
    fieldChanged = true;
  });
  $('B_stop').addEventListener('click', () => {
    if (thresholdFailed) {
      // While stepping waited the run looked stopped; the press starts it,
      // which tries the threshold again at once.
      thresholdFailed = false;
      api.setRunning(1);
      showThresholdState();
    } else {
      api.setRunning(api.running() ? 0 : 1);
    }
  });
  function stepOnce() {
    if (api.running() || reporting) return;
    api.setRunning(1);
    step(1, 0);
    api.setRunning(0);
  }
  $('B_step').addEventListener('click', stepOnce);
  threshold.addEventListener('input', () => {
    withText(threshold.value, api.setThreshold);
    if (thresholdFailed && !Number.isNaN(withText(threshold.value, api.integer))) {
      thresholdFailed = false;
      showThresholdState();
    }
  });
  agents.addEventListener('input', () => withText(agents.value, api.setAgents));

  // Keys as in the window, outside the text fields.
  document.addEventListener('keydown', (event) => {
    if (reporting || event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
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

  // A saved picture says in its text chunks what it shows and, with the
  // runner's options, how to make it again: with a threshold that stayed the
  // same all along they paint the same picture.
  function pictureTexts() {
    const seed = api.seed();
    const steps = String(api.stepCount());
    const agentCount = String(api.agentCount());
    const value = withText(threshold.value, api.integer);
    const thresholdText = Number.isNaN(value) ? null : String(value);
    const texts = [['Title', 'Vicsek-Szalay Model'], ['Software', 'vicsek-szalay page']];
    if (seed && thresholdText !== null)
      texts.push(['Comment', `options: --agents ${agentCount} --threshold ${thresholdText} --panel ${api.size()} ` +
                             `--seed ${seed} --steps ${steps}`]);
    texts.push(['Seed', seed], ['Steps', steps], ['Agents', agentCount],
               ['Threshold', thresholdText ?? threshold.value], ['Grid', '135x135']);
    return texts;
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
      download(`vicsek-szalay-seed-${api.seed() || 'none'}.png`, new Blob(parts, { type: 'image/png' }));
    }, 'image/png');
  });
  $('SaveSeries').addEventListener('click', () => {
    let text = 'step,free_agents\n';
    for (const [x, y] of chartElements(1)) text += `${x},${y}\n`;
    download('free-agents.csv', new Blob([text], { type: 'text/csv' }));
  });

  function chartElements(all) {
    const count = api.chartCount(all);
    const base = api.chartElements(all);
    const numbers = new Float64Array(model.HEAPU8.buffer, base, count * 3);
    const words = new Uint32Array(model.HEAPU8.buffer, base, count * 6);
    const elements = [];
    for (let i = 0; i < count; ++i) elements.push([numbers[3 * i], numbers[3 * i + 1], words[6 * i + 4]]);
    return elements;
  }

  function drawField() {
    const size = api.size();
    const pixels = api.pixels();
    if (!pixels) {
      report(message());
      return;
    }
    const bytes = new Uint8ClampedArray(model.HEAPU8.buffer, pixels, size * size * 4);
    fieldContext.putImageData(new ImageData(bytes, size, size), 0, 0);
  }

  // The free-agent chart: margins 50, 20, 20 and 40 pixels round a white data
  // area in a black frame, numeric axes in the window's typeface, the
  // caption right-aligned 16 pixels above the data area.
  const chartWidth = 369;
  const chartHeight = 320;
  const area = { left: 50, top: 20, width: chartWidth - 50 - 20, height: chartHeight - 20 - 40 };
  const chartFont = '11px Tahoma, Verdana, "DejaVu Sans", sans-serif';
  const chartContext = chart.getContext('2d');

  function fitChart() {
    const ratio = window.devicePixelRatio || 1;
    chart.width = Math.round(chartWidth * ratio);
    chart.height = Math.round(chartHeight * ratio);
    chartContext.setTransform(chart.width / chartWidth, 0, 0, chart.height / chartHeight, 0, 0);
    chartDrawn = -1;
  }

  // Ticks at 1, 2 or 5 times a power of ten, about five of them; the labels
  // carry as many decimals as the tick step needs.
  function ticks(low, high) {
    const rough = (high - low) / 5;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    const spacing = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough);
    const decimals = Math.max(0, -Math.floor(Math.log10(spacing) + 1e-9));
    const values = [];
    for (let v = Math.ceil(low / spacing - 1e-9) * spacing; v <= high + spacing * 1e-9; v += spacing)
      values.push({ value: v, text: (Math.abs(v) < spacing / 2 ? 0 : v).toFixed(decimals) });
    return values;
  }

  function cssColor(color) {
    return `rgb(${color & 0xff},${(color >>> 8) & 0xff},${(color >>> 16) & 0xff})`;
  }

  function drawChart() {
    const c = chartContext;
    const ranges = new Float64Array(model.HEAPU8.buffer, api.chartRanges(), 4);
    const [xLow, xHigh, yLow, yHigh] = ranges;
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
    c.fillText('freie Agenten', area.left + area.width, area.top - 16);

    const valid = Number.isFinite(xHigh - xLow) && Number.isFinite(yHigh - yLow) && xHigh > xLow && yHigh > yLow;
    if (!valid) return;
    const px = (x) => area.left + ((x - xLow) / (xHigh - xLow)) * area.width;
    const py = (y) => area.top + area.height - ((y - yLow) / (yHigh - yLow)) * area.height;

    c.beginPath();
    c.textAlign = 'center';
    c.textBaseline = 'top';
    for (const { value, text } of ticks(xLow, xHigh)) {
      const x = Math.round(px(value)) + 0.5;
      c.moveTo(x, area.top + area.height);
      c.lineTo(x, area.top + area.height + 4);
      c.fillText(text, x, area.top + area.height + 6);
    }
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    for (const { value, text } of ticks(yLow, yHigh)) {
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
    const elements = chartElements(0);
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
      const seed = api.seed();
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
    form.dataset.held = String(held() ? 1 : 0);
  }

  // As many steps in a frame as leave it its 60 frames a second: the budget
  // shrinks when frames come late and grows back when they are on time.
  let budgetMs = 8;
  let owed = 0;
  let lastFrame = performance.now();
  function frame(now) {
    const elapsed = now - lastFrame;
    lastFrame = now;
    if (api.running() && !held()) {
      let most = 1e9;
      const perSecond = Number(pace.value);
      if (perSecond > 0) {
        owed = Math.min(owed + (elapsed * perSecond) / 1000, perSecond / 10 + 1);
        most = Math.floor(owed);
        owed -= most;
      }
      if (most > 0) step(most, budgetMs);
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
