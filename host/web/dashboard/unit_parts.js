// What a unit's card and its view both show: its state, its values named
// and formatted as its type says, its alarms and its last round.
import {el, plural} from './dom.js';
import {alarmWordsOf, formatValue, nameOf, orderedKeys} from './unit_types.js';
import {named} from './words.js';

// A card's or the view's title: the name the site file gives the unit,
// else its data id.
export function unitTitle(unit) {
  return unit.name || `Unit ${unit.dataId}`;
}

// Where the unit is: its bus and address, and for a named unit its data id
// and location, which the title no longer shows.
export function unitWhere(unit) {
  const parts = [`bus ${unit.bus}`, `slave ${unit.slave}`];
  if (unit.name) parts.unshift(`unit ${unit.dataId}`);
  if (unit.location) parts.push(unit.location);
  return parts.join(' · ');
}

// What a unit's badge and card say at a glance: the worst of lost, alarm,
// off, unknown (its run state not read) and ok, so that a unit switched
// off never passes for a plain OK; waiting before its first round.
export function glanceState(unit) {
  if (unit.state !== 'ok') return unit.state;
  const count = unit.alarms ? unit.alarms.length : unit.activeAlarms || 0;
  if (count > 0) return 'alarm';
  const power = unit.runState ? unit.runState.power : 'unknown';
  return power === 'on' ? 'ok' : power === 'off' ? 'off' : 'unknown';
}

// A lost unit's reason shows on hovering its badge, and in full under it
// (`reasonLine`).
export function stateBadge(state, reason) {
  return el('span', {class: 'state', 'data-state': state, 'data-field': 'state', title: reason},
            String(state));
}

// The unit's run state in words, with the unit's own texts on hovering
// (or the other way round, as the page's language says).
export function runStateLine(unit) {
  const run = unit.runState;
  const power = run ? run.power : 'unknown';
  const own = run ? [run.unitText.state, run.unitText.mode].filter(Boolean).join(' · ') : '';
  const {text, title} = run ? named(run.words, own || run.words)
                            : {text: 'run state not read yet', title: undefined};
  return el('p', {class: 'run-state', 'data-field': 'run-state', 'data-power': power,
                  title: title || ''},
            text);
}

// An alarm's name in the page's language, the other on hovering.
export function alarmName(type, alarm) {
  return named(alarmWordsOf(type, alarm).label, alarm.name);
}

export function reasonLine(unit) {
  if (unit.state !== 'lost' || !unit.reason) return null;
  return el('p', {class: 'reason', 'data-field': 'reason'}, unit.reason);
}

// `type`: the unit's type, or null or undefined when not known.
export function valuesList(values, type) {
  const list = el('dl', {class: 'values', 'data-field': 'values'});
  const keys = orderedKeys(type, values);
  if (keys.length === 0) {
    list.append(el('dt', {}, 'values'), el('dd', {}, 'none read yet'));
  }
  for (const key of keys) {
    const {text, title} = nameOf(type, key);
    list.append(el('dt', {title: title || key}, text),
                el('dd', {'data-key': key}, formatValue(type, key, values[key])));
  }
  return list;
}

// An alarm as an operator reads it: its name (the other language on
// hovering), the part of the unit it comes from, and the point's id the
// unit reports it under.
export function alarmParts(type, alarm) {
  const {text, title} = alarmName(type, alarm);
  const {group} = alarmWordsOf(type, alarm);
  const parts = [el('span', {class: 'alarm-name', title: title || ''}, text)];
  if (group) parts.push(' ', el('span', {class: 'alarm-group', 'data-group': group}, group));
  parts.push(' ', el('span', {class: 'alarm-point'}, `point ${alarm.id}`));
  return parts;
}

export function alarmsLine(unit, type) {
  const count = unit.alarms ? unit.alarms.length : unit.activeAlarms || 0;
  let text = count === 0 ? 'no active alarms' : plural(count, 'active alarm', 'active alarms');
  if (count > 0 && unit.alarms) {
    text += ': ' + unit.alarms.map((a) => alarmName(type, a).text).join(', ');
  }
  return el('p', {class: 'alarms', 'data-field': 'alarms', 'data-count': count}, text);
}

export function lastRoundText(unit) {
  if (!unit.lastRound) return 'no round completed yet';
  const ms = typeof unit.roundMs === 'number' ? ` (${unit.roundMs.toFixed(1)} ms)` : '';
  return `last round ${unit.lastRound}${ms}`;
}
