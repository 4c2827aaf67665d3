// The self-check page's script: walks the Flow pages in a frame, evaluates the
// client's XPath locators on them with the browser's own XPath engine, and
// reports PASS/FAIL lines to the page and to /sim/selfcheck/report.
#include "sim_pages.hpp"

namespace clipmill::sim {

// The script is one long walk in which later steps use what earlier ones left behind: signing in
// opens the about page, its link leads to the home page, and the new-project button leads to the
// project page where settings and prompts are tried. A config that leaves out something the rest
// needs throws an object with `stop`, which adds a STOP line without counting a failure; any other
// exception counts as one. The report is posted after the catch, so it is sent in both cases.
const std::string& selfcheck_js() {
    // The raw string keeps quotes and backslashes as they are and ends at the first closing
    // parenthesis followed by JS and a double quote, so the script must not contain that sequence.
    // In it, `lit` splits a text holding both quote kinds: It's a "quoted" prompt becomes
    // concat('It', "'", 's a "quoted" prompt'). The failure test adds one to the index of the
    // first matching locator, so [false, true, false] gives 2, the value expected of "[failsc]",
    // and no match gives -1 + 1 = 0.
    static const std::string js = R"JS(
(async function () {
  'use strict';
  var out = document.getElementById('results');
  var frame = document.getElementById('frame');
  var lines = [];
  var failures = 0;
  function check(ok, name, detail) {
    lines.push((ok ? 'PASS ' : 'FAIL ') + name + (detail !== undefined ? ' | ' + detail : ''));
    if (!ok) failures++;
    out.textContent = lines.join('\n');
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function doc() { return frame.contentDocument; }
  function win() { return frame.contentWindow; }
  function here() { return win().location.href; }
  // The client's XPath literal: apostrophes, else double quotes, else concat().
  function lit(s) {
    if (s.indexOf("'") < 0) return "'" + s + "'";
    if (s.indexOf('"') < 0) return '"' + s + '"';
    return 'concat(' + s.split("'").map(function (p) { return "'" + p + "'"; }).join(", \"'\", ") + ')';
  }
  function all(xp, ctx) {
    var d = doc();
    var r = d.evaluate(xp, ctx || d, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    var a = [];
    for (var i = 0; i < r.snapshotLength; i++) a.push(r.snapshotItem(i));
    return a;
  }
  function first(xp, ctx) { return all(xp, ctx)[0] || null; }
  function shown(el) {
    if (!el) return false;
    var st = win().getComputedStyle(el);
    return el.getClientRects().length > 0 && st.visibility !== 'hidden' && st.display !== 'none';
  }
  function clickable(el) { return shown(el) && !el.disabled; }
  function load(url) {
    return new Promise(function (res) {
      frame.onload = function () { frame.onload = null; res(); };
      frame.src = url;
    });
  }
  function nextLoad() {
    return new Promise(function (res) { frame.onload = function () { frame.onload = null; res(); }; });
  }
  async function waitFor(fn, ms) {
    var end = performance.now() + ms;
    for (;;) {
      var v = null;
      try { v = fn(); } catch (e) { v = null; }
      if (v || performance.now() > end) return v;
      await sleep(50);
    }
  }
  var POPUP = "//div[@role='dialog' and (.//iframe[contains(@src,'/flow/changelogs/')])]";
  async function dismissPopup(cfg, label) {
    if (cfg.changelog === 'none') return;
    var pop = await waitFor(function () { return first(POPUP); }, cfg.changelog_delay_ms + 1500);
    if (!pop) {
      check(!cfg.changelog_on_every_load && label !== 'entry', 'no changelog popup after it was closed once (' + label + ')');
      return;
    }
    check(true, 'changelog popup present (' + label + ')');
    var known = ["Bắt đầu", 'Get started', 'Start'].map(function (t) {
      return first('.//button[normalize-space()=' + lit(t) + ']', pop);
    }).filter(function (b) { return b; });
    var buttons = all('.//button', pop);
    if (cfg.changelog === 'known') {
      check(known.length === 1 && clickable(known[0]), 'changelog known button', known.length);
      known[0].click();
    } else if (cfg.changelog === 'fallback') {
      check(known.length === 0 && buttons.length >= 1, 'changelog fallback: no known button, ' + buttons.length + ' others');
      buttons[buttons.length - 1].click();
    } else {
      check(buttons.length === 0, 'changelog without buttons');
      return;
    }
    check(await waitFor(function () { return !first(POPUP); }, 1000), 'changelog closed by its button');
  }

  try {
    var cfg = await (await fetch('/sim/config')).json();
    var vi = cfg.lang === 'vi';
    // The locators below are those of today's page, which the reskinned one
    // is made not to match; the tests run the program's own description there.
    if (cfg.reskinned) throw {stop: 'reskinned page: the self-check knows today\'s page only'};

    // ---- sign-in and the about page ----------------------------------------
    await load('/flow/about');
    if (cfg.require_login) {
      check(here().toLowerCase().indexOf('servicelogin') >= 0, 'about page sends to sign-in', here());
      var wait = nextLoad();
      doc().getElementById('signin').click();
      await wait;
    }
    check(here().indexOf('/flow/about') >= 0 && here().toLowerCase().indexOf('servicelogin') < 0, 'about page reached', here());
    var entry1 = first("//a[.//span[normalize-space()='Create with Flow'] or normalize-space()='Create with Flow']");
    var entry2 = first("//a[contains(@href,'/fx/flow')]");
    check(cfg.entry_link === !!entry1 && cfg.entry_link === clickable(entry1), 'entry link by text');
    check(cfg.entry_link === !!entry2, 'entry link by address');
    if (!cfg.entry_link) throw {stop: 'no entry link configured; nothing more to check'};
    check(entry1.textContent.trim() === 'Create with Flow', 'entry link text');
    check((entry1.getAttribute('target') === '_blank') === !cfg.entry_same_tab, 'entry link target', entry1.getAttribute('target'));

    // ---- Flow --------------------------------------------------------------
    await load(entry1.href);
    check(here().indexOf('/fx/flow') >= 0, 'Flow address holds /fx/flow', here());
    await dismissPopup(cfg, 'entry');
    var npVi = first("//button[contains(normalize-space(),'Dự án mới')]");
    var npEn = first("//button[.//span[normalize-space()='New project'] or normalize-space()='New project']");
    if (cfg.has_new_project) {
      var np = vi ? npVi : npEn;
      check(clickable(np) && !(vi ? npEn : npVi), 'new project button (' + cfg.lang + ')');
      var loaded = nextLoad();
      np.click();
      await loaded;
      check(here().indexOf('/fx/flow/project/') >= 0, 'project page address', here());
      await dismissPopup(cfg, 'project');
    } else {
      check(!npVi && !npEn, 'no new project button');
    }

    var ta1 = first("//textarea[@placeholder='Tạo một video bằng văn bản…']");
    var ta2 = first("//textarea[contains(@placeholder,'video') or contains(@placeholder,'text') or contains(@placeholder,'văn bản')]");
    var ta3 = first("(//textarea)[1]");
    check(vi ? !!ta1 : !ta1 && !!ta2, 'prompt box by placeholder (' + cfg.lang + ')');
    check(!!ta2 && !!ta3 && ta2 === ta3, 'prompt box by the other locators');
    var box = ta3;
    var WORDS = ['error', 'something went wrong', 'try again', 'vi phạm', 'vi pham', 'failed'].map(function (w) {
      return all("//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'" + w + "')]").length;
    });
    check(WORDS.every(function (n) { return n === 0; }), 'no error words in a fresh project page', JSON.stringify(WORDS));

    // ---- settings dialog -----------------------------------------------------
    var sb = [first("//button[.//span[normalize-space()='Cài đặt']]"),
              first("//button[.//span[normalize-space()='Settings']]"),
              first("//button[.//i[normalize-space()='tune']]")];
    var want = !cfg.has_settings_button || cfg.settings_button_kind === 'none' ? -1
             : cfg.settings_button_kind === 'icon' ? 2 : (vi ? 0 : 1);
    check(sb.every(function (b, i) { return !!b === (i === want); }), 'settings button locators', want);
    var picks = [
      {key: 'outputs', labels: ['Câu trả lời đầu ra cho mỗi câu lệnh', 'Outputs per prompt', 'Outputs'], option: '1'},
      {key: 'aspect', labels: ['Tỷ lệ khung hình', 'Aspect ratio', 'Aspect Ratio'], option: vi ? 'Khổ dọc (9:16)' : 'Portrait (9:16)'},
      {key: 'model', labels: ['Mô hình', 'Model'], option: 'Veo 2'}
    ];
    var DIALOG_OPEN = "//div[@role='dialog']//button[@role='combobox']";
    if (want >= 0) {
      for (var k = 0; k < picks.length; k++) {
        var pk = picks[k];
        sb[want].click();
        await sleep(100);
        var cb = null;
        for (var li = 0; li < pk.labels.length && !cb; li++) {
          var l = lit(pk.labels[li]);
          var c = first("//div[@role='dialog']//button[@role='combobox'][.//span[normalize-space()=" + l +
                        "] or .//span[contains(normalize-space(), " + l + ")]]");
          if (clickable(c)) cb = c;
        }
        check(!!cb, 'combobox ' + pk.key + ' by label');
        if (!cb) continue;
        var id = cb.getAttribute('aria-controls') || '';
        check((id !== '') === cfg.combobox_aria_controls, 'combobox ' + pk.key + ' aria-controls', id);
        var exact = id ? '//*[@id=' + lit(id) + ']//*[normalize-space()=' + lit(pk.option) + ']'
                       : "(//div[@role='dialog'])[last()]//*[normalize-space()=" + lit(pk.option) + ']';
        var folded = (id ? '//*[@id=' + lit(id) + ']' : "(//div[@role='dialog'])[last()]") +
                     "//*[contains(translate(normalize-space(.),'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'), " +
                     lit(pk.option.toLowerCase()) + ')]';
        if (id) check(first(exact) && !shown(first(exact)), 'option ' + pk.key + ' hidden until opened');
        cb.click();
        await sleep(50);
        var opt = first(exact);
        check(clickable(opt), 'option ' + pk.key + ' exact locator clickable once opened', opt ? opt.outerHTML : 'none');
        check(clickable(first(folded)), 'option ' + pk.key + ' case-folded locator clickable');
        if (opt) {
          opt.click();
          await sleep(50);
          check(cb.querySelector('.value').textContent === pk.option, 'combobox ' + pk.key + ' shows the choice');
        }
        doc().body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        await sleep(50);
        check(!first(DIALOG_OPEN), 'Escape closes the settings dialog (' + pk.key + ')');
      }
      var pid = here().split('/fx/flow/project/')[1] || '';
      var st = await (await fetch('/sim/state')).json();
      var proj = st.projects.filter(function (p) { return here().indexOf('/project/' + p.id) >= 0; })[0] ||
                 st.projects[st.projects.length - 1];
      var rec = picks.map(function (p) { return proj && proj.settings[p.key] === p.option; });
      check(rec.every(Boolean), 'server recorded the settings', JSON.stringify(proj && proj.settings) + ' ' + pid);
    }

    // ---- prompts and cards --------------------------------------------------
    var CREATE = ["//button[.//span[normalize-space()='Tạo'] or normalize-space()='Tạo']",
                  "//button[.//span[normalize-space()='Create'] or normalize-space()='Create']",
                  "//button[.//i[normalize-space()='arrow_forward']]"];
    var wantCreate = cfg.create_button_kind === 'none' ? -1 : cfg.create_button_kind === 'icon' ? 2 : (vi ? 0 : 1);
    var creates = CREATE.map(function (x) { return first(x); });
    check(creates.every(function (b, i) { return !!b === (i === wantCreate); }), 'create button locators', wantCreate);
    if (wantCreate < 0) throw {stop: 'no create button configured; cards not checked'};
    var create = creates[wantCreate];
    box.value = '';
    box.dispatchEvent(new Event('input', {bubbles: true}));
    await sleep(20);
    check(cfg.create_disabled_when_empty ? create.disabled : !create.disabled, 'create disabled while the box is blank');

    var prompts = [
      {p: 'selfcheck ok: a red fox in snow', ready: true, addr: 'http', failed: false},
      {p: "It's a \"quoted\" prompt", ready: true, addr: 'http', failed: false},
      {p: 'card [fail]', ready: false, addr: null, failed: 1},
      {p: 'card [failsc]', ready: false, addr: null, failed: 2},
      {p: 'card [vipham]', ready: false, addr: null, failed: 3},
      {p: 'card [never]', ready: false, addr: null, failed: false},
      {p: 'card [blob]', ready: true, addr: null, failed: false},
      {p: 'card [404]', ready: true, addr: '404', failed: false},
      {p: 'card [readystate]', ready: true, addr: 'http', failed: false, noPoster: true},
      {p: 'card [capsrc]', ready: true, addr: 'HTTP', failed: false},
      {p: 'card [nocard]', nocard: true}
    ];
    function cardXp(text) {
      return '(//div[@data-index and .//button[normalize-space()=' + lit(text.trim()) + ']])[1]';
    }
    for (var i = 0; i < prompts.length; i++) {
      var item = prompts[i];
      box.value = item.p;
      box.dispatchEvent(new Event('input', {bubbles: true}));
      await sleep(20);
      check(clickable(create), 'create clickable with text (' + item.p + ')');
      create.click();
      var found = await waitFor(function () { return first(cardXp(item.p)); }, item.nocard ? 800 : 3000);
      check(item.nocard ? !found : !!found, (item.nocard ? 'no card for ' : 'card for ') + item.p);
    }
    function readyScript(card) {
      if (!card) return false;
      var v = card.querySelector('video');
      if (!v) return false;
      if (v.poster) return true;
      return v.readyState >= 2;
    }
    function addressScript(card) {
      var v = card.querySelector('video');
      if (!v) return null;
      var s0 = v.querySelector('source');
      var s = v.currentSrc || v.src || (s0 && s0.src) || '';
      return /^https?:\/\//i.test(s) ? s : null;
    }
    var FAIL_SUFFIX = ["//*[contains(normalize-space(),'Failed Generation')]",
                       "//*[contains(., 'Failed') and contains(@class,'sc-')]",
                       "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'vi pham')]"];
    await sleep(cfg.generation_ms + 300);
    for (var j = 0; j < prompts.length; j++) {
      var it2 = prompts[j];
      if (it2.nocard) continue;
      var xp = cardXp(it2.p);
      var card = first(xp);
      var ready = await waitFor(function () { return readyScript(first(xp)); }, it2.ready ? 5000 : 10);
      check(!!ready === it2.ready, 'ready: ' + it2.p, String(!!ready));
      var hits = FAIL_SUFFIX.map(function (sfx) { return all(xp + sfx).length > 0; });
      var failedBy = hits.indexOf(true) + 1;
      check(it2.failed ? failedBy === it2.failed : failedBy === 0, 'failure test: ' + it2.p, JSON.stringify(hits));
      var a = addressScript(first(xp));
      if (it2.addr === null) {
        check(a === null, 'no http address: ' + it2.p, a);
      } else if (it2.addr === 'HTTP') {
        check(!!a && a.indexOf('HTTP://') === 0, 'capital scheme address: ' + it2.p, a);
      } else {
        check(!!a && a.indexOf('http://') === 0, 'http address: ' + it2.p, a);
        var r = await fetch(a, {headers: {'X-Sim-Page': '1'}});
        check(it2.addr === '404' ? r.status === 404 : r.status === 200, 'address answers ' + (it2.addr === '404' ? 404 : 200) + ': ' + it2.p, r.status);
      }
      if (it2.noPoster) {
        var v2 = first(xp).querySelector('video');
        check(!v2.poster && v2.readyState >= 2, 'ready through loaded data: ' + it2.p, 'readyState=' + v2.readyState);
      }
    }

    // ---- cards that come late or leave the page for a while ---------------------
    var late = 'card [late=700]';
    var gone = 'card [gone]';
    box.value = late;
    box.dispatchEvent(new Event('input', {bubbles: true}));
    create.click();
    await sleep(250);
    check(!first(cardXp(late)), 'late card not there yet');
    check(!!(await waitFor(function () { return first(cardXp(late)); }, 3000)), 'late card appears');
    box.value = gone;
    box.dispatchEvent(new Event('input', {bubbles: true}));
    create.click();
    var goneEl = await waitFor(function () { return first(cardXp(gone)); }, 3000);
    check(!!goneEl, 'card that leaves is there first');
    check(await waitFor(function () { return !first(cardXp(gone)); }, 3000), 'card leaves the page');
    var back = await waitFor(function () { return first(cardXp(gone)); }, 4000);
    check(!!back && back !== goneEl, 'card comes back as a new element');
    check(!!(await waitFor(function () { return readyScript(first(cardXp(gone))); }, cfg.generation_ms + 4000)),
          'card that came back becomes ready');

    // ---- a changelog that comes back -------------------------------------------
    if (cfg.changelog !== 'none' && cfg.changelog_every_ms > 0) {
      check(!!(await waitFor(function () { return first(POPUP); }, cfg.changelog_every_ms + 3000)),
            'changelog popup comes back');
    }

    // ---- the error digest's locators ----------------------------------------
    var DIGEST = ["//div[@role='dialog']",
                  "//*[@role='alert' or contains(@class,'toast') or contains(@class,'snackbar')]",
                  "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'error')]",
                  "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'something went wrong')]",
                  "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'try again')]",
                  "//*[contains(translate(.,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz'),'vi phạm')]"];
    var counts = DIGEST.map(function (x) { return all(x).length; });
    check(counts[5] > 0, 'digest finds the vi phạm text', JSON.stringify(counts));
  } catch (e) {
    if (e && e.stop) lines.push('STOP ' + e.stop);
    else check(false, 'self-check stopped', String(e && e.stack || e));
  }
  lines.push('SELFCHECK DONE failures=' + failures);
  out.textContent = lines.join('\n');
  await fetch('/sim/selfcheck/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: lines.join('\n')});
})();
)JS";
    // The string is built on the first call and shared by later ones, so a caller may keep the
    // reference for as long as the program runs. The text takes nothing from the C++ side: the
    // script fetches /sim/config itself and adapts its expectations to it, so the same bytes suit
    // every config. Its checks read the page through the frame's document, which works only while
    // the self-check page and the pages it walks are served from one origin.
    return js;
}

}  // namespace clipmill::sim
