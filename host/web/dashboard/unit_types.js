// What the host says of each unit's type (GET /api/units/ID/type): the
// labels, units and resolution of its readings and the commands it takes,
// with their limits. The page holds no unit's vocabulary of its own: a
// member its type does not name shows under its own name, as a number.
import {getJson, readEach} from './connection.js';
import {named} from './words.js';

// Data id -> the type's document, or null when the host knows no type of
// the unit's plug-in. A unit's type is fixed while the host runs.
const types = new Map();
const reading = new Map();  // data id -> the read under way

// The type of the unit; undefined while it has not been read.
export const knownType = (id) => types.get(id);

// Reads the unit's type unless known; a failed read is tried again at the
// next call.
export function readType(id) {
  if (types.has(id)) return Promise.resolve(types.get(id));
  if (!reading.has(id)) {
    const read = getJson(`/api/units/${id}/type`).then((type) => {
      types.set(id, type);
    }, (e) => {
      if (e.status === 404) types.set(id, null);
    });
    reading.set(id, read.finally(() => reading.delete(id)));
  }
  return reading.get(id).then(() => types.get(id));
}

export const readTypes = (ids) => readEach(ids.filter((id) => !types.has(id)), readType);

export function readingOf(type, key) {
  return type ? type.readings.find((r) => r.key === key) : undefined;
}

// A member's English label: the reading's, else the type's list of every
// member; undefined when the type does not know it.
function englishOf(type, key) {
  const known = readingOf(type, key);
  if (known) return known.label;
  const member = type && type.members ? type.members.find((m) => m.key === key) : undefined;
  return member ? member.label : undefined;
}

// What a member is called in the page's language, and its hover text.
export const nameOf = (type, key) => named(englishOf(type, key), key);

export function labelOf(type, key) {
  return nameOf(type, key).text;
}

// An alarm point in words: its English label and group, from the type's
// list of its points (by id, else by name) or from the alarm itself.
export function alarmWordsOf(type, alarm) {
  const points = type && type.alarmPoints ? type.alarmPoints : [];
  const point = points.find((p) => p.id === alarm.id) || points.find((p) => p.name === alarm.name);
  return {
    label: (point && point.label) || alarm.label,
    group: (point && point.group) || alarm.group,
  };
}

// A text the unit shows (a state, a mode) in the page's language.
export function unitTextOf(type, text) {
  const known = type && type.texts ? type.texts.find((t) => t.text === text) : undefined;
  return named(known && known.label, text);
}

export function unitOf(type, key) {
  const known = readingOf(type, key);
  return known ? known.unit : '';
}

export const isSetPoint = (type, key) => Boolean(readingOf(type, key)?.setPoint);

// The decimals a resolution needs: 0.1 shows one, 1 none.
function decimalsOf(resolution) {
  return resolution > 0 && resolution < 1 ? Math.round(-Math.log10(resolution)) : 0;
}

export function formatValue(type, key, value) {
  if (typeof value !== 'number') return String(value);
  const known = readingOf(type, key);
  // Unnamed members show in tenths, as the snapshot gives most numbers.
  const text = value.toFixed(known ? decimalsOf(known.resolution) : 1);
  return known && known.unit ? `${text} ${known.unit}` : text;
}

// The members of `values`: readings first, then the set points, each in
// the host's order.
export function orderedKeys(type, values) {
  const keys = Object.keys(values || {});
  const setPoint = (key) => isSetPoint(type, key);
  return keys.filter((key) => !setPoint(key)).concat(keys.filter(setPoint));
}

export function commandOf(type, code) {
  return type ? type.commands.find((c) => c.code === code) : undefined;
}

export function commandLabel(type, code) {
  const command = commandOf(type, code);
  return command ? command.label : `command ${code}`;
}
