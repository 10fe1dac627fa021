/*
 * Checks the recent-projects list, which is kept as JSON text under a single key of a key-value
 * store. Tests add summaries through RecentProjects and read them back with listRecent, using an
 * in-memory store whose raw values and size limit they can set directly. The last two tests use
 * the real settings store, whose contents outlive the object, so they remove what they write.
 */
#include <gtest/gtest.h>

#include "TestDoubles.h"
#include "project/RecentProjects.h"

#include <QDir>
#include <QSettings>

namespace quorvant {
namespace {

// The name is whatever follows the last slash. Without a slash, rfind returns npos, adding 1 wraps
// to 0, and the whole path becomes the name.
ProjectSummary summary(const std::string& path, std::optional<std::string> thumbnail = std::nullopt) {
    ProjectSummary s;
    s.path = path;
    s.name = path.substr(path.rfind('/') + 1);
    s.format = "package";
    s.thumbnailDataUrl = std::move(thumbnail);
    return s;
}

std::vector<std::string> paths(const RecentProjects& recent) {
    std::vector<std::string> out;
    for (const Json& r : recent.listRecent()) out.push_back(r["path"]);
    return out;
}

TEST(RecentProjects, NewestFirstAtMostFourWithoutDuplicates) {
    test::MemoryStore store;
    RecentProjects recent(&store);
    // Five additions against a limit of four push out the oldest, "/a.qvp".
    for (const char* p : {"/a.qvp", "/b.qvp", "/c.qvp", "/d.qvp", "/e.qvp"}) recent.addRecent(summary(p));
    EXPECT_EQ(paths(recent), (std::vector<std::string>{"/e.qvp", "/d.qvp", "/c.qvp", "/b.qvp"}));
    // Adding a known path moves it to the front instead of listing it twice: e, d, c, b becomes c,
    // e, d, b.
    recent.addRecent(summary("/c.qvp"));
    EXPECT_EQ(paths(recent), (std::vector<std::string>{"/c.qvp", "/e.qvp", "/d.qvp", "/b.qvp"}));
    const Json first = recent.listRecent().front();
    EXPECT_TRUE(first["lastOpenedAt"].is_string());
    EXPECT_EQ(first["format"], "package");
    recent.removeRecent("/e.qvp");
    EXPECT_EQ(paths(recent), (std::vector<std::string>{"/c.qvp", "/d.qvp", "/b.qvp"}));
    recent.clearRecent();
    // Clearing removes the key itself; an empty list left in the store would fail here.
    EXPECT_TRUE(store.values.empty());
}

TEST(RecentProjects, ThumbnailsAreDroppedWhenTheStoreIsFull) {
    test::MemoryStore store;
    // The limit applies to one stored value, and the whole list is one value. The 3000-character
    // thumbnail alone exceeds it, so the list is stored without thumbnails, and the small one goes
    // too.
    store.quota = 2000;
    RecentProjects recent(&store);
    recent.addRecent(summary("/small.qvp", "data:image/png;base64,AA=="));
    recent.addRecent(summary("/big.qvp", "data:image/png;base64," + std::string(3000, 'A')));
    const auto list = recent.listRecent();
    ASSERT_EQ(list.size(), 2u);
    for (const Json& r : list) EXPECT_TRUE(r["thumbnailDataUrl"].is_null());
}

TEST(RecentProjects, DamagedStoredListsReadAsEmptyOrLoseBadRecords) {
    test::MemoryStore store;
    RecentProjects recent(&store);
    store.values[kRecentProjectsKey] = "{not json";
    EXPECT_TRUE(recent.listRecent().empty());
    // The record with a numeric name and the bare 7 are dropped. The second record stays although
    // it has only a path and a name.
    store.values[kRecentProjectsKey] = R"([{"path":"/a.qvp","name":3},{"path":"/b.qvp","name":"b.qvp"},7])";
    EXPECT_EQ(paths(recent), (std::vector<std::string>{"/b.qvp"}));
    recent.addRecent(summary("/c.qvp"));  // replaces the damaged list
    EXPECT_EQ(paths(recent), (std::vector<std::string>{"/c.qvp", "/b.qvp"}));

    // A null store is allowed: adding does nothing and the list reads as empty.
    RecentProjects none(nullptr);
    none.addRecent(summary("/x.qvp"));
    EXPECT_TRUE(none.listRecent().empty());
}

TEST(RecentProjects, SettingsStorePersists) {
    auto store = makeSettingsStore();
    // Starts from an empty list, since entries left by an earlier run would break the exact
    // comparison below.
    RecentProjects(store.get()).clearRecent();
    RecentProjects(store.get()).addRecent(summary("/persist.qvp"));
    // A second store object must see what the first one wrote.
    auto again = makeSettingsStore();
    EXPECT_EQ(paths(RecentProjects(again.get())), (std::vector<std::string>{"/persist.qvp"}));
    RecentProjects(again.get()).clearRecent();
}

// However a test program is started, the settings it writes land in a folder of its own.
TEST(RecentProjects, TestProgramsNeverWriteTheUsersSettings) {
    const auto store = makeSettingsStore();
    ASSERT_TRUE(store->set("quorvant:probe", "x"));
    const QString file = QSettings("Quorvant", "Quorvant").fileName();
    // The probe is removed before the path is checked, so it is gone whatever the result.
    store->remove("quorvant:probe");
    EXPECT_TRUE(file.startsWith(QDir::tempPath() + "/quorvant-tests-")) << file.toStdString();
}

}  // namespace
}  // namespace quorvant
