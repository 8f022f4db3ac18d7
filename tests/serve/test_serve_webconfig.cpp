// The metrics listener's web config: what a file in the Prometheus
// exporters' format locks, every way a file is refused (with its line), and
// the login its bcrypt users get, checked by libcrypt. Certificates come from
// openssl, made for the test.
#include "webconfig.h"

#include "bcrypthash.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// True only when the whole of data was accepted. WriteOnly empties an existing file first, so a
// short web.yml keeps nothing of a longer one written before it.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The value of an Authorization header. The text is encoded as given, spaces and a missing colon
// included, so login() can send malformed logins through it too.
QByteArray basic(const QByteArray& userColonPassword) {
    return "Basic " + userColonPassword.toBase64();
}

} // namespace

// initTestCase() runs first and makes what load() and login() share: the key pair in dir_ and
// hash_. When it skips or fails, Qt Test runs neither of them.
class TestServeWebConfig : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void load_data();
    void load();
    void login();

private:
    QTemporaryDir dir_;
    QByteArray hash_;
};

void TestServeWebConfig::initTestCase() {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed (scripts/setup-deps)");
    QProcess p;
    // openssl writes server.key and server.crt under bare names, so its working directory decides
    // where they go. The rows name them just as barely, beside web.yml.
    p.setWorkingDirectory(dir_.path());
    // -nodes leaves the key without a passphrase, as nothing here could supply one. The
    // certificate signs itself, so the same file can also stand as client_ca_file, and load()
    // looks for its CN.
    p.start(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-days", "2", "-subj", "/CN=velkor-serve", "-keyout", "server.key",
                      "-out", "server.crt"});
    QVERIFY(p.waitForFinished(60'000) && p.exitCode() == 0);
    hash_ = bcryptHash("scrape pass");
    QVERIFY(BasicAuth::isBcrypt(hash_));
}

void TestServeWebConfig::load_data() {
    QTest::addColumn<QByteArray>("yaml"); // HASH stands for a good bcrypt hash
    QTest::addColumn<QString>("refused"); // empty: loads
    QTest::addColumn<int>("verify");      // QSslSocket::PeerVerifyMode, when it loads

    const QByteArray tls = "tls_server_config:\n"
                           "  cert_file: server.crt\n"
                           "  key_file: server.key\n";
    QTest::newRow("TLS and a user") << tls + "basic_auth_users:\n  prometheus: HASH\n"
                                    << "" << int(QSslSocket::VerifyNone);
    QTest::newRow("a client CA: clients must show a certificate")
        << tls + "  client_ca_file: server.crt\n"
        << "" << int(QSslSocket::VerifyPeer);
    QTest::newRow("a client CA, not asked for")
        << tls + "  client_ca_file: server.crt\n  client_auth_type: NoClientCert\n"
        << "" << int(QSslSocket::VerifyNone);
    // The 0 is not compared here: load() checks the protocol instead of the verify mode when the
    // file says TLS13.
    QTest::newRow("TLS 1.3 only") << tls + "  min_version: TLS13\n"
                                  << "" << 0;

    QTest::newRow("empty") << QByteArray() << "line 1: empty" << 0;
    QTest::newRow("not YAML") << tls + "basic_auth_users: [a\n"
                              << "line 5:" << 0;
    QTest::newRow("a list") << QByteArray("- cert_file\n") << "line 1: not a mapping" << 0;
    QTest::newRow("no TLS") << QByteArray("basic_auth_users:\n  prometheus: HASH\n")
                            << "line 1: no tls_server_config" << 0;
    QTest::newRow("a setting serve does not know")
        << tls + "http_server_config:\n  http2: false\n"
        << "line 4: 'http_server_config' is not a setting" << 0;
    QTest::newRow("a TLS setting serve does not know")
        << tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n"
        << "line 4: 'cipher_suites' is not a setting" << 0;
    QTest::newRow("no key") << QByteArray("tls_server_config:\n  cert_file: server.crt\n")
                            << "line 2: tls_server_config needs cert_file and key_file" << 0;
    QTest::newRow("a missing file")
        << QByteArray("tls_server_config:\n  cert_file: nothing.crt\n  key_file: server.key\n")
        << "line 2: cert_file" << 0;
    // server.crt exists and is valid PEM, so this row passes only if the kind of content is
    // checked, not just that the file can be read.
    QTest::newRow("a certificate for a key")
        << QByteArray("tls_server_config:\n  cert_file: server.crt\n  key_file: server.crt\n")
        << "line 3: key_file holds no PEM private key" << 0;
    QTest::newRow("a key for a certificate")
        << QByteArray("tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n")
        << "line 2: cert_file holds no PEM certificate" << 0;
    QTest::newRow("an empty value")
        << QByteArray("tls_server_config:\n  cert_file:\n  key_file: server.key\n")
        << "line 2: cert_file needs a value" << 0;
    QTest::newRow("verified clients without a CA")
        << tls + "  client_auth_type: RequireAndVerifyClientCert\n"
        << "line 4: RequireAndVerifyClientCert needs client_ca_file" << 0;
    QTest::newRow("a client check serve does not make")
        << tls + "  client_auth_type: RequestClientCert\n"
        << "line 4: client_auth_type 'RequestClientCert'" << 0;
    QTest::newRow("old TLS") << tls + "  min_version: TLS10\n"
                             << "line 4: min_version 'TLS10'" << 0;
    QTest::newRow("users as a list") << tls + "basic_auth_users:\n  - prometheus\n"
                                     << "line 5: basic_auth_users must be a mapping" << 0;
    QTest::newRow("a password in clear")
        << tls + "basic_auth_users:\n  prometheus: HASH\n  grafana: secret\n"
        << "line 6: grafana's password is not a bcrypt hash" << 0;
    QTest::newRow("a SHA-512 crypt hash")
        << tls + "basic_auth_users:\n  grafana: $6$salt$IxDD3jeSOb5eB1CX5LBsqZ\n"
        << "line 5: grafana's password is not a bcrypt hash" << 0;
    // The prefix is that of a real hash of cost 10, but 3 characters follow it where bcrypt has
    // 53, so a check of the prefix alone would let it through.
    QTest::newRow("a bcrypt hash cut short")
        << tls + "basic_auth_users:\n  grafana: $2y$10$abc\n"
        << "line 5: grafana's password is not a bcrypt hash" << 0;
    // 2^31 rounds a login: the start itself would hang on the check.
    QTest::newRow("a bcrypt cost no login could wait for")
        << tls + "basic_auth_users:\n  grafana: $2y$31$" + QByteArray(53, 'a') + "\n"
        << "line 5: grafana's password is not a bcrypt hash of cost 4 to 14" << 0;
}

void TestServeWebConfig::load() {
    QFETCH(QByteArray, yaml);
    QFETCH(QString, refused);
    QFETCH(int, verify);
    const QString path = QDir(dir_.path()).filePath(QStringLiteral("web.yml"));
    QVERIFY(writeFile(path, yaml.replace("HASH", hash_)));
    QString error;
    const auto config = WebConfig::load(path, &error);
    if (!refused.isEmpty()) {
        QVERIFY(!config);
        QVERIFY2(error.startsWith(path + u' ') && error.contains(refused), qPrintable(error));
        return;
    }
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->tls.localCertificate().subjectInfo(QSslCertificate::CommonName),
             QStringList{QStringLiteral("velkor-serve")});
    QVERIFY(!config->tls.privateKey().isNull());
    if (yaml.contains("TLS13"))
        QCOMPARE(config->tls.protocol(), QSsl::TlsV1_3OrLater);
    else
        QCOMPARE(int(config->tls.peerVerifyMode()), verify);
    QCOMPARE(config->users.value("prometheus"), yaml.contains("prometheus") ? hash_ : QByteArray());
}

// Follows the budget of checks that BasicAuth allows. At 0 ms the first good login and three wrong
// ones spend four, the remembered repeat none, so grafana is Busy. At 499 ms nothing is back yet;
// at 500 ms one is, and grafana's refusal spends it, which leaves ":scrape pass" Busy. The 9500 ms
// up to the last rows would give back 19, but only four are held: a:1 to a:4 are checked and a:5
// waits.
void TestServeWebConfig::login() {
    using V = BasicAuth::Verdict;
    // No users: no login asked for.
    QCOMPARE(BasicAuth().check({}, 0), V::Allowed);

    // One object throughout, on a clock of the test's: a header that passed
    // and was remembered lets no other one through, and costs no check.
    BasicAuth auth({{"prometheus", hash_}});
    // The order of the rows matters: a verdict depends on the checks spent and the login
    // remembered in the rows above, and atMs does not go backwards.
    const struct {
        qint64 atMs;
        QByteArray authorization;
        V verdict;
    } cases[] = {
        {0, basic("prometheus:scrape pass"), V::Allowed},
        {0, basic("prometheus:scrape pass"), V::Allowed}, // remembered
        {0, basic("prometheus:scrape pas"), V::Refused},
        {0, basic("prometheus:scrape pass "), V::Refused},
        {0, basic("Prometheus:scrape pass"), V::Refused},
        // Four checks made at once: the next wrong guess waits for its turn.
        {0, basic("grafana:scrape pass"), V::Busy},
        {499, basic("grafana:scrape pass"), V::Busy},
        {500, basic("grafana:scrape pass"), V::Refused},
        // Not a login at all costs no check.
        {500, basic("prometheus"), V::Refused},
        {500, basic(":scrape pass"), V::Busy},
        {500, "Basic !!not base64!!", V::Refused},
        {500, "Bearer " + QByteArray("prometheus:scrape pass").toBase64(), V::Refused},
        {500, {}, V::Refused},
        // The remembered one passes while the others wait.
        {500, basic("prometheus:scrape pass"), V::Allowed},
        // Checks come back one per 500 ms, up to four.
        {10'000, basic("a:1"), V::Refused},
        {10'000, basic("a:2"), V::Refused},
        {10'000, basic("a:3"), V::Refused},
        {10'000, basic("a:4"), V::Refused},
        {10'000, basic("a:5"), V::Busy},
    };
    // QVERIFY2 returns at the first wrong verdict, as those after it would rest on a state that is
    // already off.
    for (const auto& c : cases)
        QVERIFY2(auth.check(c.authorization, c.atMs) == c.verdict,
                 qPrintable(QStringLiteral("%1 at %2 ms")
                                .arg(QString::fromLatin1(c.authorization))
                                .arg(c.atMs)));
}

QTEST_GUILESS_MAIN(TestServeWebConfig)
#include "test_serve_webconfig.moc"
