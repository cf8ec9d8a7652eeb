// The unit view's controls, made from the commands the unit's type
// offers: its switch, and a field per set point with the limits the type
// gives. A value outside them is refused here, before anything is sent;
// switching off and a set point moved by more than its confirmStep ask in
// a dialog that names the unit, and go with "confirm" only once confirmed.
import {$, el, formatEpoch} from './dom.js';
import {keepToken, storedToken} from './connection.js';
import {readRole} from './role.js';
import {commandLabel, commandOf} from './unit_types.js';
import {bothNames} from './words.js';

// Command outcomes kept in the unit view's list.
const kMaxCommandLog = 10;

// The unit the controls send to, and the type they were made from
// (undefined: not read yet; null: the host knows none).
let controlled;
let controlledType;
// The set point fields were filled from the unit's values once.
let preset = false;
// How messages name the unit ("unit 11 'CRAC-3'"), and its values as last
// seen: a set point's present value decides whether a move is confirmed.
let controlledName = '';
let presentValues = {};

export function showCommandResult(outcome, text) {
  const box = $('command-result');
  box.dataset.outcome = outcome;
  box.textContent = text;
}

function setControlsBusy(busy) {
  for (const button of $('unit-controls').querySelectorAll('button')) button.disabled = busy;
}

// A command's result as the unit's type words it; a host that knows no
// type of the unit still says whether it was confirmed.
function resultWords(outcome) {
  if (outcome.meaning) return outcome.meaning;
  return outcome.result === 1 ? 'confirmed' : 'not confirmed by the unit';
}

// What an answer means to the person who sent the command `what`.
function describeAnswer(status, answer, what) {
  const hostSays = answer.error ? ` (${answer.error})` : '';
  const command = `“${what}”`;
  switch (status) {
    case 200:
      if (answer.result === 1) return ['confirmed', `Confirmed: the unit took ${command}.`];
      return ['unconfirmed',
              `Not confirmed, ${command}: ${resultWords(answer)}. ` +
              'Check the unit\'s values before trying again.'];
    case 401:
      return ['refused',
              `Refused, ${command}: the token is not right. Nothing was sent to the unit.`];
    case 403:
      // No token configured, or the token's role may not send commands.
      return ['refused', `Refused, ${command}${hostSays}. Nothing was sent to the unit.`];
    case 503:
      return ['unconfirmed',
              `No confirmation in time, ${command}: the unit did not answer within 10 s, or ` +
              `the host is stopping${hostSays}. It may or may not have taken it; check its ` +
              'values.'];
    case 409:
    case 422:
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
  const id = controlled;
  const token = $('token').value.trim();
  if (!token) {
    showCommandResult('refused', 'Enter the token first: commands need it.');
    $('token').focus();
    return;
  }
  keepToken(token);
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
    if (controlled !== id) return;
    const [outcome, text] = describeAnswer(response.status, answer || {}, what);
    showCommandResult(outcome, text);
    if (response.status === 401 || response.status === 403) readRole();
  } catch (e) {
    if (controlled === id) {
      showCommandResult('unconfirmed', 'The host could not be reached: the command was not sent.');
    }
  } finally {
    setControlsBusy(false);
  }
}

// Asks the person in the page's own dialog; true once they confirm. Escape
// or Cancel is no.
function askToConfirm(question, action) {
  const dialog = $('confirm-dialog');
  $('confirm-question').textContent = question;
  $('confirm-yes').textContent = action;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), {once: true});
    dialog.showModal();
  });
}

// The question a set point's move asks, or null when it is a trim: the
// host asks for confirmation of the same moves.
function setPointQuestion(command, value) {
  const {key, confirmStep, unit} = command.setPoint;
  const now = presentValues[key];
  const target = `${command.label} of ${controlledName} to ${value} ${unit}`;
  if (typeof now !== 'number') return `Set ${target}? Its present value is not known.`;
  if (Math.abs(value - now) <= confirmStep) return null;
  return `Set ${target}, from ${Math.round(now * 10) / 10} ${unit}? ` +
         `That is more than ${confirmStep} ${unit} at once.`;
}

// A whole number of steps within the set point's limits, or nothing.
function valueWithin(field, setPoint) {
  const value = Number(field.value);
  if (field.value.trim() === '' || !Number.isInteger(value)) return null;
  if (value < setPoint.min || value > setPoint.max) return null;
  if ((value - setPoint.min) % setPoint.step !== 0) return null;
  return value;
}

function switchRow(commands) {
  const buttons = commands.map((command) => {
    const button = el('button', {type: 'button', 'data-code': command.code}, command.label);
    button.addEventListener('click', async () => {
      if (!command.confirm) {
        sendCommand({code: command.code}, command.label);
        return;
      }
      const question = `${command.label} ${controlledName}? It may stop its cooling.`;
      if (await askToConfirm(question, command.label)) {
        sendCommand({code: command.code, confirm: true}, command.label);
      } else {
        showCommandResult('refused', `“${command.label}” not confirmed: nothing was sent.`);
      }
    });
    return button;
  });
  return el('div', {class: 'control-row'}, el('span', {class: 'control-name'}, 'Unit'), ...buttons);
}

// The form novalidate: the page says in words what the limits are, where
// the browser would only mark the field.
function setPointRow(command) {
  const {key, min, max, step, unit} = command.setPoint;
  const fieldId = `set-point-${command.code}`;
  const field = el('input', {id: fieldId, type: 'number', min, max, step, inputmode: 'numeric',
                             required: ''});
  const form = el('form', {class: 'control-row', 'data-key': key, 'data-code': command.code,
                           novalidate: ''},
                  el('label', {class: 'control-name', for: fieldId},
                     bothNames(command.label, key)),
                  field,
                  el('span', {class: 'unit-suffix'}, unit),
                  el('button', {type: 'submit'}, 'Set'));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const value = valueWithin(field, command.setPoint);
    if (value === null) {
      const steps = step === 1 ? 'a whole number' : `a whole number in steps of ${step}`;
      showCommandResult('refused', `${command.label} is ${steps} from ${min} to ${max} ${unit}. ` +
                                   'Nothing was sent to the unit.');
      return;
    }
    const what = `${command.label} ${value} ${unit}`;
    const question = setPointQuestion(command, value);
    if (question === null) {
      sendCommand({code: command.code, words: [value]}, what);
    } else if (await askToConfirm(question, 'Set')) {
      sendCommand({code: command.code, words: [value], confirm: true}, what);
    } else {
      showCommandResult('refused', `“${what}” not confirmed: nothing was sent.`);
    }
  });
  return form;
}

function controlRows(type) {
  if (type === undefined) return [el('p', {class: 'quiet'}, 'The unit\'s commands are being read.')];
  if (type === null) {
    return [el('p', {class: 'quiet'},
               'The host knows no type of this unit\'s plug-in: there are no controls for it.')];
  }
  const switches = type.commands.filter((command) => command.switch);
  const rows = switches.length > 0 ? [switchRow(switches)] : [];
  return rows.concat(type.commands.filter((command) => command.setPoint).map(setPointRow),
                     commandCodes(type.commands));
}

// Every command the unit takes, by its code, in words: what a log line,
// an events file or an MQTT client names by code alone.
function commandCodes(commands) {
  const list = el('dl', {class: 'command-codes'});
  for (const command of commands) {
    list.append(el('dt', {'data-code': command.code}, `${command.code} ${command.label}`),
                el('dd', {}, command.explanation || ''));
  }
  return el('details', {class: 'command-codes'}, el('summary', {}, 'What each command does'),
            list);
}

// The controls of unit `id`, made again only when the unit or what is
// known of its type changes.
export function showControls(id, type, name) {
  controlledName = name ? `unit ${id} '${name}'` : `unit ${id}`;
  if (controlled === id && controlledType === type) return;
  if (controlled !== id) preset = false;
  controlled = id;
  controlledType = type;
  $('unit-controls').replaceChildren(...controlRows(type));
}

export function leaveControls() {
  controlled = undefined;
  controlledType = undefined;
  preset = false;
  $('unit-controls').replaceChildren();
  $('command-log').replaceChildren();
  showCommandResult('none', '');
}

// The set point fields start at the unit's set points once they are
// known, and are the person's from then on: a round never refills a
// field someone emptied.
export function presetControls(unit) {
  presentValues = unit.values || {};
  const fields = $('unit-controls').querySelectorAll('form[data-key] input');
  if (preset || fields.length === 0 || !unit.values || Object.keys(unit.values).length === 0) {
    return;
  }
  preset = true;
  for (const field of fields) {
    const value = unit.values[field.form.dataset.key];
    if (typeof value === 'number') field.value = String(Math.round(value));
  }
}

// A command sent by anyone (this page, another client, MQTT), in words:
// what it was and what came of it.
export function logCommand(data) {
  const command = commandOf(controlledType, data.code);
  const name = commandLabel(controlledType, data.code);
  const list = $('command-log');
  list.prepend(el('li', {'data-code': data.code, 'data-result': data.result,
                         title: command ? command.explanation : undefined},
                  `${formatEpoch(Date.now() / 1000, true)} ${name} (command ${data.code}): ` +
                  resultWords(data)));
  while (list.children.length > kMaxCommandLog) list.lastElementChild.remove();
}

export function wireToken() {
  const token = $('token');
  token.value = storedToken();
  token.addEventListener('change', () => {
    keepToken(token.value.trim());
    readRole();
  });
  $('forget-token').addEventListener('click', () => {
    keepToken('');
    token.value = '';
    readRole();
  });
}
