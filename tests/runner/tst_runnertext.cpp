// Text that reaches the runner from outside (scripts, addresses, replies, netrc, settings); VelundZUL --check.
#include "address.h"
#include "ftpscript/OpenAddress.h"
#include "platform/Text.h"
#include "runner/Checksum.h"
#include "runner/CurlSession.h"
#include "runner/LocalFiles.h"
#include "runner/Masking.h"
#include "runner/Netrc.h"
#include "runner/SafeName.h"
#include "runner/Script.h"
#include "runner/Settings.h"
#include "runner/SftpSession.h"
#include "runner/Transcript.h"
#include "support/Files.h"
#include "support/Rows.h"
#include "support/SecureServers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace zul::runner;
using zul::ftpscript::Scheme;
using namespace zul::test;

Q_DECLARE_METATYPE(Scheme)
Q_DECLARE_METATYPE(CURLoption)

namespace {
const char* const kKey = "AAAAC3NzaC1lZDI1NTE5AAAAIGv3+Qmd5aCpM0T0gE0o7yA4l9X1JQOEsPqKk0B2fxMe";

// A name as "ssh-keygen -H" writes it: HMAC-SHA1 under the salt "0123456789abcdefghij".
const char* const kHashedNoPort = "|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|P3NuU2vwRAeUmJ41UlgmewUXwQs=";
const char* kConfig = "# global part\nretries = 5\nConnect_Timeout=10\r\nretry_budget = 45\nLIST_MAX_NAMES = 10\n"
                      "; a comment\nnot a setting\n[Mainframe.Example]\nRETRIES = 1\nCA_FILE = /etc/zul/ca.pem\n"
                      "[other]\nRETRIES = 9\n";

QStringList toList(const std::vector<std::string>& v)
{
    QStringList l;
    for (const auto& s : v)
        l << QString::fromStdString(s);
    return l;
}
} // namespace

class RunnerTextTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Every file under the folder with its size and time, to see that nothing changed.
    QStringList snapshot() const
    {
        QStringList out;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo fi(it.next());
            out << fi.filePath() + " " + QString::number(fi.size()) + " " +
                       QString::number(fi.lastModified().toMSecsSinceEpoch());
        }
        out.sort();
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(installBuilt("VelundZUL", m_dir.path()));
        QVERIFY(
            writeBytes(m_dir.filePath("good.zul"), "open 127.0.0.1\r\nuser zul pw\r\nget a.txt b.txt\r\nquit\r\n") &&
            writeBytes(m_dir.filePath("bad.zul"), "open h 99999\r\nuser a b\r\ngett x\r\nget\r\n") &&
            writeBytes(m_dir.filePath("warn.zul"), "open sftp://h\r\nuser a b\r\nascii\r\n") &&
            writeBytes(m_dir.filePath("reopen.zul"), "lcd /data/reopen\r\nopen h\r\nuser a b\r\nquit\r\n"));
    }

    void check_data()
    {
        // confMode 0: no VelundZUL.conf beside the program; out: with DIR/ for the folder, each line begins so
        const auto row = columns<QStringList, int, int, QStringList, QString>();
        const QStringList bad{"DIR/bad.zul:1: error: bad port '99999' (1 to 65535) [bad-port]",
                              "DIR/bad.zul:3: error: unknown command 'gett' [unknown-command]",
                              "DIR/bad.zul:4: error: wrong number of arguments for 'get' (1 or 2 expected, 0 given) "
                              "[arguments]"};
        row("clean", {"good.zul"}, 0, 0, {}, "");
        row("warnings only", {"warn.zul"}, 0, 0,
            {"DIR/warn.zul:3: warning: 'ascii' over SFTP: files go as they are, line ends are not converted "
             "[ascii-over-sftp]"},
            "");
        row("the partner check reads an earlier line", {"reopen.zul"}, 0, 0,
            {"DIR/reopen.zul:1: warning: the partner check before a run will read '\\x0Aopen h' as the partner "
             "address, "
             "not the host 'h' of the open line on line 2: the first 'open' in small letters is on line 1; runs will "
             "fail with \"partner did not answer\". Write 'open' in small letters and let no line before the open line "
             "hold 'open' [partner-address]"},
            "");
        row("problems, every one on its line", {"good.zul", "bad.zul"}, 0, 1, bad, "");
        row("unreadable file wins", {"bad.zul", "missing.zul"}, 0, 2, bad, "DIR/missing.zul: error: cannot read");
        row("a folder is no script", {"."}, 0, 2, {}, "DIR/.: error: cannot read");
        row("no file", {}, 0, 2, {}, "usage: VelundZUL --check FILE...");
        // The settings beside the program, read as a run reads them.
        row("bad settings are warnings", {"good.zul"}, 0600, 0,
            {"DIR/VelundZUL.conf:1: warning: RETRIES = 'three' is not a whole number of 0 or more; the default is used "
             "[bad-setting]",
             "DIR/VelundZUL.conf:3: warning: [slow] TLS_MAX = '1.0' is not 1.2 or 1.3; the default is used "
             "[bad-setting]"},
            "");
        row("settings a run refuses are an error", {"good.zul"}, 0666, 1, {"DIR/VelundZUL.conf: error: "}, "");
    }
    void check()
    {
        const auto [files, confMode, status, out, err] = fetch<QStringList, int, int, QStringList, QString>();
        const QString conf = m_dir.filePath("VelundZUL.conf");
        if (confMode)
            QVERIFY(writeBytes(conf, "RETRIES = three\n[slow]\nTLS_MAX = 1.0\n") &&
                    ::chmod(conf.toLocal8Bit().constData(), mode_t(confMode)) == 0);
        const QStringList before = snapshot();
        QStringList args{"--check"};
        for (const auto& f : files)
            args << m_dir.filePath(f);
        QProcess p;
        p.start(m_dir.filePath("VelundZUL"), args);
        QVERIFY(p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit);
        const QStringList got = QString::fromLocal8Bit(p.readAllStandardOutput())
                                    .replace(m_dir.path(), "DIR")
                                    .split('\n', Qt::SkipEmptyParts);
        QCOMPARE(got.size(), out.size());
        for (int i = 0; i < out.size(); ++i)
            QVERIFY2(got[i].startsWith(out[i]), qPrintable(got[i]));
        const QString errors = QString::fromLocal8Bit(p.readAllStandardError()).replace(m_dir.path(), "DIR");
        QVERIFY2(err.isEmpty() ? errors.isEmpty() : errors.startsWith(err), qPrintable(errors));
        QCOMPARE(p.exitCode(), status);
        // No transcript, no run record, no lock: nothing but the scripts was read.
        QCOMPARE(snapshot(), before);
        QFile::remove(conf);
    }

    void cleanup() { ::unsetenv("ZUL_RUNNER_RETRIES"); }

    void lookup_data()
    {
        const auto row = columns<QString, QString, QString, QString>();
        row("global key, any case", "RETRIES", "", "", "5");
        row("key asked in lower case", "connect_timeout", "", "", "10");
        row("partner section over the global part", "RETRIES", "mainframe.example", "", "1");
        row("section name matches in any case", "RETRIES", "MAINFRAME.EXAMPLE", "", "1");
        row("other partner falls back to the global part", "RETRIES", "unix.example", "", "5");
        row("partner-only key absent elsewhere", "CA_FILE", "unix.example", "", "<none>");
        row("environment over the partner section", "RETRIES", "mainframe.example", "7", "7");
    }
    void lookup()
    {
        const auto [key, host, env, expected] = fetch<QString, QString, QString, QString>();
        if (!env.isEmpty())
            ::setenv("ZUL_RUNNER_RETRIES", env.toLatin1().constData(), 1);
        const auto v = ConfigFile::parse(kConfig).value(key.toStdString(), host.toStdString());
        QCOMPARE(QString::fromStdString(v.value_or("<none>")), expected);
    }

    void settingsFromFile()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("VelundZUL.conf").toStdString();
        std::ofstream(path) << kConfig
                            << "[slow]\nSTALL_TIMEOUT = 600\nRETRY_BUDGET = 600\nSYNC = 0\nBACKOFF_MS = junk\n"
                               "upload_temp = Prefix\nVERIFY = hash\nRESUME = off\nKEEP_TIME = yes\n"
                               "[odd]\nUPLOAD_TEMP = maybe\nVERIFY = crc\nRESUME = perhaps\n";
        std::string error;
        const auto config = ConfigFile::read(path, &error);
        QVERIFY(error.empty());
        const Settings global = Settings::fromConfig(config);
        QVERIFY(global.syncReceived && global.retryBudget.count() == 45 && global.listMaxNames == 10);
        // A bad number keeps the default.
        const Settings slow = Settings::fromConfig(config, "slow");
        QVERIFY(slow.stallTimeout.count() == 600 && slow.retryBudget.count() == 600 && !slow.syncReceived &&
                slow.backoff.count() == Settings{}.backoff.count());
        // The transfer keys: per partner, and their defaults where a value is not understood.
        QVERIFY(slow.uploadTemp == Settings::UploadTemp::Prefix && slow.verify == Settings::Verify::Hash &&
                !slow.resume && slow.keepTime);
        for (const Settings& s : {global, Settings::fromConfig(config, "odd")})
            QVERIFY(s.uploadTemp == Settings::UploadTemp::Off && s.verify == Settings::Verify::Size && s.resume &&
                    !s.keepTime);
    }

    // Values a run cannot use are named with their line instead of passing unnoticed.
    void badValuesAreReported_data()
    {
        const auto row = columns<QByteArray, QString, QStringList>(); // env: ZUL_RUNNER_RETRIES
        row("good values", "RETRIES = 5\nTLS_MAX = 1.2\nCA_FILE = x\nSYNC =\n", "", {});
        row("not a number", "# c\nBACKOFF_MS = junk\n", "",
            {"2: BACKOFF_MS = 'junk' is not a whole number of 0 or more; the default is used"});
        row("negative, trailing unit, too big, in a section",
            "DEADLINE = -1\n[slow]\nstall_timeout = 60s\nLOG_MAX_BYTES = 99999999999999999999\n", "",
            {"1: DEADLINE = '-1' is not a whole number of 0 or more; the default is used",
             "3: [slow] STALL_TIMEOUT = '60s' is not a whole number of 0 or more; the default is used",
             "4: [slow] LOG_MAX_BYTES = '99999999999999999999' is not a whole number of 0 or more; the default is "
             "used"});
        row("unknown word", "TLS_MAX = 1.0\n", "", {"1: TLS_MAX = '1.0' is not 1.2 or 1.3; the default is used"});
        row("environment", "", "three",
            {"0: the environment's ZUL_RUNNER_RETRIES = 'three' is not a whole number of 0 or more; the default is "
             "used"});
    }
    void badValuesAreReported()
    {
        const auto [conf, env, problems] = fetch<QByteArray, QString, QStringList>();
        if (!env.isEmpty())
            ::setenv("ZUL_RUNNER_RETRIES", env.toLatin1().constData(), 1);
        QStringList found;
        for (const auto& p : settingsProblems(ConfigFile::parse(conf.toStdString())))
            found << QString::number(p.line) + ": " + QString::fromStdString(p.message);
        QCOMPARE(found, problems);
    }

    // Settings someone else could have written are refused, naming the file and the fix; a link to /etc is followed.
    void untrustedSettingsAreRefused_data()
    {
        const auto row = columns<int, bool, bool, QString>(); // fix "": trusted
        row("owner's, read by all", 0644, false, false, "");
        row("through the package's link", 0644, false, true, "");
        row("group-writable", 0664, false, false, "chmod go-w");
        row("writable by others, through a link", 0602, false, true, "chmod go-w");
        row("another user's", 0644, true, false, "chown");
    }
    void untrustedSettingsAreRefused()
    {
        const auto [mode, otherOwner, throughLink, fix] = fetch<int, bool, bool, QString>();
        if (otherOwner && ::geteuid() != 0)
            QSKIP("needs root to give the file to another user");
        QTemporaryDir dir;
        const std::string real = dir.filePath("etc.conf").toStdString();
        std::ofstream(real) << "RETRIES = 7\n";
        const std::string path = throughLink ? dir.filePath("VelundZUL.conf").toStdString() : real;
        QVERIFY(::chmod(real.c_str(), mode_t(mode)) == 0 && (!otherOwner || ::chown(real.c_str(), 65534, 65534) == 0) &&
                (!throughLink || ::symlink(real.c_str(), path.c_str()) == 0));
        std::string error;
        const auto config = ConfigFile::read(path, &error);
        QVERIFY(config.refused() == !fix.isEmpty() &&
                config.value("RETRIES").value_or("none") == (fix.isEmpty() ? "7" : "none"));
        QVERIFY2(fix.isEmpty() ? error.empty()
                               : QString::fromStdString(error).contains(fix) && error.find(path) != std::string::npos,
                 error.c_str());
    }

    void missingFileIsEmptyUnreadableIsReported()
    {
        QTemporaryDir dir;
        std::string error;
        // Missing, also as a folder: nothing to read, nothing wrong.
        for (const QString& missing : {dir.filePath("absent.conf"), dir.path() + "/sub/"})
            QVERIFY(!ConfigFile::read(missing.toStdString(), &error).value("RETRIES") && error.empty());
        // Unreadable for root too: a folder in the file's place, a path through a file.
        std::ofstream(dir.filePath("plain").toStdString()) << "RETRIES=1\n";
        QVERIFY(QDir(dir.path()).mkdir("folder.conf"));
        for (const QString& unreadable : {dir.filePath("folder.conf"), dir.filePath("plain/x.conf")}) {
            error.clear();
            QVERIFY2(!ConfigFile::read(unreadable.toStdString(), &error).value("RETRIES") && !error.empty(),
                     qPrintable(unreadable));
        }
    }

    // Names that the hostile server's listing tries end to end are rows of tst_hostile.
    void safeNames_data()
    {
        const auto row = columns<QByteArray, QByteArray>(); // local empty: skipped
        for (const char* kept : {"a..b.txt", ".profile", "caf\xe9.txt", "caf\xc3\xa9.txt"})
            row(kept, kept, kept); // dots inside, hidden, code-page byte, UTF-8
        row("dot dot after a folder", "a\\..", "");
        row("empty", "", "");
        row("carriage return", "a\r.txt", "");
        row("delete byte", "a\x7f", "");
        row("too long", QByteArray(256, 'n'), "");
        row("just long enough", QByteArray(255, 'n'), QByteArray(255, 'n'));
    }
    void safeNames()
    {
        const auto [server, local] = fetch<QByteArray, QByteArray>();
        std::string why;
        const auto got = safeLocalName(server.toStdString(), &why);
        QVERIFY(QByteArray::fromStdString(got.value_or("")) == local && why.empty() == got.has_value());
    }

    // What a transcript writes of a text; masking in the transcript itself is checked by tst_runner and tst_hostile.
    void masking_data()
    {
        // kind: 0 command sent, 1 text that may echo one, 2 script line, 3 the passwords as echoed (any case, split,
        // any length); 4, 5, 6 control bytes escaped, keeping tab, nothing, or tab and newline
        const auto row = columns<int, QByteArray, QByteArray>();
        row("acct", 0, "acct a b", "acct ****");
        row("quote's ignore-failure star", 0, "*PASS pw", "*PASS ****");
        row("other command", 0, "PASV", "PASV");
        row("echo in a reply", 1, "500 'Pass pw12': unknown", "500 'Pass ****': unknown");
        row("echo in a message", 1, "line 4: acct x1: QUOT command failed", "line 4: acct **** QUOT command failed");
        for (const char* same : {"line 4: ACCT ****: QUOT command failed", "the password for zul comes from /n",
                                 "bypass x"}) // masked already, password as a word, bypass is no PASS
            row(same, 1, same, same);
        row("quote other", 2, "quote SITE x", "quote SITE x");
        row("as given", 3, "530 bad Pw-Secret1", "530 bad ****");
        row("upper-cased", 3, "530 bad PW-SECRET1!", "530 bad ****!");
        row("split by NUL and ESC", 3, QByteArray("530 Pw-S\0ecr\x1b", 13) + "et1", "530 ****");
        row("split by a C1 control", 3, QByteArray("pw-se\xc2\x9b") + "cret1", "****");
        row("short one", 3, "echo: Q7, q7", "echo: ****, ****");
        row("short one inside words", 3, "226 Sq7x q7b", "226 Sq7x q7b");
        row("nothing to mask", 3, "230 Welcome", "230 Welcome");
        row("C0, DEL, NUL; tab kept", 4, QByteArray("a\x1b[31mb\x07\tc\x7f\0", 12), "a\\x1B[31mb\\x07\tc\\x7F\\x00");
        row("tab and newline escaped too", 5, "a\tb\nc\r", "a\\x09b\\x0Ac\\x0D");
        row("newline kept", 6, "a\nb\r\n", "a\nb\\x0D\n");
        row("C1 in UTF-8: CSI, OSC", 4, QByteArray("x\xc2\x9b") + "2J\xc2\x9d" + "0;t", "x\\u009B2J\\u009D0;t");
        row("latin-1 byte is not UTF-8", 5, "caf\xe9", "caf\\xE9");
        row("UTF-8 stays", 5, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
        row("overlong and surrogate", 5, "\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80");
        row("cut sequence", 5, "a\xe2\x82", "a\\xE2\\x82");
        row("raw C1 byte", 5, QByteArray("x\x9b") + "2J", "x\\x9B2J");
    }
    void masking()
    {
        const auto [kind, text, written] = fetch<int, QByteArray, QByteArray>();
        const std::string t = text.toStdString();
        using zul::platform::escapeControls;
        const std::string masked[] = {maskCommand(t),
                                      maskEchoedCommands(t),
                                      maskLine(t),
                                      maskSecrets(t, {"Pw-Secret1", "q7"}),
                                      escapeControls(t, "\t"),
                                      escapeControls(t, ""),
                                      escapeControls(t, "\t\n")};
        QCOMPARE(QByteArray::fromStdString(masked[kind]), written);
    }

    // Local hashes as the partners' commands give them, compared as servers really write them.
    void hashes_data()
    {
        // sent: as a server might send it
        const auto row = columns<QByteArray, QString, QString, bool>();
        row("SHA-256, upper case", "abc", "SHA-256", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
            true);
        row("SHA-1", "abc", "SHA-1", "a9993e364706816aba3e25717850c26c9cd0d89d", true);
        row("MD5, one digit off", "abc", "MD5", "900150983cd24fb0d6963f7d28e17f73", false);
        row("CRC32", "123456789", "CRC32", "CBF43926", true);
        row("CRC32 without its leading zeros", "x31", "CRC32", "1685F0", true);
        row("CRC32 of nothing", "", "CRC32", "0", true);
    }
    void hashes()
    {
        const auto [content, algorithm, sent, same] = fetch<QByteArray, QString, QString, bool>();
        QTemporaryFile f;
        QVERIFY(f.open() && f.write(content) == content.size() && f.flush());
        const std::string ours = zul::runner::fileHash(f.handle(), algorithm.toStdString());
        QVERIFY(!ours.empty() && !zul::runner::sameHash(ours, ""));
        QCOMPARE(zul::runner::sameHash(ours, sent.toStdString()), same);
    }

    void partFileNames()
    {
        // ".zulpart-", 16 hex digits of the name, "-": the same name the same prefix, another name another.
        const std::string p = partFilePrefix(std::string(255, 'n'));
        QVERIFY2(QRegularExpression("^\\.zulpart-[0-9a-f]{16}-$").match(QString::fromStdString(p)).hasMatch(),
                 p.c_str());
        QVERIFY(partFilePrefix("a.txt") == partFilePrefix("a.txt") &&
                partFilePrefix("a.txt") != partFilePrefix("b.txt"));
        QVERIFY(isPartFileName(p + "AbC123") && isPartFileName(".a.txt.part-AbC123") && !isPartFileName("a.txt"));
    }

    // known_hosts as OpenSSH reads it; the plain cases (port, change, revocation, hashing) are tst_secure's runs.
    void knownHosts_data()
    {
        const auto row = columns<QByteArray, int, KnownHost>();
        const QByteArray key = QByteArray(kKey);
        row("no port, port 22", "127.0.0.1 ssh-ed25519 " + key + "\n", 22, KnownHost::Known);
        row("revoked for all hosts", "@revoked * ssh-ed25519 " + key + "\n", 21222, KnownHost::Revoked);
        row("pattern list, wildcard", "other,[127.0.0.*]:21222 ssh-ed25519 " + key + "\n", 21222, KnownHost::Known);
        row("negated", "[127.0.0.*]:21222,![127.0.0.1]:21222 ssh-ed25519 " + key + "\n", 21222, KnownHost::Unknown);
        row("hashed, no port", QByteArray(kHashedNoPort) + " ssh-ed25519 " + key + "\n", 21222, KnownHost::Unknown);
        row("cert authority trusts no plain key", "@cert-authority * ssh-ed25519 " + key + "\n", 21222,
            KnownHost::Unknown);
        row("comments, blanks, CR LF", "# x\r\n\r\n  [127.0.0.1]:21222\tssh-ed25519 " + key + " c\r\n", 21222,
            KnownHost::Known);
    }
    void knownHosts()
    {
        const auto [file, port, verdict] = fetch<QByteArray, int, KnownHost>();
        const QByteArray blob = QByteArray::fromBase64(kKey);
        QCOMPARE(
            int(lookUpKnownHost(file.toStdString(), "127.0.0.1", port,
                                reinterpret_cast<const unsigned char*>(blob.constData()), std::size_t(blob.size()))),
            int(verdict));
    }

    void netrc_data()
    {
        const auto row = columns<QByteArray, QByteArray, QByteArray>(); // password "": none
        const QByteArray two = "machine a.example login zul password one\nmachine b.example login zul password two\n";
        row("first machine", two, "a.example", "one");
        row("second machine, other case", two, "B.Example", "two");
        row("no entry", two, "c.example", "");
        row("default after machines", two + "default login zul password dflt", "c.example", "dflt");
        row("machine wins over an earlier default", "default login zul password dflt\n" + two, "b.example", "two");
        row("other login skipped", "machine h login bob password b\nmachine h login zul password z\n", "h", "z");
        row("entry without login", "machine h password any", "h", "any");
        row("one line, tabs, account", "machine\th\tlogin zul\taccount acc password pw", "h", "pw");
        row("quoted password", "machine h login zul password \"a b\\\"c\"", "h", "a b\"c");
        row("macdef body skipped",
            "macdef init\nmachine h login zul password fake\n\nmachine h login zul password real\n", "h", "real");
        row("password named macdef", "machine h login zul password macdef\n", "h", "macdef");
        row("comment line", "# machine h login zul password c\nmachine h login zul password p", "h", "p");
        row("truncated entry", "machine h login zul password", "h", "");
        row("password that begins with #", "machine h login zul password #Xy9", "h", "#Xy9");
    }
    void netrc()
    {
        const auto [text, host, password] = fetch<QByteArray, QByteArray, QByteArray>();
        QCOMPARE(QByteArray::fromStdString(netrcFind(text.toStdString(), host.toStdString(), "zul").value_or("")),
                 password);
    }

    void words_data()
    {
        const auto row = columns<QString, QStringList>();
        row("blanks and tabs", "get  a.txt\tb.txt", {"get", "a.txt", "b.txt"});
        row("double quotes group and go", "put \"my file.txt\" x", {"put", "my file.txt", "x"});
        row("data set name keeps its quotes", "get 'HLQ.DATA(MEM)' m.txt", {"get", "'HLQ.DATA(MEM)'", "m.txt"});
        row("quoted blank inside a data set name", "get 'A B' c", {"get", "'A B'", "c"});
        row("unclosed quote runs to the end", "put \"a b", {"put", "a b"});
    }
    void words()
    {
        const auto [line, words] = fetch<QString, QStringList>();
        QCOMPARE(toList(splitWords(line.toStdString())), words);
    }

    // Logins written in other ways and the masking of what they hold are run end to end by tst_runner and tst_hostile.
    void commands_data()
    {
        const auto row = columns<QByteArray, QStringList, QStringList>(); // args: the last's
        row("any letter case, aliases", "OPEN host 2121\r\nUser bob pw1234\r\nRecv a b\r\n",
            {"OPEN host 2121", "User bob ****", "Recv a b"}, {"a", "b"});
        row("password on the next line", "open h\r\nuser bob\r\n\r\npw1234\r\nbye\r\n",
            {"open h", "user bob ****", "bye"}, {});
        row("marker and disabled put",
            "  get x /a/Junction/E000101.txt  \r\n**E000101=&/in/x.txt&\r\n****put /e.txt e\r\n",
            {"get x /a/Junction/E000101.txt", "**E000101=&/in/x.txt&", "****put /e.txt e"}, {"put /e.txt e"});
        row("quote keeps the rest of the line", "quote SITE  LRECL=80  RECFM=FB\r\n",
            {"quote SITE  LRECL=80  RECFM=FB"}, {"SITE  LRECL=80  RECFM=FB"});
        row("lf line ends and blank lines", "\n\nhash\nprompt off\n", {"hash", "prompt off"}, {"off"});
    }
    void commands()
    {
        const auto [script, shown, args] = fetch<QByteArray, QStringList, QStringList>();
        const auto r = parseScript(script.toStdString());
        QVERIFY(std::holds_alternative<std::vector<Command>>(r));
        const auto& cmds = std::get<std::vector<Command>>(r);
        QStringList got;
        for (const auto& c : cmds)
            got << QString::fromStdString(c.shown);
        QCOMPARE(got, shown);
        QCOMPARE(toList(cmds.back().args), args);
    }

    void marker()
    {
        const auto cmds =
            std::get<std::vector<Command>>(parseScript("get a /j/E000102.txt\r\n**E000102=&/in/a b.txt&\r\n"));
        QVERIFY(cmds[1].verb == Verb::Marker && cmds[1].key == "E000102" && cmds[1].target == "/in/a b.txt" &&
                cmds[1].line == 2);
    }

    void parses_data()
    {
        // error: "code: part of the message", or empty
        const auto row = columns<QString, QString, QString, Scheme, QString, int>();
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
            fetch<QString, QString, QString, Scheme, QString, int>();
        const std::string p = port.toStdString();
        const auto r = zul::ftpscript::parseOpenAddress(host.toStdString(),
                                                        p.empty() ? std::nullopt : std::optional<std::string_view>(p));
        if (!error.isEmpty()) {
            QVERIFY(std::holds_alternative<zul::ftpscript::AddressError>(r));
            const auto& e = std::get<zul::ftpscript::AddressError>(r);
            QCOMPARE(QString::fromStdString(e.code), error.section(": ", 0, 0));
            const QString message = QString::fromStdString(e.message);
            QVERIFY2(message.contains(error.section(": ", 1)) && !message.contains("Pw-77x"), e.message.c_str());
            return;
        }
        QVERIFY(std::holds_alternative<zul::ftpscript::OpenAddress>(r));
        const auto& a = std::get<zul::ftpscript::OpenAddress>(r);
        QVERIFY(a.scheme == scheme && QString::fromStdString(a.host) == wantHost && a.port == wantPort);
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
            if (a)
                QVERIFY2(QByteArray(host) == QByteArray::fromStdString(a->host) && int(port) == a->port,
                         shown.constData());
        }
    }

    // A security option that libcurl refuses ends the login before any connection, naming option and setting.
    void refusedSecurityOptionFailsClosed_data()
    {
        const auto row = columns<Scheme, QByteArray, bool, CURLoption, QString>();
        row("pinned key not built in", Scheme::Ftpes, "PINNED_KEY = sha256//AAAA\n", true, CURLOPT_PINNEDPUBLICKEY,
            "CURLOPT_PINNEDPUBLICKEY for PINNED_KEY");
        row("CA file", Scheme::Ftps, "CA_FILE = /nowhere/ca.pem\n", true, CURLOPT_CAINFO, "CURLOPT_CAINFO for CA_FILE");
        row("TLS version", Scheme::Ftpes, "", true, CURLOPT_SSLVERSION, "CURLOPT_SSLVERSION for TLS_MAX");
        row("certificate check", Scheme::Ftps, "", true, CURLOPT_SSL_VERIFYHOST,
            "CURLOPT_SSL_VERIFYHOST for the certificate check");
    }
    void refusedSecurityOptionFailsClosed()
    {
        const auto [scheme, conf, password, refused, named] = fetch<Scheme, QByteArray, bool, CURLoption, QString>();
        QTemporaryDir home;
        qputenv("HOME", home.path().toLocal8Bit());
        QVERIFY(QFile(home.filePath("id_ed25519")).open(QIODevice::WriteOnly));
        const Settings settings = Settings::fromConfig(
            ConfigFile::parse(conf.toStdString() + "SSH_KEY = " + home.filePath("id_ed25519").toStdString() + "\n"));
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
        const QString message = QString::fromStdString(o.message);
        QVERIFY2(o.failure == Failure::Untrusted && message.contains(named) && message.contains("nothing was sent"),
                 o.message.c_str());
        // The refusal stays with the handle; a new session without it gets as far as the closed port.
        QVERIFY(session->login().failure == Failure::Untrusted);
        const auto taken = makeSession(scheme, transcript, progress, settings, [] { return false; });
        taken->open("127.0.0.1", zul::test::freePort());
        taken->setLogin("zul", password ? "Secret-pw1" : "");
        QVERIFY(taken->login().failure == Failure::Unreachable);
    }

    // SSH_KEY: the named key, else id_ed25519, else id_rsa when only that one exists.
    void trustSettings_data()
    {
        // keys: those in ~/.ssh
        const auto row = columns<QByteArray, QString, QString, QString, QString, QStringList, QString>();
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
            fetch<QByteArray, QString, QString, QString, QString, QStringList, QString>();
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(".ssh"));
        for (const auto& key : keys)
            QVERIFY(QFile(home.path() + "/.ssh/" + key).open(QIODevice::WriteOnly));
        qputenv("HOME", home.path().toLocal8Bit());
        const Settings global = Settings::fromConfig(ConfigFile::parse(conf.toStdString()));
        const Settings s = global.forPartner(host.toStdString());
        QCOMPARE(
            QStringList({QString::fromStdString(s.caFile), QString::fromStdString(s.knownHosts),
                         QString::fromStdString(s.tlsMax), QString::fromStdString(s.sshKey)}),
            QStringList({QString(caFile).replace("HOME", home.path()), QString(knownHosts).replace("HOME", home.path()),
                         tlsMax, home.path() + "/.ssh/" + sshKey}));
    }
};

QTEST_GUILESS_MAIN(RunnerTextTest)
#include "tst_runnertext.moc"
