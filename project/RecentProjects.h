// The list of recently opened or saved projects (at most four, newest first), kept as JSON text
// under "quorvant:recent-projects" in a persistent key-value store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Json.h"
#include "project/Package.h"

namespace quorvant {

inline constexpr const char* kRecentProjectsKey = "quorvant:recent-projects";
inline constexpr std::size_t kRecentProjectsLimit = 4;

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<std::string> get(const std::string& key) = 0;
    // False when the value could not be stored.
    virtual bool set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// The application's settings (QSettings).
std::unique_ptr<KeyValueStore> makeSettingsStore();

class RecentProjects {
public:
    explicit RecentProjects(KeyValueStore* store) : store_(store) {}

    // Records with string `path` and `name`; a missing or damaged list reads as empty.
    std::vector<Json> listRecent() const;
    void addRecent(const ProjectSummary& summary);
    void removeRecent(const std::string& path);
    void clearRecent();

private:
    bool write(const std::vector<Json>& records);

    KeyValueStore* store_;  // none: the list is always empty and writes count as done
};

}  // namespace quorvant
