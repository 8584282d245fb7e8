// Browser checks of FIRST_ANSWER "on-view", in Debian's headless Chromium driven by playwright-core.
//
//   (cd tests/browser && npm ci)
//   node tests/browser/first-answer.mjs <build dir> [<source dir>]
//
// The link only shows the page; the page's script records the first answer once a person is
// there. The script starts the sandbox org on an ephemeral port and the service on its fixed port
// 3000 with FIRST_ANSWER=on-view, then reads what each page did from the sandbox's admin API: a
// page left visible records the link's answer once, after a few seconds and not at once; a click
// records it without waiting; a page closed within a second records nothing. Nothing is reached
// but 127.0.0.1. The service checks link signatures (SURVEY_LINK_KEY): the links carry theirs,
// so the page's first-answer post and its form must post it back to be taken. The last line is
// "N passed, M failed"; the exit status is 0 only when nothing failed.

import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { watchPage } from './page.mjs';
import { Child, getJSON, httpRequest, waitForFreePort } from './processes.mjs';
import {
  check,
  expect,
  expectEqual,
  Road,
  sleep,
  withTimeout,
} from './report.mjs';
import { cleanUp, main } from './script.mjs';
import { NOT_SATISFIED_TEXT, pickSurvey } from './survey.mjs';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const SERVICE_PORT = 3000;
const SERVICE_URL = `http://127.0.0.1:${SERVICE_PORT}`;
const SCRIPT_PATH = '/public/first-answer.js';

const WHOLE_RUN_MS = 180_000;
const PORT_WAIT_MS = 30_000;
const START_MS = 20_000;

// The page records after 3 s of being seen: nothing may be written well before, and the answer
// must be there well after.
const NOTHING_BEFORE_MS = 1_500;
const RECORDED_BY_MS = 8_000;
const PATCH = 'PATCH /services/data/sobjects/Survey__c';

// The service's link key, and a link's signature: the first 16 bytes of HMAC-SHA256 over the id.
const LINK_KEY = 'the browser checks link key, 32 bytes or more';
const signature = (id) =>
  crypto.createHmac('sha256', LINK_KEY).update(id).digest('hex').slice(0, 32);
const signedLink = (id, choice) => `${SERVICE_URL}/${id}/${choice}?s=${signature(id)}`;

async function startSandbox(env, seedFile, cleanups) {
  const program = path.join(env.buildDir, 'survey-sandbox');
  const sandbox = new Child('survey-sandbox', program, ['--port', '0', '--seed', seedFile], {
    env: { PATH: process.env.PATH },
  });
  cleanups.push(() => sandbox.stop());
  const pattern = /survey-sandbox listening on (http:\/\/127\.0\.0\.1:\d+)/;
  return (await sandbox.waitForLine('stdout', pattern, START_MS))[1];
}

// The service in "on-view" mode, once the port is free and a static file answers.
async function startService(env, cleanups) {
  await waitForFreePort(SERVICE_PORT, PORT_WAIT_MS);
  const service = new Child('survey (on-view)', path.join(env.buildDir, 'survey'), [], {
    cwd: env.workDir,
    env: {
      SALESFORCE_URL: env.sandboxURL,
      SALESFORCE_CLIENT_ID: 'survey-demo',
      SALESFORCE_USER: 'demo@kandomire.example',
      SALESFORCE_PWD: 'demo-password',
      SALESFORCE_SECURITY_TOKEN: 'demo-token',
      TEAMS_URL_NOTIF: `${env.sandboxURL}/webhook/browser-test`,
      FIRST_ANSWER: 'on-view',
      SURVEY_LINK_KEY: LINK_KEY,
      PATH: process.env.PATH,
    },
  });
  cleanups.push(() => service.stop());
  await service.waitForLine('stderr', /started and listen on port 3000/, START_MS);
  const until = Date.now() + START_MS;
  for (;;) {
    expect(!service.exited, `survey ended (${service.exitText})\n${service.tail()}`);
    const answer = await httpRequest('GET', `${SERVICE_URL}/public/style.css`).catch((error) => ({
      status: 0,
      text: error.message,
    }));
    if (answer.status === 200) break;
    expect(Date.now() < until, `GET /public/style.css: ${answer.status} ${answer.text}`);
    await sleep(200);
  }
  return service;
}

async function setUp(buildDir, sourceDir, cleanups) {
  for (const name of ['survey', 'survey-sandbox']) {
    const file = path.join(buildDir, name);
    expect(fs.existsSync(file), `${file} is missing: build the survey and survey-sandbox targets`);
  }
  expect(fs.existsSync(CHROMIUM), `${CHROMIUM} is missing: apt-get install chromium`);
  const seedFile = path.join(sourceDir, 'sandbox', 'seed.json');
  const seed = JSON.parse(await fsp.readFile(seedFile, 'utf8'));
  const env = { buildDir, survey: pickSurvey(seed, 'Commande') };
  env.sandboxURL = await startSandbox(env, seedFile, cleanups);

  // The service reads templates/ and public/ from its working directory.
  env.workDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'survey-first-answer-'));
  cleanups.push(() => fsp.rm(env.workDir, { recursive: true, force: true }));
  for (const dir of ['templates', 'public']) {
    await fsp.symlink(path.join(sourceDir, dir), path.join(env.workDir, dir));
  }
  env.service = await startService(env, cleanups);

  env.browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: CHROMIUM_ARGS,
    headless: true,
    timeout: START_MS,
  });
  cleanups.push(() => withTimeout(env.browser.close(), 5000, 'closing Chromium'));
  return env;
}

// What the sandbox holds of the survey, and how many record updates it took in all.
async function readOrg(env) {
  const id = encodeURIComponent(env.survey.id);
  const stored = await getJSON(`${env.sandboxURL}/__admin/records/Survey__c/${id}`);
  const counters = await getJSON(`${env.sandboxURL}/__admin/counters`);
  return { stored, patches: counters.requests?.[PATCH] ?? 0 };
}

async function expectNothingWritten(env) {
  const { stored, patches } = await readOrg(env);
  expectEqual(patches, 0, 'record updates');
  expectEqual(stored.Satisfaction__c, null, 'Satisfaction__c');
}

// Polls until the survey holds the "bad" first answer, up to `ms`; gives the org as then read.
async function waitForFirstAnswer(env, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const org = await readOrg(env);
    if (org.stored.Satisfaction__c === NOT_SATISFIED_TEXT) return org;
    expect(Date.now() < until, `Satisfaction__c still ${JSON.stringify(org.stored.Satisfaction__c)}`);
    await sleep(100);
  }
}

async function expectRecordedOnce(env) {
  const { stored, patches } = await readOrg(env);
  expectEqual(patches, 1, 'record updates');
  expectEqual(stored.Satisfaction__c, NOT_SATISFIED_TEXT, 'Satisfaction__c');
  expectEqual(stored.Statut__c, 'Ouvert', 'Statut__c');
}

// A fresh browser context, which refuses any request off loopback; `hidden` makes the page say
// it is never visible, so that only an interaction can record the answer.
async function openPage(browser, { hidden = false } = {}) {
  const context = await browser.newContext({ locale: 'fr-FR', serviceWorkers: 'block' });
  context.setDefaultTimeout(10_000);
  await context.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => route.abort('blockedbyclient'),
  );
  if (hidden) {
    await context.addInitScript(() => {
      Object.defineProperty(Document.prototype, 'visibilityState', { get: () => 'hidden' });
    });
  }
  const page = await context.newPage();
  const scripts = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname === SCRIPT_PATH) scripts.push(response);
  });
  // Chromium reports a fetch answered 204, as the first answer is, as aborted (net::ERR_ABORTED)
  // although it succeeded; what it did is read from the org instead.
  const firstAnswerPost = (request) =>
    request.method() === 'POST' &&
    request.postData() === 'first-answer=1' &&
    request.failure()?.errorText === 'net::ERR_ABORTED';
  const problems = watchPage(page, { expectedFailure: firstAnswerPost });
  return { page, scripts, problems, close: () => context.close().catch(() => {}) };
}

const resetSandbox = async (env) => {
  const answer = await httpRequest('POST', `${env.sandboxURL}/__admin/reset`, {});
  expectEqual(answer.status, 200, 'status of the reset');
};

async function openBadLink(env, page, scripts) {
  const answer = await page.goto(signedLink(env.survey.id, 'bad'), { waitUntil: 'load' });
  expectEqual(answer?.status(), 200, 'status');
  expectEqual(scripts.length, 1, `loads of ${SCRIPT_PATH}`);
  const type = scripts[0].headers()['content-type'] ?? '';
  expect(type.startsWith('text/javascript'), `content type of the script "${type}"`);
}

// A later click on `laterChoice` records nothing more, and nothing went wrong on the page.
async function checkRecordedOnce(road, env, page, problems, { name, laterChoice }) {
  await road.check(name, async () => {
    await page.click(laterChoice);
    await sleep(1_000);
    await expectRecordedOnce(env);
  });
  await road.check('no script error, no failed request', () =>
    expect(problems.length === 0, problems.join('\n')),
  );
}

// Opened and left alone, visible: the answer comes after a while, once.
async function checkLeftVisible(env) {
  const road = new Road('the "bad" link left open and visible');
  const { page, scripts, problems, close } = await openPage(env.browser);
  try {
    await road.step('sandbox reset', () => resetSandbox(env));
    let opened = 0;
    await road.step('the link shows the page and loads the script', async () => {
      opened = Date.now();
      await openBadLink(env, page, scripts);
    });
    await road.check(`nothing written ${NOTHING_BEFORE_MS / 1000} s after`, async () => {
      await sleep(opened + NOTHING_BEFORE_MS - Date.now());
      await expectNothingWritten(env);
    });
    await road.step(`"${NOT_SATISFIED_TEXT}" recorded by ${RECORDED_BY_MS / 1000} s`, () =>
      waitForFirstAnswer(env, opened + RECORDED_BY_MS - Date.now()),
    );
    await checkRecordedOnce(road, env, page, problems, {
      name: 'recorded once, even after a later click',
      laterChoice: 'label.choice-bad',
    });
  } finally {
    await close();
  }
}

// A page that never counts as seen records at the first click, without waiting.
async function checkClick(env) {
  const road = new Road('a click on a choice of a page never seen');
  const { page, scripts, problems, close } = await openPage(env.browser, { hidden: true });
  try {
    await road.step('sandbox reset', () => resetSandbox(env));
    await road.step('the link shows the page and loads the script', () =>
      openBadLink(env, page, scripts),
    );
    await road.step('nothing written without a click, after 4 s', async () => {
      await sleep(4_000);
      await expectNothingWritten(env);
    });
    await road.step(`the click records "${NOT_SATISFIED_TEXT}"`, async () => {
      await page.click('label.choice-bad');
      await waitForFirstAnswer(env, RECORDED_BY_MS);
    });
    await checkRecordedOnce(road, env, page, problems, {
      name: 'recorded once',
      laterChoice: 'label.choice-good',
    });
  } finally {
    await close();
  }
}

// A page closed within a second, untouched, as a gateway that runs scripts for a moment would.
async function checkClosedEarly(env) {
  const road = new Road('the "bad" link closed after 1 s, untouched');
  const { page, scripts, problems, close } = await openPage(env.browser);
  try {
    await road.step('sandbox reset', () => resetSandbox(env));
    await road.step('the link shows the page and loads the script', () =>
      openBadLink(env, page, scripts),
    );
    await road.step('the page closed after 1 s', async () => {
      await sleep(1_000);
      expect(problems.length === 0, problems.join('\n'));
      await close();
    });
    await road.check('nothing written 5 s later', async () => {
      await sleep(5_000);
      await expectNothingWritten(env);
    });
  } finally {
    await close();
  }
}

// The form posts to the survey's link with its signature, after the first answer's post.
async function checkFormPost(env) {
  const road = new Road('the form of a signed link posts with its signature');
  const { page, scripts, problems, close } = await openPage(env.browser, { hidden: true });
  try {
    await road.step('sandbox reset', () => resetSandbox(env));
    await road.step('the link shows the page and loads the script', () =>
      openBadLink(env, page, scripts),
    );
    const action = `/${env.survey.id}?s=${signature(env.survey.id)}`;
    await road.check(`the form's action is ${action}`, async () => {
      expectEqual(await page.getAttribute('form.survey', 'action'), action, 'action');
    });
    await road.step('the form is sent', async () => {
      const [answer] = await Promise.all([
        page.waitForResponse(
          (response) => response.request().method() === 'POST' &&
            response.request().postData() !== 'first-answer=1',
        ),
        page.click('form.survey button[type="submit"]'),
      ]);
      expectEqual(new URL(answer.url()).search, `?s=${signature(env.survey.id)}`, 'query posted');
      expectEqual(answer.status(), 200, 'status of the post');
    });
    await road.check('the survey is closed, with the first answer recorded before', async () => {
      const { stored, patches } = await readOrg(env);
      expectEqual(stored.Statut__c, 'Fermé', 'Statut__c');
      expectEqual(patches, 2, 'record updates');
    });
    await road.check('no script error, no failed request', () =>
      expect(problems.length === 0, problems.join('\n')),
    );
  } finally {
    await close();
  }
}

function checkServiceHealth(env) {
  const { service } = env;
  return check(`${service.name} is still running and logged no error`, () => {
    expect(!service.exited, `survey ended (${service.exitText})\n${service.tail()}`);
    const errors = service.lines.filter((line) => line.text.includes('[ERROR]'));
    expect(errors.length === 0, errors.map((line) => line.text).join('\n'));
  });
}

async function run(buildDir, sourceDir) {
  const cleanups = [];
  let env = null;
  try {
    await check(
      'set-up: the sandbox org, the service (on-view) and Chromium start',
      async () => {
        env = await setUp(buildDir, sourceDir, cleanups);
      },
      START_MS * 3 + PORT_WAIT_MS,
    );
    if (env === null) return;
    await checkLeftVisible(env);
    await checkClick(env);
    await checkClosedEarly(env);
    await checkFormPost(env);
    await checkServiceHealth(env);
  } finally {
    await cleanUp(cleanups);
  }
}

await main('first-answer.mjs', WHOLE_RUN_MS, run);
