#include "ftpscript/OpenAddress.h"
#include "runner/Settings.h"

#include <QTemporaryDir>
#include <QTest>

using namespace zul::runner;
using zul::ftpscript::Scheme;

Q_DECLARE_METATYPE(Scheme)

// The partner of an open line, and the trust settings a partner gets.
class OpenAddressTest : public QObject {
    Q_OBJECT

private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("error"); // "code: part of the message", or empty
        QTest::addColumn<Scheme>("scheme");
        QTest::addColumn<QString>("wantHost");
        QTest::addColumn<int>("wantPort");
        QTest::newRow("no scheme") << "partner.example" << "" << "" << Scheme::Ftp << "partner.example" << 21;
        QTest::newRow("no scheme, port") << "10.1.1.5" << "2121" << "" << Scheme::Ftp << "10.1.1.5" << 2121;
        QTest::newRow("ftp") << "ftp://h" << "" << "" << Scheme::Ftp << "h" << 21;
        QTest::newRow("ftpes") << "ftpes://partner.example" << "2121" << "" << Scheme::Ftpes << "partner.example"
                               << 2121;
        QTest::newRow("ftpes default") << "ftpes://h" << "" << "" << Scheme::Ftpes << "h" << 21;
        QTest::newRow("ftps default") << "ftps://h" << "" << "" << Scheme::Ftps << "h" << 990;
        QTest::newRow("sftp default") << "sftp://10.1.1.5" << "" << "" << Scheme::Sftp << "10.1.1.5" << 22;
        QTest::newRow("capitals") << "SFTP://H" << "" << "" << Scheme::Sftp << "H" << 22;
        QTest::newRow("port in the URL") << "sftp://h:2222" << "" << "" << Scheme::Sftp << "h" << 2222;
        QTest::newRow("trailing slash") << "ftps://h/" << "" << "" << Scheme::Ftps << "h" << 990;
        QTest::newRow("IPv6 bracketed with port") << "sftp://[::1]:2222" << "" << "" << Scheme::Sftp << "::1" << 2222;
        QTest::newRow("IPv6 bare") << "::1" << "2121" << "" << Scheme::Ftp << "::1" << 2121;
        QTest::newRow("highest port") << "h" << "65535" << "" << Scheme::Ftp << "h" << 65535;
        QTest::newRow("unknown scheme") << "http://h" << "" << "unknown-scheme: unknown scheme" << Scheme::Ftp << ""
                                        << 0;
        QTest::newRow("empty scheme") << "://h" << "" << "unknown-scheme: " << Scheme::Ftp << "" << 0;
        QTest::newRow("no host") << "sftp://" << "" << "no-host: no partner host" << Scheme::Ftp << "" << 0;
        QTest::newRow("two ports") << "sftp://h:22" << "23" << "bad-port: two ports" << Scheme::Ftp << "" << 0;
        QTest::newRow("port 0") << "h" << "0" << "bad-port: bad port" << Scheme::Ftp << "" << 0;
        QTest::newRow("signed port") << "h" << "+21" << "bad-port: bad port" << Scheme::Ftp << "" << 0;
        QTest::newRow("port too big") << "sftp://h:65536" << "" << "bad-port: bad port" << Scheme::Ftp << "" << 0;
        QTest::newRow("empty URL port") << "sftp://h:" << "" << "bad-port: no port" << Scheme::Ftp << "" << 0;
        QTest::newRow("user in the URL") << "sftp://me@h"
                                         << ""
                                         << "credentials-in-address: user NAME PASSWORD" << Scheme::Ftp << "" << 0;
        QTest::newRow("password in the URL, port after it")
            << "ftp://me:Pw-77x@127.0.0.1"
            << "2121"
            << "credentials-in-address: user NAME PASSWORD" << Scheme::Ftp << "" << 0;
        QTest::newRow("a path") << "ftps://h/in" << "" << "bad-address: not a host" << Scheme::Ftp << "" << 0;
        QTest::newRow("open bracket") << "sftp://[::1" << "" << "bad-address: no closing ]" << Scheme::Ftp << "" << 0;
    }
    void parses()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, error);
        QFETCH(Scheme, scheme);
        QFETCH(QString, wantHost);
        QFETCH(int, wantPort);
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

    void trustSettings_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("knownHosts");
        QTest::addColumn<QString>("tlsMax");
        QTest::newRow("defaults") << QByteArray() << "" << "" << "HOME/.ssh/known_hosts" << "1.3";
        QTest::newRow("global keys, home expanded")
            << QByteArray("CA_FILE = ~/ca.pem\nKNOWN_HOSTS = /etc/zul/known\nTLS_MAX = 1.2\n") << "h" << "HOME/ca.pem"
            << "/etc/zul/known" << "1.2";
        QTest::newRow("the partner's section wins")
            << QByteArray("CA_FILE = /a.pem\n[Partner.Example]\nCA_FILE = /b.pem\n") << "partner.example" << "/b.pem"
            << "HOME/.ssh/known_hosts" << "1.3";
        QTest::newRow("another partner's section does not apply")
            << QByteArray("CA_FILE = /a.pem\n[other]\nCA_FILE = /b.pem\n") << "partner.example" << "/a.pem"
            << "HOME/.ssh/known_hosts" << "1.3";
        QTest::newRow("an unknown TLS_MAX is the default") << QByteArray("TLS_MAX = 1.0\n") << "" << ""
                                                           << "HOME/.ssh/known_hosts" << "1.3";
    }
    void trustSettings()
    {
        QFETCH(QByteArray, conf);
        QFETCH(QString, host);
        QFETCH(QString, caFile);
        QFETCH(QString, knownHosts);
        QFETCH(QString, tlsMax);
        QTemporaryDir home;
        qputenv("HOME", home.path().toLocal8Bit());
        const Settings global = Settings::fromConfig(ConfigFile::parse(conf.toStdString()));
        const Settings s = global.forPartner(host.toStdString());
        QCOMPARE(QString::fromStdString(s.caFile), QString(caFile).replace("HOME", home.path()));
        QCOMPARE(QString::fromStdString(s.knownHosts), QString(knownHosts).replace("HOME", home.path()));
        QCOMPARE(QString::fromStdString(s.tlsMax), tlsMax);
    }

    // SSH_KEY: the named key, else id_ed25519, else id_rsa when only that one exists.
    void sshKeyDefault_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QString>("key");
        QTest::newRow("none: ed25519 is named") << QStringList() << QByteArray() << "id_ed25519";
        QTest::newRow("both") << QStringList{"id_ed25519", "id_rsa"} << QByteArray() << "id_ed25519";
        QTest::newRow("rsa only") << QStringList{"id_rsa"} << QByteArray() << "id_rsa";
        QTest::newRow("named") << QStringList{"id_rsa"} << QByteArray("SSH_KEY = ~/.ssh/mine\n") << "mine";
    }
    void sshKeyDefault()
    {
        QFETCH(QStringList, present);
        QFETCH(QByteArray, conf);
        QFETCH(QString, key);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(".ssh"));
        for (const auto& f : present) {
            QFile file(home.path() + "/.ssh/" + f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        qputenv("HOME", home.path().toLocal8Bit());
        const Settings s = Settings::fromConfig(ConfigFile::parse(conf.toStdString()));
        QCOMPARE(QString::fromStdString(s.sshKey), home.path() + "/.ssh/" + key);
    }
};

QTEST_GUILESS_MAIN(OpenAddressTest)
#include "tst_openaddress.moc"
