#include "flow/picture_slots.hpp"

#include <algorithm>
#include <thread>

#include "core/text.hpp"
#include "flow/flow_pages.hpp"
#include "flow/role_match.hpp"
#include "flow/xpath.hpp"

namespace clipmill::flow {

namespace wd = webdriver;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto POLL = 150ms;
constexpr auto INPUT_WAIT = 3s;
constexpr auto REMOVE_WAIT = 3s;

// Every locator of a frame slot: each candidate with each of its labels.
std::string slot_xpath(const PageDescription& page, SlotKind kind) {
    const Role label_role = kind == SlotKind::End ? Role::EndFrameLabel : Role::StartFrameLabel;
    std::vector<std::string> out;
    for (const auto& tmpl : page.values(Role::PictureSlot)) {
        for (const auto& label : page.values(label_role)) out.push_back(fill_xpath(tmpl, {{"label", label}}));
    }
    return xpath_union(out);
}

std::vector<wd::Element> inside(wd::Browser& driver, const wd::Element& root, const PageDescription& page, Role role) {
    for (const auto& xp : page.values(role)) {
        auto found = driver.find_all_from(root, wd::By::xpath(xp));
        if (!found.empty()) return found;
    }
    return {};
}

// A frame slot by its label; a page that labels only its empty slots
// ("Start" on the button) is read by the slots' order, as a user sees them:
// the start frame first, the end frame second.
std::optional<wd::Element> frame_slot(wd::Browser& driver, const PageDescription& page, SlotKind kind) {
    const std::string xp = slot_xpath(page, kind);
    if (!xp.empty()) {
        auto found = driver.find_all(wd::By::xpath(xp));
        // A label that matches both slots ("Start" inside "Start frame"
        // would not, but a page's wording may) is no answer.
        if (found.size() == 1) return found.front();
    }
    const std::size_t place = kind == SlotKind::End ? 1 : 0;
    for (const auto& list : page.values(Role::FrameSlots)) {
        auto found = driver.find_all(wd::By::xpath(list));
        if (found.size() == 2) return found[place];
    }
    return std::nullopt;
}

std::vector<wd::Element> ingredient_slots(wd::Browser& driver, const PageDescription& page) {
    const std::string xp = xpath_union(page.values(Role::IngredientSlot));
    if (xp.empty()) return {};
    return driver.find_all(wd::By::xpath(xp));
}

// The name of the picture a slot holds: the first of the description's
// name attributes that its picture carries; no value for an empty slot.
std::optional<std::string> picture_name(wd::Browser& driver, const PageDescription& page, const wd::Element& slot) {
    const auto pictures = inside(driver, slot, page, Role::SlotPicture);
    if (pictures.empty()) return std::nullopt;
    for (const auto& attribute : page.values(Role::SlotPictureName)) {
        const auto v = driver.attribute(pictures.front(), attribute);
        if (v && !text::trim(*v).empty()) return std::string(text::trim(*v));
    }
    return std::string();  // a picture without a name: held, but not one of ours
}

bool busy(wd::Browser& driver, const PageDescription& page, const wd::Element& slot) {
    return !inside(driver, slot, page, Role::SlotBusy).empty();
}

// The page's notices as (element, text). A notice is told new by its
// element or, for one the page reuses, by a text it did not have before: an
// upload tried again may get the very words of the toast of the try before.
using Notices = std::vector<std::pair<std::string, std::string>>;

Notices notices_shown(wd::Browser& driver, const PageDescription& page) {
    Notices out;
    for (const auto& xp : page.values(Role::Notices)) {
        for (const auto& e : driver.find_all(wd::By::xpath(xp))) {
            try {
                std::string t = text::trim(driver.text(e));
                if (!t.empty()) out.emplace_back(e.id, std::move(t));
            } catch (const wd::BrowserError& err) {
                if (err.session_lost()) throw;  // a toast that went meanwhile is no notice
            }
        }
    }
    return out;
}

bool says_try_again(const PageDescription& page, const std::string& notice) {
    const std::string lower = text::to_lower(notice);
    const auto& words = page.values(Role::NoticeUploadFailed);
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return lower.find(text::to_lower(w)) != std::string::npos; });
}

void press_escape(wd::Browser& driver) {
    try {
        driver.press_escape();
    } catch (const wd::BrowserError& e) {
        if (e.session_lost()) throw;
    }
}

bool menu_open(wd::Browser& driver, const PageDescription& page) {
    const std::string xp = xpath_union(page.values(Role::UploadMenu));
    return !xp.empty() && !driver.find_all(wd::By::xpath(xp)).empty();
}

void click_confirmations(wd::Browser& driver, const PageDescription& page) {
    for (const auto& xp : page.values(Role::UploadConfirm)) {
        for (const auto& b : driver.find_all(wd::By::xpath(xp))) {
            if (driver.is_displayed(b) && driver.is_enabled(b)) {
                wd::script_click(driver, b);
                std::this_thread::sleep_for(POLL);
            }
        }
    }
}

// Empties a slot through its remove button and waits until it shows nothing.
void empty_slot(wd::Browser& driver, const PageDescription& page, const wd::Element& slot, const std::string& what) {
    const auto remove = inside(driver, slot, page, Role::SlotRemove);
    if (remove.empty()) throw PictureSlotMissing("Không thấy nút bỏ ảnh của ô " + what + " trên trang.");
    wd::script_click(driver, remove.front());
    const auto deadline = Clock::now() + REMOVE_WAIT;
    for (;;) {
        std::this_thread::sleep_for(POLL);
        bool gone = false;
        try {
            gone = !picture_name(driver, page, slot);
        } catch (const wd::BrowserError& e) {
            if (e.session_lost()) throw;
            gone = true;  // the slot element itself went with its picture
        }
        if (gone) return;
        if (Clock::now() >= deadline) throw PictureSlotMissing("Ảnh ở ô " + what + " không bỏ đi được.");
    }
}

enum class UploadEnd { Done, Refused, Failed, TimedOut };

struct UploadResult {
    UploadEnd end = UploadEnd::TimedOut;
    std::string words;
};

bool holds(wd::Browser& driver, const PageDescription& page, SlotKind kind, const std::string& name) {
    if (kind == SlotKind::Ingredient) {
        for (const auto& s : ingredient_slots(driver, page)) {
            if (picture_name(driver, page, s) == name && !busy(driver, page, s)) return true;
        }
        return false;
    }
    const auto slot = frame_slot(driver, page, kind);
    return slot && picture_name(driver, page, *slot) == name && !busy(driver, page, *slot);
}

UploadResult wait_upload(wd::Browser& driver, const PageDescription& page, const SlotPicture& pic,
                         const Notices& notices_before, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::this_thread::sleep_for(POLL);
        try {
            click_confirmations(driver, page);
            if (holds(driver, page, pic.slot, pic.upload_name)) return {UploadEnd::Done, {}};
            for (const auto& n : notices_shown(driver, page)) {
                if (std::find(notices_before.begin(), notices_before.end(), n) != notices_before.end()) continue;
                return {says_try_again(page, n.second) ? UploadEnd::Failed : UploadEnd::Refused, n.second};
            }
        } catch (const wd::BrowserError& e) {
            if (e.session_lost()) throw;  // an element redrawn meanwhile: look again
        }
        if (Clock::now() >= deadline) return {UploadEnd::TimedOut, {}};
    }
}

// One try: the slot's menu opened, the file given to its input.
UploadResult upload_once(wd::Browser& driver, const PageDescription& page, const SlotPicture& pic,
                         std::chrono::milliseconds timeout) {
    const std::string what = slot_text(pic.slot);
    std::optional<wd::Element> opener;
    if (pic.slot == SlotKind::Ingredient) {
        const std::string xp = xpath_union(page.values(Role::IngredientAdd));
        auto found = xp.empty() ? std::vector<wd::Element>{} : driver.find_all(wd::By::xpath(xp));
        if (!found.empty()) opener = found.front();
    } else if (const auto slot = frame_slot(driver, page, pic.slot)) {
        const auto open = inside(driver, *slot, page, Role::SlotOpen);
        if (!open.empty()) opener = open.front();
    }
    if (!opener) throw PictureSlotMissing("Không thấy ô " + what + " trên trang.");
    const auto notices_before = notices_shown(driver, page);
    wd::script_click(driver, *opener);
    std::optional<wd::Element> input;
    const auto input_deadline = Clock::now() + INPUT_WAIT;
    const std::string input_xp = xpath_union(page.values(Role::UploadInput));
    while (!input) {
        auto found = input_xp.empty() ? std::vector<wd::Element>{} : driver.find_all(wd::By::xpath(input_xp));
        if (!found.empty()) input = found.front();
        else if (Clock::now() >= input_deadline) break;
        else std::this_thread::sleep_for(POLL);
    }
    if (!input) {
        press_escape(driver);
        throw PictureSlotMissing("Không thấy ô chọn tệp để tải ảnh " + what + " lên.");
    }
    driver.send_keys(*input, pic.file);
    const UploadResult got = wait_upload(driver, page, pic, notices_before, timeout);
    if (menu_open(driver, page)) press_escape(driver);
    return got;
}

void upload(wd::Browser& driver, const PageDescription& page, const SlotPicture& pic, const PictureTimings& timings,
            const std::function<void(SlotKind, const std::string&)>& on_retry) {
    std::string last;
    for (int attempt = 1; attempt <= std::max(1, timings.tries); ++attempt) {
        const UploadResult got = upload_once(driver, page, pic, timings.upload_timeout);
        switch (got.end) {
            case UploadEnd::Done: return;
            case UploadEnd::Refused: throw PictureRefused(pic.slot, got.words);
            case UploadEnd::Failed: last = got.words; break;
            case UploadEnd::TimedOut:
                last = "ảnh không vào ô sau " + std::to_string(timings.upload_timeout.count() / 1000) + " giây";
                break;
        }
        if (attempt < timings.tries && on_retry) on_retry(pic.slot, last);
    }
    throw PictureNotUploaded(pic.slot, last);
}

}  // namespace

const char* slot_key(SlotKind k) {
    switch (k) {
        case SlotKind::Start: return "start";
        case SlotKind::End: return "end";
        case SlotKind::Ingredient: return "ingredient";
    }
    return "";
}

const char* slot_text(SlotKind k) {
    switch (k) {
        case SlotKind::Start: return "khung hình đầu";
        case SlotKind::End: return "khung hình cuối";
        case SlotKind::Ingredient: return "thành phần";
    }
    return "";
}

SlotsShown slots_wanted(const std::vector<SlotPicture>& pictures) {
    SlotsShown out;
    for (const auto& p : pictures) {
        if (p.slot == SlotKind::Start) out.start = p.upload_name;
        if (p.slot == SlotKind::End) out.end = p.upload_name;
        if (p.slot == SlotKind::Ingredient) out.ingredients.push_back(p.upload_name);
    }
    return out;
}

SlotsShown read_slots(wd::Browser& driver, const PageDescription& page) {
    SlotsShown out;
    if (const auto s = frame_slot(driver, page, SlotKind::Start)) out.start = picture_name(driver, page, *s);
    if (const auto s = frame_slot(driver, page, SlotKind::End)) out.end = picture_name(driver, page, *s);
    for (const auto& s : ingredient_slots(driver, page)) {
        if (auto name = picture_name(driver, page, s)) out.ingredients.push_back(std::move(*name));
    }
    return out;
}

void make_pictures(wd::Browser& driver, const PageDescription& page, const std::vector<SlotPicture>& pictures,
                   const PictureTimings& timings, const std::function<void(SlotKind, const std::string&)>& on_retry) {
    const SlotsShown want = slots_wanted(pictures);
    auto same = [](SlotsShown a, SlotsShown b) {
        std::sort(a.ingredients.begin(), a.ingredients.end());
        std::sort(b.ingredients.begin(), b.ingredients.end());
        return a == b;
    };
    // A composer that holds the row's pictures already (a text row after a
    // text row, most often) is left as it is: one look.
    if (same(read_slots(driver, page), want)) return;
    // Out with what the row does not want: the last row's pictures stay in
    // the composer after its send.
    for (SlotKind kind : {SlotKind::Start, SlotKind::End}) {
        const auto slot = frame_slot(driver, page, kind);
        if (!slot) continue;
        const auto held = picture_name(driver, page, *slot);
        const auto& wanted = kind == SlotKind::Start ? want.start : want.end;
        if (held && held != wanted) empty_slot(driver, page, *slot, slot_text(kind));
    }
    for (bool removed = true; removed;) {
        removed = false;
        for (const auto& s : ingredient_slots(driver, page)) {
            const auto held = picture_name(driver, page, s);
            if (!held) continue;
            if (std::find(want.ingredients.begin(), want.ingredients.end(), *held) != want.ingredients.end()) continue;
            empty_slot(driver, page, s, slot_text(SlotKind::Ingredient));
            removed = true;  // the other slots may move up: read them anew
            break;
        }
    }
    // In with what is missing.
    const SlotsShown held = read_slots(driver, page);
    for (const auto& pic : pictures) {
        bool there = false;
        if (pic.slot == SlotKind::Start) there = held.start == pic.upload_name;
        if (pic.slot == SlotKind::End) there = held.end == pic.upload_name;
        if (pic.slot == SlotKind::Ingredient) {
            there = std::find(held.ingredients.begin(), held.ingredients.end(), pic.upload_name) != held.ingredients.end();
        }
        if (!there) upload(driver, page, pic, timings, on_retry);
    }
    // Read back whole: each wanted slot holds this row's picture and no
    // other slot holds one.
    const SlotsShown now = read_slots(driver, page);
    if (!same(now, want)) {
        auto show = [](const SlotsShown& s) {
            std::string t = "đầu: " + s.start.value_or("—") + ", cuối: " + s.end.value_or("—") + ", thành phần: ";
            if (s.ingredients.empty()) t += "—";
            for (std::size_t i = 0; i < s.ingredients.size(); ++i) t += (i ? ", " : "") + s.ingredients[i];
            return t;
        };
        throw PictureSlotMissing("Ảnh trên trang khác ảnh của dòng (trang có " + show(now) + "; cần " + show(want) +
                                 ").");
    }
}

}  // namespace clipmill::flow
