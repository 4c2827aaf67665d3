// What a row of the list says about its pictures: the grey note of what it
// carries, the line of a picture that is missing or unreadable, and the
// check of its videos' first and last frames as their sidecars record it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "prompts/prompt_item.hpp"

namespace clipmill::app {

// One picture of a row with the words the row names it by.
struct RowPicture {
    enum class Slot { Start, End, Ingredient };
    Slot slot = Slot::Start;
    int ordinal = 0;  // an ingredient's place in the row, from 1; 0 for a frame
    std::string path;
};

// Every picture of the row: the start frame, the end frame, then the
// ingredients in their order.
std::vector<RowPicture> row_picture_list(const RowPictures& pictures);

// The picture a row shows beside its prompt: its start frame, else its first
// ingredient, else its end frame; -1 when it has none. An index into
// row_picture_list.
int cover_picture(const RowPictures& pictures);

// "khung hình đầu", "khung hình cuối", "thành phần 2".
std::string picture_role_text(const RowPicture& picture);

// "khung hình đầu + cuối", "khung hình đầu", "khung hình cuối", "2 thành
// phần"; empty for a row without pictures.
std::string row_pictures_note(const RowPictures& pictures);

enum class PictureFault { Missing, Unreadable };

// "Thiếu ảnh khung hình đầu: a.png", "Không đọc được ảnh thành phần 2: b.webp"
// (the file's name only; the tooltip gives the whole path).
std::string picture_fault_text(const RowPicture& picture, PictureFault fault);

// The videos of a row whose first (last) frame did not match the start
// (end) frame it was sent with, as their sidecars say.
struct FrameMismatch {
    bool start = false;
    bool end = false;
    std::vector<std::string> videos;  // the file names of the videos concerned
};

// Reads the sidecar of each of the item's videos that exists; no value when
// none records a mismatch (a check that was skipped is no mismatch).
std::optional<FrameMismatch> frame_mismatch_of(const PromptItem& item);

// "khung hình đầu không khớp", "khung hình cuối không khớp" or
// "khung hình đầu + cuối không khớp".
std::string frame_mismatch_text(const FrameMismatch& m);

}  // namespace clipmill::app
