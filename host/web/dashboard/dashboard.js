// The dashboard of smdhost: a card per unit kept live from the host's
// stream of events, and a view of one unit (#unit/ID) with its alarms,
// trends, alarm history and controls.
//
// Every text from the host or the unit goes into the page as a text node
// (textContent, createTextNode), never as markup: names, alarm texts and
// the site's name are data, whatever characters they hold.
'use strict';

(() => {
  // The bearer token lives in this tab's session storage only: it goes
  // when the tab is closed, and other tabs and sites never see it.
  const kTokenKey = 'smdhost.token';
  // The span of trends and history a unit view opens with.
  const kHour = 3600;
  // Rows of alarm history shown at most; the newest are kept.
  const kMaxHistoryRows = 1000;
  // Command outcomes kept in the unit view's list.
  const kMaxCommandLog = 10;
  // Reconnecting the stream after the host refused it (503: too many
  // streams) or went away for good: from 2 s, doubling up to a minute.
  const kRetryFirstMs = 2000;
  const kRetryMaxMs = 60000;
  // Colours of a chart's lines, in turn.
  const kLineColours = ['#1f5fae', '#c0392b', '#2e8b57', '#8e44ad', '#d35400', '#16a085'];
  // What a command code does, for the list of commands seen.
  const kCodeNames = {
    100: 'switch on',
    102: 'switch off',
    106: 'return air set point',
    110: 'return humidity set point',
    206: 'write register',
    210: 'write registers',
    310: 'set point by signal',
    320: 'switch by signal',
  };
  // The unit's members the controls write, as the host names them.
  const kReturnTempSetPoint = '回风温度设定';
  const kReturnHumiditySetPoint = '回风湿度设定';

  const $ = (id) => document.getElementById(id);

  // ---- small DOM helpers ---------------------------------------------------

  // An element with attributes and children; strings become text nodes.
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value !== undefined && value !== null) node.setAttribute(name, String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  // ---- formatting -----------------------------------------------------------

  // The unit of a member, by its name: temperatures and humidities.
  function unitOfKey(key) {
    if (key.includes('温度')) return '°C';
    if (key.includes('湿度')) return '%RH';
    return '';
  }

  function formatValue(key, value) {
    const text = typeof value === 'number' ? value.toFixed(1) : String(value);
    const unit = unitOfKey(key);
    return unit ? `${text} ${unit}` : text;
  }

  const pad = (n) => String(n).padStart(2, '0');

  // Epoch seconds as this browser's local time, "HH:MM" (or with the day
  // for a span longer than a day's part).
  function formatEpoch(epoch, withSeconds) {
    const t = new Date(epoch * 1000);
    const clock = `${pad(t.getHours())}:${pad(t.getMinutes())}`;
    return withSeconds ? `${clock}:${pad(t.getSeconds())}` : clock;
  }

  function formatEpochFull(epoch) {
    const t = new Date(epoch * 1000);
    return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())} ` +
           formatEpoch(epoch, true);
  }

  function plural(n, one, many) {
    return `${n} ${n === 1 ? one : many}`;
  }

  // ---- talking to the host -------------------------------------------------

  class HttpError extends Error {
    constructor(status, text) {
      super(text ? `${status}: ${text}` : `status ${status}`);
      this.status = status;
      this.text = text;
    }
  }

  // The token this tab holds, if any.
  const storedToken = () => sessionStorage.getItem(kTokenKey) || '';

  // What every request carries: the token, once this tab has one. From
  // this machine reads need none; from elsewhere they do.
  function authHeaders() {
    const token = storedToken();
    return token ? {'Authorization': `Bearer ${token}`} : {};
  }

  // The JSON document at `path`; an HttpError carries the host's
  // {"error": ...} text when it refused. A refusal for want of the token
  // asks for it.
  async function getJson(path) {
    const response = await fetch(path, {cache: 'no-store', headers: authHeaders()});
    const body = await response.json().catch(() => null);
    if (response.status === 401) askForToken();
    if (!response.ok) throw new HttpError(response.status, body && body.error);
    return body;
  }

  // ---- the token, asked for when reads need it ------------------------------

  function askForToken() {
    const form = $('sign-in');
    if (!form.hidden) return;
    $('sign-in-note').textContent = storedToken()
        ? 'The host refused this token. Enter the right one to see the site.'
        : 'From this address the host shows the site only with its token.';
    form.hidden = false;
    $('sign-in-token').focus();
  }

  function wireSignIn() {
    $('sign-in').addEventListener('submit', (event) => {
      event.preventDefault();
      const token = $('sign-in-token').value.trim();
      if (!token) return;
      sessionStorage.setItem(kTokenKey, token);
      $('token').value = token;
      $('sign-in-token').value = '';
      $('sign-in').hidden = true;
      resync();
      if (!stream) {
        clearTimeout(retryTimer);
        connectFeed();
      }
    });
  }

  // The host's clock less this browser's, in seconds, from the last round
  // seen: spans of history are the host's, and a phone's clock may be off.
  let hostClockOffset = 0;
  const hostNow = () => Date.now() / 1000 + hostClockOffset;

  // ---- the site's units ------------------------------------------------------

  // Data id -> what is known of the unit: the API's UnitSummary, and
  // `alarms` ([{id, name, since}]) once their names are known.
  const units = new Map();
  let siteOrder = [];

  function applySummary(summary) {
    const known = units.get(summary.dataId);
    const values = known && known.values;
    const unit = Object.assign(known || {}, summary);
    // None read yet by the host (a new stream, say) leaves the last ones.
    if (values && Object.keys(summary.values || {}).length === 0) unit.values = values;
    if (summary.alarms) {
      unit.alarms = summary.alarms.map(({id, name, since}) => ({id, name, since}));
    } else if (summary.activeAlarms === 0) {
      unit.alarms = [];
    } else if (!unit.alarms || unit.alarms.length !== summary.activeAlarms) {
      unit.alarms = null;  // names to be read from the unit's detail
    }
    delete unit.snapshot;
    units.set(summary.dataId, unit);
    return unit;
  }

  // Events, as the stream carries them. Each one leaves the unit as a
  // later /api/units would show it, applied twice or not.
  const eventHandlers = {
    round(data) {
      const unit = units.get(data.dataId);
      if (!unit) return;
      unit.state = data.state;
      unit.lastRound = data.lastRound;
      unit.lastRoundEpoch = data.lastRoundEpoch;
      unit.roundMs = data.roundMs;
      // No snapshot read this round leaves the last values standing.
      if (data.values && Object.keys(data.values).length > 0) unit.values = data.values;
      if (typeof data.lastRoundEpoch === 'number') {
        hostClockOffset = data.lastRoundEpoch - Date.now() / 1000;
      }
      unitChanged(unit, {round: true});
    },
    alarm(data) {
      const unit = units.get(data.dataId);
      if (!unit) return;
      if (unit.alarms) {
        unit.alarms = unit.alarms.filter((alarm) => alarm.id !== data.id);
        if (data.active) unit.alarms.push({id: data.id, name: data.name, since: data.time});
        unit.activeAlarms = unit.alarms.length;
      } else {
        // Which others are active is not known here: the unit tells.
        readAlarmNames([unit.dataId]).then(() => unitChanged(unit, {}));
      }
      unitChanged(unit, {alarm: data});
    },
    state(data) {
      const unit = units.get(data.dataId);
      if (!unit) return;
      unit.state = data.state;
      unitChanged(unit, {});
    },
    command(data) {
      const unit = units.get(data.dataId);
      if (unit) unitChanged(unit, {command: data});
    },
  };

  // ---- the live feed --------------------------------------------------------

  let stream = null;
  let retryMs = kRetryFirstMs;
  let retryTimer = null;
  // Events that came while the units were being read again: applied after,
  // so that a read taken before them does not undo them.
  let heldEvents = null;

  function setFeed(state, text) {
    const feed = $('feed');
    feed.dataset.feed = state;
    feed.textContent = text;
  }

  function retryFeedLater() {
    stream = null;
    setFeed('lost', `disconnected, retrying in ${Math.round(retryMs / 1000)} s`);
    retryTimer = setTimeout(connectFeed, retryMs);
    retryMs = Math.min(retryMs * 2, kRetryMaxMs);
  }

  // One event of the stream: "event: KIND" and "data: JSON" lines; comment
  // lines (": keep-alive") carry nothing.
  function dispatchMessage(message) {
    let kind = 'message';
    const data = [];
    for (const line of message.split('\n')) {
      if (line.startsWith('event:')) kind = line.slice(6).trim();
      if (line.startsWith('data:')) data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
    }
    if (data.length === 0 || !Object.hasOwn(eventHandlers, kind)) return;
    let parsed;
    try {
      parsed = JSON.parse(data.join('\n'));
    } catch (e) {
      return;  // not ours to show
    }
    if (heldEvents) {
      heldEvents.push([kind, parsed]);
    } else {
      eventHandlers[kind](parsed);
    }
  }

  // The stream of events, read through fetch rather than EventSource: an
  // EventSource cannot send the token, which reads from another machine
  // need.
  async function connectFeed() {
    retryTimer = null;
    const controller = new AbortController();
    stream = controller;
    setFeed('connecting', 'connecting…');
    let response;
    try {
      response = await fetch('/api/events',
                             {cache: 'no-store', headers: authHeaders(), signal: controller.signal});
    } catch (e) {
      if (stream === controller) retryFeedLater();
      return;
    }
    if (stream !== controller) return;  // let go of meanwhile
    if (response.status === 401) {
      stream = null;
      setFeed('lost', 'needs the token');
      askForToken();
      return;
    }
    if (!response.ok || !response.body) {
      retryFeedLater();  // 503: the host has no stream to spare now
      return;
    }
    retryMs = kRetryFirstMs;
    setFeed('live', 'live');
    // What happened while there was no stream is read again.
    resync();
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    try {
      for (;;) {
        const {value, done} = await reader.read();
        if (done) break;
        // The host ends its lines with \n alone.
        buffer += decoder.decode(value, {stream: true});
        for (let end; (end = buffer.indexOf('\n\n')) >= 0;) {
          dispatchMessage(buffer.slice(0, end));
          buffer = buffer.slice(end + 2);
        }
      }
    } catch (e) {
      // Broken off, or let go of.
    }
    // The host stopped or the line broke: try again, later and later.
    if (stream === controller) retryFeedLater();
  }

  // The alarms' names of each unit that has some, a few reads at a time.
  async function readAlarmNames(ids) {
    const queue = ids.slice();
    const worker = async () => {
      while (queue.length > 0) {
        const id = queue.shift();
        try {
          applySummary(await getJson(`/api/units/${id}`));
        } catch (e) {
          // The count stays shown without names.
        }
      }
    };
    await Promise.all([worker(), worker(), worker(), worker()]);
  }

  let resyncing = false;
  let resyncAgain = false;

  // Reads the site and its units again: at start and each time the stream
  // (re)opens. One asked for while another runs follows it, since what
  // the running one reads may be older than the stream.
  function resync() {
    if (resyncing) {
      resyncAgain = true;
      return;
    }
    resyncing = true;
    heldEvents = [];
    (async () => {
      try {
        const site = await getJson('/api/site');
        showSiteName(site.name);
        const list = await getJson('/api/units');
        siteOrder = list.map((summary) => summary.dataId);
        for (const summary of list) applySummary(summary);
        await readAlarmNames(list.filter((u) => u.activeAlarms > 0).map((u) => u.dataId));
        showPageError(null);
      } catch (e) {
        // Refused for want of the token: the form that asks for it says so.
        showPageError(e.status === 401 ? null : `The host did not list its units (${e.message}).`);
      } finally {
        const held = heldEvents;
        heldEvents = null;
        for (const [kind, data] of held) eventHandlers[kind](data);
        resyncing = false;
        renderCards();
        if (currentView.unit !== undefined) refreshUnitView({reload: false});
        if (resyncAgain) {
          resyncAgain = false;
          resync();
        }
      }
    })();
  }

  function showSiteName(name) {
    const text = String(name);
    $('site-name').textContent = text;
    document.title = `${text} – smdhost`;
  }

  function showPageError(text) {
    const box = $('page-error');
    box.hidden = !text;
    box.textContent = text || '';
  }

  // ---- the cards --------------------------------------------------------------

  function stateBadge(state) {
    return el('span', {class: 'state', 'data-state': state, 'data-field': 'state'}, String(state));
  }

  // Readings first, then the set points (names ending in 设定), each in
  // the host's order.
  function orderedEntries(values) {
    const entries = Object.entries(values || {});
    const isSetPoint = ([key]) => key.endsWith('设定');
    return entries.filter((e) => !isSetPoint(e)).concat(entries.filter(isSetPoint));
  }

  function valuesList(values) {
    const list = el('dl', {class: 'values', 'data-field': 'values'});
    const entries = orderedEntries(values);
    if (entries.length === 0) {
      list.append(el('dt', {}, 'values'), el('dd', {}, 'none read yet'));
    }
    for (const [key, value] of entries) {
      list.append(el('dt', {}, key), el('dd', {'data-key': key}, formatValue(key, value)));
    }
    return list;
  }

  function alarmsLine(unit) {
    const count = unit.alarms ? unit.alarms.length : unit.activeAlarms || 0;
    let text = count === 0 ? 'no active alarms' : plural(count, 'active alarm', 'active alarms');
    if (count > 0 && unit.alarms) text += ': ' + unit.alarms.map((a) => a.name).join(', ');
    return el('p', {class: 'alarms', 'data-field': 'alarms', 'data-count': count}, text);
  }

  function lastRoundText(unit) {
    if (!unit.lastRound) return 'no round completed yet';
    const ms = typeof unit.roundMs === 'number' ? ` (${unit.roundMs.toFixed(1)} ms)` : '';
    return `last round ${unit.lastRound}${ms}`;
  }

  function fillCard(card, unit) {
    card.dataset.state = unit.state;
    card.replaceChildren(
        el('div', {class: 'card-head'},
           el('h2', {}, `Unit ${unit.dataId}`), stateBadge(unit.state)),
        el('p', {class: 'where'}, `bus ${unit.bus} · slave ${unit.slave}`),
        valuesList(unit.values),
        alarmsLine(unit),
        el('p', {class: 'last-round', 'data-field': 'last-round'}, lastRoundText(unit)));
  }

  function cardOf(id) {
    return document.querySelector(`.card[data-unit="${id}"]`);
  }

  function renderCards() {
    const cards = $('cards');
    const wanted = siteOrder.map((id) => {
      const card = cardOf(id) || el('a', {class: 'card', href: `#unit/${id}`, 'data-unit': id});
      fillCard(card, units.get(id));
      return card;
    });
    cards.replaceChildren(...wanted);
    const none = $('no-units');
    none.hidden = siteOrder.length > 0;
    none.textContent = 'This site has no units.';
  }

  function unitChanged(unit, what) {
    const card = cardOf(unit.dataId);
    if (card) fillCard(card, unit);
    if (currentView.unit === unit.dataId) updateUnitView(unit, what);
  }

  // ---- the unit view -----------------------------------------------------------

  const currentView = {unit: undefined, span: kHour, charts: [], chartKeys: '', preset: false};

  function route() {
    const match = /^#unit\/(\d+)$/.exec(location.hash);
    if (match) {
      showUnitView(Number(match[1]));
    } else {
      showOverview();
    }
  }

  function showOverview() {
    leaveUnitView();
    $('unit-view').hidden = true;
    $('overview').hidden = false;
  }

  function leaveUnitView() {
    for (const chart of currentView.charts) chart.destroy();
    currentView.charts = [];
    currentView.chartKeys = '';
    currentView.unit = undefined;
    currentView.preset = false;
    $('charts').replaceChildren();
    $('command-log').replaceChildren();
    showCommandResult('none', '');
  }

  function showUnitView(id) {
    if (currentView.unit !== id) leaveUnitView();
    currentView.unit = id;
    $('overview').hidden = true;
    $('unit-view').hidden = false;
    $('unit-title').textContent = `Unit ${id}`;
    if (!currentView.preset) {
      $('temp-set').value = '';
      $('humidity-set').value = '';
    }
    window.scrollTo(0, 0);
    refreshUnitView({reload: true});
  }

  // Reads the unit's detail (active alarms with their times) and its
  // history over the span; `reload` false only draws what is known.
  async function refreshUnitView({reload}) {
    const id = currentView.unit;
    if (reload) {
      try {
        applySummary(await getJson(`/api/units/${id}`));
      } catch (e) {
        if (currentView.unit !== id) return;
        if (e.status === 404) {
          $('unit-where').textContent = `This site has no unit with data id ${id}.`;
          return;
        }
        $('unit-where').textContent = `The unit could not be read (${e.message}).`;
      }
      if (currentView.unit !== id) return;
      loadHistory();
    }
    const unit = units.get(id);
    if (unit) updateUnitView(unit, {});
  }

  function updateUnitView(unit, what) {
    $('unit-state').replaceWith(Object.assign(stateBadge(unit.state), {id: 'unit-state'}));
    $('unit-where').textContent = `bus ${unit.bus} · slave ${unit.slave} · ${unit.plugin}`;
    $('unit-values').replaceWith(Object.assign(valuesList(unit.values), {id: 'unit-values'}));
    $('unit-last-round').textContent = lastRoundText(unit);
    fillActiveAlarms(unit);
    presetControls(unit);
    ensureCharts(unit);
    if (what.round) addLivePoints(unit);
    if (what.alarm) addHistoryRows([what.alarm], true);
    if (what.command) logCommand(what.command);
  }

  function fillActiveAlarms(unit) {
    const list = $('unit-alarms');
    if (!unit.alarms) {
      const count = plural(unit.activeAlarms, 'active alarm', 'active alarms');
      list.replaceChildren(el('li', {}, count));
      return;
    }
    if (unit.alarms.length === 0) {
      list.replaceChildren(el('li', {class: 'quiet'}, 'none'));
      return;
    }
    list.replaceChildren(...unit.alarms.map(
        (alarm) => el('li', {'data-alarm': alarm.id}, alarm.name, ' ',
                      el('span', {class: 'since'}, `since ${alarm.since}`))));
  }

  // The set point fields start at the unit's set points once they are
  // known, and are the person's from then on: a round never refills a
  // field someone emptied.
  function presetControls(unit) {
    if (currentView.preset || !unit.values || Object.keys(unit.values).length === 0) return;
    currentView.preset = true;
    const fields = [['temp-set', kReturnTempSetPoint], ['humidity-set', kReturnHumiditySetPoint]];
    for (const [fieldId, key] of fields) {
      const value = unit.values[key];
      if (typeof value === 'number') $(fieldId).value = String(Math.round(value));
    }
  }

  // ---- trends -------------------------------------------------------------------

  // A chart per kind of member: temperatures, humidities, anything else.
  function chartGroups(keys) {
    const groups = [
      {title: 'Temperature', unit: '°C', keys: keys.filter((k) => unitOfKey(k) === '°C')},
      {title: 'Humidity', unit: '%RH', keys: keys.filter((k) => unitOfKey(k) === '%RH')},
      {title: 'Other', unit: '', keys: keys.filter((k) => unitOfKey(k) === '')},
    ];
    return groups.filter((group) => group.keys.length > 0);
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

  function makeChart(canvas, group, span) {
    return new Chart(canvas, {
      type: 'line',
      data: {
        datasets: group.keys.map((key, i) => ({
          label: key,
          data: [],
          borderColor: kLineColours[i % kLineColours.length],
          backgroundColor: kLineColours[i % kLineColours.length],
          borderWidth: 2,
          pointRadius: 0,
          // Set points are steps, not slopes.
          stepped: key.endsWith('设定'),
        })),
      },
      options: {
        animation: false,
        parsing: false,
        normalized: true,
        responsive: true,
        maintainAspectRatio: false,
        interaction: {mode: 'nearest', axis: 'x', intersect: false},
        scales: {
          x: xAxis(span),
          y: {title: {display: group.unit !== '', text: group.unit}},
        },
        plugins: {
          title: {display: true, text: group.title},
          legend: {position: 'bottom'},
          decimation: {enabled: true, algorithm: 'lttb', samples: 600},
          tooltip: {
            callbacks: {
              title: (items) => (items.length ? formatEpochFull(items[0].parsed.x) : ''),
              label: (item) =>
                  `${item.dataset.label}: ${formatValue(item.dataset.label, item.parsed.y)}`,
            },
          },
        },
      },
    });
  }

  // Charts for the unit's trend members, made once they are known (from
  // the first values read) and again only when they change.
  function ensureCharts(unit) {
    const keys = orderedEntries(unit.values).map(([key]) => key);
    const note = $('trend-note');
    if (keys.length === 0) {
      note.textContent = 'The unit\'s trend members show once its values have been read.';
      return;
    }
    if (typeof Chart === 'undefined') {
      note.textContent = 'Charts need Chart.js (Debian\'s libjs-chart.js), which this host lacks.';
      return;
    }
    const signature = keys.join('\n');
    if (signature === currentView.chartKeys) return;
    for (const chart of currentView.charts) chart.destroy();
    currentView.chartKeys = signature;
    note.textContent = '';
    const boxes = [];
    currentView.charts = chartGroups(keys).map((group) => {
      const label = `${group.title}: ${group.keys.join(', ')}`;
      const canvas = el('canvas', {role: 'img', 'aria-label': label});
      boxes.push(el('div', {class: 'chart-box', 'data-chart': group.title}, canvas));
      return {group, canvas};
    }).map(({group, canvas}, i) => {
      $('charts').append(boxes[i]);
      return makeChart(canvas, group, currentView.span);
    });
    loadTrends(unit.dataId);
  }

  let trendLoad = 0;

  async function loadTrends(id) {
    const load = ++trendLoad;
    const from = Math.floor(hostNow() - currentView.span);
    const charts = currentView.charts;
    let failed = 0;
    let points = 0;
    await Promise.all(charts.flatMap((chart) => chart.data.datasets.map(async (dataset) => {
      try {
        const trend = await getJson(
            `/api/units/${id}/trend?key=${encodeURIComponent(dataset.label)}&from=${from}`);
        if (load !== trendLoad) return;
        // Live points that came in while this was read stay after the history.
        const first = trend.points.length ? trend.points[trend.points.length - 1].epoch : -Infinity;
        const live = dataset.data.filter((p) => p.x > first);
        dataset.data = trend.points.filter((p) => typeof p.epoch === 'number')
                           .map((p) => ({x: p.epoch, y: p.value}))
                           .concat(live);
        points += trend.points.length;
      } catch (e) {
        failed += 1;
      }
    })));
    if (load !== trendLoad) return;
    for (const chart of charts) {
      Object.assign(chart.options.scales.x, xAxis(currentView.span));
      chart.update('none');
    }
    const note = $('trend-note');
    if (failed > 0) {
      note.textContent =
          'Part of the history could not be read; live values are drawn as they come.';
    } else if (points === 0) {
      note.textContent = 'No history in this span; live values are drawn as they come.';
    } else {
      note.textContent = '';
    }
  }

  // A round's values go on the charts; what falls out of the span goes.
  function addLivePoints(unit) {
    if (typeof unit.lastRoundEpoch !== 'number') return;
    const x = unit.lastRoundEpoch;
    const oldest = hostNow() - currentView.span;
    for (const chart of currentView.charts) {
      for (const dataset of chart.data.datasets) {
        const value = unit.values ? unit.values[dataset.label] : undefined;
        const data = dataset.data;
        // Rounds within one second share the epoch: one point per second.
        if (typeof value === 'number' && (data.length === 0 || data[data.length - 1].x < x)) {
          data.push({x, y: value});
        }
        let drop = 0;
        while (drop < data.length && data[drop].x < oldest) drop += 1;
        if (drop > 0) data.splice(0, drop);
      }
      Object.assign(chart.options.scales.x, xAxis(currentView.span));
      chart.update('none');
    }
  }

  // ---- alarm history -----------------------------------------------------------------

  function historyRow(transition) {
    return el('tr', {'data-alarm': transition.id},
              el('td', {}, String(transition.time)),
              el('td', {}, String(transition.name)),
              el('td', {class: transition.active ? 'raised' : 'cleared'},
                 transition.active ? 'raised' : 'cleared'));
  }

  // Newest first; `live` rows come from the stream, one at a time.
  function addHistoryRows(transitions, live) {
    const body = $('alarm-history').tBodies[0];
    const rows = transitions.map(historyRow);
    if (live) {
      body.prepend(...rows.reverse());
    } else {
      body.replaceChildren(...rows.reverse());
    }
    while (body.rows.length > kMaxHistoryRows) body.deleteRow(body.rows.length - 1);
    $('history-note').textContent = body.rows.length === 0 ? 'No alarm changes in this span.' : '';
  }

  async function loadHistory() {
    const id = currentView.unit;
    const from = Math.floor(hostNow() - currentView.span);
    const note = $('history-note');
    try {
      const history = await getJson(`/api/units/${id}/alarms?from=${from}`);
      if (currentView.unit !== id) return;
      addHistoryRows(history.transitions.slice(-kMaxHistoryRows), false);
    } catch (e) {
      if (currentView.unit !== id) return;
      $('alarm-history').tBodies[0].replaceChildren();
      note.textContent = `The alarm history could not be read (${e.message}).`;
    }
  }

  function chooseSpan(span) {
    currentView.span = span;
    for (const button of document.querySelectorAll('[data-span]')) {
      button.setAttribute('aria-pressed', String(Number(button.dataset.span) === span));
    }
    if (currentView.unit === undefined) return;
    for (const chart of currentView.charts) {
      for (const dataset of chart.data.datasets) dataset.data = [];
    }
    loadTrends(currentView.unit);
    loadHistory();
  }

  // ---- commands ---------------------------------------------------------------------

  function showCommandResult(outcome, text) {
    const box = $('command-result');
    box.dataset.outcome = outcome;
    box.textContent = text;
  }

  function setControlsBusy(busy) {
    for (const control of document.querySelectorAll('.controls button[id]')) {
      if (control.id !== 'forget-token') control.disabled = busy;
    }
  }

  // What an answer means to the person who sent the command `what`.
  function describeAnswer(status, answer, what) {
    const hostSays = answer.error ? ` (${answer.error})` : '';
    const command = `“${what}”`;
    switch (status) {
      case 200:
        if (answer.result === 1) return ['confirmed', `Confirmed: the unit took ${command}.`];
        return ['unconfirmed',
                `Not confirmed, ${command}: ${answer.meaning || `result ${answer.result}`}. ` +
                'Check the unit\'s values before trying again.'];
      case 401:
        return ['refused',
                `Refused, ${command}: the token is not right. Nothing was sent to the unit.`];
      case 403:
        return ['refused', `Refused, ${command}: this host takes no commands (it has no ` +
                           'token file). Nothing was sent to the unit.'];
      case 503:
        return ['unconfirmed',
                `No confirmation in time, ${command}: the unit did not answer within 10 s, or ` +
                `the host is stopping${hostSays}. It may or may not have taken it; check its ` +
                'values.'];
      case 400:
      case 404:
      case 413:
      case 415:
        return ['refused',
                `Refused by the host, ${command}${hostSays}. Nothing was sent to the unit.`];
      default:
        return ['unconfirmed',
                `Unexpected answer from the host, ${command}: status ${status}${hostSays}.`];
    }
  }

  async function sendCommand(body, what) {
    const id = currentView.unit;
    const token = $('token').value.trim();
    if (!token) {
      showCommandResult('refused', 'Enter the token first: commands need it.');
      $('token').focus();
      return;
    }
    sessionStorage.setItem(kTokenKey, token);
    setControlsBusy(true);
    showCommandResult('pending', `Sending “${what}” to unit ${id}…`);
    try {
      const response = await fetch(`/api/units/${id}/commands`, {
        method: 'POST',
        cache: 'no-store',
        headers: {'Content-Type': 'application/json', 'Authorization': `Bearer ${token}`},
        body: JSON.stringify(body),
      });
      const answer = await response.json().catch(() => null);
      if (currentView.unit !== id) return;
      const [outcome, text] = describeAnswer(response.status, answer || {}, what);
      showCommandResult(outcome, text);
    } catch (e) {
      if (currentView.unit === id) {
        showCommandResult('unconfirmed',
                          'The host could not be reached: the command was not sent.');
      }
    } finally {
      setControlsBusy(false);
    }
  }

  // A whole number within the field's own limits, or nothing.
  function wholeNumberOf(field) {
    const value = Number(field.value);
    if (field.value.trim() === '' || !Number.isInteger(value)) return null;
    if (value < Number(field.min) || value > Number(field.max)) return null;
    return value;
  }

  function setPointForm(formId, fieldId, code, name, unitText) {
    $(formId).addEventListener('submit', (event) => {
      event.preventDefault();
      const field = $(fieldId);
      const value = wholeNumberOf(field);
      if (value === null) {
        const limits = `from ${field.min} to ${field.max} ${unitText}`;
        showCommandResult('refused', `The ${name} is a whole number ${limits}.`);
        return;
      }
      sendCommand({code, words: [value]}, `${name} ${value} ${unitText}`);
    });
  }

  function logCommand(data) {
    const name = kCodeNames[data.code] || `code ${data.code}`;
    const result = data.result === 1 ? 'confirmed' : `result ${data.result}`;
    const out = data.out === null || data.out === undefined ? 'none' : String(data.out);
    const list = $('command-log');
    list.prepend(el('li', {}, `${formatEpoch(Date.now() / 1000, true)} ${name} (${data.code}): ` +
                               `rc ${data.rc}, out ${out}, ${result}`));
    while (list.children.length > kMaxCommandLog) list.lastElementChild.remove();
  }

  function wireControls() {
    const token = $('token');
    token.value = storedToken();
    token.addEventListener('change', () => {
      const value = token.value.trim();
      if (value) {
        sessionStorage.setItem(kTokenKey, value);
      } else {
        sessionStorage.removeItem(kTokenKey);
      }
    });
    $('forget-token').addEventListener('click', () => {
      sessionStorage.removeItem(kTokenKey);
      token.value = '';
    });
    $('unit-on').addEventListener('click', () => sendCommand({code: 100}, 'switch on'));
    $('unit-off').addEventListener('click', () => sendCommand({code: 102}, 'switch off'));
    setPointForm('temp-form', 'temp-set', 106, 'return air set point', '°C');
    setPointForm('humidity-form', 'humidity-set', 110, 'return humidity set point', '%RH');
    for (const button of document.querySelectorAll('[data-span]')) {
      button.addEventListener('click', () => chooseSpan(Number(button.dataset.span)));
    }
  }

  // ---- start --------------------------------------------------------------------------

  // A page the browser keeps for going back to would keep its stream open
  // and hold one of the few the host serves: it lets go of it while hidden.
  function pauseFeed() {
    clearTimeout(retryTimer);
    retryTimer = null;
    if (stream) stream.abort();
    stream = null;
  }

  wireControls();
  wireSignIn();
  window.addEventListener('hashchange', route);
  window.addEventListener('pagehide', pauseFeed);
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) connectFeed();
  });
  $('no-units').hidden = false;
  route();
  // The units are read at once, not only when the stream opens: a host
  // that has no stream to spare still shows them.
  resync();
  connectFeed();
})();
