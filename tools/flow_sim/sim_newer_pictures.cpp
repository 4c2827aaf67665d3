// The newer page's pictures on the server: uploads and their checks, the
// composer's slots kept per account and project, the upload terms, and the
// pictures a send carries with the clip its start frame makes.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/sha256.hpp"
#include "sim_newer.hpp"
#include "sim_pictures.hpp"

namespace clipmill::sim {

namespace {

using json = nlohmann::json;

// Keeps uploaded pictures, the slots they fill and the clips made from them. upload() checks a
// picture and stores it in uploads_; the composer route then saves which upload ids fill the slots
// of an account's project. For a send, plan_pictures turns those slots into a picture list and a
// clip key, make_picture_clip renders the clip under that key, and picture_clip looks it up. This
// state is shared between requests and guarded by host_.mutex(); waiting, hashing and rendering
// are done outside the lock.
void send_json(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

PictureTexts make_vi() {
    PictureTexts t;
    t.frames = "Khung hình";
    t.start_frame = "Khung hình đầu";
    t.end_frame = "Khung hình cuối";
    t.start_short = "Bắt đầu";
    t.end_short = "Kết thúc";
    t.uploading = "Đang tải lên";
    t.remove = "Xoá";
    t.ingredients = "Thành phần";
    // The page script replaces {n} with the slot's position, counted from 1.
    t.ingredient_n = "Thành phần {n}";
    t.add_ingredient = "Thêm thành phần";
    t.upload = "Tải lên";
    t.add_to_prompt = "Thêm vào câu lệnh";
    t.terms = "Khi tải hình ảnh lên, bạn xác nhận rằng mình có quyền sử dụng hình ảnh đó và đồng ý với "
              "Chính sách sử dụng bị cấm.";
    t.agree = "Tôi đồng ý";
    t.cancel = "Hủy";
    t.crop = "Cắt ảnh";
    t.crop_save = "Cắt và lưu";
    // The toast texts are not part of pictures_boot: upload() sends the fitting one along with its
    // refusal, in the language set at that moment.
    t.toast_type = "Không hỗ trợ loại tệp này.";
    t.toast_size = "Tệp quá lớn (tối đa 10 MB).";
    t.toast_policy = "Hình ảnh này vi phạm chính sách của chúng tôi.";
    t.toast_failed = "Không tải lên được. Hãy thử lại.";
    return t;
}

PictureTexts make_en() {
    PictureTexts t;
    t.frames = "Frames";
    t.start_frame = "Start frame";
    t.end_frame = "End frame";
    t.start_short = "Start";
    t.end_short = "End";
    t.uploading = "Uploading";
    t.remove = "Remove";
    t.ingredients = "Ingredients";
    t.ingredient_n = "Ingredient {n}";
    t.add_ingredient = "Add ingredient";
    t.upload = "Upload";
    t.add_to_prompt = "Add to prompt";
    t.terms = "By uploading images you confirm that you have the rights to use them and agree to the "
              "Prohibited Use Policy.";
    t.agree = "I agree";
    t.cancel = "Cancel";
    t.crop = "Crop image";
    t.crop_save = "Crop and save";
    t.toast_type = "This file type is not supported.";
    // The size named here is fixed text, in both languages. The limit applied is upload_max_bytes
    // from the config, so the two have to be changed together.
    t.toast_size = "The file is too large (max 10 MB).";
    t.toast_policy = "This image violates our policies.";
    t.toast_failed = "Upload failed. Please try again.";
    return t;
}

// Applied in composer_from and sent to the page as max_ingredients, so the script stops offering
// slots at the same number the server keeps.
constexpr std::size_t MAX_INGREDIENTS = 3;

}  // namespace

// Follows newer_texts: only "en" selects English, and the reference stays valid until the program
// ends.
const PictureTexts& picture_texts(const std::string& lang) {
    static const PictureTexts vi = make_vi();
    static const PictureTexts en = make_en();
    return lang == "en" ? en : vi;
}

// An upload is found only when id, account and project all match, so an id from another account or
// project counts as unknown. The pointer leads into uploads_: use it under the host's lock and do
// not keep it past a change to that container.
const NewerPage::Upload* NewerPage::upload_of(const std::string& id, const std::string& account,
                                              const std::string& project) const {
    // An empty id stands for an empty slot and is not looked up.
    if (id.empty()) return nullptr;
    for (const auto& u : uploads_) {
        if (u.id == id && u.account == account && u.project == project) return &u;
    }
    return nullptr;
}

// Turns the page's JSON into a composer that holds only ids upload_of can find. A missing key, a
// value of the wrong type or an unknown id leaves the slot empty instead of failing the request,
// and a body that is not an object gives an empty composer.
NewerPage::Composer NewerPage::composer_from(const json& j, const std::string& account,
                                             const std::string& project) const {
    Composer c;
    if (!j.is_object()) return c;
    // A value that is not a string becomes an empty id, which upload_of answers with null, so
    // get() is not called on the wrong type.
    auto known = [&](const json& v) {
        const std::string id = v.is_string() ? v.get<std::string>() : std::string();
        return upload_of(id, account, project) != nullptr ? id : std::string();
    };
    if (j.contains("start")) c.start = known(j.at("start"));
    if (j.contains("end")) c.end = known(j.at("end"));
    if (j.contains("ingredients") && j.at("ingredients").is_array()) {
        for (const auto& v : j.at("ingredients")) {
            const std::string id = known(v);
            // Unknown ids are skipped without using up a place, and known ones past the limit are
            // dropped: of five known ids the first three stay, in their order. A repeated id is
            // kept each time.
            if (!id.empty() && c.ingredients.size() < MAX_INGREDIENTS) c.ingredients.push_back(id);
        }
    }
    return c;
}

// Gives the picture script its starting state. It reads uploads_ and composers_ without locking,
// so the caller must hold the host's mutex, as the composer route does.
json NewerPage::pictures_boot(const std::string& account_id, const std::string& project) {
    const SimConfig& cfg = host_.config();
    const PictureTexts& t = picture_texts(cfg.lang);
    auto upload_json = [](const Upload& u) {
        return json{{"id", u.id}, {"name", u.name}, {"url", "/api/uploads/" + u.id}};
    };
    // An empty slot, or an id that is no longer found, becomes JSON null, which the script treats
    // as an empty slot.
    auto slot = [&](const std::string& id) {
        const Upload* u = upload_of(id, account_id, project);
        return u != nullptr ? upload_json(*u) : json(nullptr);
    };
    json uploads = json::array();
    for (const auto& u : uploads_) {
        if (u.account == account_id && u.project == project) uploads.push_back(upload_json(u));
    }
    // find() is used instead of operator[] so that showing a page does not add an entry; a project
    // without saved slots gets an empty composer.
    const auto it = composers_.find({account_id, project});
    const Composer c = it != composers_.end() ? it->second : Composer{};
    json ingredients = json::array();
    for (const auto& id : c.ingredients) ingredients.push_back(slot(id));
    // The script reads these keys by name, so a key renamed here must be renamed there as well.
    return {
        {"texts",
         {{"frames", t.frames},
          {"start_frame", t.start_frame},
          {"end_frame", t.end_frame},
          {"start_short", t.start_short},
          {"end_short", t.end_short},
          {"uploading", t.uploading},
          {"remove", t.remove},
          {"ingredients", t.ingredients},
          {"ingredient_n", t.ingredient_n},
          {"add_ingredient", t.add_ingredient},
          {"upload", t.upload},
          {"add_to_prompt", t.add_to_prompt},
          {"terms", t.terms},
          {"agree", t.agree},
          {"cancel", t.cancel},
          {"crop", t.crop},
          {"crop_save", t.crop_save}}},
        {"terms_needed", cfg.newer.upload_terms && !account(account_id).terms_agreed},
        {"crop", cfg.newer.crop_dialog},
        {"max_ingredients", MAX_INGREDIENTS},
        {"uploads", uploads},
        {"composer", {{"start", slot(c.start)}, {"end", slot(c.end)}, {"ingredients", ingredients}}},
    };
}

// Fills two things: pictures, the list that goes with the send, and the clip fields, set only when
// a start frame makes the clip. An empty clip_key means there is no such clip, and
// make_picture_clip and picture_clip both stop on it. It looks up uploads without locking, so the
// caller holds the mutex.
NewerPage::PicturePlan NewerPage::plan_pictures(const std::string& account_id, const std::string& project,
                                                const Composer& c, const NewerSettings& s,
                                                const PromptBehaviour& b) const {
    PicturePlan plan;
    // The composer shows no pictures for an image, so none goes with it.
    if (s.type != "Video") return plan;
    // Lists the picture and returns its upload for further use; an empty slot or unknown id adds
    // nothing and returns null.
    auto add = [&](const char* slot, const std::string& id) -> const Upload* {
        const Upload* u = upload_of(id, account_id, project);
        if (u != nullptr) plan.pictures.push_back(NewerPicture{slot, u->name, u->sha256});
        return u;
    };
    if (s.mode == "Ingredients") {
        for (const auto& id : c.ingredients) add("ingredient", id);
        return plan;  // ingredients steer the text clip's making, not its first frame
    }
    // Both frames are listed before the test below, so they show up in pictures even when the
    // model ignores frames or drop_frames is set. An end frame without a start frame is listed
    // too, but makes no clip.
    const Upload* start = add("start", c.start);
    const Upload* end = add("end", c.end);
    const auto& ignoring = host_.config().newer.frames_ignored_models;
    const bool ignored = std::find(ignoring.begin(), ignoring.end(), s.model) != ignoring.end();
    if (start == nullptr || ignored || b.drop_frames) return plan;
    // An aspect other than "9:16" gets the landscape size of 320 by 180.
    plan.width = s.aspect == "9:16" ? 180 : 320;
    plan.height = s.aspect == "9:16" ? 320 : 180;
    // The plan shares ownership of the bytes with the upload, so make_picture_clip can read them
    // after the lock is released.
    plan.start_bytes = start->bytes;
    plan.start_type = start->type;
    // The key is built from content hashes and the size: start|end|320x180, or start||320x180
    // without an end frame. The same pictures uploaded again under other ids therefore reuse the
    // clip, while another aspect gets its own.
    plan.clip_key = start->sha256 + "|";
    if (end != nullptr) {
        plan.end_bytes = end->bytes;
        plan.end_type = end->type;
        plan.clip_key += end->sha256;
    }
    plan.clip_key += "|" + std::to_string(plan.width) + "x" + std::to_string(plan.height);
    return plan;
}

// Locks the host's mutex itself, twice, so it must not be called with that mutex held. The first
// lock covers the lookup and a copy of the ffmpeg setting; rendering runs unlocked so that other
// requests go on. Two sends with the same key may both render at once, in which case the later
// result replaces the earlier one.
void NewerPage::make_picture_clip(const PicturePlan& plan) {
    if (plan.clip_key.empty()) return;
    std::string configured;
    {
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (picture_clips_.count(plan.clip_key) != 0) return;
        configured = host_.config().newer.ffmpeg;
    }
    const auto ffmpeg = sim_ffmpeg(configured);
    if (!ffmpeg) return;
    const FramePicture start{*plan.start_bytes, plan.start_type};
    const FramePicture end{plan.end_bytes ? *plan.end_bytes : std::string(), plan.end_type};
    // A null end pointer tells make_frames_clip that only a start frame was given; the empty end
    // picture above is then not passed on.
    auto made = make_frames_clip(*ffmpeg, start, plan.end_bytes ? &end : nullptr, plan.width, plan.height);
    if (!made) return;  // not kept: a later send tries again (ffmpeg may be given meanwhile)
    std::lock_guard<std::mutex> lk(host_.mutex());
    picture_clips_[plan.clip_key] = std::make_shared<const std::string>(std::move(*made));
}

// Null means either that the plan has no clip or that none could be made. It takes no lock, so the
// caller must hold the mutex; the shared pointer returned keeps the clip alive after the lock is
// gone.
std::shared_ptr<const std::string> NewerPage::picture_clip(const PicturePlan& plan) const {
    if (plan.clip_key.empty()) return nullptr;
    const auto it = picture_clips_.find(plan.clip_key);
    return it == picture_clips_.end() ? nullptr : it->second;
}

// An upload is answered after `upload_ms`, then checked in this order: its
// kind by magic bytes, its size, the policy's list, the planned failures.
void NewerPage::upload(const httplib::Request& req, httplib::Response& res) {
    // The picture is the raw request body, and its name comes from the query. An empty or absent
    // name is replaced by "image".
    const std::string project = req.matches[1];
    std::string name = req.get_param_value("name");
    if (name.empty()) name = "image";
    std::string acc;
    int wait_ms = 0;
    {
        std::lock_guard<std::mutex> lk(host_.mutex());
        // The refusals in this block come before the wait and are not logged; upload_log_ takes
        // only uploads that reach the checks below.
        if (host_.config().page != Page::Newer) return send_json(res, {{"message", "older page"}}, 404);
        acc = host_.account_for(req, res);
        if (project_of(project, acc) == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        // Copied while the lock is held, because the config must not be read after it is released.
        wait_ms = host_.config().newer.upload_ms;
    }
    // Hashing, type detection and the planned wait run without the lock, so a slow upload does not
    // hold up other requests.
    const std::string sha = sha256_hex(req.body);
    const std::string type = picture_type(req.body);
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));

    std::lock_guard<std::mutex> lk(host_.mutex());
    // The config is read again after the wait, so the checks use the settings in force now, not
    // those from when the request came in.
    const SimConfig& cfg = host_.config();
    const NewerConfig& nc = cfg.newer;
    const PictureTexts& t = picture_texts(cfg.lang);
    NewerUpload rec;
    rec.project_id = project;
    rec.name = name;
    rec.sha256 = sha;
    rec.size = static_cast<long long>(req.body.size());
    rec.t = host_.now();
    // An empty toast means accepted from here on, so each refusing branch has to set a text that
    // is not empty.
    std::string toast;
    // The test for an empty type keeps unrecognized bytes out whatever the configured list holds.
    const bool known_type =
        !type.empty() && std::find(nc.upload_types.begin(), nc.upload_types.end(), type) != nc.upload_types.end();
    if (!known_type) {
        rec.result = "type";
        toast = t.toast_type;
    } else if (rec.size > nc.upload_max_bytes) {
        rec.result = "size";
        toast = t.toast_size;
    } else if (std::find(nc.upload_policy_refused.begin(), nc.upload_policy_refused.end(), sha) !=
               nc.upload_policy_refused.end()) {
        rec.result = "policy";
        toast = t.toast_policy;
    } else {
        // Attempts are counted by content hash, across accounts and projects, and only for uploads
        // that passed the checks above. With a planned count of 2, attempts 1 and 2 fail and the
        // third goes through; the counter is not reset afterwards.
        const int attempt = ++upload_attempts_[sha];
        const auto fail = nc.upload_fail_times.find(sha);
        if (fail != nc.upload_fail_times.end() && attempt <= fail->second) {
            rec.result = "failed";
            toast = t.toast_failed;
        }
    }
    // A refusal is sent with status 200 because the script drops the body of an error answer and
    // would then have no toast to show.
    if (!toast.empty()) {
        upload_log_.emplace_back(acc, rec);
        return send_json(res, {{"refused", rec.result}, {"toast", toast}, {"toast_ms", cfg.toast_ms}});
    }
    Upload u;
    // The id must consist of letters and digits only, since the thumbnail route matches nothing
    // else.
    u.id = "u" + opaque_id(16);
    u.account = acc;
    u.project = project;
    u.name = name;
    u.sha256 = sha;
    u.type = type;
    u.bytes = std::make_shared<const std::string>(req.body);
    uploads_.push_back(u);
    rec.result = "ok";
    rec.upload_id = u.id;
    upload_log_.emplace_back(acc, rec);
    // The upload is not put into a slot here. The page does that and then posts its composer,
    // which can name the id because uploads_ already holds it.
    send_json(res, {{"upload", {{"id", u.id}, {"name", u.name}, {"url", "/api/uploads/" + u.id}}}});
}

// The handlers capture this, so the page object has to outlive the server they are registered on.
void NewerPage::picture_routes(httplib::Server& s) {
    s.Post(R"(/api/projects/([A-Za-z0-9-]+)/uploads)",
           [this](const httplib::Request& req, httplib::Response& res) { upload(req, res); });

    // A thumbnail: the picture as uploaded, to its account only.
    s.Get(R"(/api/uploads/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(host_.mutex());
        const std::string acc = host_.account_for(req, res);
        for (const auto& u : uploads_) {
            if (u.id != req.matches[1]) continue;
            // Another account's picture ends in the same 404 as an unknown id, so the answer does
            // not tell that it exists.
            if (u.account != acc) break;
            res.set_header("Cache-Control", "private, max-age=3600");
            // The content type comes from the kind found in the bytes at upload, not from the
            // file's name.
            return res.set_content(*u.bytes, "image/" + u.type);
        }
        send_json(res, {{"message", "no such upload"}}, 404);
    });

    // The page tells every change of its slots, so a reload shows them again.
    s.Post(R"(/api/projects/([A-Za-z0-9-]+)/composer)", [this](const httplib::Request& req, httplib::Response& res) {
        // Parsed before the lock is taken, so a malformed body is answered with 400 and leaves the
        // saved slots alone.
        json body;
        try {
            body = json::parse(req.body);
        } catch (const std::exception& e) {
            return send_json(res, {{"message", e.what()}}, 400);
        }
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (host_.config().page != Page::Newer) return send_json(res, {{"message", "older page"}}, 404);
        const std::string acc = host_.account_for(req, res);
        const std::string project = req.matches[1];
        if (project_of(project, acc) == nullptr) return send_json(res, {{"message", "no such project"}}, 404);
        // Replaces the saved composer as a whole: a slot missing from the body becomes empty, so
        // the page has to send all of them each time.
        composers_[{acc, project}] = composer_from(body, acc, project);
        // The answer shows what was kept, so an id that was not accepted comes back as null or is
        // left out of the ingredients.
        send_json(res, pictures_boot(acc, project).at("composer"));
    });

    s.Post("/api/upload-terms", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lk(host_.mutex());
        if (host_.config().page != Page::Newer) return send_json(res, {{"message", "older page"}}, 404);
        // Agreement is kept per account, not per project, so pictures_boot stops asking in the
        // account's other projects as well.
        account(host_.account_for(req, res)).terms_agreed = true;
        send_json(res, {{"ok", true}});
    });
}

}  // namespace clipmill::sim
