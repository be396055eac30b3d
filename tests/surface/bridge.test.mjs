// The surface page in headless chromium against the real bridge: pair, see
// deck 0's track, press Play and the engine plays it.
// Exits 77 (skipped) when chromium or playwright-core is missing.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import readline from "node:readline";
import { after, before, test } from "node:test";
import { launch, loadPlaywright } from "./SurfaceHarness.mjs";

const playwright = loadPlaywright();
if (!playwright || !process.env.ZEL_BRIDGE_PEER) process.exit(77);

const CODE = "4821";
let host, lines, browser;

// Resolves with the first line the host printed (or prints) that starts with `word`.
const seen = [];
function nextLine(word, timeoutMs = 10000) {
  const earlier = seen.findIndex((line) => line.startsWith(word));
  if (earlier >= 0) return Promise.resolve(seen.splice(earlier, 1)[0]);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${word}" from the host`)), timeoutMs);
    lines.on("line", function listen(line) {
      if (!line.startsWith(word)) return;
      clearTimeout(timer);
      lines.off("line", listen);
      seen.splice(seen.indexOf(line), 1);
      resolve(line);
    });
  });
}

before(async () => {
  host = spawn(process.env.ZEL_BRIDGE_PEER, [CODE], { stdio: ["pipe", "pipe", "inherit"] });
  lines = readline.createInterface({ input: host.stdout });
  lines.on("line", (line) => seen.push(line));
  browser = await launch(playwright, false);
});
after(async () => {
  await browser?.close();
  host?.stdin.end();
});

test("a paired page presses Play and deck 0 plays", async () => {
  const port = Number((await nextLine("port")).split(" ")[1]);
  const page = await browser.newPage({ viewport: { width: 400, height: 900 } });
  await page.goto(`http://127.0.0.1:${port}/?pair=${CODE}`);
  await page.waitForFunction(() => document.getElementById("status").textContent === "linked");
  await page.waitForFunction(() => document.querySelector('.card[data-deck="0"] .title')?.textContent === "Tone");
  const playing = nextLine("playing");
  await page.locator('.card[data-deck="0"] [data-k="Play"]').click();
  assert.equal(await playing, "playing");
  await page.close();
});
