// Shared by the surface page tests and its benchmark: the scripted host
// (zel_surface_peer around the real LinkServer) and the system chromium.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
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
