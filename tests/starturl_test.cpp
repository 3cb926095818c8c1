// Started with an ftp:// link, the frame connects to that server at that
// folder without the Site Manager and stores nothing; a link it cannot open
// gets a message and the ordinary start.
#include "app/Pondrel1App.h"
#include "sites/SiteStore.h"
#include "tests/FrameFixture.h"
#include "tests/ftp/FtpServers.h"

#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

class StartUrlTest : public FrameTest {
protected:
    std::unique_ptr<FtpServer> server;
    std::string port;

    void SetUp() override {
        FrameTest::SetUp();
        server = std::make_unique<FtpServer>(ServerKind::Pyftpdlib);
        ASSERT_TRUE(server->ok()) << server->error();
        for (const char* d : {"pub/incoming", "docs", "My Files/inner"})
            fs::create_directories(server->root() + "/" + d);
        std::ofstream(server->root() + "/pub/incoming/note.txt") << "hello";
        std::ofstream(server->root() + "/docs/manual.txt") << "read me";
        server->Share();
        port = std::to_string(server->port());
    }
    void TearDown() override {
        frame->OnDisconnect();
        right()->WaitIdle(5000);
        FrameTest::TearDown();
    }

    void Start(const std::string& argument) {
        OpenStartArgument(*frame, argument);
        Pump(20);
        ASSERT_TRUE(right()->WaitIdle(20000));
        Pump(60);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& r : right()->Rows())
            names.push_back(r.name);
        return names;
    }
    std::string Log() { return status()->m_wndLog->GetValue().utf8_string(); }
};

TEST_F(StartUrlTest, ALinkWithUserPasswordPortAndFolderConnectsThereWithoutTheSiteManager) {
    std::string localBefore = left()->m_strCurrentDir;
    Start("ftp://orvaneftp:secret@127.0.0.1:" + port + "/pub/incoming/");
    EXPECT_TRUE(dialogs.empty()) << "no Site Manager: " << dialogs.front();
    EXPECT_TRUE(asked.empty());
    // A link connects over TLS where the server offers it; this one does not.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "Connecting to 127.0.0.1 as orvaneftp", "Connection successful ",
                              "Server does not offer TLS: connection not encrypted"}));
    EXPECT_EQ(frame->GetTitle(), "127.0.0.1 (orvaneftp) Halvard Tremoc, - Orvane  v1.0");
    EXPECT_EQ(frame->m_bConnected, 1);
    EXPECT_EQ(right()->m_strHost, "127.0.0.1");
    EXPECT_EQ(right()->m_nPort, server->port());
    EXPECT_EQ(right()->m_strUser, "orvaneftp");
    EXPECT_EQ(right()->m_strPassword, "secret");
    EXPECT_EQ(right()->m_strRemoteDir, "pub/incoming"); // from the login folder, here "/"
    EXPECT_EQ(right()->m_nMode, 1);
    EXPECT_EQ(right()->m_strCurrentPath, "/pub/incoming");
    EXPECT_EQ(Names(), std::vector<std::string>{"note.txt"});
    // A one-off connection: the local pane stays, nothing is stored, and the
    // password shows nowhere.
    EXPECT_EQ(left()->m_strCurrentDir, localBefore);
    EXPECT_TRUE(sites::ListSites().empty());
    EXPECT_EQ(Log().find("secret"), std::string::npos);
    EXPECT_EQ(frame->GetTitle().utf8_string().find("secret"), std::string::npos);

    // Reconnect repeats the link's connection.
    frame->OnReconnect();
    Pump(20);
    ASSERT_TRUE(right()->WaitIdle(20000));
    Pump(60);
    EXPECT_EQ(frame->m_bConnected, 1);
    EXPECT_EQ(right()->m_strCurrentPath, "/pub/incoming");
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(StartUrlTest, AnAnonymousLinkWithEscapesLogsInAsAnonymousAtTheDecodedFolder) {
    Start("ftp://127.0.0.1:" + port + "/My%20Files");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "Connecting to 127.0.0.1 as anonymous", "Connection successful ",
                              "Server does not offer TLS: connection not encrypted"}));
    EXPECT_EQ(frame->GetTitle(), "127.0.0.1 (anonymous) Halvard Tremoc, - Orvane  v1.0");
    EXPECT_EQ(right()->m_strCurrentPath, "/My Files");
    EXPECT_EQ(Names(), std::vector<std::string>{"inner"});
}

TEST_F(StartUrlTest, AUserWithoutAPasswordInTheLinkIsAskedForIt) {
    std::string typed = "secret";
    dialogAnswer = [&typed](wxDialog& d) {
        // Types into the password field and presses OK.
        for (wxWindow* child : d.GetChildren())
            if (auto* field = dynamic_cast<wxTextCtrl*>(child))
                field->SetValue(typed);
        d.TransferDataFromWindow();
        return wxID_OK;
    };
    Start("ftp://orvaneftp@127.0.0.1:" + port + "/docs");
    EXPECT_EQ(dialogs, std::vector<std::string>{"Orvane"});
    EXPECT_EQ(frame->m_bConnected, 1) << Log();
    EXPECT_EQ(right()->m_strPassword, "secret");
    EXPECT_EQ(right()->m_strCurrentPath, "/docs");
    EXPECT_EQ(Log().find("secret"), std::string::npos);
    frame->OnDisconnect();

    // Cancel is the ordinary start.
    dialogs.clear();
    dialogAnswer = nullptr;
    Start("ftp://orvaneftp@127.0.0.1:" + port + "/docs");
    EXPECT_EQ(dialogs, (std::vector<std::string>{"Orvane", "Site Manager"}));
    EXPECT_EQ(frame->m_bConnected, 0);
    std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connecting to 127.0.0.1 as orvaneftp"), 1)
        << Log();
}

TEST_F(StartUrlTest, AnIPv6AddressInBracketsReachesTheServer) {
    // The fixture listens on 127.0.0.1; its IPv4-mapped IPv6 address reaches
    // it over an IPv6 socket.
    Start("ftp://orvaneftp:secret@[::ffff:127.0.0.1]:" + port + "/docs");
    EXPECT_EQ(right()->m_strHost, "::ffff:127.0.0.1");
    EXPECT_EQ(frame->m_bConnected, 1) << Log();
    EXPECT_EQ(right()->m_strCurrentPath, "/docs");
    EXPECT_EQ(Names(), std::vector<std::string>{"manual.txt"});
}

TEST_F(StartUrlTest, AMalformedLinkGetsAMessageAndTheOrdinaryStart) {
    for (const std::string& bad : std::vector<std::string>{
             "ftp://orvaneftp:secret@127.0.0.1:0/", "ftp://127.0.0.1/a%0D%0ADELE%20x",
             "ftps://127.0.0.1:" + port + "/", "not a link", "http://example.org/"}) {
        asked.clear();
        dialogs.clear();
        Start(bad);
        ASSERT_EQ(asked.size(), 1u) << bad;
        EXPECT_EQ(asked[0].caption, "Orvane");
        EXPECT_NE(asked[0].text.find("cannot be opened"), std::string::npos) << asked[0].text;
        EXPECT_EQ(asked[0].text.find("secret"), std::string::npos) << asked[0].text;
        EXPECT_EQ(dialogs, std::vector<std::string>{"Site Manager"}) << bad;
        EXPECT_EQ(frame->m_bConnected, 0);
        EXPECT_EQ(Log().find("Connecting"), std::string::npos) << bad;
        if (bad.rfind("ftps", 0) == 0) {
            EXPECT_NE(asked[0].text.find("ftpes://"), std::string::npos);
        }
    }
}

TEST_F(StartUrlTest, WithoutAnArgumentTheSiteManagerOpensAsBefore) {
    Start("");
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(dialogs, std::vector<std::string>{"Site Manager"});
    EXPECT_EQ(frame->m_bConnected, 0);
}

// A server whose login folder is not its root: a link's path is taken from
// the login folder, "%2F" at its start takes it from the root, and a link
// without a path opens the login folder.
class StartUrlLoginFolderTest : public FrameTest {
protected:
    std::unique_ptr<FtpServer> server;
    std::string login, far;

    void SetUp() override {
        FrameTest::SetUp();
        server = std::make_unique<FtpServer>(ServerKind::Vsftpd, "home/vs");
        ASSERT_TRUE(server->ok()) << server->error();
        login = server->LoginFolder();
        far = server->root() + "/far";
        fs::create_directories(login + "/sub");
        fs::create_directories(far);
        std::ofstream(login + "/note.txt") << "in the login folder";
        std::ofstream(login + "/sub/inside.txt") << "in sub";
        std::ofstream(far + "/far.txt") << "from the root";
        server->Share();
    }
    void TearDown() override {
        frame->OnDisconnect();
        right()->WaitIdle(5000);
        FrameTest::TearDown();
    }
};

TEST_F(StartUrlLoginFolderTest, ALinksPathStartsAtTheLoginFolderUnlessAnEscapedSlashStartsIt) {
    std::string base = "ftp://orvaneftp:secret@127.0.0.1:" + std::to_string(server->port());
    struct Case {
        std::string path; // after the server part
        std::string opened;
        std::string shows;
    };
    const Case cases[] = {
        {"/sub", login + "/sub", "inside.txt"},
        {"", login, "note.txt"},
        {"/", login, "note.txt"},
        {"/../vs/./sub/", login + "/sub", "inside.txt"},
        {"/%2F" + far.substr(1), far, "far.txt"},
        {"/" + far, far, "far.txt"}, // an empty first step: from the root too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        status()->m_wndLog->Clear();
        OpenStartArgument(*frame, base + c.path);
        Pump(20);
        ASSERT_TRUE(right()->WaitIdle(20000));
        Pump(60);
        EXPECT_EQ(frame->m_bConnected, 1);
        EXPECT_EQ(right()->m_strCurrentPath, c.opened);
        bool shown = false;
        for (const auto& r : right()->Rows())
            shown = shown || r.name == c.shows;
        EXPECT_TRUE(shown);
        std::string log = status()->m_wndLog->GetValue().utf8_string();
        EXPECT_EQ(log.find("Fail to set Default Remote Directory"), std::string::npos) << log;
        frame->OnDisconnect();
        right()->WaitIdle(5000);
        Pump(20);
    }
}

} // namespace
