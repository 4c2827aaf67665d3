/*
 * Turns a row's pictures and its videos' sidecars into the words and choices the list shows.
 * row_picture_list fixes the order: cover_picture's index and the panel's looks are matched to it
 * by position. The frame check stands apart, reading the disk again on each call and caching
 * nothing.
 */
#include "app/row_picture_notes.hpp"

#include <filesystem>
#include <system_error>

#include "core/paths.hpp"
#include "runs/sidecar.hpp"

namespace clipmill::app {

std::string picture_role_text(const RowPicture& p) {
    switch (p.slot) {
        case RowPicture::Slot::Start: return "khung hình đầu";
        case RowPicture::Slot::End: return "khung hình cuối";
        case RowPicture::Slot::Ingredient: break;
    }
    return "thành phần " + std::to_string(p.ordinal);
}

std::vector<RowPicture> row_picture_list(const RowPictures& pictures) {
    std::vector<RowPicture> out;
    // An empty frame path takes no place, so positions shift: without a start frame, the end frame
    // sits at 0.
    if (!pictures.start_frame.empty()) out.push_back({RowPicture::Slot::Start, 0, pictures.start_frame});
    if (!pictures.end_frame.empty()) out.push_back({RowPicture::Slot::End, 0, pictures.end_frame});
    int k = 0;
    for (const auto& path : pictures.ingredients) out.push_back({RowPicture::Slot::Ingredient, ++k, path});
    return out;
}

int cover_picture(const RowPictures& pictures) {
    const auto list = row_picture_list(pictures);
    if (list.empty()) return -1;
    // An end frame alone still shows what the clip comes to.
    for (std::size_t i = 0; i < list.size(); ++i) {
        // With an end frame and two ingredients, index 0 is passed over and 1 is returned.
        if (list[i].slot != RowPicture::Slot::End) return static_cast<int>(i);
    }
    return 0;
}

std::string row_pictures_note(const RowPictures& pictures) {
    const bool start = !pictures.start_frame.empty();
    const bool end = !pictures.end_frame.empty();
    // Tested before the single frames, which would otherwise answer for it. Ingredients are
    // counted only when there is no frame.
    if (start && end) return "khung hình đầu + cuối";
    if (start) return "khung hình đầu";
    if (end) return "khung hình cuối";
    if (!pictures.ingredients.empty()) return std::to_string(pictures.ingredients.size()) + " thành phần";
    return {};
}

std::string picture_fault_text(const RowPicture& picture, PictureFault fault) {
    const std::string name = u8string(u8path(picture.path).filename());
    const char* what = fault == PictureFault::Missing ? "Thiếu ảnh " : "Không đọc được ảnh ";
    return what + picture_role_text(picture) + ": " + name;
}

std::optional<FrameMismatch> frame_mismatch_of(const PromptItem& item) {
    FrameMismatch m;
    for (int k = 1; k <= item.outputs(); ++k) {
        const std::string video = output_target(item, k);
        std::error_code ec;
        // With the error code a failed lookup does not throw; that output is skipped like one
        // without a file.
        if (!fs::is_regular_file(u8path(video), ec)) continue;
        const auto sidecar = runs::read_sidecar(video);
        if (!sidecar) continue;
        const bool start = sidecar->start_frame_proof == "mismatch";
        const bool end = sidecar->end_frame_proof == "mismatch";
        if (!start && !end) continue;
        // Flags gather over all outputs: a start mismatch in video 1 and an end mismatch in video
        // 2 set both.
        m.start = m.start || start;
        m.end = m.end || end;
        m.videos.push_back(u8string(u8path(video).filename()));
    }
    if (m.videos.empty()) return std::nullopt;
    return m;
}

std::string frame_mismatch_text(const FrameMismatch& m) {
    if (m.start && m.end) return "khung hình đầu + cuối không khớp";
    // Expects at least one flag set; with neither, the end frame would be named.
    return m.start ? "khung hình đầu không khớp" : "khung hình cuối không khớp";
}

}  // namespace clipmill::app
