// Frame time of the surface page's animation loop: 8 decks, 30 state
// messages a second, the 2D detail path, measured inside the page with
// performance.now() around each display-frame callback.
//   node bench/SurfaceFrameBench.mjs build/release/tests/zel_surface_peer [seconds]
import { launch, loadPlaywright, Peer } from "../tests/surface/SurfaceHarness.mjs";

const [binary, secondsArg] = process.argv.slice(2);
const playwright = loadPlaywright();
if (!playwright || !binary) process.exit(playwright ? 2 : 0);
const seconds = Math.min(60, Number(secondsArg) || 5);

const peer = new Peer(binary);
await peer.send("start 1111", "decks 8", "g bpm 126");
for (let d = 0; d < 8; ++d) {
  await peer.send(`d ${d} state 2 f 4 bpm 126 rate 1 len 14400000 track ${d + 1} cues 15 ct0 10 ct1 20 ct2 30 ct3 40`,
    `title ${d} Deck ${d + 1}`, `wave ${d} ${d + 1} 0 45000 150 28 5 3 2 1`, `wave ${d} ${d + 1} 1 3000 10 28 5 3 2 1`);
}
await peer.send("publish");
const browser = await launch(playwright, false);
const page = await browser.newPage({ viewport: { width: 1280, height: 2400 } });
await page.addInitScript(() => {
  const raf = window.requestAnimationFrame.bind(window);
  window.__frames = [];
  window.requestAnimationFrame = (cb) => raf((t) => {
    const start = performance.now();
    cb(t);
    window.__frames.push(performance.now() - start);
  });
});
await page.goto(peer.url("?pair=1111"));
await page.waitForFunction(() => document.querySelectorAll(".card").length === 8);
await page.evaluate(() => { window.__frames.length = 0; });
const end = Date.now() + seconds * 1000;
for (let frame = 0; Date.now() < end; ++frame) {
  const lines = [];
  for (let d = 0; d < 8; ++d) lines.push(`d ${d} pos ${480000 + frame * 1600}`);
  await peer.send(...lines, "publish");
  await new Promise((r) => setTimeout(r, 33));
}
const times = (await page.evaluate(() => window.__frames)).sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const mean = times.reduce((a, b) => a + b, 0) / Math.max(1, times.length);
console.log(`surface frame, 8 decks, 2D path: ${times.length} frames, mean ${mean.toFixed(2)} ms, ` +
  `p50 ${at(0.5).toFixed(2)} ms, p99 ${at(0.99).toFixed(2)} ms, worst ${at(1).toFixed(2)} ms (aim: under 4 ms)`);
await browser.close();
peer.close();
