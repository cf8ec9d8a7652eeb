// The dashboard of smdhost: a card per unit kept live from the host's
// stream of events, and a view of one unit (#unit/ID) with its alarms,
// trends, alarm history and controls. What the unit's values are called,
// their units and the commands it takes come from the host
// (GET /api/units/ID/type): this page knows no unit's vocabulary.
//
// This module starts the page and reads the site again whenever the
// stream (re)opens; each concern is a module of its own.
import {$} from './dom.js';
import {getJson, wireSignIn} from './connection.js';
import {connectFeed, feedIsOpen, onFeedBroken, onFeedOpened, pauseFeed} from './event_stream.js';
import {applySummary, holdEvents, noteHostTime, onUnitChanged, readAlarmNames, releaseEvents,
        setHostReachable, setSiteOrder} from './site.js';
import {readTypes} from './unit_types.js';
import {refreshCard, renderCards, startOverview} from './overview.js';
import {refreshUnitView, startUnitView, unitViewChanged} from './unit_view.js';
import {wireToken} from './controls.js';
import {readRole} from './role.js';
import {wireLanguage} from './words.js';

let resyncing = false;
let resyncAgain = false;

function showSiteName(name) {
  const text = String(name);
  $('site-name').textContent = text;
  document.title = `${text} – smdhost`;
}

function showPageError(text) {
  const box = $('page-error');
  box.hidden = !text;
  box.textContent = text || '';
}

// A read that got no answer at all, not even a refusal: the host is out
// of reach (stopped, or the network between is down).
const unanswered = (e) => e.status === undefined;

// The host answers /api/site at once (from memory): one that has not
// within this is not there for the page.
const kSiteReadMs = 10000;

// The site document read now, noting that the host answers and its clock.
async function readSiteDocument() {
  try {
    const site = await getJson('/api/site', kSiteReadMs);
    setHostReachable(true);
    noteHostTime(site.now);
    return site;
  } catch (e) {
    if (unanswered(e)) setHostReachable(false);
    throw e;
  }
}

// The stream broke: the cards say so at once when the API is gone too.
async function checkHost() {
  try {
    await readSiteDocument();
  } catch (e) {
    // Said on the cards and in the header when unanswered.
  }
  renderCards();
}

async function readSite() {
  try {
    const site = await readSiteDocument();
    showSiteName(site.name);
    const list = await getJson('/api/units');
    setSiteOrder(list.map((summary) => summary.dataId));
    for (const summary of list) applySummary(summary);
    await Promise.all([
      readTypes(list.map((u) => u.dataId)),
      readAlarmNames(list.filter((u) => u.activeAlarms > 0).map((u) => u.dataId)),
    ]);
    showPageError(null);
  } catch (e) {
    // Refused for want of the token: the form that asks for it says so;
    // no answer at all: the header does.
    const said = e.status === 401 || unanswered(e);
    showPageError(said ? null : `The host did not list its units (${e.message}).`);
  }
}

// Reads the site, its units and their types again: at start and each
// time the stream (re)opens. Events that come meanwhile are held and
// applied after. One asked for while another runs follows it, since what
// the running one reads may be older than the stream.
async function resync() {
  if (resyncing) {
    resyncAgain = true;
    return;
  }
  resyncing = true;
  holdEvents();
  try {
    await readSite();
  } finally {
    releaseEvents();
    resyncing = false;
    renderCards();
    refreshUnitView({reload: false});
    if (resyncAgain) {
      resyncAgain = false;
      resync();
    }
  }
}

wireToken();
readRole();
wireLanguage();
wireSignIn(() => {
  readRole();
  resync();
  if (!feedIsOpen()) connectFeed();
});
onUnitChanged((unit, what) => {
  refreshCard(unit);
  unitViewChanged(unit, what);
});
onFeedOpened(resync);
onFeedBroken(checkHost);
window.addEventListener('pagehide', pauseFeed);
window.addEventListener('pageshow', (event) => {
  if (event.persisted) connectFeed();
});
$('no-units').hidden = false;
startOverview();
startUnitView();
// The units are read at once, not only when the stream opens: a host
// that has no stream to spare still shows them.
resync();
connectFeed();
