// The real program started with an ftp:// link, as a browser or file manager
// starts it: it connects to the fixture server without the Site Manager,
// reaches the connected title, lists the folder the link names, and its
// command line no longer shows the link's password.
#include "tests/TempDir.h"
#include "tests/ftp/FtpServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string WaitForWindow(const std::string& pattern, int timeoutMs = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        std::string id = Shell("xdotool search --name '" + pattern + "' 2>/dev/null | head -1");
        if (!id.empty())
            return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

// Watches folders on the server's disk: a listing opens the folder it lists.
class OpenWatch {
public:
    OpenWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { close(m_fd); }
    int Add(const std::string& folder) { return inotify_add_watch(m_fd, folder.c_str(), IN_OPEN); }
    // Waits until the folder of watch `wd` was opened; notes the others seen.
    bool WaitForOpen(int wd, int timeoutMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_opened.count(wd)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            alignas(inotify_event) char buf[4096];
            ssize_t n = read(m_fd, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                if (e->len == 0) // the watched folder itself, not an entry in it
                    m_opened.insert(e->wd);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return true;
    }
    bool Opened(int wd) const { return m_opened.count(wd) != 0; }

private:
    int m_fd;
    std::set<int> m_opened;
};

class UrlProcessTest : public ::testing::Test {
protected:
    TempDir dir;
    pid_t pid = -1;
    std::unique_ptr<FtpServer> server;

    void SetUp() override {
        ASSERT_TRUE(getenv("PONDREL1")) << "PONDREL1 names the program under test";
        ASSERT_TRUE(getenv("DISPLAY")) << "needs an X display";
        server = std::make_unique<FtpServer>(ServerKind::Pyftpdlib);
        ASSERT_TRUE(server->ok()) << server->error();
        for (const char* d : {"pub/incoming", "pub/outgoing"})
            fs::create_directories(server->root() + "/" + d);
        std::ofstream(server->root() + "/pub/incoming/note.txt") << "hello";
        server->Share();
    }
    void TearDown() override {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void Launch(const std::string& link) { Launch(std::vector<std::string>{link}); }
    void Launch(const std::vector<std::string>& arguments) {
        const char* program = getenv("PONDREL1");
        std::vector<char*> argv = {const_cast<char*>(program)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("ORVANE_REGISTRY", (dir.path() + "/registry.db").c_str(), 1);
            setenv("HOME", dir.path().c_str(), 1);
            setenv("GSETTINGS_BACKEND", "memory", 1);
            execv(program, argv.data());
            _exit(127);
        }
    }
    std::string CommandLine() {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char& c : text)
            if (c == '\0')
                c = ' ';
        return text;
    }
};

TEST_F(UrlProcessTest, ALinkOnTheCommandLineConnectsToItsFolderWithoutTheSiteManager) {
    OpenWatch watch;
    int incoming = watch.Add(server->root() + "/pub/incoming");
    int outgoing = watch.Add(server->root() + "/pub/outgoing");
    ASSERT_GE(incoming, 0);
    ASSERT_GE(outgoing, 0);
    std::string port = std::to_string(server->port());
    Launch("ftp://orvaneftp:secret@127.0.0.1:" + port + "/pub/incoming");

    std::string main =
        WaitForWindow("^127\\.0\\.0\\.1 \\(orvaneftp\\) Halvard Tremoc, - Orvane  v1\\.0$");
    ASSERT_FALSE(main.empty()) << "the connected title did not appear";
    EXPECT_TRUE(watch.WaitForOpen(incoming, 10000)) << "the linked folder was not listed";
    EXPECT_FALSE(watch.Opened(outgoing));
    EXPECT_TRUE(Shell("xdotool search --name '^Site Manager$' 2>/dev/null").empty())
        << "the Site Manager opened";

    std::string shown = CommandLine();
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ftp://orvaneftp:******@127.0.0.1:" + port + "/pub/incoming"),
              std::string::npos)
        << shown;
}

// A link the program refuses still has its password hidden, even when the
// password holds a character that would end the server part of a link.
TEST_F(UrlProcessTest, ARefusedLinkKeepsNoReadablePasswordInTheCommandLine) {
    std::string port = std::to_string(server->port());
    for (std::string password : {"p#ss", "my/pw"}) {
        SCOPED_TRACE(password);
        Launch("ftp://orvaneftp:" + password + "@127.0.0.1:" + port + "/");
        // The window is up (the refusal's message or the Site Manager): the
        // command line has long been rewritten.
        ASSERT_FALSE(WaitForWindow("Orvane|Site Manager").empty());
        std::string shown = CommandLine();
        EXPECT_EQ(shown.find(password), std::string::npos) << shown;
        EXPECT_NE(shown.find("ftp://orvaneftp:" + std::string(password.size(), '*') +
                             "@127.0.0.1:" + port + "/"),
                  std::string::npos)
            << shown;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// A link that is not the first argument (after an option of the toolkit's,
// or a second link) is not opened, and its password is hidden all the same.
TEST_F(UrlProcessTest, APasswordInAnyArgumentIsHiddenFromTheCommandLine) {
    std::string port = std::to_string(server->port());
    const std::vector<std::vector<std::string>> cases = {
        {"--class=Orvane", "ftp://orvaneftp:Secret1@127.0.0.1:" + port + "/"},
        {"ftp://orvaneftp:Secret1@127.0.0.1:" + port + "/pub",
         "ftp://other:Secret2@127.0.0.1:" + port + "/"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        Launch(arguments);
        // The hiding is the program's first step: waited for in its command
        // line itself, not through its window.
        const std::string hidden = "ftp://orvaneftp:*******@127.0.0.1:" + port + "/";
        std::string shown;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((shown = CommandLine()).find(hidden) == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(shown.find(hidden), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Secret"), std::string::npos) << shown;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

} // namespace
