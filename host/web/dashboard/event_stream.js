// The host's stream of events (/api/events), read through fetch rather
// than EventSource: an EventSource cannot send the token, which reads from
// another machine need. Reconnects after a refusal or a break, later and
// later.
import {$} from './dom.js';
import {askForToken, authHeaders} from './connection.js';
import {applyEvent, isEventKind} from './site.js';

// Reconnecting the stream after the host refused it (503: too many
// streams) or went away for good: from 2 s, doubling up to a minute.
const kRetryFirstMs = 2000;
const kRetryMaxMs = 60000;
// The host writes at least a keep-alive every 15 s: a stream silent for
// much longer is a host stopped dead or a network that drops everything,
// which no error would ever tell.
const kSilentMs = 40000;

let stream = null;
let retryMs = kRetryFirstMs;
let retryTimer = null;
// What happened while there was no stream is to be read again.
let opened = () => {};

export function onFeedOpened(callback) {
  opened = callback;
}

// The stream broke or was refused: is the host still there?
let broken = () => {};

export function onFeedBroken(callback) {
  broken = callback;
}

export const feedIsOpen = () => stream !== null;

function setFeed(state, text) {
  const feed = $('feed');
  feed.dataset.feed = state;
  feed.textContent = text;
}

function retryFeedLater() {
  stream = null;
  setFeed('lost', `disconnected, retrying in ${Math.round(retryMs / 1000)} s`);
  retryTimer = setTimeout(connectFeed, retryMs);
  retryMs = Math.min(retryMs * 2, kRetryMaxMs);
  broken();
}

// One event of the stream: "event: KIND" and "data: JSON" lines; comment
// lines (": keep-alive") carry nothing.
function dispatchMessage(message) {
  let kind = 'message';
  const data = [];
  for (const line of message.split('\n')) {
    if (line.startsWith('event:')) kind = line.slice(6).trim();
    if (line.startsWith('data:')) data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
  }
  if (data.length === 0 || !isEventKind(kind)) return;
  let parsed;
  try {
    parsed = JSON.parse(data.join('\n'));
  } catch (e) {
    return;  // not ours to show
  }
  applyEvent(kind, parsed);
}

async function readMessages(response, controller) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let silence = null;
  const listen = () => {
    clearTimeout(silence);
    silence = setTimeout(() => controller.abort(), kSilentMs);
  };
  try {
    for (listen();; listen()) {
      const {value, done} = await reader.read();
      if (done) break;
      // The host ends its lines with \n alone.
      buffer += decoder.decode(value, {stream: true});
      for (let end; (end = buffer.indexOf('\n\n')) >= 0;) {
        dispatchMessage(buffer.slice(0, end));
        buffer = buffer.slice(end + 2);
      }
    }
  } catch (e) {
    // Broken off, silent too long, or let go of.
  }
  clearTimeout(silence);
}

export async function connectFeed() {
  clearTimeout(retryTimer);
  retryTimer = null;
  const controller = new AbortController();
  stream = controller;
  setFeed('connecting', 'connecting…');
  let response;
  try {
    response = await fetch('/api/events',
                           {cache: 'no-store', headers: authHeaders(), signal: controller.signal});
  } catch (e) {
    if (stream === controller) retryFeedLater();
    return;
  }
  if (stream !== controller) return;  // let go of meanwhile
  if (response.status === 401) {
    stream = null;
    setFeed('lost', 'needs the token');
    askForToken();
    return;
  }
  if (!response.ok || !response.body) {
    retryFeedLater();  // 503: the host has no stream to spare now
    return;
  }
  retryMs = kRetryFirstMs;
  setFeed('live', 'live');
  opened();
  await readMessages(response, controller);
  // The host stopped or the line broke: try again, later and later.
  if (stream === controller) retryFeedLater();
}

// A page the browser keeps for going back to would keep its stream open
// and hold one of the few the host serves: it lets go of it while hidden.
export function pauseFeed() {
  clearTimeout(retryTimer);
  retryTimer = null;
  if (stream) stream.abort();
  stream = null;
}
