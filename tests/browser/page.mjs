// What the survey page shows: its form, the names assistive technology reads, its layout.

import { expect, expectEqual } from './report.mjs';
import { ORDER_QUESTIONS, SATISFACTION_WORDS, SCORES } from './survey.mjs';

// Smallest size of what a finger or a pointer hits to pick an answer.
export const MIN_TARGET_PX = 24;

// Collects what goes wrong on a page: script errors, failed or refused requests, error statuses.
// `expectedFailure(request)` names requests whose failure the caller checks another way.
export function watchPage(page, { expectedFailure = () => false } = {}) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  page.on('requestfailed', (request) => {
    if (expectedFailure(request)) return;
    problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`);
  });
  page.on('response', (response) => {
    const status = response.status();
    if (status >= 400) problems.push(`status ${status} for ${response.url()}`);
  });
  return problems;
}

// The form's controls as the DOM holds them.
function readForm(page) {
  return page.evaluate(() => {
    const forms = document.querySelectorAll('form');
    if (forms.length !== 1) return { count: forms.length };
    const form = forms[0];
    return {
      count: 1,
      method: form.method,
      action: form.getAttribute('action'),
      controls: [...form.elements].map((e) => ({
        tag: e.localName,
        type: e.type ?? '',
        name: e.name ?? '',
        value: e.value ?? '',
      })),
    };
  });
}

const valuesOf = (controls, type, name) =>
  controls.filter((c) => c.type === type && c.name === name).map((c) => c.value);

// The one form posts every field of this kind of survey, and none of the other kind's.
export async function checkFormFields(page, survey) {
  const form = await readForm(page);
  expect(form.count === 1, `expected one form on the page, found ${form.count}`);
  expectEqual(form.method, 'post', 'form method');
  expectEqual(form.action, `/${survey.id}`, 'form action');
  const { controls } = form;
  expectEqual(valuesOf(controls, 'radio', 'satisfaction'), ['good', 'bad'], 'satisfaction radios');
  const request = survey.kind === 'request';
  expectEqual(valuesOf(controls, 'radio', 'notation'), request ? SCORES : [], 'notation radios');
  for (const [field] of ORDER_QUESTIONS) {
    const wanted = request ? [] : SATISFACTION_WORDS;
    expectEqual(valuesOf(controls, 'radio', field), wanted, `"${field}" radios`);
  }
  expectEqual(valuesOf(controls, 'textarea', 'comment').length, 1, 'comment text areas');
  expectEqual(valuesOf(controls, 'checkbox', 'recommand'), ['on'], 'recommand checkboxes');
  expectEqual(controls.filter((c) => c.type === 'submit').length, 1, 'submit buttons');
}

function attributesOf(node) {
  const attributes = {};
  const list = node.attributes ?? [];
  for (let i = 0; i + 1 < list.length; i += 2) attributes[list[i]] = list[i + 1];
  return attributes;
}

// Each form control with the role and name of Chromium's accessibility tree, and the name of the
// group (a fieldset's legend, or the label of an ARIA radio group) that holds it.
async function accessibleControls(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', {
      nodeId: root.nodeId,
      selector: 'form input:not([type=hidden]), form textarea, form select, form button',
    });
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const byDOM = new Map();
    const byID = new Map();
    for (const node of nodes) {
      byID.set(node.nodeId, node);
      if (node.backendDOMNodeId !== undefined) byDOM.set(node.backendDOMNodeId, node);
    }
    const controls = [];
    for (const nodeId of nodeIds) {
      const { node } = await cdp.send('DOM.describeNode', { nodeId });
      const attributes = attributesOf(node);
      const ax = byDOM.get(node.backendNodeId);
      let group = '';
      for (let up = ax && byID.get(ax.parentId); up; up = byID.get(up.parentId)) {
        if (['group', 'radiogroup'].includes(up.role?.value)) {
          group = String(up.name?.value ?? '').trim();
          break;
        }
      }
      const name = attributes.name ?? '';
      const value = attributes.value ?? '';
      controls.push({
        what: `${node.localName} ${attributes.type ?? ''} "${name}"=${value}`,
        type: attributes.type ?? node.localName,
        name,
        value,
        role: ax?.role?.value ?? '',
        label: String(ax?.name?.value ?? '').trim(),
        group,
      });
    }
    return controls;
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// Every control is named; each radio group is a named group of its own; each answer reads as
// what it means: the order words themselves, the score's number.
export async function checkLabels(page, survey, words = SATISFACTION_WORDS) {
  const controls = await accessibleControls(page);
  expect(controls.length > 0, 'no form control in the accessibility tree');
  const unnamed = controls.filter((c) => c.label === '').map((c) => c.what);
  expect(unnamed.length === 0, `controls without an accessible name: ${unnamed.join('; ')}`);
  const groupOf = new Map();
  for (const c of controls.filter((c) => c.type === 'radio')) {
    expect(c.role === 'radio', `${c.what} has the role "${c.role}"`);
    expect(c.group !== '', `${c.what} lies in no named group`);
    const seen = groupOf.get(c.name);
    expect(seen === undefined || seen === c.group, `the "${c.name}" radios lie in several groups`);
    groupOf.set(c.name, c.group);
  }
  const groups = [...groupOf.values()];
  expect(new Set(groups).size === groups.length, `groups share a name: ${groups.join(' | ')}`);
  const labels = (name) => controls.filter((c) => c.name === name).map((c) => c.label);
  const satisfaction = labels('satisfaction');
  expect(new Set(satisfaction).size === 2, `the satisfaction answers: ${satisfaction.join(' | ')}`);
  if (survey.kind === 'request') {
    for (const c of controls.filter((c) => c.name === 'notation')) {
      const number = new RegExp(`(^|\\D)${c.value}(\\D|$)`);
      expect(number.test(c.label), `score ${c.value} is named "${c.label}"`);
    }
  } else {
    for (const [field] of ORDER_QUESTIONS) {
      expectEqual(labels(field), words, `names of the "${field}" answers`);
    }
  }
  const comment = controls.find((c) => c.name === 'comment');
  expect(comment?.role === 'textbox', `the comment field has the role "${comment?.role}"`);
  const recommand = controls.find((c) => c.name === 'recommand');
  expect(recommand?.role === 'checkbox', `"recommand" has the role "${recommand?.role}"`);
}

// The page says it is in `tag`: its root element's lang, and the answer's Content-Language.
export async function checkLanguage(page, answer, tag) {
  expectEqual(await page.evaluate(() => document.documentElement.lang), tag, 'lang of <html>');
  expectEqual(answer.headers()['content-language'], tag, 'Content-Language');
  expectEqual(answer.headers().vary, 'Accept-Language', 'Vary');
}

// Nothing sticks out sideways, and every answer offers a target large enough to hit.
export async function checkLayout(page) {
  const layout = await page.evaluate((minTarget) => {
    const doc = document.scrollingElement;
    const small = [];
    const outside = [];
    for (const e of document.querySelector('form').elements) {
      const box = e.getBoundingClientRect();
      if (box.left < -0.5 || box.right > window.innerWidth + 0.5) {
        outside.push(`${e.name || e.localName}=${e.value}`);
      }
      if (e.type === 'radio' || e.type === 'checkbox') {
        const target = (e.closest('label') ?? e).getBoundingClientRect();
        if (target.width < minTarget || target.height < minTarget) {
          const size = `${Math.round(target.width)}x${Math.round(target.height)}`;
          small.push(`${e.name}=${e.value} (${size})`);
        }
      }
    }
    return { overflow: doc.scrollWidth - doc.clientWidth, small, outside };
  }, MIN_TARGET_PX);
  expect(layout.overflow <= 0, `the page scrolls sideways by ${layout.overflow} px`);
  expect(layout.outside.length === 0, `controls outside the width: ${layout.outside.join('; ')}`);
  expect(layout.small.length === 0, `under ${MIN_TARGET_PX} px: ${layout.small.join('; ')}`);
}

// How many screens the whole page may take at a phone's size.
export const PHONE_SCREENS = 2;

// The whole page, from its header to its footer, within PHONE_SCREENS heights of the viewport.
export async function checkFitsScreens(page) {
  const { height, screen } = await page.evaluate(() => ({
    height: document.scrollingElement.scrollHeight,
    screen: window.innerHeight,
  }));
  const screens = (height / screen).toFixed(2);
  expect(
    height <= PHONE_SCREENS * screen,
    `the page is ${height} px high, ${screens} screens of ${screen} px (at most ${PHONE_SCREENS})`,
  );
}

// The order questions as one matrix: the radios of each point on one line, in the order of the
// answers from left to right, the points from top to bottom, each answer in one column for every
// point, and above the first point a head that shows each answer's word over its column. `words`
// are the answers as shown, in their order. `sideBySide` also asks that each point's question
// stand on its line of radios, left of them (else it may stand above).
export async function checkOrderMatrix(page, words, sideBySide) {
  const fields = ORDER_QUESTIONS.map(([field]) => field);
  const layout = await page.evaluate(
    ({ fields, words }) => {
      const centre = (box) => ({ x: (box.left + box.right) / 2, y: (box.top + box.bottom) / 2 });
      const rows = fields.map((field) => {
        const radios = [...document.querySelectorAll(`input[type="radio"][name="${field}"]`)];
        const group = radios[0]?.closest('[role="radiogroup"], [role="group"], fieldset');
        const labelledBy = group?.getAttribute('aria-labelledby');
        const question = labelledBy
          ? document.getElementById(labelledBy)
          : group?.querySelector('legend');
        return {
          field,
          radios: radios.map((r) => centre(r.getBoundingClientRect())),
          question: question ? question.getBoundingClientRect().toJSON() : null,
        };
      });
      // Visible elements whose own text is one of the words (an answer's own name may be hidden
      // to the eye: it is not a head).
      const heads = words.map((word) =>
        [...document.querySelectorAll('form *')]
          .filter((e) => e.children.length === 0 && e.textContent.trim() === word)
          .map((e) => e.getBoundingClientRect())
          .filter((box) => box.width > 2 && box.height > 2)
          .map((box) => box.toJSON()),
      );
      return { rows, heads };
    },
    { fields, words },
  );
  const close = (a, b) => Math.abs(a - b) <= 1;
  const top = Math.min(...layout.rows.flatMap((row) => row.radios.map((r) => r.y)));
  layout.rows.forEach((row, i) => {
    expectEqual(row.radios.length, words.length, `"${row.field}" radios`);
    const line = row.radios.every((r) => close(r.y, row.radios[0].y));
    expect(line, `the "${row.field}" radios are not on one line: ${JSON.stringify(row.radios)}`);
    row.radios.forEach((r, j) => {
      const what = `"${row.field}" answer ${j}`;
      if (j > 0) expect(r.x > row.radios[j - 1].x, `${what} is not right of answer ${j - 1}`);
      const column = layout.rows[0].radios[j];
      expect(close(r.x, column.x), `${what} is not in the column of the first point's`);
    });
    if (i > 0) {
      const above = layout.rows[i - 1].radios[0].y;
      expect(row.radios[0].y > above, `"${row.field}" is not below "${layout.rows[i - 1].field}"`);
    }
    expect(row.question !== null, `the "${row.field}" group names no question`);
    const { question } = row;
    const y = row.radios[0].y;
    if (sideBySide) {
      expect(
        question.top <= y && y <= question.bottom && question.right <= row.radios[0].x,
        `the "${row.field}" question does not stand left of its radios`,
      );
    } else {
      expect(question.top < y, `the "${row.field}" question stands below its radios`);
    }
  });
  words.forEach((word, j) => {
    const x = layout.rows[0].radios[j].x;
    const over = layout.heads[j].filter((b) => b.left <= x && x <= b.right && b.bottom <= top);
    expect(over.length > 0, `no head "${word}" over the column of answer ${j}`);
  });
}
