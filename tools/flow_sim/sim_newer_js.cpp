// The script of the newer page: changelog modal, new project, the settings
// chip and its radio pane, the model menu, the contenteditable prompt box,
// the price line and balance, the tiles and their download menu. The
// composer's pictures (sim_newer_pictures_js.cpp) are part of the same
// closure.
#include "sim_newer.hpp"

namespace clipmill::sim {

namespace {

// Builds the whole browser script of the simulated page as one string, joined from a head, the
// pictures part and a tail that form a single function closure. The page's state arrives in
// window.SIM; a changed setting or a sent prompt is posted to the server, and the answer flows
// through showAccount into the chip, model button, price and balance. Tiles come from the
// project's listing or from a submit answer, enter the shared tracked table through track, and are
// then moved on by update from the browser's clock, without asking the server again. The head
// calls functions that neither it nor the tail defines, such as renderPictures, so the three
// pieces work only together.
const char* const SCRIPT_HEAD = R"JS(
(function () {
  'use strict';
  // Runs in the page's head, before any element of the page exists, so every
  // control works from the moment it is parsed: clicks and keys are caught
  // on the document rather than on the elements.
  var SIM = window.SIM;
  var T = SIM.texts;
  // The restyled page: the same behaviour in other markup.
  var R2 = !!SIM.restyled;

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body || {})
    }).then(function (r) { return r.ok ? r.json() : null; })
      .catch(function () { return null; });
  }
  function getJson(path) {
    return fetch(path).then(function (r) { return r.ok ? r.json() : null; })
      .catch(function () { return null; });
  }
  function whenParsed(fn) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn);
    else fn();
  }
  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function icon(name) {
    return R2 ? el('span', {'class': 'google-symbols', 'aria-hidden': 'true'}, name) : el('i', {'class': 'icon'}, name);
  }
  // Popups sit at the end of the body, under the control that opened them.
  function placeUnder(popup, anchor) {
    var r = anchor.getBoundingClientRect();
    popup.style.left = (r.left + window.scrollX) + 'px';
    popup.style.top = (r.bottom + window.scrollY + 4) + 'px';
  }

  // ---- changelog modal -----------------------------------------------------
  function showChangelog() {
    if (document.querySelector('div.changelog[role="dialog"]')) return;
    var d = el('div', {role: 'dialog', 'aria-modal': 'true', 'class': 'changelog'});
    d.appendChild(el('h2', {}, T.changelog_title));
    var f = el('iframe', {src: '/flow/changelogs/latest', title: T.changelog_title});
    d.appendChild(f);
    var row = el('div', {'class': 'buttons'});
    SIM.changelog.buttons.forEach(function (text) {
      var b = el('button', {type: 'button'}, text);
      b.addEventListener('click', function () {
        d.remove();
        post('/sim/api/changelog/closed', {button: text});
      });
      row.appendChild(b);
    });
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

  // ---- what the account uses now: chip, model button, price, balance --------
  var account = {settings: SIM.settings, chip: SIM.chip, price_text: SIM.price_text,
                 balance_text: SIM.balance_text};
  function showAccount(a) {
    if (!a) return;
    account = a;
    var chip = document.querySelector('button.settings-chip .chip-text');
    if (chip) chip.textContent = a.chip;
    var model = document.querySelector('button.model-button span');
    if (model) model.textContent = a.settings.model;
    var price = document.querySelector('div.price-line');
    if (price) price.textContent = a.price_text;
    var balance = document.querySelector('div.balance span');
    if (balance) balance.textContent = a.balance_text;
    // Type and mode decide which pictures the composer shows.
    renderPictures();
  }
  function refreshAccount() { getJson('/api/account').then(showAccount); }
  function valueOf(key) {
    return key === 'outputs' ? 'x' + account.settings.outputs : account.settings[key];
  }
  // A click shows in its radio (or menu item) at once; what the account
  // really uses comes back from the server and is shown in the chip, the
  // model button and the price.
  function choose(key, value, item, siblings) {
    if (SIM.dead_setting === key) return false;
    siblings.forEach(function (s) { s.setAttribute('aria-checked', s === item ? 'true' : 'false'); });
    post('/api/settings', {key: key, value: value}).then(showAccount);
    return true;
  }

  // ---- settings pane ---------------------------------------------------------
  function pane() { return document.querySelector('div.settings-pane'); }
  function closePane() {
    var p = pane();
    if (p) p.remove();
    var chip = document.querySelector('button.settings-chip');
    if (chip) chip.setAttribute('aria-expanded', 'false');
  }
  function openPane(chip) {
    closeMenus();
    var d = el('div', {role: 'dialog', 'class': 'settings-pane', 'aria-label': T.settings});
    SIM.groups.forEach(function (g) {
      var wrap = el('div', {'class': 'group'});
      wrap.appendChild(el('div', {'class': 'group-label'}, g.label));
      var rg = R2 ? el('div', {role: 'radiogroup'}) : el('div', {role: 'radiogroup', 'aria-label': g.label});
      var radios = [];
      g.radios.forEach(function (r) {
        var checked = valueOf(g.key) === r.value ? 'true' : 'false';
        // A duration the account's plan does not allow is offered, greyed,
        // and takes no click.
        var locked = g.key === 'duration' && (SIM.locked_durations || []).indexOf(r.value) >= 0;
        var b;
        if (R2 && g.key === 'aspect') {
          // An icon beside the text, as the restyled page draws its aspects.
          b = el('button', {type: 'button', role: 'radio', 'aria-checked': checked});
          b.appendChild(icon(r.value === '16:9' ? 'crop_landscape' : 'crop_portrait'));
          b.appendChild(el('span', {}, r.text));
        } else {
          b = el('button', {type: 'button', role: 'radio', 'aria-checked': checked}, r.text);
        }
        if (locked) {
          b.setAttribute('aria-disabled', 'true');
          b.disabled = true;
        }
        b.addEventListener('click', function () {
          if (!locked) choose(g.key, r.value, b, radios);
        });
        radios.push(b);
        rg.appendChild(b);
      });
      wrap.appendChild(rg);
      d.appendChild(wrap);
    });
    // The restyled page shows the live price in the pane only.
    if (R2) d.appendChild(el('div', {'class': 'price-line'}, account.price_text));
    document.body.appendChild(d);
    placeUnder(d, chip);
    chip.setAttribute('aria-expanded', 'true');
  }

  // ---- menus: the model menu and a tile's menus ------------------------------
  function closeMenus() {
    document.querySelectorAll('div[role="menu"]').forEach(function (m) { m.remove(); });
    document.querySelectorAll('[aria-haspopup="menu"]').forEach(function (b) {
      b.setAttribute('aria-expanded', 'false');
    });
  }
  function openModelMenu(button) {
    closePane();
    closeMenus();
    var m = el('div', {role: 'menu', 'class': 'model-menu', 'aria-label': T.model});
    var items = [];
    SIM.models.forEach(function (name) {
      var it = el('div', {role: 'menuitemradio', tabindex: '-1',
                          'aria-checked': account.settings.model === name ? 'true' : 'false'});
      it.appendChild(el('span', {}, name));
      it.addEventListener('click', function () {
        if (choose('model', name, it, items)) closeMenus();
      });
      items.push(it);
      m.appendChild(it);
    });
    document.body.appendChild(m);
    placeUnder(m, button);
    button.setAttribute('aria-expanded', 'true');
  }
  function menuItem(menu, iconName, text, action) {
    var it = el('div', {role: 'menuitem', tabindex: '-1'});
    if (iconName) it.appendChild(icon(iconName));
    it.appendChild(el('span', {}, text));
    it.addEventListener('click', function (e) { action(it, e); });
    menu.appendChild(it);
    return it;
  }
  function download(url, name) {
    var a = el('a', {href: url, download: name});
    document.body.appendChild(a);
    a.click();
    a.remove();
  }
  function openTileMenu(rec, button) {
    closePane();
    closeMenus();
    var m = el('div', {role: 'menu', 'class': 'tile-menu', 'aria-label': T.more});
    menuItem(m, 'download', T.download, function (item) {
      var old = document.querySelector('div.download-menu');
      if (old) old.remove();
      var sub = el('div', {role: 'menu', 'class': 'download-menu', 'aria-label': T.download});
      menuItem(sub, null, '720p', function () {
        closeMenus();
        download(rec.c.video_url, rec.c.tile_id + '_720p.mp4');
      });
      menuItem(sub, null, '1080p (Upscaled)', function () {
        closeMenus();
        post('/api/tiles/' + rec.c.tile_id + '/upscale').then(function (r) {
          if (!r || !r.upscale) return;
          rec.up = {readyAt: r.upscale.ready_in_ms === null ? null : performance.now() + r.upscale.ready_in_ms,
                    url: r.upscale.url};
          update(rec);
        });
      });
      menuItem(sub, null, 'GIF', function () {
        closeMenus();
        download(rec.c.gif_url, rec.c.tile_id + '.gif');
      });
      document.body.appendChild(sub);
      var r = item.getBoundingClientRect();
      sub.style.left = (r.right + window.scrollX + 4) + 'px';
      sub.style.top = (r.top + window.scrollY) + 'px';
    });
    document.body.appendChild(m);
    placeUnder(m, button);
    button.setAttribute('aria-expanded', 'true');
  }

  // ---- tiles -----------------------------------------------------------------
  var tracked = {};  // by tile id

  function shell(rec) {
    var d;
    if (R2) {
      // A list item that carries no tile id; its prompt in a caption.
      d = el('div', {'class': 'tile', role: 'listitem'});
      d.appendChild(el('div', {'class': 'tile-caption'}, rec.c.prompt));
    } else {
      d = el('div', {'class': 'tile', 'data-tile-id': rec.c.tile_id});
      d.appendChild(el('p', {}, rec.c.prompt));
    }
    d.appendChild(el('div', {'class': 'tile-media'}));
    d.appendChild(el('div', {'class': 'tile-upscale'}));
    d._seq = rec.c.seq;
    d._out = rec.c.output;
    return d;
  }
  // Newest first; the outputs of one prompt side by side in their order.
  function insertInOrder(d) {
    var list = document.getElementById('tiles');
    var kids = list.children;
    for (var i = 0; i < kids.length; i++) {
      var k = kids[i];
      if (k._seq < d._seq || (k._seq === d._seq && k._out > d._out)) {
        list.insertBefore(d, k);
        return;
      }
    }
    list.appendChild(d);
  }
  function percent(rec, now) {
    var total = rec.readyAt !== null ? rec.readyAt - rec.startAt : SIM.generation_ms;
    var p = total > 0 ? Math.floor(100 * (now - rec.startAt) / total) : 0;
    return Math.max(0, Math.min(99, p));
  }
  function paintVideo(media, c) {
    if (c.image) {
      media.appendChild(el('img', {src: c.poster_url, alt: ''}));
      return;
    }
    var v = el('video', {muted: '', playsinline: '', preload: 'auto'});
    v.muted = true;
    media.appendChild(v);
    if (c.kind === 'readystate') {
      v.src = c.video_url;
      v.load();
      return;
    }
    v.poster = c.poster_url;
    if (c.kind === 'blob') {
      // A blob address from the start, so the http <source> below never becomes current.
      v.src = URL.createObjectURL(new Blob([], {type: 'video/mp4'}));
      var source = el('source', {src: c.video_url, type: 'video/mp4'});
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
      Object.defineProperty(v, 'currentSrc', {configurable: true, get: function () { return caps; }});
      return;
    }
    v.src = c.video_url;
  }
  function paint(rec, phase, now) {
    var d = rec.el;
    var media = d.querySelector('.tile-media');
    media.textContent = '';
    var more = d.querySelector('button.tile-more');
    if (more) more.remove();
    if (phase === 'rendering') {
      // "[emptyposter]": a video element with an empty poster attribute
      // while rendering; Chromium's video.poster then reads the page's address.
      if (rec.c.empty_poster) media.appendChild(el('video', {poster: '', muted: ''}));
      var pct = percent(rec, now);
      var bar = el('div', {'class': 'tile-progress', role: 'progressbar', 'aria-valuemin': '0',
                           'aria-valuemax': '100', 'aria-valuenow': String(pct)});
      bar.appendChild(el('span', {}, pct + '%'));
      media.appendChild(bar);
      return;
    }
    if (phase === 'failed') {
      var f = el('div', {'class': 'tile-failed'});
      f.appendChild(icon('warning'));
      f.appendChild(el('span', {'class': 'failed-title'}, rec.c.failed_text));
      f.appendChild(el('span', {'class': 'failed-note'}, rec.c.not_charged_text));
      if (rec.c.reason_text) f.appendChild(el('span', {'class': 'failed-reason'}, rec.c.reason_text));
      media.appendChild(f);
      return;
    }
    if (rec.c.kind === 'never') return;
    paintVideo(media, rec.c);
    var b = el('button', {type: 'button', 'class': 'tile-more', 'aria-label': T.more,
                          'aria-haspopup': 'menu', 'aria-expanded': 'false'});
    b.appendChild(icon('more_vert'));
    b.addEventListener('click', function (e) {
      e.stopPropagation();
      if (b.getAttribute('aria-expanded') === 'true') closeMenus();
      else openTileMenu(rec, b);
    });
    d.appendChild(b);
  }
  function paintUpscale(rec, phase) {
    var box = rec.el.querySelector('.tile-upscale');
    box.textContent = '';
    if (phase === 'preparing') box.appendChild(el('span', {'class': 'upscaling'}, T.upscaling));
    if (phase === 'ready') {
      var a = el('a', {href: rec.up.url, download: rec.c.tile_id + '_1080p.mp4'});
      a.appendChild(icon('download'));
      a.appendChild(el('span', {}, T.upscaled_link));
      box.appendChild(a);
    }
  }

  function update(rec) {
    var now = performance.now();
    var away = rec.goneFrom !== null && now >= rec.goneFrom && now < rec.goneUntil;
    if (now < rec.appearAt || away) {
      if (rec.el) {
        rec.el.remove();
        rec.el = null;
      }
      return;
    }
    if (!rec.el) {
      rec.el = shell(rec);
      rec.painted = null;
      rec.upPainted = null;
      insertInOrder(rec.el);
    }
    var ended = rec.readyAt !== null && now >= rec.readyAt;
    var phase = !ended ? 'rendering' : rec.c.failed ? 'failed' : 'done';
    if (rec.painted !== phase) {
      // The balance changes when a generation this page followed ends.
      if (rec.painted === 'rendering' && phase !== 'rendering') refreshAccount();
      paint(rec, phase, now);
      rec.painted = phase;
    } else if (phase === 'rendering') {
      var pct = percent(rec, now);
      var bar = rec.el.querySelector('.tile-progress');
      if (bar && bar.getAttribute('aria-valuenow') !== String(pct)) {
        bar.setAttribute('aria-valuenow', String(pct));
        bar.firstChild.textContent = pct + '%';
      }
    }
    var up = !rec.up ? 'none' : (rec.up.readyAt !== null && now >= rec.up.readyAt) ? 'ready' : 'preparing';
    if (rec.upPainted !== up) {
      paintUpscale(rec, up);
      rec.upPainted = up;
    }
  }

  function track(c) {
    if (!c || tracked[c.tile_id]) return;
    var t0 = performance.now();
    var rec = {
      c: c,
      el: null,
      painted: null,
      upPainted: null,
      startAt: t0 - c.elapsed_ms,
      appearAt: t0 + c.appear_in_ms,
      readyAt: c.ready_in_ms === null ? null : t0 + c.ready_in_ms,
      goneFrom: c.gone_from_ms === null ? null : t0 + c.gone_from_ms,
      goneUntil: c.gone_until_ms === null ? null : t0 + c.gone_until_ms,
      up: !c.upscale ? null : {readyAt: c.upscale.ready_in_ms === null ? null : t0 + c.upscale.ready_in_ms,
                               url: c.upscale.url}
    };
    tracked[c.tile_id] = rec;
    whenParsed(function () { update(rec); });
  }
  function updateAll() {
    Object.keys(tracked).forEach(function (id) { update(tracked[id]); });
  }
  // A re-render replaces every tile element by a new one in the same place.
  function rerenderAll() {
    Object.keys(tracked).forEach(function (id) {
      var rec = tracked[id];
      if (!rec.el) return;
      var old = rec.el;
      rec.el = shell(rec);
      rec.painted = null;
      rec.upPainted = null;
      old.replaceWith(rec.el);
      update(rec);
    });
  }

)JS";

// Enter reaches submit without passing the button, so submit checks the text and the pictures
// again itself. send clears the box before posting; after a refusal the old text returns only if
// the box is still empty, so a prompt typed meanwhile survives. The click handler spares the chip
// and the menu buttons when it closes popups: otherwise a click on the chip of an open pane would
// close the pane, find none and open it again. Typing triggers syncSubmit at once, while the 100
// ms timer catches changes that raise none of those events, such as an upload that ends.
const char* const SCRIPT_TAIL = R"JS(
  // ---- prompt box and submit -------------------------------------------------
  function box() { return document.querySelector('div.prompt-box'); }
  function boxText() {
    var b = box();
    return b ? b.innerText : '';
  }
  // Create waits for the box's text (per config) and for every upload.
  function syncSubmit() {
    var s = document.querySelector('button.submit');
    if (!s) return;
    s.disabled = picturesBusy() || (SIM.create_disabled_when_empty && boxText().trim() === '');
  }
  ['input', 'keyup', 'paste', 'cut'].forEach(function (name) {
    document.addEventListener(name, function (e) {
      if (e.target && e.target.closest && e.target.closest('div.prompt-box')) syncSubmit();
    });
  });
  // A refused Create makes no tile: Flow says why in a toast that goes away
  // by itself. The text comes with the refusal, so a page holds none of it
  // before.
  function showToast(text, ms) {
    var t = R2 ? el('div', {'aria-live': 'assertive', 'class': 'snackbar'}, text)
               : el('div', {role: 'alert', 'class': 'toast'}, text);
    document.body.appendChild(t);
    setTimeout(function () { t.remove(); }, ms);
    return t;
  }
  // "Confirm before generating": the page asks again, and sends the text
  // it had when asked only once the question is answered.
  function askThenSend(b, text) {
    if (document.querySelector('div.confirm-generate')) return;
    var d = el('div', {role: 'alertdialog', 'aria-modal': 'true', 'class': 'confirm-generate'});
    d.appendChild(el('p', {}, SIM.confirm.question));
    var cancel = el('button', {type: 'button'}, SIM.confirm.cancel);
    var go = el('button', {type: 'button'}, SIM.confirm.generate);
    cancel.addEventListener('click', function () { d.remove(); });
    go.addEventListener('click', function () {
      d.remove();
      send(b, text);
    });
    d.appendChild(cancel);
    d.appendChild(go);
    document.body.appendChild(d);
  }
  function submit() {
    var b = box();
    var text = boxText();
    if (!b || text.trim() === '' || picturesBusy()) return;
    dropUploadToasts();
    if (SIM.confirm && SIM.confirm.show) askThenSend(b, text);
    else send(b, text);
  }
  function send(b, text) {
    // Emptied at once, as the page takes the text: a client typing the next
    // prompt right away never has it wiped by a late answer.
    b.textContent = '';
    syncSubmit();
    // The pictures stay in their slots: the next prompt carries them too.
    post('/api/projects/' + SIM.project_id + '/submit', {prompt: text, composer: composerIds()}).then(function (r) {
      if (!r) return;
      if (r.refused) {
        if (boxText() === '') {
          b.innerText = text;
          syncSubmit();
        }
        showToast(r.toast, r.toast_ms);
        return;
      }
      showAccount(r);
      r.tiles.forEach(track);
    });
  }
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') {
      closePane();
      closeMenus();
      return;
    }
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    if (!e.target || !e.target.closest || !e.target.closest('div.prompt-box')) return;
    // Enter submits; Shift+Enter is left to the box, which makes a line break.
    e.preventDefault();
    submit();
  });

  function newProject() {
    post('/api/projects').then(function (p) {
      if (p) location.assign('/project/' + p.id);
    });
  }
  document.addEventListener('click', function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    // A click outside an open pane or menu closes it, and still does what it does.
    if (!t.closest('div.settings-pane') && !t.closest('button.settings-chip')) closePane();
    if (!t.closest('div[role="menu"]') && !t.closest('[aria-haspopup="menu"]')) closeMenus();
    if (t.closest('button.new-project')) newProject();
    else if (SIM.page !== 'project') return;
    var chip = t.closest('button.settings-chip');
    if (chip) {
      if (pane()) closePane();
      else openPane(chip);
      return;
    }
    var model = t.closest('button.model-button');
    if (model) {
      if (model.getAttribute('aria-expanded') === 'true') closeMenus();
      else openModelMenu(model);
      return;
    }
    var submitButton = t.closest('button.submit');
    if (submitButton && !submitButton.disabled) submit();
  });

  if (SIM.page === 'project') {
    whenParsed(function () {
      syncSubmit();
      renderPictures();
      setInterval(syncSubmit, 100);
      setInterval(updateAll, 100);
      if (SIM.rerender_every_ms > 0) setInterval(rerenderAll, SIM.rerender_every_ms);
    });
    getJson('/api/projects/' + SIM.project_id).then(function (p) {
      if (p) p.tiles.forEach(track);
    });
  }
})();
)JS";

}  // namespace

// Gives the complete script text. The head opens the function and the tail closes it, so neither
// piece parses as JavaScript alone, and whatever newer_pictures_js() returns must be statements
// that fit inside that function. Function declarations are hoisted across the three pieces, which
// lets the head call renderPictures and the tail call track, but plain var values are not: tracked
// is assigned in the head, before the tail's code runs.
const std::string& newer_js() {
    // Joined once, on the first call; the language makes this initialisation run a single time
    // even when several threads arrive together. The conversion of SCRIPT_HEAD to std::string
    // starts the chain as string concatenation, since two plain char pointers cannot be added. The
    // order is fixed: the tail starts the timers and the project request as it runs, so what it
    // uses has to be set up above it.
    static const std::string js = std::string(SCRIPT_HEAD) + newer_pictures_js() + SCRIPT_TAIL;
    // The reference points at the static string, so it outlives the call, and later calls hand out
    // the same object without building the text again.
    return js;
}

}  // namespace clipmill::sim
