/*
 * Reads a web config file into TLS settings and users, and checks logins against such users. At
 * load the text goes from WebConfig::load to parse, Document turns it into libyaml's node tree,
 * and Reader walks the tree into a WebConfig or stops at the first fault with its line. BasicAuth
 * does its work at each request: cheap tests and remembered headers come first, a rationed bcrypt
 * last. Reader puts each hash through BasicAuth::isBcrypt, so one that libcrypt cannot use is
 * reported at load and not at a login.
 */
#include "webconfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>

#include <crypt.h>
#include <yaml.h>

#include <memory>

BasicAuth::BasicAuth(QHash<QByteArray, QByteArray> users) : users_(std::move(users)) {}

// Tests the form first and then makes one real hash, so a call on a well-formed hash takes as long
// as a login at that cost.
bool BasicAuth::isBcrypt(const QByteArray& hash) {
    if (!(hash.startsWith("$2a$") || hash.startsWith("$2b$") || hash.startsWith("$2y$")))
        return false;
    // The cost, two digits: 2^cost rounds for every login. Beyond
    // kMaxBcryptCost a check takes longer than a scrape may wait (and the
    // check below would hold the start for as long).
    bool ok = false;
    // In "$2y$10$..." the cost is at offset 4 and the dollar sign that ends it at offset 6; the
    // size test comes before hash[6] is read.
    const int cost = hash.mid(4, 2).toInt(&ok);
    if (!ok || hash.size() < 7 || hash[6] != '$' || cost < 4 || cost > kMaxBcryptCost)
        return false;
    // libcrypt answers a setting it cannot use with a string starting "*".
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_r("", hash.constData(), data.get());
    return out && out[0] != '*';
}

// The order of the steps matters: a remembered header returns before the ration is touched, so
// regular scrapes pass even while guesses have used it up. A malformed header is refused before
// the ration too, as it costs no bcrypt.
BasicAuth::Verdict BasicAuth::check(const QByteArray& authorization, qint64 nowMs) {
    if (users_.isEmpty())
        return Verdict::Allowed;
    if (!authorization.startsWith("Basic "))
        return Verdict::Refused;
    // The digest covers the whole header as sent, so the same login in another spelling is checked
    // anew once.
    const QByteArray digest = QCryptographicHash::hash(authorization, QCryptographicHash::Sha256);
    if (passed_.contains(digest))
        return Verdict::Allowed;
    const auto decoded = QByteArray::fromBase64Encoding(authorization.mid(6).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Verdict::Refused;
    // The first colon ends the user name; later ones belong to the password.
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return Verdict::Refused;
    // The ration grows by one check per kRefillMs and stops at kBurst: with 0.5 left, 750 ms later
    // it is 0.5 + 1.5 = 2. Fractions stay in checks_, so frequent calls lose no time already
    // waited. A clock that steps back adds nothing.
    checks_ = qMin(double(kBurst), checks_ + double(qMax<qint64>(0, nowMs - lastMs_)) / kRefillMs);
    lastMs_ = nowMs;
    if (checks_ < 1)
        return Verdict::Busy;
    // Paid before the outcome is known, so right and wrong passwords cost the same.
    checks_ -= 1;
    const QByteArray user = decoded.decoded.left(colon);
    const QByteArray password = decoded.decoded.mid(colon + 1);
    // An unknown user costs a bcrypt all the same, against another user's
    // hash, so that the time taken does not tell which names exist.
    const bool known = users_.contains(user);
    // constBegin() is valid here because an empty users_ has returned at the top.
    const QByteArray hash = known ? users_.value(user) : users_.constBegin().value();
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_r(password.constData(), hash.constData(), data.get());
    // Equal lengths are needed before the loop, which reads out at each index of hash. This also
    // turns away libcrypt's short failure string.
    if (!out || qstrlen(out) != size_t(hash.size()))
        return Verdict::Refused;
    // Compared without stopping at the first difference.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>(out[i] ^ hash[i]);
    // crypt_r stops reading the password at a NUL, so "secret" followed by a NUL and more would
    // hash like "secret"; such a password is refused. known is tested here as well, since the
    // borrowed hash could match by chance.
    if (diff != 0 || !known || password.contains('\0'))
        return Verdict::Refused;
    // A few users, each with a password or two: more is someone trying.
    if (passed_.size() >= 64)
        passed_.clear();
    passed_.insert(digest);
    return Verdict::Allowed;
}

namespace {

// One libyaml document, freed with it.
class Document {
public:
    Document() = default;
    // A copy would hold the same libyaml pointers, and both destructors would free them.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document() {
        if (loaded_)
            yaml_document_delete(&doc_);
    }
    // Nothing, with the line of the fault, when data is no YAML.
    bool load(const QByteArray& data, int* line, QString* why) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        // libyaml keeps a pointer to the input and does not copy it, so data must live until the
        // parser is done.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(data.data()),
                                     size_t(data.size()));
        // The destructor frees the document only if this succeeded. An empty text succeeds too,
        // with no root node, which Reader::read tests for.
        loaded_ = yaml_parser_load(&parser, &doc_) != 0;
        if (!loaded_) {
            *line = int(parser.problem_mark.line) + 1;
            *why = QString::fromUtf8(parser.problem ? parser.problem : "not YAML");
        }
        // The parser goes on both paths, but only after its problem text, which belongs to it, has
        // been copied.
        yaml_parser_delete(&parser);
        return loaded_;
    }
    yaml_node_t* root() { return yaml_document_get_root_node(&doc_); }
    yaml_node_t* node(int index) { return yaml_document_get_node(&doc_, index); }

private:
    yaml_document_t doc_{};
    bool loaded_ = false;
};

// libyaml counts lines from 0, editors from 1.
int lineOf(const yaml_node_t* node) {
    return int(node->start_mark.line) + 1;
}

QByteArray scalar(const yaml_node_t* node) {
    return QByteArray(reinterpret_cast<const char*>(node->data.scalar.value),
                      qsizetype(node->data.scalar.length));
}

// What is wrong and where; parse makes "line N: why" of it.
struct Fault {
    int line;
    QString why;
};

// Walks the node tree and keeps the first fault in fault_, which the outer and inner mappings
// share. A fault in a nested mapping therefore ends the outer walk as well. A Reader serves for
// one read, since fault_ is not reset at its start, and the Document must outlive it.
class Reader {
public:
    Reader(Document& doc, QDir folder) : doc_(doc), folder_(std::move(folder)) {}

    std::optional<Fault> read(WebConfig& out) {
        yaml_node_t* root = doc_.root();
        if (!root)
            return Fault{1, QStringLiteral("empty; a web config needs tls_server_config")};
        if (root->type != YAML_MAPPING_NODE)
            return Fault{lineOf(root), QStringLiteral("not a mapping of settings")};
        const yaml_node_t* tlsAt = nullptr;
        forEach(root, [&](const QByteArray& key, yaml_node_t* keyNode, yaml_node_t* value) {
            if (key == "tls_server_config") {
                tlsAt = keyNode;
                return readTls(value, out.tls);
            }
            if (key == "basic_auth_users")
                return readUsers(value, out.users);
            // Unknown keys are faults, so a misspelt basic_auth_users stops the load instead of
            // leaving a config without users, which BasicAuth would let everybody through on.
            return std::optional<Fault>(Fault{lineOf(keyNode), unknown(key)});
        });
        if (fault_)
            return fault_;
        // Tested after the walk, as the keys may come in any order and a fault inside one of them
        // is the more exact message.
        if (!tlsAt)
            return Fault{lineOf(root), QStringLiteral("no tls_server_config: with a web config "
                                                      "serve answers https only, so that "
                                                      "passwords never cross the network in "
                                                      "clear")};
        return std::nullopt;
    }

private:
    // Calls each for every pair until one returns a fault. The node must already be known to be a
    // mapping: node data is a union, and its pairs would be garbage for another type. pairs.top
    // points one past the last pair.
    template <class F> void forEach(yaml_node_t* mapping, F each) {
        for (yaml_node_pair_t* p = mapping->data.mapping.pairs.start;
             p < mapping->data.mapping.pairs.top && !fault_; ++p) {
            yaml_node_t* key = doc_.node(p->key);
            yaml_node_t* value = doc_.node(p->value);
            // scalar() reads the scalar member of the same union, so a list or mapping as key must
            // be caught before it.
            if (key->type != YAML_SCALAR_NODE) {
                fault_ = Fault{lineOf(key), QStringLiteral("a key must be a plain word")};
                return;
            }
            fault_ = each(scalar(key), key, value);
        }
    }

    static QString unknown(const QByteArray& key) {
        return QStringLiteral("'%1' is not a setting serve knows").arg(QString::fromUtf8(key));
    }

    // The guard to call before forEach on a nested value.
    std::optional<Fault> mapping(yaml_node_t* node, const char* name) {
        if (node->type == YAML_MAPPING_NODE)
            return std::nullopt;
        return Fault{lineOf(node), QStringLiteral("%1 must be a mapping").arg(name)};
    }

    // A scalar value that is not empty.
    std::optional<Fault> text(const QByteArray& key, yaml_node_t* node, QByteArray* value) {
        // A key with nothing after its colon arrives as an empty scalar, so it is caught here
        // along with blanks in quotes.
        if (node->type != YAML_SCALAR_NODE || scalar(node).trimmed().isEmpty())
            return Fault{lineOf(node),
                         QStringLiteral("%1 needs a value").arg(QString::fromUtf8(key))};
        *value = scalar(node).trimmed();
        return std::nullopt;
    }

    std::optional<Fault> file(const QByteArray& key, yaml_node_t* node, QByteArray* contents) {
        QByteArray name;
        if (auto f = text(key, node, &name))
            return f;
        // filePath leaves an absolute name as it is. The file is read once, now: a certificate
        // replaced on disk later has no effect until the config is loaded again.
        QFile f(folder_.filePath(QString::fromUtf8(name)));
        if (!f.open(QIODevice::ReadOnly))
            return Fault{lineOf(node),
                         QStringLiteral("%1 %2: %3")
                             .arg(QString::fromUtf8(key), f.fileName(), f.errorString())};
        *contents = f.readAll();
        return std::nullopt;
    }

    // Gathers the settings in locals first and builds tls only when the whole mapping has been
    // read, because the settings depend on each other and may come in any order. On a fault tls
    // stays untouched.
    std::optional<Fault> readTls(yaml_node_t* node, QSslConfiguration& tls) {
        if (auto f = mapping(node, "tls_server_config"))
            return f;
        QList<QSslCertificate> chain;
        QSslKey key;
        QList<QSslCertificate> clientCas;
        // Left empty when the setting is absent, which is not the same as NoClientCert: with a
        // client CA, absent means certificates are demanded, NoClientCert that they are not.
        std::optional<QByteArray> authType;
        int authLine = lineOf(node);
        QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater;
        forEach(node, [&](const QByteArray& name, yaml_node_t* at, yaml_node_t* value) {
            QByteArray data;
            if (name == "cert_file") {
                if (auto f = file(name, value, &data))
                    return f;
                chain = QSslCertificate::fromData(data, QSsl::Pem);
                if (chain.isEmpty())
                    return std::optional<Fault>(
                        Fault{lineOf(value), QStringLiteral("cert_file holds no PEM certificate")});
            } else if (name == "key_file") {
                if (auto f = file(name, value, &data))
                    return f;
                // QSslKey must be told the algorithm, and the file's name does not give it, so
                // each is tried until one yields a key that is not null.
                for (const QSsl::KeyAlgorithm a : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
                    key = QSslKey(data, a, QSsl::Pem);
                    if (!key.isNull())
                        break;
                }
                if (key.isNull())
                    return std::optional<Fault>(
                        Fault{lineOf(value), QStringLiteral("key_file holds no PEM private key "
                                                            "(an encrypted one cannot be used)")});
            } else if (name == "client_ca_file") {
                if (auto f = file(name, value, &data))
                    return f;
                clientCas = QSslCertificate::fromData(data, QSsl::Pem);
                if (clientCas.isEmpty())
                    return std::optional<Fault>(Fault{
                        lineOf(value), QStringLiteral("client_ca_file holds no PEM certificate")});
            } else if (name == "client_auth_type") {
                QByteArray type;
                if (auto f = text(name, value, &type))
                    return f;
                if (type != "NoClientCert" && type != "RequireAndVerifyClientCert")
                    return std::optional<Fault>(
                        Fault{lineOf(value), QStringLiteral("client_auth_type '%1': serve takes "
                                                            "NoClientCert or "
                                                            "RequireAndVerifyClientCert")
                                                 .arg(QString::fromUtf8(type))});
                authType = type;
                authLine = lineOf(value);
            } else if (name == "min_version") {
                QByteArray version;
                if (auto f = text(name, value, &version))
                    return f;
                // These are lower bounds: TLS12 allows 1.3 as well, TLS13 shuts out 1.2.
                if (version == "TLS12")
                    protocol = QSsl::TlsV1_2OrLater;
                else if (version == "TLS13")
                    protocol = QSsl::TlsV1_3OrLater;
                else
                    return std::optional<Fault>(
                        Fault{lineOf(value), QStringLiteral("min_version '%1': serve takes TLS12 "
                                                            "or TLS13")
                                                 .arg(QString::fromUtf8(version))});
            } else {
                return std::optional<Fault>(Fault{lineOf(at), unknown(name)});
            }
            return std::optional<Fault>();
        });
        // The lambda's faults end up in fault_, not in a return value of forEach, so they must be
        // picked up before the locals are used.
        if (fault_)
            return fault_;
        if (chain.isEmpty() || key.isNull())
            return Fault{lineOf(node),
                         QStringLiteral("tls_server_config needs cert_file and key_file")};
        // As the toolkit: a client CA alone means clients must show a
        // certificate it signed.
        const bool verify =
            authType ? *authType == "RequireAndVerifyClientCert" : !clientCas.isEmpty();
        // Only an explicit RequireAndVerifyClientCert gets here without a CA, so authLine already
        // points at that setting. With no CA to check against, no client could pass.
        if (verify && clientCas.isEmpty())
            return Fault{authLine, QStringLiteral("RequireAndVerifyClientCert needs "
                                                  "client_ca_file")};
        // Starts from Qt's defaults so that what the file does not mention, such as the ciphers,
        // keeps a usable value.
        tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setProtocol(protocol);
        // On a server VerifyPeer asks the client for a certificate and breaks off the handshake
        // without a valid one; VerifyNone does not ask.
        tls.setPeerVerifyMode(verify ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
        // Only the given CA vouches for clients, never the system's store.
        tls.setCaCertificates(clientCas);
        return std::nullopt;
    }

    std::optional<Fault> readUsers(yaml_node_t* node, QHash<QByteArray, QByteArray>& users) {
        if (auto f = mapping(node, "basic_auth_users"))
            return f;
        forEach(node, [&](const QByteArray& name, yaml_node_t* at, yaml_node_t* value) {
            QByteArray hash;
            if (auto f = text(name, value, &hash))
                return f;
            // BasicAuth::check cuts at the first colon, so a user "a:b" would be looked up as "a"
            // and could never log in.
            if (name.isEmpty() || name.contains(':'))
                return std::optional<Fault>(
                    Fault{lineOf(at), QStringLiteral("a user name has no ':'")});
            // This makes one bcrypt per user, so the load takes longer with each user and each
            // step of cost.
            if (!BasicAuth::isBcrypt(hash))
                return std::optional<Fault>(
                    Fault{lineOf(value),
                          QStringLiteral("%1's password is not a bcrypt hash "
                                         "of cost 4 to %2 ($2y$..., as htpasswd -nBC 10 makes it)")
                              .arg(QString::fromUtf8(name))
                              .arg(BasicAuth::kMaxBcryptCost)});
            // A name given twice keeps the later hash.
            users.insert(name, hash);
            return std::optional<Fault>();
        });
        return fault_;
    }

    Document& doc_;
    QDir folder_;
    std::optional<Fault> fault_;
};

} // namespace

std::optional<WebConfig> WebConfig::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // A web config is a few lines: more than 64 KiB is none.
    const QByteArray data = file.read(64 * 1024 + 1);
    // One byte more than the limit was asked for, so 65536 bytes pass and 65537 show that the file
    // is too big, without reading all of a huge one.
    if (data.size() > 64 * 1024) {
        *error = QStringLiteral("%1: more than 64 KiB, too big for a web config").arg(path);
        return std::nullopt;
    }
    // The folder is made absolute from the config's own path, so relative certificate names do not
    // depend on the working directory.
    const auto config = parse(data, QFileInfo(path).absoluteDir(), error);
    if (!config)
        *error = path + QStringLiteral(" ") + *error;
    return config;
}

std::optional<WebConfig> WebConfig::parse(const QByteArray& yaml, const QDir& folder,
                                          QString* error) {
    Document doc;
    int line = 0;
    QString why;
    if (!doc.load(yaml, &line, &why)) {
        *error = QStringLiteral("line %1: %2").arg(line).arg(why);
        return std::nullopt;
    }
    // Filled step by step by the reader; on a fault it is dropped whole, so the caller never gets
    // a config with TLS but only some of its users.
    WebConfig config;
    Reader reader(doc, folder);
    if (const auto fault = reader.read(config)) {
        *error = QStringLiteral("line %1: %2").arg(fault->line).arg(fault->why);
        return std::nullopt;
    }
    return config;
}
