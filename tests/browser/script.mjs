// What every browser check does around its own checks: its command line, a watchdog over the
// whole run, the clean-ups, and the closing line and exit status.

import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { allChildren, killAll } from './processes.mjs';
import { anyFailed, record, summary } from './report.mjs';

// Runs the clean-ups, last pushed first; after a failure, prints what each child process said
// last.
export async function cleanUp(cleanups) {
  for (const cleanup of cleanups.reverse()) {
    await Promise.resolve()
      .then(cleanup)
      .catch((error) => console.log(`clean-up: ${error.message}`));
  }
  if (anyFailed()) {
    for (const child of allChildren()) {
      console.log(`--- last lines of ${child.name}\n${child.tail(30)}`);
    }
  }
}

// Calls `run(buildDir, sourceDir)` from the command line `node <script> <build dir> [<source
// dir>]`, and exits: 0 when nothing failed. Whatever hangs, the run ends within `wholeRunMs` and
// leaves nothing running.
export async function main(script, wholeRunMs, run) {
  const [buildArg, sourceArg] = process.argv.slice(2);
  if (!buildArg) {
    console.error(`usage: node ${script} <build dir> [<source dir>]`);
    process.exit(2);
  }
  const stop = (why) => {
    record(false, 'the whole run', why);
    console.log(summary());
    killAll();
    process.exit(1);
  };
  const watchdog = setTimeout(() => stop(`not finished within ${wholeRunMs / 1000} s`), wholeRunMs);
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => stop(`stopped by ${signal}`));
  process.on('exit', killAll);

  const here = path.dirname(fileURLToPath(import.meta.url));
  try {
    await run(path.resolve(buildArg), path.resolve(sourceArg ?? path.join(here, '..', '..')));
  } catch (error) {
    record(false, 'the run', error?.stack ?? error);
  }
  clearTimeout(watchdog);
  console.log(summary());
  process.exit(anyFailed() ? 1 : 0);
}
