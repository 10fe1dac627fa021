// The agent channel wired to the editor window as the application wires it: commands posted over a
// real socket run on the window's document, ?wait=1 answers with the command's result, and the state
// that agents read follows the document.
#include <gtest/gtest.h>

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "../ui/WindowTest.h"
#include "host/McpCommands.h"
#include "mcp/AgentChannel.h"
#include "timeline/TimelineController.h"
#include "ui/HierarchyPanel.h"
#include "ui/TimelinePanel.h"

namespace quorvant::mcp {
namespace {

// One HTTP exchange over a fresh connection; the whole response as it came.
std::string httpExchange(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return response;
}

std::string post(std::uint16_t port, const std::string& target, const std::string& body) {
    std::string request = "POST ";
    request += target;
    request += " HTTP/1.1\r\nHost: 127.0.0.1:";
    request += std::to_string(port);
    request += "\r\nContent-Type: application/json\r\nContent-Length: ";
    request += std::to_string(body.size());
    request += "\r\n\r\n";
    request += body;
    return httpExchange(port, request);
}

std::string bodyOf(const std::string& response) {
    const auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

class AgentChannelTest : public test::WindowTest {
protected:
    std::vector<std::string> windowEvents;
    std::unique_ptr<AgentChannel> channel;

    void SetUp() override {
        host.mcpBridgePort = host::probePort(49500, 100);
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
        auto answer = std::async(std::launch::async, [this, target, body] { return post(host.mcpBridgePort, target, body); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
        return answer.get();
    }
    std::string get(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(host.mcpBridgePort) + "\r\n\r\n";
        auto answer = std::async(std::launch::async, [this, request] { return httpExchange(host.mcpBridgePort, request); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
        return answer.get();
    }
};

TEST_F(AgentChannelTest, CommandsRunOnTheWindowsDocumentAndTheWindowShowsThem) {
    const std::string accepted = call("/command", R"({"commandType":"add_bone","name":"hip","x":12})");
    EXPECT_EQ(bodyOf(accepted), R"({"accepted":true,"commandType":"add_bone","ok":true})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.skeleton.state().bones.size() == 1; }, 5000));
    EXPECT_EQ(doc.skeleton.state().bones[0].name, "hip");
    EXPECT_EQ(doc.editor.state().selectedBoneId, std::optional<BoneId>(0));
    // The hierarchy panel heard the store, as for a bone made with the mouse.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hierarchy()->boneRow(0) != nullptr; }, 2000));

    // Agents see the change in the state once it has settled.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto state = parseJsonText(bodyOf(get("/state")));
        return state && state->is_object() && state->value("boneCount", -1) == 1;
    }, 5000));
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
         R"({"bone":{"_wrot":0,"_wx":0,"_wy":0,"id":0,"length":50,"name":"hip","parentId":null,"rotation":0,"scaleX":1,"scaleY":1,"skinId":0,"x":0,"y":0},"ok":true})"},
        {R"({"commandType":"set_fps","fps":240})", R"({"fps":120,"ok":true})"},
        {R"({"commandType":"rename_bone","boneName":"nobody","name":"x"})",
         R"({"error":"Bone not found for rename_bone","ok":false})"},
        {R"({"commandType":"teleport"})", R"({"error":"Unknown MCP command: teleport","ok":false})"},
        {R"([1,2])", R"({"error":"Unknown MCP command: unknown","ok":false})"},
    };
    for (const Case& c : cases) {
        const std::string response = call("/command?wait=1", c.body);
        EXPECT_EQ(response.substr(0, 17), "HTTP/1.1 200 OK\r\n") << c.body;
        EXPECT_EQ(bodyOf(response), c.answer) << c.body;
    }
}

TEST_F(AgentChannelTest, WaitingForAnExportDoesNotHoldUpOtherClients) {
    call("/command?wait=1", R"({"commandType":"add_bone","name":"hip"})");
    call("/command?wait=1", R"({"commandType":"set_keyframe","boneName":"hip","frame":0})");
    call("/command?wait=1", R"({"commandType":"set_keyframe","boneName":"hip","frame":20,"transform":{"rotation":90}})");
    const std::string out = dir.filePath("walk.zip").toStdString();
    const std::string body = R"({"commandType":"export_png_sequence","x":64,"y":64,"outputPath":")" + out + "\"}";
    auto exported = std::async(std::launch::async, [this, body] { return post(host.mcpBridgePort, "/command?wait=1", body); });
    // Meanwhile another client is served, and its command runs.
    const std::string health = get("/health");
    EXPECT_EQ(bodyOf(health), "{\"ok\":true,\"port\":" + std::to_string(host.mcpBridgePort) + "}");
    EXPECT_EQ(bodyOf(call("/command?wait=1", R"({"commandType":"set_frame","frame":7})")), R"({"frame":7,"ok":true})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return exported.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    EXPECT_EQ(bodyOf(exported.get()), "{\"ok\":true,\"outputPath\":\"" + out + "\"}");
    QFile zip(QString::fromStdString(out));
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    EXPECT_EQ(zip.read(2), "PK");
}

TEST_F(AgentChannelTest, TimelineEventsReachTheWindowsTimeline) {
    call("/command?wait=1", R"({"commandType":"add_bone","name":"hip"})");
    call("/command?wait=1", R"({"commandType":"set_mode","mode":"animate"})");
    call("/command?wait=1", R"({"commandType":"set_keyframe","boneName":"hip","frame":12})");
    call("/command?wait=1", R"({"commandType":"set_frame","frame":0})");
    EXPECT_EQ(bodyOf(call("/command?wait=1", R"({"commandType":"next_keyframe"})")),
              R"({"commandType":"next_keyframe","ok":true})");
    EXPECT_EQ(windowEvents, std::vector<std::string>{"quorv:timeline-next-key"});
    // The timeline stepped to the next key, as its own button does.
    EXPECT_EQ(doc.animation.state().frame, 12);
}

}  // namespace
}  // namespace quorvant::mcp
