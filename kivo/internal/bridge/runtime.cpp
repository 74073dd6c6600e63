// The page runtime: the script every page of a window runs first. It is the page's end of the
// bridge: it posts calls and control messages to the host, receives the host's batches through
// __kivo.receive, offers page code window.kivo, applies the host's title-bar and preference
// pushes as CSS custom properties, turns presses on drag regions, Escape and file drops into
// host messages, and offers find in page. It reads its configuration only through the
// parameter __KIVO_CONFIG__ of the function the bridge script wraps around it.
#include "kivo/internal/bridge/script.h"

namespace kivo::bridge {

const std::string_view kRuntime = R"kivojs("use strict";
if (window.__kivo) return;
var cfg = __KIVO_CONFIG__ || {};
var post = null, postFiles = null;
var wk = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
if (wk) {
  post = function (t) { wk.postMessage(t); };
} else if (window.chrome && window.chrome.webview) {
  var wv = window.chrome.webview;
  post = function (t) { wv.postMessage(t); };
  if (typeof wv.postMessageWithAdditionalObjects === "function") {
    postFiles = function (t, files) { wv.postMessageWithAdditionalObjects(t, files); };
  }
}
if (!post) return;
var secret = String(cfg.secret || "");
function send(o) { post(secret + JSON.stringify(o)); }
function trySend(o) { try { send(o); } catch (e) {} }
function rethrow(e) { setTimeout(function () { throw e; }, 0); }

var key = Math.random().toString(36).slice(2) + Date.now().toString(36);
var lastCall = 0, lastChan = 0;
var pending = new Map();
var chans = new Map();
var recs = new WeakMap();
var subs = new Map();
var prefs = Object.freeze({accent: null, reduceMotion: false, reduceTransparency: false,
  highContrast: false, textScale: 1});
var locale = typeof cfg.locale === "string" && cfg.locale ? cfg.locale : "en";
var dir = cfg.dir === "rtl" ? "rtl" : "ltr";

// ---- Channels ----
function ack(rec, it) { if (it.ask) trySend({t: "chan-ack", c: rec.id, k: key, n: it.seq}); }
function handOut(rec, it) {
  ack(rec, it);
  try { rec.onmessage.call(rec.obj, it.v); } catch (e) { rethrow(e); }
}
function push(rec, v, ask) {
  if (rec.closed) return;
  var it = {v: v, seq: ++rec.count, ask: ask};
  if (typeof rec.onmessage === "function") { handOut(rec, it); return; }
  if (rec.waiters.length) { ack(rec, it); rec.waiters.shift()({value: v, done: false}); return; }
  rec.buf.push(it);
}
function end(rec) {
  if (rec.closed) return;
  rec.closed = true;
  if (rec.id && chans.get(rec.id) === rec) chans.delete(rec.id);
  if (!rec.buf.length) {
    var ws = rec.waiters; rec.waiters = [];
    ws.forEach(function (w) { w({value: undefined, done: true}); });
  }
  if (typeof rec.onclose === "function") {
    try { rec.onclose.call(rec.obj); } catch (e) { rethrow(e); }
  }
}
function closeByPage(rec) {
  if (rec.closed) return;
  rec.buf = [];
  if (rec.id) trySend({t: "chan-close", c: rec.id, k: key});
  end(rec);
}
function next(rec) {
  if (rec.buf.length) {
    var it = rec.buf.shift(); ack(rec, it);
    return Promise.resolve({value: it.v, done: false});
  }
  if (rec.closed) return Promise.resolve({value: undefined, done: true});
  return new Promise(function (res) { rec.waiters.push(res); });
}
function channel(handler) {
  var rec = {id: 0, closed: false, buf: [], waiters: [], count: 0, onmessage: null, onclose: null};
  var obj = {};
  Object.defineProperties(obj, {
    onmessage: {enumerable: true, get: function () { return rec.onmessage; }, set: function (fn) {
      rec.onmessage = fn;
      while (rec.buf.length && typeof rec.onmessage === "function") handOut(rec, rec.buf.shift());
    }},
    onclose: {enumerable: true, get: function () { return rec.onclose; },
      set: function (fn) { rec.onclose = fn; }},
    closed: {enumerable: true, get: function () { return rec.closed; }},
    close: {value: function () { closeByPage(rec); }},
    next: {value: function () { return next(rec); }},
    "return": {value: function () {
      closeByPage(rec); return Promise.resolve({value: undefined, done: true});
    }},
    toJSON: {value: function () { return rec.id; }}
  });
  obj[Symbol.asyncIterator] = function () { return obj; };
  rec.obj = obj;
  recs.set(obj, rec);
  if (handler != null) obj.onmessage = handler;
  return obj;
}

// ---- Calls ----
function call(method) {
  var args = Array.prototype.slice.call(arguments, 1);
  return new Promise(function (resolve, reject) {
    var bound = [];
    for (var i = 0; i < args.length; i++) {
      var a = args[i];
      var rec = a !== null && typeof a === "object" ? recs.get(a) : undefined;
      if (!rec) continue;
      if (rec.id || rec.closed) {
        bound.forEach(function (r) { chans.delete(r.id); });
        reject(new Error("kivo: a channel can be passed to one call, before it is closed"));
        return;
      }
      rec.id = ++lastChan;
      chans.set(rec.id, rec);
      bound.push(rec);
    }
    var id = ++lastCall;
    pending.set(id, {m: method, resolve: resolve, reject: reject, chans: bound});
    try {
      send({t: "call", id: id, k: key, m: method, a: args});
    } catch (e) {
      pending.delete(id);
      bound.forEach(function (r) { chans.delete(r.id); });
      reject(e);
    }
  });
}

// ---- Events ----
function on(name, listener) {
  if (typeof listener !== "function") throw new TypeError("listener must be a function");
  var w = function (p) { listener(p); };
  var set = subs.get(name);
  if (!set) { set = new Set(); subs.set(name, set); }
  set.add(w);
  return function () {
    var s = subs.get(name);
    if (s && s.delete(w) && s.size === 0) subs.delete(name);
  };
}
function once(name, listener) {
  if (typeof listener !== "function") throw new TypeError("listener must be a function");
  var off = on(name, function (p) { off(); listener(p); });
  return off;
}
function emit(name, p) {
  var set = subs.get(name);
  if (!set) return;
  Array.from(set).forEach(function (w) {
    try { w(p); } catch (e) { rethrow(e); }
  });
}

// ---- Style hooks ----
var props = new Map(), sheet = null, styleEl = null, styleWaiting = false;
function setProp(name, v) { if (v == null) props.delete(name); else props.set(name, String(v)); }
function attachStyle() {
  var d = document, parent = d.head || d.documentElement;
  if (parent) { parent.appendChild(styleEl); return; }
  if (styleWaiting) return;
  styleWaiting = true;
  d.addEventListener("DOMContentLoaded", function () {
    (d.head || d.documentElement).appendChild(styleEl);
  }, {once: true});
}
function writeStyle() {
  var decls = [];
  props.forEach(function (v, k) { decls.push(k + ":" + v); });
  var text = decls.length ? ":root{" + decls.join(";") + "}" : "";
  var d = document;
  if (typeof CSSStyleSheet === "function" && "adoptedStyleSheets" in d &&
      typeof CSSStyleSheet.prototype.replaceSync === "function") {
    if (!sheet) { sheet = new CSSStyleSheet(); d.adoptedStyleSheets = d.adoptedStyleSheets.concat([sheet]); }
    sheet.replaceSync(text);
    return;
  }
  if (!styleEl) { styleEl = d.createElement("style"); attachStyle(); }
  styleEl.textContent = text;
}
function onEvent(name, p) {
  if (name === "kivo:preferences") {
    prefs = p !== null && typeof p === "object" ? Object.freeze(p) : p;
    if (p) {
      setProp("--kivo-accent", p.accent);
      setProp("--kivo-text-scale", p.textScale);
      writeStyle();
    }
  } else if (name === "kivo:locale") {
    if (!p || typeof p.locale !== "string" || p.locale === locale) return;
    locale = p.locale;
    dir = p.dir === "rtl" ? "rtl" : "ltr";
  } else if (name === "kivo:title-bar" && p) {
    setProp("--kivo-titlebar-height", p.height + "px");
    setProp("--kivo-titlebar-inset-left", p.left + "px");
    setProp("--kivo-titlebar-inset-right", p.right + "px");
    writeStyle();
  }
  emit(name, p);
}

// ---- Host messages ----
function handle(m) {
  if (m.t === "event") { onEvent(m.n, m.p); return; }
  if (m.t === "chan") {
    if (m.k !== key) return;
    var rec = chans.get(m.c);
    if (!rec) return;
    if (m.end) end(rec); else push(rec, m.p, m.a === 1);
    return;
  }
  if (m.t === "reply") {
    if (m.k !== key) return;
    var pc = pending.get(m.id);
    if (!pc) return;
    pending.delete(m.id);
    pc.chans.forEach(end);
    if (m.ok) { pc.resolve(m.v); return; }
    var err = new Error(m.e != null ? String(m.e) : "unknown error");
    err.name = "CallError";
    err.method = pc.m;
    pc.reject(err);
  }
}
function receive(batch) {
  var list = Array.isArray(batch) ? batch : [batch];
  for (var i = 0; i < list.length; i++) {
    var m = list[i];
    if (m === null || typeof m !== "object") continue;
    try { handle(m); } catch (e) { rethrow(e); }
  }
}

// ---- Window dragging, Escape and file drops ----
function appRegion(el) {
  var v = getComputedStyle(el).getPropertyValue("--app-region").trim();
  if (v) return v;
  if (typeof CSS !== "undefined" && CSS.supports && CSS.supports("-webkit-app-region", "drag")) {
    for (var e = el; e && e.nodeType === 1; e = e.parentElement) {
      var r = getComputedStyle(e).getPropertyValue("-webkit-app-region").trim();
      if (r === "drag" || r === "no-drag") return r;
    }
  }
  return "";
}
function interactive(el) {
  for (var e = el; e && e.nodeType === 1; e = e.parentElement) {
    var t = e.tagName;
    if (t === "INPUT" || t === "TEXTAREA" || t === "SELECT" || t === "BUTTON" ||
        t === "SUMMARY" || t === "LABEL") return true;
    if (t === "A" && e.hasAttribute("href")) return true;
    if ((t === "VIDEO" || t === "AUDIO") && e.hasAttribute("controls")) return true;
    var ce = e.getAttribute("contenteditable");
    if (ce !== null && ce.toLowerCase() !== "false") return true;
  }
  return false;
}
window.addEventListener("mousedown", function (ev) {
  var el = ev.target;
  if (ev.button !== 0 || !el || el.nodeType !== 1) return;
  if (appRegion(el) !== "drag" || interactive(el)) return;
  ev.preventDefault();
  trySend({t: ev.detail === 2 ? "dblclick" : "drag"});
}, true);
window.addEventListener("keydown", function (ev) {
  if (ev.key !== "Escape" || ev.isComposing) return;
  setTimeout(function () { if (!ev.defaultPrevented) trySend({t: "escape"}); }, 0);
});
var innerDrag = false;
window.addEventListener("dragstart", function () { innerDrag = true; }, true);
window.addEventListener("dragend", function () { innerDrag = false; }, true);
function outsideFiles(ev) {
  if (innerDrag || !ev.dataTransfer) return false;
  var types = ev.dataTransfer.types || [];
  for (var i = 0; i < types.length; i++) if (types[i] === "Files") return true;
  return false;
}
function keepPage(ev) { if (outsideFiles(ev) && !ev.defaultPrevented) ev.preventDefault(); }
window.addEventListener("dragover", keepPage);
window.addEventListener("drop", keepPage);
window.addEventListener("drop", function (ev) {
  if (!outsideFiles(ev)) return;
  var files = ev.dataTransfer.files;
  if (!files || !files.length) return;
  var text = secret + JSON.stringify({t: "drop", x: Math.round(ev.clientX), y: Math.round(ev.clientY)});
  if (postFiles) {
    try { postFiles(text, Array.prototype.slice.call(files)); return; } catch (e) {}
  }
  try { post(text); } catch (e) {}
}, true);

// ---- Find in page ----
var found = {text: "", cs: false, ranges: [], active: -1, selected: false};
var findSheet = null;
var skipTags = {SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEMPLATE: 1, TEXTAREA: 1};
function collect(text, cs) {
  var out = [], body = document.body;
  if (!body || !text) return out;
  var needle = cs ? text : text.toLowerCase();
  var walker = document.createTreeWalker(body, 4);
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    var p = n.parentElement;
    if (!p || skipTags[p.tagName] || !p.getClientRects().length) continue;
    var hay = cs ? n.data : n.data.toLowerCase();
    for (var i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + needle.length)) {
      var r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + needle.length);
      out.push(r);
    }
  }
  return out;
}
function highlights() {
  return typeof Highlight === "function" && typeof CSS !== "undefined" && CSS.highlights;
}
function stopFind() {
  if (highlights()) { CSS.highlights.delete("kivo-find"); CSS.highlights.delete("kivo-find-active"); }
  if (found.selected) { var s = window.getSelection(); if (s) s.removeAllRanges(); }
  found = {text: "", cs: false, ranges: [], active: -1, selected: false};
}
function find(text, opts) {
  opts = opts || {};
  text = text == null ? "" : String(text);
  var cs = !!opts.matchCase;
  if (!(opts.next && text === found.text && cs === found.cs)) {
    stopFind();
    found.text = text;
    found.cs = cs;
    found.ranges = collect(text, cs);
  }
  var n = found.ranges.length;
  if (!n) { stopFind(); return {matches: 0, active: 0}; }
  if (found.active < 0) found.active = opts.backward ? n - 1 : 0;
  else found.active = (found.active + (opts.backward ? n - 1 : 1)) % n;
  var r = found.ranges[found.active];
  if (highlights()) {
    if (!findSheet && typeof CSSStyleSheet === "function" && "adoptedStyleSheets" in document) {
      findSheet = new CSSStyleSheet();
      findSheet.replaceSync("::highlight(kivo-find){background-color:#fdeb62;color:black}" +
        "::highlight(kivo-find-active){background-color:#ff9632;color:black}");
      document.adoptedStyleSheets = document.adoptedStyleSheets.concat([findSheet]);
    }
    CSS.highlights.set("kivo-find", new Highlight(...found.ranges));
    CSS.highlights.set("kivo-find-active", new Highlight(r));
  } else {
    var sel = window.getSelection();
    if (sel) { sel.removeAllRanges(); sel.addRange(r); found.selected = true; }
  }
  var el = r.startContainer.parentElement;
  if (el && el.scrollIntoView) el.scrollIntoView({block: "center"});
  return {matches: n, active: found.active + 1};
}

// ---- Installation ----
function windowCall(name) { return function () { return call("kivo:window." + name); }; }
var api = Object.freeze({
  call: call,
  channel: channel,
  on: on,
  once: once,
  platform: cfg.platform,
  windowId: cfg.windowId,
  version: cfg.version,
  get preferences() { return prefs; },
  get locale() { return locale; },
  get dir() { return dir; },
  window: Object.freeze({
    minimize: windowCall("Minimize"),
    maximize: windowCall("Maximize"),
    unmaximize: windowCall("Unmaximize"),
    toggleMaximize: windowCall("ToggleMaximize"),
    isMaximized: windowCall("IsMaximized"),
    toggleFullScreen: windowCall("ToggleFullScreen"),
    close: windowCall("Close"),
    setTitle: function (title) { return call("kivo:window.SetTitle", title); }
  })
});
Object.defineProperty(window, "kivo", {value: api, enumerable: true});
Object.defineProperty(window, "__kivo", {value: Object.freeze({receive: receive, find: find, stopFind: stopFind})});
if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", function () { trySend({t: "dom-ready"}); }, {once: true});
} else {
  trySend({t: "dom-ready"});
}
)kivojs";

}  // namespace kivo::bridge
