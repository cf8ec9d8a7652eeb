// The language the page names the unit's things in: English (the unit's
// own Chinese on hovering) or the unit's own names (English on hovering).
// The person's choice is kept in this browser; English unless chosen.
import {$} from './dom.js';

const kStoredKey = 'smdhost.language';

function storedLanguage() {
  try {
    return localStorage.getItem(kStoredKey) === 'zh' ? 'zh' : 'en';
  } catch (e) {
    return 'en';  // storage refused (a private window): the default
  }
}

export const language = storedLanguage();

// What a thing is called in the page's language, and in the other one for
// its hover text. `english` may be missing: the unit's own name is then
// all there is.
export function named(english, own) {
  if (!english || english === own) return {text: own, title: undefined};
  return language === 'zh' ? {text: own, title: english} : {text: english, title: own};
}

// "Return air temperature set point (the unit's own name)": both at once,
// for a control that has to say which member it sets.
export function bothNames(english, own) {
  const {text, title} = named(english, own);
  return title ? `${text} (${title})` : text;
}

// The header's choice; the page is read again in the chosen language, as
// every view and chart names things when it is drawn.
export function wireLanguage() {
  const choice = $('language');
  if (!choice) return;
  choice.value = language;
  choice.addEventListener('change', () => {
    try {
      localStorage.setItem(kStoredKey, choice.value);
    } catch (e) {
      return;  // not kept: nothing would change after reading the page again
    }
    location.reload();
  });
}
