// What one kind of Flow page looks like, as data: its addresses, and for
// every role the program reaches on it (a button, the prompt box, a card's
// failure marks, the words of a refusal) an ordered list of candidates, tried
// in that order. The built-in description and a user's file both become one
// of these (see site_loader.hpp); the page operations take it as an argument
// and keep only the steps.
#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clipmill::flow {

enum class Role : std::size_t {
    PageMark,
    SignedOut,
    EntryLink,
    ChangelogPopup,
    ChangelogClose,
    ChangelogButtons,
    NewProject,
    PromptBox,
    Create,
    SettingsButton,
    SettingsDialog,
    SettingControl,
    SettingListAttribute,
    SettingList,
    SettingOpenList,
    SettingOption,
    OutputsLabel,
    OutputsOne,
    AspectLabel,
    AspectPortrait,
    AspectLandscape,
    ModelLabel,
    Card,
    CardPrompt,
    CardVideo,
    CardFailed,
    Notices,
    NoticeBlock,
    NoticeLimit,
    NoticePace,
    // The roles below belong to a page whose interaction kinds need them
    // (see PageKinds); a page without them gives none.
    TileIdAttribute,
    SettingGroup,
    SettingRadio,
    SettingCheckedAttribute,
    TypeLabel,
    TypeVideo,
    ModeLabel,
    ModeFrames,
    ModelButton,
    ModelItem,
    PriceLine,
    Balance,
    TileMenu,
    DownloadItem,
    UpscaleItem,
    UpscaleLink,
    NoticeCredits,
    ConfirmGenerate,
    DurationLabel,
    // A row's pictures: the Mode option for ingredients, the slots by their
    // labels, what a slot shows and offers, the upload's file input, and the
    // dialogs an upload may bring.
    ModeIngredients,
    StartFrameLabel,
    EndFrameLabel,
    PictureSlot,
    FrameSlots,
    SlotOpen,
    SlotPicture,
    SlotPictureName,
    SlotRemove,
    SlotBusy,
    IngredientSlot,
    IngredientAdd,
    UploadMenu,
    UploadInput,
    UploadConfirm,
    NoticeUploadFailed,
};
inline constexpr std::size_t ROLE_COUNT = static_cast<std::size_t>(Role::NoticeUploadFailed) + 1;

// How a role's candidates are read.
enum class RoleKind {
    XPath,   // a locator from the whole page
    Inside,  // a locator from inside the element of its `parent` role (begins with ".")
    Step,    // appended to the locator of its `parent` role (begins with "/")
    Text,    // a text the page shows or an address holds, compared as a text
};

struct RoleInfo {
    Role role;
    const char* key;   // its name in the JSON description
    const char* name;  // its name for people (doctor, error lines)
    RoleKind kind;
    // The {placeholders} its candidates may hold, each filled with an XPath
    // literal of a value the code knows (a label, a list, an option); a
    // candidate of a role that has some must hold at least one.
    std::vector<std::string> placeholders;
    std::optional<Role> parent;
    bool link_texts = false;  // may also hold {"link_text": ...} / {"partial_link_text": ...}
    // May be missing or [] in a complete description: a page that has no
    // such thing (no entry link, no combobox) gives none, unless one of its
    // interaction kinds needs the role (roles_needed).
    bool optional = false;
};

const std::array<RoleInfo, ROLE_COUNT>& all_roles();
const RoleInfo& role_info(Role r);
std::optional<Role> role_by_key(std::string_view key);

// One candidate of a role: an XPath (or a template of one), a link text, or a
// plain text, as the role's kind says.
struct Candidate {
    enum class By { XPath, LinkText, PartialLinkText, Text };
    By by = By::XPath;
    std::string value;
};

// The few kinds of interaction a page is driven by; the steps differ by
// kind, everything else is in the roles.
enum class PromptBoxKind { Textarea, ContentEditable };
enum class SettingsKind { Combobox, RadioPane };
enum class ResultsKind { Cards, Tiles };

struct PageKinds {
    PromptBoxKind prompt_box = PromptBoxKind::Textarea;
    SettingsKind settings = SettingsKind::Combobox;
    ResultsKind results = ResultsKind::Cards;
};

// The optional roles a page of these kinds cannot do without.
std::vector<Role> roles_needed(const PageKinds& kinds);

struct Addresses {
    std::string about;         // path of the about page on the Flow host ("/flow/about")
    std::string app;           // what the address of the Flow app holds ("/fx/flow")
    std::string sign_in_host;  // a Google sign-in page's host
    // The host the page is served from when it has one of its own
    // ("https://flow.google.com"); empty: the Flow host of the program.
    std::string host;
};

// What the page takes as a row's pictures: which models use frames and
// ingredients (a model not listed makes its video from the text alone),
// the largest picture it accepts and how long an upload may take.
struct PictureRules {
    std::vector<std::string> frames_models;       // model names as in `models`
    std::vector<std::string> ingredients_models;
    int max_ingredients = 3;
    long long max_bytes = 0;                       // 0: the page takes no pictures
    int upload_timeout_ms = 60000;
    bool takes_pictures() const { return max_bytes > 0; }
};

class PageDescription {
public:
    std::string page;  // the page kind ("labs")
    std::string name;  // for people
    Addresses addresses;
    PageKinds kinds;
    // The model a run uses when the user keeps the default ("Mặc định");
    // empty: whatever the page has chosen.
    std::string default_model;
    // The option texts to try for a model (a model not listed is picked by its own name).
    std::map<std::string, std::vector<std::string>> models;
    std::vector<std::string> model_order;  // the models' names as the description lists them
    // Credits per output, by model; empty where the page shows no price.
    std::map<std::string, long long> prices;
    PictureRules pictures;

    // Where it came from: empty for the built-in description, else the
    // file merged over it, and how many roles that file replaced.
    std::string source;
    int replaced_roles = 0;

    const std::vector<Candidate>& candidates(Role r) const { return candidates_[index(r)]; }
    // The candidates' values, in order (texts, or XPaths before filling).
    const std::vector<std::string>& values(Role r) const { return values_[index(r)]; }
    // Whether the role's list came from the file rather than the built-in one.
    bool from_file(Role r) const { return from_file_[index(r)]; }

    void set(Role r, std::vector<Candidate> list, bool from_file);

    // The option texts to try for `model`.
    std::vector<std::string> model_options(const std::string& model) const;
    // Whether the page offers `model`: a model of `models`, or any when
    // `models` lists none.
    bool offers_model(const std::string& model) const;
    // The models' names, in the description's order.
    std::vector<std::string> model_names() const;
    // The price of `outputs` outputs of `model`; no value when the page
    // shows no price or the model has none.
    std::optional<long long> price_for(const std::string& model, int outputs) const;
    // Whether this page has the role (a role given as [] has not).
    bool has(Role r) const { return !candidates(r).empty(); }

private:
    static std::size_t index(Role r) { return static_cast<std::size_t>(r); }
    std::array<std::vector<Candidate>, ROLE_COUNT> candidates_;
    std::array<std::vector<std::string>, ROLE_COUNT> values_;
    std::array<bool, ROLE_COUNT> from_file_{};
};

// `tmpl` with each "{name}" of `values` replaced by an XPath literal of its
// value (safe_xpath_literal). Placeholders not named stay as they are.
std::string fill_xpath(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// "mẫu 2/3": which candidate of how many, counted from 1.
std::string candidate_text(std::size_t index, std::size_t count);

}  // namespace clipmill::flow
