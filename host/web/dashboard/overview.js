// The overview: a card per unit kept live, worst first or in the site
// file's order, under a header line that counts the units by state.
import {$, el, formatEpoch} from './dom.js';
import {hostLostSince, siteOrder, units} from './site.js';
import {alarmsLine, lastRoundText, reasonLine, runStateLine, stateBadge, unitTitle, unitWhere, valuesList} from './unit_parts.js';
import {knownType} from './unit_types.js';
import {ageText, severityOf, shownState, stateCounts, valuesAreStale} from './states.js';

// Kept in this browser: the operator's choice outlives the tab.
const kFileOrderKey = 'smdhost.fileOrder';
// A lost unit's age is written again this often.
const kAgeEveryMs = 5000;

const keepFileOrder = () => localStorage.getItem(kFileOrderKey) === '1';

function ageLine(unit) {
  if (!valuesAreStale(unit)) return null;
  return el('p', {class: 'age', 'data-field': 'age'}, `values from ${ageText(unit)}`);
}

function fillCard(card, unit) {
  const state = shownState(unit);
  card.dataset.state = state;
  card.toggleAttribute('data-stale', valuesAreStale(unit));
  // replaceChildren would show a part that is not there (null) as text.
  const parts = [
    el('div', {class: 'card-head'}, el('h2', {}, unitTitle(unit)), stateBadge(state, unit.reason)),
    reasonLine(unit),
    el('p', {class: 'where'}, unitWhere(unit)),
    runStateLine(unit),
    valuesList(unit.values, knownType(unit.dataId)),
    ageLine(unit),
    alarmsLine(unit, knownType(unit.dataId)),
    el('p', {class: 'last-round', 'data-field': 'last-round'}, lastRoundText(unit)),
  ];
  card.replaceChildren(...parts.filter((part) => part !== null));
}

function cardOf(id) {
  return document.querySelector(`.card[data-unit="${id}"]`);
}

// Worst first, the site file's order among equals; or that order alone.
function cardOrder() {
  if (keepFileOrder()) return siteOrder;
  const rank = (id) => severityOf(cardOf(id) ? cardOf(id).dataset.state : 'unknown');
  return siteOrder.map((id, at) => ({id, at}))
      .sort((a, b) => rank(a.id) - rank(b.id) || a.at - b.at)
      .map(({id}) => id);
}

// Moves only the cards out of place: a card that stays is not touched.
function placeCards() {
  const box = $('cards');
  // A unit listed but not drawn yet (the site read again) has no card.
  cardOrder().map(cardOf).filter(Boolean).forEach((card, at) => {
    if (box.children[at] !== card) box.insertBefore(card, box.children[at] || null);
  });
}

function showStates() {
  const since = hostLostSince();
  const line = $('site-states');
  line.dataset.host = since === null ? 'reachable' : 'unreachable';
  const text = since === null
      ? stateCounts(siteOrder)
      : `host unreachable since ${formatEpoch(since, true)}`;
  if (line.textContent !== text) line.textContent = text;
}

export function renderCards() {
  const wanted = siteOrder.map((id) => {
    const card = cardOf(id) || el('a', {class: 'card', href: `#unit/${id}`, 'data-unit': id});
    fillCard(card, units.get(id));
    return card;
  });
  // Cards of units the site no longer has go.
  for (const card of [...$('cards').children]) {
    if (!wanted.includes(card)) card.remove();
  }
  for (const card of wanted) {
    if (!card.isConnected) $('cards').append(card);
  }
  placeCards();
  showStates();
  const none = $('no-units');
  none.hidden = siteOrder.length > 0;
  none.textContent = 'This site has no units.';
}

// Cards move only when a unit's state changes, never on a plain round.
export function refreshCard(unit) {
  const card = cardOf(unit.dataId);
  if (!card) return;
  const was = card.dataset.state;
  fillCard(card, unit);
  if (card.dataset.state !== was) placeCards();
  showStates();
}

function showAges() {
  for (const line of document.querySelectorAll('.card [data-field="age"]')) {
    const unit = units.get(Number(line.closest('.card').dataset.unit));
    if (unit && valuesAreStale(unit)) line.textContent = `values from ${ageText(unit)}`;
  }
}

// The order control, as this browser last left it.
export function startOverview() {
  const box = $('keep-file-order');
  box.checked = keepFileOrder();
  box.addEventListener('change', () => {
    if (box.checked) {
      localStorage.setItem(kFileOrderKey, '1');
    } else {
      localStorage.removeItem(kFileOrderKey);
    }
    placeCards();
  });
  setInterval(showAges, kAgeEveryMs);
}
