// Shared by the surface page tests and its benchmark: the scripted host
// (zel_surface_peer around the real LinkServer) and the system chromium.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import readline from "node:readline";

const require = createRequire(import.meta.url);

export const CHROMIUM = process.env.ZEL_CHROMIUM || "/usr/bin/chromium";

// Null when the browser or the driver is missing, with the reason printed.
export function loadPlaywright() {
  if (!existsSync(CHROMIUM)) {
    console.log(`skipped: no chromium at ${CHROMIUM}`);
    return null;
  }
  try {
    return require("playwright-core");
  } catch (e) {
    console.log("skipped: playwright-core is not installed (scripts/install-deps runs npm ci in tests/)");
    return null;
  }
}

export async function launch(playwright, webgl) {
  const args = ["--no-sandbox", "--disable-gpu-sandbox", "--disable-dev-shm-usage"];
  args.push(...(webgl ? ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"]
    : ["--disable-3d-apis"]));
  return playwright.chromium.launch({ executablePath: CHROMIUM, args: args, headless: true });
}

// One peer process: lines in, "ok" / "port N" / "intent k d v" out.
export class Peer {
  constructor(binary) {
    this.proc = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.intents = [];
    this.waiting = [];
    this.port = 0;
    readline.createInterface({ input: this.proc.stdout }).on("line", (line) => this.onLine(line));
  }
  onLine(line) {
    const parts = line.split(" ");
    if (parts[0] === "intent") {
      this.intents.push({ c: Number(parts[1]), d: Number(parts[2]), v: Number(parts[3]) });
      return;
    }
    if (parts[0] === "port") { this.port = Number(parts[1]); return; }
    const next = this.waiting.shift();
    if (next) next(line);
  }
  send(...lines) {
    return Promise.all(lines.map((line) => new Promise((resolve, reject) => {
      this.waiting.push((answer) => (answer === "ok" ? resolve() : reject(new Error(answer))));
      this.proc.stdin.write(line + "\n");
    })));
  }
  url(query) { return `http://127.0.0.1:${this.port}/${query || ""}`; }
  // Waits (bounded) until n intents have arrived, then takes them.
  async take(n, timeoutMs = 2000) {
    const until = Date.now() + timeoutMs;
    while (this.intents.length < n && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    return this.intents.splice(0, this.intents.length);
  }
  close() { this.proc.stdin.end(); }
}

// One client frame of text, masked as clients must.
function maskedText(text) {
  const payload = Buffer.from(text), mask = Buffer.from([0x5a, 0x1e, 0x2b, 0x3c]);
  const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
    : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 255]);
  return Buffer.concat([head, mask, payload.map((b, k) => b ^ mask[k % 4])]);
}

// A guest on the network: a raw WebSocket from one loopback address that says
// one hello; resolves to the first text reply ("" when closed without one).
export function sayHello(port, from, hello) {
  return new Promise((resolve) => {
    const sock = net.connect({ port: port, host: "127.0.0.1", localAddress: from });
    let buffer = Buffer.alloc(0), upgraded = false, answered = false;
    const done = (text) => {
      if (answered) return;
      answered = true;
      sock.destroy();
      resolve(text);
    };
    sock.setTimeout(5000, () => done("timeout"));
    sock.on("error", () => done(""));
    sock.on("close", () => done(""));
    sock.on("connect", () => sock.write(`GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    sock.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        upgraded = true;
        buffer = buffer.subarray(end + 4);
        sock.write(maskedText(JSON.stringify(hello)));
      }
      const length = buffer.length >= 2 ? buffer[1] & 127 : 0;
      if ((buffer[0] & 15) === 1 && length < 126 && buffer.length >= 2 + length) {
        done(buffer.subarray(2, 2 + length).toString());
      }
    });
  });
}

// Silent connections from one loopback address, open once this resolves.
export function idleSockets(port, from, count) {
  return Promise.all(Array.from({ length: count }, () => new Promise((resolve) => {
    const sock = net.connect({ port: port, host: "127.0.0.1", localAddress: from }, () => resolve(sock));
    sock.on("error", () => resolve(sock));
  })));
}
