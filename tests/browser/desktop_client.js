'use strict';
// The desktop client stand-in of tests/support (Debian's python3-websocket),
// steered with its line commands; every received text is kept.
const { spawn } = require('child_process');
const path = require('path');
const readline = require('readline');

const DRIVER = path.join(__dirname, '..', 'support', 'desktop_client.py');
// Debian's own interpreter, which python3-websocket belongs to, whatever else is on PATH.
const PYTHON = '/usr/bin/python3';

class DesktopClient {
  constructor(url) {
    this.messages = [];
    this.waiters = [];
    this.child = spawn(PYTHON, [DRIVER, url], { stdio: ['pipe', 'pipe', 'inherit'] });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  onLine(line) {
    if (!line.startsWith('recv ')) return;
    this.messages.push(JSON.parse(line.slice(5)));
    this.waiters = this.waiters.filter((w) => !w());
  }

  // Resolves with the first received text for which pick returns a value.
  waitFor(pick, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('desktop client: nothing matched in time')), timeoutMs);
      const check = () => {
        for (const text of this.messages) {
          const value = pick(text);
          if (value) { clearTimeout(timer); resolve(value); return true; }
        }
        return false;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  send(object) {
    this.child.stdin.write(`send ${JSON.stringify(JSON.stringify(object))}\n`);
  }

  close() {
    if (this.child.exitCode === null) this.child.stdin.end();
  }
}

module.exports = { DesktopClient };
