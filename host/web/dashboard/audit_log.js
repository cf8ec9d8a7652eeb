// Who did what, from the host's audit trail: a unit's commands in its view,
// and the site's whole log below the cards. The trail needs the token even
// from this machine, so each is read only while a person holds it open;
// without a token the panels say so and ask nothing.
import {$, el} from './dom.js';
import {authHeaders, storedToken} from './connection.js';

// Entries shown at most: the newest.
const kUnitEntries = 50;
const kSiteEntries = 200;

// The trail's kinds in words.
const kKindWords = {
  'command': 'sent',
  'command-result': 'result',
  'refused': 'refused',
  'login-refused': 'login refused',
  'token-use': 'token used',
  'acknowledgement': 'acknowledged',
  'reload': 'site file reloaded',
};

// "admin (http from 192.0.2.7)", "command-line (root)".
function whoText(who) {
  const where = who.from ? `${who.path} from ${who.from}` : who.path;
  return who.name ? `${who.name} (${where})` : where;
}

function whatText(entry) {
  const what = entry.what || (entry.code !== undefined ? `command ${entry.code}` : '');
  const before = entry.before && entry.kind !== 'command-result' ? ` (was ${entry.before})` : '';
  return what + before;
}

function entryRow(entry, withUnit) {
  const unit = entry.dataId === undefined ? '' :
      (entry.unitName ? `${entry.dataId} ${entry.unitName}` : String(entry.dataId));
  return el('tr', {'data-kind': entry.kind},
            el('td', {}, String(entry.time)),
            withUnit ? el('td', {}, unit) : null,
            el('td', {}, kKindWords[entry.kind] || String(entry.kind)),
            el('td', {}, whoText(entry.who || {})),
            el('td', {}, whatText(entry)),
            el('td', {}, entry.result || ''));
}

// The entries at `query`, newest first; a text saying why when they
// cannot be read. A refused token does not ask for another here: the
// trail is not what the page needs to show the site.
async function readEntries(query) {
  if (!storedToken()) return 'The audit trail needs the host\'s token (enter it under Control).';
  try {
    const response = await fetch(`/api/audit?${query}`,
                                 {cache: 'no-store', headers: authHeaders()});
    const body = await response.json().catch(() => null);
    if (!response.ok) {
      return `The audit trail could not be read (${response.status}` +
             `${body && body.error ? ': ' + body.error : ''}).`;
    }
    return body.entries;
  } catch (e) {
    return `The audit trail could not be read (${e.message}).`;
  }
}

async function fill(tableId, noteId, query, withUnit, stillShown) {
  const entries = await readEntries(query);
  if (!stillShown()) return;
  const body = $(tableId).tBodies[0];
  if (typeof entries === 'string') {
    body.replaceChildren();
    $(noteId).textContent = entries;
    return;
  }
  body.replaceChildren(...entries.map((entry) => entryRow(entry, withUnit)));
  $(noteId).textContent = entries.length === 0 ? 'Nothing recorded yet.' : '';
}

// The unit's newest entries (its commands, their results and refusals),
// while its panel is open.
export function loadUnitAudit(id, stillShown) {
  const panel = $('unit-audit-panel');
  if (!panel.open) return;
  fill('unit-audit', 'unit-audit-note', `unit=${id}&limit=${kUnitEntries}`, false,
       () => panel.open && stillShown());
}

// Each panel is read as it is opened. `shownUnit()` is the unit the view
// shows, if any.
export function startAudit(shownUnit, stillShown) {
  const log = $('site-audit');
  log.addEventListener('toggle', () => {
    if (log.open) fill('site-audit-table', 'site-audit-note', `limit=${kSiteEntries}`, true,
                       () => log.open);
  });
  $('unit-audit-panel').addEventListener('toggle', () => {
    const id = shownUnit();
    if (id !== undefined) loadUnitAudit(id, stillShown(id));
  });
}
