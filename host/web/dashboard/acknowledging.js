// Acknowledging an active alarm from the unit view: a button beside each
// one not yet acknowledged, which asks for an optional note and posts it
// with the token; the acknowledgement then shows beside the alarm (the
// event stream brings it to every open page).
import {el} from './dom.js';
import {keepToken, storedToken} from './connection.js';

// Who, when and what they said, as the alarm's line shows it.
export function acknowledgementText(acknowledged) {
  const note = acknowledged.note ? `: “${acknowledged.note}”` : '';
  return `acknowledged by ${acknowledged.by} at ${acknowledged.time}${note}`;
}

async function acknowledge(unitId, alarm, button) {
  const token = (document.getElementById('token').value || storedToken()).trim();
  if (!token) {
    button.title = 'Enter the token first: acknowledging needs it.';
    document.getElementById('token').focus();
    return;
  }
  const note = window.prompt(`Acknowledge ${alarm.id}. A note (optional):`, '');
  if (note === null) return;  // cancelled
  keepToken(token);
  button.disabled = true;
  try {
    const response = await fetch(
        `/api/units/${unitId}/alarms/${encodeURIComponent(alarm.id)}/ack`, {
          method: 'POST',
          cache: 'no-store',
          headers: {'Content-Type': 'application/json', 'Authorization': `Bearer ${token}`},
          body: JSON.stringify({note}),
        });
    const answer = await response.json().catch(() => null);
    if (!response.ok) {
      button.title = (answer && answer.error) || `refused: status ${response.status}`;
      button.disabled = false;
    }
  } catch (e) {
    button.title = 'The host could not be reached.';
    button.disabled = false;
  }
}

// What follows an active alarm's name: its acknowledgement, or the button.
export function acknowledgementParts(unitId, alarm) {
  if (alarm.acknowledged) {
    return [el('span', {class: 'acknowledged', 'data-field': 'acknowledged'},
               acknowledgementText(alarm.acknowledged))];
  }
  const button = el('button', {type: 'button', class: 'acknowledge', 'data-needs': 'operator'}, 'Acknowledge');
  button.addEventListener('click', () => acknowledge(unitId, alarm, button));
  return [button];
}
