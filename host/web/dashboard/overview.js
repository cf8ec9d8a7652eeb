// The overview: a card per unit, in the host's order, kept live.
import {$, el} from './dom.js';
import {siteOrder, units} from './site.js';
import {alarmsLine, glanceState, lastRoundText, reasonLine, runStateLine, stateBadge, unitTitle, unitWhere, valuesList} from './unit_parts.js';
import {knownType} from './unit_types.js';

function fillCard(card, unit) {
  const state = glanceState(unit);
  card.dataset.state = state;
  // replaceChildren would show a part that is not there (null) as text.
  const parts = [
    el('div', {class: 'card-head'}, el('h2', {}, unitTitle(unit)), stateBadge(state, unit.reason)),
    reasonLine(unit),
    el('p', {class: 'where'}, unitWhere(unit)),
    runStateLine(unit),
    valuesList(unit.values, knownType(unit.dataId)),
    alarmsLine(unit, knownType(unit.dataId)),
    el('p', {class: 'last-round', 'data-field': 'last-round'}, lastRoundText(unit)),
  ];
  card.replaceChildren(...parts.filter((part) => part !== null));
}

function cardOf(id) {
  return document.querySelector(`.card[data-unit="${id}"]`);
}

export function renderCards() {
  const wanted = siteOrder.map((id) => {
    const card = cardOf(id) || el('a', {class: 'card', href: `#unit/${id}`, 'data-unit': id});
    fillCard(card, units.get(id));
    return card;
  });
  $('cards').replaceChildren(...wanted);
  const none = $('no-units');
  none.hidden = siteOrder.length > 0;
  none.textContent = 'This site has no units.';
}

export function refreshCard(unit) {
  const card = cardOf(unit.dataId);
  if (card) fillCard(card, unit);
}
