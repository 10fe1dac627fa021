// Scripted dialogs and an in-memory key-value store for flow tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "project/Dialogs.h"
#include "project/RecentProjects.h"

namespace quorvant::test {

class ScriptedDialogs : public Dialogs {
public:
    std::deque<std::optional<std::string>> answers;  // next dialog results; empty means cancel
    std::deque<SaveChoice> saveChoices;              // next answers to "Save changes?"; empty means cancel
    bool replace = true;                             // the answer to "replace the existing file?"
    // "open:<defaultPath>", "save:<defaultPath>", "replace:<path>" or "save-changes:<name>"
    std::vector<std::string> asked;
    std::vector<std::string> alerts;
    std::vector<std::string> alertDetails;
    // Runs while a question is up, as events handled during a modal dialog would.
    std::function<void()> whileAsking;

    std::optional<std::string> openFile(const std::vector<FileFilter>&, const std::optional<std::string>& defaultPath) override {
        asked.push_back("open:" + defaultPath.value_or(""));
        if (whileAsking) whileAsking();
        return next();
    }
    std::optional<std::string> saveFile(const std::string& defaultPath, const std::vector<FileFilter>&) override {
        asked.push_back("save:" + defaultPath);
        return next();
    }
    bool confirmReplace(const std::string& path) override {
        asked.push_back("replace:" + path);
        return replace;
    }
    SaveChoice askSaveChanges(const std::string& name) override {
        asked.push_back("save-changes:" + name);
        if (whileAsking) whileAsking();
        if (saveChoices.empty()) return SaveChoice::Cancel;
        const SaveChoice choice = saveChoices.front();
        saveChoices.pop_front();
        return choice;
    }
    void alert(const std::string& message, const std::string& detail = {}) override {
        alerts.push_back(message);
        alertDetails.push_back(detail);
    }

private:
    std::optional<std::string> next() {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Refuses values longer than `quota` characters, like a full browser storage.
class MemoryStore : public KeyValueStore {
public:
    std::map<std::string, std::string> values;
    std::size_t quota = SIZE_MAX;

    std::optional<std::string> get(const std::string& key) override {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool set(const std::string& key, const std::string& value) override {
        if (value.size() > quota) return false;
        values[key] = value;
        return true;
    }
    void remove(const std::string& key) override { values.erase(key); }
};

}  // namespace quorvant::test
