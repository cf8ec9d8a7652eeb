// The unit view's links to its history as CSV (GET /api/export.csv) over
// the span shown. From this machine a plain link does; with a token the
// file is fetched with it, as a link cannot carry one.
import {$} from './dom.js';
import {authHeaders, storedToken} from './connection.js';
import {hostNow} from './site.js';

function exportPath(id, what, span) {
  const to = Math.floor(hostNow());
  return `/api/export.csv?unit=${id}&what=${what}&from=${to - span}&to=${to}`;
}

async function fetchWithToken(event) {
  if (!storedToken()) return;  // the plain link
  event.preventDefault();
  const link = event.currentTarget;
  const response = await fetch(link.href, {cache: 'no-store', headers: authHeaders()});
  if (!response.ok) {
    link.title = `refused: status ${response.status}`;
    return;
  }
  const name = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') || '');
  const url = URL.createObjectURL(await response.blob());
  const save = Object.assign(document.createElement('a'),
                             {href: url, download: name ? name[1] : 'export.csv'});
  save.click();
  URL.revokeObjectURL(url);
}

export function showExportLinks(id, span) {
  for (const what of ['trends', 'alarms', 'audit']) {
    const link = $(`export-${what}`);
    link.href = exportPath(id, what, span);
    if (!link.dataset.wired) {
      link.addEventListener('click', fetchWithToken);
      link.dataset.wired = 'yes';
    }
  }
}
