// The agent channel wired to the editor window as the application wires it: commands posted over a
// real socket run on the window's document, ?wait=1 answers with the command's result, and the state
// that agents read follows the document.
#include <gtest/gtest.h>

#include <QTest>

#include <future>

#include "../HttpClient.h"
#include "../project/ZipEntries.h"
#include "../ui/WindowTest.h"
#include "core/SortedJson.h"
#include "host/McpCommands.h"
#include "mcp/AgentChannel.h"
#include "timeline/TimelineController.h"
#include "ui/HierarchyPanel.h"
#include "ui/TimelinePanel.h"

namespace quorvant::mcp {
namespace {

using test::httpBody;
using test::httpExchange;
using test::httpPost;

class AgentChannelTest : public test::WindowTest {
protected:
    std::vector<std::string> windowEvents;
    std::unique_ptr<AgentChannel> channel;

    void SetUp() override {
        host.mcpBridgePort = 0;  // a port of the system's choosing: test programs run side by side
        open();
        ExecutorEnvironment env;
        env.flows = &window->flows();
        env.files = &window->files();
        env.recent = &recent;
        env.windowEvent = [this](const std::string& event) {
            windowEvents.push_back(event);
            if (event == "quorv:timeline-next-key") Q_EMIT window->editorEvents().timelineNextKey();
        };
        channel = std::make_unique<AgentChannel>(doc, host, std::move(env));
        ASSERT_TRUE(channel->start());
    }
    void TearDown() override { channel.reset(); }

    // Runs the exchange on a thread of its own while this thread runs the editor's events.
    std::string call(const std::string& target, const std::string& body) {
        auto answer = std::async(std::launch::async, [this, target, body] { return httpPost(host.mcpBridgePort, target, body); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    15000));
        return answer.get();
    }
    std::string get(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(host.mcpBridgePort) +
                                    "\r\n\r\n";
        auto answer = std::async(std::launch::async, [this, request] { return httpExchange(host.mcpBridgePort, request); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    15000));
        return answer.get();
    }
};

// A waited command's answer without its revision, keys sorted.
std::string withoutRevision(const std::string& response) {
    auto answer = parseJsonText(httpBody(response));
    if (!answer || !answer->is_object()) return httpBody(response);
    answer->erase("revision");
    return sortedCompactJson(*answer);
}

TEST_F(AgentChannelTest, CommandsRunOnTheWindowsDocumentAndTheWindowShowsThem) {
    const std::string accepted = call("/command", R"({"commandType":"add_bone","name":"hip","x":12})");
    EXPECT_EQ(httpBody(accepted), R"({"accepted":true,"commandType":"add_bone","ok":true})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.skeleton.state().bones.size() == 1; }, 5000));
    EXPECT_EQ(doc.skeleton.state().bones[0].name, "hip");
    EXPECT_EQ(doc.editor.state().selectedBoneId, std::optional<BoneId>(0));
    // The hierarchy panel heard the store, as for a bone made with the mouse.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hierarchy()->boneRow(0) != nullptr; }, 2000));

    // Agents see the change in the state once it has settled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto state = parseJsonText(httpBody(get("/state")));
            return state && state->is_object() && state->value("boneCount", -1) == 1;
        },
        5000));
    const Json info = host::get_mcp_bridge_info(host);
    EXPECT_EQ(info["lastClientPath"], "/state");
    EXPECT_EQ(info["externalClientActive"], true);
}

TEST_F(AgentChannelTest, WaitingRequestsAnswerWithTheCommandsResultOrError) {
    struct Case {
        const char* body;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"commandType":"add_bone","name":"hip"})",
         R"({"bone":{"id":0,"length":50,"name":"hip","parentId":null,"rotation":0,"scaleX":1,"scaleY":1,"skinId":0,"worldRotation":0.0,"worldX":0.0,"worldY":0.0,"x":0,"y":0},"ok":true})"},
        {R"({"commandType":"set_fps","fps":240})", R"({"fps":120,"ok":true})"},
        {R"({"commandType":"rename_bone","boneName":"nobody","name":"x"})",
         R"x({"error":"Bone not found for rename_bone: no bone is named 'nobody'; the bones are: hip (id 0)","ok":false})x"},
        {R"({"commandType":"set_mdoe"})",
         R"x({"error":"Unknown MCP command: set_mdoe (the nearest are: set_mode, set_tool, set_fps, set_frame, redo, set_camera)","ok":false})x"},
        // A list is a batch; its entries must be commands.
        {R"([1,2])",
         R"({"error":"Batch entry 0 (no commandType) is not a command object; nothing in the batch was applied","ok":false})"},
    };
    std::int64_t revision = 0;
    for (const Case& c : cases) {
        const std::string response = call("/command?wait=1", c.body);
        EXPECT_EQ(response.substr(0, 17), "HTTP/1.1 200 OK\r\n") << c.body;
        Json answer = *parseJsonText(httpBody(response));
        // Each answer names the revision of the state the command left, never an older one.
        ASSERT_TRUE(answer["revision"].is_number_integer()) << c.body;
        EXPECT_GE(answer["revision"].get<std::int64_t>(), revision);
        revision = answer["revision"].get<std::int64_t>();
        answer.erase("revision");
        EXPECT_EQ(sortedCompactJson(answer), c.answer) << c.body;
    }
}

// A read after a waited command sees what the command did, at once: also for changes the snapshot
// pushes wait out (camera moves), and after commands that leave the fields as they were.
TEST_F(AgentChannelTest, AReadAfterAWaitedCommandSeesIt) {
    const auto stateAt = [&](std::int64_t since) {
        return *parseJsonText(httpBody(get("/state?since=" + std::to_string(since))));
    };
    const auto run = [&](const std::string& body) {
        return parseJsonText(httpBody(call("/command?wait=1", body)))->value("revision", std::int64_t{-1});
    };
    std::int64_t r = run(R"({"commandType":"add_bone","name":"hip"})");
    EXPECT_EQ(stateAt(r)["boneCount"], 1);
    r = run(R"({"commandType":"set_camera","x":40,"zoom":2})");
    const Json camera = stateAt(r)["camera"];
    EXPECT_EQ(camera["x"], 40);
    EXPECT_EQ(camera["zoom"], 2);
    EXPECT_GE(stateAt(r)["revision"].get<std::int64_t>(), r);
    // A user's edit is not yet pushed (the push waits for changes to settle); a reader that asks for
    // a newer revision than the stored one gets a snapshot made at once.
    doc.skeleton.updateBone(0, BonePatch{.x = 77.0});
    const Json fresh = stateAt(r + 1);
    EXPECT_EQ(fresh["bones"][0]["x"], 77);
    EXPECT_GT(fresh["revision"].get<std::int64_t>(), r);
}

// A command that fails leaves no trace: the state agents read keeps its revision, so a reader waiting
// for a newer one is not woken by an edit that was taken back.
TEST_F(AgentChannelTest, AFailedCommandOrBatchLeavesTheRevisionAsItWas) {
    const auto run = [&](const std::string& body) { return *parseJsonText(httpBody(call("/command?wait=1", body))); };
    const std::int64_t before = run(R"({"commandType":"add_bone","name":"hip"})")["revision"];
    const int pushes = channel->snapshots().pushes();
    // clang-format off
    const std::string failing[] = {
        R"({"commandType":"batch","commands":[{"commandType":"add_bone","name":"leg"},{"commandType":"set_camera","x":40},)"
        R"({"commandType":"rename_bone","boneName":"nobody","name":"x"}]})",
        R"({"commandType":"set_keyframe","boneName":"hip","frame":5000})",
    };
    // clang-format on
    for (const std::string& body : failing) {
        const Json answer = run(body);
        EXPECT_EQ(answer["ok"], false) << body;
        EXPECT_EQ(answer["revision"], before) << body;
    }
    QTest::qWait(kSnapshotDebounceMs * 2);
    EXPECT_EQ(channel->snapshots().pushes(), pushes) << "nothing was pushed after the failures";
    EXPECT_EQ(doc.skeleton.state().bones.size(), 1u);
    EXPECT_EQ(doc.camera.state().x, 0);
    EXPECT_EQ(parseJsonText(httpBody(get("/state")))->value("revision", std::int64_t{-1}), before);
}

TEST_F(AgentChannelTest, WaitingForAnExportDoesNotHoldUpOtherClients) {
    call("/command?wait=1", R"({"commandType":"add_bone","name":"hip"})");
    call("/command?wait=1", R"({"commandType":"set_keyframe","boneName":"hip","frame":0})");
    call("/command?wait=1", R"({"commandType":"set_keyframe","boneName":"hip","frame":20,"transform":{"rotation":90}})");
    const std::string out = dir.filePath("walk.zip").toStdString();
    const std::string body = R"({"commandType":"export_png_sequence","x":64,"y":64,"outputPath":")" + out + "\"}";
    auto exported = std::async(std::launch::async,
                               [this, body] { return httpPost(host.mcpBridgePort, "/command?wait=1", body); });
    // Meanwhile another client is served, and its command runs.
    const std::string health = get("/health");
    EXPECT_EQ(httpBody(health), "{\"ok\":true,\"port\":" + std::to_string(host.mcpBridgePort) + "}");
    EXPECT_EQ(withoutRevision(call("/command?wait=1", R"({"commandType":"set_frame","frame":7})")), R"({"frame":7,"ok":true})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return exported.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    EXPECT_EQ(withoutRevision(exported.get()), "{\"ok\":true,\"outputPath\":\"" + out + "\"}");
    QFile zip(QString::fromStdString(out));
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    EXPECT_EQ(test::zipEntries(zip.readAll()).size(), 23u);  // the folder, frames 0-20 and the description

    // One frame alone keeps its number.
    const std::string one = dir.filePath("one.zip").toStdString();
    const Json written = *parseJsonText(httpBody(
        call("/command?wait=1",
             R"({"commandType":"export_png_sequence","startFrame":5,"endFrame":5,"x":64,"y":64,"outputPath":")" + one + "\"}")));
    ASSERT_EQ(written["ok"], true) << written.dump();
    QFile oneZip(QString::fromStdString(one));
    ASSERT_TRUE(oneZip.open(QIODevice::ReadOnly));
    std::vector<std::string> names;
    for (const auto& e : test::zipEntries(oneZip.readAll())) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"frames/", "frames/frame_0005.png", "png-sequence.json"}));
}

TEST_F(AgentChannelTest, TimelineEventsReachTheWindowsTimeline) {
    call("/command?wait=1", R"({"commandType":"add_bone","name":"hip"})");
    call("/command?wait=1", R"({"commandType":"set_mode","mode":"animate"})");
    call("/command?wait=1", R"({"commandType":"set_keyframe","boneName":"hip","frame":12})");
    call("/command?wait=1", R"({"commandType":"set_frame","frame":0})");
    EXPECT_EQ(withoutRevision(call("/command?wait=1", R"({"commandType":"next_keyframe"})")),
              R"({"commandType":"next_keyframe","ok":true})");
    EXPECT_EQ(windowEvents, std::vector<std::string>{"quorv:timeline-next-key"});
    // The timeline stepped to the next key, as its own button does.
    EXPECT_EQ(doc.animation.state().frame, 12);
}

}  // namespace
}  // namespace quorvant::mcp
