// The accessibility audit of a laid-out page: axe-core's WCAG 2.0, 2.1 and 2.2 A and AA rules,
// and the size of every target a pointer has to hit.

import { AxeBuilder } from '@axe-core/playwright';

import { MIN_TARGET_PX } from './page.mjs';
import { expect } from './report.mjs';

export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

// The results axe leaves "incomplete" (it could not decide) that are known and why each is no
// fault on this page. `matches` picks the nodes of that rule the reason covers, from what axe
// says of them; an incomplete node that no entry covers fails the audit.
export const EXPLAINED_INCOMPLETE = [];

const describeNode = (node) => {
  const messages = [...node.any, ...node.all, ...node.none]
    .map((c) => `${c.id}: ${c.message}`)
    .join('; ');
  return `${node.target.join(' ')} (${messages || node.failureSummary || 'no message'})`;
};

const describeResults = (results) =>
  results
    .map((r) => {
      const nodes = r.nodes.map((n) => `  - ${describeNode(n)}`).join('\n');
      return `${r.id} [${r.impact ?? 'no impact'}] ${r.help}\n${nodes}`;
    })
    .join('\n');

// Runs axe-core over the page as it stands: { violations, unexplained, explained }, the last two
// being the incomplete results that EXPLAINED_INCOMPLETE does not and does cover.
export async function runAxe(page) {
  const results = await new AxeBuilder({ page }).withTags(AXE_TAGS).analyze();
  // Every state shows text: a run that did not judge its contrast did not audit the page.
  const judged = [...results.passes, ...results.violations, ...results.incomplete];
  expect(
    judged.some((r) => r.id === 'color-contrast'),
    `axe-core did not judge the contrast of the page (tags ${AXE_TAGS.join(', ')})`,
  );
  const unexplained = [];
  const explained = [];
  for (const result of results.incomplete) {
    const open = [];
    for (const node of result.nodes) {
      const reason = EXPLAINED_INCOMPLETE.find((e) => e.rule === result.id && e.matches(node));
      const target = node.target.join(' ');
      if (reason) explained.push({ rule: result.id, target, why: reason.why });
      else open.push(node);
    }
    if (open.length > 0) unexplained.push({ ...result, nodes: open });
  }
  return { violations: results.violations, unexplained, explained };
}

export function expectNoViolation(audit) {
  const found = describeResults(audit.violations);
  expect(audit.violations.length === 0, `axe-core violations:\n${found}`);
}

export function expectNoUnexplainedIncomplete(audit) {
  const found = describeResults(audit.unexplained);
  expect(audit.unexplained.length === 0, `axe-core could not decide, no reason known:\n${found}`);
}

// Every radio button, checkbox, button and disclosure summary that is laid out offers at least
// MIN_TARGET_PX × MIN_TARGET_PX: the control itself or one of the labels that click it.
export async function checkTargets(page) {
  const small = await page.evaluate((min) => {
    const selector = [
      'input[type="radio"]',
      'input[type="checkbox"]',
      'input[type="submit"]',
      'input[type="button"]',
      'input[type="reset"]',
      'button',
      'summary',
      '[role="button"]',
    ].join(', ');
    const small = [];
    for (const control of document.querySelectorAll(selector)) {
      // Not laid out (inside a closed disclosure, hidden): nothing to hit.
      if (control.getClientRects().length === 0) continue;
      const boxes = [control, ...(control.labels ?? [])].map((e) => e.getBoundingClientRect());
      if (boxes.some((box) => box.width >= min && box.height >= min)) continue;
      const sizes = boxes.map((box) => `${box.width.toFixed(1)}x${box.height.toFixed(1)}`);
      const name = control.name ? ` "${control.name}"=${control.value}` : '';
      small.push(`${control.localName}${name}: ${sizes.join(', ')}`);
    }
    return small;
  }, MIN_TARGET_PX);
  const size = `${MIN_TARGET_PX}x${MIN_TARGET_PX} px`;
  expect(small.length === 0, `targets under ${size}:\n${small.join('\n')}`);
}
