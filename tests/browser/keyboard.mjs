// The survey answered with the keyboard alone: where the focus goes, what each key does, and the
// answers each road must leave on the record and in the Teams message.

import { expect, expectEqual } from './report.mjs';
import {
  NOT_SATISFIED_TEXT,
  ORDER_QUESTIONS,
  SATISFACTION_WORDS,
  SATISFIED_TEXT,
} from './survey.mjs';

// Markup and accents: the comment must come back as the same text everywhere, never as markup.
export const COMMENT = 'Très bien reçu <b>merci</b> & bravo';

async function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body || e === document.documentElement) return null;
    const ringOn = (x) => {
      const style = getComputedStyle(x);
      return style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
    };
    const label = e.closest('label');
    return {
      tag: e.localName,
      type: e.type ?? '',
      name: e.name ?? '',
      value: e.value ?? '',
      checked: Boolean(e.checked),
      ring: ringOn(e) || (label !== null && ringOn(label)),
    };
  });
}

// Fails unless the element holding the focus has every property of `wanted` and shows a ring.
async function expectFocus(page, wanted, what) {
  const got = await focused(page);
  expect(got !== null, `${what}: nothing holds the focus`);
  for (const [key, value] of Object.entries(wanted)) {
    expect(
      got[key] === value,
      `${what}: the focus is on ${JSON.stringify(got)}, expected ${JSON.stringify(wanted)}`,
    );
  }
  expect(got.ring, `${what}: the focused ${got.tag} "${got.name}" shows no focus ring`);
}

async function press(page, key, times = 1) {
  for (let i = 0; i < times; i += 1) await page.keyboard.press(key);
}

// Satisfaction "bad" by arrow, score 8, the comment typed in two goes with a Shift+Tab back.
async function answerRequest(page) {
  await press(page, 'Tab');
  await expectFocus(page, { name: 'satisfaction', value: 'good', checked: true }, 'first Tab');
  await press(page, 'ArrowDown');
  await expectFocus(page, { name: 'satisfaction', value: 'bad', checked: true }, 'ArrowDown');
  await press(page, 'Tab');
  await expectFocus(page, { name: 'notation', value: '10', checked: false }, 'Tab to the scores');
  await press(page, 'ArrowRight', 2);
  await expectFocus(page, { name: 'notation', value: '8', checked: true }, 'ArrowRight twice');
  await press(page, 'Tab');
  await expectFocus(page, { name: 'comment', tag: 'textarea' }, 'Tab to the comment');
  const [start, end] = [COMMENT.slice(0, 15), COMMENT.slice(15)];
  await page.keyboard.type(start);
  await press(page, 'Tab');
  await expectFocus(page, { name: 'recommand', checked: false }, 'Tab to recommand');
  await press(page, 'Space');
  await expectFocus(page, { name: 'recommand', checked: true }, 'Space on recommand');
  await press(page, 'Shift+Tab');
  await expectFocus(page, { name: 'comment', value: start }, 'Shift+Tab back to the comment');
  await press(page, 'End');
  await page.keyboard.type(end);
  await press(page, 'Tab', 2);
  await expectFocus(page, { tag: 'button', type: 'submit' }, 'Tab twice to the button');
}

// Satisfaction "good" by arrow, the five order words (one corrected after a Shift+Tab back), the
// comment, recommand ticked.
async function answerOrder(page) {
  const [conformite, delais, ponctualite, qualite, utilisation] = ORDER_QUESTIONS.map(([f]) => f);
  const word = SATISFACTION_WORDS;
  await press(page, 'Tab');
  await expectFocus(page, { name: 'satisfaction', value: 'bad', checked: true }, 'first Tab');
  await press(page, 'ArrowUp');
  await expectFocus(page, { name: 'satisfaction', value: 'good', checked: true }, 'ArrowUp');
  await press(page, 'Tab');
  await expectFocus(page, { name: conformite, value: word[0], checked: false }, 'Tab on');
  await press(page, 'Space');
  await expectFocus(page, { name: conformite, value: word[0], checked: true }, 'Space');
  await press(page, 'Tab');
  await press(page, 'ArrowDown');
  await expectFocus(page, { name: delais, value: word[1], checked: true }, 'Tab, ArrowDown');
  await press(page, 'Tab');
  await press(page, 'ArrowRight', 2);
  await expectFocus(page, { name: ponctualite, value: word[2], checked: true }, 'Tab, 2 Right');
  await press(page, 'Tab');
  await press(page, 'ArrowDown', 3);
  await expectFocus(page, { name: qualite, value: word[3], checked: true }, 'Tab, 3 ArrowDown');
  await press(page, 'Tab');
  await press(page, 'ArrowDown', 4);
  await expectFocus(page, { name: utilisation, value: word[4], checked: true }, 'Tab, 4 ArrowDown');
  await press(page, 'Shift+Tab');
  await expectFocus(page, { name: qualite, value: word[3], checked: true }, 'Shift+Tab back');
  await press(page, 'ArrowUp');
  await expectFocus(page, { name: qualite, value: word[2], checked: true }, 'ArrowUp corrects it');
  await press(page, 'Tab');
  await expectFocus(page, { name: utilisation, value: word[4], checked: true }, 'Tab on again');
  await press(page, 'Tab');
  await expectFocus(page, { name: 'comment', tag: 'textarea' }, 'Tab to the comment');
  await page.keyboard.type(COMMENT);
  await press(page, 'Tab');
  await press(page, 'Space');
  await expectFocus(page, { name: 'recommand', checked: true }, 'Tab, Space on recommand');
  await press(page, 'Tab');
  await expectFocus(page, { tag: 'button', type: 'submit' }, 'Tab to the button');
}

// For each kind of survey, at every width: the link's choice, how to answer and to submit, and
// what the record and the Teams message must then hold.
export const KEYBOARD_ROADS = {
  request: {
    choice: 'good',
    answer: answerRequest,
    submitKey: 'Enter',
    fields: {
      Satisfaction__c: NOT_SATISFIED_TEXT,
      Notation__c: 8,
      ...Object.fromEntries(ORDER_QUESTIONS.map(([, field]) => [field, null])),
    },
    satisfied: false,
    inMessage: ['8 / 10'],
  },
  order: {
    choice: 'bad',
    answer: answerOrder,
    submitKey: 'Space',
    fields: {
      Satisfaction__c: SATISFIED_TEXT,
      Notation__c: null,
      Conforme_vos_attentes_commande__c: SATISFACTION_WORDS[0],
      Delais_de_livraison_commande__c: SATISFACTION_WORDS[1],
      Ponctualite_interlocuteur_commande__c: SATISFACTION_WORDS[2],
      Qualite_echanges_interlocuteur_commande__c: SATISFACTION_WORDS[2],
      Utilisation_produits_et_services_command__c: SATISFACTION_WORDS[4],
    },
    satisfied: true,
    inMessage: [0, 1, 2, 4].map((i) => SATISFACTION_WORDS[i]),
  },
};

// Presses `key` on the focused button; gives the answer to the form's post once it has loaded.
export async function submitWith(page, key, serviceURL, survey) {
  const posted = page.waitForResponse(
    (r) => r.request().method() === 'POST' && new URL(r.url()).pathname === `/${survey.id}`,
  );
  await page.keyboard.press(key);
  const answer = await posted;
  await page.waitForURL(`${serviceURL}/${survey.id}`, { waitUntil: 'load' });
  return answer;
}

// The thanks page: no form; the recap opens with the keyboard and shows the comment as text.
export async function checkThanks(page, heading = /merci/i) {
  const shown = await page.evaluate(() => ({
    forms: document.querySelectorAll('form').length,
    heading: document.querySelector('h1')?.textContent ?? '',
    recapOpen: document.querySelector('details')?.open ?? null,
  }));
  expectEqual(shown.forms, 0, 'forms on the thanks page');
  expect(heading.test(shown.heading), `the heading reads "${shown.heading}"`);
  expect(shown.recapOpen === false, 'the recap of the answers should start closed');
  await press(page, 'Tab');
  const holder = await page.evaluate(() => document.activeElement?.localName);
  expectEqual(holder, 'summary', 'focus after Tab on the thanks page');
  await press(page, 'Enter');
  const recap = await page.evaluate(() => {
    const details = document.querySelector('details');
    return {
      open: details.open,
      texts: [...details.querySelectorAll('dd')].map((dd) => dd.textContent),
      markup: details.querySelectorAll('dd *').length,
    };
  });
  expect(recap.open, 'Enter on the summary did not open the recap');
  expect(recap.texts.includes(COMMENT), `the recap does not show the comment "${COMMENT}"`);
  expectEqual(recap.markup, 0, 'elements inside the recap answers');
}
