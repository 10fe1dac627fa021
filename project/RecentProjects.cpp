/*
 * Keeps the recent list as one JSON text in a key-value store, backed here by QSettings. Adding
 * and removing both read the list through listRecent, change it and write it back whole, so
 * records that listRecent rejects disappear at the next change. No copy is held in memory between
 * calls.
 */
#include "project/RecentProjects.h"

#include <QSettings>

#include "project/Settings.h"

namespace quorvant {

namespace {

class SettingsStore : public KeyValueStore {
public:
    std::optional<std::string> get(const std::string& key) override {
        const QVariant v = settings_.value(QString::fromStdString(key));
        // An invalid variant means the key is absent, which stays distinct from a stored empty
        // string.
        if (!v.isValid()) return std::nullopt;
        return v.toString().toStdString();
    }
    bool set(const std::string& key, const std::string& value) override {
        settings_.setValue(QString::fromStdString(key), QString::fromStdString(value));
        // setValue may only cache the value; sync pushes it to storage, so that status can report
        // a failed write.
        settings_.sync();
        return settings_.status() == QSettings::NoError;
    }
    void remove(const std::string& key) override {
        settings_.remove(QString::fromStdString(key));
        settings_.sync();
    }

private:
    QSettings settings_{kSettingsOrganization, kSettingsApplication};
};

}  // namespace

std::unique_ptr<KeyValueStore> makeSettingsStore() { return std::make_unique<SettingsStore>(); }

std::vector<Json> RecentProjects::listRecent() const {
    std::vector<Json> out;
    if (!store_) return out;
    const auto text = store_->get(kRecentProjectsKey);
    if (!text) return out;
    const auto parsed = parseJsonText(*text);
    if (!parsed || !parsed->is_array()) return out;
    for (const Json& record : *parsed) {
        // The limit counts accepted records, so a damaged one does not use up a place.
        if (out.size() == kRecentProjectsLimit) break;
        if (record.is_object() && record.contains("path") && record["path"].is_string() && record.contains("name") &&
            record["name"].is_string()) {
            out.push_back(record);
        }
    }
    return out;
}

bool RecentProjects::write(const std::vector<Json>& records) {
    if (!store_) return true;
    return store_->set(kRecentProjectsKey, Json(records).dump());
}

void RecentProjects::addRecent(const ProjectSummary& summary) {
    std::vector<Json> records = listRecent();
    // Dropping the old entry first moves a known project to the front instead of listing it twice:
    // adding C to A, B, C, D gives C, A, B, D. The lookup relies on listRecent having checked that
    // each record has a path.
    std::erase_if(records, [&](const Json& r) { return r["path"] == summary.path; });
    Json entry = summary.toJson();
    entry["lastOpenedAt"] = isoTimestampNow();
    records.insert(records.begin(), std::move(entry));
    if (records.size() > kRecentProjectsLimit) records.resize(kRecentProjectsLimit);
    // A missing store also counts as success, so the retry below runs only after a real store
    // refused the text.
    if (write(records)) return;
    // The store may not hold the thumbnails: keep the list without them.
    for (Json& r : records) r["thumbnailDataUrl"] = nullptr;
    (void)write(records);
}

void RecentProjects::removeRecent(const std::string& path) {
    std::vector<Json> records = listRecent();
    std::erase_if(records, [&](const Json& r) { return r["path"] == path; });
    (void)write(records);
}

void RecentProjects::clearRecent() {
    if (store_) store_->remove(kRecentProjectsKey);
}

}  // namespace quorvant
