// A row's pictures ready for the page: each read once (its type and digest),
// copied under a name made of the row and its bytes, so the page's list of
// earlier uploads can never offer a same-named older picture in its place,
// and the rules of the page a send goes to checked before anything is sent.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flow/page_description.hpp"
#include "flow/picture_slots.hpp"
#include "prompts/prompt_item.hpp"
#include "runs/sidecar.hpp"

namespace clipmill::runs {

struct PreparedPicture {
    flow::SlotPicture slot;  // the copy to upload and its name
    std::string path;        // the row's own file (UTF-8)
    std::string sha256;
};

// The folder the upload copies are kept in (one per machine user; a copy is
// made once and reused while its bytes are the same).
std::filesystem::path upload_copies_folder();

// "shot7-start-3fa9c2d1.png": the row's name (or Prompt<i>) in plain
// letters, the slot, the first 8 hex digits of the bytes' digest, and the
// extension of the bytes' type.
std::string upload_name_for(const PromptItem& item, flow::SlotKind slot, int number, const std::string& sha256,
                            const std::string& extension);

// The row's pictures in slot order (start, end, ingredients), read and
// copied. Throws PictureFileError (prompts/picture_file.hpp) naming the
// slot and the file when one cannot be read.
std::vector<PreparedPicture> prepare_pictures(const PromptItem& item);

// Whether the page has slots for a row's pictures at all.
bool page_takes_pictures(const flow::PageDescription& page);

// Why `page`, which takes pictures, cannot make a video from `pictures`
// with `model` (no value: the row names none and the page has no default):
// the model takes no frames (or ingredients), too many ingredients, a
// picture larger than the page takes; no value when it can.
std::optional<std::string> pictures_refused(const flow::PageDescription& page, const std::optional<std::string>& model,
                                            const RowPictures& pictures);

// Why a page of this description cannot make the row's pictures with the
// model `model` (a page entry; empty: the page's default); no value when it
// can or the row has none.
std::optional<std::string> pictures_unsupported(const flow::PageDescription& page, const std::string& model,
                                                const RowPictures& pictures);

// The pictures as a sidecar and the run record keep them.
std::vector<Sidecar::Picture> sidecar_pictures(const std::vector<PreparedPicture>& pictures);

// The check of a kept clip against its row's frames: "match", "mismatch" or
// "skipped" per frame; empty where the row has no such frame.
struct FrameProofs {
    std::string start;
    std::string end;
    bool no_ffmpeg = false;  // skipped because there is no ffmpeg
    bool any_mismatch() const { return start == "mismatch" || end == "mismatch"; }
};

// Compares the video's first frame with the start frame and its last frame
// with the end frame. Blocking (ffmpeg runs); for a worker thread.
FrameProofs prove_frames(const std::string& video, const std::vector<Sidecar::Picture>& pictures,
                         const std::optional<std::string>& ffmpeg);

// The pictures as the run record's events hold them.
nlohmann::json pictures_json(const std::vector<Sidecar::Picture>& pictures);

// The slot pictures a send carries.
std::vector<flow::SlotPicture> slot_pictures(const std::vector<PreparedPicture>& pictures);

}  // namespace clipmill::runs
