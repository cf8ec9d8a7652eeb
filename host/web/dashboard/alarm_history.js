// The unit view's alarm history: the transitions over the span, newest
// first, and those that come live.
import {$, el} from './dom.js';
import {getJson} from './connection.js';
import {hostNow} from './site.js';
import {knownType} from './unit_types.js';
import {alarmParts} from './unit_parts.js';
import {acknowledgementText} from './acknowledging.js';

// Rows of alarm history shown at most; the newest are kept.
const kMaxHistoryRows = 1000;

// The unit whose history is shown: its type names the alarms.
let shownUnit;

// "2 h 5 min", "40 s": how long the alarm lasted; empty while active or
// not known (a live row, an end the history lacks).
function lasted(seconds) {
  if (typeof seconds !== 'number') return '';
  const parts = [[86400, 'd'], [3600, 'h'], [60, 'min']].reduce((out, [size, name]) => {
    const count = Math.floor(seconds / size);
    seconds -= count * size;
    return count > 0 ? out.concat(`${count} ${name}`) : out;
  }, []);
  return parts.length > 0 ? parts.slice(0, 2).join(' ') : `${seconds} s`;
}

function historyRow(transition) {
  const alarm = {id: transition.id, name: String(transition.name), label: transition.label,
                 group: transition.group};
  return el('tr', {'data-alarm': transition.id},
            el('td', {}, String(transition.time)),
            el('td', {}, ...alarmParts(knownType(shownUnit), alarm)),
            el('td', {class: transition.active ? 'raised' : 'cleared'},
               transition.active ? 'raised' : 'cleared'),
            el('td', {'data-field': 'duration'}, lasted(transition.duration)),
            el('td', {'data-field': 'acknowledged'},
               transition.acknowledged ? acknowledgementText(transition.acknowledged) : ''));
}

// Newest first; `live` rows come from the stream, one at a time.
export function addHistoryRows(transitions, live) {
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

// `stillShown()` tells whether the view still shows the unit when the
// history comes.
export async function loadHistory(id, span, stillShown) {
  shownUnit = id;
  const from = Math.floor(hostNow() - span);
  try {
    const history = await getJson(`/api/units/${id}/alarms?from=${from}`);
    if (!stillShown()) return;
    addHistoryRows(history.transitions.slice(-kMaxHistoryRows), false);
  } catch (e) {
    if (!stillShown()) return;
    $('alarm-history').tBodies[0].replaceChildren();
    $('history-note').textContent = `The alarm history could not be read (${e.message}).`;
  }
}
