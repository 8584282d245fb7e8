// Browser checks of the survey page, in Debian's headless Chromium driven by playwright-core.
//
//   (cd tests/browser && npm ci)
//   node tests/browser/survey-page.mjs <build dir> [<source dir>]
//
// The build dir holds `survey` and `survey-sandbox`; the source dir (by default the repository
// this file lives in) holds templates/, public/ and sandbox/seed.json. The script starts the
// sandbox org on an ephemeral port and the service on its fixed port 3000 (waiting while another
// process holds that port), opens survey links at a phone and a desktop width, audits every state
// of the page with axe-core at both widths, answers two surveys with the keyboard alone, and reads
// the outcome back from the sandbox's admin API; all of it once in French and once in English (the
// service lists both languages, the browser's locale chooses). Then it starts the service again
// with Adaptive Card messages, answers a survey of each kind with markup and Markdown in the
// comment, and has Microsoft's card renderer parse, validate and show the exact body the webhook
// received.
// Screenshots (pages and cards) go to <build dir>/screenshots/. Nothing is reached but 127.0.0.1.
// The last line is "N passed, M failed"; the exit status is 0 only when nothing failed.

import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import {
  checkTargets,
  expectNoUnexplainedIncomplete,
  expectNoViolation,
  runAxe,
} from './audit.mjs';
import {
  CARD_COMMENT,
  cardOfMessage,
  checkMarkdownProbe,
  expectCleanParse,
  expectShownText,
  expectTitleColour,
  openRenderer,
  renderCard,
  screenshotCard,
  cardLabels,
} from './card.mjs';
import { checkThanks, COMMENT, KEYBOARD_ROADS, submitWith } from './keyboard.mjs';
import {
  checkFitsScreens,
  checkFormFields,
  checkLabels,
  checkLanguage,
  checkLayout,
  checkOrderMatrix,
  PHONE_SCREENS,
  watchPage,
} from './page.mjs';
import {
  answerByPointer,
  PAGE_STATES,
  POINTER_ANSWERS,
  sendByPointer,
  slug,
} from './page-states.mjs';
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
import { htmlEscaped, LANGUAGES, pickSurvey, unknownSurveyID } from './survey.mjs';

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
const WEBHOOK_PATH = '/webhook/browser-test';

const VIEWPORTS = {
  phone: { width: 390, height: 844 },
  desktop: { width: 1280, height: 800 },
};

// Time bounds: the whole run, then its pieces.
const WHOLE_RUN_MS = 1_500_000;
const PORT_WAIT_MS = 30_000;
const START_MS = 20_000;

// Starts the service with `format` as its Teams message format, once the port is free; pushes how
// to stop it onto `cleanups`.
async function startService(env, format, cleanups) {
  await waitForFreePort(SERVICE_PORT, PORT_WAIT_MS);
  const service = new Child(`survey (${format})`, env.programs.service, [], {
    cwd: env.workDir,
    env: {
      SALESFORCE_URL: env.sandboxURL,
      SALESFORCE_CLIENT_ID: 'survey-demo',
      SALESFORCE_USER: 'demo@kandomire.example',
      SALESFORCE_PWD: 'demo-password',
      SALESFORCE_SECURITY_TOKEN: 'demo-token',
      TEAMS_URL_NOTIF: `${env.sandboxURL}${WEBHOOK_PATH}`,
      TEAMS_MESSAGE_FORMAT: format,
      SURVEY_LANGUAGES: 'fr,en',
      PATH: process.env.PATH,
    },
  });
  cleanups.push(() => service.stop());
  const started = new RegExp(`started and listen on port ${SERVICE_PORT}`);
  await service.waitForLine('stderr', started, START_MS);
  // Connections are served from the start line on: ready once a static file answers.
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
  env.service = service;
  return service;
}

// Starts the sandbox org, the service (connector messages) and Chromium; pushes how to stop each
// onto `cleanups`.
async function setUp(buildDir, sourceDir, cleanups) {
  const programs = ['survey', 'survey-sandbox'].map((name) => path.join(buildDir, name));
  for (const file of programs) {
    expect(fs.existsSync(file), `${file} is missing: build the survey and survey-sandbox targets`);
  }
  expect(fs.existsSync(CHROMIUM), `${CHROMIUM} is missing: apt-get install chromium`);
  const seedFile = path.join(sourceDir, 'sandbox', 'seed.json');
  const seed = JSON.parse(await fsp.readFile(seedFile, 'utf8'));
  const picked = {
    order: pickSurvey(seed, 'Commande'),
    request: pickSurvey(seed, 'Requête'),
    closedOrder: pickSurvey(seed, 'Commande', 'Fermé'),
    closedRequest: pickSurvey(seed, 'Requête', 'Fermé'),
  };

  const sandbox = new Child('survey-sandbox', programs[1], ['--port', '0', '--seed', seedFile], {
    env: { PATH: process.env.PATH },
  });
  cleanups.push(() => sandbox.stop());
  const pattern = /survey-sandbox listening on (http:\/\/127\.0\.0\.1:\d+)/;
  const sandboxURL = (await sandbox.waitForLine('stdout', pattern, START_MS))[1];

  // The service reads templates/ and public/ from its working directory.
  const workDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'survey-browser-'));
  cleanups.push(() => fsp.rm(workDir, { recursive: true, force: true }));
  for (const dir of ['templates', 'public']) {
    await fsp.symlink(path.join(sourceDir, dir), path.join(workDir, dir));
  }
  const env = {
    programs: { service: programs[0] },
    sourceDir,
    workDir,
    sandboxURL,
    serviceURL: SERVICE_URL,
    service: null,
    surveys: [picked.request, picked.order],
    picked,
    unknownID: unknownSurveyID(seed),
    // Lines of the service's log that a check brought about on purpose.
    expectedErrors: new Set(),
    // The language of the checks running (LANGUAGES).
    language: LANGUAGES[0],
  };
  await startService(env, 'connector', cleanups);

  env.browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: CHROMIUM_ARGS,
    headless: true,
    timeout: START_MS,
  });
  cleanups.push(() => withTimeout(env.browser.close(), 5000, 'closing Chromium'));
  return env;
}

const resetSandbox = async (env) => {
  const answer = await httpRequest('POST', `${env.sandboxURL}/__admin/reset`, {});
  expectEqual(answer.status, 200, 'status of the reset');
};

// A fresh browser context at this size and in the language of the checks, which refuses and
// remembers any request off loopback.
async function openPage(env, viewport, offLoopback) {
  const { browser, language } = env;
  const context = await browser.newContext({
    viewport,
    locale: language.locale,
    serviceWorkers: 'block',
  });
  context.setDefaultTimeout(10_000);
  await context.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => {
      offLoopback.push(route.request().url());
      return route.abort('blockedbyclient');
    },
  );
  const page = await context.newPage();
  return { page, problems: watchPage(page), close: () => context.close().catch(() => {}) };
}

const sizeOf = (viewport) => `${viewport.width}x${viewport.height}`;

// What names the road of a check and the file of a screenshot in the language of the checks: the
// French ones keep their names.
const inLanguage = (env, text) =>
  env.language.tag === 'fr' ? text : `${env.language.tag} ${text}`;
const shotName = (env, name) =>
  path.join(env.screenshots, env.language.tag === 'fr' ? name : `${env.language.tag}-${name}`);

// The page of a link, for each kind of survey, at each width.
async function checkLinkPages(env, screenshots, offLoopback) {
  for (const [width, viewport] of Object.entries(VIEWPORTS)) {
    for (const survey of env.surveys) {
      const choice = survey.kind === 'order' ? 'bad' : 'good';
      const link = `/${survey.id}/${choice}`;
      const road = new Road(
        inLanguage(env, `${width} ${sizeOf(viewport)}, ${survey.kind} survey ${link}`),
      );
      const { page, problems, close } = await openPage(env, viewport, offLoopback);
      try {
        await road.step('the link opens the survey page', async () => {
          const answer = await page.goto(`${SERVICE_URL}${link}`, { waitUntil: 'load' });
          expectEqual(answer?.status(), 200, 'status');
          const type = answer.headers()['content-type'] ?? '';
          expect(type.startsWith('text/html'), `content type "${type}"`);
          const text = await page.textContent('body');
          expect(text.includes(survey.parent), `the page does not show "${survey.parent}"`);
          await checkLanguage(page, answer, env.language.tag);
        });
        await road.check('the form posts the expected fields', () => checkFormFields(page, survey));
        await road.check('every control has an accessible name, every radio a named group', () =>
          checkLabels(page, survey, env.language.words),
        );
        await road.check('fits the width, answers large enough to hit', () => checkLayout(page));
        if (survey.kind === 'order') {
          const sideBySide = width === 'desktop';
          const where = sideBySide ? 'left of' : 'above';
          await road.check(`the order points as one matrix, each point ${where} its answers`, () =>
            checkOrderMatrix(page, env.language.words, sideBySide),
          );
        }
        if (width === 'phone') {
          await road.check(`the whole survey within ${PHONE_SCREENS} screens`, () =>
            checkFitsScreens(page),
          );
        }
        await road.check('screenshot', () =>
          page.screenshot({
            path: shotName(env, `${width}-${survey.kind}.png`),
            fullPage: true,
          }),
        );
        await road.check('no script error, no failed request', () =>
          expect(problems.length === 0, problems.join('\n')),
        );
      } finally {
        await close();
      }
    }
  }
}

function textOf(message) {
  try {
    return String(JSON.parse(message.body).text ?? '');
  } catch {
    return '';
  }
}

// Each survey answered and sent with the keyboard alone at each width, from a fresh sandbox, then
// its record and its Teams message.
async function checkKeyboardRoads(env, screenshots, offLoopback) {
  for (const [width, viewport] of Object.entries(VIEWPORTS)) {
    for (const survey of env.surveys) {
      await checkKeyboardRoad(env, survey, width, viewport, offLoopback);
    }
  }
}

async function checkKeyboardRoad(env, survey, width, viewport, offLoopback) {
  const plan = KEYBOARD_ROADS[survey.kind];
  const road = new Road(
    inLanguage(env, `keyboard only, ${survey.kind} survey, ${width} ${sizeOf(viewport)}`),
  );
  const { page, problems, close } = await openPage(env, viewport, offLoopback);
  try {
    await road.step('sandbox reset', () => resetSandbox(env));
    await road.step(`open /${survey.id}/${plan.choice}`, async () => {
      const link = `${SERVICE_URL}/${survey.id}/${plan.choice}`;
      const answer = await page.goto(link, { waitUntil: 'load' });
      expectEqual(answer?.status(), 200, 'status');
    });
    await road.step('answer with Tab, Shift+Tab, arrows, Space and typing', () =>
      plan.answer(page),
    );
    await road.step(`${plan.submitKey} on the button sends the form`, async () => {
      const answer = await submitWith(page, plan.submitKey, SERVICE_URL, survey);
      expectEqual(answer.status(), 200, 'status of the post');
    });
    await road.check('the thanks page, its recap opened with the keyboard', async () => {
      try {
        await checkThanks(page, env.language.thanks);
      } finally {
        const file = shotName(env, `keyboard-${width}-${survey.kind}-thanks.png`);
        await page.screenshot({ path: file, fullPage: true });
      }
    });
    await road.check('the record is closed with exactly these answers', async () => {
      const id = encodeURIComponent(survey.id);
      const stored = await getJSON(`${env.sandboxURL}/__admin/records/Survey__c/${id}`);
      const wanted = {
        Statut__c: 'Fermé',
        Survey_repondu__c: true,
        Ready_to_recommand__c: true,
        Commentaires_du_client__c: COMMENT,
        ...plan.fields,
      };
      for (const [field, value] of Object.entries(wanted)) {
        expectEqual(stored[field], value, field);
      }
    });
    await road.check('the webhook got exactly one message for it', async () => {
      const messages = await getJSON(`${env.sandboxURL}/__admin/webhook/messages`);
      const mine = messages.filter((m) => textOf(m).includes(htmlEscaped(survey.parent)));
      expectEqual(mine.length, 1, `messages naming "${survey.parent}"`);
      const [message] = mine;
      expectEqual(message.method, 'POST', 'method');
      expectEqual(message.target, WEBHOOK_PATH, 'target');
      const body = JSON.parse(message.body);
      expectEqual(Object.keys(body), ['title', 'text'], 'members');
      expect(body.title.endsWith(plan.satisfied ? '😇' : '😡'), `title "${body.title}"`);
      const text = body.text;
      expect(text.includes(htmlEscaped(COMMENT)), `no escaped comment in the text: ${text}`);
      for (const piece of plan.inMessage) {
        expect(text.includes(piece), `no "${piece}" in the text: ${text}`);
      }
    });
    await road.check('no script error, no failed request', () =>
      expect(problems.length === 0, problems.join('\n')),
    );
  } finally {
    await close();
  }
}

// Every state of the page at each width, from a fresh sandbox: axe-core finds no violation and
// leaves nothing undecided that is not explained; every target is large enough to hit.
async function checkAudits(env, screenshots, offLoopback) {
  for (const [width, viewport] of Object.entries(VIEWPORTS)) {
    for (const state of PAGE_STATES) {
      const road = new Road(
        inLanguage(env, `accessibility ${width} ${sizeOf(viewport)}, ${state.name}`),
      );
      const survey = state.survey === null ? null : env.picked[state.survey];
      const { page, problems, close } = await openPage(env, viewport, offLoopback);
      try {
        await road.step('sandbox reset', () => resetSandbox(env));
        await road.step('reach the state', () => state.reach(page, env, survey));
        let audit = null;
        await road.step('axe-core runs', async () => {
          audit = await runAxe(page);
        });
        await road.check('no axe-core violation', () => expectNoViolation(audit));
        await road.check('no undecided axe-core result left unexplained', () => {
          for (const e of audit.explained) {
            console.log(`     explained: ${e.rule} ${e.target}: ${e.why}`);
          }
          expectNoUnexplainedIncomplete(audit);
        });
        await road.check('every radio, checkbox and button is a target of 24x24 px or more', () =>
          checkTargets(page),
        );
        await road.check('screenshot', () =>
          page.screenshot({
            path: shotName(env, `audit-${width}-${slug(state.name)}.png`),
            fullPage: true,
          }),
        );
        await road.check('no script error, no failed request', () =>
          expect(problems.length === 0, problems.join('\n')),
        );
      } finally {
        await close();
      }
    }
  }
}

// What the card of each kind of survey must show beyond the message's own text: the survey's
// names and the answers given by pointer.
function expectedOnCard(survey, templatesText, sandboxURL) {
  const plan = POINTER_ANSWERS[survey.kind];
  const template = survey.type === 'Commande' ? 'teams-message-commande' : 'teams-message-requete';
  const { satisfaction, notation, ...words } = plan.radios;
  return {
    attention: satisfaction === 'bad',
    titleEnd: satisfaction === 'bad' ? '😡' : '😇',
    labels: cardLabels(templatesText, template),
    values: [
      survey.name,
      survey.customer,
      survey.contact,
      survey.parent,
      survey.owner,
      ...Object.values(words),
    ],
    numbers: notation === undefined ? [] : [notation],
    comment: CARD_COMMENT,
    record: `${sandboxURL}/lightning/r/Survey__c/${survey.id}/view`,
  };
}

// The service restarted with Adaptive Card messages; a survey of each kind answered with markup
// and Markdown in its comment; the exact body the webhook got, read by Microsoft's renderer.
async function checkCards(env, screenshots, offLoopback) {
  const templatesDir = path.join(env.sourceDir, 'templates');
  const files = (await fsp.readdir(templatesDir)).filter((f) => f.endsWith('.html')).sort();
  const read = (file) => fsp.readFile(path.join(templatesDir, file), 'utf8');
  const templatesText = (await Promise.all(files.map(read))).join('\n');
  for (const survey of env.surveys) {
    const road = new Road(`Teams card, ${survey.kind} survey`);
    const viewport = VIEWPORTS.desktop;
    const { page, problems, close } = await openPage(env, viewport, offLoopback);
    const cardPage = await page.context().newPage();
    const cardProblems = watchPage(cardPage);
    try {
      await road.step('sandbox reset', () => resetSandbox(env));
      await road.step('answered by pointer, markup and Markdown in the comment', async () => {
        const link = `${SERVICE_URL}/${survey.id}/good`;
        const answer = await page.goto(link, { waitUntil: 'load' });
        expectEqual(answer?.status(), 200, `status of ${link}`);
        await answerByPointer(page, survey, CARD_COMMENT);
        await sendByPointer(page, env, survey);
      });
      let content = null;
      await road.step('the webhook got one Adaptive Card message', async () => {
        const messages = await getJSON(`${env.sandboxURL}/__admin/webhook/messages`);
        expectEqual(messages.length, 1, 'messages the webhook got');
        expectEqual(messages[0].target, WEBHOOK_PATH, 'target');
        content = cardOfMessage(messages[0]);
      });
      await road.step('the renderer loads and reads Markdown as Teams does', async () => {
        await openRenderer(cardPage);
        await checkMarkdownProbe(cardPage);
      });
      let card = null;
      await road.step('the renderer parses, validates and renders the body', async () => {
        card = await renderCard(cardPage, content);
      });
      await road.check('no parse or validation message', () => expectCleanParse(card));
      const expected = expectedOnCard(survey, templatesText, env.sandboxURL);
      await road.check('every label and value shown, the comment as typed, no link', () =>
        expectShownText(card, content, expected),
      );
      await road.check(
        expected.attention ? 'the title in the attention colour' : 'the title in the text colour',
        () => expectTitleColour(card, content, expected.attention),
      );
      await road.check('screenshot of the card', () =>
        screenshotCard(cardPage, path.join(screenshots, `card-${survey.kind}.png`)),
      );
      await road.check('no script error, no failed request', () => {
        const all = [...problems, ...cardProblems];
        expect(all.length === 0, all.join('\n'));
      });
    } finally {
      await close();
    }
  }
}

// The service has not ended and logged no error but those the checks brought about.
function checkServiceHealth(env) {
  const { service } = env;
  return check(`${service.name} is still running and logged no unexpected error`, () => {
    expect(!service.exited, `survey ended (${service.exitText})\n${service.tail()}`);
    const errors = service.lines.filter(
      (line) => line.text.includes('[ERROR]') && !env.expectedErrors.has(line),
    );
    expect(errors.length === 0, errors.map((line) => line.text).join('\n'));
  });
}

async function run(buildDir, sourceDir) {
  const cleanups = [];
  let env = null;
  try {
    await check(
      'set-up: the sandbox org, the service and Chromium start',
      async () => {
        env = await setUp(buildDir, sourceDir, cleanups);
      },
      START_MS * 3 + PORT_WAIT_MS,
    );
    if (env === null) return;
    const screenshots = path.join(buildDir, 'screenshots');
    await fsp.mkdir(screenshots, { recursive: true });
    const offLoopback = [];

    env.screenshots = screenshots;
    for (const language of LANGUAGES) {
      env.language = language;
      // Each language starts from the seed's surveys, open again.
      if (language !== LANGUAGES[0]) await check('sandbox reset', () => resetSandbox(env));
      await checkLinkPages(env, screenshots, offLoopback);
      await checkAudits(env, screenshots, offLoopback);
      await checkKeyboardRoads(env, screenshots, offLoopback);
      await checkServiceHealth(env);
    }
    env.language = LANGUAGES[0];

    let restarted = false;
    await check(
      'the service starts again with Adaptive Card messages',
      async () => {
        await env.service.stop();
        await startService(env, 'adaptive-card', cleanups);
        restarted = true;
      },
      START_MS + PORT_WAIT_MS + 10_000,
    );
    if (restarted) {
      await checkCards(env, screenshots, offLoopback);
      await checkServiceHealth(env);
    }

    await check('the browser asked for nothing off loopback', () =>
      expect(offLoopback.length === 0, `refused: ${offLoopback.join(', ')}`),
    );
  } finally {
    await cleanUp(cleanups);
  }
}

await main('survey-page.mjs', WHOLE_RUN_MS, run);
