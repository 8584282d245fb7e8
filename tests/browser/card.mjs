// The Teams message as the Adaptive Cards renderer that Teams' clients are built on (npm
// adaptivecards) reads and shows it: parsed and validated as a client does, rendered in Chromium,
// its text compared with the message and with the survey's answers.

import fsp from 'node:fs/promises';
import { createRequire } from 'node:module';

import { expect, expectEqual } from './report.mjs';

const RENDERER = createRequire(import.meta.url).resolve('adaptivecards/dist/adaptivecards.js');

export const CARD_CONTENT_TYPE = 'application/vnd.microsoft.card.adaptive';

// A comment written the way a customer may write: markup, Markdown (bold, emphasis, a link, a
// bare address, an escape) and a reference typed as such. The card must show it as typed.
export const CARD_COMMENT =
  '<b>x</b> **gras** _it_ \\*pas\\* [lien](https://example.com/p) https://example.com/q &amp; fin';

// Width of the card in the screenshots: about what a Teams channel gives a message.
const CARD_WIDTH_PX = 480;

// Markdown as Teams applies it to a TextBlock's text, for the renderer's Markdown hook: escapes,
// **bold**, _emphasis_ and *emphasis*, [links](...) and bare addresses; markup shown as text. It
// runs in the page: the renderer calls it for every text it treats as Markdown.
function teamsMarkdown(text) {
  const hold = (c) => String.fromCodePoint(0xf0000 + c.codePointAt(0));
  const references = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
  let html = text
    .replace(/\\([!-/:-@[-`{-~])/g, (_, c) => hold(c))
    .replace(/[&<>"]/g, (c) => references[c])
    .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, '<a href="$2">$1</a>')
    .replace(/(^|[\s(])(https?:\/\/[^\s<]+)/g, '$1<a href="$2">$2</a>')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^\w])_(.+?)_(?![\w])/g, '$1<em>$2</em>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>');
  html = html.replace(/[\u{f0000}-\u{f007f}]/gu, (c) => {
    const held = String.fromCodePoint(c.codePointAt(0) - 0xf0000);
    return references[held] ?? held;
  });
  return `<p>${html}</p>`;
}

const CARD_PAGE = `<!DOCTYPE html>
<html lang="fr">
<head><meta charset="utf-8"><title>Carte Teams</title>
<style>
body { margin: 0; padding: 16px; background: #f5f5f5; }
#card { width: ${CARD_WIDTH_PX}px; border: 1px solid #e0e0e0; border-radius: 4px; }
</style></head>
<body><div id="card"></div></body>
</html>`;

// A blank page holding the renderer, its Markdown hook set the way Teams reads Markdown.
export async function openRenderer(page) {
  await page.setContent(CARD_PAGE, { waitUntil: 'load' });
  await page.addScriptTag({ content: await fsp.readFile(RENDERER, 'utf8') });
  await page.addScriptTag({ content: `window.teamsMarkdown = ${teamsMarkdown.toString()};` });
  await page.evaluate(() => {
    window.AdaptiveCards.AdaptiveCard.onProcessMarkdown = (text, result) => {
      result.outputHtml = window.teamsMarkdown(text);
      result.didProcess = true;
    };
  });
}

// The renderer reads Markdown in a TextBlock, as Teams does: without that, a card that handed the
// customer's words to Markdown would show them as typed here and pass unseen.
export async function checkMarkdownProbe(page) {
  const probe = await page.evaluate(() => {
    const card = new window.AdaptiveCards.AdaptiveCard();
    card.parse({
      type: 'AdaptiveCard',
      version: '1.4',
      body: [{ type: 'TextBlock', text: '**gras** [lien](https://example.com/p)' }],
    });
    const element = card.render();
    return {
      links: element.querySelectorAll('a').length,
      bold: element.querySelectorAll('strong').length,
      text: element.textContent,
    };
  });
  expectEqual(probe, { links: 1, bold: 1, text: 'gras lien' }, 'a Markdown TextBlock as rendered');
}

// A fact's value as Markdown shows it: a backslash before punctuation gives that character.
const unescapeMarkdown = (text) => String(text ?? '').replace(/\\([!-/:-@[-`{-~])/g, '$1');

// The card's body elements as the message carries them: each one's type and the text it holds
// (a FactSet's: each title followed by its value, as shown).
function postedElements(content) {
  return (content.body ?? []).map((element) => {
    let text = String(element.text ?? '');
    if (element.type === 'RichTextBlock') {
      text = (element.inlines ?? []).map((run) => (typeof run === 'string' ? run : run.text)).join('');
    } else if (element.type === 'FactSet') {
      text = (element.facts ?? []).map((f) => `${f.title}${unescapeMarkdown(f.value)}`).join('');
    }
    return { type: element.type, text };
  });
}

// Parses and validates `content` (an attachment's card) as a Teams client does, then renders it
// into the page: { events, failures, rendered, elements, links }, where events are the parse
// messages, failures the validation messages, elements each body element as rendered (type,
// text, shown), links the <a> elements of the whole card.
export async function renderCard(page, content) {
  return page.evaluate((content) => {
    const AC = window.AdaptiveCards;
    const declared = AC.Version.parse(content.version, new AC.SerializationContext());
    const context = new AC.SerializationContext(declared?.isValid ? declared : undefined);
    const card = new AC.AdaptiveCard();
    card.parse(content, context);
    const events = [];
    for (let i = 0; i < context.eventCount; i += 1) {
      const e = context.getEventAt(i);
      const where = e.source?.getJsonTypeName?.() ?? 'card';
      events.push(`${where}: ${AC.ValidationEvent[e.event] ?? e.event}: ${e.message}`);
    }
    if (!declared?.isValid) events.push(`version "${content.version}" is not a version`);
    const failures = card.validateProperties().validationEvents.map((e) => {
      const where = e.source?.getJsonTypeName?.() ?? 'card';
      return `${where}: ${AC.ValidationEvent[e.event] ?? e.event}: ${e.message}`;
    });
    const rendered = card.render();
    const holder = document.getElementById('card');
    holder.replaceChildren();
    if (rendered) holder.appendChild(rendered);
    const elements = [];
    for (let i = 0; i < card.getItemCount(); i += 1) {
      const item = card.getItemAt(i);
      const shown = item.renderedElement;
      elements.push({
        type: item.getJsonTypeName(),
        text: shown?.textContent ?? '',
        shown: Boolean(shown && shown.getClientRects().length > 0 && item.isVisible),
        color: shown ? getComputedStyle(shown).color : '',
      });
    }
    return {
      events,
      failures,
      elements,
      rendered: Boolean(rendered),
      links: holder.querySelectorAll('a').length,
      buttons: [...holder.querySelectorAll('button')].map((b) => b.textContent.trim()),
      actions: Array.from({ length: card.getActionCount() }, (_, i) => {
        const action = card.getActionAt(i);
        return { type: action.getJsonTypeName(), title: action.title, url: action.url };
      }),
    };
  }, content);
}

// The labels that the message template writes in bold, where the template writes them whole,
// without their colon: the card's fact titles and its comment's label.
export function cardLabels(templatesText, name) {
  return templateLabels(templatesText, name).map((label) => label.replace(/\s*:$/, ''));
}

// The labels that the message template writes in bold, where the template writes them whole.
export function templateLabels(templatesText, name) {
  const start = templatesText.indexOf(`{{define "${name}"}}`);
  if (start < 0) return [];
  const next = templatesText.indexOf('{{define', start + 1);
  const body = templatesText.slice(start, next < 0 ? undefined : next);
  return [...body.matchAll(/<b>([^<]*)<\/b>/g)]
    .map((m) => m[1])
    .filter((label) => !label.includes('{{'))
    .map((label) => label.replace(/\s+/g, ' ').trim());
}

// The message as the sandbox's webhook kept it: its one attachment's card.
export function cardOfMessage(message) {
  expectEqual(message.kind, 'adaptive-card', 'kind the webhook judged');
  const body = JSON.parse(message.body);
  expect(Array.isArray(body.attachments), 'no attachments in the message');
  for (const attachment of body.attachments) {
    expectEqual(attachment.contentType, CARD_CONTENT_TYPE, 'content type of an attachment');
  }
  expectEqual(body.attachments.length, 1, 'attachments in the message');
  return body.attachments[0].content;
}

const includesNumber = (text, number) => new RegExp(`(^|\\D)${number}(\\D|$)`).test(text);

// The renderer spoke: nothing to say while parsing or validating, and a card came out.
export function expectCleanParse(card) {
  expect(card.events.length === 0, `parse messages:\n${card.events.join('\n')}`);
  expect(card.failures.length === 0, `validation messages:\n${card.failures.join('\n')}`);
  expect(card.rendered, 'the renderer gave no element for the card');
}

// The rendered card shows each body element of `content` with its very text, and what
// `expected` says: { titleEnd, labels (in order), values, numbers, comment as typed, record (the
// URL its one button opens) }; no link.
export function expectShownText(card, content, expected) {
  const posted = postedElements(content);
  expectEqual(
    card.elements.map((e) => e.type),
    posted.map((e) => e.type),
    'types of the body elements as rendered',
  );
  posted.forEach((element, i) => {
    const shown = card.elements[i];
    expect(shown.shown, `body element ${i} (${element.type}) is not shown`);
    expectEqual(shown.text, element.text, `text of body element ${i} as rendered`);
  });
  expectEqual(card.links, 0, 'links in the rendered card');

  const [title, ...lines] = card.elements.map((e) => e.text);
  expect(title.endsWith(expected.titleEnd), `the title reads "${title}"`);
  const text = lines.join('\n');
  expect(expected.labels.length > 0, 'no label found in the message template');
  let from = 0;
  for (const label of expected.labels) {
    const at = text.indexOf(label, from);
    expect(at >= 0, `the label "${label}" is not shown (in order) in:\n${text}`);
    from = at + label.length;
  }
  for (const value of expected.values) {
    expect(text.includes(value), `the value "${value}" is not shown in:\n${text}`);
  }
  for (const number of expected.numbers) {
    expect(includesNumber(text, number), `the number ${number} is not shown in:\n${text}`);
  }
  expect(
    lines.some((line) => line.includes(expected.comment)),
    `the comment is not shown as typed:\n${expected.comment}\nin:\n${text}`,
  );
  expectEqual(
    card.actions,
    [{ type: 'Action.OpenUrl', title: 'Ouvrir dans Salesforce', url: expected.record }],
    'actions of the card',
  );
  expectEqual(card.buttons, ['Ouvrir dans Salesforce'], 'buttons of the rendered card');
}

// The title asks for the card's attention colour exactly when `attention`, and the renderer
// shows it in a colour of its own then, in the default text colour (that of the comment's label,
// the TextBlock after the facts) otherwise.
export function expectTitleColour(card, content, attention) {
  const [title] = content.body ?? [];
  expectEqual(title?.type, 'TextBlock', 'type of the first body element');
  expectEqual(title?.color, attention ? 'Attention' : undefined, 'colour the title asks for');
  const label = card.elements.findIndex((e, i) => i > 0 && e.type === 'TextBlock');
  expect(label > 0, 'no TextBlock after the title to compare its colour with');
  const [shown, plain] = [card.elements[0].color, card.elements[label].color];
  expect(
    (shown !== plain) === attention,
    `the title is shown in ${shown}, the label in ${plain} (attention: ${attention})`,
  );
}

export async function screenshotCard(page, file) {
  await page.locator('#card').screenshot({ path: file });
}
