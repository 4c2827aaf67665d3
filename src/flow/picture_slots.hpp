// A row's pictures in the composer: the start and end frame slots, or the
// ingredient slots. A slot is found by its label as a user sees it, what it
// holds is read by the picture's name, and a picture goes in through the
// slot's own file input. The composer keeps its pictures after a send, so
// every send makes the slots hold exactly what its row asks: pictures the
// row does not want are removed, wanted ones not yet there are uploaded,
// then the whole composer is read back.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flow/page_description.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::flow {

enum class SlotKind { Start, End, Ingredient };

// "start", "end", "ingredient": the slot's name in records.
const char* slot_key(SlotKind k);
// "khung hình đầu", "khung hình cuối", "thành phần": in lines for people.
const char* slot_text(SlotKind k);

// One picture a send carries: its slot, the local file to upload (a copy
// named for its row and bytes) and that name, which the slot shows once it
// holds the picture.
struct SlotPicture {
    SlotKind slot = SlotKind::Start;
    std::string file;
    std::string upload_name;
    bool operator==(const SlotPicture&) const = default;
};

// What the composer's slots hold, by the pictures' names (the mode in force).
struct SlotsShown {
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::vector<std::string> ingredients;
    bool empty() const { return !start && !end && ingredients.empty(); }
    bool operator==(const SlotsShown&) const = default;
};

// The slots as `pictures` would fill them.
SlotsShown slots_wanted(const std::vector<SlotPicture>& pictures);

// The page refused a picture (its type, its size, its content): the row
// cannot be made with it. `words` is the page's own notice.
class PictureRefused : public std::runtime_error {
public:
    PictureRefused(SlotKind slot, std::string words)
        : std::runtime_error(words), slot_(slot), words_(std::move(words)) {}
    SlotKind slot() const { return slot_; }
    const std::string& words() const { return words_; }

private:
    SlotKind slot_;
    std::string words_;
};

// An upload that did not come through on any of its tries.
class PictureNotUploaded : public std::runtime_error {
public:
    PictureNotUploaded(SlotKind slot, const std::string& why) : std::runtime_error(why), slot_(slot) {}
    SlotKind slot() const { return slot_; }

private:
    SlotKind slot_;
};

// The page has no slot, remove button or file input where the description
// says: the page changed (the account stops, as for a setting not found).
class PictureSlotMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PictureTimings {
    std::chrono::milliseconds upload_timeout{60000};
    int tries = 3;  // an upload that fails ("try again") is tried this often in all
};

// Reads what the slots of the mode in force hold. Browser errors pass.
SlotsShown read_slots(webdriver::Browser& driver, const PageDescription& page);

// Makes the slots hold exactly `pictures` (the Mode already set): removes
// what is not wanted, uploads what is missing, answers a crop or terms
// dialog, waits for each upload's end, and reads the composer back.
// `on_retry` is told of each failed try that is tried again. Throws
// PictureRefused, PictureNotUploaded, PictureSlotMissing, or
// PictureSlotMissing when the read-back differs.
void make_pictures(webdriver::Browser& driver, const PageDescription& page, const std::vector<SlotPicture>& pictures,
                   const PictureTimings& timings,
                   const std::function<void(SlotKind, const std::string&)>& on_retry = {});

}  // namespace clipmill::flow
