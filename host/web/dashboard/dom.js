// Small helpers of the page's markup and of time as a person reads it.
//
// Every text from the host or the unit goes into the page as a text node
// (textContent, createTextNode), never as markup: names, alarm texts and
// the site's name are data, whatever characters they hold.

export const $ = (id) => document.getElementById(id);

// An element with attributes and children; strings become text nodes.
export function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value !== undefined && value !== null) node.setAttribute(name, String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

const pad = (n) => String(n).padStart(2, '0');

// Epoch seconds as this browser's local time, "HH:MM" or "HH:MM:SS".
export function formatEpoch(epoch, withSeconds) {
  const t = new Date(epoch * 1000);
  const clock = `${pad(t.getHours())}:${pad(t.getMinutes())}`;
  return withSeconds ? `${clock}:${pad(t.getSeconds())}` : clock;
}

export function formatEpochFull(epoch) {
  const t = new Date(epoch * 1000);
  return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())} ` +
         formatEpoch(epoch, true);
}
