// The unit view's trend charts: a chart per unit of measurement its type
// gives the members, drawn from the history and then from live rounds.
import {$, el, formatEpoch, formatEpochFull} from './dom.js';
import {getJson} from './connection.js';
import {hostNow} from './site.js';
import {formatValue, isSetPoint, labelOf, orderedKeys, readingOf} from './unit_types.js';
import {gapBetween, thinned, withGaps} from './trend_gaps.js';

// Colours of a chart's lines, in turn.
const kLineColours = ['#1f5fae', '#c0392b', '#2e8b57', '#8e44ad', '#d35400', '#16a085'];
// Points a line keeps of its history: about two per pixel of a wide chart.
const kMostPoints = 1200;

let charts = [];
let chartKeys = '';
let trendLoad = 0;
let chartType;  // the type the charts were made with
// The shown unit's spacing of samples beyond which rounds were missing
// (the trend answer's gapAfter); none until its history is read.
let gapAfter;

// A chart per unit of measurement, in the order the members first show
// it, titled by the readings' quantity; members the type does not name
// share one chart.
function chartGroups(type, keys) {
  const groups = new Map();
  for (const key of keys) {
    const reading = readingOf(type, key);
    const unit = reading ? reading.unit : '';
    if (!groups.has(unit)) {
      const quantity = reading && reading.quantity ? reading.quantity : 'other';
      const title = quantity.charAt(0).toUpperCase() + quantity.slice(1);
      groups.set(unit, {title: unit ? title : 'Other', unit, keys: []});
    }
    groups.get(unit).keys.push(key);
  }
  const named = [...groups.values()].filter((group) => group.unit !== '');
  return named.concat([...groups.values()].filter((group) => group.unit === ''));
}

// Tick labels: Chart.js of Debian has no date adapter, so the x axis is
// linear in epoch seconds and labelled here.
// Ticks on whole 10 minutes of this browser's clock over an hour, whole
// 4 hours over a day; Chart.js would count them from the axis's start.
function timeTicks(axis, span) {
  const step = span / 6;
  const zone = new Date().getTimezoneOffset() * 60;  // local time = epoch - zone
  const ticks = [];
  for (let local = Math.ceil((axis.min - zone) / step) * step; local + zone <= axis.max;
       local += step) {
    ticks.push({value: local + zone});
  }
  axis.ticks = ticks;
}

function xAxis(span) {
  const now = hostNow();
  return {
    type: 'linear',
    min: now - span,
    max: now,
    afterBuildTicks: (axis) => timeTicks(axis, span),
    ticks: {callback: (value) => formatEpoch(value, false)},
  };
}

function dataset(type, key, i) {
  return {
    key,
    label: labelOf(type, key),
    data: [],
    borderColor: kLineColours[i % kLineColours.length],
    backgroundColor: kLineColours[i % kLineColours.length],
    borderWidth: 2,
    pointRadius: 0,
    // Set points are steps, not slopes.
    stepped: isSetPoint(type, key),
    // A point with no value is a time with no rounds: the line breaks.
    spanGaps: false,
  };
}

function makeChart(canvas, type, group, span) {
  return new Chart(canvas, {
    type: 'line',
    data: {datasets: group.keys.map((key, i) => dataset(type, key, i))},
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      responsive: true,
      maintainAspectRatio: false,
      interaction: {mode: 'nearest', axis: 'x', intersect: false},
      scales: {x: xAxis(span), y: {title: {display: group.unit !== '', text: group.unit}}},
      plugins: {
        title: {display: true, text: group.title},
        legend: {position: 'bottom'},
        // Thinned here (trend_gaps.js), keeping the breaks.
        decimation: {enabled: false},
        tooltip: {
          filter: (item) => item.parsed.y !== null,
          callbacks: {
            title: (items) => (items.length ? formatEpochFull(items[0].parsed.x) : ''),
            label: (item) => `${item.dataset.label}: ` +
                             formatValue(chartType, item.dataset.key, item.parsed.y),
          },
        },
      },
    },
  });
}

export function clearCharts() {
  for (const chart of charts) chart.destroy();
  charts = [];
  chartKeys = '';
  gapAfter = undefined;
  $('charts').replaceChildren();
}

// Charts for the unit's trend members, made once they are known (from
// the first values read) and again only when they change.
export function ensureCharts(unit, type, span) {
  const keys = orderedKeys(type, unit.values);
  const note = $('trend-note');
  if (keys.length === 0) {
    note.textContent = 'The unit\'s trend members show once its values have been read.';
    return;
  }
  if (typeof Chart === 'undefined') {
    note.textContent = 'Charts need Chart.js (Debian\'s libjs-chart.js), which this host lacks.';
    return;
  }
  // Made again once the type is read: it names the lines and groups them.
  const signature = `${type === undefined ? 'untyped' : 'typed'}\n${keys.join('\n')}`;
  if (signature === chartKeys) return;
  clearCharts();
  chartKeys = signature;
  chartType = type;
  note.textContent = '';
  charts = chartGroups(type, keys).map((group) => {
    const label = `${group.title}: ${group.keys.map((key) => labelOf(type, key)).join(', ')}`;
    const canvas = el('canvas', {role: 'img', 'aria-label': label});
    $('charts').append(el('div', {class: 'chart-box', 'data-chart': group.title}, canvas));
    return makeChart(canvas, type, group, span);
  });
  loadTrends(unit.dataId, span);
}

function showTrendNote(failed, points) {
  const note = $('trend-note');
  if (failed > 0) {
    note.textContent = 'Part of the history could not be read; live values are drawn as they come.';
  } else if (points === 0) {
    note.textContent = 'No history in this span; live values are drawn as they come.';
  } else {
    note.textContent = '';
  }
}

export async function loadTrends(id, span) {
  const load = ++trendLoad;
  const from = Math.floor(hostNow() - span);
  const drawn = charts;
  let failed = 0;
  let points = 0;
  await Promise.all(drawn.flatMap((chart) => chart.data.datasets.map(async (line) => {
    try {
      const trend = await getJson(
          `/api/units/${id}/trend?key=${encodeURIComponent(line.key)}&from=${from}`);
      if (load !== trendLoad) return;
      // Live points that came in while this was read stay after the history.
      const first = trend.points.length ? trend.points[trend.points.length - 1].epoch : -Infinity;
      const live = line.data.filter((p) => p.x > first);
      gapAfter = trend.gapAfter;
      const history = trend.points.filter((p) => typeof p.epoch === 'number')
                          .map((p) => ({x: p.epoch, y: p.value}));
      line.data = thinned(withGaps(history.concat(live), gapAfter), kMostPoints);
      points += trend.points.length;
    } catch (e) {
      failed += 1;
    }
  })));
  if (load !== trendLoad) return;
  for (const chart of drawn) {
    Object.assign(chart.options.scales.x, xAxis(span));
    chart.update('none');
  }
  showTrendNote(failed, points);
}

// Drawn again over `span` from the history.
export function reloadCharts(id, span) {
  for (const chart of charts) {
    for (const line of chart.data.datasets) line.data = [];
  }
  loadTrends(id, span);
}

// A round's values go on the charts; what falls out of the span goes.
export function addLivePoints(unit, span) {
  if (typeof unit.lastRoundEpoch !== 'number') return;
  const x = unit.lastRoundEpoch;
  const oldest = hostNow() - span;
  for (const chart of charts) {
    for (const line of chart.data.datasets) {
      const value = unit.values ? unit.values[line.key] : undefined;
      const data = line.data;
      // Rounds within one second share the epoch: one point per second.
      if (typeof value === 'number' && (data.length === 0 || data[data.length - 1].x < x)) {
        // Rounds missed while the page looked (the unit lost, the host
        // out of reach) break the line.
        const point = {x, y: value};
        const gap = gapBetween(data[data.length - 1], point, gapAfter);
        if (gap) data.push(gap);
        data.push(point);
      }
      let drop = 0;
      while (drop < data.length && data[drop].x < oldest) drop += 1;
      if (drop > 0) data.splice(0, drop);
    }
    Object.assign(chart.options.scales.x, xAxis(span));
    chart.update('none');
  }
}
