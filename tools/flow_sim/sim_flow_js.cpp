// The script of Flow's home and project pages: changelog popup, new project,
// settings dialog, Create and the result cards.
#include "sim_pages.hpp"

namespace clipmill::sim {

// Nothing is formatted into this text: what varies between pages and configs is read from
// window.SIM, and that object must exist before the script runs because SIM.texts is read at once.
// The string is a function-local static, built on the first call, and the returned reference stays
// valid until the program ends. In the script, a combobox click reads lb.hidden before
// closeListboxes hides every list, its own included; read afterwards, a second click would reopen
// the list instead of closing it. syncCreate also runs every 100 ms because a value assigned by a
// script fires no input event.
const std::string& flow_js() {
    // Cards reach the page two ways, from the project fetch and from the answer to submit, and
    // both end in track, which drops an index it already holds, so a card is drawn once. The
    // server sends offsets and track adds performance.now(), so the two clocks need not agree: at
    // t0 = 1000, appear_in_ms 300 and ready_in_ms 2000 become 1300 and 3000. Each future moment
    // gets one timer, set 2 ms late so that update finds the moment passed; an early call would
    // have no retry. A null readyAt leaves the card generating.
    static const std::string js = R"JS(
(function () {
  'use strict';
  // Runs in the page's head, before any element of the page exists, so every
  // control works from the moment it is parsed: clicks and typing are caught
  // on the document rather than on the elements.
  var SIM = window.SIM;
  var T = SIM.texts;
  // The reskinned page draws the same things with other markup.
  var R = SIM.reskinned;

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body || {})
    }).then(function (r) { return r.ok ? r.json() : null; })
      .catch(function () { return null; });
  }
  function whenParsed(fn) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn);
    else fn();
  }

  // ---- changelog popup -------------------------------------------------
  function changelogOpen() {
    return document.querySelector(R ? 'div.whats-new[role="dialog"]' : 'div.changelog[role="dialog"]');
  }
  function showChangelog() {
    if (changelogOpen()) return;
    var d = document.createElement('div');
    d.setAttribute('role', 'dialog');
    d.setAttribute('aria-modal', 'true');
    d.className = R ? 'whats-new' : 'changelog';
    var h = document.createElement('h2');
    h.textContent = T.changelog_title;
    var f = document.createElement('iframe');
    f.src = T.changelog_path;
    f.title = T.changelog_title;
    var row = document.createElement('div');
    row.className = 'buttons';
    SIM.changelog.buttons.forEach(function (text) {
      var b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.addEventListener('click', function () {
        d.remove();
        post('/sim/api/changelog/closed', {button: text});
      });
      row.appendChild(b);
    });
    d.appendChild(h);
    d.appendChild(f);
    d.appendChild(row);
    document.body.appendChild(d);
    post('/sim/api/changelog/shown');
  }
  whenParsed(function () {
    if (SIM.changelog.show) setTimeout(showChangelog, SIM.changelog.delay_ms);
    if (SIM.changelog.kind !== 'none' && SIM.changelog.every_ms > 0) {
      setInterval(showChangelog, SIM.changelog.every_ms);
    }
  });

  // ---- settings dialog ---------------------------------------------------
  var SETTINGS = [
    {key: 'outputs', label: T.label_outputs, options: SIM.options.outputs},
    {key: 'model', label: T.label_model, options: SIM.options.model},
    {key: 'aspect', label: T.label_aspect, options: SIM.options.aspect}
  ];
  function settingsDialog() {
    return document.querySelector('div.settings[role="dialog"]');
  }
  function closeListboxes(root) {
    root.querySelectorAll('[role="listbox"]').forEach(function (lb) { lb.hidden = true; });
    root.querySelectorAll('[role="combobox"]').forEach(function (cb) {
      cb.setAttribute('aria-expanded', 'false');
    });
  }
  function openSettings() {
    if (settingsDialog()) return;
    var d = document.createElement('div');
    d.setAttribute('role', 'dialog');
    d.setAttribute('aria-label', T.settings);
    d.className = 'settings';
    SETTINGS.forEach(function (s) {
      var row = document.createElement('div');
      row.className = 'setting';
      var lbId = 'lb-' + s.key;
      var cb = document.createElement('button');
      cb.type = 'button';
      cb.setAttribute('role', 'combobox');
      cb.setAttribute('aria-expanded', 'false');
      if (SIM.aria_controls) cb.setAttribute('aria-controls', lbId);
      var label = document.createElement('span');
      label.className = 'label';
      label.textContent = s.label;
      var value = document.createElement('span');
      value.className = 'value';
      value.textContent = SIM.settings[s.key];
      cb.appendChild(label);
      cb.appendChild(value);
      var lb = document.createElement('div');
      lb.setAttribute('role', 'listbox');
      lb.id = lbId;
      lb.hidden = true;
      s.options.forEach(function (o) {
        var op = document.createElement('div');
        op.setAttribute('role', 'option');
        op.tabIndex = -1;
        var sp = document.createElement('span');
        sp.textContent = o;
        op.appendChild(sp);
        op.addEventListener('click', function () {
          // A setting that does not take: the list closes, nothing changes.
          if (SIM.not_taken === s.key) {
            lb.hidden = true;
            cb.setAttribute('aria-expanded', 'false');
            return;
          }
          value.textContent = o;
          SIM.settings[s.key] = o;
          lb.hidden = true;
          cb.setAttribute('aria-expanded', 'false');
          post('/sim/api/projects/' + SIM.project_id + '/setting', {key: s.key, value: o});
        });
        lb.appendChild(op);
      });
      cb.addEventListener('click', function () {
        var opening = lb.hidden;
        closeListboxes(d);
        if (opening) {
          lb.hidden = false;
          cb.setAttribute('aria-expanded', 'true');
        }
      });
      row.appendChild(cb);
      row.appendChild(lb);
      d.appendChild(row);
    });
    document.body.appendChild(d);
    post('/sim/api/settings/opened');
  }
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape') return;
    var d = settingsDialog();
    if (d) {
      d.remove();
      post('/sim/api/settings/escape');
    }
  });

  // ---- result cards ------------------------------------------------------
  var tracked = {};

  function buildCard(c) {
    var d = document.createElement('div');
    d.className = R ? 'result-tile' : 'card';
    d.setAttribute(R ? 'data-result' : 'data-index', String(c.index));
    var b = document.createElement(R ? 'p' : 'button');
    if (!R) b.type = 'button';
    b.className = R ? 'prompt-text' : 'prompt';
    b.textContent = c.prompt;
    var v = document.createElement('video');
    v.muted = true;
    v.setAttribute('muted', '');
    v.playsInline = true;
    v.preload = 'auto';
    // "[emptyposter]": the poster attribute is there but empty until the
    // video is ready; Chromium's video.poster then reads the page's own address.
    if (c.empty_poster) v.setAttribute('poster', '');
    var s = document.createElement('div');
    s.className = R ? 'tile-state status' : 'sc-kpDqfm status';
    s.textContent = T.generating;
    d.appendChild(b);
    d.appendChild(v);
    d.appendChild(s);
    return d;
  }

  function finish(d, c) {
    var v = d.querySelector('video');
    var s = d.querySelector('.status');
    if (c.status_text) {
      s.textContent = c.status_text;
      if (R) s.className = 'tile-state status is-unmade';
      return;
    }
    if (c.kind === 'never') return;
    s.textContent = '';
    if (c.kind === 'readystate') {
      v.src = c.video_url;
      v.load();
      return;
    }
    v.poster = c.poster_url;
    if (c.kind === 'blob') {
      // A blob address from the start, so the http <source> below never becomes current.
      v.src = URL.createObjectURL(new Blob([], {type: 'video/mp4'}));
      var source = document.createElement('source');
      source.src = c.video_url;
      source.type = 'video/mp4';
      v.appendChild(source);
      fetch(c.video_url, {headers: {'X-Sim-Page': '1'}})
        .then(function (r) { return r.blob(); })
        .then(function (blob) { v.src = URL.createObjectURL(blob); })
        .catch(function () {});
      return;
    }
    if (c.kind === 'capsrc') {
      // The URL parser lowercases a scheme, so the capitals are kept by
      // answering the properties the page reads ourselves.
      v.setAttribute('src', c.video_url);
      var caps = c.video_url_caps;
      Object.defineProperty(v, 'src', {
        configurable: true,
        get: function () { return caps; },
        set: function (x) { v.setAttribute('src', x); }
      });
      Object.defineProperty(v, 'currentSrc', {
        configurable: true,
        get: function () { return caps; }
      });
      return;
    }
    v.src = c.video_url;
  }

  // The cards in the page's order: by submission, oldest or newest first.
  // data-index is the submission number, or with shifting indices the
  // position counted from the newest card (so every arrival renumbers them).
  function layout() {
    var list = document.getElementById('cards');
    if (!list) return;
    var shown = Object.keys(tracked).map(function (k) { return tracked[k]; })
      .filter(function (r) { return r.el; })
      .sort(function (a, b) { return a.c.index - b.c.index; });
    if (SIM.cards.newest_first) shown.reverse();
    shown.forEach(function (r, pos) {
      var fromNewest = SIM.cards.newest_first ? pos : shown.length - 1 - pos;
      r.el.setAttribute(R ? 'data-result' : 'data-index', String(SIM.cards.index_shifts ? fromNewest : r.c.index));
      list.appendChild(r.el);
    });
  }

  // A card drawn afresh as a new element in its current state, as a page
  // that re-renders its list does.
  function draw(rec) {
    var el = buildCard(rec.c);
    if (rec.done) finish(el, rec.c);
    if (rec.el && rec.el.parentNode) rec.el.parentNode.replaceChild(el, rec.el);
    rec.el = el;
  }

  function update(rec) {
    var now = performance.now();
    var away = rec.goneFrom !== null && now >= rec.goneFrom && now < rec.goneUntil;
    if (now < rec.appearAt || away) {
      if (rec.el) {
        rec.el.remove();
        rec.el = null;
        layout();
      }
      return;
    }
    if (!rec.el) {
      rec.done = false;
      rec.el = buildCard(rec.c);
      layout();
    }
    if (!rec.done && rec.readyAt !== null && now >= rec.readyAt) {
      rec.done = true;
      finish(rec.el, rec.c);
    }
  }

  if (SIM.cards.rerender_ms > 0) {
    setInterval(function () {
      Object.keys(tracked).forEach(function (k) { if (tracked[k].el) draw(tracked[k]); });
      layout();
    }, SIM.cards.rerender_ms);
  }

  function track(c) {
    if (!c || !c.has_card || tracked[c.index]) return;
    var t0 = performance.now();
    var rec = {
      c: c,
      el: null,
      done: false,
      appearAt: t0 + c.appear_in_ms,
      readyAt: c.ready_in_ms === null ? null : t0 + c.ready_in_ms,
      goneFrom: c.gone_from_ms === null ? null : t0 + c.gone_from_ms,
      goneUntil: c.gone_until_ms === null ? null : t0 + c.gone_until_ms
    };
    tracked[c.index] = rec;
    whenParsed(function () {
      update(rec);
      var now = performance.now();
      [rec.appearAt, rec.readyAt, rec.goneFrom, rec.goneUntil].forEach(function (t) {
        if (t !== null && t > now) setTimeout(function () { update(rec); }, t - now + 2);
      });
    });
  }

  // ---- prompt box, Create, New project and Settings ------------------------
  function syncCreate() {
    var box = document.getElementById('prompt');
    var create = document.getElementById('create');
    if (box && create && SIM.create_disabled_when_empty) create.disabled = box.value.trim() === '';
  }
  ['input', 'change', 'keyup'].forEach(function (name) {
    document.addEventListener(name, function (e) {
      if (e.target && e.target.id === 'prompt') syncCreate();
    });
  });
  // A refused Create makes no card: Flow says why in a toast that goes away
  // by itself. The text comes with the refusal, so a page holds none of it
  // before.
  function showToast(text, ms) {
    var t = document.createElement('div');
    t.setAttribute('role', 'alert');
    t.className = 'toast';
    t.textContent = text;
    document.body.appendChild(t);
    setTimeout(function () { t.remove(); }, ms);
  }
  function submit() {
    var box = document.getElementById('prompt');
    var text = box ? box.value : '';
    if (text.trim() === '') return;
    post('/sim/api/projects/' + SIM.project_id + '/submit', {prompt: text}).then(function (c) {
      if (c && c.refused) {
        showToast(c.toast, c.toast_ms);
        if (c.reload) location.reload();
      } else {
        track(c);
      }
    });
  }
  function newProject() {
    post('/sim/api/projects').then(function (p) {
      if (p) location.assign('/fx/flow/project/' + p.id);
    });
  }
  document.addEventListener('click', function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    if (t.closest('#new-project')) newProject();
    else if (SIM.page === 'project' && t.closest('#settings')) openSettings();
    else if (SIM.page === 'project' && t.closest('#create')) submit();
  });

  if (SIM.page === 'project') {
    whenParsed(function () {
      syncCreate();
      setInterval(syncCreate, 100);
    });
    fetch('/sim/api/projects/' + SIM.project_id)
      .then(function (r) { return r.json(); })
      .then(function (p) { p.cards.forEach(track); })
      .catch(function () {});
  }
})();
)JS";
    // When a card has been away, update builds a new element and clears done, so finish runs again
    // in the same call if the video is due. layout appends existing elements, which moves them
    // into order, and rewrites their index: with shifting on and submissions 0, 1 and 2 shown,
    // card 2 gets 0 and card 0 gets 2 in either order. The rerender timer calls layout after draw
    // because buildCard writes the submission number again. In finish, capsrc sets the real src
    // before defining the properties that answer with the capitals. The script must not contain
    // the raw string's closing delimiter.
    return js;
}

// The selectors here are the class names, ids and roles that flow_js gives its elements, so a
// rename has to be made in both. One sheet serves both looks: the script picks card or
// result-tile, and changelog or whats-new, from SIM.reskinned, and the rules name the two side by
// side. The settings dialog has no second class, so its rule stands alone. Like the script, the
// text is a static built on the first call and returned by reference.
const std::string& style_css() {
    // Rule order matters for the dialogs: div[role="dialog"] and div.changelog have equal
    // specificity, so the later one wins, and the popup gets z-index 20 over the general 10 only
    // because it comes second. The toast at 30 then lies above both the popup and the settings
    // dialog. The listbox rule sets display: block, which overrides the browser's own style for
    // the hidden attribute, so without the [hidden] rule the script's lb.hidden = true would leave
    // the list on screen.
    static const std::string css = R"CSS(
body { font-family: sans-serif; margin: 0; background: #111; color: #eee; }
.bar { display: flex; gap: 12px; align-items: center; padding: 10px 16px; background: #1d1d1d; }
.brand { font-weight: bold; margin-right: auto; }
main { padding: 16px; }
button { background: #2b4a8b; color: #fff; border: 0; border-radius: 6px; padding: 6px 12px; cursor: pointer; }
button:disabled { background: #444; color: #999; }
.icon { font-style: normal; font-family: monospace; }
a.entry { display: inline-block; padding: 10px 18px; background: #2b4a8b; color: #fff; border-radius: 20px; text-decoration: none; }
.composer { display: flex; gap: 8px; align-items: flex-end; margin-bottom: 16px; }
.composer textarea { flex: 1; min-height: 60px; background: #222; color: #eee; border: 1px solid #444; border-radius: 6px; }
#cards { display: flex; flex-wrap: wrap; gap: 12px; }
.card, .result-tile { width: 340px; background: #1b1b1b; border-radius: 8px; padding: 8px; }
.card .prompt, .result-tile .prompt-text { display: block; width: 100%; text-align: left; background: #262626; margin: 0 0 6px; }
.card video, .result-tile video { width: 320px; height: 180px; background: #000; display: block; }
div[role="dialog"] { position: fixed; z-index: 10; background: #202020; border: 1px solid #555; border-radius: 10px; padding: 16px; }
div.changelog, div.whats-new { left: 25%; top: 60px; width: 50%; z-index: 20; }
div.changelog iframe, div.whats-new iframe { width: 100%; height: 200px; border: 0; background: #fff; }
div.settings { right: 16px; top: 56px; width: 420px; }
.setting { margin-bottom: 10px; }
[role="combobox"] { display: flex; flex-direction: column; width: 100%; text-align: left; }
[role="combobox"] .label { font-size: 11px; color: #bbb; }
[role="listbox"] { display: block; background: #2a2a2a; border-radius: 6px; margin-top: 4px; }
[role="listbox"][hidden] { display: none !important; }
[role="option"] { padding: 6px 10px; cursor: pointer; }
[role="option"]:hover { background: #3a3a3a; }
.toast { position: fixed; z-index: 30; left: 50%; bottom: 24px; transform: translateX(-50%); background: #5a2323; color: #fff; padding: 10px 16px; border-radius: 8px; }
)CSS";
    // Positions here decide what a click can reach: an open changelog popup is fixed over the
    // middle half of the window, from 25% for 50%, and hides what lies under it, while the
    // settings dialog keeps to the right edge. Changing these sizes changes which controls are
    // covered while a dialog is open.
    return css;
}

}  // namespace clipmill::sim
