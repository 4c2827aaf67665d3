/*
 * Checks how a table of shots in CSV, TSV, JSONL or XLSX becomes prompt items with names, targets,
 * settings and pictures, how its faults are listed, and how edited prompts go back into the
 * original bytes. Many tests build the bytes in memory and pass them to parse(), which adds the
 * canned answers of page_checks(); faults_of() turns a refusal into its lines for exact
 * comparison. Picture tests need files on disk, so PictureFolder lays them out and goes through
 * read_storyboard(). The last group swaps the canned answers for checks built from page
 * descriptions.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "flow/page_description.hpp"
#include "prompts/picture_file.hpp"
#include "prompts/storyboard.hpp"
#include "runs/row_plan.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;

namespace {

// Models and aspects as two page descriptions might offer them; the older
// model's page has no duration picker.
StoryboardChecks page_checks() {
    StoryboardChecks c;
    // The match ignores case, but the answer is the page's own spelling: "veo 3.1 - fast" in a
    // file comes back as "Veo 3.1 - Fast". An empty result is what makes the loader report the
    // model as unknown.
    c.model = [](std::string_view v) -> std::optional<std::string> {
        const std::string low = text::to_lower(v);
        for (const char* m : {"Veo 3.1 - Fast", "Veo 3.1 - Quality", "Veo 2 - Fast"}) {
            if (low == text::to_lower(m)) return std::string(m);
        }
        return std::nullopt;
    };
    // The ratios must match exactly, so the loader has to trim a cell before it asks. The word
    // "dọc" shows that a check may also translate: the item then stores "9:16", not the word.
    c.aspect = [](std::string_view v) -> std::optional<std::string> {
        if (v == "16:9" || v == "9:16") return std::string(v);
        if (text::to_lower(v) == "dọc") return std::string("9:16");
        return std::nullopt;
    };
    // Compares with the exact spelling, which works because the loader passes on the name that the
    // model check returned. A row with "veo 2 - fast" and duration 8 is therefore refused here as
    // well.
    c.unsupported = [](const RowSettings& s) -> std::optional<std::string> {
        if (s.model == "Veo 2 - Fast" && s.duration) return std::string("Veo 2 - Fast không chọn được thời lượng.");
        return std::nullopt;
    };
    // Quoted as it stands in the fault for an unknown model, after "có:", so it has to agree with
    // the names in the model check above.
    c.models_text = "Veo 3.1 - Fast, Veo 3.1 - Quality, Veo 2 - Fast";
    return c;
}

// The label stands in for a file name: it opens each fault line, and it does not choose the
// format, which is passed separately.
Storyboard parse(const std::string& bytes, PromptFileFormat format, const std::string& label = "shots.csv") {
    return parse_storyboard(bytes, format, label, page_checks());
}

// The fault lines of a file that must not load.
std::vector<std::string> faults_of(const std::string& bytes, PromptFileFormat format,
                                   const std::string& label = "shots.csv") {
    try {
        parse(bytes, format, label);
    } catch (const StoryboardError& e) {
        return e.faults();
    }
    // ADD_FAILURE and not FAIL, because FAIL returns without a value and cannot be used in a
    // function that returns one. Other exception types are not caught above; they leave this
    // helper and fail the calling test.
    ADD_FAILURE() << "loaded without a fault:\n" << bytes;
    return {};
}

// Writes the byte-order mark first, then two bytes for each 16-bit unit in the chosen order. The
// mark is what lets the loader tell the two orders apart.
std::string utf16(const std::string& utf8, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char32_t cp : text::decode_utf8(utf8)) {
        auto unit = [&](unsigned u) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += little ? lo : hi;
            out += little ? hi : lo;
        };
        // Code points past U+FFFF need a surrogate pair. For the cat U+1F408, taking off 0x10000
        // leaves 0xF408; its upper bits give 0x3D and its lower ten bits 8, so the units are D83D
        // DC08, written in little endian as 3D D8 08 DC.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Binary mode keeps CR LF as two bytes on Windows too; the write-back tests compare whole files
// byte for byte.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file,
// so the next line may read it. An older file of that name is emptied first.
void spit(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A zip made with libarchive's writer, as a spreadsheet program packs a
// workbook. `big_entry`: one more entry of that many zero bytes.
std::string zip(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& big_entry = "",
                std::size_t big_size = 0) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // libarchive hands over finished blocks through this callback, with the pointer given to
    // archive_write_open as data. Returning n reports the whole block as taken; a negative result
    // would mean an error.
    auto write_cb = [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    archive_write_open(a, &out, nullptr, write_cb, nullptr);
    // The order inside matters: the size and type must be set before the header is written, and
    // the data must follow its own header before the next entry begins. That is why the body comes
    // in as a callable.
    auto add = [&](const std::string& name, std::size_t size, auto&& write) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(size));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        write();
        archive_entry_free(e);
    };
    for (const auto& [name, data] : entries) {
        add(name, data.size(), [&] { archive_write_data(a, data.data(), data.size()); });
    }
    if (!big_entry.empty()) {
        add(big_entry, big_size, [&] {
            // One block of 1 MB is written again and again, so an entry of hundreds of megabytes
            // never sits in memory whole. The last round writes just what is left.
            const std::string zeros(1 << 20, '\0');
            for (std::size_t left = big_size; left > 0;) {
                const std::size_t n = std::min(left, zeros.size());
                archive_write_data(a, zeros.data(), n);
                left -= n;
            }
        });
    }
    // Closing writes the zip's central directory through the callback, so the string is a complete
    // archive only after this call and must not be returned earlier.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Goes first into each workbook built here. Packed alone it makes a proper zip without a sheet,
// which is one of the cases in BrokenWorkbooks.
const char* const kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)";

// A minimal workbook whose sheets are given in order as (entry name, sheetData
// rows XML); the first listed is the first sheet, whatever its entry is called.
std::string workbook(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& shared_items) {
    std::string book = R"(<?xml version="1.0" encoding="UTF-8"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    std::string rels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::vector<std::pair<std::string, std::string>> entries = {{"[Content_Types].xml", kContentTypes}};
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Ids within one relationships part must be unique. rId1 belongs to the shared strings
        // below, so sheets count from rId3: the first listed gets rId3, the second rId4. The
        // workbook's r:id and the relationship's Id must stay the same string, as this link alone
        // leads from a sheet to its entry.
        const std::string id = "rId" + std::to_string(i + 3);
        book += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id +
                "\"/>";
        rels += "<Relationship Id=\"" + id +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/" +
                sheets[i].first + "\"/>";
        // The relationship target is relative to the xl folder, so "worksheets/shots.xml" there
        // and "xl/worksheets/shots.xml" here mean the same entry.
        entries.push_back({"xl/worksheets/" + sheets[i].first,
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                             sheets[i].second + "</sheetData></worksheet>"});
    }
    book += "</sheets></workbook>";
    rels += R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
    entries.push_back({"xl/workbook.xml", book});
    entries.push_back({"xl/_rels/workbook.xml.rels", rels});
    entries.push_back({"xl/sharedStrings.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + shared_items + "</sst>"});
    return zip(entries);
}

// A sheet of plain shared strings: one <row> per entry, cells from column A.
std::string string_sheet(const std::vector<std::vector<std::string>>& rows, std::string& shared) {
    // Numbering starts at 0, so the caller must pass an empty shared string; with items already in
    // it, each cell would point at the wrong text. Texts go into the XML unescaped and must not
    // hold & or <. A column is one letter, which limits a row to 26 cells.
    std::string xml;
    std::size_t next = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        xml += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            // An empty cell is left out of the XML, but c still advances, so the cells after it
            // keep their column letters. A row without cells still gets its row element, and later
            // rows keep their numbers.
            if (rows[r][c].empty()) continue;
            shared += "<si><t>" + rows[r][c] + "</t></si>";
            // The value of a t="s" cell is a position in the shared strings. With rows {prompt,
            // name} and {p1, a}, the headings take 0 and 1, and then A2 holds 2 and B2 holds 3. A
            // repeated text gets a new entry each time.
            xml += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1) + "\" t=\"s\"><v>" +
                   std::to_string(next++) + "</v></c>";
        }
        xml += "</row>";
    }
    return xml;
}

std::string xlsx_of_rows(const std::vector<std::vector<std::string>>& rows) {
    std::string shared;
    // Has to run before workbook(), since it fills the shared strings that workbook() packs.
    const std::string sheet = string_sheet(rows, shared);
    return workbook({{"sheet1.xml", sheet}}, shared);
}

void expect_same_items(const Storyboard& got, const Storyboard& want, const std::string& what) {
    // A fatal check, as the loop would index past the end of the shorter list. It ends this helper
    // alone; the calling test goes on. Row numbers are left to the caller, because the same shot
    // stands on different lines in different formats.
    ASSERT_EQ(got.items.size(), want.items.size()) << what;
    for (std::size_t i = 0; i < got.items.size(); ++i) {
        SCOPED_TRACE(what + ", item " + std::to_string(i + 1));
        EXPECT_EQ(got.items[i].index, want.items[i].index);
        EXPECT_EQ(got.items[i].text, want.items[i].text);
        EXPECT_EQ(got.items[i].name, want.items[i].name);
        EXPECT_EQ(got.items[i].target, want.items[i].target);
        EXPECT_EQ(got.items[i].settings, want.items[i].settings);
    }
}

}  // namespace

TEST(Storyboard, FormatByExtensionInAnyCase) {
    const std::pair<const char*, PromptFileFormat> cases[] = {
        {"shots.csv", PromptFileFormat::Csv},   {"SHOTS.CSV", PromptFileFormat::Csv},
        {"a/b.Tsv", PromptFileFormat::Tsv},     {"x.JsonL", PromptFileFormat::Jsonl},
        {"Cảnh.xlsx", PromptFileFormat::Xlsx},  {"prompts.txt", PromptFileFormat::Text},
        {"old.xls", PromptFileFormat::Text},    {"csv", PromptFileFormat::Text},
        {"x.json", PromptFileFormat::Text},
    };
    // The name alone decides: none of these files exists. Extensions outside the four table
    // formats, and a file called just "csv", fall back to plain text, where each line is a prompt.
    for (const auto& [name, format] : cases) EXPECT_EQ(prompt_file_format(u8path(name)), format) << name;
}

TEST(Storyboard, SemicolonCsvWithQuotedLineBreakAndDoubledQuotes) {
    testkit::TempWorkDir dir;
    // Excel in a locale with a decimal comma: ';' between cells, a comma in
    // the prompt, Alt+Enter inside a cell.
    const std::string csv =
        "prompt;name;outputs\r\n"
        "\"A cat, on a roof;\r\n\r\nat \"\"dusk\"\"\";cat_roof;x2\r\n"
        "Plain prompt, no quotes;;\r\n";
    // The quoted cell runs over three lines and holds the separator, a comma and doubled quotes.
    // Only the closing quote ends it, so the ';' after "roof" stays text, and the run of line
    // breaks after it becomes a single space.
    const Storyboard sb = parse(csv, PromptFileFormat::Csv);
    EXPECT_EQ(sb.separator, ';');
    ASSERT_EQ(sb.items.size(), 2u);
    EXPECT_EQ(sb.items[0].text, "A cat, on a roof; at \"dusk\"");
    EXPECT_EQ(sb.items[0].name, "cat_roof");
    EXPECT_EQ(sb.items[0].target, target_path_for_name("cat_roof"));
    EXPECT_EQ(sb.items[0].outputs(), 2);
    EXPECT_EQ(sb.items[1].index, 2);
    EXPECT_EQ(sb.items[1].text, "Plain prompt, no quotes");
    EXPECT_EQ(sb.items[1].name, "");
    EXPECT_EQ(sb.items[1].target, target_path_for_index(2));
    // Empty cells leave the settings unset instead of filling in defaults; the name stays empty as
    // well, and the target then comes from the item's index.
    EXPECT_TRUE(sb.items[1].settings.empty());
    // The second record starts on line 5: the first spans lines 2 to 4.
    EXPECT_EQ(sb.rows, (std::vector<std::size_t>{2, 5}));
}

TEST(Storyboard, SeparatorIsToldFromTheHeaderOnly) {
    // Commas in later rows, or inside the header's quotes, do not make a
    // semicolon file a comma file, nor the other way round.
    const std::string semicolons = "\"prompt\";\"name\"\n\na, b, c, d;n1\n";
    EXPECT_EQ(parse(semicolons, PromptFileFormat::Csv).items.at(0).text, "a, b, c, d");
    const std::string commas = "\n\nprompt,name\n\"x; y; z\",n1\n";
    const Storyboard sb = parse(commas, PromptFileFormat::Csv);
    EXPECT_EQ(sb.separator, ',');
    EXPECT_EQ(sb.items.at(0).text, "x; y; z");
    EXPECT_EQ(sb.rows, (std::vector<std::size_t>{4}));
    // One column and no separator on its line: the data's semicolons stay text.
    EXPECT_EQ(parse("prompt\nfirst; second\n", PromptFileFormat::Csv).items.at(0).text, "first; second");
}

TEST(Storyboard, SameStoryboardInEveryFormat) {
    testkit::TempWorkDir dir;
    const std::string csv =
        "duration,prompt,name,model,aspect,outputs\n"
        "6s,\"Sunrise over the bay, slow pan\",intro,veo 3.1 - fast,9:16,2\n"
        ",Rain on a tin roof,,,,\n"
        ",,,,,\n"
        "8,Hạ Long lúc hoàng hôn,ha_long,,,1\n";
    const std::string tsv =
        "duration\tprompt\tname\tmodel\taspect\toutputs\r\n"
        "6s\tSunrise over the bay, slow pan\tintro\tveo 3.1 - fast\t9:16\t2\r\n"
        "\tRain on a tin roof\t\t\t\t\r\n"
        "\r\n"
        "8\tHạ Long lúc hoàng hôn\tha_long\t\t\t1\r\n";
    const std::string jsonl =
        R"({"prompt": "Sunrise over the bay, slow pan", "name": "intro", "model": "veo 3.1 - fast", "aspect": "9:16", "outputs": 2, "duration": "6s"})"
        "\n"
        R"({"prompt":"Rain on a tin roof","name":null,"model":""})"
        "\n\n"
        R"({"name":"ha_long","prompt":"Hạ Long lúc hoàng hôn","outputs":"1","duration":8.0})"
        "\n";
    // The first sheet is not sheet1.xml: the workbook says which entry it is.
    // Rich text runs, an inline string, numbers written as 2 and 8.0, a
    // formula's cached text.
    const std::string shared =
        "<si><t>duration</t></si><si><t>prompt</t></si><si><t>name</t></si><si><t>model</t></si>"
        "<si><t>aspect</t></si><si><t>outputs</t></si>"
        "<si><r><rPr><b/></rPr><t xml:space=\"preserve\">Sunrise over the bay, </t></r><r><t>slow pan</t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>ignored</t></rPh></si>"
        "<si><t>intro</t></si><si><t>veo 3.1 - fast</t></si><si><t>9:16</t></si><si><t>6s</t></si>"
        "<si><t>Hạ Long lúc hoàng hôn</t></si>";
    // Shared strings 0 to 5 are the headings, 6 is the prompt in two runs, 7 to 9 are name, model
    // and aspect, 10 is "6s" and 11 the Hạ Long prompt. Row 4 has a styled cell without a value
    // and must be skipped like the line of bare commas in the CSV.
    const std::string first_sheet =
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>4</v></c><c r="F1" t="s"><v>5</v></c></row>)"
        R"(<row r="2"><c r="A2" t="s"><v>10</v></c><c r="B2" t="s"><v>6</v></c><c r="C2" t="s"><v>7</v></c><c r="D2" t="s"><v>8</v></c><c r="E2" t="s"><v>9</v></c><c r="F2"><v>2</v></c></row>)"
        R"(<row r="3"><c r="B3" t="inlineStr"><is><t>Rain on a tin roof</t></is></c></row>)"
        R"(<row r="4"><c r="C4" s="1"/></row>)"
        R"(<row r="5"><c r="A5" t="n"><v>8.0</v></c><c r="B5" t="s"><v>11</v></c><c r="C5" t="str"><f>"ha_"&amp;"long"</f><v>ha_long</v></c><c r="F5"><v>1</v></c></row>)";
    const std::string wrong_sheet = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>prompt</t></is></c></row>)"
                                    R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Not this sheet</t></is></c></row>)";
    // The decoy is listed second but bears the usual entry name, so a reader that opened
    // sheet1.xml by name would load "Not this sheet".
    const std::string xlsx = workbook({{"shots.xml", first_sheet}, {"sheet1.xml", wrong_sheet}}, shared);

    const Storyboard from_csv = parse(csv, PromptFileFormat::Csv);
    ASSERT_EQ(from_csv.items.size(), 3u);
    const PromptItem& intro = from_csv.items[0];
    EXPECT_EQ(intro.text, "Sunrise over the bay, slow pan");
    // The initialiser order is model, aspect, outputs, duration: "6s" has become 6, and the model
    // has the page's capitals.
    EXPECT_EQ(intro.settings, (RowSettings{"Veo 3.1 - Fast", "9:16", 2, 6}));
    EXPECT_EQ(intro.target, target_path_for_name("intro"));
    EXPECT_EQ(from_csv.items[1].target, target_path_for_index(2));
    EXPECT_TRUE(from_csv.items[1].settings.empty());
    EXPECT_EQ(from_csv.items[2].index, 3);
    EXPECT_EQ(from_csv.items[2].settings, (RowSettings{std::nullopt, std::nullopt, 1, 8}));
    EXPECT_EQ(from_csv.rows, (std::vector<std::size_t>{2, 3, 5}));

    const Storyboard from_tsv = parse(tsv, PromptFileFormat::Tsv, "shots.tsv");
    const Storyboard from_jsonl = parse(jsonl, PromptFileFormat::Jsonl, "shots.jsonl");
    const Storyboard from_xlsx = parse(xlsx, PromptFileFormat::Xlsx, "shots.xlsx");
    // The CSV result was checked against literal values above, so equality with it carries those
    // values over to the other three formats.
    expect_same_items(from_tsv, from_csv, "tsv");
    expect_same_items(from_jsonl, from_csv, "jsonl");
    expect_same_items(from_xlsx, from_csv, "xlsx");
    EXPECT_EQ(from_tsv.rows, (std::vector<std::size_t>{2, 3, 5}));
    EXPECT_EQ(from_jsonl.rows, (std::vector<std::size_t>{1, 2, 4}));
    EXPECT_EQ(from_xlsx.rows, (std::vector<std::size_t>{2, 3, 5}));
}

TEST(Storyboard, XlsxCellsAsTheSheetShowsThem) {
    // Excel's escapes for characters XML cannot carry (_x000D_ before a line
    // break, _x005F_ for a literal "_x"), a cell text of spaces only, rows
    // and cells without their r attributes, a boolean and a number that is
    // not whole.
    const std::string shared =
        "<si><t>prompt</t></si><si><t>name</t></si><si><t>outputs</t></si>"
        "<si><t>line one_x000D_\nline two</t></si><si><t>keep_x005F_x0041_</t></si>"
        "<si><t xml:space=\"preserve\">   </t></si>";
    // The header need not be in row 1 or column A: here it is row 3, from column B. The row
    // without a number follows row 4 and so counts as 5, and its second cell follows B5 and so is
    // C5, the name column.
    const std::string sheet =
        R"(<row r="3"><c r="B3" t="s"><v>0</v></c><c r="C3" t="s"><v>1</v></c><c r="D3" t="s"><v>2</v></c></row>)"
        R"(<row r="4"><c r="B4" t="s"><v>3</v></c><c r="C4" t="s"><v>4</v></c></row>)"
        R"(<row><c r="B5" t="b"><v>1</v></c><c t="s"><v>5</v></c></row>)"
        R"(<row r="9"><c r="B9"><v>1.5</v></c><c r="C9" t="inlineStr"><is><t>n9</t></is></c><c r="D9"><v>3</v></c></row>)";
    const Storyboard sb = parse(workbook({{"sheet1.xml", sheet}}, shared), PromptFileFormat::Xlsx, "b.xlsx");
    ASSERT_EQ(sb.items.size(), 3u);
    // _x000D_ is decoded to a carriage return, which joins the line feed after it as one line
    // break; that break then becomes one space, as in a CSV cell.
    EXPECT_EQ(sb.items[0].text, "line one line two");
    // Escapes must be decoded in one pass. _x005F_ gives "_", which leaves "keep_x0041_"; a second
    // pass would read the new _x0041_ as another escape and turn it into "A".
    EXPECT_EQ(sb.items[0].name, "keep_x0041_");
    EXPECT_EQ(sb.items[1].text, "TRUE");
    EXPECT_EQ(sb.items[1].name, "");  // spaces only: the default name
    EXPECT_EQ(sb.items[2].text, "1.5");
    EXPECT_EQ(sb.items[2].outputs(), 3);
    EXPECT_EQ(sb.rows, (std::vector<std::size_t>{4, 5, 9}));
}

TEST(Storyboard, EveryFaultOfTheFileIsListed) {
    const std::string csv =
        "prompt,name,camera,outputs,duration\n"
        "First shot,intro,,,\n"
        ",empty_prompt,,,\n"
        "Third shot,intro,,,\n"
        "Fourth shot,,,5,\n"
        "\"Fifth\nshot\",,,,5s\n";
    const std::vector<std::string> want = {
        "shots.csv, cột 'camera': không có cột này (các cột: prompt, name, model, aspect, outputs, duration, "
        "start_frame, end_frame, ingredients).",
        "shots.csv, dòng 3, cột prompt: trống.",
        "shots.csv, dòng 4, cột name: 'intro' trùng với dòng 2.",
        "shots.csv, dòng 5, cột outputs: '5' không hợp lệ (1–4).",
        "shots.csv, dòng 6, cột duration: '5s' không hợp lệ (4, 6 hoặc 8 giây).",
    };
    try {
        parse(csv, PromptFileFormat::Csv);
        FAIL() << "loaded";
    } catch (const StoryboardError& e) {
        // Compares order as well as wording: the header's fault comes first, then the rows in file
        // order.
        EXPECT_EQ(e.faults(), want);
        std::string joined;
        for (const auto& f : want) joined += (joined.empty() ? "" : "\n") + f;
        // A caller that shows only what() still gets the complete list, one fault to a line, with
        // no line break at the end.
        EXPECT_EQ(std::string(e.what()), joined);
    }
}

TEST(Storyboard, FaultsOfOneRow) {
    struct Case {
        const char* row;  // after "prompt,name,model,aspect,outputs,duration\n"
        const char* fault;
    };
    // A range fault quotes the cell without its outer spaces, so " 10s " shows as '10s'. The Veo 2
    // case names no column, because model and duration are wrong only together. In the last case
    // everything after the open quote is lost, so the "next" row cannot be judged and gets no
    // line.
    const Case cases[] = {
        {"p,,Veo 9,,,",
         "shots.csv, dòng 2, cột model: 'Veo 9' không có trong mô tả trang nào (có: Veo 3.1 - Fast, Veo 3.1 - Quality, "
         "Veo 2 - Fast)."},
        {"p,,,4:3,,", "shots.csv, dòng 2, cột aspect: '4:3' không hợp lệ (16:9 hoặc 9:16)."},
        {"p,,,,0,", "shots.csv, dòng 2, cột outputs: '0' không hợp lệ (1–4)."},
        {"p,,,,x5,", "shots.csv, dòng 2, cột outputs: 'x5' không hợp lệ (1–4)."},
        {"p,,,,two,", "shots.csv, dòng 2, cột outputs: 'two' không hợp lệ (1–4)."},
        {"p,,,,2.5,", "shots.csv, dòng 2, cột outputs: '2.5' không hợp lệ (1–4)."},
        {"p,,,,, 10s ", "shots.csv, dòng 2, cột duration: '10s' không hợp lệ (4, 6 hoặc 8 giây)."},
        {"p,,,,,s", "shots.csv, dòng 2, cột duration: 's' không hợp lệ (4, 6 hoặc 8 giây)."},
        {"p,,veo 2 - fast,,,8", "shots.csv, dòng 2: Veo 2 - Fast không chọn được thời lượng."},
        {"   ,,,,2,", "shots.csv, dòng 2, cột prompt: trống."},
        {"p,,,,,,stray", "shots.csv, dòng 2, cột 7: ô có dữ liệu nhưng cột không có tên ở dòng tiêu đề."},
        {"ok,,,,,\n\"never closed,,,,,\nnext,,,,,",
         "shots.csv, dòng 3: dấu ngoặc kép (\") mở ở đây không được đóng; phần sau nó không đọc được."},
    };
    for (const Case& c : cases) {
        const std::string csv = std::string("prompt,name,model,aspect,outputs,duration\n") + c.row + "\n";
        EXPECT_EQ(faults_of(csv, PromptFileFormat::Csv), std::vector<std::string>{c.fault}) << c.row;
    }
    // A row whose model is unknown is not asked about its settings as well.
    EXPECT_EQ(faults_of("prompt,model,duration\np,Veo 9,8\n", PromptFileFormat::Csv).size(), 1u);
}

TEST(Storyboard, SettingValuesInTheirWrittenForms) {
    struct Case {
        const char* outputs;
        const char* duration;
        const char* aspect;
        RowSettings want;
    };
    // Outputs may carry x, X or the multiplication sign in front, and durations an "s" or "giây"
    // behind, with or without a space. " 9:16 " has to be trimmed before it reaches the aspect
    // check, which compares exactly. An empty cell stays unset.
    const Case cases[] = {
        {"x3", "4s", "16:9", {std::nullopt, "16:9", 3, 4}},
        {"X4", "4 s", "Dọc", {std::nullopt, "9:16", 4, 4}},
        {"\u00D72", "8 giây", "", {std::nullopt, std::nullopt, 2, 8}},
        {" 1 ", "6S", " 9:16 ", {std::nullopt, "9:16", 1, 6}},
    };
    for (const Case& c : cases) {
        const std::string csv = std::string("prompt;outputs;duration;aspect\np;") + c.outputs + ";" + c.duration + ";" +
                                c.aspect + "\n";
        EXPECT_EQ(parse(csv, PromptFileFormat::Csv).items.at(0).settings, c.want) << csv;
    }
}

TEST(Storyboard, VietnameseHeadersInAnyCase) {
    // Headings are compared after trimming, folding case for Vietnamese letters too, and reducing
    // inner runs of spaces to one: "Mô  hình" with two spaces is still the model column.
    const std::string csv =
        "  Câu Lệnh ;TÊN;Mô  hình;Tỷ lệ khung hình;Số đầu ra;Thời lượng\n"
        "Cảnh mở đầu;mo_dau;Veo 3.1 - Quality;16:9;2;8\n";
    const Storyboard sb = parse(csv, PromptFileFormat::Csv);
    ASSERT_EQ(sb.items.size(), 1u);
    EXPECT_EQ(sb.items[0].text, "Cảnh mở đầu");
    EXPECT_EQ(sb.items[0].name, "mo_dau");
    EXPECT_EQ(sb.items[0].settings, (RowSettings{"Veo 3.1 - Quality", "16:9", 2, 8}));

    // The aspect column has a short name and two accepted spellings, "tỷ lệ" above and "tỉ lệ" in
    // the next check.
    EXPECT_EQ(parse("câu lệnh,khổ\np,9:16\n", PromptFileFormat::Csv).items.at(0).settings.aspect, "9:16");
    EXPECT_EQ(parse("câu lệnh,tỉ lệ khung hình\np,9:16\n", PromptFileFormat::Csv).items.at(0).settings.aspect, "9:16");
    // A fault names the column as the file does.
    EXPECT_EQ(faults_of("Câu lệnh,Số đầu ra\np,7\n", PromptFileFormat::Csv),
              (std::vector<std::string>{"shots.csv, dòng 2, cột Số đầu ra: '7' không hợp lệ (1–4)."}));
    // Two names of one column.
    EXPECT_EQ(faults_of("prompt,câu lệnh\np,q\n", PromptFileFormat::Csv),
              (std::vector<std::string>{"shots.csv, cột 'câu lệnh': trùng với cột 'prompt'."}));
}

TEST(Storyboard, HeaderWithoutRowsOrWithoutPromptColumn) {
    // The same message serves every table without a shot: a header alone, rows of bare separators
    // and spaces, an empty file, and a JSONL file whose one object is {}.
    const std::string none = no_prompt_message("shots.csv");
    EXPECT_EQ(faults_of("prompt,name\n", PromptFileFormat::Csv), (std::vector<std::string>{none}));
    EXPECT_EQ(faults_of("prompt,name\n,\n , \n\n", PromptFileFormat::Csv), (std::vector<std::string>{none}));
    EXPECT_EQ(faults_of("", PromptFileFormat::Csv), (std::vector<std::string>{none}));
    EXPECT_EQ(faults_of("\n\n{}\n", PromptFileFormat::Jsonl, "shots.csv"), (std::vector<std::string>{none}));
    // A missing prompt column is reported once for the file. Reporting an empty prompt on each row
    // would bury the real cause.
    EXPECT_EQ(faults_of("name,outputs\nintro,2\n", PromptFileFormat::Csv),
              (std::vector<std::string>{"shots.csv: thiếu cột prompt (câu lệnh)."}));
    EXPECT_EQ(faults_of(xlsx_of_rows({{"name"}, {"intro"}}), PromptFileFormat::Xlsx, "shots.xlsx"),
              (std::vector<std::string>{"shots.xlsx: thiếu cột prompt (câu lệnh)."}));
}

TEST(Storyboard, JsonlFaultsNameTheirLines) {
    const std::string jsonl =
        "{\"prompt\": \"ok\"}\n"
        "[\"prompt\", \"not an object\"]\n"
        "{\"prompt\": \"unfinished\"\n"
        "{\"prompt\": \"p\", \"camera\": \"dolly\"}\n"
        "{\"prompt\": \"p\", \"Camera\": \"again, said once\"}\n"
        "{\"prompt\": true}\n"
        "{\"prompt\": \"p\", \"Prompt\": \"q\"}\n";
    EXPECT_EQ(faults_of(jsonl, PromptFileFormat::Jsonl, "shots.jsonl"),
              (std::vector<std::string>{
                  "shots.jsonl, dòng 2: không phải một đối tượng JSON ({\"prompt\": \"...\", ...}).",
                  "shots.jsonl, dòng 3: không phải một đối tượng JSON ({\"prompt\": \"...\", ...}).",
                  "shots.jsonl, dòng 4, cột 'camera': không có cột này (các cột: prompt, name, model, aspect, outputs, "
                  "duration, start_frame, end_frame, ingredients).",
                  "shots.jsonl, dòng 6, cột prompt: phải là chữ hoặc số.",
                  "shots.jsonl, dòng 7, cột 'Prompt': trùng với cột 'prompt'.",
              }));
    // A line without the prompt key, among lines with it.
    EXPECT_EQ(faults_of("{\"prompt\":\"a\"}\n{\"name\":\"b\"}\n", PromptFileFormat::Jsonl, "s.jsonl"),
              (std::vector<std::string>{"s.jsonl, dòng 2, cột prompt: trống."}));
    // Escaped line breaks in a value are typed as one space, as in a cell.
    EXPECT_EQ(parse("{\"prompt\":\"a\\r\\n\\nb\"}", PromptFileFormat::Jsonl).items.at(0).text, "a b");
}

TEST(Storyboard, UnsafeAndRepeatedNames) {
    struct Case {
        std::string names;  // the name cells and outputs, "name;outputs" per line
        std::vector<std::string> faults;
    };
    // One character over the limit of 120. The limit counts code points and not bytes, which the
    // string of 120 accented letters below shows by being accepted.
    const std::string long_name(121, 'a');
    std::string long_vietnamese;  // 120 code points, 240 bytes: still fine
    for (int i = 0; i < 120; ++i) long_vietnamese += "ệ";
    // Names are compared without case, as "intro" and "Intro" are one file on Windows. A row with
    // several outputs also claims name_2, name_3 and so on: "intro" with 2 outputs makes
    // intro_2.mp4, which then clashes with a later row of that name. Reserved device names are
    // refused with an extension as well, while CONSOLE and com10 merely resemble them.
    const Case cases[] = {
        {"a/b;", {"s.csv, dòng 2, cột name: 'a/b' không dùng được làm tên file (có kí tự '/')."}},
        {"what?;", {"s.csv, dòng 2, cột name: 'what?' không dùng được làm tên file (có kí tự '?')."}},
        {"\"x:y\";", {"s.csv, dòng 2, cột name: 'x:y' không dùng được làm tên file (có kí tự ':')."}},
        {"\"say \"\"hi\"\"\";", {"s.csv, dòng 2, cột name: 'say \"hi\"' không dùng được làm tên file (có kí tự '\"')."}},
        {"a\tb;", {"s.csv, dòng 2, cột name: 'a\tb' không dùng được làm tên file (có kí tự điều khiển U+0009)."}},
        {"CON;", {"s.csv, dòng 2, cột name: 'CON' không dùng được làm tên file (là tên dành riêng của Windows)."}},
        {"con.txt;", {"s.csv, dòng 2, cột name: 'con.txt' không dùng được làm tên file (là tên dành riêng của Windows)."}},
        {"Lpt9;", {"s.csv, dòng 2, cột name: 'Lpt9' không dùng được làm tên file (là tên dành riêng của Windows)."}},
        {"end.;", {"s.csv, dòng 2, cột name: 'end.' không dùng được làm tên file (kết thúc bằng dấu chấm)."}},
        {"end ;", {"s.csv, dòng 2, cột name: 'end ' không dùng được làm tên file (kết thúc bằng dấu cách)."}},
        {long_name + ";", {"s.csv, dòng 2, cột name: '" + long_name + "' không dùng được làm tên file (dài hơn 120 kí tự)."}},
        {long_vietnamese + ";", {}},
        {"CONSOLE;\ncom10;\nnul_shot;\nCảnh 1;", {}},
        {"intro;\nIntro;", {"s.csv, dòng 3, cột name: 'Intro' trùng với dòng 2."}},
        {"intro;2\nintro_2;", {"s.csv, dòng 3, cột name: 'intro_2' trùng với video thứ 2 của dòng 2 (intro_2.mp4)."}},
        {"INTRO_3;\nintro;4", {"s.csv, dòng 3, cột name: 'intro': video thứ 3 (intro_3.mp4) trùng với dòng 2."}},
        // Row 1 keeps the default name Prompt1 (and Prompt1_2); row 3 is the named one.
        {";2\nx;\nprompt1_2;", {"s.csv, dòng 4, cột name: 'prompt1_2' trùng với video thứ 2 của dòng 2 (prompt1_2.mp4)."}},
        {";\nPrompt1;", {"s.csv, dòng 3, cột name: 'Prompt1' trùng với tên mặc định của dòng 2 (Prompt1.mp4)."}},
        // Different files: intro_2 of a one-video row is free, and so is Prompt12.
        {"intro;\nintro_2;\nPrompt12;", {}},
    };
    for (const Case& c : cases) {
        std::string csv = "name;outputs;prompt\n";
        std::istringstream lines(c.names);
        for (std::string line; std::getline(lines, line);) csv += line + ";p\n";
        if (c.faults.empty()) {
            EXPECT_NO_THROW(parse(csv, PromptFileFormat::Csv, "s.csv")) << csv;
        } else {
            EXPECT_EQ(faults_of(csv, PromptFileFormat::Csv, "s.csv"), c.faults) << csv;
        }
    }
}

TEST(Storyboard, EncodingsAndMarks) {
    testkit::TempWorkDir dir;
    const std::string csv = "prompt;tên\r\nMèo trên mái nhà 🐈;meo\r\n";
    // One text in four encodings. The accented heading and the cat, which needs a surrogate pair
    // in UTF-16, make sure that more than ASCII has to survive both directions.
    const std::pair<const char*, std::string> files[] = {
        {"UTF-8", csv},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + csv},
        {"UTF-16 LE", utf16(csv, true)},
        {"UTF-16 BE", utf16(csv, false)},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const Storyboard sb = parse(bytes, PromptFileFormat::Csv);
        ASSERT_EQ(sb.items.size(), 1u);
        EXPECT_EQ(sb.items[0].text, "Mèo trên mái nhà 🐈");
        EXPECT_EQ(sb.items[0].name, "meo");
        // Written back with the same prompt: the very same bytes, mark and all.
        EXPECT_EQ(storyboard_with_prompts(sb, {"Mèo trên mái nhà 🐈"}), bytes);
        const std::string edited = storyboard_with_prompts(sb, {"Chó"});
        EXPECT_EQ(parse(edited, PromptFileFormat::Csv).items.at(0).text, "Chó");
        // For the UTF-16 files the first two bytes are the mark, for UTF-8 with a mark the first
        // two of its three, and for plain UTF-8 the "pr" of the heading. An edit must not change
        // the encoding of the file.
        EXPECT_EQ(edited.substr(0, 2), bytes.substr(0, 2));
    }
    // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. A file that cannot be decoded
    // has no rows to list faults for, so it gets its own exception type.
    EXPECT_THROW(parse("prompt\nbad \xC3\x28 byte\n", PromptFileFormat::Csv), InvalidUtf8Error);
    try {
        // Control characters are refused here as they are in plain prompt files, and the error
        // gives the line: the bell is on the third, after the header and "ok".
        parse("prompt\r\nok\r\nbell \x07 here\r\n", PromptFileFormat::Tsv);
        FAIL() << "loaded";
    } catch (const ControlCharacterError& e) {
        EXPECT_EQ(e.line(), 3u);
        EXPECT_EQ(e.code_point(), U'\x07');
    }
}

TEST(Storyboard, CsvWriteBackTouchesOnlyPromptCells) {
    const std::string csv =
        "\xEF\xBB\xBF"
        "\"name\";prompt;\"outputs\"\r\n"
        "\"a;b\";\"Quoted \"\"old\"\" prompt\";x2\r\n"
        "\r\n"
        "plain_name;Unquoted old prompt;1\r\n"
        "last;\"Two\r\nlines\";\r\n"
        "tail;short;";
    const Storyboard ok = parse(csv, PromptFileFormat::Csv);
    ASSERT_EQ(ok.items.size(), 4u);
    // Four kinds of edit. The first holds the separator and quotes, so its quotes are doubled. The
    // second had a bare cell but now needs quotes to keep its leading space. The third, whose old
    // cell was quoted, comes out in quotes with its line breaks turned into one space. The last is
    // plain and stays bare, in a line without a line end.
    const std::string out = storyboard_with_prompts(ok, {"New; with \"quotes\"", " leading space", "Line\n\nbreak", "x"});
    EXPECT_EQ(out,
              "\xEF\xBB\xBF"
              "\"name\";prompt;\"outputs\"\r\n"
              "\"a;b\";\"New; with \"\"quotes\"\"\";x2\r\n"
              "\r\n"
              "plain_name;\" leading space\";1\r\n"
              "last;\"Line break\";\r\n"
              "tail;x;");
    const Storyboard again = parse(out, PromptFileFormat::Csv);
    ASSERT_EQ(again.items.size(), 4u);
    EXPECT_EQ(again.items[0].text, "New; with \"quotes\"");
    EXPECT_EQ(again.items[1].text, " leading space");
    EXPECT_EQ(again.items[2].text, "Line break");
    // The prompt that spanned lines 5 and 6 is one line now.
    EXPECT_EQ(ok.rows, (std::vector<std::size_t>{2, 4, 5, 7}));
    // Replacing the two-line prompt with one line moves everything after it up by one, so rows
    // from before a write do not fit the new file. Parse again before using them.
    EXPECT_EQ(again.rows, (std::vector<std::size_t>{2, 4, 5, 6}));
    // There must be exactly one prompt for each item. A shorter list is refused outright, since
    // the texts are matched to rows purely by position.
    EXPECT_THROW(storyboard_with_prompts(ok, {"only one"}), std::invalid_argument);
}

TEST(Storyboard, TsvWriteBackQuotesATab) {
    const Storyboard sb = parse("name\tprompt\nn\tp\n", PromptFileFormat::Tsv, "s.tsv");
    // An edit may hold a tab and keeps it, but a bare tab would split the prompt into two cells,
    // so the cell gains quotes. The comma is ordinary text in this format.
    EXPECT_EQ(storyboard_with_prompts(sb, {"a\tb, c"}), "name\tprompt\nn\t\"a\tb, c\"\n");
}

TEST(Storyboard, JsonlWriteBackTouchesOnlyPromptValues) {
    // Each line has something a rewrite could lose: uneven spaces around the keys, an escaped
    // quote, a blank line, a Vietnamese key, a prompt given as a number, and a last line without a
    // line end.
    const std::string jsonl =
        "{ \"name\" : \"intro\",  \"prompt\" :\"old \\\"one\\\"\", \"outputs\": 2 }\r\n"
        "\r\n"
        "{\"Câu lệnh\": \"Cảnh cũ\", \"model\": null}\r\n"
        "{\"prompt\": 12345}";
    const Storyboard sb = parse(jsonl, PromptFileFormat::Jsonl, "shots.jsonl");
    ASSERT_EQ(sb.items.size(), 3u);
    EXPECT_EQ(sb.items[0].text, "old \"one\"");
    EXPECT_EQ(sb.items[2].text, "12345");
    const std::string out = storyboard_with_prompts(sb, {"new \"one\"\nnext", "Cảnh mới ở Huế", "67"});
    EXPECT_EQ(out,
              "{ \"name\" : \"intro\",  \"prompt\" :\"new \\\"one\\\" next\", \"outputs\": 2 }\r\n"
              "\r\n"
              "{\"Câu lệnh\": \"Cảnh mới ở Huế\", \"model\": null}\r\n"
              "{\"prompt\": \"67\"}");
    EXPECT_EQ(parse(out, PromptFileFormat::Jsonl).items.at(1).text, "Cảnh mới ở Huế");
}

TEST(Storyboard, XlsxIsReadButNeverWritten) {
    testkit::TempWorkDir dir;
    // The empty third entry still makes a row in the sheet, so the second shot is in row 4.
    const std::string xlsx = xlsx_of_rows({{"prompt", "name"}, {"p1", "a"}, {}, {"p2", "b"}});
    spit(dir.path() / "shots.xlsx", xlsx);
    const Storyboard sb = read_storyboard(dir.path() / "shots.xlsx", page_checks());
    ASSERT_EQ(sb.items.size(), 2u);
    EXPECT_EQ(sb.rows, (std::vector<std::size_t>{2, 4}));
    try {
        storyboard_with_prompts(sb, {"x", "y"});
        FAIL() << "written";
    } catch (const PromptFileError& e) {
        EXPECT_STREQ(e.what(), "Không sửa được shots.xlsx: hãy sửa trong bảng tính.");
    }
    // Must throw before the file is opened for writing; the comparison that follows shows the
    // workbook byte for byte as it was.
    EXPECT_THROW(write_storyboard(dir.path() / "shots.xlsx", sb, {"x", "y"}), PromptFileError);
    EXPECT_EQ(slurp(dir.path() / "shots.xlsx"), xlsx);
}

TEST(Storyboard, BrokenWorkbooks) {
    // Not a zip at all (an old .xls renamed, say), a zip without a sheet, a
    // sheet that is not XML: the file cannot be read, which is no list of
    // faults in its rows.
    const std::pair<std::string, const char*> cases[] = {
        {"\xD0\xCF\x11\xE0 not a zip", "không phải bảng tính .xlsx"},
        {zip({{"[Content_Types].xml", kContentTypes}}), "không có trang tính nào"},
        {workbook({{"sheet1.xml", "<row><c><v>1</c></row>"}}, ""), "xl/worksheets/sheet1.xml hỏng"},
    };
    // The first two cases fail at the container and at the list of sheets. In the third the v
    // element is never closed, so the XML is malformed, and the message names the entry inside the
    // zip that is broken.
    for (const auto& [bytes, why] : cases) {
        try {
            parse(bytes, PromptFileFormat::Xlsx, "a.xlsx");
            ADD_FAILURE() << "read: " << why;
        } catch (const StoryboardError& e) {
            // A StoryboardError would mean that the file was read and its rows judged. This
            // handler stands before the more general one, so such an error is reported as a
            // failure even if both would match.
            ADD_FAILURE() << e.what();
        } catch (const PromptFileError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("Không đọc được file prompt a.xlsx: ", 0), 0u) << what;
            EXPECT_NE(what.find(why), std::string::npos) << what;
        }
    }
}

TEST(Storyboard, XlsxPartLargerThanTheCapIsRefused) {
    // A few hundred kilobytes that unpack past the cap: refused while
    // unpacking, not after filling memory.
    const std::string bomb = zip({{"[Content_Types].xml", kContentTypes}}, "xl/worksheets/sheet1.xml",
                                 static_cast<std::size_t>(PROMPT_FILE_MAX_BYTES) + 1);
    // Makes sure that the refusal comes from the unpacked size: the archive itself is under 16 MB
    // and far below the cap. It also fails if the zeros were stored without compression.
    ASSERT_LT(bomb.size(), std::size_t{16} << 20);
    try {
        parse(bomb, PromptFileFormat::Xlsx, "bomb.xlsx");
        FAIL() << "read";
    } catch (const StoryboardError&) {
        FAIL() << "read";
    } catch (const PromptFileError& e) {
        EXPECT_NE(std::string(e.what()).find("MB"), std::string::npos) << e.what();
    }
}

TEST(Storyboard, ReadAndWriteARealFile) {
    testkit::TempWorkDir dir;
    // A name with a space, accents and a capital extension goes through the format choice, the
    // file access and the fault lines together.
    const auto path = dir.path() / u8path("Phân cảnh.CSV");
    spit(path, "prompt,outputs\nfirst,9\n");
    try {
        read_storyboard(path, page_checks());
        FAIL() << "loaded";
    } catch (const StoryboardError& e) {
        // The file's name, not where it is.
        EXPECT_EQ(e.faults(), (std::vector<std::string>{"Phân cảnh.CSV, dòng 2, cột outputs: '9' không hợp lệ (1–4)."}));
    }
    spit(path, "prompt,outputs\nfirst,2\nsecond,\n");
    const Storyboard sb = read_storyboard(path, page_checks());
    // The comma makes the first prompt need quotes. The second is unchanged, so its line must come
    // back as it was, with the empty cell at its end.
    write_storyboard(path, sb, {"first, edited", "second"});
    EXPECT_EQ(slurp(path), "prompt,outputs\n\"first, edited\",2\nsecond,\n");
    EXPECT_THROW(read_storyboard(dir.path() / "missing.csv", page_checks()), PromptFileError);
}

namespace {

// The explicit length of 16 keeps the NUL bytes; without it the string would end at the first one,
// after eight bytes. With the 17 characters of text the picture has 33 bytes, the size that a
// later fault quotes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "rest of a picture";
const std::string kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF rest of a picture";
// The length is given for the same reason as for the PNG. The size field between "RIFF" and "WEBP"
// holds NULs, and the type is told by both words together.
const std::string kWebp = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + "rest of a picture";

// Pictures beside a storyboard, in a folder of their own below it, by the
// names a user gives them; and the checks of a page that takes pictures up
// to 2 KB and whose older model makes videos from the text alone.
struct PictureFolder {
    testkit::TempWorkDir dir{"pictures"};
    // Members are initialised in the order they are declared. dir must stay above board, and board
    // above pics, because each path is built from the one before it.
    std::filesystem::path board = dir.path() / u8path("Phân cảnh");
    std::filesystem::path pics = board / u8path("ảnh");

    PictureFolder() {
        // Creates the two folders above it on the way, so it has to come before the files are
        // written. The folder has a picture's name, so that the extension alone cannot make it
        // pass.
        std::filesystem::create_directories(pics / u8path("thư mục.png"));
        spit(pics / u8path("đầu cảnh.png"), kPng);
        spit(pics / u8path("cuối.jpg"), kJpeg);
        spit(pics / u8path("mèo.webp"), kWebp);
        // JPEG bytes under a .png name: the file is accepted, because the content decides the type
        // and not the extension.
        spit(pics / u8path("thật ra là jpeg.png"), kJpeg);
        spit(pics / u8path("trang web.png"), "<!doctype html><html>saved page</html>");
        spit(pics / u8path("rỗng.png"), "");
        // 33 bytes and 3000 more make 3033, above the limit of 2048 in checks(). The beginning is
        // a proper PNG, so size is the one thing wrong with it.
        spit(pics / u8path("lớn.png"), kPng + std::string(3000, 'x'));
        std::filesystem::create_directories(dir.path() / "elsewhere");
        spit(dir.path() / "elsewhere" / "far away.png", kPng);
    }
    std::string at(std::string_view name) const { return u8string(pics / u8path(name)); }
    std::string far() const { return u8string(dir.path() / "elsewhere" / "far away.png"); }

    static StoryboardChecks checks() {
        StoryboardChecks c = page_checks();
        // The one size limit that the loader sees, shown as "2 KB" in its fault. Zero has a
        // meaning of its own: no page takes pictures at all.
        c.picture_max_bytes = 2048;
        // Asked after the model name has been resolved, so the exact comparison is enough. The
        // row's pictures come along, because the same model is fine in a row without any.
        c.pictures_unsupported = [](const RowSettings& s, const RowPictures& p) -> std::optional<std::string> {
            if (s.model == "Veo 2 - Fast" && !p.empty()) {
                return std::string("'Veo 2 - Fast' không dùng khung hình: Flow sẽ tạo video chỉ từ câu lệnh.");
            }
            return std::nullopt;
        };
        return c;
    }
    // Writes the storyboard beside the picture folder and not just anywhere, since relative
    // picture paths start from the folder of the storyboard. The file name given here also opens
    // the fault lines.
    std::vector<std::string> faults(const std::string& name, const std::string& bytes,
                                    const StoryboardChecks& c = checks()) const {
        spit(board / u8path(name), bytes);
        try {
            read_storyboard(board / u8path(name), c);
        } catch (const StoryboardError& e) {
            return e.faults();
        }
        ADD_FAILURE() << "loaded without a fault:\n" << bytes;
        return {};
    }
};

}  // namespace

TEST(StoryboardPictures, RelativeAndAbsolutePathsInEveryFormat) {
    PictureFolder f;
    // Spaces around each path and around the bars, a trailing bar, a path
    // through "..", and one outside the storyboard's folder.
    const std::string csv =
        "prompt,start_frame,end_frame,ingredients\n"
        "Mở đầu,ảnh/đầu cảnh.png,ảnh/cuối.jpg,\n"
        "Con mèo,,,\" ảnh/mèo.webp |ảnh/../ảnh/thật ra là jpeg.png | " + f.far() + " |\"\n"
        "Chỉ chữ,,,\n";
    // Ingredients may be a JSON array or, in the second JSONL text, one string with bars. An empty
    // string and an empty array both mean no pictures.
    const std::string jsonl =
        R"({"prompt":"Mở đầu","start_frame":"ảnh/đầu cảnh.png","end_frame":"ảnh/cuối.jpg"})" "\n"
        R"({"prompt":"Con mèo","ingredients":["ảnh/mèo.webp"," ảnh/../ảnh/thật ra là jpeg.png",")" + f.far() + R"("]})" "\n"
        R"({"prompt":"Chỉ chữ","ingredients":""})" "\n";
    const std::string jsonl_bars =
        R"({"prompt":"Mở đầu","start_frame":"ảnh/đầu cảnh.png","end_frame":"ảnh/cuối.jpg"})" "\n"
        R"({"prompt":"Con mèo","ingredients":"ảnh/mèo.webp|ảnh/../ảnh/thật ra là jpeg.png|)" + f.far() + R"("})" "\n"
        R"({"prompt":"Chỉ chữ","ingredients":[]})" "\n";
    // The headings are the Vietnamese names of the picture columns. The last row stops after its
    // first cell, and the missing ones count as empty.
    const std::string xlsx = xlsx_of_rows({{"Câu lệnh", "Khung hình đầu", "Khung hình cuối", "Thành phần"},
                                           {"Mở đầu", "ảnh/đầu cảnh.png", "ảnh/cuối.jpg", ""},
                                           {"Con mèo", "", "", "ảnh/mèo.webp | ảnh/../ảnh/thật ra là jpeg.png | " + f.far()},
                                           {"Chỉ chữ"}});
    // Paths come out absolute, trimmed and with ".." resolved: "ảnh/../ảnh/x" ends up as the plain
    // path of x. The bar at the end of the CSV cell adds no empty fourth ingredient.
    const std::vector<RowPictures> want = {
        {f.at("đầu cảnh.png"), f.at("cuối.jpg"), {}},
        {"", "", {f.at("mèo.webp"), f.at("thật ra là jpeg.png"), f.far()}},
        {},
    };
    const std::pair<std::string, std::string> files[] = {
        {"shots.csv", csv}, {"shots.jsonl", jsonl}, {"bars.jsonl", jsonl_bars}, {"shots.xlsx", xlsx}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        spit(f.board / name, bytes);
        const Storyboard sb = read_storyboard(f.board / name, PictureFolder::checks());
        ASSERT_EQ(sb.items.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sb.items[i].pictures, want[i]) << "row " << i + 1;
    }

    // Bytes without a file: relative paths start from the folder given, else
    // from the working folder.
    const Storyboard given = parse_storyboard(csv, PromptFileFormat::Csv, "shots.csv", PictureFolder::checks(), f.board);
    // The result matches the one read from disk, so the folder argument does what the file's own
    // location does in read_storyboard().
    EXPECT_EQ(given.items[0].pictures, want[0]);
    std::filesystem::current_path(f.board);
    const Storyboard here = parse_storyboard(csv, PromptFileFormat::Csv, "shots.csv", PictureFolder::checks());
    // Built from current_path() and not from f.at(): the system may report the working folder with
    // symbolic links resolved, which can differ from the path it was set to.
    EXPECT_EQ(here.items[0].pictures.start_frame,
              u8string(std::filesystem::current_path() / u8path("ảnh") / u8path("đầu cảnh.png")));

    // Writing an edited prompt back leaves the picture cells as they were.
    spit(f.board / "shots.csv", csv);
    const Storyboard sb = read_storyboard(f.board / "shots.csv", PictureFolder::checks());
    write_storyboard(f.board / "shots.csv", sb, {"Mở đầu, sửa", "Con mèo", "Chỉ chữ"});
    std::string edited = csv;
    // Searches with the comma but replaces only the bytes before it, so the separator stays. The
    // new text holds a comma itself and is therefore expected in quotes.
    edited.replace(edited.find("Mở đầu,"), std::string("Mở đầu").size(), "\"Mở đầu, sửa\"");
    EXPECT_EQ(slurp(f.board / "shots.csv"), edited);
    EXPECT_EQ(read_storyboard(f.board / "shots.csv", PictureFolder::checks()).items[1].pictures, want[1]);
}

TEST(StoryboardPictures, EveryPictureFaultIsListedAtOnce) {
    PictureFolder f;
    // A relative path that is not found is reported with the full path that was tried, since the
    // user typed only part of it. The absolute one below gets no such addition, as the cell
    // already says it all.
    const std::string missing = u8string(f.board / u8path("ảnh/không có.png"));
    const std::string far_missing = u8string(f.dir.path() / u8path("không/có/đâu.png"));
    // The numbers at the right are lines of the file. Row 2 is correct and must add nothing to the
    // list. Row 4 has two bad cells and gets two lines. Row 9 names one picture twice: entries are
    // counted and not different files, which makes four.
    const std::string csv =
        "prompt,model,start_frame,end_frame,ingredients\n"
        "ok,,ảnh/đầu cảnh.png,ảnh/cuối.jpg,\n"                                   // 2
        "missing,,ảnh/không có.png,,\n"                                          // 3
        "not a picture,,ảnh/trang web.png,ảnh/rỗng.png,\n"                       // 4
        "too large,,,,ảnh/lớn.png\n"                                            // 5
        "a folder,,ảnh/thư mục.png,,\n"                                         // 6
        "end alone,,,ảnh/cuối.jpg,\n"                                           // 7
        "both kinds,,ảnh/đầu cảnh.png,,ảnh/mèo.webp\n"                           // 8
        "four,,,,ảnh/mèo.webp|ảnh/mèo.webp|ảnh/cuối.jpg|ảnh/đầu cảnh.png\n"      // 9
        "older model,Veo 2 - Fast,ảnh/đầu cảnh.png,,\n"                          // 10
        "unknown model,Veo 9,ảnh/đầu cảnh.png,,\n"                               // 11
        "far missing,," + far_missing + ",,\n";                                   // 12
    // When a row breaks a rule about its picture columns as a whole, as rows 7 to 9 do, it gets
    // one line under the column at fault.
    const std::vector<std::string> want = {
        "shots.csv, dòng 3, cột start_frame: 'ảnh/không có.png': không có file này (tìm ở " + missing + ").",
        "shots.csv, dòng 4, cột start_frame: 'ảnh/trang web.png': không phải ảnh PNG, JPEG hay WebP (xét theo nội dung "
        "file).",
        "shots.csv, dòng 4, cột end_frame: 'ảnh/rỗng.png': file rỗng.",
        "shots.csv, dòng 5, cột ingredients: 'ảnh/lớn.png' nặng 3 KB, quá giới hạn 2 KB của trang Flow.",
        "shots.csv, dòng 6, cột start_frame: 'ảnh/thư mục.png': là một thư mục, không phải file ảnh.",
        "shots.csv, dòng 7, cột end_frame: cần có khung hình đầu (cột start_frame).",
        "shots.csv, dòng 8, cột ingredients: một dòng dùng khung hình hoặc thành phần, không cả hai.",
        "shots.csv, dòng 9, cột ingredients: có 4 ảnh; tối đa 3.",
        "shots.csv, dòng 10, cột start_frame: 'Veo 2 - Fast' không dùng khung hình: Flow sẽ tạo video chỉ từ câu lệnh.",
        // An unknown model is one line: its pictures are not asked about.
        "shots.csv, dòng 11, cột model: 'Veo 9' không có trong mô tả trang nào (có: Veo 3.1 - Fast, Veo 3.1 - Quality, "
        "Veo 2 - Fast).",
        "shots.csv, dòng 12, cột start_frame: '" + far_missing + "': không có file này.",
    };
    // The complete list is compared, so a fault that stopped the reading early, or a row that was
    // reported twice, would show here.
    EXPECT_EQ(f.faults("shots.csv", csv), want);

    // The older model's line needs pictures that are each right: a missing
    // file is the one thing said.
    EXPECT_EQ(f.faults("one.csv", "prompt,model,start_frame\np,Veo 2 - Fast,ảnh/không có.png\n"),
              (std::vector<std::string>{"one.csv, dòng 2, cột start_frame: 'ảnh/không có.png': không có file này (tìm ở " +
                                        u8string(f.board / u8path("ảnh/không có.png")) + ")."}));

    // The columns' Vietnamese names in the lines, and a JSON array of
    // something other than strings.
    EXPECT_EQ(f.faults("vi.csv", "Câu lệnh;Khung hình cuối\np;ảnh/cuối.jpg\n"),
              (std::vector<std::string>{"vi.csv, dòng 2, cột Khung hình cuối: cần có khung hình đầu (cột start_frame)."}));
    // One wrong element spoils the whole cell: the fault names the column and not the element, and
    // the good picture before it is not taken either.
    EXPECT_EQ(f.faults("bad.jsonl", "{\"prompt\":\"p\",\"ingredients\":[\"ảnh/mèo.webp\", 2]}\n"),
              (std::vector<std::string>{"bad.jsonl, dòng 1, cột ingredients: phải là chữ hoặc danh sách chữ."}));
}

TEST(StoryboardPictures, NoPageTakesPictures) {
    PictureFolder f;
    StoryboardChecks none = PictureFolder::checks();
    // Zero switches pictures off for all pages. Each filled picture cell then gets the same line,
    // before any file is looked at, and rows with empty picture cells load as usual.
    none.picture_max_bytes = 0;
    // Even a file that is missing gets this line alone: no page could use it anyway.
    EXPECT_EQ(f.faults("shots.csv",
                       "prompt,start_frame,end_frame,ingredients\n"
                       "a,ảnh/đầu cảnh.png,ảnh/không có.png,\n"
                       "b,,,ảnh/mèo.webp\n"
                       "c,,,\n",
                       none),
              (std::vector<std::string>{
                  "shots.csv, dòng 2, cột start_frame: không trang Flow nào nhận ảnh (mô tả trang không có phần ảnh).",
                  "shots.csv, dòng 2, cột end_frame: không trang Flow nào nhận ảnh (mô tả trang không có phần ảnh).",
                  "shots.csv, dòng 3, cột ingredients: không trang Flow nào nhận ảnh (mô tả trang không có phần ảnh).",
              }));
    // A storyboard without pictures loads as before.
    spit(f.board / "plain.csv", "prompt,ingredients\na,\n");
    // A picture column may be present as long as its cells are empty; what is refused is a
    // picture, not the heading.
    EXPECT_EQ(read_storyboard(f.board / "plain.csv", none).items.size(), 1u);
}

TEST(PictureFile, TypeByTheFirstBytes) {
    // The Exif literal is cut in two because a hex escape takes in all hex digits that follow:
    // without the cut, the E would become part of \x34. The strings with an explicit length hold
    // NUL bytes that must reach the check.
    const std::pair<std::string, std::optional<PictureType>> cases[] = {
        {kPng, PictureType::Png},
        {kJpeg, PictureType::Jpeg},
        {"\xFF\xD8\xFF\xE1\x12\x34" "Exif", PictureType::Jpeg},
        {kWebp, PictureType::Webp},
        {"GIF89a\x01\x00\x01\x00", std::nullopt},
        {"BM6\x00\x00\x00", std::nullopt},
        {"prompt,name\nhello\n", std::nullopt},
        {"", std::nullopt},
        {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},  // cut short
        {"\xFF\xD8", std::nullopt},
        {"RIFF\x24\0\0\0WEB", std::nullopt},
        {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), std::nullopt},  // a sound in the same container
        {std::string("\0\x89PNG\r\n\x1a\n", 9), std::nullopt},       // the mark must begin the file
    };
    for (const auto& [bytes, want] : cases) {
        EXPECT_EQ(picture_type(bytes), want) << text::to_lower(bytes.substr(0, 4));
    }
    EXPECT_STREQ(picture_extension(PictureType::Png), ".png");
    EXPECT_STREQ(picture_extension(PictureType::Jpeg), ".jpg");
    EXPECT_STREQ(picture_extension(PictureType::Webp), ".webp");
}

TEST(PictureFile, ReadOnceForTypeSizeAndDigest) {
    PictureFolder f;
    // Larger than one read of the reader, so the digest spans its pieces.
    std::string big = kWebp;
    // The low byte of i * 7 repeats every 256 bytes, so i >> 8 is added to make neighbouring
    // blocks differ: byte 0 is 0 and byte 256 is 1. A constant filler would not show two
    // neighbouring blocks swapped in the digest.
    for (int i = 0; big.size() < 200000; ++i) big += static_cast<char>(i * 7 + (i >> 8));
    spit(f.pics / "big.png", big);
    const PictureFile file = read_picture_file(f.pics / "big.png");
    EXPECT_EQ(file.type, PictureType::Webp);  // its bytes, not its name
    EXPECT_EQ(file.size, big.size());
    EXPECT_EQ(file.sha256, sha256_hex(big));
    EXPECT_EQ(picture_file_type(f.pics / "big.png"), PictureType::Webp);

    const std::pair<const char*, const char*> refused[] = {
        {"không có.png", "không có file này"},
        {"thư mục.png", "là một thư mục, không phải file ảnh"},
        {"rỗng.png", "file rỗng"},
        {"trang web.png", "không phải ảnh PNG, JPEG hay WebP (xét theo nội dung file)"},
    };
    for (const auto& [name, why] : refused) {
        // Both readers must refuse a file for the same reason and in the same words, whether they
        // read it to the end or look just at its beginning.
        for (const bool whole : {true, false}) {
            try {
                // The casts give both arms of the conditional the same type, void; without them a
                // PictureFile and a PictureType could not stand in one expression.
                whole ? (void)read_picture_file(f.pics / u8path(name)) : (void)picture_file_type(f.pics / u8path(name));
                ADD_FAILURE() << name << " was read";
            } catch (const PictureFileError& e) {
                EXPECT_EQ(std::string(e.what()), why) << name;
            }
        }
    }
}

TEST(PictureFile, SizeText) {
    // Units change at 1024 and at 1024 * 1024. 3172 bytes are about 3.1 KB and show as "3 KB",
    // while 3670016 bytes show as "3,5 MB" with the Vietnamese decimal comma. Whole megabytes have
    // no decimal.
    const std::pair<long long, const char*> cases[] = {
        {1, "1 byte"}, {1023, "1023 byte"}, {2048, "2 KB"}, {3072 + 100, "3 KB"}, {850 * 1024, "850 KB"},
        {1 << 20, "1 MB"}, {(7 << 20) / 2, "3,5 MB"}, {10LL << 20, "10 MB"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(picture_size_text(bytes), want) << bytes;
}

namespace {

std::shared_ptr<const flow::PageDescription> page(const std::string& name, const std::string& default_model,
                                                  flow::PictureRules rules) {
    auto p = std::make_shared<flow::PageDescription>();
    p->page = name;
    p->name = name;
    p->default_model = default_model;
    // Every page offers the same three models, so the answers below depend on a page's picture
    // rules and default model and not on a model being absent.
    for (const char* m : {"Veo 3.1 - Fast", "Veo 3.1 - Quality", "Veo 3.1 - Lite"}) {
        p->models[m] = {m};
        p->model_order.push_back(m);
    }
    p->pictures = std::move(rules);
    return p;
}

}  // namespace

// The engine's checks from page descriptions: one page takes no pictures,
// the other takes frames with two models and ingredients with one.
TEST(StoryboardPictures, PageRulesDecideWhichModelTakesThem) {
    PictureFolder f;
    flow::PictureRules takes;
    // Lite is missing from both lists, and Quality from the ingredients, so the cases below can
    // reach a refusal for each kind of picture.
    takes.frames_models = {"Veo 3.1 - Fast", "Veo 3.1 - Quality"};
    takes.ingredients_models = {"veo 3.1 fast"};  // as loosely as a user's file may write it
    takes.max_ingredients = 2;
    takes.max_bytes = 2048;
    const auto older = page("older", "Veo 3.1 - Lite", {});
    const auto newer = page("newer", "Veo 3.1 - Fast", takes);
    const StoryboardChecks both = runs::storyboard_checks({older, newer});
    // The loader gets the largest limit among the pages, here 2048 from the newer one; the older
    // page's lack of pictures does not lower it.
    EXPECT_EQ(both.picture_max_bytes, 2048);
    // With the older page alone the limit is zero, the value for which the loader refuses every
    // picture.
    EXPECT_EQ(runs::storyboard_checks({older}).picture_max_bytes, 0);

    const RowPictures frames{f.at("đầu cảnh.png"), f.at("cuối.jpg"), {}};
    const RowPictures two{"", "", {f.at("mèo.webp"), f.at("cuối.jpg")}};
    const RowPictures three{"", "", {f.at("mèo.webp"), f.at("cuối.jpg"), f.at("đầu cảnh.png")}};
    struct Case {
        std::optional<std::string> model;
        RowPictures pictures;
        std::optional<std::string> why;
    };
    // One page that takes the pictures is enough. A row without a model is judged by the default
    // model of a page that could take them: frames pass, though the older page's default is Lite,
    // and three ingredients are refused in the name of Veo 3.1 - Fast, whose limit is 2.
    const Case cases[] = {
        {std::nullopt, frames, std::nullopt},  // the newer page's default takes frames
        {"Veo 3.1 - Quality", frames, std::nullopt},
        {"Veo 3.1 - Lite", frames, "'Veo 3.1 - Lite' không dùng khung hình: Flow sẽ tạo video chỉ từ câu lệnh"},
        {"Veo 3.1 - Fast", two, std::nullopt},
        {"Veo 3.1 - Quality", two, "'Veo 3.1 - Quality' không dùng thành phần: Flow sẽ tạo video chỉ từ câu lệnh"},
        {std::nullopt, three, "'Veo 3.1 - Fast' nhận tối đa 2 ảnh thành phần"},
    };
    for (const Case& c : cases) {
        RowSettings s;
        s.model = c.model;
        EXPECT_EQ(both.pictures_unsupported(s, c.pictures), c.why) << c.model.value_or("(default)");
    }
    // The page's own limit, when the largest of all pages would allow more.
    flow::PictureRules small = takes;
    small.max_bytes = 10;
    const StoryboardChecks tight = runs::storyboard_checks({page("tight", "Veo 3.1 - Fast", small), older});
    // The start frame has 33 bytes against a limit of 10. The reason gives the file's name without
    // its folder and the page whose limit it breaks.
    EXPECT_EQ(tight.pictures_unsupported({}, frames),
              "'đầu cảnh.png' nặng 33 byte, quá giới hạn 10 byte của trang tight");

    // Through the loader, with the model's line under the picture column.
    spit(f.board / "shots.csv", "prompt,model,start_frame\na,Veo 3.1 - Lite,ảnh/đầu cảnh.png\nb,,ảnh/đầu cảnh.png\n");
    try {
        read_storyboard(f.board / "shots.csv", both);
        FAIL() << "loaded";
    } catch (const StoryboardError& e) {
        // The second shot has the same picture but no model, so it passes by the default. The
        // reason has no full stop when it comes from the page rules, yet the fault line ends with
        // one; the reason in PictureFolder::checks() brings its own, and it is not doubled there.
        EXPECT_EQ(e.faults(), (std::vector<std::string>{"shots.csv, dòng 2, cột start_frame: 'Veo 3.1 - Lite' không "
                                                        "dùng khung hình: Flow sẽ tạo video chỉ từ câu lệnh."}));
    }
}
