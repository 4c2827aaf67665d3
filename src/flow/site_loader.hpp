// The description of Flow's page in force: the built-in one, compiled in
// from resources/flow-site.json, with a user's file merged over it role by
// role. Read and checked once per start; a file that does not pass gives one
// Vietnamese line per fault, naming the file, the role and the reason.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flow/page_description.hpp"

namespace clipmill::flow {

// What is wrong with a description, one line per fault. what() joins them.
class SiteError : public std::runtime_error {
public:
    explicit SiteError(std::vector<std::string> lines);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// The name a user's file has in the working folder.
inline constexpr const char* SITE_FILE_NAME = "flow-site.json";
// The window's way to name another file (the command line has --site FILE).
inline constexpr const char* SITE_ENV = "CLIPMILL_SITE";

// The bytes of the built-in description, exactly as compiled in.
std::string_view builtin_site_json();

// The bytes of the built-in description of one page kind ("labs", "newer").
std::string_view builtin_site_json(std::string_view kind);

// The built-in description of the older page, parsed on first use (once per process).
std::shared_ptr<const PageDescription> builtin_page();
// The built-in description of a page kind; null for a kind there is none of.
std::shared_ptr<const PageDescription> builtin_page(std::string_view kind);
// Every built-in description, the older page first.
const std::vector<std::shared_ptr<const PageDescription>>& builtin_pages();

// Every page kind's description in force: the built-in ones, `page` in
// place of the built-in one of its kind.
std::vector<std::shared_ptr<const PageDescription>> pages_in_force(std::shared_ptr<const PageDescription> page);

// Reads a complete description (every role, every address), named `file`
// in error lines. Throws SiteError.
PageDescription parse_full_site(std::string_view json_text, const std::string& file);

// `json_text` merged over `base`: a role given replaces that role's list,
// an address, a model or a price given replaces that entry; everything not
// given stays. Throws SiteError.
PageDescription merge_site(const PageDescription& base, std::string_view json_text, const std::string& file);

// The file in force: `named` when given (from --site or CLIPMILL_SITE), else
// flow-site.json in the working folder when there, else none.
std::optional<std::filesystem::path> site_file_in_force(const std::optional<std::string>& named);

// The description in force: the built-in one, or the file of
// site_file_in_force merged over the built-in one of the file's kind
// ("page"; without one, the older page). Throws SiteError (also for a file that
// cannot be read).
std::shared_ptr<const PageDescription> load_site(const std::optional<std::string>& named);

// The model entries the user chooses from: the default entry
// ("Mặc định"), then every model the descriptions offer, the older page's
// first, each once.
std::vector<std::string> model_entries(const std::vector<std::shared_ptr<const PageDescription>>& pages);

// "Mô tả trang Flow: flow-site.json (3 vai trò thay thế)." or
// "Mô tả trang Flow: bản dựng sẵn."
std::string site_in_force_text(const PageDescription& page);

}  // namespace clipmill::flow
