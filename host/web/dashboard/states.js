// What a card shows at a glance, and what the page header counts: the
// one place that decides a unit's shown state, its rank and how old the
// values it shows are.
import {plural} from './dom.js';
import {glanceState} from './unit_parts.js';
import {hostLostSince, hostNow, units} from './site.js';

// Worst first: the order of the header's counts and of the cards.
// Waiting (no round yet) ranks with unknown: neither says how the unit is.
const kSeverity = ['lost', 'alarm', 'off', 'unknown', 'waiting', 'ok'];

// The unit's state as the page shows it: every unit is unknown while the
// host is out of reach, whatever the page last heard of it.
export function shownState(unit) {
  if (hostLostSince() !== null) return 'unknown';
  return glanceState(unit);
}

// Lower is worse; a state this page does not know ranks as unknown.
export function severityOf(state) {
  const rank = kSeverity.indexOf(state);
  return rank >= 0 ? rank : kSeverity.indexOf('unknown');
}

// "2 lost · 1 alarm · 8 ok": the states units are in, worst first.
export function stateCounts(ids) {
  const counts = new Map();
  for (const id of ids) {
    const unit = units.get(id);
    if (!unit) continue;
    const state = shownState(unit);
    counts.set(state, (counts.get(state) || 0) + 1);
  }
  return [...counts.entries()]
      .sort(([a], [b]) => severityOf(a) - severityOf(b))
      .map(([state, n]) => `${n} ${state}`)
      .join(' · ');
}

// Values that no longer follow the unit: it is lost, or the host that
// reads it is out of reach.
export const valuesAreStale = (unit) =>
  typeof unit.lastRoundEpoch === 'number' && (unit.state === 'lost' || hostLostSince() !== null);

// How long ago the unit's last completed round was, by the host's clock.
export function ageText(unit) {
  const seconds = Math.max(0, Math.floor(hostNow() - unit.lastRoundEpoch));
  return `${durationText(seconds)} ago`;
}

// "12 s", "12 min", "3 h 5 min", "2 days".
export function durationText(seconds) {
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return minutes % 60 ? `${hours} h ${minutes % 60} min` : `${hours} h`;
  return plural(Math.floor(hours / 24), 'day', 'days');
}
