// What this tab's token may do, as the host says (GET /api/whoami): the
// page hides what the role may not use. The host still decides every
// request on its own; hiding only spares a person a refusal.
//
// Elements marked data-needs="operator" show for an operator or an
// admin, data-needs="admin" for an admin only (dashboard.css), once the
// host has said who this is; until then the page is read-only.
import {$} from './dom.js';
import {authHeaders} from './connection.js';

const kRank = {viewer: 0, operator: 1, admin: 2};

// Only the latest ask is shown: a token changed meanwhile makes the
// earlier answer stale.
let asked = 0;

function showRole(who) {
  document.body.dataset.role = who ? who.role : 'none';
  document.body.dataset.roleState = 'known';
  $('who').textContent = who ? `${who.name} (${who.role})` : '';
  const mayCommand = who !== null && kRank[who.role] >= kRank.operator;
  const note = $('role-note');
  note.hidden = mayCommand;
  note.textContent = who
      ? `Read-only for ${who.name} (${who.role}): enter an operator's token above to send ` +
        'commands.'
      : 'Read-only: enter an operator\'s token above to send commands.';
}

// Asks the host who this tab's token is and shows the page for its role;
// a token the host refuses, or no answer, leaves the page read-only.
export async function readRole() {
  const turn = ++asked;
  document.body.dataset.roleState = 'asking';
  let who = null;
  try {
    const response = await fetch('/api/whoami', {cache: 'no-store', headers: authHeaders()});
    if (response.ok) who = await response.json();
  } catch (e) {
    // No answer: read-only until the next ask.
  }
  if (turn === asked) showRole(who);
}
