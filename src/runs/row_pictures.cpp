/*
 * Gets a row's pictures ready for upload and says why a page cannot use them. The support check
 * goes by the page's rules, the model and the file sizes; the preparation then reads each file,
 * copies it under a plain name that carries part of its digest, and returns the copy with the
 * original's path. The remaining functions turn those results into what the send step, the saved
 * details and the run record need. After the download, the first and last frames of the video are
 * compared with the original pictures.
 */
#include "runs/row_pictures.hpp"

#include <algorithm>
#include <system_error>

#include "core/choices.hpp"
#include "core/paths.hpp"
#include "media/frame_proof.hpp"
#include "prompts/picture_file.hpp"

namespace clipmill::runs {

namespace fs = std::filesystem;

namespace {

// Plain letters, digits, '-' and '_' only: the name travels through a file
// chooser and a web page, and is compared as the page shows it.
std::string plain_name(const std::string& name) {
    // Works byte by byte: a run of other bytes becomes one '_', and none is put at the start.
    // "Cảnh 1: Biển" gives "C_nh_1_Bi_n", since each accented letter is several bytes in a row. A
    // name with no plain character gives an empty string, which the caller must handle.
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    // By now the text is plain ASCII, so cutting it at 40 bytes cannot split a character.
    if (out.size() > 40) out.resize(40);
    return out;
}

// Model names compared as the storyboard compares them (case, spaces and
// dashes aside).
bool model_listed(const std::vector<std::string>& names, const std::string& model) {
    const std::string want = loose_name(model);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return loose_name(n) == want; });
}

std::string names_text(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

fs::path upload_copies_folder() {
    // Without a usable temporary folder, the copies go under the working folder instead of failing
    // the row here.
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = fs::current_path(ec);
    return base / "clipmill-uploads";
}

std::string upload_name_for(const PromptItem& item, flow::SlotKind slot, int number, const std::string& sha256,
                            const std::string& extension) {
    // Row 7 without a usable name, with a start picture whose digest begins 3fa94c1e and the
    // extension ".png", gives "Prompt7-start-3fa94c1e.png". Ingredients share one slot key, so
    // their number is added to tell them apart. The digest part gives a changed picture a new
    // name.
    std::string row = plain_name(item.name);
    if (row.empty()) row = "Prompt" + std::to_string(item.index);
    std::string s = flow::slot_key(slot);
    if (slot == flow::SlotKind::Ingredient) s += std::to_string(number);
    return row + "-" + s + "-" + sha256.substr(0, 8) + extension;
}

std::vector<PreparedPicture> prepare_pictures(const PromptItem& item) {
    struct Wanted {
        flow::SlotKind slot;
        int number;
        std::string path;
    };
    // Start, end, then the ingredients in the row's order; the results keep this order.
    // Ingredients are numbered from 1, and the number given to the two frames is not used in their
    // names.
    std::vector<Wanted> wanted;
    if (!item.pictures.start_frame.empty()) wanted.push_back({flow::SlotKind::Start, 1, item.pictures.start_frame});
    if (!item.pictures.end_frame.empty()) wanted.push_back({flow::SlotKind::End, 1, item.pictures.end_frame});
    int n = 0;
    for (const auto& p : item.pictures.ingredients) wanted.push_back({flow::SlotKind::Ingredient, ++n, p});

    std::vector<PreparedPicture> out;
    for (const Wanted& w : wanted) {
        const fs::path file = u8path(w.path);
        PictureFile facts;
        // Thrown again with the slot and the file name in front, so that the user can tell which
        // of the row's pictures is at fault.
        try {
            facts = read_picture_file(file);
        } catch (const PictureFileError& e) {
            throw PictureFileError("ảnh " + std::string(flow::slot_text(w.slot)) + " " + u8string(file.filename()) +
                                   ": " + e.what());
        }
        PreparedPicture p;
        p.path = w.path;
        p.sha256 = facts.sha256;
        p.slot.slot = w.slot;
        p.slot.upload_name = upload_name_for(item, w.slot, w.number, facts.sha256, picture_extension(facts.type));
        const fs::path folder = upload_copies_folder();
        const fs::path copy = folder / u8path(p.slot.upload_name);
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The name holds the digest's start: a copy of the same size under
        // it is this picture (a new copy is made when the sizes differ).
        if (!fs::is_regular_file(copy, ec) || fs::file_size(copy, ec) != facts.size) {
            // Copied under a ".part" name and renamed when complete, so that a copy broken off
            // halfway does not stand under the final name. A folder that could not be created
            // shows up here as a failed copy and is reported with its reason.
            const fs::path part = folder / u8path(p.slot.upload_name + ".part");
            fs::copy_file(file, part, fs::copy_options::overwrite_existing, ec);
            if (!ec) fs::rename(part, copy, ec);
            if (ec) {
                throw PictureFileError("không chép được ảnh " + std::string(flow::slot_text(w.slot)) + " " +
                                       u8string(file.filename()) + " vào " + u8string(folder) + " (" + ec.message() +
                                       ")");
            }
        }
        // The upload uses the copy, while `path` keeps the user's own file, which is what the
        // saved details name and the frame check compares with.
        p.slot.file = u8string(copy);
        out.push_back(std::move(p));
    }
    return out;
}

// Both are needed: rules that allow pictures, and a described slot on the page to put them in.
bool page_takes_pictures(const flow::PageDescription& page) {
    return page.pictures.takes_pictures() && page.has(flow::Role::PictureSlot);
}

// Why `page`, which takes pictures, cannot make a video from `pictures`
// with `model` (the row's, else the page's default); no value when it can.
std::optional<std::string> pictures_refused(const flow::PageDescription& page, const std::optional<std::string>& model,
                                            const RowPictures& pictures) {
    const flow::PictureRules& rules = page.pictures;
    // Frames decide the kind: a row with a start or end frame is judged by the frame models even
    // if it has ingredients too, and the ingredient limit is then not applied.
    const bool frames = pictures.has_frames();
    const std::vector<std::string>& takers = frames ? rules.frames_models : rules.ingredients_models;
    const char* what = frames ? "khung hình" : "thành phần";
    // Without a model there is nothing to look up in the lists, so the row is refused with the
    // usable models named, if there are any.
    if (!model) {
        return std::string("dòng không chọn mô hình và trang không có mô hình mặc định; hãy chọn một mô hình dùng ") +
               what + (takers.empty() ? "" : " (" + names_text(takers) + ")");
    }
    // Refused because such a model would make a video from the text alone: the send would be paid
    // for and the pictures ignored.
    if (!model_listed(takers, *model)) {
        return "'" + *model + "' không dùng " + what + ": Flow sẽ tạo video chỉ từ câu lệnh";
    }
    if (!frames && pictures.ingredients.size() > static_cast<std::size_t>(rules.max_ingredients)) {
        return "'" + *model + "' nhận tối đa " + std::to_string(rules.max_ingredients) + " ảnh thành phần";
    }
    std::vector<std::string> files = pictures.ingredients;
    for (const std::string* f : {&pictures.start_frame, &pictures.end_frame}) {
        if (!f->empty()) files.push_back(*f);
    }
    // The size limit covers frames and ingredients alike; a file of exactly max_bytes passes. One
    // whose size cannot be read is passed over here, and prepare_pictures() reports files it
    // cannot read.
    for (const std::string& f : files) {
        std::error_code ec;
        const auto size = fs::file_size(u8path(f), ec);
        if (!ec && size > static_cast<std::uintmax_t>(rules.max_bytes)) {
            return "'" + u8string(u8path(f).filename()) + "' nặng " + picture_size_text(static_cast<long long>(size)) +
                   ", quá giới hạn " + picture_size_text(rules.max_bytes) + " của trang " + page.name;
        }
    }
    return std::nullopt;
}

// The cheap answers come first: a row without pictures fits any page, and a page that takes none
// is refused before a model is considered. The row's model wins over the page's default; with
// neither, pictures_refused() gets no value.
std::optional<std::string> pictures_unsupported(const flow::PageDescription& page, const std::string& model,
                                                const RowPictures& pictures) {
    if (pictures.empty()) return std::nullopt;
    if (!page_takes_pictures(page)) {
        return "trang " + page.name + " không nhận ảnh (cần tài khoản trên trang Flow mới)";
    }
    std::optional<std::string> m;
    if (!model.empty()) m = model;
    else if (!page.default_model.empty()) m = page.default_model;
    return pictures_refused(page, m, pictures);
}

std::vector<Sidecar::Picture> sidecar_pictures(const std::vector<PreparedPicture>& pictures) {
    std::vector<Sidecar::Picture> out;
    for (const auto& p : pictures) out.push_back({flow::slot_key(p.slot.slot), p.path, p.sha256, p.slot.upload_name});
    return out;
}

// Ingredients are passed over, as they need not appear as a frame. A proof stays empty when the
// row has no picture for that end, which differs from "skipped", where there was one but it could
// not be compared.
FrameProofs prove_frames(const std::string& video, const std::vector<Sidecar::Picture>& pictures,
                         const std::optional<std::string>& ffmpeg) {
    FrameProofs out;
    for (const auto& p : pictures) {
        const bool start = p.slot == "start";
        if (!start && p.slot != "end") continue;
        std::string& proof = start ? out.start : out.end;
        // Without ffmpeg no frame can be taken from the video; the flag lets the caller tell this
        // from a comparison that was skipped for another reason.
        if (!ffmpeg) {
            proof = "skipped";
            out.no_ffmpeg = true;
            continue;
        }
        switch (media::prove_frame(*ffmpeg, video, p.path, start ? media::FrameEnd::First : media::FrameEnd::Last)) {
            case media::FrameProof::Match: proof = "match"; break;
            case media::FrameProof::Mismatch: proof = "mismatch"; break;
            case media::FrameProof::Skipped: proof = "skipped"; break;
        }
    }
    return out;
}

nlohmann::json pictures_json(const std::vector<Sidecar::Picture>& pictures) {
    // Begun as an array so that a row without pictures gives [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : pictures) {
        out.push_back({{"slot", p.slot}, {"path", p.path}, {"sha256", p.sha256}, {"upload_name", p.upload_name}});
    }
    return out;
}

// Keeps the order of prepare_pictures(), so ingredients reach the send step in the row's order.
std::vector<flow::SlotPicture> slot_pictures(const std::vector<PreparedPicture>& pictures) {
    std::vector<flow::SlotPicture> out;
    for (const auto& p : pictures) out.push_back(p.slot);
    return out;
}

}  // namespace clipmill::runs
