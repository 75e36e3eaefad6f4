// Starts quillmend on the simulated desktop in a home folder of its own and
// opens its settings page in Debian's chromium.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const outDir = process.env.QMD_PAGE_OUT || path.join(here, 'out');

// The program under test: QMD_BIN, or the default build's.
export function programPath() {
  return process.env.QMD_BIN || path.resolve(here, '../../../build/quillmend/quillmend');
}

// Waits until check() gives a true value and returns it; the page polls on
// its own clock, so the tests wait for what it shows, never for a set time.
export async function waitFor(check, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A running program: its home, data folder and settings address.
export class App {
  static async start({ seed = {} } = {}) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qmd-page-'));
    const dataDir = path.join(home, 'Library', 'Application Support', 'Quillmend');
    fs.mkdirSync(dataDir, { recursive: true });
    for (const [name, text] of Object.entries(seed)) fs.writeFileSync(path.join(dataDir, name), text);

    // The program hands the window's address to xdg-open; the test opens
    // the page itself, so a stand-in that does nothing goes first on PATH.
    const bin = path.join(home, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    const env = { ...process.env, HOME: home, PATH: `${bin}:${process.env.PATH}` };
    const proc = spawn(programPath(), [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const app = new App(home, dataDir, proc);
    app.url = await waitFor(() => app.address(), 'the settings window address on standard error', 30000);
    return app;
  }

  constructor(home, dataDir, proc) {
    this.home = home;
    this.dataDir = dataDir;
    this.proc = proc;
    this.stderr = '';
    this.exited = null;
    proc.stderr.on('data', (d) => (this.stderr += d.toString()));
    proc.stdout.on('data', () => {});
    proc.on('exit', (code, signal) => (this.exited = { code, signal }));
  }

  address() {
    if (this.exited) throw new Error(`quillmend ended (${JSON.stringify(this.exited)}): ${this.stderr}`);
    const m = /Settings window: (http:\/\/127\.0\.0\.1:\d+\/\?k=[0-9a-f]+)/.exec(this.stderr);
    return m ? m[1] : null;
  }

  file(name) {
    return path.join(this.dataDir, name);
  }

  read(name) {
    return fs.readFileSync(this.file(name), 'utf8');
  }

  settings() {
    return JSON.parse(this.read('settings.json'));
  }

  // The application state as the program answers it to any page.
  async state() {
    const url = new URL(this.url);
    const response = await fetch(new URL('/api/state', url), {
      headers: { 'X-QMD-Key': url.searchParams.get('k') },
    });
    return (await response.json()).state;
  }

  // Lines of a list file without comments and blank lines.
  lines(name) {
    return this.read(name)
      .split(/\r\n|\r|\n/)
      .filter((l) => l.trim() && !l.trim().startsWith('#'));
  }

  // Types one line on the simulated desktop: the program types its standard
  // input, a line at a time, into the front application's text field.
  typeLine(text) {
    this.proc.stdin.write(text + '\n');
  }

  async stop() {
    if (!this.exited) {
      this.proc.stdin.end();
      this.proc.kill('SIGTERM');
      await waitFor(() => this.exited, 'quillmend to end', 5000).catch(() => this.proc.kill('SIGKILL'));
    }
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QMD_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // Running as root needs --no-sandbox; the rest keeps the browser off a
    // network this machine does not have.
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
