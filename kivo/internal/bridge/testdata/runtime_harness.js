// Runs the bridge script in node against a fake page and a fake host, and prints one line per
// failed expectation, then "done". Usage: node runtime_harness.js <bridge script file> <secret>
"use strict";
const fs = require("fs");
const vm = require("vm");
const script = fs.readFileSync(process.argv[2], "utf8");
const secret = process.argv[3];
let failures = 0;
function expect(ok, what) { if (!ok) { failures++; console.log("FAIL: " + what); } }
function eq(got, want, what) {
  const g = JSON.stringify(got), w = JSON.stringify(want);
  expect(g === w, what + ": got " + g + ", want " + w);
}
const tick = () => new Promise((r) => setTimeout(r, 0));

// ---- A fake page ----
function listeners() {
  const map = {};
  return {
    add(type, fn, opts) { (map[type] = map[type] || []).push({fn, capture: opts === true}); },
    fire(type, ev) { (map[type] || []).slice().forEach((l) => l.fn(ev)); },
  };
}
function makePage(withTransport) {
  const win = listeners(), doc = listeners();
  const posted = [], withFiles = [];
  const appended = [];
  const textNodes = [];
  let selection = null;
  const g = {
    setTimeout, console,
    addEventListener: win.add,
    getComputedStyle: (el) => ({getPropertyValue: (n) => (el.style && el.style[n]) || ""}),
    getSelection: () => ({removeAllRanges() { selection = null; }, addRange(r) { selection = r; }}),
    document: {
      readyState: "loading",
      addEventListener: doc.add,
      head: {appendChild: (el) => appended.push(el)},
      createElement: (tag) => ({tagName: tag.toUpperCase(), textContent: ""}),
      body: {},
      createTreeWalker: () => { let i = -1; return {nextNode: () => textNodes[++i] || null}; },
      createRange: () => ({setStart(n, i) { this.startContainer = n; this.start = i; },
        setEnd(n, i) { this.end = i; }}),
    },
  };
  if (withTransport) {
    g.chrome = {webview: {
      postMessage: (t) => posted.push(t),
      postMessageWithAdditionalObjects: (t, files) => withFiles.push([t, files]),
    }};
  }
  g.window = g;
  const ctx = vm.createContext(g);
  return {ctx, win, doc, posted, withFiles, appended, textNodes, sel: () => selection,
    run: () => vm.runInContext(script, ctx)};
}
const sent = (p, i) => JSON.parse(p.posted[i].slice(secret.length));
function element(tag, style, parent) {
  const attrs = {};
  return {nodeType: 1, tagName: tag, style: style || {}, parentElement: parent || null,
    hasAttribute: (n) => n in attrs, getAttribute: (n) => (n in attrs ? attrs[n] : null),
    set: (n, v) => { attrs[n] = v; }};
}

async function main() {
  // Without a transport nothing is installed.
  const bare = makePage(false);
  bare.run();
  eq(typeof bare.ctx.kivo, "undefined", "kivo without a transport");

  const p = makePage(true);
  p.run();
  const kivo = p.ctx.kivo;
  eq([kivo.platform, kivo.windowId, kivo.version, kivo.locale, kivo.dir],
     ["win32", 7, "0.5.1", "fr", "rtl"], "configuration");
  expect(Object.isFrozen(kivo) && Object.isFrozen(kivo.window), "kivo is frozen");
  expect(Object.keys(p.ctx).includes("kivo") && !Object.keys(p.ctx).includes("__kivo"),
         "kivo is enumerable, __kivo is not");
  eq(kivo.preferences, {accent: null, reduceMotion: false, reduceTransparency: false,
     highContrast: false, textScale: 1}, "default preferences");

  // dom-ready once, at DOMContentLoaded; a second injection installs nothing.
  eq(p.posted.length, 0, "nothing posted while loading");
  p.doc.fire("DOMContentLoaded", {});
  eq(p.posted, [secret + '{"t":"dom-ready"}'], "dom-ready");
  p.run();
  expect(p.ctx.kivo === kivo && p.posted.length === 1, "second injection installs nothing");

  // Calls and replies.
  const receive = p.ctx.__kivo.receive;
  const first = kivo.call("app.Add", 1, "two");
  const c1 = sent(p, 1);
  expect(p.posted[1].startsWith(secret + '{"t":"call","id":1,"k":"'), "call prefix");
  eq([c1.m, c1.a], ["app.Add", [1, "two"]], "call members");
  const key = c1.k;
  receive({t: "reply", id: 1, k: "other", ok: true, v: 99});
  receive([{t: "nonsense"}, {t: "reply", id: 1, k: key, ok: true, v: 3}]);
  eq(await first, 3, "reply resolves");
  const second = kivo.call("app.Fail");
  receive({t: "reply", id: 2, k: key, ok: false, e: "boom"});
  try { await second; expect(false, "failed call resolves"); } catch (e) {
    eq([e.name, e.method, e.message], ["CallError", "app.Fail", "boom"], "CallError");
  }

  // Channels: values before the handler wait, in order, and are acknowledged when handed out.
  const ch = kivo.channel();
  const streaming = kivo.call("app.Stream", ch);
  eq(sent(p, 3).a, [1], "channel serialises as its id");
  receive([{t: "chan", c: 1, k: key, a: 1, p: "a"}, {t: "chan", c: 1, k: key, p: "b"},
           {t: "chan", c: 1, k: "other", p: "x"}]);
  eq(p.posted.length, 4, "no acknowledgement before the value is consumed");
  const got = [];
  ch.onmessage = (v) => got.push(v);
  eq(got, ["a", "b"], "buffered values in order");
  eq(sent(p, 4), {t: "chan-ack", c: 1, k: key, n: 1}, "acknowledgement");
  try { await kivo.call("app.Again", ch); expect(false, "channel reused"); } catch (e) {
    eq(e.message, "kivo: a channel can be passed to one call, before it is closed", "reuse");
  }
  let closedSeen = 0;
  ch.onclose = () => closedSeen++;
  receive({t: "reply", id: 3, k: key, ok: true, v: null});
  await streaming;
  expect(ch.closed && closedSeen === 1, "the reply ends the call's channels");

  // Iteration reads what is buffered after the end marker, then finishes.
  const it = kivo.channel();
  kivo.call("app.Iter", it);
  const id = sent(p, p.posted.length - 1).a[0];
  receive([{t: "chan", c: id, k: key, p: 1}, {t: "chan", c: id, k: key, p: 2},
           {t: "chan", c: id, k: key, end: true}]);
  const values = [];
  for await (const v of it) values.push(v);
  eq(values, [1, 2], "iteration after the end");

  // Page-side close tells the host.
  const pc = kivo.channel();
  kivo.call("app.Close", pc);
  const pcid = sent(p, p.posted.length - 1).a[0];
  pc.close();
  eq(sent(p, p.posted.length - 1), {t: "chan-close", c: pcid, k: key}, "chan-close");

  // Events.
  let threw = "";
  try { kivo.on("x", 5); } catch (e) { threw = e.name === "TypeError" ? e.message : "?"; }
  eq(threw, "listener must be a function", "on refuses non-functions");
  const seen = [];
  const fn = (v) => seen.push(v);
  kivo.on("ping", fn);
  const off = kivo.on("ping", fn);
  kivo.once("ping", (v) => seen.push("once" + v));
  receive({t: "event", n: "ping", p: 1});
  off();
  receive({t: "event", n: "ping", p: 2});
  eq(seen, [1, 1, "once1", 2], "twice, once and unsubscribe");
  let localeCalls = 0;
  kivo.on("kivo:locale", () => localeCalls++);
  receive({t: "event", n: "kivo:locale", p: {locale: "fr", dir: "ltr"}});
  eq([localeCalls, kivo.dir], [0, "rtl"], "same locale is dropped");
  receive({t: "event", n: "kivo:locale", p: {locale: "en-GB", dir: "ltr"}});
  eq([localeCalls, kivo.locale, kivo.dir], [1, "en-GB", "ltr"], "locale change");

  // Style hooks.
  receive({t: "event", n: "kivo:title-bar", p: {height: 32, left: 0, right: 110.4}});
  receive({t: "event", n: "kivo:preferences", p: {accent: "#112233", reduceMotion: true,
    reduceTransparency: false, highContrast: false, textScale: 1.5}});
  eq(p.appended.length, 1, "one style element");
  eq(p.appended[0].textContent, ":root{--kivo-titlebar-height:32px;--kivo-titlebar-inset-left:0px;" +
     "--kivo-titlebar-inset-right:110.4px;--kivo-accent:#112233;--kivo-text-scale:1.5}", "style text");
  expect(Object.isFrozen(kivo.preferences) && kivo.preferences.reduceMotion, "preferences stored");

  // Drag regions.
  const n0 = p.posted.length;
  const bar = element("DIV", {"--app-region": " drag "});
  const button = element("BUTTON", {"--app-region": "drag"}, bar);
  const ev = (target, detail) => ({button: 0, target, detail, preventDefault() { this.prevented = true; }});
  p.win.fire("mousedown", ev(button, 1));
  p.win.fire("mousedown", ev(bar, 1));
  p.win.fire("mousedown", ev(bar, 2));
  eq(p.posted.slice(n0).map((t) => JSON.parse(t.slice(secret.length)).t), ["drag", "dblclick"],
     "drag messages");

  // Escape, unless page code prevented it.
  p.win.fire("keydown", {key: "Escape", isComposing: false, defaultPrevented: true});
  p.win.fire("keydown", {key: "Escape", isComposing: true});
  p.win.fire("keydown", {key: "Escape", isComposing: false, defaultPrevented: false});
  await tick();
  eq(sent(p, p.posted.length - 1), {t: "escape"}, "escape");
  eq(p.posted.length, n0 + 3, "one escape");

  // File drops from outside are posted with the files; drags from inside the page are not.
  const drop = (x) => ({dataTransfer: {types: ["Files"], files: ["f"]}, clientX: x, clientY: 2.6,
    preventDefault() { this.defaultPrevented = true; }});
  p.win.fire("dragstart", {});
  p.win.fire("drop", drop(1));
  p.win.fire("dragend", {});
  const outside = drop(10.4);
  p.win.fire("drop", outside);
  eq(p.withFiles.map(([t, f]) => [t, f]), [[secret + '{"t":"drop","x":10,"y":3}', ["f"]]],
     "one drop with its files");
  expect(outside.defaultPrevented, "a drop of outside files keeps the page");

  // Find in page.
  const para = {tagName: "P", getClientRects: () => [1], scrollIntoView() {}};
  const hidden = {tagName: "P", getClientRects: () => []};
  const script_ = {tagName: "SCRIPT", getClientRects: () => [1]};
  p.textNodes.push({data: "ab xx AB", parentElement: para}, {data: "ab", parentElement: hidden},
                   {data: "ab", parentElement: script_}, {data: "abab", parentElement: para});
  const find = p.ctx.__kivo.find;
  eq(find(""), {matches: 0, active: 0}, "empty text");
  eq(find("ab"), {matches: 4, active: 1}, "new search");
  eq(find("ab", {next: true}), {matches: 4, active: 2}, "step");
  eq(find("ab", {next: true, backward: true}), {matches: 4, active: 1}, "back");
  eq(find("ab", {next: true, backward: true}), {matches: 4, active: 4}, "back wraps");
  eq(find("ab", {next: true, matchCase: true}), {matches: 3, active: 1}, "case mode restarts");
  eq(find("xx", {next: true}), {matches: 1, active: 1}, "other text restarts");
  expect(p.sel() !== null, "the active match is selected");
  p.ctx.__kivo.stopFind();
  expect(p.sel() === null, "stopFind clears the selection");

  console.log(failures ? "failed" : "done");
}
main().catch((e) => { console.log("FAIL: " + (e && e.stack)); });
