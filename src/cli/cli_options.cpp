#include "cli/cli_options.hpp"

#include <algorithm>

#include "core/choices.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::cli {

namespace {

// Letters and digits only, lowercased: "veo3-fast" and "Veo 3 - Fast" are one name.
std::string loose(std::string_view v) {
    std::string out;
    for (char32_t cp : text::decode_utf8(text::to_lower(v))) {
        if (text::is_white_space(cp) || cp == '-' || cp == '_') continue;
        text::append_utf8(out, cp);
    }
    return out;
}

// The menu entry `v` names: the entry itself, or (where no entry is named
// whole) the part of an entry in its brackets or the words before them, so
// "9:16" picks "Khổ dọc (9:16)". Case, spaces and dashes do not count.
template <std::size_t N>
std::optional<std::string> entry_named(const std::string& v, const std::array<const char*, N>& entries) {
    const std::string want = loose(v);
    if (want.empty()) return std::nullopt;
    for (const char* e : entries) {
        if (loose(e) == want) return std::string(e);
    }
    for (const char* e : entries) {
        const std::string_view entry(e);
        const auto open = entry.find(" (");
        if (open == std::string_view::npos || entry.back() != ')') continue;
        if (loose(entry.substr(0, open)) == want || loose(entry.substr(open + 2, entry.size() - open - 3)) == want)
            return std::string(e);
    }
    return std::nullopt;
}

// The same over a list of entries.
std::optional<std::string> entry_named(const std::string& v, const std::vector<std::string>& entries) {
    const std::string want = loose(v);
    if (want.empty()) return std::nullopt;
    for (const auto& e : entries) {
        if (loose(e) == want) return e;
    }
    return std::nullopt;
}

std::string entries_text(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& e : entries) out += std::string(out.empty() ? "" : ", ") + "\"" + e + "\"";
    return out;
}

// The models of the built-in descriptions (a file may name others; the page
// reached says at start whether it offers the one chosen).
const std::vector<std::string>& model_entries() {
    static const std::vector<std::string> entries = flow::model_entries(flow::builtin_pages());
    return entries;
}

template <std::size_t N>
std::string entries_text(const std::array<const char*, N>& entries) {
    std::string out;
    for (const char* e : entries) out += std::string(out.empty() ? "" : ", ") + "\"" + e + "\"";
    return out;
}

bool looks_like_base_url(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Whether the address names a path, a query or a fragment beyond its host:
// the program adds its own paths to the base, so one given with a path would
// be appended to ("…/flow/about/flow/about").
bool has_path(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return false;
    return url.find_first_of("/?#", scheme_end + 3) != std::string::npos;
}

}  // namespace

ParseResult parse_cli(const std::vector<std::string>& args) {
    ParseResult r;
    CliOptions o;
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        r.options = o;
        return r;
    }
    const std::string& cmd = args[0];
    if (cmd == "run") o.command = Command::Run;
    else if (cmd == "login") o.command = Command::Login;
    else if (cmd == "merge") o.command = Command::Merge;
    else if (cmd == "doctor") o.command = Command::Doctor;
    else if (cmd == "site") o.command = Command::Site;
    else {
        r.error = "unknown command: " + cmd;
        return r;
    }

    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) {
                r.error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        const bool run_only = a == "--headless" || a == "--no-gpu" || a == "--model" || a == "--aspect";
        // The pre-flight check takes the run's browser options, so it checks
        // what that run would do.
        if (run_only && o.command != Command::Run && o.command != Command::Doctor) {
            r.error = a + " applies to 'run' only";
            return r;
        }
        if (a == "--help" || a == "-h") {
            o.command = Command::Help;
            r.options = o;
            return r;
        } else if (a == "--again") {
            if (o.command != Command::Login) {
                r.error = "--again applies to 'login' only";
                return r;
            }
            o.again = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--no-gpu") {
            o.use_gpu = false;
        } else if (a == "--model") {
            if (!value(o.model_entry)) return r;
            const auto entry = entry_named(o.model_entry, model_entries());
            if (!entry) {
                r.error = "--model must be one of " + entries_text(model_entries());
                return r;
            }
            o.model_entry = *entry;
        } else if (a == "--aspect") {
            if (!value(o.aspect_entry)) return r;
            const auto entry = entry_named(o.aspect_entry, ASPECT_ENTRIES);
            if (!entry) {
                r.error = "--aspect must be one of " + entries_text(ASPECT_ENTRIES) + " (or 16:9, 9:16)";
                return r;
            }
            o.aspect_entry = *entry;
        } else if (a == "--download") {
            std::string v;
            if (!value(v)) return r;
            if (o.command != Command::Run) {
                r.error = "--download applies to 'run' only";
                return r;
            }
            const std::string l = text::to_lower(text::trim(v));
            if (l != "720p" && l != "1080p") {
                r.error = "--download must be 720p or 1080p";
                return r;
            }
            o.download_1080p = l == "1080p";
        } else if (a == "--max-credits") {
            std::string v;
            if (!value(v)) return r;
            if (o.command != Command::Run) {
                r.error = "--max-credits applies to 'run' only";
                return r;
            }
            const bool digits = !v.empty() && v.size() <= 12 &&
                                std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) {
                r.error = "--max-credits must be a whole number of credits (0 or more)";
                return r;
            }
            // 0 is no cap, as the window's spin box says ("Không giới hạn").
            const long long cap = std::stoll(v);
            o.max_credits = cap > 0 ? std::optional<long long>(cap) : std::nullopt;
        } else if (a == "--flow-url") {
            std::string url;
            if (!value(url)) return r;
            while (!url.empty() && url.back() == '/') url.pop_back();
            if (!looks_like_base_url(url)) {
                r.error = "--flow-url must be an http:// or https:// base URL";
                return r;
            }
            if (has_path(url)) {
                r.error = "--flow-url takes the site's base address without a path (e.g. https://labs.google), not '" +
                          url + "'";
                return r;
            }
            if (o.command == Command::Merge || o.command == Command::Site) {
                r.error = std::string("--flow-url does not apply to '") +
                          (o.command == Command::Merge ? "merge" : "site") + "'";
                return r;
            }
            o.flow_url = url;
        } else if (a == "--site") {
            if (o.command == Command::Merge) {
                r.error = "--site does not apply to 'merge'";
                return r;
            }
            std::string file;
            if (!value(file)) return r;
            if (file.empty()) {
                r.error = "--site needs a file name";
                return r;
            }
            o.site_file = file;
        } else if (a == "--print") {
            if (o.command != Command::Site) {
                r.error = "--print applies to 'site' only";
                return r;
            }
            o.print_site = true;
        } else if (a == "--profile") {
            if (o.command != Command::Doctor && o.command != Command::Login) {
                r.error = o.command == Command::Run ? "'run' takes --profiles NAME,NAME,..."
                                                    : "--profile applies to 'login' and 'doctor' only";
                return r;
            }
            if (!value(o.profile_name)) return r;
            if (o.profile_name.empty() || o.profile_name == "." || o.profile_name == ".." ||
                o.profile_name.find_first_of("/\\") != std::string::npos) {
                r.error = "--profile takes a folder name under uc_profiles";
                return r;
            }
        } else if (a == "--profiles") {
            if (o.command != Command::Run) {
                r.error = "--profiles applies to 'run' only (login and doctor take --profile NAME)";
                return r;
            }
            std::string list;
            if (!value(list)) return r;
            // The names themselves are judged by the run, which names a bad
            // one in the same words as a missing profile folder.
            o.profiles = split_profile_list(list);
            if (o.profiles.empty()) {
                r.error = "--profiles needs at least one profile name";
                return r;
            }
        } else if (!a.empty() && a[0] == '-') {
            r.error = "unknown option: " + a;
            return r;
        } else {
            positional.push_back(a);
        }
    }

    if (o.command == Command::Run) {
        if (positional.size() != 1) {
            r.error = "'run' takes exactly one prompt file";
            return r;
        }
        o.prompts_file = positional[0];
    } else if (o.command == Command::Merge) {
        if (positional.size() > 1) {
            r.error = "'merge' takes at most one prompt file";
            return r;
        }
        if (!positional.empty()) o.prompts_file = positional[0];
    } else if (!positional.empty()) {
        r.error = std::string(o.command == Command::Doctor ? "'doctor'"
                              : o.command == Command::Site ? "'site'"
                                                           : "'login'") +
                  " takes no file (a description of Flow's page is given with --site FILE)";
        return r;
    }
    r.options = o;
    return r;
}

std::string usage_text() {
    return std::string(
               "clipmill-cli: unattended batches in the current working folder (the same Downloads,\n"
               "artifacts, logs/app.log and uc_profiles folders as the window).\n"
               "\n"
               "Usage:\n"
               "  clipmill-cli run PROMPTS.txt [--profiles NAME,NAME,...] [--headless] [--no-gpu] [--model NAME]\n"
               "                   [--aspect TEXT] [--max-credits N] [--download 720p|1080p] [--flow-url URL]\n"
               "                   [--site FILE]\n"
               "      Makes a video for every non-blank line of PROMPTS.txt (UTF-8) into\n"
               "      Downloads/Prompt<N>.mp4, skipping prompts whose file already exists.\n"
               "      --profiles   the accounts to spread the batch over, one browser each: folders\n"
               "                   under uc_profiles, signed in with 'login --profile NAME'\n"
               "                   (default: ") +
           PROFILE_NAME +
           ")\n"
           "      --headless   run Chrome without a window (default: a visible window)\n"
           "      --no-gpu     start Chrome with the GPU disabled\n"
           "      --model      one of: " +
           entries_text(model_entries()) +
           "\n                   (default: the first, the page's own default model; a model the page reached\n"
           "                   does not offer stops the run before any send)\n" +
           "      --aspect     one of: " + entries_text(ASPECT_ENTRIES) + ", or 16:9, 9:16 (default: the first)\n" +
           "                   Case, spaces and dashes do not matter in either.\n" +
           "      --max-credits  the most credits the batch may spend per account (0: no cap); an\n"
           "                   account whose next send would pass it stops sending\n"
           "      --download   720p (default) or 1080p: the upscaled file of a page that offers one,\n"
           "                   waited for up to 180 s, else the 720p original; refused on a page\n"
           "                   without it\n" +
           "      On a terminal one status line under the log shows the batch as a whole:\n"
           "      done/total, failures, prompts generating now and the time left.\n"
           "  clipmill-cli login [--profile NAME] [--again] [--flow-url URL] [--site FILE]\n"
           "      Opens a visible Chrome on the profile (default " +
           PROFILE_NAME +
           "; its folder is made when missing)\n"
           "      for the one-time Google sign-in and waits until it is done. NAME: letters,\n"
           "      digits, '-' and '_' (not a name Windows keeps for a device, such as con or\n"
           "      com1). --again opens it on a profile that exists, to sign in once more when\n"
           "      the Google session has expired or the first sign-in was left unfinished.\n"
           "  clipmill-cli doctor [--profile NAME] [--flow-url URL] [--site FILE] [--headless] [--no-gpu]\n"
           "                      [--model NAME] [--aspect TEXT]\n"
           "      Checks, before a batch, what the run will need, spending no credits: Chrome,\n"
           "      chromedriver, ffmpeg, the profile, the sign-in, and each Flow page step up to the\n"
           "      settings dialog (it types no prompt and never presses Create), naming which\n"
           "      candidate of the page description found each part (\"mẫu 2/3\"). One line per check:\n"
           "      ✓ passed, ✗ failed (with what to do), – skipped or only a warning (no ffmpeg).\n"
           "      Exit status 0 all passed, 1 some failed, 2 bad usage or a bad page description.\n"
           "      --profile: a folder under uc_profiles (default " +
           PROFILE_NAME + ").\n"
           "  clipmill-cli site [--print] [--site FILE]\n"
           "      --print writes the built-in description of Flow's page (JSON) to standard output;\n"
           "      without it, says which description is in force or what is wrong with it.\n"
           "  clipmill-cli merge [PROMPTS.txt]\n"
           "      Joins the existing videos in prompt order into Downloads/GhepVideo.mp4 with ffmpeg\n"
           "      (every Downloads/Prompt<N>.mp4, or only those of PROMPTS.txt's prompts; the prompts\n"
           "      of PROMPTS.txt that have no video are named in one line).\n"
           "\n"
           "  --flow-url URL  base URL of another Flow site, e.g. a local simulator\n"
           "                  http://127.0.0.1:PORT (default: the real one)\n"
           "  --site FILE     a description of Flow's page merged over the built-in one, role by\n"
           "                  role (default: flow-site.json in the working folder when there; the\n"
           "                  window reads CLIPMILL_SITE). A bad one stops the command (exit 2).\n"
           "\n"
           "Ctrl+C, SIGTERM or SIGHUP stops a run cleanly: the browser is quit, unfinished downloads are\n"
           "dropped.\n"
           "They stop a merge too: ffmpeg is ended and an earlier GhepVideo.mp4 stays as it was.\n"
           "\n"
           "Each run keeps a record in logs/runs/<YYYYmmdd-HHMMSS>.jsonl (one JSON object per event)\n"
           "and each video a sidecar Downloads/Prompt<N>.json (its prompt, model, size and sha256).\n"
           "\n"
           "Exit status: 0 every prompt has its own video (login: signed in; merge: merged),\n"
           "             1 some prompts have no video (or one made for another text): a prompt\n"
           "               failed, a browser died, or nothing could start (login/merge: failed),\n"
           "             2 bad usage or a setup error (a bad or missing profile, unreadable or\n"
           "               non-UTF-8 file, the working folder in use by another Clipmill session,\n"
           "               or a profile in use by another session while some videos are missing),\n"
           "             3 run: Flow blocked an account (unusual traffic); the batch stopped\n"
           "               submitting to protect it,\n"
           "             4 run: prompts have no video because Flow showed no result card after several\n"
           "               Create presses in a row (its page may have changed); the account stopped\n"
           "               submitting so as not to spend more credits,\n"
           "             129/130/143 stopped by SIGHUP/SIGINT/SIGTERM.\n";
}

}  // namespace clipmill::cli
