// ftp:// links as the desktop hands them over: the connection each form gives,
// and the links that must be refused whole.
#include "app/FtpUrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using ftpurl::FtpUrl;

namespace {

FtpUrl Parsed(const std::string& text) {
    FtpUrl url;
    std::string error;
    EXPECT_TRUE(ftpurl::Parse(text, &url, &error)) << text << ": " << error;
    return url;
}

// The reason given for a refused link; the link is left as it was.
std::string Refused(const std::string& text) {
    FtpUrl url;
    url.host = "untouched";
    std::string error;
    EXPECT_FALSE(ftpurl::Parse(text, &url, &error)) << text;
    EXPECT_EQ(url.host, "untouched") << text;
    EXPECT_FALSE(error.empty()) << text;
    return error;
}

TEST(FtpUrl, AHostAloneIsAnAnonymousLoginIntoTheLoginFolderOnPort21) {
    FtpUrl url = Parsed("ftp://ftp.example.org");
    EXPECT_EQ(url.host, "ftp.example.org");
    EXPECT_EQ(url.port, 21);
    EXPECT_EQ(url.user, "anonymous");
    EXPECT_EQ(url.password, ftpurl::kAnonymousPassword);
    EXPECT_EQ(url.path, ftpurl::kLoginFolder);
    EXPECT_EQ(Parsed("ftp://host/").path, ftpurl::kLoginFolder);
    EXPECT_EQ(Parsed("FTP://Host.Example/").host, "Host.Example");
    EXPECT_EQ(Parsed("ftp://host:").port, 21);
}

TEST(FtpUrl, AnFtpesLinkRequiresExplicitTlsAndAnFtpLinkDoesNot) {
    FtpUrl url = Parsed("ftpes://bob:pw@files.example.org:2121/pub");
    EXPECT_TRUE(url.requireTls);
    EXPECT_EQ(url.host, "files.example.org");
    EXPECT_EQ(url.port, 2121);
    EXPECT_EQ(url.user, "bob");
    EXPECT_EQ(url.path, "pub");
    EXPECT_TRUE(Parsed("FTPES://host/").requireTls);
    EXPECT_FALSE(Parsed("ftp://host/").requireTls);
}

// An sftp:// link leaves the user to ssh when it names none, and asks no
// password up front: keys and the agent come first.
TEST(FtpUrl, AnSftpLinkIsPort22WithSshsUserAndNoPasswordAskedUpFront) {
    struct Case {
        const char* link;
        int port;
        const char* user;
        const char* password;
        const char* path;
    } cases[] = {
        {"sftp://files.example.org", 22, "", "", "."},
        {"SFTP://bob@files.example.org:2222/srv/x/", 2222, "bob", "", "srv/x"},
        {"sftp://bob:pw@files.example.org/%2Fetc", 22, "bob", "pw", "/etc"},
        {"sftp://anonymous@h/", 22, "anonymous", "", "."},
    };
    for (const Case& c : cases) {
        FtpUrl url = Parsed(c.link);
        EXPECT_TRUE(url.sftp) << c.link;
        EXPECT_FALSE(url.requireTls) << c.link;
        EXPECT_FALSE(url.askPassword) << c.link;
        EXPECT_EQ(url.port, c.port) << c.link;
        EXPECT_EQ(url.user, c.user) << c.link;
        EXPECT_EQ(url.password, c.password) << c.link;
        EXPECT_EQ(url.path, c.path) << c.link;
    }
    EXPECT_FALSE(Parsed("ftp://host/").sftp);
    EXPECT_NE(Refused("sftp://bob\r\n@host/").size(), 0u);
}

TEST(FtpUrl, UserPasswordPortAndPathAreTakenApart) {
    FtpUrl url = Parsed("ftp://bob:s3cret@files.example.org:2121/pub/linux/");
    EXPECT_EQ(url.host, "files.example.org");
    EXPECT_EQ(url.port, 2121);
    EXPECT_EQ(url.user, "bob");
    EXPECT_EQ(url.password, "s3cret");
    EXPECT_EQ(url.path, "pub/linux");

    // "anonymous" and "ftp" keep the conventional password; a named user
    // without a password in the link gets none, not the
    // anonymous one: it is asked for. An empty one in the link is meant.
    EXPECT_EQ(Parsed("ftp://bob@host/").password, "");
    EXPECT_TRUE(Parsed("ftp://bob@host/").askPassword);
    EXPECT_EQ(Parsed("ftp://bob:@host/").password, "");
    EXPECT_FALSE(Parsed("ftp://bob:@host/").askPassword);
    EXPECT_FALSE(Parsed("ftp://host/").askPassword);
    EXPECT_FALSE(url.askPassword);
    EXPECT_EQ(Parsed("ftp://Anonymous@host/").password, ftpurl::kAnonymousPassword);
    EXPECT_FALSE(Parsed("ftp://Anonymous@host/").askPassword);
    EXPECT_EQ(Parsed("ftp://ftp@host/").password, ftpurl::kAnonymousPassword);
    // The last @ ends the user part: a password may hold an unescaped @.
    url = Parsed("ftp://bob:p@ss@host/");
    EXPECT_EQ(url.password, "p@ss");
    EXPECT_EQ(url.host, "host");
}

TEST(FtpUrl, PercentEscapesAreDecodedInEveryPart) {
    FtpUrl url = Parsed("ftp://b%6Fb%40work:p%3Aw%2Fd%25@host/My%20Files/%C3%A9t%C3%A9");
    EXPECT_EQ(url.user, "bob@work");
    EXPECT_EQ(url.password, "p:w/d%");
    EXPECT_EQ(url.path, "My Files/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(Parsed("ftp://h%6Fst/").host, "host");
    // A name that is not UTF-8 stays the bytes it is.
    EXPECT_EQ(Parsed("ftp://host/%FF%FE").path, "\xFF\xFE");
}

TEST(FtpUrl, TheFolderIsTakenFromTheLoginFolderUnlessAnEscapedSlashStartsIt) {
    struct Case {
        const char* link;
        const char* path;
    };
    const Case cases[] = {
        // From the login folder, "." and ".." resolved; ".." may lead above it.
        {"ftp://host/sub", "sub"},
        {"ftp://host/a/./b/../c//d/", "a/c/d"},
        {"ftp://host/a/..", "."},
        {"ftp://host/../../etc", "../../etc"},
        {"ftp://host/%2e%2e/%2E%2E/x", "../../x"},
        // "%2F" at the start, or an empty first step: from the root, which
        // nothing climbs above.
        {"ftp://host/%2Fetc", "/etc"},
        {"ftp://host/%2fetc/x/", "/etc/x"},
        {"ftp://host//pub", "/pub"},
        {"ftp://host/%2F", "/"},
        {"ftp://host/%2F../../etc", "/etc"},
        // Query, fragment and the old transfer-type mark name no folder.
        {"ftp://host/pub?x=1#top", "pub"},
        {"ftp://host/pub/file;type=i", "pub/file"},
        {"ftp://host#frag", "."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parsed(c.link).path, c.path) << c.link;
}

TEST(FtpUrl, AnIPv6AddressIsWrittenInBrackets) {
    FtpUrl url = Parsed("ftp://[::1]:2121/pub");
    EXPECT_EQ(url.host, "::1");
    EXPECT_EQ(url.port, 2121);
    EXPECT_EQ(url.path, "pub");
    EXPECT_EQ(Parsed("ftp://u:p@[2001:db8::7]/").host, "2001:db8::7");
    EXPECT_EQ(Parsed("ftp://[::ffff:127.0.0.1]").port, 21);

    Refused("ftp://::1/");
    Refused("ftp://2001:db8::7/");
    Refused("ftp://[::1/");
    Refused("ftp://[not-an-address]/");
    Refused("ftp://[::1]x/");
    Refused("ftp://[::1%25eth0]/");
}

TEST(FtpUrl, PortsOutsideOneTo65535AreRefused) {
    EXPECT_EQ(Parsed("ftp://host:1/").port, 1);
    EXPECT_EQ(Parsed("ftp://host:65535/").port, 65535);
    EXPECT_EQ(Parsed("ftp://host:00021/").port, 21);
    for (const char* bad :
         {"ftp://host:0/", "ftp://host:65536/", "ftp://host:99999999999/", "ftp://host:-1/",
          "ftp://host:21x/", "ftp://host:+21/", "ftp://host: 21/", "ftp://host:2121:21/"})
        Refused(bad);
}

TEST(FtpUrl, ALineBreakOrNulNeverGetsThrough) {
    // Escaped or raw, in any part: the control connection must not see them.
    for (const char* bad :
         {"ftp://host/pub%0D%0ADELE%20x", "ftp://host/a%0Ab", "ftp://host/a%00b",
          "ftp://bob%0D%0APASS@host/", "ftp://bob:pw%0A@host/", "ftp://bob:pw%00@host/",
          "ftp://ho%0Ast/", "ftp://host/tab%09here", "ftp://host/del%7F"})
        Refused(bad);
    Refused(std::string("ftp://host/a\r\nDELE b"));
    Refused(std::string("ftp://host/a\nb"));
    Refused(std::string("ftp://host/a\0b", 15));
}

TEST(FtpUrl, GarbageAndOtherSchemesAreRefusedWithAReason) {
    EXPECT_NE(Refused("ftps://host/").find("ftps://"), std::string::npos);
    EXPECT_NE(Refused("FTPS://host/").find("not supported"), std::string::npos);
    EXPECT_NE(Refused("ftps://host/").find("ftpes://"), std::string::npos);
    for (const char* bad : {"",
                            "host",
                            "/home/user/file.txt",
                            "http://example.org/",
                            "scp://host/",
                            "sftp://",
                            "sftp://host:0/",
                            "ftp:/host",
                            "ftp:host",
                            "ftp://",
                            "ftp:///pub",
                            "ftp://@host/",
                            "ftp://:pw@host/",
                            "ftp://ho st/",
                            "ftp://host%zz/",
                            "ftp://host/%",
                            "ftp://host/%4",
                            "ftp://host/%G0",
                            "ftp://bob%@host/",
                            "ftp://ho\\st/",
                            "ftp://ho`st/",
                            "ftp://a@b@/",
                            "ftp://host;rm/"})
        Refused(bad);
    Refused("ftp://" + std::string(300, 'a') + "/");
}

TEST(FtpUrl, RefusalsNeverQuoteTheLink) {
    // The reason is shown to the user; the link may hold a password.
    std::string error = Refused("ftp://bob:TopSecret@host:0/");
    EXPECT_EQ(error.find("TopSecret"), std::string::npos);
    error = Refused("ftp://bob:TopSecret@ho st/");
    EXPECT_EQ(error.find("TopSecret"), std::string::npos);
}

TEST(FtpUrl, HidePasswordBlanksOnlyThePasswordOfTheLink) {
    char link[] = "ftp://bob:s3cret@host:21/pub/a:b@c";
    ftpurl::HidePassword(link);
    EXPECT_STREQ(link, "ftp://bob:******@host:21/pub/a:b@c");
    char noPassword[] = "ftp://bob@host/x:y@z";
    ftpurl::HidePassword(noPassword);
    EXPECT_STREQ(noPassword, "ftp://bob@host/x:y@z");
    char other[] = "/home/a:b@c";
    ftpurl::HidePassword(other);
    EXPECT_STREQ(other, "/home/a:b@c");
    char atInPassword[] = "ftp://u:p@ss@h/";
    ftpurl::HidePassword(atInPassword);
    EXPECT_STREQ(atInPassword, "ftp://u:****@h/");
    ftpurl::HidePassword(nullptr);
}

TEST(FtpUrl, HidePasswordHidesWhatAnyReadingOfTheLinkTakesForThePassword) {
    struct Case {
        const char* link;
        const char* shown;
    };
    const Case cases[] = {
        // Unescaped "#", "/", "?" or "@" in the password: hidden whole, even
        // where the link is refused.
        {"ftp://user:p#ss@host/", "ftp://user:****@host/"},
        {"ftp://user:my/pw@host/", "ftp://user:*****@host/"},
        {"ftp://user:a?b@host/pub", "ftp://user:***@host/pub"},
        {"ftp://user:a@b#c@host", "ftp://user:*****@host"},
        // "@" and "/" in the password: the server part is the one after the
        // last "@", unless an earlier one is written as servers are.
        {"ftp://user:p@ss/word@host/", "ftp://user:*********@host/"},
        {"ftp://me:Tr0ub@dor/3@files.example.org/pub",
         "ftp://me:***********@files.example.org/pub"},
        // A user name with an unescaped "@": the password after its ":".
        {"ftp://bob@evil:pw@host/", "ftp://bob@evil:**@host/"},
        // A "[" in the user name opens no IPv6 address: the password after it is hidden.
        {"ftp://[admin]:pw@host/", "ftp://[admin]:**@host/"},
        {"ftp://a[1:pw@host/", "ftp://a[1:**@host/"},
        {"ftp://[::1]:pw@host/", "ftp://[:******@host/"},
        // A "/", "?" or "#" typed in the user name: the password after it is hidden.
        {"ftp://dom/user:pw@host/", "ftp://dom/user:**@host/"},
        {"ftp://us?er:pw@host/", "ftp://us?er:**@host/"},
        {"ftp://us#er:pw@host/", "ftp://us#er:**@host/"},
        // No password: a port, an IPv6 address, a ":" in the path.
        {"ftp://bob@host:21/x@y", "ftp://bob@host:21/x@y"},
        {"ftp://[::1]:21/x@y", "ftp://[::1]:21/x@y"},
        {"ftp://[fe80::1]/x:y@z", "ftp://[fe80::1]/x:y@z"},
        {"ftp://host:2121", "ftp://host:2121"},
    };
    for (const Case& c : cases) {
        std::string text = c.link;
        ftpurl::HidePassword(text.data());
        EXPECT_EQ(text, c.shown) << c.link;
    }
}

} // namespace
