// The view of one unit (#unit/ID): its values, its active alarms with
// their times, its trends and alarm history over the chosen span, and its
// controls. Everything else shows the overview.
import {$, el, plural} from './dom.js';
import {getJson} from './connection.js';
import {applySummary, units} from './site.js';
import {knownType, readType} from './unit_types.js';
import {alarmParts, lastRoundText, runStateLine, stateBadge, unitTitle, unitWhere, valuesList} from './unit_parts.js';
import {addLivePoints, clearCharts, ensureCharts, reloadCharts} from './charts.js';
import {addHistoryRows, loadHistory} from './alarm_history.js';
import {loadUnitAudit, startAudit} from './audit_log.js';
import {leaveControls, logCommand, presetControls, showControls} from './controls.js';
import {shownState} from './states.js';
import {acknowledgementParts} from './acknowledging.js';
import {showExportLinks} from './export_links.js';

// The span of trends and history a unit view opens with.
const kHour = 3600;

const currentView = {unit: undefined, span: kHour};

const stillShown = (id) => () => currentView.unit === id;

// How long after a command its entries are read from the audit trail.
const kAuditSettleMs = 1000;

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
  clearCharts();
  leaveControls();
  currentView.unit = undefined;
}

function showUnitView(id) {
  if (currentView.unit !== id) leaveUnitView();
  currentView.unit = id;
  $('overview').hidden = true;
  $('unit-view').hidden = false;
  $('unit-title').textContent = unitTitle(units.get(id) || {dataId: id});
  window.scrollTo(0, 0);
  refreshUnitView({reload: true});
}

async function readUnitDetail(id) {
  try {
    applySummary(await getJson(`/api/units/${id}`));
  } catch (e) {
    if (currentView.unit !== id) return;
    $('unit-where').textContent = e.status === 404
        ? `This site has no unit with data id ${id}.`
        : `The unit could not be read (${e.message}).`;
  }
}

// Reads the unit's detail (active alarms with their times), its type and
// its history over the span; `reload` false only draws what is known,
// reading the type if it is not yet.
export async function refreshUnitView({reload}) {
  const id = currentView.unit;
  if (id === undefined) return;
  if (reload) {
    await Promise.all([readUnitDetail(id), readType(id)]);
    if (currentView.unit !== id) return;
    loadHistory(id, currentView.span, stillShown(id));
    loadUnitAudit(id, stillShown(id));
    showExportLinks(id, currentView.span);
  } else {
    await readType(id);
    if (currentView.unit !== id) return;
  }
  const unit = units.get(id);
  if (unit) updateUnitView(unit, {});
}

function fillActiveAlarms(unit, type) {
  const list = $('unit-alarms');
  if (!unit.alarms) {
    delete list.dataset.signature;
    list.replaceChildren(el('li', {}, plural(unit.activeAlarms, 'active alarm', 'active alarms')));
    return;
  }
  if (unit.alarms.length === 0) {
    delete list.dataset.signature;
    list.replaceChildren(el('li', {class: 'quiet'}, 'none'));
    return;
  }
  // Redrawn only when they change: a round comes every second or so, and
  // a button redrawn under the pointer would lose its click.
  const signature = JSON.stringify([type !== undefined, unit.dataId,
                                    unit.alarms.map((a) => [a.id, a.since, a.acknowledged])]);
  if (list.dataset.signature === signature) return;
  list.dataset.signature = signature;
  list.replaceChildren(...unit.alarms.map(
      (alarm) => el('li', {'data-alarm': alarm.id}, ...alarmParts(type, alarm), ' ',
                    el('span', {class: 'since'}, `since ${alarm.since}`), ' ',
                    ...acknowledgementParts(unit.dataId, alarm))));
}

function updateUnitView(unit, what) {
  const type = knownType(unit.dataId);
  $('unit-state').replaceWith(
      Object.assign(stateBadge(shownState(unit), unit.reason), {id: 'unit-state'}));
  $('unit-run-state').replaceWith(Object.assign(runStateLine(unit), {id: 'unit-run-state'}));
  $('unit-title').textContent = unitTitle(unit);
  $('unit-where').textContent = `${unitWhere(unit)} · ${unit.plugin}`;
  $('unit-values').replaceWith(Object.assign(valuesList(unit.values, type), {id: 'unit-values'}));
  $('unit-last-round').textContent = lastRoundText(unit);
  fillActiveAlarms(unit, type);
  showControls(unit.dataId, type, unit.name);
  presetControls(unit);
  ensureCharts(unit, type, currentView.span);
  if (what.round) addLivePoints(unit, currentView.span);
  if (what.alarm) addHistoryRows([what.alarm], true);
  if (what.command) {
    logCommand(what.command);
    // The trail is written on a thread of its own, a moment after the
    // command ran: read it once that moment has passed.
    const id = unit.dataId;
    setTimeout(() => loadUnitAudit(id, stillShown(id)), kAuditSettleMs);
  }
}

// A change of a unit, drawn when it is the one shown.
export function unitViewChanged(unit, what) {
  if (currentView.unit === unit.dataId) updateUnitView(unit, what);
}

function chooseSpan(span) {
  currentView.span = span;
  for (const button of document.querySelectorAll('[data-span]')) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.span) === span));
  }
  const id = currentView.unit;
  if (id === undefined) return;
  reloadCharts(id, span);
  loadHistory(id, span, stillShown(id));
  showExportLinks(id, span);
}

// Follows the page's address from now on, and shows what it names.
export function startUnitView() {
  for (const button of document.querySelectorAll('[data-span]')) {
    button.addEventListener('click', () => chooseSpan(Number(button.dataset.span)));
  }
  startAudit(() => currentView.unit, stillShown);
  window.addEventListener('hashchange', route);
  route();
}
