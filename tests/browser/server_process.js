'use strict';
// The real SorvaneServer program in a temp folder of its own: the executable
// copied beside a konfig.ini with free loopback ports, PROGRAMDATA pointing
// into the folder, stopped with SIGTERM as the service host expects.
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function httpAnswers(port) {
  return new Promise((resolve) => {
    const request = http.get({ host: '127.0.0.1', port, path: '/', timeout: 2000 }, (response) => {
      response.resume();
      resolve(true);
    });
    request.on('timeout', () => request.destroy());
    request.on('error', () => resolve(false));
  });
}

class ServerProcess {
  constructor(executable) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane_browser_'));
    this.programDir = path.join(this.root, 'program');
    this.dataRoot = path.join(this.root, 'programdata');
    fs.mkdirSync(this.programDir);
    fs.mkdirSync(this.dataRoot);
    this.exe = path.join(this.programDir, 'SorvaneServer');
    try {
      fs.copyFileSync(executable, this.exe);
      fs.chmodSync(this.exe, 0o755);
    } catch (error) {
      fs.rmSync(this.root, { recursive: true, force: true });
      throw error;
    }
    this.child = null;
    this.output = '';
  }

  async configure() {
    this.webPort = await freePort();
    this.socketPort = await freePort();
    fs.writeFileSync(path.join(this.programDir, 'konfig.ini'),
      `[server]\r\nwebport=${this.webPort}\r\nsocketport=${this.socketPort}\r\n`);
  }

  get consoleUrl() { return `http://127.0.0.1:${this.webPort}`; }
  get clientUrl() { return `ws://127.0.0.1:${this.socketPort}/`; }

  async start(timeoutMs = 30000) {
    const env = { ...process.env, PROGRAMDATA: this.dataRoot };
    delete env.NOTIFY_SOCKET;
    this.child = spawn(this.exe, [], { cwd: this.programDir, env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout.on('data', (d) => { this.output += d; });
    this.child.stderr.on('data', (d) => { this.output += d; });
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (this.child.exitCode !== null) throw new Error(`server ended early: ${this.output}`);
      if (await httpAnswers(this.webPort)) return;
      await sleep(100);
    }
    throw new Error('web console did not answer in time');
  }

  async stop(timeoutMs = 20000) {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.kill('SIGTERM');
    const result = await Promise.race([ended, sleep(timeoutMs).then(() => null)]);
    if (!result) {
      child.kill('SIGKILL');
      await ended;
      throw new Error('server did not stop on SIGTERM in time');
    }
    if (result.code !== 0) {
      throw new Error(`server ended with ${result.code ?? result.signal} on SIGTERM: ${this.output}`);
    }
  }

  logText() {
    const dir = path.join(this.dataRoot, 'SorvaneServer', 'log');
    if (!fs.existsSync(dir)) return '';
    return fs.readdirSync(dir).sort().map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
  }

  async cleanup() {
    try { await this.stop(); } catch (e) { /* killed already */ }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

module.exports = { ServerProcess, sleep };
