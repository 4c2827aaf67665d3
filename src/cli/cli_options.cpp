/*
 * Turns the command line's arguments into a CliOptions or one Vietnamese error message, and builds
 * the help, usage error and version texts. parse_cli settles the command from the first argument,
 * then walks the rest from left to right, checking each option against that command and its value
 * against the allowed ones, and counts the file arguments last. The first error ends the parse.
 * The help and the error messages take their model and aspect names from the same lists that the
 * parser checks against.
 */
#include "cli/cli_options.hpp"

#include <algorithm>

#include "core/choices.hpp"
#include "core/columns.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "flow/flow_address.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::cli {

namespace {

// Joins the names for an error message, each in quotes and parted by a comma and a space; an empty
// list gives an empty string.
std::string entries_text(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& e : entries) out += std::string(out.empty() ? "" : ", ") + "\"" + e + "\"";
    return out;
}

// The models of the built-in descriptions (a file may name others; the page
// reached says at start whether it offers the one chosen).
const std::vector<std::string>& model_entries() {
    // Built on the first call and kept for the rest of the program, so the reference handed out
    // stays valid and the parser and the help see one list.
    static const std::vector<std::string> entries = flow::model_entries(flow::builtin_pages());
    return entries;
}

// The entries for the help, wrapped to its width: lines after the first
// start at `indent` columns, each line (with what precedes the first) fits
// in HELP_COLUMNS.
constexpr std::size_t HELP_COLUMNS = 96;
// `first_column` is how many columns the text before the first entry already takes. With 32 and
// 21, a first item 20 wide ends at column 52; a second one 45 wide would need 52 + 1 + 45 = 98
// columns, over 96, so it goes to a new line and ends at 21 + 45 = 66.
std::string wrapped_entries(const std::vector<std::string>& entries, std::size_t first_column, std::size_t indent) {
    std::string out;
    std::size_t column = first_column;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The comma is made part of the item, so it counts in the width and cannot be pushed alone
        // to the start of a line.
        const std::string item = "\"" + entries[i] + "\"" + (i + 1 < entries.size() ? "," : "");
        const std::size_t width = text::display_columns(item, 1);
        // The first item stays where it is however wide it is, since a break before it would leave
        // the caller's label with nothing after it. The 1 added is the space that would part the
        // item from the one before.
        if (column > first_column && column + 1 + width > HELP_COLUMNS) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > first_column) {
            out += ' ';
            ++column;
        }
        out += item;
        column += width;
    }
    return out;
}

// The same joining for the fixed arrays of C strings, such as ASPECT_ENTRIES, which do not convert
// to the vector the other overload takes.
template <std::size_t N>
std::string entries_text(const std::array<const char*, N>& entries) {
    std::string out;
    for (const char* e : entries) out += std::string(out.empty() ? "" : ", ") + "\"" + e + "\"";
    return out;
}

}  // namespace

// `options` is assigned only on the paths that succeed; an error return fills `error` and leaves
// `options` as it was constructed, even if earlier arguments were good. An option given twice is
// parsed twice, and for those with a value the later one holds.
ParseResult parse_cli(const std::vector<std::string>& args) {
    ParseResult r;
    CliOptions o;
    // The command is not set here, so a bare call and a call for help both get the default one of
    // CliOptions.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        r.options = o;
        return r;
    }
    if (args[0] == "--version") {
        o.command = Command::Version;
        r.options = o;
        return r;
    }
    // The command has to come first: in "--yes run p.txt" it is "--yes" that is looked up as a
    // command and refused.
    const std::string& cmd = args[0];
    if (cmd == "run") o.command = Command::Run;
    else if (cmd == "login") o.command = Command::Login;
    else if (cmd == "merge") o.command = Command::Merge;
    else if (cmd == "doctor") o.command = Command::Doctor;
    else if (cmd == "site") o.command = Command::Site;
    else {
        r.error = "Không có lệnh '" + cmd + "' (các lệnh: run, login, merge, doctor, site).";
        return r;
    }

    // Files are gathered here and counted after the loop, so "run p.txt --yes" and "run --yes
    // p.txt" give the same options.
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and moves `i` past it, so the loop does not read it
        // again as an option. It is taken whatever it looks like: in "--model --yes" the model is
        // "--yes", which the check of the names then judges. When it returns false the error is
        // already set and the caller just returns.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) {
                r.error = "Thiếu giá trị sau " + a + ".";
                return false;
            }
            out = args[++i];
            return true;
        };
        // These options are tested ahead of the chain below, so their branches need no check of
        // the command. The test also comes before a value is read: "login --model" is refused for
        // the command, not for the missing value.
        const bool run_only = a == "--headless" || a == "--no-gpu" || a == "--model" || a == "--aspect";
        // The pre-flight check takes the run's browser options, so it checks
        // what that run would do.
        if (run_only && o.command != Command::Run && o.command != Command::Doctor) {
            r.error = a + " chỉ dùng với 'run' và 'doctor'.";
            return r;
        }
        // Ends the parse at once with success, so whatever follows is not looked at; an error in
        // an argument before it has already returned.
        if (a == "--help" || a == "-h" || a == "--version") {
            o.command = a == "--version" ? Command::Version : Command::Help;
            r.options = o;
            return r;
        } else if (a == "--again") {
            if (o.command != Command::Login) {
                r.error = "--again chỉ dùng với 'login'.";
                return r;
            }
            o.again = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--no-gpu") {
            o.use_gpu = false;
        } else if (a == "--model") {
            if (!value(o.model_entry)) return r;
            // The typed text is looked up in the list of known names, and the entry found replaces
            // it below, so the options carry the list's spelling and not the user's.
            const auto entry = entry_named(o.model_entry, model_entries());
            if (!entry) {
                r.error = "--model phải là một trong: " + entries_text(model_entries()) + ".";
                return r;
            }
            o.model_entry = *entry;
        } else if (a == "--aspect") {
            if (!value(o.aspect_entry)) return r;
            // The lookup also has to accept the short forms 16:9 and 9:16 that the message offers
            // beside the full entries.
            const auto entry = entry_named(o.aspect_entry, ASPECT_ENTRIES);
            if (!entry) {
                r.error = "--aspect phải là một trong: " + entries_text(ASPECT_ENTRIES) + ", hoặc 16:9, 9:16.";
                return r;
            }
            o.aspect_entry = *entry;
        } else if (a == "--download") {
            std::string v;
            // The value is read before the command is checked, so "merge --download" complains of
            // the missing value and "merge --download 720p" of the command. --duration and
            // --max-credits keep the same order.
            if (!value(v)) return r;
            if (o.command != Command::Run) {
                r.error = "--download chỉ dùng với 'run'.";
                return r;
            }
            // Case and surrounding spaces do not matter: " 1080P " is read as 1080p. The
            // comparison is otherwise exact, so a bare "1080" is refused.
            const std::string l = text::to_lower(text::trim(v));
            if (l != "720p" && l != "1080p") {
                r.error = "--download phải là 720p hoặc 1080p.";
                return r;
            }
            o.download_1080p = l == "1080p";
        } else if (a == "--duration") {
            std::string v;
            if (!value(v)) return r;
            if (o.command != Command::Run) {
                r.error = "--duration chỉ dùng với 'run'.";
                return r;
            }
            std::string t = text::to_lower(text::trim(v));
            // One trailing "s" may follow the number: "8S" is lowered to "8s" and cut to "8".
            // "8ss" leaves "8s" and a lone "s" leaves nothing, and both are refused below.
            if (!t.empty() && t.back() == 's') t.pop_back();
            if (t != "4" && t != "6" && t != "8") {
                r.error = "--duration phải là 4, 6 hoặc 8 (giây).";
                return r;
            }
            // Cannot throw, since only "4", "6" and "8" get this far.
            o.duration = std::stoi(t);
        } else if (a == "--plan" || a == "--yes") {
            if (o.command != Command::Run) {
                r.error = a + " chỉ dùng với 'run'.";
                return r;
            }
            (a == "--plan" ? o.plan_only : o.yes) = true;
        } else if (a == "--max-credits") {
            std::string v;
            if (!value(v)) return r;
            if (o.command != Command::Run) {
                r.error = "--max-credits chỉ dùng với 'run'.";
                return r;
            }
            // Digits alone are let through, so "-5", "1.5" and " 10" are refused. The limit of 12
            // characters keeps the largest value at 999999999999, which fits a long long, so the
            // std::stoll below neither throws nor overflows.
            const bool digits = !v.empty() && v.size() <= 12 &&
                                std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) {
                r.error = "--max-credits phải là một số credit nguyên, từ 0 trở lên (0 = không giới hạn).";
                return r;
            }
            // 0 is no cap, as the window's spin box says ("Không giới hạn").
            const long long cap = std::stoll(v);
            // No cap is stored as an empty optional and not as a zero, so code that reads it
            // cannot take 0 for a budget of nothing. "000" counts as 0 too.
            o.max_credits = cap > 0 ? std::optional<long long>(cap) : std::nullopt;
        } else if (a == "--flow-url") {
            std::string given;
            if (!value(given)) return r;
            // The address is judged before the command, so a bad one given to 'merge' is reported
            // as a bad address. What is kept further down is the url the check returned, not the
            // text as typed.
            const flow::FlowAddress address = flow::check_flow_address(given, "--flow-url");
            if (address.error) {
                r.error = *address.error;
                return r;
            }
            const std::string& url = address.url;
            if (o.command == Command::Merge || o.command == Command::Site) {
                r.error = std::string("--flow-url không dùng với '") +
                          (o.command == Command::Merge ? "merge" : "site") + "'.";
                return r;
            }
            o.flow_url = url;
        } else if (a == "--site") {
            if (o.command == Command::Merge) {
                r.error = "--site không dùng với 'merge'.";
                return r;
            }
            std::string file;
            if (!value(file)) return r;
            // A shell can pass an empty argument, as in --site "", which `value` accepts because
            // an argument is there.
            if (file.empty()) {
                r.error = "--site cần tên một file.";
                return r;
            }
            o.site_file = file;
        } else if (a == "--print") {
            if (o.command != Command::Site) {
                r.error = "--print chỉ dùng với 'site'.";
                return r;
            }
            o.print_site = true;
        } else if (a == "--profile") {
            // 'run' has an option of nearly the same name, so its message points to --profiles;
            // the other commands are told where --profile belongs.
            if (o.command != Command::Doctor && o.command != Command::Login) {
                r.error = o.command == Command::Run ? "'run' nhận --profiles TÊN,TÊN,... (không phải --profile)."
                                                    : "--profile chỉ dùng với 'login' và 'doctor'.";
                return r;
            }
            if (!value(o.profile_name)) return r;
            // The name stands for one folder directly inside uc_profiles. "." and ".." would name
            // that folder itself or its parent, and a separator would reach some other place. Both
            // slashes are refused on every platform, so a name is judged alike everywhere.
            if (o.profile_name.empty() || o.profile_name == "." || o.profile_name == ".." ||
                o.profile_name.find_first_of("/\\") != std::string::npos) {
                r.error = "--profile nhận tên một thư mục trong uc_profiles, không phải một đường dẫn.";
                return r;
            }
        } else if (a == "--profiles") {
            if (o.command != Command::Run) {
                r.error = "--profiles chỉ dùng với 'run' ('login' và 'doctor' nhận --profile TÊN).";
                return r;
            }
            std::string list;
            if (!value(list)) return r;
            // The names themselves are judged by the run, which names a bad
            // one in the same words as a missing profile folder.
            o.profiles = split_profile_list(list);
            // Only a list that splits into no names at all is refused here.
            if (o.profiles.empty()) {
                r.error = "--profiles cần ít nhất một tên profile.";
                return r;
            }
        } else if (!a.empty() && a[0] == '-') {
            // Anything with a leading dash that no branch above took is an unknown option, a lone
            // "-" included. A prompt file whose name starts with a dash can be given as
            // "./-list.txt", which starts with a dot and is taken as a file.
            r.error = "Không có tùy chọn " + a + ".";
            return r;
        } else {
            positional.push_back(a);
        }
    }

    // How many files are allowed depends on the command: exactly one for 'run', none or one for
    // 'merge', none for the others.
    if (o.command == Command::Run) {
        if (positional.size() != 1) {
            r.error = "'run' cần đúng một file prompt (ví dụ: clipmill-cli run prompts.txt).";
            return r;
        }
        o.prompts_file = positional[0];
    } else if (o.command == Command::Merge) {
        if (positional.size() > 1) {
            r.error = "'merge' nhận nhiều nhất một file prompt.";
            return r;
        }
        // Without a file the field keeps its default, which is how 'merge' is told to take the
        // videos of all prompts.
        if (!positional.empty()) o.prompts_file = positional[0];
    } else if (!positional.empty()) {
        // Help and version returned earlier, and 'run' and 'merge' have their own branches, so the
        // last case left here is 'login'.
        r.error = std::string(o.command == Command::Doctor ? "'doctor'"
                              : o.command == Command::Site ? "'site'"
                                                           : "'login'") +
                  " không nhận file (mô tả trang Flow thì đưa bằng --site FILE).";
        return r;
    }
    r.options = o;
    return r;
}

// The allowed values and defaults written out in this text, such as 4, 6 or 8 seconds and 720p,
// are literals; a change to the checks in parse_cli has to be made here as well. Only the profile
// name and the model and aspect entries are filled in.
std::string usage_text() {
    // Held as a std::string because + cannot join two string literals; the neighbouring literals
    // merge by themselves, and each + then has a std::string on one side.
    const std::string profile = PROFILE_NAME;
    return "clipmill-cli: tạo video hàng loạt không cần cửa sổ, trong thư mục làm việc hiện tại (cùng\n"
           "các thư mục Downloads, artifacts, logs/app.log và uc_profiles như cửa sổ).\n"
           "\n"
           "Cách dùng:\n"
           "  clipmill-cli run PROMPTS.txt [--profiles TÊN,TÊN,...] [--headless] [--no-gpu] [--model TÊN]\n"
           "                   [--aspect KHỔ] [--duration GIÂY] [--max-credits N] [--yes] [--plan]\n"
           "                   [--download 720p|1080p] [--flow-url URL] [--site FILE]\n"
           "      Tạo một video cho mỗi dòng không trống của PROMPTS.txt vào Downloads/Prompt<N>.mp4;\n"
           "      prompt đã có video thì bỏ qua, nên chạy lại là làm tiếp lô bị ngắt. Bảng phân cảnh\n"
           "      (.csv, .tsv, .jsonl, .xlsx) cho mỗi dòng cài đặt, tên file và số video riêng.\n"
           "      --profiles     các tài khoản chia nhau lô, mỗi tài khoản một trình duyệt: thư mục trong\n"
           "                     uc_profiles, đăng nhập bằng 'clipmill-cli login --profile TÊN'\n"
           "                     (mặc định: " + profile + ")\n"
           "      --headless     chạy Chrome ẩn, không có cửa sổ (mặc định: có cửa sổ)\n"
           "      --no-gpu       chạy Chrome không dùng GPU\n"
           "      --model        một trong: " + wrapped_entries(model_entries(), 32, 21) + "\n"
           "                     (mặc định: mục đầu, mô hình mặc định của trang; mô hình mà trang không\n"
           "                     có thì tài khoản đó dừng trước khi gửi)\n"
           "      --aspect       một trong: " + entries_text(ASPECT_ENTRIES) + ", hoặc 16:9, 9:16\n"
           "                     (mặc định: mục đầu). Không phân biệt hoa thường, dấu cách và dấu gạch.\n"
           "      --duration     4, 6 hoặc 8 giây mỗi video (mặc định 8; trang cũ chỉ có 8)\n"
           "      --plan         chỉ in kế hoạch của lô (số dòng, số video, credit dự kiến, video đã có),\n"
           "                     không gửi gì\n"
           "      --yes          vẫn chạy khi kế hoạch tốn hơn --max-credits\n"
           "      --max-credits  số credit tối đa mỗi tài khoản được dùng trong lô (0 = không giới hạn,\n"
           "                     mặc định); tài khoản mà lần gửi kế tiếp sẽ vượt thì ngừng gửi\n"
           "      --download     720p (mặc định) hoặc 1080p: bản nâng cấp 1080p của trang có nó (chờ tối\n"
           "                     đa 180 giây, không có thì lấy bản 720p gốc); trang không có thì dừng\n"
           "      Trên terminal, một dòng trạng thái dưới nhật ký cho thấy cả lô: xong/tổng, lỗi, đang\n"
           "      tạo và thời gian còn lại.\n"
           "      Ctrl+C lần đầu: ngừng gửi prompt mới, chờ các video đang tạo tải xong; lần hai: dừng ngay.\n"
           "  clipmill-cli login [--profile TÊN] [--again] [--flow-url URL] [--site FILE]\n"
           "      Mở Chrome có cửa sổ trên profile để đăng nhập Google một lần và chờ đến khi xong.\n"
           "      --profile      profile cần đăng nhập (mặc định " + profile + "; thư mục được tạo nếu chưa có).\n"
           "                     TÊN: chữ cái, chữ số, '-' và '_' (không dùng tên Windows dành cho\n"
           "                     thiết bị như con, com1)\n"
           "      --again        mở cả trên profile đã có, để đăng nhập lại khi phiên Google đã hết hạn\n"
           "                     hoặc lần đăng nhập đầu chưa xong\n"
           "  clipmill-cli merge [PROMPTS.txt]\n"
           "      Ghép các video đã có theo thứ tự prompt thành Downloads/GhepVideo.mp4 bằng ffmpeg (mọi\n"
           "      Downloads/Prompt<N>.mp4, hoặc chỉ video của các prompt trong PROMPTS.txt; prompt nào\n"
           "      chưa có video được nêu trên một dòng).\n"
           "  clipmill-cli doctor [--profile TÊN] [--flow-url URL] [--site FILE] [--headless] [--no-gpu]\n"
           "                      [--model TÊN] [--aspect KHỔ]\n"
           "      Kiểm tra trước một lô những gì lô cần, không tốn credit: Chrome, chromedriver, ffmpeg,\n"
           "      profile, đăng nhập và từng bước trên trang Flow đến hộp cài đặt (không gõ prompt, không\n"
           "      bao giờ bấm Tạo), nêu mẫu nào của mô tả trang tìm thấy mỗi phần (\"mẫu 2/3\"). Mỗi mục\n"
           "      một dòng: ✓ đạt, ✗ lỗi (kèm cách sửa), – bỏ qua hoặc chỉ cảnh báo (thiếu ffmpeg).\n"
           "      --profile      thư mục trong uc_profiles cần kiểm tra (mặc định " + profile + ")\n"
           "      --headless, --no-gpu, --model, --aspect: như với run, để kiểm tra đúng điều lô sẽ làm.\n"
           "  clipmill-cli site [--print] [--site FILE]\n"
           "      Cho biết mô tả trang Flow nào đang dùng, hoặc nó sai ở đâu.\n"
           "      --print        in mô tả dựng sẵn của trang Flow (JSON) ra đầu ra chuẩn\n"
           "  clipmill-cli --help       (hoặc help, -h, hoặc không có gì) in hướng dẫn này\n"
           "  clipmill-cli --version    in tên và phiên bản chương trình\n"
           "\n"
           "Tùy chọn chung:\n"
           "  --flow-url URL   địa chỉ gốc của một trang Flow khác, không kèm đường dẫn, ví dụ trình mô\n"
           "                   phỏng http://127.0.0.1:PORT (mặc định: trang thật)\n"
           "  --site FILE      mô tả trang Flow ghép lên bản dựng sẵn theo từng vai trò (mặc định:\n"
           "                   flow-site.json trong thư mục làm việc nếu có). Mô tả sai thì lệnh dừng\n"
           "                   (mã thoát 2).\n"
           "\n"
           "Dừng: trong run, Ctrl+C lần đầu ngừng gửi prompt mới và chờ các video đang tạo tải xong.\n"
           "Ctrl+C lần hai, SIGTERM hoặc SIGHUP dừng ngay: trình duyệt được tắt, tải dở bị bỏ; lần gửi\n"
           "đã trả credit được ghi lại trong logs/paid để lần chạy sau lấy video. Với merge, ffmpeg\n"
           "được dừng và GhepVideo.mp4 cũ giữ nguyên.\n"
           "\n"
           "Mỗi lần chạy ghi lại trong logs/runs/<YYYYmmdd-HHMMSS>.jsonl (mỗi sự kiện một đối tượng\n"
           "JSON), mỗi video có file kèm Downloads/Prompt<N>.json (prompt, mô hình, kích thước, sha256).\n"
           "\n"
           "Mã thoát: 0 mọi prompt đều có video của mình (login: đã đăng nhập; merge: đã ghép;\n"
           "            doctor: mọi mục đạt),\n"
           "          1 có prompt chưa có video (hoặc có video của prompt khác): prompt lỗi, trình\n"
           "            duyệt tắt, hoặc không khởi chạy được (login, merge: không xong; doctor: có\n"
           "            mục lỗi),\n"
           "          2 dùng sai lệnh hoặc lỗi thiết lập: profile sai hoặc chưa có, file prompt không\n"
           "            đọc được hoặc không phải văn bản, thư mục làm việc hay profile đang được một\n"
           "            phiên Clipmill khác dùng, mô tả trang Flow sai,\n"
           "          3 run: Flow chặn một tài khoản (unusual traffic); lô ngừng gửi để bảo vệ tài khoản,\n"
           "          4 run: có prompt chưa có video vì Flow không hiện kết quả sau nhiều lần bấm Tạo\n"
           "            liên tiếp (trang Flow có thể đã đổi); tài khoản ngừng gửi để khỏi tốn credit,\n"
           "          129/130/143 dừng bởi SIGHUP/Ctrl+C/SIGTERM.\n";
}

// Expects a bare message such as parse_cli gives, without the program's name or a line end. "Không
// có tùy chọn --x." becomes one line that starts with "clipmill-cli: ", followed by a second line
// that points to the help.
std::string usage_error_text(const std::string& error) {
    return "clipmill-cli: " + error + "\nXem: clipmill-cli --help\n";
}

// The first literal is wrapped in a std::string so that + can append the version to it. The text
// ends with its own newline, as the other two texts do, so the caller need not add one.
std::string version_text() { return std::string("clipmill-cli ") + CLIPMILL_VERSION + "\n"; }

}  // namespace clipmill::cli
