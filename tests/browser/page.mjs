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
// group (a fieldset's legend) that holds it.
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
