// The surface page in headless chromium against the real Link server.
// Exits 77 (skipped) when chromium or playwright-core is missing.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { availableParallelism } from "node:os";
import { after, before, describe, test } from "node:test";
import { idleSockets, launch, loadPlaywright, Peer, sayHello } from "./SurfaceHarness.mjs";

const playwright = loadPlaywright();
if (!playwright || !process.env.ZEL_SURFACE_PEER) process.exit(77);
const artefacts = process.env.ZEL_ARTEFACTS || "artefacts";
mkdirSync(artefacts, { recursive: true });

const CODE = "4821";
const KEY = "0123456789abcdef0123456789abcdef";
const GRID = 4, SYNC = 8, MASTER = 16, IN_ADJ = 128, SLIP = 512, SLIP_ACTIVE = 1024, REVERSE = 2048,
  HAS_KEY = 16384, JOGGING = 32768, STEMS_AVAIL = 65536, STEMS_ON = 131072;

// A phone: a 390 x 844 touch screen.
const PHONE = { width: 390, height: 844 };
const TOUCH = { hasTouch: true, isMobile: true, deviceScaleFactor: 3 };

let browser;
before(async () => {
  browser = await launch(playwright, true);
});
after(async () => {
  await browser?.close();
});

// The suites share the browser and run side by side, each against a host of
// its own (stopped, restarted and given decks without disturbing the others);
// the tests of a suite run in turn. A suite keeps more than a core busy (the
// page draws every frame in software), so a 2-core machine runs one at a time.
// Registered at the end of the file.
const SIDE_BY_SIDE = Math.max(1, Math.floor(availableParallelism() / 2));
const suites = [];
function hostSuite(name, body) {
  suites.push([name, body]);
}

// A page whose WebSocket constructions are timed and whose last socket can
// be handed hostile frames.
async function openPage(peer, b, query, viewport = { width: 400, height: 900 }, device = {}) {
  const page = await b.newPage({ viewport: viewport, ...device });
  page.peer = peer;
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript(() => {
    const Real = window.WebSocket;
    window.__opens = [];
    window.__closes = [];
    window.__sockets = [];
    window.WebSocket = class extends Real {
      constructor(...args) {
        super(...args);
        window.__opens.push(performance.now());
        window.__sockets.push(this);
        window.__sock = this;
        this.addEventListener("close", () => window.__closes.push(performance.now()));
      }
    };
    // The page's pending timers (its reconnect waits), so a test can wait until
    // every one has had its turn instead of for the longest it could take.
    window.__timers = new Set();
    const setTimer = window.setTimeout, clearTimer = window.clearTimeout;
    window.setTimeout = (callback, ms, ...args) => {
      const id = setTimer(() => {
        window.__timers.delete(id);
        callback(...args);
      }, ms);
      window.__timers.add(id);
      return id;
    };
    window.clearTimeout = (id) => {
      window.__timers.delete(id);
      clearTimer(id);
    };
    // Overview repaints per deck, counted where the page clears the strip.
    window.__overviewPaints = {};
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      const card = this.canvas.parentElement?.classList.contains("overview") && this.canvas.closest(".card");
      if (card) window.__overviewPaints[card.dataset.deck] = (window.__overviewPaints[card.dataset.deck] || 0) + 1;
      return clear.apply(this, args);
    };
  });
  await page.goto(peer.url(query));
  page.errors = errors;
  return page;
}
const linked = (page) => page.waitForFunction(() => document.getElementById("status").textContent === "linked");
const cardCount = (page, n) => page.waitForFunction((k) => document.querySelectorAll(".card").length >= k, n);
const control = (page, deck, key) => page.locator(`.card[data-deck="${deck}"] [data-k="${key}"]`);
// Resolves once no reconnect is pending and no socket is still connecting:
// whatever the page would start on its own has started.
const settled = (page) => page.waitForFunction(() => window.__timers.size === 0 &&
  window.__sockets.every((s) => s.readyState !== WebSocket.CONNECTING), null, { timeout: 10000 });
// Two display frames: the page has drawn at least once since the last change.
const drawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Publishes and waits until the page shows it (the title of deck 0 carries a stamp).
let stamp = 0;
async function show(page, ...lines) {
  const title = `Stamp ${++stamp}`;
  await page.peer.send(...lines, `title 0 ${title}`, "publish");
  await page.waitForFunction((t) => document.querySelector('.card[data-deck="0"] .title')?.textContent === t,
    title);
}

async function hold(locator) {
  await locator.hover();
  await locator.page().mouse.down();
  await locator.page().mouse.up();
}

hostSuite("controls", (peer) => {
  let page;
  before(async () => {
    await peer.send("decks 3",
      `d 0 state 1 f ${GRID | SYNC | IN_ADJ | SLIP | REVERSE | HAS_KEY | STEMS_AVAIL | STEMS_ON} ks 6 sg1 0.2 track 7`,
      `d 1 state 2 f ${GRID | MASTER | HAS_KEY} ks -6 track 8`,
      "d 2 state 0 f 0",
      "g bj 12", "g fxv 1", "g fxs 1", "g fxa 1", "g fxt 2");
    page = await openPage(peer, browser, `?pair=${CODE}`);
    await linked(page);
    await show(page);
    peer.intents.length = 0;
  });
  after(() => page.close());

  // [deck, control, gesture, intents as [c, d, v]]
  const table = [
    [0, "Play", "click", [[3, 0, 0]]],
    [1, "Play", "click", [[4, 1, 0]]],
    [0, "Cue", "hold", [[22, 0, 0], [23, 0, 0]]],
    [0, "Sync", "click", [[15, 0, 0]]],
    [1, "Sync", "click", [[15, 1, 1]]],
    [0, "Mst", "click", [[16, 0, 0]]],
    [1, "Mst", "click", [[16, -1, 0]]],
    [0, "SLIP", "click", [[44, 0, 0]]],
    [1, "SLIP", "click", [[44, 1, 1]]],
    [0, "REV", "click", [[46, 0, 0]]],
    [1, "REV", "click", [[46, 1, 1]]],
    [0, "SLIP REV", "hold", [[47, 0, 1], [47, 0, 0]]],
    [0, "KEY+", "click", [[48, 0, 6]]],
    [0, "KEY−", "click", [[48, 0, 5]]],
    [0, "KEY", "click", [[48, 0, 0]]],
    [1, "KEY−", "click", [[48, 1, -6]]],
    [1, "KEY+", "click", [[48, 1, -5]]],
    [0, "KEY SYNC", "click", [[49, 0, 0]]],
    [0, "STEMS", "click", [[56, 0, 0]]],
    [0, "DRUM", "click", [[52, 0, 0]]],
    [0, "BASS", "click", [[53, 0, 1]]],
    [0, "VOX", "click", [[54, 0, 0]]],
    [0, "OTHER", "click", [[55, 0, 0]]],
    [0, "IN", "click", [[36, 0, 0]]],
    [0, "OUT", "click", [[37, 0, 0]]],
    [0, "−", "click", [[43, 0, -0.5]]],
    [0, "+", "click", [[43, 0, 0.5]]],
    [0, "4", "click", [[39, 0, 4]]],
    [0, "8", "click", [[39, 0, 8]]],
    [0, "RELOOP", "click", [[38, 0, 0]]],
    [0, "−1", "click", [[42, 0, -1]]],
    [0, "+1", "click", [[42, 0, 1]]],
    [0, "−16", "click", [[42, 0, -12]]],
    [0, "+16", "click", [[42, 0, 12]]],
    [1, "pad C", "hold", [[19, 1, 2], [45, 1, 2]]],
    [2, "Play", "disabled", []],
    [2, "STEMS", "disabled", []],
    [1, "DRUM", "disabled", []],
    [1, "−", "disabled", []],
  ];
  test("each control sends its command", async () => {
    for (const [deck, key, gesture, listed] of table) {
      let expected = listed;
      const target = key.startsWith("pad ")
        ? page.locator(`.card[data-deck="${deck}"] .pad`).nth("ABCDEFGH".indexOf(key.slice(4)))
        : control(page, deck, key);
      if (gesture === "click") await target.click();
      if (gesture === "hold") await hold(target);
      if (gesture === "disabled") {
        assert.equal(await target.isDisabled(), true, `${key} on deck ${deck} is disabled`);
        await target.click({ force: true });
        await control(page, 0, "−1").click();  // the next intent must be this one
        expected = [[42, 0, -1]];
      }
      const got = (await peer.take(expected.length)).map((i) => [i.c, i.d, i.v]);
      assert.deepEqual(got, expected, `${key} on deck ${deck}`);
    }
  });
  test("labels follow the state", async () => {
    assert.equal(await control(page, 0, "KEY").textContent(), "KEY+6");
    assert.equal(await control(page, 1, "KEY").textContent(), "KEY-6");
    assert.equal(await control(page, 0, "+16").textContent(), "+16");
    assert.equal(await control(page, 1, "Play").textContent(), "Pause");
    assert.equal(await page.textContent(".card[data-deck='2'] .title"), "— empty —");
  });
  test("a beat jump of 0 jumps 16", async () => {
    await show(page, "g bj 0");
    await control(page, 0, "+16").click();
    assert.deepEqual((await peer.take(1)).map((i) => [i.c, i.d, i.v]), [[42, 0, 16]]);
  });
  test("FX dialog sends only while available, toggle only with a destination", async () => {
    await show(page, "g fxs 1", "g fxa 1");
    assert.equal(await page.textContent("#fxbtn"), "FX D2 · ON");
    await page.click("#fxbtn");
    await page.selectOption("#fxdest", "-1");
    await page.selectOption("#fxtype", "8");
    await page.selectOption("#fxroute", "1");
    await page.click("#fxtoggle");
    await page.click("#fxkill");
    const got = (await peer.take(5)).map((i) => [i.c, i.d, i.v]);
    assert.deepEqual(got, [[60, -1, -1], [31, -1, 8], [27, -1, 1], [61, -1, -2], [32, -1, 0]]);
    await page.click("#fxclose");

    await show(page, "g fxs -2", "g fxa -2");
    assert.equal(await page.textContent("#fxbtn"), "FX — · OFF");
    assert.equal(await page.isDisabled("#fxtoggle"), true);
    await show(page, "g fxv 0");
    assert.equal(await page.textContent("#fxbtn"), "FX — · N/A");
    assert.equal(await page.isDisabled("#fxkill"), true);
    await control(page, 0, "−1").click();
    assert.deepEqual((await peer.take(1)).map((i) => [i.c, i.d, i.v]), [[42, 0, -1]]);
    await peer.send("g fxv 1");
  });
  test("titles are text, never markup", async () => {
    const title = 'Bad <img src=x onerror="window.__ran=1"> \u2028 line \u{1F3A7}';
    await peer.send(`title 1 ${title}`);
    await show(page);
    assert.equal(await page.textContent(".card[data-deck='1'] .title"), title);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator(".card img").count(), 0);
  });
});

hostSuite("pairing", (peer) => {
  test("a pairing link pairs; a wrong code clears the stored code", async () => {
    const good = await openPage(peer, browser, `?pair=%20${CODE}%20`);
    await linked(good);
    assert.equal(await good.evaluate(() => sessionStorage.getItem("zel.pair")), CODE);
    await good.close();

    const bad = await openPage(peer, browser, "?pair=0000");
    await bad.waitForFunction(() => document.getElementById("err").textContent === "Wrong code.");
    assert.equal(await bad.evaluate(() => sessionStorage.getItem("zel.pair")), null);
    assert.equal(await bad.isVisible("#gate"), true);
    await bad.fill("#code", CODE);
    await bad.press("#code", "Enter");
    await linked(bad);
    await bad.close();
  });
  test("a QR link pairs by its key every time, past wrong codes from 20 addresses and idle sockets", async () => {
    for (let k = 1; k <= 20; ++k) {
      const reply = await sayHello(peer.port, `127.0.1.${k}`, { t: "hello", pair: "1111" });
      assert.ok(reply.startsWith('{"t":"denied"'), `guess from 127.0.1.${k}: ${reply}`);
    }
    const idle = [];
    for (let a = 1; a <= 4; ++a) idle.push(...(await idleSockets(peer.port, `127.0.4.${a}`, 8)));
    try {
      for (let k = 0; k < 5; ++k) {
        const page = await openPage(peer, browser, `?pair=${CODE}#key=${KEY}`, PHONE, TOUCH);
        await linked(page);
        assert.equal(await page.evaluate(() => location.search + location.hash), "", "the address keeps no pairing part");
        const stored = await page.evaluate(() => JSON.stringify({ ...sessionStorage }) + JSON.stringify({ ...localStorage }));
        assert.ok(!stored.includes(KEY), "the key is never stored");
        await page.close();
      }
      const typed = await openPage(peer, browser, "", PHONE, TOUCH);
      await typed.fill("#code", CODE);
      await typed.press("#code", "Enter");
      await typed.waitForFunction(() => /^Locked for \d+ s: too many wrong codes\.$/.test(document.getElementById("err").textContent));
      await typed.close();
    } finally {
      idle.forEach((sock) => sock.destroy());
    }
    await peer.send(`start ${CODE} ${KEY}0`);  // a new key ends the lock
  });
  test("a stale link says it expired, leaves the address and the new code pairs at once", async () => {
    await peer.send(`start ${CODE} ${KEY}`);
    const page = await openPage(peer, browser, `?pair=${CODE}#key=${KEY}`, PHONE, TOUCH);
    await linked(page);
    await peer.send(`start 5930 ${KEY.replace("0", "9")}`);  // New code on the host
    const expired = () => page.waitForFunction(() =>
      document.getElementById("err").textContent === "This link has expired: scan the new code.");
    await expired();
    assert.equal(await page.textContent("#status"), "not paired");
    assert.equal(await page.inputValue("#code"), "", "the old code leaves the field");
    await page.close();

    const stale = await openPage(peer, browser, `?pair=${CODE}#key=${KEY}`, PHONE, TOUCH);
    await stale.waitForFunction(() =>
      document.getElementById("err").textContent === "This link has expired: scan the new code.");
    for (let k = 0; k < 4; ++k) {
      await stale.reload();
      assert.equal(await stale.evaluate(() => location.search + location.hash), "");
      assert.equal(await stale.textContent("#err"), "");
    }
    await stale.fill("#code", "5930");
    await stale.press("#code", "Enter");
    await linked(stale);
    await stale.close();
    await peer.send(`start ${CODE} ${KEY}`);
  });
  test("a stopped host is retried after 0.5, 1 and 2 s and pairs again", async () => {
    const page = await openPage(peer, browser, `?pair=${CODE}`);
    await linked(page);
    await peer.send("stop");
    await page.waitForFunction(() => window.__opens.length >= 3, null, { timeout: 5000 });
    assert.equal(await page.textContent("#status"), "reconnecting");
    await peer.send(`start ${CODE} ${KEY}`);
    await linked(page);
    const [opens, closes] = await page.evaluate(() => [window.__opens, window.__closes]);
    const gaps = opens.slice(1).map((t, k) => t - opens[k]);
    gaps[0] = opens[1] - closes[0];
    assert.ok(gaps[0] >= 450 && gaps[0] < 800, `first wait ${gaps[0]} ms`);
    assert.ok(gaps[1] >= 950 && gaps[1] < 1400, `second wait ${gaps[1]} ms`);
    assert.ok(gaps[2] >= 1950 && gaps[2] < 2400, `third wait ${gaps[2]} ms`);
    await page.close();
  });
});

// Colour of one device pixel of an element, read back from a screenshot.
async function pixel(page, selector, fx, fy) {
  const png = await page.locator(selector).screenshot();
  return page.evaluate(async ([data, x, y]) => {
    const img = new Image();
    img.src = "data:image/png;base64," + data;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width; c.height = img.height;
    const ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    return Array.from(ctx.getImageData(Math.floor(x * img.width), Math.floor(y * img.height), 1, 1).data.slice(0, 3));
  }, [png.toString("base64"), fx, fy]);
}
const isRed = ([r, g, b]) => r > 150 && g < 80 && b < 80;
const isBlank = ([r, g, b]) => r < 40 && g < 40 && b < 40;

hostSuite("waveforms", (peer) => {
  test("frames are checked and drawn only for the track the state names", async () => {
    await peer.send("decks 2", "d 0 state 1 f 0 track 0 rate 1 pos 480000", "d 1 state 1 f 0 track 0 pos 480000");
    // Deck 1's frames come before the state that names their track.
    await peer.send("wave 1 31 0 3000 150 31 7 0 0", "wave 1 31 1 3000 150 31 7 0 0");
    const page = await openPage(peer, browser, `?pair=${CODE}`);
    await linked(page);
    await show(page);
    assert.ok(isBlank(await pixel(page, ".card[data-deck='1'] .overview", 0.5, 0.5)));
    await show(page, "d 1 track 31");
    assert.ok(isRed(await pixel(page, ".card[data-deck='1'] .overview", 0.5, 0.5)));
    assert.ok(isRed(await pixel(page, ".card[data-deck='1'] .detail", 0.75, 0.5)));
    assert.equal(await page.getAttribute(".card[data-deck='1']", "data-path"), "webgl2");

    // Hostile frames: deck 64, short, over-long count; deck 63 is taken quietly.
    await page.evaluate(() => {
      const frame = (deck, track, count, kind, carried) => {
        const b = new ArrayBuffer(20 + 4 * carried), v = new DataView(b);
        v.setInt32(0, deck, true); v.setInt32(4, track, true); v.setInt32(8, count, true);
        v.setInt32(12, kind, true); v.setFloat32(16, 150, true);
        new Uint8Array(b, 20).fill(0x03);
        return b;
      };
      for (const f of [frame(64, 31, 10, 1, 10), frame(1, 31, 11, 1, 10), frame(1, 31, 0, 1, 0), frame(1, 31, 5, 2, 5),
        frame(-1, 31, 5, 1, 5), frame(63, 31, 10, 1, 10), new ArrayBuffer(19)]) {
        window.__sock.dispatchEvent(new MessageEvent("message", { data: f }));
      }
    });
    assert.ok(isRed(await pixel(page, ".card[data-deck='1'] .overview", 0.5, 0.5)), "deck 1 keeps its frame");
    assert.deepEqual(page.errors, []);
    await page.close();
  });
  test("the overview repaints only on change", async () => {
    const page = await openPage(peer, browser, `?pair=${CODE}`);
    await linked(page);
    await show(page, "d 1 track 31");
    const count = () => page.evaluate(() => window.__overviewPaints?.[1]);
    const before = await count();
    await show(page, "d 1 pos 960000");
    assert.equal(await count(), before, "position changes do not repaint");
    await show(page, "d 1 cues 1 ct0 2.5");
    assert.equal(await count(), before + 1, "a hot cue repaints");
    await page.setViewportSize({ width: 420, height: 900 });
    await page.waitForFunction((n) => window.__overviewPaints[1] > n, before + 1);
    await page.close();
  });
  test("pinch stops at 32 s and a repeated host span does not undo it", async () => {
    const page = await openPage(peer, browser, `?pair=${CODE}`);
    await linked(page);
    await show(page, "d 1 za 8");
    const zoom = ".card[data-deck='1'] .zoom";
    assert.equal(await page.textContent(zoom), "8 s");
    await page.evaluate(() => {
      const area = document.querySelectorAll(".detail")[1], r = area.getBoundingClientRect();
      const ev = (type, id, x) => area.dispatchEvent(new PointerEvent(type, { pointerId: id, pointerType: "mouse",
        clientX: r.left + x, clientY: r.top + 10, bubbles: true }));
      ev("pointerdown", 1, 100); ev("pointerdown", 2, 300);
      ev("pointermove", 2, 140);  // 8 s x 200 / 40 = 40 s
      ev("pointerup", 2, 140); ev("pointerup", 1, 100);
    });
    assert.equal(await page.textContent(zoom), "32 s");
    await show(page, "d 1 za 8 pos 1000000");
    assert.equal(await page.textContent(zoom), "32 s");
    await show(page, "d 1 za 0.5");
    assert.equal(await page.textContent(zoom), "32 s");
    await show(page, "d 1 za 4");
    assert.equal(await page.textContent(zoom), "4 s");
    await page.close();
  });
  test("a jogging deck holds, a playing one moves", async () => {
    const page = await openPage(peer, browser, `?pair=${CODE}`);
    await linked(page);
    await show(page, `d 0 state 2 f ${GRID | JOGGING} bpm 120 len 4800000 pos 480000`,
      `d 1 state 2 f ${GRID | REVERSE | SLIP | SLIP_ACTIVE} bpm 120 len 4800000 pos 480000 ss 10`);
    const heads = () => page.evaluate(() =>
      Array.from(document.querySelectorAll(".ophead")).map((e) => parseFloat(e.style.left)));
    // The heads move on display frames: the first reading after this state's own.
    await drawn(page);
    const first = await heads();
    await page.waitForTimeout(400);
    const later = await heads();
    assert.equal(later[0], first[0], "jogging holds");
    assert.ok(later[1] < first[1], "reverse runs backward");
    assert.equal(await page.locator(".card[data-deck='1'] .oghost").isVisible(), true);
    await page.close();
  });
});

const live = (page) => page.evaluate(() => window.__sockets.filter((s) => s.readyState <= 1).length);

hostSuite("pairing from a phone", (peer) => {
  test("a first visit shows the gate without an error and connects once a code is given", async () => {
    const page = await openPage(peer, browser, "", PHONE, TOUCH);
    await settled(page);
    assert.equal(await page.textContent("#err"), "");
    assert.equal(await page.evaluate(() => window.__opens.length), 0, "no socket without a code");
    assert.equal(await page.isVisible("#gate"), true);
    await page.getByLabel("Pairing code").fill(CODE);
    await page.click("#join");
    await linked(page);
    assert.equal(await live(page), 1);
    await page.close();
  });
  test("Join during a pending reconnect keeps one socket", async () => {
    const page = await openPage(peer, browser, `?pair=${CODE}`, PHONE, TOUCH);
    await linked(page);
    await peer.send("stop");
    await page.waitForFunction(() => document.getElementById("status").textContent === "reconnecting");
    await page.evaluate(() => { document.getElementById("code").value = "4821"; });
    await page.evaluate(() => document.getElementById("join").click());
    await page.evaluate(() => document.getElementById("join").click());
    await peer.send(`start ${CODE} ${KEY}`);
    await linked(page);
    // Every reconnect chain left running has opened its socket once this resolves.
    await settled(page);
    assert.equal(await live(page), 1);
    assert.equal(await page.textContent("#status"), "linked");
    await page.close();
  });
  test("the gate names its field, announces, lets the page zoom and keeps focus to itself", async () => {
    const page = await openPage(peer, browser, "", PHONE, TOUCH);
    assert.equal(await page.getByLabel("Pairing code").count(), 1);
    assert.equal(await page.getAttribute("#err", "role"), "alert");
    assert.equal(await page.getAttribute("#status", "aria-live"), "polite");
    const viewport = await page.getAttribute("meta[name=viewport]", "content");
    assert.ok(!/user-scalable\s*=\s*no|maximum-scale/.test(viewport), viewport);
    await page.focus("#code");
    for (let k = 0; k < 6; ++k) {
      await page.keyboard.press("Tab");
      const inside = await page.evaluate(() => !!document.activeElement?.closest("header, #decks"));
      assert.equal(inside, false, `Tab ${k + 1} reached a control behind the gate`);
    }
    await page.close();
  });
});

// Touch through the browser's own input pipeline, as a finger would.
async function finger(page) {
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, x, y) => cdp.send("Input.dispatchTouchEvent",
    { type: type, touchPoints: type === "touchEnd" ? [] : [{ x: x, y: y, id: 1 }] });
  return { touch: touch };
}

hostSuite("a phone in the hand", (peer) => {
  let page;
  before(async () => {
    await peer.send("decks 4", `d 0 state 3 f ${GRID | SYNC | HAS_KEY} bpm 124 rate 1 pos 480000 len 9600000 track 7`,
      `d 1 state 2 f ${GRID | MASTER | HAS_KEY} bpm 124 rate 1 pos 480000 len 9600000 track 9`,
      "d 2 state 0 f 0", "d 3 state 1 f 0", "g bj 16", "g fxv 1", "g fxs 1", "g fxa -2", "g fxt 2",
      "wave 0 7 0 30000 150 28 7 3 1 1", "wave 0 7 1 3000 15 28 6 4 2 1");
    page = await openPage(peer, browser, `?pair=${CODE}`, PHONE, TOUCH);
    await linked(page);
    await show(page);
    peer.intents.length = 0;
  });
  after(() => page.close());

  test("a held control keeps a rolling finger and the page does not scroll", async () => {
    // [control, press, release]
    const table = [
      ["pad C", [19, 0, 2], [45, 0, 2]],
      ["Cue", [22, 0, 0], [23, 0, 0]],
      ["SLIP REV", [47, 0, 1], [47, 0, 0]],
    ];
    const { touch } = await finger(page);
    for (const [key, press, release] of table) {
      const target = key.startsWith("pad ")
        ? page.locator('.card[data-deck="0"] .pad').nth("ABCDEFGH".indexOf(key.slice(4)))
        : control(page, 0, key);
      await target.scrollIntoViewIfNeeded();
      const box = await target.boundingBox();
      const x = box.x + box.width / 2, y = box.y + box.height / 2;
      const scrolled = await page.evaluate(() => window.scrollY);
      await touch("touchStart", x, y);
      for (let dy = 4; dy <= 24; dy += 4) await touch("touchMove", x + dy / 2, y + dy);
      await page.waitForTimeout(300);
      const during = (await peer.take(1, 1000)).map((i) => [i.c, i.d, i.v]);
      assert.deepEqual(during, [press], `${key}: only the press while the finger is down`);
      assert.equal(await page.evaluate(() => window.scrollY), scrolled, `${key}: the page stays put`);
      await touch("touchEnd");
      const after = (await peer.take(1)).map((i) => [i.c, i.d, i.v]);
      assert.deepEqual(after, [release], `${key}: the release when the finger lifts`);
    }
  });

  test("a lost WebGL context draws in 2D and comes back when restored", async () => {
    const detail = ".card[data-deck='0'] .detail";
    await page.waitForFunction(() => document.querySelector(".card[data-deck='0']").dataset.path === "webgl2");
    await page.evaluate(() => {
      const gl = document.querySelector(".card[data-deck='0'] .detail canvas").getContext("webgl2");
      window.__lose = gl.getExtension("WEBGL_lose_context");
      window.__lose.loseContext();
    });
    await page.waitForFunction(() => document.querySelector(".card[data-deck='0']").dataset.path === "2d");
    await drawn(page);
    assert.ok(!isBlank(await pixel(page, detail, 0.75, 0.5)), "drawn while the context is gone");
    await page.evaluate(() => window.__lose.restoreContext());
    await page.waitForFunction(() => document.querySelector(".card[data-deck='0']").dataset.path === "webgl2");
    await drawn(page);
    assert.ok(!isBlank(await pixel(page, detail, 0.75, 0.5)), "drawn again through WebGL");
    assert.deepEqual(page.errors, []);
  });

  test("every text reads at 4.5:1 or better", async () => {
    await page.addStyleTag({ content: "*, *::before { animation: none !important; }" });
    await page.click("#fxbtn");
    const poor = await page.evaluate(() => {
      const rgba = (text) => (text.match(/[\d.]+/g) || []).map(Number);
      const lum = ([r, g, b]) => [r, g, b].map((v) => {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      }).reduce((sum, v, k) => sum + v * [0.2126, 0.7152, 0.0722][k], 0);
      const over = (top, below, alpha) => top.map((v, k) => v * alpha + below[k] * (1 - alpha));
      const background = (e) => {
        const layers = [];
        for (let n = e; n && n.nodeType === 1; n = n.parentElement) {
          const c = rgba(getComputedStyle(n).backgroundColor);
          if (c.length === 4 && c[3] === 0) continue;
          layers.push(c);
          if (c.length === 3 || c[3] === 1) break;
        }
        let colour = [11, 13, 16];
        for (const c of layers.reverse()) colour = over(c.slice(0, 3), colour, c.length === 4 ? c[3] : 1);
        return colour;
      };
      const opacity = (e) => {
        let o = 1;
        for (let n = e; n && n.nodeType === 1; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
        return o;
      };
      const found = [];
      for (const e of document.querySelectorAll("body *")) {
        const own = Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
        if (!(own || e.tagName === "SELECT") || e.closest("#gate.hidden") || !e.getClientRects().length) continue;
        const style = getComputedStyle(e);
        if (style.visibility === "hidden" || e.classList.contains("sr")) continue;
        const bg = background(e), fg = over(rgba(style.color).slice(0, 3), bg, opacity(e));
        const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
        const ratio = (a + 0.05) / (b + 0.05);
        if (ratio < 4.5) found.push(`${e.tagName}.${e.className} "${e.textContent.trim().slice(0, 20)}" ${ratio.toFixed(2)}`);
      }
      return found;
    });
    await page.click("#fxclose");
    assert.deepEqual(poor, []);
  });

  test("controls are at least 44 x 44 px", async () => {
    const small = await page.evaluate(() => Array.from(document.querySelectorAll(".card .b, .card .pad, header .hb"))
      .filter((e) => e.getClientRects().length)
      .map((e) => [e.textContent, e.getBoundingClientRect()])
      .filter(([, r]) => r.width < 44 || r.height < 44)
      .map(([t, r]) => `${t} ${r.width}x${r.height}`));
    assert.deepEqual(small, []);
  });

  test("the one-deck view fits 320, 390 and 430 px phones", async () => {
    await peer.send("g fxs 1", "g fxa 1");
    await show(page);
    if (!(await page.evaluate(() => document.body.classList.contains("one")))) await page.click("#one");
    for (const width of [320, 390, 430]) {
      await page.setViewportSize({ width: width, height: 844 });
      await drawn(page);
      const fit = await page.evaluate(() => {
        const focus = document.querySelector(".card.focus"), strip = document.querySelector(".card.strip");
        const rows = focus.querySelectorAll(".ctl .row");
        const jump = rows[rows.length - 1].getBoundingClientRect();
        const fx = document.getElementById("fxbtn").getBoundingClientRect();
        const zoom = strip.querySelector(".zoom").getBoundingClientRect();
        const badge = strip.querySelector(".fxb").getBoundingClientRect();
        const overlap = zoom.right > badge.left && badge.right > zoom.left && zoom.bottom > badge.top &&
          badge.bottom > zoom.top;
        return { jumpBottom: jump.bottom, height: innerHeight, fxHeight: fx.height, overlap: overlap,
          badgeShown: badge.width > 0, detail: focus.querySelector(".detail").getBoundingClientRect().height };
      });
      await page.screenshot({ path: `${artefacts}/surface-one-deck-${width}.png` });
      assert.ok(fit.jumpBottom <= fit.height, `${width} px: the beat jumps end at ${fit.jumpBottom} of ${fit.height}`);
      assert.ok(fit.fxHeight < 50, `${width} px: the FX button is ${fit.fxHeight} px high`);
      assert.ok(fit.badgeShown && !fit.overlap, `${width} px: zoom label and FX badge apart`);
      assert.ok(fit.detail >= 120, `${width} px: the waveform is ${fit.detail} px high`);
    }
    await page.click("#one");
    await page.setViewportSize(PHONE);
  });

  test("buttons have names of their own and a row that slides shows it", async () => {
    await page.click("#one");
    await page.setViewportSize({ width: 320, height: 844 });
    await drawn(page);  // the rows are marked on the resize event
    const names = await page.evaluate(() => Array.from(document.querySelectorAll("header button"))
      .filter((b) => b.getClientRects().length).map((b) => [b.textContent, b.getAttribute("aria-label") || b.textContent]));
    assert.equal(new Set(names.map(([t]) => t)).size, names.length, `header labels ${JSON.stringify(names)}`);
    assert.equal(new Set(names.map(([, n]) => n)).size, names.length, `header names ${JSON.stringify(names)}`);
    for (const name of ["Move loop point back", "Move loop point forward", "4-beat loop", "8-beat loop"]) {
      assert.equal(await page.locator(".card.focus").getByRole("button", { name: name, exact: true }).count(), 1, name);
    }
    const rows = () => page.evaluate(() => Array.from(document.querySelectorAll(".card.focus .ctl .row")).map((r) => ({
      cut: r.scrollWidth > r.clientWidth + 1, more: r.classList.contains("more"),
      mask: getComputedStyle(r).webkitMaskImage || getComputedStyle(r).maskImage })));
    const before = await rows();
    assert.ok(before.some((r) => r.cut), "some row is wider than a 320 px phone");
    for (const r of before) {
      assert.equal(r.more, r.cut, JSON.stringify(before));
      if (r.cut) assert.notEqual(r.mask, "none");
    }
    for (const key of ["SLIP REV", "RELOOP"]) {
      const target = page.locator(`.card.focus [data-k="${key}"]`);
      await target.evaluate((b) => { b.parentElement.scrollLeft = b.parentElement.scrollWidth; });
      await page.waitForFunction((k) => !document.querySelector(`.card.focus [data-k="${k}"]`).parentElement
        .classList.contains("more"), key);
      const [box, row] = await target.evaluate((b) => [b.getBoundingClientRect().right, b.parentElement.getBoundingClientRect().right]);
      assert.ok(box <= row + 1, `${key} is whole once its row slid`);
    }
    await page.click("#one");
    await page.setViewportSize(PHONE);
  });
});

hostSuite("screenshots", (peer) => {
  test("two decks in both detail paths", async () => {
    await peer.send("decks 2",
      `d 0 state 2 f ${GRID | SYNC | MASTER | HAS_KEY} bpm 124 rate 1 pos 480000 len 9600000 track 7 cues 5 ` +
        "ct0 8 ct2 40 mc 432000 za 8",
      `d 1 state 1 f ${GRID | SYNC} bpm 128 rate 1 pos 1000000 len 9600000 track 9 cues 2 ct1 22`,
      "title 1 Second Track", "g bpm 124",
      "wave 0 7 0 30000 150 28 7 3 1 1", "wave 0 7 1 3000 15 28 6 4 2 1",
      "wave 1 9 0 30000 150 26 1 3 7 1", "wave 1 9 1 3000 15 26 1 3 7 1");
    const flat = await launch(playwright, false);
    try {
      for (const [b, name] of [[browser, "webgl2"], [flat, "2d"]]) {
        const page = await openPage(peer, b, `?pair=${CODE}`);
        await linked(page);
        await show(page);
        await peer.send("title 0 Opening Track", "publish");
        await page.waitForFunction(() => document.querySelector(".title").textContent === "Opening Track");
        await drawn(page);
        assert.equal(await page.getAttribute(".card[data-deck='0']", "data-path"), name);
        assert.ok(!isBlank(await pixel(page, ".card[data-deck='0'] .detail", 0.75, 0.5)), `${name} detail drawn`);
        await page.screenshot({ path: `${artefacts}/surface-two-decks-${name}.png` });
        await page.close();
      }
    } finally {
      await flat.close();
    }
  });
});

describe("surface page", { concurrency: SIDE_BY_SIDE }, () => {
  for (const [name, body] of suites) {
    describe(name, { concurrency: false }, () => {
      const peer = new Peer(process.env.ZEL_SURFACE_PEER);
      before(() => peer.send(`start ${CODE} ${KEY}`));
      after(() => peer.close());
      body(peer);
    });
  }
});
