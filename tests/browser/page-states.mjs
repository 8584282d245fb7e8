// Every state the survey page can be in, and how a customer's browser gets there: the form of an
// open survey, the thanks after a post, the form back after a save that failed, the answers of a
// completed survey, the notice of a survey that is not available.

import { getJSON, httpRequest } from './processes.mjs';
import { expect, expectEqual } from './report.mjs';
import { ORDER_QUESTIONS, SATISFACTION_WORDS } from './survey.mjs';

const LOG_WAIT_MS = 5_000;

// What each kind of survey is answered with by pointer: the radio picked in each group, the
// recommand box. Different from the keyboard roads' answers, so each road shows its own.
export const POINTER_ANSWERS = {
  request: { radios: { satisfaction: 'good', notation: '7' }, recommand: true },
  order: {
    radios: {
      satisfaction: 'bad',
      ...Object.fromEntries(
        ORDER_QUESTIONS.map(([field], i) => [field, SATISFACTION_WORDS[4 - i]]),
      ),
    },
    recommand: false,
  },
};

export const AUDIT_COMMENT = 'Livré à l’heure, 2 < 3 & « merci »';

async function openLink(page, env, survey, choice) {
  const answer = await page.goto(`${env.serviceURL}/${survey.id}/${choice}`, { waitUntil: 'load' });
  expectEqual(answer?.status(), 200, `status of /${survey.id}/${choice}`);
}

const formCount = (page) => page.evaluate(() => document.querySelectorAll('form').length);

// Picks the answers of POINTER_ANSWERS with the pointer and types `comment` into its field.
export async function answerByPointer(page, survey, comment) {
  const plan = POINTER_ANSWERS[survey.kind];
  for (const [name, value] of Object.entries(plan.radios)) {
    await page.locator(`input[type="radio"][name="${name}"][value="${value}"]`).check();
  }
  const recommand = page.locator('input[type="checkbox"][name="recommand"]');
  await recommand.setChecked(plan.recommand);
  await page.locator('textarea[name="comment"]').fill(comment);
}

// Clicks the form's button; gives the answer to the post once its page has loaded.
export async function sendByPointer(page, env, survey) {
  const posted = page.waitForResponse(
    (r) => r.request().method() === 'POST' && new URL(r.url()).pathname === `/${survey.id}`,
  );
  await page.locator('form button[type="submit"]').click();
  const answer = await posted;
  await page.waitForURL(`${env.serviceURL}/${survey.id}`, { waitUntil: 'load' });
  expectEqual(answer.status(), 200, 'status of the post');
  return answer;
}

// The form as the page shows it: the checked radio of each group, the box, the comment.
async function shownAnswers(page) {
  return page.evaluate(() => {
    const form = document.querySelector('form');
    const radios = {};
    for (const e of form.querySelectorAll('input[type="radio"]:checked')) radios[e.name] = e.value;
    return {
      radios,
      recommand: form.querySelector('input[name="recommand"]').checked,
      comment: form.querySelector('textarea[name="comment"]').value,
    };
  });
}

async function answerAndSend(page, env, survey) {
  await openLink(page, env, survey, 'good');
  await answerByPointer(page, survey, AUDIT_COMMENT);
  await sendByPointer(page, env, survey);
}

async function thanks(page, env, survey) {
  await answerAndSend(page, env, survey);
  expectEqual(await formCount(page), 0, 'forms on the thanks page');
  const stored = await getJSON(`${env.sandboxURL}/__admin/records/Survey__c/${survey.id}`);
  expectEqual(stored.Statut__c, 'Fermé', 'status of the record after the post');
}

async function thanksRecapOpen(page, env, survey) {
  await thanks(page, env, survey);
  await page.locator('details summary').click();
  expect(await page.evaluate(() => document.querySelector('details').open), 'the recap is shut');
}

// Salesforce refuses the update once: the page gives the form back with what was posted.
async function saveFailed(page, env, survey) {
  await openLink(page, env, survey, 'good');
  await answerByPointer(page, survey, AUDIT_COMMENT);
  const fault = { count: 1, status: 500, path: '/services/data/', method: 'PATCH' };
  const set = await httpRequest('POST', `${env.sandboxURL}/__admin/fail`, fault);
  expectEqual(set.status, 200, 'status of the fault set-up');
  await sendByPointer(page, env, survey);
  expectEqual(await formCount(page), 1, 'forms on the page of the failed save');
  const plan = POINTER_ANSWERS[survey.kind];
  expectEqual(
    await shownAnswers(page),
    { radios: plan.radios, recommand: plan.recommand, comment: AUDIT_COMMENT },
    'the answers given back',
  );
  const stored = await getJSON(`${env.sandboxURL}/__admin/records/Survey__c/${survey.id}`);
  expectEqual(stored.Statut__c, 'Ouvert', 'status of the record after the refused update');
}

async function completed(page, env, survey) {
  await openLink(page, env, survey, 'good');
  expectEqual(await formCount(page), 0, 'forms on the page of a completed survey');
  const text = await page.textContent('main');
  expect(text.includes(survey.parent), `the page does not show "${survey.parent}"`);
}

// A link whose id names no survey: the page says so, and the service logs the failed read, which
// is then expected in its log.
async function unavailable(page, env) {
  const from = env.service.lines.length;
  await openLink(page, env, { id: env.unknownID }, 'good');
  expectEqual(await formCount(page), 0, 'forms on the page of an unknown survey');
  const logged = new RegExp(`\\[ERROR\\].*${env.unknownID}`);
  const { line } = await env.service.waitForLine('stderr', logged, LOG_WAIT_MS, from);
  env.expectedErrors.add(line);
}

// `survey` names one of the set-up's surveys (env.picked); `reach` leaves the page in the state.
export const PAGE_STATES = [
  { name: 'open order survey', survey: 'order', reach: (p, e, s) => openLink(p, e, s, 'bad') },
  { name: 'open request survey', survey: 'request', reach: (p, e, s) => openLink(p, e, s, 'good') },
  { name: 'thanks after an order post', survey: 'order', reach: thanks },
  { name: 'thanks after an order post, recap open', survey: 'order', reach: thanksRecapOpen },
  { name: 'thanks after a request post', survey: 'request', reach: thanks },
  { name: 'thanks after a request post, recap open', survey: 'request', reach: thanksRecapOpen },
  { name: 'save failed, order form back', survey: 'order', reach: saveFailed },
  { name: 'save failed, request form back', survey: 'request', reach: saveFailed },
  { name: 'order survey already completed', survey: 'closedOrder', reach: completed },
  { name: 'request survey already completed', survey: 'closedRequest', reach: completed },
  { name: 'survey unavailable', survey: null, reach: unavailable },
];

export const slug = (text) =>
  text
    .normalize('NFD')
    .replace(/[^A-Za-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .toLowerCase();
