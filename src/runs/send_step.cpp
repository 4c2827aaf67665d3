#include "runs/send_step.hpp"

#include <algorithm>
#include <chrono>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "flow/credits.hpp"
#include "flow/flow_pages.hpp"
#include "flow/radio_settings.hpp"
#include "runs/row_pictures.hpp"
#include "runs/run_record.hpp"
#include "runs/run_text.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::runs {

namespace {

struct Withheld {
    std::string key;
    std::string line;
};

// What the send costs, checked against the table and the budget. Throws
// Withheld to keep Create unpressed.
struct PriceCheck {
    std::optional<long long> price;
    std::optional<long long> balance;
};

PriceCheck check_price(SendPage& at, AccountBudget& budget, const SendAsk& ask) {
    const flow::PageDescription& page = *at.page;
    PriceCheck out;
    const auto model = flow::model_for_page(page, ask.settings.model);
    const int outputs = std::max(1, ask.settings.outputs);
    const auto expected = model ? page.price_for(*model, outputs) : std::nullopt;
    if (page.has(flow::Role::PriceLine) && !page.prices.empty()) {
        // A page that shows the price of what is in the box: a higher one
        // than the settings should cost means a setting did not take (x2
        // doubles it).
        const flow::CreditsShown shown = at.interactions.settings->credits(at.driver);
        out.balance = shown.balance;
        if (!shown.price) throw Withheld{"price", "Không đọc được giá trên trang; không bấm 'Tạo'. Dừng tài khoản này."};
        if (expected && *shown.price > *expected) {
            throw Withheld{"price", "Giá trên trang là " + credits_text(*shown.price) + ", cao hơn " +
                                        credits_text(*expected) + " của cài đặt đã chọn (" + *model +
                                        ", x" + std::to_string(outputs) + "): có cài đặt không được nhận. Không bấm 'Tạo'; dừng tài khoản này."};
        }
        if (expected && *shown.price < *expected && budget.first_lower_price()) {
            at.log.log(tagged(at.who, "Giá trên trang là " + credits_text(*shown.price) + ", thấp hơn " +
                                          credits_text(*expected) + " trong bảng giá; dùng giá trên trang."));
        }
        out.price = shown.price;
    } else {
        // A page that shows no price costs what the description's table
        // says of the model the settings made.
        out.price = expected;
    }
    const auto& cap = budget.cap();
    if (cap) {
        if (!out.price) {
            throw Withheld{"budget", "Không biết giá của lần gửi này nên không giữ được ngân sách " +
                                         credits_text(*cap) + ". Không bấm 'Tạo'; dừng tài khoản này."};
        }
        if (budget.spent() + *out.price > *cap) {
            throw Withheld{"budget", "Ngân sách " + credits_text(*cap) + " cho mỗi tài khoản: đã dùng " +
                                         credits_text(budget.spent()) + ", lần gửi này (" +
                                         credits_text(*out.price) + ") sẽ vượt. Dừng gửi ở tài khoản này."};
        }
    }
    return out;
}

// The composer made to hold the send's pictures and nothing else. A
// picture the page refuses, or one that would not upload, fails the row
// (Withheld "row_picture"); a slot the page no longer has stops the account.
void make_send_pictures(SendPage& at, const SendAsk& ask) {
    const flow::PageDescription& page = *at.page;
    flow::PictureTimings timings;
    timings.upload_timeout = std::chrono::milliseconds(page.pictures.upload_timeout_ms);
    const std::string row = "Dòng " + std::to_string(ask.index) + ": ";
    // The lines of a row that fails say "Dòng N: " themselves.
    try {
        flow::make_pictures(at.driver, page, ask.pictures, timings, [&](flow::SlotKind slot, const std::string& why) {
            at.log.log(tagged(at.who, row + "tải ảnh " + flow::slot_text(slot) + " lên không được (" + why +
                                          "); thử lại."));
        });
    } catch (const flow::PictureRefused& e) {
        throw Withheld{"row_picture", std::string("ảnh ") + flow::slot_text(e.slot()) + " bị Flow từ chối: " + e.words()};
    } catch (const flow::PictureNotUploaded& e) {
        throw Withheld{"row_picture", "không tải được ảnh " + std::string(flow::slot_text(e.slot())) +
                                          " lên sau " + std::to_string(timings.tries) + " lần thử (" + e.what() + ")"};
    } catch (const flow::PictureSlotMissing& e) {
        throw Withheld{"setting", std::string(e.what()) + " Dừng tài khoản này; chưa bấm 'Tạo'."};
    }
}

// The slots read once more just before the press: each wanted one holds
// this row's upload and no other holds a picture.
void check_pictures_before_create(SendPage& at, const SendAsk& ask) {
    const flow::SlotsShown shown = flow::read_slots(at.driver, *at.page);
    flow::SlotsShown wanted = flow::slots_wanted(ask.pictures);
    flow::SlotsShown now = shown;
    std::sort(now.ingredients.begin(), now.ingredients.end());
    std::sort(wanted.ingredients.begin(), wanted.ingredients.end());
    if (!(now == wanted)) {
        throw Withheld{"setting", "Ảnh trên trang đã khác ảnh của dòng " + std::to_string(ask.index) +
                                      " ngay trước khi bấm 'Tạo'. Không bấm 'Tạo'; dừng tài khoản này."};
    }
}

std::string current_url_or_empty(webdriver::Browser& driver) {
    try {
        return driver.current_url();
    } catch (const std::exception& e) {
        if (browser_gone_reason(e)) throw;
    }
    return {};
}

}  // namespace

std::optional<std::string> budget_unchecked_line(const flow::PageDescription& page,
                                                 const flow::SendSettings& settings,
                                                 const std::optional<long long>& cap) {
    if (!cap) return std::nullopt;
    const auto model = flow::model_for_page(page, settings.model);
    if (model && page.price_for(*model, 1)) return std::nullopt;
    const std::string which = model ? "'" + *model + "'" : std::string("mô hình mặc định của Flow");
    return "Không giữ được ngân sách " + credits_text(*cap) + ": mô tả trang " + page.name +
           " không có giá của " + which +
           ". Dừng tài khoản này; chưa gửi prompt nào (chọn một mô hình có giá, hoặc bỏ giới hạn credit).";
}

SendOutcome send_prompt(SendPage& at, AccountBudget& budget, const SendAsk& ask) {
    const flow::PageDescription& page = *at.page;
    SendOutcome out;
    PageSignals signals;
    try {
        signals = read_page_signals(at.driver, page, /*mark_seen=*/true);
    } catch (const std::exception& e) {
        if (browser_gone_reason(e)) throw;
    }
    try {
        if (ask.new_project) {
            flow::open_new_project(at.driver, page, at.log, at.who);
        } else {
            flow::dismiss_flow_changelog_if_present(at.driver, page, at.log, at.who, at.timings.changelog_look);
        }
        if (ask.make_settings) {
            at.interactions.settings->make(at.driver, ask.settings);
            if (ask.say_settings) at.log.log(tagged(at.who, "Đã đặt và đọc lại cài đặt."));
        }
        if (ask.settings_done) *ask.settings_done = true;
    } catch (const flow::SettingNotAllowed& e) {
        // The page is fine; this account may not use what the row asks.
        out.kind = SendOutcome::Kind::Withheld;
        out.withheld = "row_setting";
        out.line = e.what();
        return out;
    } catch (const flow::SettingNotMade& e) {
        out.kind = SendOutcome::Kind::Withheld;
        out.withheld = "setting";
        out.line = std::string(e.what()) + " Dừng tài khoản này; chưa bấm 'Tạo'.";
        return out;
    }
    // A page with picture slots has them emptied for a text row too: the
    // last row's pictures stay in the composer after its send.
    const bool with_pictures = page_takes_pictures(page);
    if (with_pictures) {
        try {
            make_send_pictures(at, ask);
        } catch (const Withheld& w) {
            out.kind = SendOutcome::Kind::Withheld;
            out.withheld = w.key;
            out.line = w.line;
            return out;
        }
        // An upload's toasts ("try again") are the page's answer to the
        // upload, not to the press that follows.
        try {
            signals = read_page_signals(at.driver, page, /*mark_seen=*/true);
        } catch (const std::exception& e) {
            if (browser_gone_reason(e)) throw;
        }
    }
    const std::string typed = at.interactions.prompt_box->type(at.driver, ask.prompt);
    at.log.log(tagged(at.who, std::string("Nhập prompt ") + (ask.new_project ? "đầu" : "mới") + " (" +
                                  std::to_string(text::code_point_count(typed)) + " kí tự)."));
    out.before = flow::note_cards_before_create(at.driver, page, ask.prompt);
    try {
        const PriceCheck priced = check_price(at, budget, ask);
        out.price = priced.price;
        out.balance_before = priced.balance;
        if (with_pictures) check_pictures_before_create(at, ask);
        if (at.stop_all && at.stop_all->load()) {
            throw Withheld{"blocked", "Flow đã chặn một tài khoản của lô: không bấm 'Tạo' ở tài khoản này nữa."};
        }
        out.project = current_url_or_empty(at.driver);
        PaidSend paid;
        paid.index = ask.index;
        paid.prompt = ask.prompt;
        paid.who = at.who;
        paid.project = out.project;
        paid.page = page.page;
        paid.pressed_at = iso8601_now();
        paid.results_before = out.before.count;
        paid.ids_before = out.before.ids;
        paid.outputs = ask.outputs;
        try {
            at.paid.pressing(paid);
        } catch (const std::exception& e) {
            throw Withheld{"record", "Không ghi được lần gửi vào " + u8string(paid_sends_folder()) + " (" +
                                         error_text(e) + "); không bấm 'Tạo'."};
        }
    } catch (const Withheld& w) {
        out.kind = SendOutcome::Kind::Withheld;
        out.withheld = w.key;
        out.line = w.line;
        return out;
    }

    out.pressed = flow::click_create(at.driver, page, at.log, at.who);
    if (!out.pressed) {
        at.paid.settled(ask.index);
        out.kind = SendOutcome::Kind::NoResult;
        return out;
    }
    const SubmissionAnswer got =
        wait_card_or_refusal(at.driver, page, ask.prompt, signals, out.before, at.timings.card_appear);
    if (got.confirmed) at.log.log(tagged(at.who, "Trang hỏi lại trước khi tạo: đã xác nhận."));
    switch (got.kind) {
        case SubmissionAnswer::Kind::Refused:
            // A refused send made nothing and costs nothing.
            at.paid.settled(ask.index);
            out.kind = SendOutcome::Kind::Refused;
            out.refusal = got.refusal;
            out.notice = got.notice;
            return out;
        case SubmissionAnswer::Kind::Card:
            out.kind = SendOutcome::Kind::Claimed;
            out.card = got.card;
            break;
        case SubmissionAnswer::Kind::NoCard:
            // Flow may have taken it all the same: it stays written down,
            // for the next run to look for in its project.
            out.kind = SendOutcome::Kind::NoResult;
            break;
    }
    if (out.price) budget.charge(*out.price);
    return out;
}

}  // namespace clipmill::runs
