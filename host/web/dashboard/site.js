// What the page knows of the site's units, kept as a later /api/units
// would show it: from the host's reads and from the events of its stream.
// Who draws a unit learns of each change through onUnitChanged.
import {getJson, readEach} from './connection.js';

// Data id -> the API's UnitSummary, with `alarms` ([{id, name, since}])
// once their names are known.
export const units = new Map();
// The data ids in the host's order.
export let siteOrder = [];

const listeners = [];
// Events that came while the units were being read again: applied after,
// so that a read taken before them does not undo them.
let heldEvents = null;

// The host's clock less this browser's, in seconds, from the last round
// seen: spans of history are the host's, and a phone's clock may be off.
let hostClockOffset = 0;
export const hostNow = () => Date.now() / 1000 + hostClockOffset;

// The host's clock as it gave it (epoch seconds, just now).
export function noteHostTime(epoch) {
  if (typeof epoch === 'number') hostClockOffset = epoch - Date.now() / 1000;
}

// Since when (by the host's clock as last known) the page has had
// neither the host's stream nor its API; null while it has them.
let lostSince = null;
export const hostLostSince = () => lostSince;

export function setHostReachable(reachable) {
  if (reachable) {
    lostSince = null;
  } else if (lostSince === null) {
    lostSince = hostNow();
  }
}

// `listener(unit, what)`: what.round, what.alarm (the event), what.command
// (the event) tell what came; none of them, that anything may have changed.
export function onUnitChanged(listener) {
  listeners.push(listener);
}

function unitChanged(unit, what) {
  for (const listener of listeners) listener(unit, what);
}

export function setSiteOrder(ids) {
  siteOrder = ids;
}

export function applySummary(summary) {
  const known = units.get(summary.dataId);
  const values = known && known.values;
  const unit = Object.assign(known || {}, summary);
  // None read yet by the host (a new stream, say) leaves the last ones.
  if (values && Object.keys(summary.values || {}).length === 0) unit.values = values;
  if (summary.alarms) {
    unit.alarms = summary.alarms.map(({id, name, since, acknowledged}) =>
      ({id, name, since, acknowledged}));
  } else if (summary.activeAlarms === 0) {
    unit.alarms = [];
  } else if (!unit.alarms || unit.alarms.length !== summary.activeAlarms) {
    unit.alarms = null;  // names to be read from the unit's detail
  }
  delete unit.snapshot;
  units.set(summary.dataId, unit);
  return unit;
}

// The alarms' names of each unit that has some.
export function readAlarmNames(ids) {
  return readEach(ids, async (id) => {
    try {
      applySummary(await getJson(`/api/units/${id}`));
    } catch (e) {
      // The count stays shown without names.
    }
  });
}

// Events, as the stream carries them. Each one leaves the unit as a
// later /api/units would show it, applied twice or not.
const eventHandlers = {
  round(unit, data) {
    unit.state = data.state;
    if (data.state !== 'lost') delete unit.reason;
    unit.lastRound = data.lastRound;
    unit.lastRoundEpoch = data.lastRoundEpoch;
    unit.roundMs = data.roundMs;
    unit.runState = data.runState;
    // No snapshot read this round leaves the last values standing.
    if (data.values && Object.keys(data.values).length > 0) unit.values = data.values;
    noteHostTime(data.lastRoundEpoch);
    unitChanged(unit, {round: true});
  },
  alarm(unit, data) {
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
  state(unit, data) {
    unit.state = data.state;
    unit.reason = data.reason;
    unitChanged(unit, {});
  },
  command(unit, data) {
    unitChanged(unit, {command: data});
  },
  acknowledged(unit, data) {
    const alarm = (unit.alarms || []).find((active) => active.id === data.id);
    if (alarm) alarm.acknowledged = data.acknowledged;
    unitChanged(unit, {});
  },
};

export const isEventKind = (kind) => Object.hasOwn(eventHandlers, kind);

export function applyEvent(kind, data) {
  if (heldEvents) {
    heldEvents.push([kind, data]);
    return;
  }
  const unit = units.get(data.dataId);
  if (unit) eventHandlers[kind](unit, data);
}

export function holdEvents() {
  heldEvents = [];
}

export function releaseEvents() {
  const held = heldEvents || [];
  heldEvents = null;
  for (const [kind, data] of held) applyEvent(kind, data);
}
