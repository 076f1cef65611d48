#include "address.h"
#include "ftpscript/OpenAddress.h"
#include "runner/CurlSession.h"
#include "runner/Settings.h"
#include "runner/Transcript.h"
#include "support/Rows.h"
#include "support/SecureServers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <random>

using namespace zul::runner;
using zul::ftpscript::Scheme;
using zul::test::columns;
using zul::test::fetch;

Q_DECLARE_METATYPE(Scheme)
Q_DECLARE_METATYPE(CURLoption)

// The partner of an open line, and the trust settings a partner gets.
class OpenAddressTest : public QObject {
    Q_OBJECT

private slots:
    void parses_data()
    {
        // error: "code: part of the message", or empty
        const auto row = columns<QString, QString, QString, Scheme, QString, int>("host", "port", "error", "scheme",
                                                                                  "wantHost", "wantPort");
        const auto ok = [&row](const char* tag, const char* host, const char* port, Scheme scheme, const char* wantHost,
                               int wantPort) { row(tag, host, port, "", scheme, wantHost, wantPort); };
        const auto bad = [&row](const char* tag, const char* host, const char* port, const char* error) {
            row(tag, host, port, error, Scheme::Ftp, "", 0);
        };
        ok("no scheme", "partner.example", "", Scheme::Ftp, "partner.example", 21);
        ok("no scheme, port", "10.1.1.5", "2121", Scheme::Ftp, "10.1.1.5", 2121);
        ok("ftp", "ftp://h", "", Scheme::Ftp, "h", 21);
        ok("ftpes", "ftpes://partner.example", "2121", Scheme::Ftpes, "partner.example", 2121);
        ok("ftpes default", "ftpes://h", "", Scheme::Ftpes, "h", 21);
        ok("ftps default", "ftps://h", "", Scheme::Ftps, "h", 990);
        ok("sftp default", "sftp://10.1.1.5", "", Scheme::Sftp, "10.1.1.5", 22);
        ok("capitals", "SFTP://H", "", Scheme::Sftp, "H", 22);
        ok("port in the URL", "sftp://h:2222", "", Scheme::Sftp, "h", 2222);
        ok("trailing slash", "ftps://h/", "", Scheme::Ftps, "h", 990);
        ok("IPv6 bracketed with port", "sftp://[::1]:2222", "", Scheme::Sftp, "::1", 2222);
        ok("IPv6 bare", "::1", "2121", Scheme::Ftp, "::1", 2121);
        ok("highest port", "h", "65535", Scheme::Ftp, "h", 65535);
        bad("unknown scheme", "http://h", "", "unknown-scheme: unknown scheme");
        bad("empty scheme", "://h", "", "unknown-scheme: ");
        bad("no host", "sftp://", "", "no-host: no partner host");
        bad("two ports", "sftp://h:22", "23", "bad-port: two ports");
        bad("port 0", "h", "0", "bad-port: bad port");
        bad("signed port", "h", "+21", "bad-port: bad port");
        bad("port too big", "sftp://h:65536", "", "bad-port: bad port");
        bad("empty URL port", "sftp://h:", "", "bad-port: no port");
        bad("user in the URL", "sftp://me@h", "", "credentials-in-address: user NAME PASSWORD");
        bad("password in the URL, port after it", "ftp://me:Pw-77x@127.0.0.1", "2121",
            "credentials-in-address: user NAME PASSWORD");
        bad("a path", "ftps://h/in", "", "bad-address: not a host");
        bad("open bracket", "sftp://[::1", "", "bad-address: no closing ]");
    }
    void parses()
    {
        const auto [host, port, error, scheme, wantHost, wantPort] =
            fetch<QString, QString, QString, Scheme, QString, int>("host", "port", "error", "scheme", "wantHost",
                                                                   "wantPort");
        const std::string p = port.toStdString();
        const auto r = zul::ftpscript::parseOpenAddress(host.toStdString(),
                                                        p.empty() ? std::nullopt : std::optional<std::string_view>(p));
        if (!error.isEmpty()) {
            QVERIFY(std::holds_alternative<zul::ftpscript::AddressError>(r));
            const auto& e = std::get<zul::ftpscript::AddressError>(r);
            QCOMPARE(QString::fromStdString(e.code), error.section(": ", 0, 0));
            QVERIFY2(e.message.find(error.section(": ", 1).toStdString()) != std::string::npos, e.message.c_str());
            QVERIFY(e.message.find("Pw-77x") == std::string::npos);
            return;
        }
        QVERIFY(std::holds_alternative<zul::ftpscript::OpenAddress>(r));
        const auto& a = std::get<zul::ftpscript::OpenAddress>(r);
        QCOMPARE(a.scheme, scheme);
        QCOMPARE(QString::fromStdString(a.host), wantHost);
        QCOMPARE(a.port, wantPort);
    }

    // The reachability library and the script language read a partner text alike: same refusal or host and port.
    void agreesWithPing32()
    {
        const std::vector<std::string> blanks{"", " ", "\t", "  ", "\r", "\n", "\r\n", " \t"};
        const std::vector<std::string> schemes{"",        "",    "ftp://", "FTPES://", "ftps://", "sftp://",
                                               "http://", "://", "sftp:/", "sftp//",   "Sftp://"};
        std::vector<std::string> hosts;
        for (const QByteArray& h :
             QByteArray("h|partner.example|10.1.1.5|::1|[::1]|[fe80::1%eth0]|[|[]|[::1|a@b|x/y||-|_h|h?|"
                        "h#|\xe9t\xe9|a]b|a:b|[a]b|[a]]|h.invalid")
                 .split('|'))
            hosts.push_back(h.toStdString());
        hosts.insert(hosts.end(), {std::string(253, 'a'), std::string(254, 'a')});
        const std::vector<std::string> suffixes{"",       "",     "/",      "//",      ":",  ":21",  ":0", ":65535",
                                                ":65536", ":021", ":00021", ":000021", ":x", ":2 1", "/in"};
        const std::vector<std::string> ports{"",    "",      "21",     "0", "2121",  "65535", "65536",
                                             "+21", "00021", "000021", "x", "21 22", "2\t1",  "sftp://h"};
        const std::string junk = ":/[]@%.aZ09 \t#?\x01\x7f\x80\xff-_";
        std::mt19937 random(23);
        const auto pick = [&](const std::vector<std::string>& v) { return v[random() % v.size()]; };
        for (int i = 0; i < 40000; ++i) {
            std::string text = pick(blanks) + pick(schemes) + pick(hosts) + pick(suffixes);
            if (const std::string port = pick(ports); !port.empty())
                text += (random() % 4 ? " " : "\t") + port;
            text += pick(blanks);
            // Junk: a few characters put in, taken out or replaced anywhere.
            for (int edits = int(random() % 4) - 1; edits > 0; --edits) {
                const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
                const char c = junk[random() % junk.size()];
                if (const auto how = random() % 3; how == 0)
                    text.insert(at, 1, c);
                else if (at < text.size())
                    how == 1 ? void(text.erase(at, 1)) : void(text[at] = c);
            }
            char host[PING32_HOST_MAX + 1] = {};
            unsigned port = 0;
            const bool pinged = ping32_parse_address(text.c_str(), host, &port) == 0;
            const auto read = zul::ftpscript::parsePartnerText(text);
            const auto* a = std::get_if<zul::ftpscript::OpenAddress>(&read);
            const QByteArray shown = QByteArray::fromStdString(text).toPercentEncoding(" :/[]@.");
            QVERIFY2(pinged == (a != nullptr), shown.constData());
            if (a) {
                QCOMPARE(QByteArray(host), QByteArray::fromStdString(a->host));
                QCOMPARE(int(port), a->port);
            }
        }
    }

    // A security option that libcurl refuses ends the login before any connection, naming option and setting.
    void refusedSecurityOptionFailsClosed_data()
    {
        const auto row =
            columns<Scheme, QByteArray, bool, CURLoption, QString>("scheme", "conf", "password", "refused", "named");
        row("pinned key not built in", Scheme::Ftpes, "PINNED_KEY = sha256//AAAA\n", true, CURLOPT_PINNEDPUBLICKEY,
            "CURLOPT_PINNEDPUBLICKEY for PINNED_KEY");
        row("CA file", Scheme::Ftps, "CA_FILE = /nowhere/ca.pem\n", true, CURLOPT_CAINFO, "CURLOPT_CAINFO for CA_FILE");
        row("TLS version", Scheme::Ftpes, "", true, CURLOPT_SSLVERSION, "CURLOPT_SSLVERSION for TLS_MAX");
        row("certificate check", Scheme::Ftps, "", true, CURLOPT_SSL_VERIFYHOST,
            "CURLOPT_SSL_VERIFYHOST for the certificate check");
        row("known hosts", Scheme::Sftp, "", true, CURLOPT_SSH_KNOWNHOSTS, "CURLOPT_SSH_KNOWNHOSTS for KNOWN_HOSTS");
        row("SSH key", Scheme::Sftp, "", false, CURLOPT_SSH_PRIVATE_KEYFILE, "CURLOPT_SSH_PRIVATE_KEYFILE for SSH_KEY");
    }
    void refusedSecurityOptionFailsClosed()
    {
        const auto [scheme, conf, password, refused, named] =
            fetch<Scheme, QByteArray, bool, CURLoption, QString>("scheme", "conf", "password", "refused", "named");
        QTemporaryDir home;
        qputenv("HOME", home.path().toLocal8Bit());
        QFile key(home.filePath("id_ed25519"));
        QVERIFY(key.open(QIODevice::WriteOnly));
        const Settings settings = Settings::fromConfig(
            ConfigFile::parse(conf.toStdString() + "SSH_KEY = " + key.fileName().toStdString() + "\n"));
        securityOptionRefusal() = [refused = refused](CURLoption o) {
            return o == refused ? CURLE_NOT_BUILT_IN : CURLE_OK;
        };
        Transcript transcript;
        ProgressBar progress(false);
        const auto session = makeSession(scheme, transcript, progress, settings, [] { return false; });
        session->open("127.0.0.1", zul::test::freePort());
        session->setLogin("zul", password ? "Secret-pw1" : "");
        const Outcome o = session->login();
        securityOptionRefusal() = nullptr;
        QCOMPARE(int(o.failure), int(Failure::Untrusted));
        QVERIFY2(QString::fromStdString(o.message).contains(named), o.message.c_str());
        QVERIFY2(o.message.find("nothing was sent") != std::string::npos, o.message.c_str());
        // The refusal stays with the handle; a new session without it gets as far as the closed port.
        QCOMPARE(int(session->login().failure), int(Failure::Untrusted));
        const auto taken = makeSession(scheme, transcript, progress, settings, [] { return false; });
        taken->open("127.0.0.1", zul::test::freePort());
        taken->setLogin("zul", password ? "Secret-pw1" : "");
        QCOMPARE(int(taken->login().failure), int(Failure::Unreachable));
    }

    // SSH_KEY: the named key, else id_ed25519, else id_rsa when only that one exists.
    void trustSettings_data()
    {
        // keys: those in ~/.ssh
        const auto row = columns<QByteArray, QString, QString, QString, QString, QStringList, QString>(
            "conf", "host", "caFile", "knownHosts", "tlsMax", "keys", "sshKey");
        const char* known = "HOME/.ssh/known_hosts";
        row("defaults", "", "", "", known, "1.3", {}, "id_ed25519");
        row("global keys, home expanded", "CA_FILE = ~/ca.pem\nKNOWN_HOSTS = /etc/zul/known\nTLS_MAX = 1.2\n", "h",
            "HOME/ca.pem", "/etc/zul/known", "1.2", {"id_ed25519", "id_rsa"}, "id_ed25519");
        row("the partner's section wins", "CA_FILE = /a.pem\n[Partner.Example]\nCA_FILE = /b.pem\n", "partner.example",
            "/b.pem", known, "1.3", {"id_rsa"}, "id_rsa");
        row("another partner's section does not apply",
            "SSH_KEY = ~/.ssh/mine\nCA_FILE = /a.pem\n[other]\nCA_FILE = /b.pem\n", "partner.example", "/a.pem", known,
            "1.3", {"id_rsa"}, "mine");
        row("an unknown TLS_MAX is the default", "TLS_MAX = 1.0\n", "", "", known, "1.3", {}, "id_ed25519");
    }
    void trustSettings()
    {
        const auto [conf, host, caFile, knownHosts, tlsMax, keys, sshKey] =
            fetch<QByteArray, QString, QString, QString, QString, QStringList, QString>(
                "conf", "host", "caFile", "knownHosts", "tlsMax", "keys", "sshKey");
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(".ssh"));
        for (const auto& key : keys)
            QVERIFY(QFile(home.path() + "/.ssh/" + key).open(QIODevice::WriteOnly));
        qputenv("HOME", home.path().toLocal8Bit());
        const Settings global = Settings::fromConfig(ConfigFile::parse(conf.toStdString()));
        const Settings s = global.forPartner(host.toStdString());
        QCOMPARE(QString::fromStdString(s.caFile), QString(caFile).replace("HOME", home.path()));
        QCOMPARE(QString::fromStdString(s.knownHosts), QString(knownHosts).replace("HOME", home.path()));
        QCOMPARE(QString::fromStdString(s.tlsMax), tlsMax);
        QCOMPARE(QString::fromStdString(s.sshKey), home.path() + "/.ssh/" + sshKey);
    }
};

QTEST_GUILESS_MAIN(OpenAddressTest)
#include "tst_openaddress.moc"
