// The programs the checks start, and plain HTTP to them on loopback.

import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';

import { sleep } from './report.mjs';

const HTTP_MS = 5_000;

const children = [];

// Ends at once whatever is still running; for exits that leave no time for a clean stop.
export function killAll() {
  for (const child of children) if (!child.exited) child.process.kill('SIGKILL');
}

export const allChildren = () => [...children];

// A started program whose output is kept line by line, to wait on and to show on failure.
export class Child {
  constructor(name, file, args, options) {
    this.name = name;
    this.lines = [];
    this.listeners = new Set();
    this.exited = false;
    this.exitText = '';
    this.process = spawn(file, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exitPromise = new Promise((resolve) => {
      const done = (text) => {
        if (this.exited) return;
        this.exited = true;
        this.exitText = text;
        for (const listener of this.listeners) listener();
        resolve();
      };
      this.process.on('exit', (code, signal) =>
        done(signal ? `killed by ${signal}` : `exit status ${code}`),
      );
      this.process.on('error', (error) => done(`could not run: ${error.message}`));
    });
    this.read('stdout', this.process.stdout);
    this.read('stderr', this.process.stderr);
    children.push(this);
  }

  read(stream, source) {
    let pending = '';
    source.setEncoding('utf8');
    source.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        this.lines.push({ stream, text: pending.slice(0, end) });
        pending = pending.slice(end + 1);
        for (const listener of this.listeners) listener();
      }
    });
  }

  // The first line of `stream` matching `pattern`, seen already or still to come; only lines
  // from index `from` of `lines` on when given.
  waitForLine(stream, pattern, ms, from = 0) {
    return new Promise((resolve, reject) => {
      const finish = (settle) => {
        clearTimeout(timer);
        this.listeners.delete(look);
        settle();
      };
      const look = () => {
        for (const line of this.lines.slice(from)) {
          const match = line.stream === stream && line.text.match(pattern);
          if (match) return finish(() => resolve(Object.assign(match, { line })));
        }
        if (this.exited) {
          const why = `${this.name} ended (${this.exitText})\n${this.tail()}`;
          finish(() => reject(new Error(why)));
        }
      };
      const timer = setTimeout(() => {
        const why = `${this.name}: no line ${pattern} within ${ms / 1000} s\n${this.tail()}`;
        finish(() => reject(new Error(why)));
      }, ms);
      this.listeners.add(look);
      look();
    });
  }

  tail(count = 15) {
    const last = this.lines
      .slice(-count)
      .map((line) => `  ${this.name} ${line.stream}: ${line.text}`);
    return last.length > 0 ? last.join('\n') : `  (${this.name} wrote nothing)`;
  }

  // SIGTERM, then SIGKILL when the program has not ended within 3 s.
  async stop() {
    if (this.exited) return;
    this.process.kill('SIGTERM');
    await Promise.race([this.exitPromise, sleep(3000)]);
    if (this.exited) return;
    this.process.kill('SIGKILL');
    await Promise.race([this.exitPromise, sleep(2000)]);
  }
}

// One request, no connection kept; a JSON `body` when given. Refuses any host but 127.0.0.1.
export function httpRequest(method, url, body) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    if (target.hostname !== '127.0.0.1') {
      reject(new Error(`refusing to reach ${url}: loopback only`));
      return;
    }
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const headers = payload === undefined ? {} : { 'Content-Type': 'application/json' };
    const options = { method, agent: false, timeout: HTTP_MS, headers };
    const request = http.request(target, options, (answer) => {
      let text = '';
      answer.setEncoding('utf8');
      answer.on('data', (chunk) => (text += chunk));
      answer.on('end', () => resolve({ status: answer.statusCode, headers: answer.headers, text }));
      answer.on('error', reject);
    });
    request.on('timeout', () =>
      request.destroy(new Error(`${method} ${url}: no answer within ${HTTP_MS / 1000} s`)),
    );
    request.on('error', reject);
    request.end(payload);
  });
}

export async function getJSON(url) {
  const answer = await httpRequest('GET', url);
  if (answer.status !== 200) throw new Error(`GET ${url}: status ${answer.status}: ${answer.text}`);
  return JSON.parse(answer.text);
}

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// Another test may hold the port for a while: wait for it, up to `ms`.
export async function waitForFreePort(port, ms) {
  const until = Date.now() + ms;
  let told = false;
  while (!(await portIsFree(port))) {
    if (Date.now() > until) throw new Error(`port ${port} still busy after ${ms / 1000} s`);
    if (!told) console.log(`port ${port} is busy; waiting for it`);
    told = true;
    await sleep(500);
  }
}
