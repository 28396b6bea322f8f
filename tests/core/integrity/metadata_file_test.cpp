/*
 * Tests MetadataFile, the per-mod JSON record kept under the launcher directory, and the base64
 * helpers used for its torrent bytes. A fixture points LOCALAPPDATA at a sandbox so that
 * get_launcher_directory resolves there. Each test then writes raw files, or calls the setters and
 * write_data, and reads back through read_data and the getters. The cases cover the ignore flag on
 * read errors, defaults for missing or wrongly typed values, the written file's format,
 * replacement that leaves no temporary file, and folder names that must not escape the directory.
 */
#include "utils/metadata_file.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "utils/paths.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Points the launcher directory into a fresh sandbox.
class MetadataFileTest : public ::testing::Test {
protected:
    // Overwrite is 1, so any value from the real environment is replaced. TearDown removes it, so
    // later tests do not point at a deleted sandbox.
    void SetUp() override { ::setenv("LOCALAPPDATA", box.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("LOCALAPPDATA"); }

    // Resolved again on each call, so it always follows the LOCALAPPDATA set in SetUp.
    fs::path meta_dir() const { return paths::get_launcher_directory({"mods_metadata"}); }

    test::Sandbox box;
};

TEST_F(MetadataFileTest, MissingFileIsEmptyWhenIgnoredAndRaisesOtherwise) {
    MetadataFile meta("@mod");
    // The name is known before any file exists: the folder name plus '.launcher_meta' inside
    // mods_metadata.
    EXPECT_EQ(meta.get_file_name(), meta_dir() / "@mod.launcher_meta");
    // With the ignore flag a missing file reads as empty data. Without it, filesystem_error is
    // thrown.
    meta.read_data(true);
    EXPECT_TRUE(meta.data().empty());
    EXPECT_THROW(meta.read_data(false), fs::filesystem_error);
}

TEST_F(MetadataFileTest, UnreadableContentFollowsIgnoreOpenErrors) {
    // Truncated JSON, an array, a string and an empty file. None of them is a JSON object.
    const std::string bad_contents[] = {"{\"dirty\": ", "[1, 2]", "\"text\"", ""};
    for (const auto& content : bad_contents) {
        SCOPED_TRACE(content);
        fs::create_directories(meta_dir());
        std::ofstream(meta_dir() / "@mod.launcher_meta") << content;
        MetadataFile meta("@mod");
        // Set before reading, so an empty result shows that a failed read drops earlier state
        // instead of keeping it.
        meta.set_dirty(true);
        meta.read_data(true);
        EXPECT_TRUE(meta.data().empty()) << "the object becomes empty";
        EXPECT_ANY_THROW(meta.read_data(false));
    }
}

TEST_F(MetadataFileTest, ValuesReadWithTheirDefaults) {
    struct Row {
        const char* file;
        bool dirty;
        bool forced;
        std::string url;
        std::optional<std::string> content;
    };
    // A null or wrongly typed value gives the default. torrent_content must be valid base64: bad
    // characters, a wrong length or an empty string give nullopt. The last row pins the typed
    // reads as they are: a string 'yes' gives dirty true but force_creator_complete false.
    const Row rows[] = {
        {R"({})", false, false, "", std::nullopt},
        {R"({"dirty": null, "force_creator_complete": null, "torrent_url": null, "torrent_content": null})", false,
         false, "", std::nullopt},
        {R"({"dirty": true, "force_creator_complete": true, "torrent_url": "u", "torrent_content": "YWJj"})", true,
         true, "u", "abc"},
        {R"({"torrent_content": "not base64!"})", false, false, "", std::nullopt},
        {R"({"torrent_content": "YWJ"})", false, false, "", std::nullopt},
        {R"({"torrent_content": ""})", false, false, "", std::nullopt},
        {R"({"dirty": "yes", "force_creator_complete": "yes", "torrent_url": 5})", true, false, "", std::nullopt},
    };
    fs::create_directories(meta_dir());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        std::ofstream(meta_dir() / "@mod.launcher_meta", std::ios::trunc) << row.file;
        MetadataFile meta("@mod");
        meta.read_data(false);
        EXPECT_EQ(meta.get_dirty(), row.dirty);
        EXPECT_EQ(meta.get_force_creator_complete(), row.forced);
        EXPECT_EQ(meta.get_torrent_url(), row.url);
        EXPECT_EQ(meta.get_torrent_content(), row.content);
        // No row holds torrent_resume_data, so it is absent in all of them.
        EXPECT_EQ(meta.get_torrent_resume_data(), std::nullopt);
    }
}

TEST_F(MetadataFileTest, ReadingAMissingKeyAddsItsDefault) {
    MetadataFile meta("@mod");
    // Each getter writes its default into data() when the key is missing. After all five reads the
    // object holds exactly these defaults, with null for the byte fields.
    meta.read_data(true);
    meta.get_dirty();
    meta.get_force_creator_complete();
    meta.get_torrent_url();
    meta.get_torrent_content();
    meta.get_torrent_resume_data();
    EXPECT_EQ(meta.data(), nlohmann::json::parse(R"({"dirty": false, "force_creator_complete": false,
        "torrent_url": "", "torrent_content": null, "torrent_resume_data": null})"));
}

TEST_F(MetadataFileTest, WriteCreatesTheDirectoryAndRoundTrips) {
    std::string binary;
    // All 256 byte values, so the base64 round trip covers every byte, including zero and high
    // bytes.
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    {
        MetadataFile meta("@m\u00f6d");
        meta.read_data(true);
        meta.set_torrent_url("http://127.0.0.1/t\u00fcr.torrent");
        meta.set_torrent_content(binary);
        // An empty byte string is stored as "", but reading treats it as absent, as the check
        // below expects.
        meta.set_torrent_resume_data("");
        meta.set_dirty(true);
        meta.set_force_creator_complete(false);
        // The metadata directory does not exist yet; write_data must create it.
        ASSERT_FALSE(fs::exists(meta_dir()));
        meta.write_data();
    }
    MetadataFile meta("@m\u00f6d");
    meta.read_data(false);
    EXPECT_EQ(meta.get_torrent_url(), "http://127.0.0.1/t\u00fcr.torrent");
    EXPECT_EQ(meta.get_torrent_content(), binary);
    EXPECT_EQ(meta.get_torrent_resume_data(), std::nullopt) << "an empty byte string reads as none";
    EXPECT_TRUE(meta.get_dirty());
    EXPECT_FALSE(meta.get_force_creator_complete());

    std::string text = test::read_file(meta.get_file_name());
    EXPECT_NE(text.find("\n  \"dirty\": true"), std::string::npos) << text;
    EXPECT_NE(text.find("t\\u00fcr.torrent"), std::string::npos) << "non-ASCII is escaped: " << text;
    EXPECT_NE(text.find("\"torrent_resume_data\": \"\""), std::string::npos) << text;
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
}

TEST_F(MetadataFileTest, RewriteReplacesTheFileAndLeavesNoTemporaryFile) {
    MetadataFile meta("@mod");
    // A long value first, then a short one. Any leftover tail of the longer file would break the
    // second read.
    meta.set_torrent_url(std::string(5000, 'x'));
    meta.write_data();
    meta.read_data(false);
    meta.set_torrent_url("short");
    meta.write_data();

    MetadataFile again("@mod");
    again.read_data(false);
    EXPECT_EQ(again.get_torrent_url(), "short");
    // Only the metadata file may remain in the directory, so no temporary file survives a
    // successful rewrite.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(meta_dir())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(MetadataFileTest, FailedWriteLeavesNoTemporaryFile) {
    MetadataFile meta("@mod");
    meta.set_torrent_url("new");
    // A directory at the metadata file's own path makes the final rename fail.
    fs::create_directories(meta.get_file_name() / "occupied");  // the rename cannot replace a directory
    EXPECT_THROW(meta.write_data(), fs::filesystem_error);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(meta_dir())) entries.push_back(e.path().filename().string());
    // Only that directory remains afterwards, so the temporary file was cleaned up after the
    // failure.
    EXPECT_EQ(entries, std::vector<std::string>{"@mod.launcher_meta"}) << "only the directory in the way is left";
}

TEST_F(MetadataFileTest, DirectoryPathTakenByAFileFailsTheWrite) {
    fs::create_directories(meta_dir().parent_path());
    // A regular file where mods_metadata belongs makes directory creation fail.
    std::ofstream(meta_dir()) << "not a directory";
    MetadataFile meta("@mod");
    EXPECT_THROW(meta.write_data(), fs::filesystem_error);
}

TEST_F(MetadataFileTest, FolderNamesThatAreNotPlainNamesNeverReachOutside) {
    // Parent traversal, names with '/' or '\\', and the empty name. Every one must fail both
    // reading and writing.
    for (const char* name : {"../escape", "..", "a/b", "", "a\\b"}) {
        SCOPED_TRACE(name);
        MetadataFile meta(name);
        meta.read_data(true);
        EXPECT_TRUE(meta.data().empty());
        EXPECT_THROW(meta.read_data(false), fs::filesystem_error);
        meta.set_dirty(true);
        EXPECT_THROW(meta.write_data(), fs::filesystem_error);
    }
    // '../escape' would land here if it were used as given.
    EXPECT_FALSE(fs::exists(paths::get_launcher_directory({"escape.launcher_meta"})));
}

TEST_F(MetadataFileTest, ReadsEveryJsonObjectAsTheGeneralParserDoes) {
    // Whitespace, duplicate keys, unknown and nested keys, escaped and raw UTF-8, and an escaped
    // quote. The comparison with nlohmann::json::parse makes every result, duplicates included,
    // match the general parser.
    const std::string documents[] = {
        R"({})",
        " {\n  \"dirty\": true,\n  \"torrent_url\": \"http://x/a b\",\n  \"torrent_content\": null\n}\n",
        R"({"dirty":false,"force_creator_complete":true,"dirty":true})",
        R"({"torrent_url": "t\u00fcr", "n": 5, "nested": {"a": [1, 2]}})",
        R"({"torrent_url": "quote \" inside"})",
        "{\"torrent_url\": \"t\u00fcr raw\"}",
    };
    fs::create_directories(meta_dir());
    for (const auto& doc : documents) {
        SCOPED_TRACE(doc);
        std::ofstream(meta_dir() / "@mod.launcher_meta", std::ios::trunc | std::ios::binary) << doc;
        MetadataFile meta("@mod");
        meta.read_data(false);
        EXPECT_EQ(meta.data(), nlohmann::json::parse(doc));
    }
    // A misspelt literal, a trailing comma, a missing colon and trailing text. Each must throw
    // nlohmann::json::exception without the ignore flag.
    for (const std::string bad : {R"({"a": tru})", R"({"a": "x",})", R"({"a" "x"})", R"({"a": "x"} extra)"}) {
        SCOPED_TRACE(bad);
        std::ofstream(meta_dir() / "@mod.launcher_meta", std::ios::trunc | std::ios::binary) << bad;
        MetadataFile meta("@mod");
        EXPECT_THROW(meta.read_data(false), nlohmann::json::exception);
    }
}

TEST(Base64, EncodesAndDecodesStrictly) {
    struct Row {
        std::string bytes;
        std::string text;
    };
    // Zero to four input bytes give two, one, none and two padding characters; the last row adds a
    // zero byte and high bytes.
    const Row rows[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {std::string("\xff\x00\xfe", 3), "/wD+"}};
    for (const auto& row : rows) {
        EXPECT_EQ(base64_encode(row.bytes), row.text);
        EXPECT_EQ(base64_decode(row.text), row.bytes);
    }
    // Each text breaks the strict form: short or missing padding, too much or misplaced padding, a
    // space, or non-zero unused bits.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v=", "Zm 9v", "Zh==", "=Zm9", "Zm=v"}) {
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace zv
