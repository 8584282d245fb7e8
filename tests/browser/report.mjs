// Named checks, their outcome printed as they run, and the count of both kinds.

export const CHECK_MS = 20_000;

const counts = { passed: 0, failed: 0 };

export function record(ok, name, detail) {
  if (ok) {
    counts.passed += 1;
    console.log(`ok   ${name}`);
  } else {
    counts.failed += 1;
    console.log(`FAIL ${name}`);
    for (const line of String(detail).split('\n')) console.log(`     ${line}`);
  }
  return ok;
}

export const anyFailed = () => counts.failed > 0;

// The closing line.
export const summary = () => `${counts.passed} passed, ${counts.failed} failed`;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function withTimeout(promise, ms, what) {
  let timer;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

// Runs `fn` as one check; a throw or a time-out fails it with the error's message.
export async function check(name, fn, ms = CHECK_MS) {
  try {
    await withTimeout(Promise.resolve().then(fn), ms, name);
    return record(true, name);
  } catch (error) {
    return record(false, name, error?.message ?? error);
  }
}

// Checks that build on each other: once a step fails, the later checks count as failed, unrun.
export class Road {
  constructor(name) {
    this.name = name;
    this.ok = true;
  }

  // A check that the rest of the road needs.
  async step(name, fn, ms = CHECK_MS) {
    this.ok = await this.check(name, fn, ms);
    return this.ok;
  }

  // A check that nothing after it needs: its failure leaves the road open.
  async check(name, fn, ms = CHECK_MS) {
    const full = `${this.name}: ${name}`;
    if (!this.ok) return record(false, full, 'not run: an earlier step of this road failed');
    return check(full, fn, ms);
  }
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

export function expectEqual(actual, wanted, what) {
  const a = JSON.stringify(actual);
  const w = JSON.stringify(wanted);
  if (a !== w) throw new Error(`${what}: got ${a}, expected ${w}`);
}
