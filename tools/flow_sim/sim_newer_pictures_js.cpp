// The newer page's script for the composer's pictures: the Frames slots
// (start, end) and the Ingredients slots, their upload menu with the file
// input and the project's earlier uploads, the terms notice, the crop dialog,
// the upload itself and its toasts. It runs inside the page script's closure
// (newer_js) and uses its helpers (el, icon, post, closeMenus, ...).
#include "sim_newer.hpp"

namespace clipmill::sim {

// Holds the browser side of the composer's pictures as script text. Its state is pics, with
// projectUploads, uploadsInFlight and termsNeeded beside it, seeded from SIM.pictures. A file
// picked in the upload menu passes through chosen, the terms notice and the crop dialog if they
// apply, then startUpload, which marks the slot, sends the bytes and fills or clears the slot on
// the answer. renderPictures draws from pics, so a change sets pics first and draws after. Names
// such as account, box, R2 and syncSubmit come from the surrounding closure.
const std::string& newer_pictures_js() {
    // An entry object is the identity of an upload in progress: startUpload compares it with what
    // the slot holds when the answer arrives, so a late answer does not overwrite a picture chosen
    // meanwhile. The painters compare signatures and leave unchanged slots alone; a start slot
    // goes from "empty" to "uploading:1" to "filled:" plus its id and is redrawn at each step. The
    // serial keeps two uploads of one file apart. saveComposer sends filled slots only, so an
    // upload still running is saved once it succeeds.
    static const std::string js = R"JS(
  // ---- pictures: frames, ingredients and their uploads ------------------------
  var PIC = SIM.pictures || null;
  var PT = PIC ? PIC.texts : {};
  // What each slot holds: null (empty), {state: 'uploading', name} or
  // {state: 'filled', up: {id, name, url}}. Both modes keep theirs; the
  // composer shows the mode in force.
  var pics = {start: null, end: null, ingredients: []};
  var projectUploads = [];  // this project's earlier uploads, oldest first
  var uploadsInFlight = 0;
  var termsNeeded = false;
  var picturesBox = null;   // the .frames or .ingredients element on the page
  if (PIC) {
    var filledOf = function (u) { return u ? {state: 'filled', up: u} : null; };
    pics.start = filledOf(PIC.composer.start);
    pics.end = filledOf(PIC.composer.end);
    pics.ingredients = PIC.composer.ingredients.filter(function (u) { return !!u; }).map(filledOf);
    projectUploads = PIC.uploads.slice();
    termsNeeded = !!PIC.terms_needed;
  }

  function picturesBusy() { return uploadsInFlight > 0; }
  function idOf(entry) { return entry && entry.state === 'filled' ? entry.up.id : ''; }
  // The slots' uploads as the server keeps them (uploading slots have none yet).
  function composerIds() {
    return {start: idOf(pics.start), end: idOf(pics.end),
            ingredients: pics.ingredients.map(idOf).filter(function (id) { return id !== ''; })};
  }
  function saveComposer() { post('/api/projects/' + SIM.project_id + '/composer', composerIds()); }
  function dropUploadToasts() {
    document.querySelectorAll('.upload-toast').forEach(function (t) { t.remove(); });
  }

  // ---- drawing the slots -------------------------------------------------------
  function pictureKind() {
    if (!PIC || account.settings.type !== 'Video') return null;
    return account.settings.mode === 'Ingredients' ? 'ingredients' : 'frames';
  }
  function signature(entry) {
    if (!entry) return 'empty';
    return entry.state === 'filled' ? 'filled:' + entry.up.id : 'uploading:' + entry.serial;
  }
  function removeButton(onRemove) {
    var b = R2 ? el('button', {type: 'button', 'class': 'slot-remove'})
               : el('button', {type: 'button', 'aria-label': PT.remove});
    b.appendChild(icon('close'));
    b.addEventListener('click', function (e) {
      e.stopPropagation();
      onRemove();
    });
    return b;
  }
  function thumbnail(up) {
    return R2 ? el('img', {title: up.name, src: up.url}) : el('img', {alt: up.name, src: up.url});
  }
  // One slot in its state. `label` names it (aria-label), `shortText` is
  // what the restyled page writes in it, `target` is what its menu fills.
  function slotElement(entry, label, shortText, target, onRemove) {
    var s;
    if (R2 && !entry && target) {
      s = el('button', {type: 'button', 'class': 'slot', 'aria-haspopup': 'menu', 'aria-expanded': 'false'});
      s.appendChild(icon('add'));
      s.appendChild(el('span', {}, shortText));
      s.addEventListener('click', function () { toggleUploadMenu(s, target); });
      return s;
    }
    s = R2 ? el('div', {'class': 'slot'}) : el('div', {'class': 'slot', role: 'group', 'aria-label': label});
    if (!entry) {
      var add = el('button', {type: 'button', 'aria-haspopup': 'menu', 'aria-expanded': 'false',
                              'aria-label': label});
      add.appendChild(icon('add'));
      add.addEventListener('click', function () { toggleUploadMenu(add, target); });
      s.appendChild(add);
    } else if (entry.state === 'uploading') {
      if (R2) {
        s.classList.add('is-uploading');
        if (shortText) s.appendChild(el('span', {}, shortText));
        s.appendChild(icon('progress_activity'));
      } else {
        s.appendChild(el('div', {role: 'progressbar', 'aria-label': PT.uploading}));
      }
    } else {
      s.appendChild(thumbnail(entry.up));
      s.appendChild(removeButton(onRemove));
    }
    return s;
  }
  // Puts `fresh` in the place of `old`. The newer page keeps a slot's own
  // element (a client may hold it) and changes what is inside; the restyled
  // page draws a new element, its empty slot being a button.
  function swapSlot(old, fresh) {
    if (!old) return fresh;
    if (!R2 && old.tagName === fresh.tagName) {
      old.setAttribute('aria-label', fresh.getAttribute('aria-label'));
      old.replaceChildren.apply(old, Array.prototype.slice.call(fresh.childNodes));
      return old;
    }
    old.replaceWith(fresh);
    return fresh;
  }
  function frameSlot(key) {
    var entry = pics[key];
    var label = key === 'start' ? PT.start_frame : PT.end_frame;
    var shortText = key === 'start' ? PT.start_short : PT.end_short;
    return slotElement(entry, label, shortText, key, function () {
      pics[key] = null;
      saveComposer();
      renderPictures();
    });
  }
  function paintFrames(box) {
    ['start', 'end'].forEach(function (key, i) {
      var sig = signature(pics[key]);
      var old = box._slots[i];
      if (old && old._sig === sig) return;
      var fresh = frameSlot(key);
      if (!old) box.appendChild(fresh);
      box._slots[i] = swapSlot(old, fresh);
      box._slots[i]._sig = sig;
    });
  }
  function paintIngredients(box) {
    var sig = pics.ingredients.map(signature).join(',');
    if (box._sig === sig) return;
    box._sig = sig;
    box.textContent = '';
    pics.ingredients.forEach(function (entry, i) {
      var label = PT.ingredient_n.replace('{n}', String(i + 1));
      box.appendChild(slotElement(entry, label, '', null, function () {
        var at = pics.ingredients.indexOf(entry);
        if (at >= 0) pics.ingredients.splice(at, 1);
        saveComposer();
        renderPictures();
      }));
    });
    if (pics.ingredients.length >= PIC.max_ingredients) return;
    var add = R2 ? el('button', {type: 'button', 'class': 'add-ingredient', 'aria-haspopup': 'menu',
                                 'aria-expanded': 'false'})
                 : el('button', {type: 'button', 'aria-haspopup': 'menu', 'aria-expanded': 'false',
                                 'aria-label': PT.add_ingredient});
    add.appendChild(icon('add'));
    if (R2) add.appendChild(el('span', {}, PT.add_ingredient));
    add.addEventListener('click', function () { toggleUploadMenu(add, 'ingredient'); });
    box.appendChild(add);
  }
  function renderPictures() {
    var composer = document.querySelector('div.composer');
    var promptBox = box();
    if (!composer || !promptBox) return;
    var kind = pictureKind();
    if (picturesBox && picturesBox._kind !== kind) {
      picturesBox.remove();
      picturesBox = null;
      document.querySelectorAll('div.upload-menu').forEach(function (m) { m.remove(); });
    }
    if (!kind) return;
    if (!picturesBox) {
      var label = kind === 'frames' ? PT.frames : PT.ingredients;
      picturesBox = R2 ? el('div', {'class': kind}) : el('div', {'class': kind, role: 'group', 'aria-label': label});
      picturesBox._kind = kind;
      picturesBox._slots = [];
      promptBox.after(picturesBox);
    }
    if (kind === 'frames') paintFrames(picturesBox);
    else paintIngredients(picturesBox);
  }

  // ---- the upload menu ------------------------------------------------------------
  function toggleUploadMenu(anchor, target) {
    if (anchor.getAttribute('aria-expanded') === 'true') closeMenus();
    else openUploadMenu(anchor, target);
  }
  function attach(target, up) {
    if (target === 'ingredient') {
      if (pics.ingredients.length >= PIC.max_ingredients) return;
      pics.ingredients.push({state: 'filled', up: up});
    } else {
      pics[target] = {state: 'filled', up: up};
    }
    saveComposer();
    renderPictures();
  }
  function openUploadMenu(anchor, target) {
    closePane();
    closeMenus();
    var m = el('div', {role: 'menu', 'class': 'upload-menu', 'aria-label': PT.upload});
    // The system file chooser is the input's; automation sends a path to the
    // input itself. Its change starts the upload for this menu's slot.
    var upload = el('div', {role: 'menuitem', tabindex: '-1'});
    upload.appendChild(icon('upload'));
    upload.appendChild(el('span', {}, PT.upload));
    var input = el('input', {type: 'file', accept: 'image/png,image/jpeg,image/webp', hidden: ''});
    upload.appendChild(input);
    upload.addEventListener('click', function (e) {
      if (e.target !== input) input.click();
    });
    input.addEventListener('change', function () {
      var file = input.files && input.files[0];
      closeMenus();
      if (file) chosen(target, file);
    });
    m.appendChild(upload);
    var checks = [];
    projectUploads.forEach(function (up) {
      var item;
      if (target === 'ingredient') {
        item = el('div', {role: 'menuitemcheckbox', tabindex: '-1', 'aria-checked': 'false'});
        item.addEventListener('click', function () {
          item.setAttribute('aria-checked', item.getAttribute('aria-checked') === 'true' ? 'false' : 'true');
        });
        checks.push({item: item, up: up});
      } else {
        item = el('div', {role: 'menuitemradio', tabindex: '-1',
                          'aria-checked': idOf(pics[target]) === up.id ? 'true' : 'false'});
        item.addEventListener('click', function () {
          closeMenus();
          attach(target, up);
        });
      }
      item.appendChild(el('span', {}, up.name));
      m.appendChild(item);
    });
    if (target === 'ingredient') {
      // Checked items join the prompt's ingredients only through this button.
      var addButton = el('button', {type: 'button', 'class': 'add-to-prompt'}, PT.add_to_prompt);
      addButton.addEventListener('click', function () {
        var held = composerIds().ingredients;
        checks.forEach(function (c) {
          if (c.item.getAttribute('aria-checked') !== 'true' || held.indexOf(c.up.id) >= 0) return;
          if (pics.ingredients.length >= PIC.max_ingredients) return;
          pics.ingredients.push({state: 'filled', up: c.up});
          held.push(c.up.id);
        });
        closeMenus();
        saveComposer();
        renderPictures();
      });
      m.appendChild(addButton);
    }
    document.body.appendChild(m);
    placeUnder(m, anchor);
    anchor.setAttribute('aria-expanded', 'true');
  }

  // ---- after a file is chosen: terms, crop, upload -----------------------------------
  function modal(attrs, parts) {
    var d = el('div', attrs);
    parts.forEach(function (p) { d.appendChild(p); });
    document.body.appendChild(d);
    return d;
  }
  function chosen(target, file) {
    if (termsNeeded) askTerms(function () { cropThenUpload(target, file); });
    else cropThenUpload(target, file);
  }
  function askTerms(next) {
    var agree = el('button', {type: 'button'}, PT.agree);
    var cancel = el('button', {type: 'button'}, PT.cancel);
    var d = modal({role: 'dialog', 'aria-modal': 'true', 'class': 'upload-terms'},
                  [el('p', {}, PT.terms), agree, cancel]);
    agree.addEventListener('click', function () {
      d.remove();
      termsNeeded = false;
      post('/api/upload-terms');
      next();
    });
    cancel.addEventListener('click', function () { d.remove(); });
  }
  function cropThenUpload(target, file) {
    if (!PIC.crop) return startUpload(target, file);
    var area = el('div', {'class': 'crop-area'});
    var url = URL.createObjectURL(file);
    area.style.backgroundImage = 'url("' + url + '")';
    var cancel = el('button', {type: 'button'}, PT.cancel);
    var save = el('button', {type: 'button'}, PT.crop_save);
    var d = modal({role: 'dialog', 'class': 'crop-dialog', 'aria-label': PT.crop}, [area, cancel, save]);
    function close() {
      d.remove();
      URL.revokeObjectURL(url);
    }
    cancel.addEventListener('click', close);
    // The bytes go up as they were chosen: the crop is the page's look only.
    save.addEventListener('click', function () {
      close();
      startUpload(target, file);
    });
  }
  var uploadSerial = 0;
  function startUpload(target, file) {
    if (target === 'ingredient' && pics.ingredients.length >= PIC.max_ingredients) return;
    dropUploadToasts();
    var entry = {state: 'uploading', serial: ++uploadSerial, name: file.name};
    if (target === 'ingredient') pics.ingredients.push(entry);
    else pics[target] = entry;
    uploadsInFlight += 1;
    syncSubmit();
    renderPictures();
    fetch('/api/projects/' + SIM.project_id + '/uploads?name=' + encodeURIComponent(file.name), {
      method: 'POST',
      headers: {'Content-Type': 'application/octet-stream'},
      body: file
    }).then(function (r) { return r.ok ? r.json() : null; })
      .catch(function () { return null; })
      .then(function (r) {
        uploadsInFlight -= 1;
        var up = r && r.upload ? r.upload : null;
        // The slot may have been given another picture meanwhile.
        if (target === 'ingredient') {
          var at = pics.ingredients.indexOf(entry);
          if (at >= 0) {
            if (up) pics.ingredients[at] = {state: 'filled', up: up};
            else pics.ingredients.splice(at, 1);
          }
        } else if (pics[target] === entry) {
          pics[target] = up ? {state: 'filled', up: up} : null;
        }
        if (up) {
          projectUploads.push(up);
          saveComposer();
        } else if (r && r.toast) {
          var t = showToast(r.toast, r.toast_ms);
          t.classList.add('upload-toast');
        }
        syncSubmit();
        renderPictures();
      });
  }
)JS";
    // The text is built once and is the same for each page, so what differs between pages, such as
    // language, limits or terms, has to come from the boot data. In the raw string, quotes and
    // backslashes reach the browser as written, but the script must not contain the closing
    // sequence of a parenthesis, JS and a double quote. An upload that fails without a toast in
    // its answer, such as a lost connection, just clears its slot.
    return js;
}

}  // namespace clipmill::sim
