// Talking to the host: the bearer token this tab holds, the JSON reads
// that carry it, and the form that asks for it when the host refuses them.
import {$} from './dom.js';

// The bearer token lives in this tab's session storage only: it goes
// when the tab is closed, and other tabs and sites never see it.
const kTokenKey = 'smdhost.token';

export class HttpError extends Error {
  constructor(status, text) {
    super(text ? `${status}: ${text}` : `status ${status}`);
    this.status = status;
    this.text = text;
  }
}

// The token this tab holds, if any.
export const storedToken = () => sessionStorage.getItem(kTokenKey) || '';

export function keepToken(token) {
  if (token) {
    sessionStorage.setItem(kTokenKey, token);
  } else {
    sessionStorage.removeItem(kTokenKey);
  }
}

// What every request carries: the token, once this tab has one. From
// this machine reads need none; from elsewhere they do.
export function authHeaders() {
  const token = storedToken();
  return token ? {'Authorization': `Bearer ${token}`} : {};
}

// The JSON document at `path`; an HttpError carries the host's
// {"error": ...} text when it refused. A refusal for want of the token
// asks for it. With `waitMs`, a read not answered by then fails as one
// the host did not answer at all.
export async function getJson(path, waitMs) {
  const signal = waitMs ? AbortSignal.timeout(waitMs) : undefined;
  const response = await fetch(path, {cache: 'no-store', headers: authHeaders(), signal});
  const body = await response.json().catch(() => null);
  if (response.status === 401) askForToken();
  if (!response.ok) throw new HttpError(response.status, body && body.error);
  return body;
}

export function askForToken() {
  const form = $('sign-in');
  if (!form.hidden) return;
  $('sign-in-note').textContent = storedToken()
      ? 'The host refused this token. Enter the right one to see the site.'
      : 'From this address the host shows the site only with its token.';
  form.hidden = false;
  $('sign-in-token').focus();
}

// `signedIn` runs once a token is entered: the site is to be read again.
export function wireSignIn(signedIn) {
  $('sign-in').addEventListener('submit', (event) => {
    event.preventDefault();
    const token = $('sign-in-token').value.trim();
    if (!token) return;
    keepToken(token);
    $('token').value = token;
    $('sign-in-token').value = '';
    $('sign-in').hidden = true;
    signedIn();
  });
}

// `read` for each item, a few at a time: the host serves a handful of
// slow reads at once, and a site may have dozens of units.
export async function readEach(items, read) {
  const queue = items.slice();
  const worker = async () => {
    while (queue.length > 0) await read(queue.shift());
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
}
