// Mod directory preparation and directory links, on real directories.
// Permission refusals are produced with the immutable attribute, which stops
// even root from writing or changing a file's mode.
#include "sync/manager_functions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "external/junctions.h"
#include "sync/mod.h"
#include "support/sandbox.h"
#include "utils/para/channel.h"
#include "utils/para/connection_wrapper.h"
#include "utils/para/task_registry.h"
#include "sync/torrent_syncer.h"
#include "utils/paths.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// Sets the immutable attribute for the lifetime of the object.
class Immutable {
public:
    // ok_ records whether chattr exited with 0. It gates both the test skip and the undo in the
    // destructor. An immutable entry cannot be deleted, so the Sandbox could not clean up without
    // that undo.
    explicit Immutable(fs::path path) : path_(std::move(path)) {
        ok_ = test::run_command({"chattr", "+i", path_.string()}) == 0;
    }
    ~Immutable() {
        if (ok_) {
            test::run_command({"chattr", "-i", path_.string()});
        }
    }
    bool ok() const { return ok_; }

private:
    fs::path path_;
    bool ok_ = false;
};

// GTEST_SKIP returns from the test body, so the macro works only directly in a test, after the
// guard is built.
#define REQUIRE_IMMUTABLE(guard) \
    if (!(guard).ok()) GTEST_SKIP() << "chattr +i is not available here"

bool owner_writable(const fs::path& p) {
    return (fs::symlink_status(p).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// Only the write bits go; read and execute stay, so the entry can still be listed and read.
void make_read_only(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// The full expected message is repeated literally, so any change of wording in get_admin_error
// fails these tests.
std::string admin_text(const std::string& reason, const fs::path& path) {
    return "\nError: " + reason + ":\n" + path.string() +
           "\n\nPlease fix the file permissions before continuing.\n\n"
           "This may also happen if the file is open by another program.\n"
           "Make sure that Steam is NOT updating files right now. Otherwise, wait\n"
           "until Steam finishes updating files and retry.\n\n"
           "If not, running the launcher as Administrator may help (not recommended).\n\n"
           "If you reinstalled your system lately, [ref="
           "https://learn.microsoft.com/en-us/troubleshoot/windows-server/windows-security/"
           "how-to-take-ownership-of-file-or-folder"
           "][color=3572b0]you may need to fix files ownership.[/color][/ref]\n";
}

// Runs `f` and answers the AdminRequiredError text it throws (empty when
// it throws nothing).
template <typename F>
std::string admin_error_of(F&& f) {
    // Only AdminRequiredError is caught. Any other exception leaves the lambda and fails the test.
    try {
        f();
    } catch (const AdminRequiredError& e) {
        return e.what();
    }
    return {};
}

TEST(GetAdminError, ComposesTheWholeText) {
    EXPECT_EQ(get_admin_error("directory is not writable", "/games/mods/@ace"),
              admin_text("directory is not writable", "/games/mods/@ace"));
}

TEST(SetNodeReadWrite, AddsTheWriteBitAndIgnoresMissingEntries) {
    Sandbox box;
    auto file = box.write("mods/@a/addons/a.pbo", "x");
    make_read_only(file);
    make_read_only(file.parent_path());
    set_node_read_write(file);
    set_node_read_write(file.parent_path());
    EXPECT_TRUE(owner_writable(file));
    EXPECT_TRUE(owner_writable(file.parent_path()));
    // A path that does not exist is skipped without an error.
    EXPECT_NO_THROW(set_node_read_write(box / "missing/entry"));
}

TEST(SetNodeReadWrite, ARefusedChangeIsAnAdminError) {
    Sandbox box;
    auto file = box.write("@a/a.pbo", "x");
    // The write bits are removed first so that set_node_read_write has to change the mode. The
    // immutable attribute makes that change fail, and the reason is read_only with the file named.
    make_read_only(file);
    Immutable guard(file);
    REQUIRE_IMMUTABLE(guard);
    EXPECT_EQ(admin_error_of([&] { set_node_read_write(file); }),
              admin_text(admin_reason::read_only, file));
}

TEST(PrepareModDirectory, LeavesAUsableModPath) {
    struct Row {
        const char* name;
        std::function<void(const Sandbox&, const fs::path& mod)> setup;
        bool mod_exists_after;
    };
    // Every setup gets the mod path. A missing path, a broken link or a plain file leaves no mod
    // behind, while a real directory or a working link is kept. The mods parent exists after every
    // row.
    const Row rows[] = {
        {"missing parent is created", [](const Sandbox&, const fs::path&) {}, false},
        {"broken link is removed",
         [](const Sandbox& box, const fs::path& mod) {
             fs::create_directories(mod.parent_path());
             // box / "gone" is never created, so the link is broken from the start.
             external::create_symlink(mod, box / "gone");
         },
         false},
        {"plain file is deleted",
         [](const Sandbox& box, const fs::path&) { box.write("mods/@mod", "not a directory"); }, false},
        {"existing directory stays",
         [](const Sandbox& box, const fs::path&) { box.write("mods/@mod/addons/a.pbo", "a"); }, true},
        {"working link stays",
         [](const Sandbox& box, const fs::path& mod) {
             box.write("elsewhere/@mod/addons/a.pbo", "a");
             fs::create_directories(mod.parent_path());
             external::create_symlink(mod, box / "elsewhere/@mod");
         },
         true},
    };
    for (const auto& row : rows) {
        Sandbox box;
        const fs::path mod = box / "mods/@mod";
        row.setup(box, mod);
        prepare_mod_directory(mod);
        EXPECT_TRUE(fs::is_directory(box / "mods")) << row.name;
        // symlink_status counts a link itself as present, even when its target is missing.
        EXPECT_EQ(fs::exists(fs::symlink_status(mod)), row.mod_exists_after) << row.name;
    }
}

// The write fix follows the link into the target tree, and the link itself is left in place.
TEST(PrepareModDirectory, ChecksTheFilesBehindAWorkingLink) {
    Sandbox box;
    auto file = box.write("elsewhere/@mod/addons/a.pbo", "a");
    make_read_only(file);
    make_read_only(file.parent_path());
    fs::create_directories(box / "mods");
    external::create_symlink(box / "mods/@mod", box / "elsewhere/@mod");
    prepare_mod_directory(box / "mods/@mod");
    EXPECT_TRUE(owner_writable(file));
    EXPECT_TRUE(owner_writable(file.parent_path()));
    EXPECT_TRUE(external::islink(box / "mods/@mod"));
}

TEST(PrepareModDirectory, NamesTheFirstPathThatCannotBeWritten) {
    struct Row {
        const char* name;
        const char* immutable;  // relative to the sandbox
        bool read_only_first;
        const char* reason;
        bool mod_exists;
    };
    // The immutable entry is the path the message names. With read_only_first the write bits are
    // removed first, so the check tries to change the mode and fails with read_only. Without it
    // the bits are still set, so opening the file for writing fails with file_not_writable.
    const Row rows[] = {
        {"unwritable parent of a missing mod", "mods", false, admin_reason::directory_not_writable, false},
        {"file that cannot be opened for writing", "mods/@mod/addons/b.pbo", false,
         admin_reason::file_not_writable, true},
        {"read-only file whose mode cannot change", "mods/@mod/addons/b.pbo", true, admin_reason::read_only,
         true},
        {"subdirectory that cannot be written", "mods/@mod/addons", false, admin_reason::directory_not_writable,
         true},
    };
    for (const auto& row : rows) {
        Sandbox box;
        fs::create_directories(box / "mods");
        if (row.mod_exists) {
            box.write("mods/@mod/addons/b.pbo", "b");
        }
        const fs::path target = box / row.immutable;
        if (row.read_only_first) {
            make_read_only(target);
        }
        // box is declared before guard, so guard is destroyed first and clears the attribute
        // before the Sandbox removes its files. The same order holds in every test here.
        Immutable guard(target);
        REQUIRE_IMMUTABLE(guard);
        EXPECT_EQ(admin_error_of([&] { prepare_mod_directory(box / "mods/@mod"); }),
                  admin_text(row.reason, target))
            << row.name;
    }
}

TEST(PrepareModDirectory, WithoutTheCheckAnUnwritableModIsAccepted) {
    Sandbox box;
    auto file = box.write("mods/@mod/a.pbo", "a");
    Immutable guard(file);
    REQUIRE_IMMUTABLE(guard);
    // With false the write check is skipped, so the immutable file goes unnoticed; with true it
    // raises an admin error.
    EXPECT_NO_THROW(prepare_mod_directory(box / "mods/@mod", false));
    EXPECT_FALSE(admin_error_of([&] { prepare_mod_directory(box / "mods/@mod", true); }).empty());
}

struct Question {
    bool answer = false;
    int asked = 0;
    std::string title;
    std::string text;
    // The callback captures this, so the Question must outlive every call. It records the count,
    // title and text of each call and answers the preset answer.
    YesNoQuestion fn() {
        return [this](const std::string& t, const std::string& body) {
            ++asked;
            title = t;
            text = body;
            return answer;
        };
    }
};

TEST(SymlinkMod, ReplacesAMissingOrEmptyDirectoryWithoutAsking) {
    for (bool empty_dir_first : {false, true}) {
        Sandbox box;
        box.write("real/@mod/addons/a.pbo", "a");
        fs::create_directories(box / "mods");
        if (empty_dir_first) {
            fs::create_directories(box / "mods/@mod");
        }
        Question q;
        // Neither a missing path nor an empty directory calls the question. Reading a.pbo through
        // the link proves the link resolves to the real files.
        symlink_mod(box / "mods/@mod", box / "real/@mod", q.fn());
        EXPECT_EQ(q.asked, 0);
        EXPECT_TRUE(external::islink(box / "mods/@mod"));
        EXPECT_EQ(external::readlink(box / "mods/@mod"), box / "real/@mod");
        EXPECT_EQ(test::read_file(box / "mods/@mod/addons/a.pbo"), "a");
    }
}

TEST(SymlinkMod, AsksBeforeDeletingADirectoryWithContent) {
    for (bool answer : {false, true}) {
        Sandbox box;
        box.write("real/@mod/addons/a.pbo", "a");
        box.write("mods/@mod/old.pbo", "old");
        box.write("keep/precious.txt", "precious");
        // The link inside the mod directory points outside it, to check that deleting the
        // directory does not follow links.
        external::create_symlink(box / "mods/@mod/inner_link", box / "keep");
        Question q;
        q.answer = answer;
        symlink_mod(box / "mods/@mod", box / "real/@mod", q.fn());
        EXPECT_EQ(q.asked, 1);
        EXPECT_EQ(q.title, "Are you sure?");
        EXPECT_EQ(q.text,
                  "To perform this action, the following directory will first have to be completely deleted:\n" +
                      (box / "mods/@mod").string() + "\n\nAre you sure you want to continue?\n");
        // A no leaves old.pbo in place and creates no link; a yes deletes the directory and puts
        // the link there.
        EXPECT_EQ(external::islink(box / "mods/@mod"), answer);
        EXPECT_EQ(fs::exists(box / "mods/@mod/old.pbo"), !answer);
        // The link inside is removed as a link; what it points to stays.
        EXPECT_EQ(test::read_file(box / "keep/precious.txt"), "precious");
    }
}

TEST(SymlinkMod, AFailedDeletionIsAnAdminErrorWithItsOwnText) {
    Sandbox box;
    box.write("real/@mod/a.pbo", "a");
    box.write("mods/@mod/sub/stuck.pbo", "stuck");
    // The immutable file deep inside makes the recursive deletion fail after a yes. That failure
    // has its own message, which differs from admin_text.
    Immutable guard(box / "mods/@mod/sub/stuck.pbo");
    REQUIRE_IMMUTABLE(guard);
    Question q;
    q.answer = true;
    EXPECT_EQ(admin_error_of([&] { symlink_mod(box / "mods/@mod", box / "real/@mod", q.fn()); }),
              "\nAn error happened while deleting the directory:\n\n" + (box / "mods/@mod").string() +
                  "\n\nThis may be because the laucnher does not have the permissions required.\n"
                  "You need to delete it manually to proceed.\n");
}

TEST(SymlinkMod, ALinkWhoseFilesFailTheCheckIsRemovedAgain) {
    Sandbox box;
    auto file = box.write("real/@mod/a.pbo", "a");
    fs::create_directories(box / "mods");
    Immutable guard(file);
    REQUIRE_IMMUTABLE(guard);
    Question q;
    EXPECT_EQ(admin_error_of([&] { symlink_mod(box / "mods/@mod", box / "real/@mod", q.fn()); }),
              admin_text(admin_reason::file_not_writable, box / "mods/@mod/a.pbo"));
    // The failed check removes the link again, while the real file stays unchanged.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "mods/@mod")));
    EXPECT_EQ(test::read_file(file), "a");
}

// Runs a task function on an in-process pipe and answers its final message.
nlohmann::json run_task(const char* name, const nlohmann::json& args) {
    register_sync_tasks();
    const para::TaskFunction* task = para::find_task(name);
    if (task == nullptr) {
        ADD_FAILURE() << name << " is not registered";
        return {};
    }
    auto [parent, child] = para::make_channel_pair();
    // The child end of the pair is wrapped as the task's connection, and the parent end is read
    // below as the user interface would read it.
    para::ConnectionWrapper connection(name, para::MessageChannel(std::move(child)), true);
    (*task)(connection, args);
    para::MessageChannel ui(std::move(parent));
    nlohmann::json message;
    while (ui.receive_wait(message, 1.0) == para::MessageChannel::Status::message) {
        if (message.value("status", "") != "progress") {
            return message;
        }
    }
    return {};
}

TEST(SymlinkModTask, ResolvesWithTheRealLocationOrRejectsWithTheAdminText) {
    Sandbox box;
    box.write("real/@mod/a.pbo", "a");
    fs::create_directories(box / "mods");
    auto done = run_task("symlink_mod", {paths::to_utf8(box / "mods/@mod"), paths::to_utf8(box / "real/@mod")});
    EXPECT_EQ(done["status"], "resolve");
    EXPECT_EQ(done["data"]["real_location"], paths::to_utf8(box / "real/@mod"));
    EXPECT_TRUE(external::islink(box / "mods/@mod"));

    auto stuck = box.write("real/@other/b.pbo", "b");
    Immutable guard(stuck);
    REQUIRE_IMMUTABLE(guard);
    // @other's real file is immutable, so the task rejects, and msg holds the admin text for the
    // path through the link.
    auto failed = run_task("symlink_mod", {paths::to_utf8(box / "mods/@other"), paths::to_utf8(box / "real/@other")});
    EXPECT_EQ(failed["status"], "reject");
    EXPECT_EQ(failed["data"]["msg"], admin_text(admin_reason::file_not_writable, box / "mods/@other/b.pbo"));
}

TEST(PathCanBeAMod, RejectsPlacesThatWouldDamageTheDisk) {
    Sandbox box;
    const fs::path mods = box / "Games/Mods";
    fs::create_directories(mods);
    struct Row {
        fs::path path;
        bool accepted;
    };
    // The mods directory, any of its parents and the home directory are refused. A refused
    // directory is matched in any letter case, as the second row shows. The listed folder names
    // are refused as the last component in any case. A name that only contains a refused word,
    // such as "Steam Stuff", is accepted, and so is a folder inside the mods directory.
    const Row rows[] = {
        {mods, false},
        {box / "games/mods", false},  // the same place in another letter case
        {box / "Games", false},
        {box.path(), false},
        {"/", false},
        {paths::get_user_home_directory(), false},
        {box / "Games/SteamApps", false},
        {box / "x/STEAMAPPS", false},
        {box / "x/workshop", false},
        {box / "x/107410", false},
        {box / "x/Arma 3", false},
        {box / "x/Desktop", false},
        {box / "Games/Other", true},
        {box / "Games/Mods/@ace", true},
        {box / "Games/Steam Stuff", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(path_can_be_a_mod(row.path, mods), row.accepted) << row.path;
    }
}

// Only the two fields that place the mod on disk are set; all others keep their defaults.
Mod make_mod(const fs::path& parent, const std::string& folder) {
    Mod m;
    m.parent_location = parent;
    m.foldername = folder;
    return m;
}

TEST(PathAlreadyUsedForMod, FindsTheFirstModOwningThePath) {
    Sandbox box;
    fs::create_directories(box / "mods/@plain");
    box.write("workshop/450814997/addons/x.pbo", "x");
    // The link makes the workshop directory the real location of @linked, so paths inside it
    // belong to that mod.
    external::create_symlink(box / "mods/@linked", box / "workshop/450814997");
    const std::vector<Mod> mods = {make_mod(box / "mods", "@plain"), make_mod(box / "mods", "@linked"),
                                   make_mod(box / "mods", "@plain")};
    struct Row {
        fs::path path;
        std::optional<std::string> owner;
    };
    // A match needs whole path components ("@plainer" is not "@plain"). Matching ignores letter
    // case, resolves "..", and follows links to their targets. The mods and workshop directories
    // themselves belong to no mod.
    const Row rows[] = {
        {box / "mods/@plain", "@plain"},
        {box / "mods/@plain/addons/deep", "@plain"},
        {box / "MODS/@PLAIN/addons", "@plain"},
        {box / "mods/@plain/../@plain/x", "@plain"},
        {box / "workshop/450814997/addons", "@linked"},
        {box / "mods/@plainer", std::nullopt},
        {box / "mods", std::nullopt},
        {box / "workshop", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(path_already_used_for_mod(row.path, mods), row.owner) << row.path;
    }
}

}  // namespace
}  // namespace zv::sync
