'use strict';
// The real SorvaneServer program, run by the launcher that the Python tests
// use (tests/support/service_harness.py) and steered with its lines: a temp
// folder of its own with konfig.ini and free loopback ports, PROGRAMDATA
// inside, stopped with SIGTERM as the service host expects.
const { spawn } = require('child_process');
const path = require('path');
const readline = require('readline');

const LAUNCHER = path.join(__dirname, '..', 'support', 'service_harness.py');
// Debian's own interpreter, which python3-websocket belongs to, whatever else is on PATH.
const PYTHON = '/usr/bin/python3';

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

class ServerProcess {
  constructor(executable) {
    this.launcher = spawn(PYTHON, [LAUNCHER, executable], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.ended = false;
    this.launcher.on('exit', () => { this.ended = true; });
    this.lines = readline.createInterface({ input: this.launcher.stdout })[Symbol.asyncIterator]();
  }

  // The launcher's next line; every answer comes well within the time limit.
  async nextLine(timeoutMs = 60000) {
    let timer;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('the launcher did not answer in time')), timeoutMs);
    });
    try {
      const { value, done } = await Promise.race([this.lines.next(), late]);
      if (done) throw new Error('the launcher ended');
      return value;
    } finally {
      clearTimeout(timer);
    }
  }

  async ask(command) {
    this.launcher.stdin.write(`${command}\n`);
    return this.nextLine();
  }

  async configure() {
    const [word, web, socket] = (await this.nextLine()).split(' ');
    if (word !== 'ports') throw new Error(`launcher: ${word}`);
    this.webPort = Number(web);
    this.socketPort = Number(socket);
  }

  get consoleUrl() { return `http://127.0.0.1:${this.webPort}`; }
  get clientUrl() { return `ws://127.0.0.1:${this.socketPort}/`; }

  async start() {
    const answer = await this.ask('start');
    if (answer !== 'started') throw new Error(`server ${answer}: ${await this.output()}`);
  }

  async stop() {
    const answer = await this.ask('stop');
    if (answer === 'stopped late') throw new Error('server did not stop on SIGTERM in time');
    if (answer !== 'stopped 0' && answer !== 'stopped not-running') {
      throw new Error(`server ended with ${answer.split(' ')[1]} on SIGTERM: ${await this.output()}`);
    }
  }

  async logText() {
    return JSON.parse((await this.ask('log')).slice('log '.length));
  }

  // What the program wrote to stderr.
  async output() {
    return JSON.parse((await this.ask('output')).slice('output '.length));
  }

  // What the program was doing, for the message of a failed test: its exit
  // status, the last lines of its stderr and log, its folder (kept when
  // SORVANE_KEEP_TEST_DIRS=1). The launcher composes it, as for the Python tests.
  async failureEvidence() {
    return JSON.parse((await this.ask('failed')).slice('evidence '.length));
  }

  // Stops the program if it runs and removes its folder (unless it is kept).
  async cleanup() {
    if (this.ended) return;
    const gone = new Promise((resolve) => this.launcher.once('exit', resolve));
    this.launcher.stdin.end();
    await Promise.race([gone, sleep(30000)]);
    if (!this.ended) this.launcher.kill('SIGKILL');
  }
}

module.exports = { ServerProcess };
