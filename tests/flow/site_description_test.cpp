// The description of Flow's page as data: the built-in one, a user's file
// merged over it role by role, and the faults a file can have, each one
// Vietnamese line naming the file, the role and the reason.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "flow/flow_site.hpp"
#include "flow/page_description.hpp"
#include "flow/site_loader.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::flow {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The lines a file gives, or {"OK"} when it merges.
std::vector<std::string> faults_of(const std::string& json_text) {
    try {
        merge_site(*builtin_page(), json_text, "f.json");
    } catch (const SiteError& e) {
        return e.lines();
    }
    return {"OK"};
}

TEST(SiteDescription, BuiltInIsTheResourceByteForByteAndHasEveryRole) {
    EXPECT_EQ(std::string(builtin_site_json()), slurp(CLIPMILL_SITE_RESOURCE));
    const PageDescription& page = *builtin_page();
    EXPECT_EQ(page.page, "labs");
    EXPECT_TRUE(page.source.empty());
    EXPECT_EQ(page.addresses.about, "/flow/about");
    EXPECT_EQ(page.addresses.app, "/fx/flow");
    EXPECT_EQ(page.addresses.sign_in_host, "accounts.google.com");
    const PageDescription& newer = *builtin_page("newer");
    EXPECT_EQ(std::string(builtin_site_json("newer")), slurp(CLIPMILL_NEWER_SITE_RESOURCE));
    for (const RoleInfo& info : all_roles()) {
        SCOPED_TRACE(info.key);
        // A role may be missing from one page (no entry link on the newer
        // page, no price line on the older one), never from both.
        if (!info.optional) {
            EXPECT_TRUE(page.has(info.role));
            EXPECT_TRUE(newer.has(info.role));
        }
        EXPECT_TRUE(page.has(info.role) || newer.has(info.role));
        EXPECT_FALSE(page.from_file(info.role));
        EXPECT_EQ(role_by_key(info.key), info.role);
    }
    // The entry link keeps the order the program has always tried: by text,
    // by address, then the two link-text strategies.
    const auto& entry = page.candidates(Role::EntryLink);
    ASSERT_EQ(entry.size(), 4u);
    EXPECT_EQ(entry[0].by, Candidate::By::XPath);
    EXPECT_EQ(entry[2].by, Candidate::By::LinkText);
    EXPECT_EQ(entry[3].by, Candidate::By::PartialLinkText);
    EXPECT_EQ(entry[3].value, "Create with Flow");
    EXPECT_EQ(page.model_options("Veo 2"), (std::vector<std::string>{"Veo 2"}));
    EXPECT_EQ(page.model_options("Veo 9 Ultra"), (std::vector<std::string>{"Veo 9 Ultra"}));  // named as it is
    EXPECT_EQ(site_in_force_text(page), "Mô tả trang Flow: bản dựng sẵn.");
    // Parsed once per process: every caller shares the one description.
    EXPECT_EQ(builtin_page().get(), builtin_page().get());
    EXPECT_EQ(FlowSite{}.page.get(), builtin_page().get());
}

TEST(SiteDescription, AFileReplacesTheRolesItGivesAndKeepsTheRest) {
    const PageDescription& base = *builtin_page();
    const PageDescription merged = merge_site(base, R"J({
      "page": "labs",
      "addresses": {"about": "/about"},
      "roles": {
        "create": ["//button[normalize-space()='Generate']"],
        "notice_block": ["blocked for now"]
      },
      "models": {"Veo 2": ["Veo 2 (legacy)", "Veo 2"]},
      "prices": {"Veo 2": 100}
    })J", "flow-site.json");

    EXPECT_EQ(merged.source, "flow-site.json");
    EXPECT_EQ(merged.replaced_roles, 2);
    EXPECT_EQ(site_in_force_text(merged), "Mô tả trang Flow: flow-site.json (2 vai trò thay thế).");
    // A role given replaces its whole list ...
    EXPECT_EQ(merged.values(Role::Create), (std::vector<std::string>{"//button[normalize-space()='Generate']"}));
    EXPECT_TRUE(merged.from_file(Role::Create));
    EXPECT_EQ(merged.values(Role::NoticeBlock), (std::vector<std::string>{"blocked for now"}));
    // ... a role not given keeps the built-in list.
    for (Role kept : {Role::PromptBox, Role::Card, Role::CardFailed, Role::NoticeLimit, Role::EntryLink}) {
        EXPECT_EQ(merged.values(kept), base.values(kept)) << role_info(kept).key;
        EXPECT_FALSE(merged.from_file(kept));
    }
    // Addresses, models and prices merge entry by entry the same way.
    EXPECT_EQ(merged.addresses.about, "/about");
    EXPECT_EQ(merged.addresses.app, base.addresses.app);
    EXPECT_EQ(merged.model_options("Veo 2"), (std::vector<std::string>{"Veo 2 (legacy)", "Veo 2"}));
    EXPECT_EQ(merged.model_options("Veo 3 - Fast"), base.model_options("Veo 3 - Fast"));
    EXPECT_EQ(merged.prices.at("Veo 2"), 100);
    // The base is untouched.
    EXPECT_EQ(base.values(Role::Create).size(), 3u);

    // An empty file changes nothing.
    const PageDescription same = merge_site(base, "{}", "empty.json");
    EXPECT_EQ(same.replaced_roles, 0);
    for (const RoleInfo& info : all_roles()) EXPECT_EQ(same.values(info.role), base.values(info.role));
}

TEST(SiteDescription, EachFaultIsOneLineNamingTheFileTheRoleAndTheReason) {
    const struct {
        const char* what;
        const char* json;
        std::vector<std::string> lines;
    } cases[] = {
        {"bad JSON", "{\n  \"roles\": {\"create\": [\"//b\",]}\n}",
         {"f.json: JSON không hợp lệ ở dòng 2, cột 30."}},
        {"not an object", "[1, 2]", {"f.json: phải là một đối tượng JSON { ... }."}},
        {"unknown key", R"({"role": {}})",
         {"f.json: khóa 'role': không có trong định dạng (có: format, page, name, addresses, kinds, roles, models, "
          "default_model, prices, pictures)."}},
        {"unknown role", R"({"roles": {"creat": ["//button"]}})",
         {"f.json: vai trò 'creat': không có vai trò này (xem README, \"Flow's page in a file\")."}},
        {"role with no candidate", R"({"roles": {"create": []}})",
         {"f.json: vai trò 'create': không có mẫu nào."}},
        {"role that is no list", R"({"roles": {"create": "//button"}})",
         {"f.json: vai trò 'create': phải là một danh sách mẫu [...]."}},
        {"candidate that is no text", R"({"roles": {"create": ["//button", 3]}})",
         {"f.json: vai trò 'create', mẫu 2: phải là một chuỗi."}},
        {"blank candidate", R"({"roles": {"notice_block": ["  "]}})",
         {"f.json: vai trò 'notice_block', mẫu 1: chuỗi rỗng."}},
        {"link text outside the entry link", R"({"roles": {"create": [{"link_text": "Go"}]}})",
         {"f.json: vai trò 'create', mẫu 1: phải là một chuỗi."}},
        {"link object with another key", R"({"roles": {"entry_link": [{"text": "Go"}]}})",
         {"f.json: vai trò 'entry_link', mẫu 1: một mẫu dạng đối tượng chỉ có một khóa, \"link_text\" hoặc "
          "\"partial_link_text\"."}},
        {"unknown placeholder", R"({"roles": {"setting_control": ["//button[normalize-space()={lable}]"]}})",
         {"f.json: vai trò 'setting_control', mẫu 1: chỗ trống {lable} không dùng được ở vai trò này (có: {label}).",
          "f.json: vai trò 'setting_control', mẫu 1: thiếu chỗ trống {label}."}},
        {"placeholder in a role that takes none", R"({"roles": {"card_prompt": [".//p[normalize-space()={prompt}]"]}})",
         {"f.json: vai trò 'card_prompt', mẫu 1: chỗ trống {prompt} không dùng được ở vai trò này."}},
        {"placeholder missing", R"({"roles": {"setting_control": ["//button[@role='combobox']"]}})",
         {"f.json: vai trò 'setting_control', mẫu 1: thiếu chỗ trống {label}."}},
        {"absolute XPath inside a card", R"({"roles": {"card_failed": ["//div[@class='err']"]}})",
         {"f.json: vai trò 'card_failed', mẫu 1: phải là XPath tương đối, bắt đầu bằng '.' (tìm bên trong card)."}},
        {"step that cannot follow a list", R"({"roles": {"setting_option": ["*[.={option}]"]}})",
         {"f.json: vai trò 'setting_option', mẫu 1: phải bắt đầu bằng '/' hoặc '[' (được nối sau "
          "setting_open_list)."}},
        {"address that is no path", R"({"addresses": {"about": "flow/about", "home": "/"}})",
         {"f.json: addresses.about: phải là một đường dẫn bắt đầu bằng '/'.",
          "f.json: addresses.home: không có trong định dạng (có: about, app, sign_in_host, host)."}},
        {"another format", R"({"format": 2})", {"f.json: format: chỉ đọc được format 1."}},
        {"another page kind", R"({"page": "studio"})", {"f.json: page: không có loại trang này (có: labs, newer)."}},
        {"model without texts", R"({"models": {"Veo 2": []}})",
         {"f.json: models.'Veo 2': phải là một danh sách chữ không rỗng."}},
        {"negative price", R"({"prices": {"Veo 2": -5}})", {"f.json: prices.'Veo 2': phải là một số nguyên không âm."}},
        {"pictures: a bad size, an unknown key, a model the page does not have",
         R"({"pictures": {"max_bytes": -1, "max_pictures": 2, "frames_models": ["Veo 9"]}})",
         {"f.json: pictures.max_bytes: phải là một số nguyên từ 0 đến 4294967296.",
          "f.json: pictures.'max_pictures': không có trong định dạng (có: frames_models, ingredients_models, "
          "max_ingredients, max_bytes, upload_timeout_ms).",
          "f.json: pictures: 'Veo 9' không có trong models."}},
        {"two faults, two lines", R"({"roles": {"creat": ["//b"], "prompt_box": []}})",
         {"f.json: vai trò 'creat': không có vai trò này (xem README, \"Flow's page in a file\").",
          "f.json: vai trò 'prompt_box': không có mẫu nào."}},
    };
    for (const auto& c : cases) EXPECT_EQ(faults_of(c.json), c.lines) << c.what;
}

TEST(SiteDescription, TheFileInForce) {
    testkit::TempWorkDir work("site-file");
    // Nothing named and no flow-site.json: the built-in description.
    EXPECT_FALSE(site_file_in_force(std::nullopt));
    EXPECT_EQ(load_site(std::nullopt).get(), builtin_page().get());

    write("flow-site.json", R"({"roles": {"create": ["//button[normalize-space()='Go']"]}})");
    write("other.json", R"({"roles": {"prompt_box": ["//textarea"], "create": ["//button"]}})");
    EXPECT_EQ(site_file_in_force(std::nullopt).value(), "flow-site.json");
    EXPECT_EQ(site_in_force_text(*load_site(std::nullopt)), "Mô tả trang Flow: flow-site.json (1 vai trò thay thế).");
    // A file named (--site, CLIPMILL_SITE) wins over the one in the folder.
    EXPECT_EQ(site_in_force_text(*load_site(std::string("other.json"))),
              "Mô tả trang Flow: other.json (2 vai trò thay thế).");

    const struct {
        std::string named;
        std::string line;
    } unreadable[] = {
        {"missing.json", "missing.json: không có tệp này."},
        {".", ".: là một thư mục, không phải tệp JSON."},
    };
    for (const auto& u : unreadable) {
        try {
            load_site(u.named);
            ADD_FAILURE() << u.named;
        } catch (const SiteError& e) {
            EXPECT_EQ(e.lines(), std::vector<std::string>{u.line});
        }
    }
    write("flow-site.json", "{ \"roles\": ");
    try {
        load_site(std::nullopt);
        ADD_FAILURE() << "a broken flow-site.json was taken";
    } catch (const SiteError& e) {
        EXPECT_EQ(e.lines(), std::vector<std::string>{"flow-site.json: JSON không hợp lệ ở dòng 1, cột 12."});
    }
}

TEST(SiteDescription, PlaceholdersBecomeLiteralsAndTheSignInTestReadsTheDescription) {
    EXPECT_EQ(fill_xpath("//b[.={label} or .={label}]", {{"label", "Mô hình"}}), "//b[.='Mô hình' or .='Mô hình']");
    EXPECT_EQ(fill_xpath("//b[.={option}]", {{"option", "It's"}}), "//b[.=\"It's\"]");
    EXPECT_EQ(fill_xpath("//b[.={other}]", {{"option", "x"}}), "//b[.={other}]");

    FlowSite site;
    site.account_host = "accounts.example.invalid";
    EXPECT_TRUE(is_sign_in_address(site, "https://accounts.google.com/v3/signin/identifier"));
    EXPECT_TRUE(is_sign_in_address(site, "http://127.0.0.1:9/ServiceLogin?continue=%2F"));
    EXPECT_TRUE(is_sign_in_address(site, "https://ACCOUNTS.EXAMPLE.INVALID/x"));
    EXPECT_FALSE(is_sign_in_address(site, "https://labs.google/fx/flow"));
    EXPECT_FALSE(is_sign_in_address(site, ""));
    site.page = std::make_shared<const PageDescription>(
        merge_site(*builtin_page(), R"({"roles": {"signed_out": ["/signin-now"]}})", "f.json"));
    EXPECT_TRUE(is_sign_in_address(site, "http://127.0.0.1:9/signin-now"));
    EXPECT_FALSE(is_sign_in_address(site, "http://127.0.0.1:9/ServiceLogin"));
}

}  // namespace
}  // namespace clipmill::flow
