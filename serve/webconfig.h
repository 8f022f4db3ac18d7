// The lock on serve's HTTP listener, read from a web config file in the
// format Prometheus' own exporters take (their exporter toolkit's YAML):
//
//   tls_server_config:
//     cert_file: server.crt       # PEM; further certificates form the chain
//     key_file: server.key        # PEM, not encrypted
//     client_ca_file: ca.crt      # optional: clients must show a certificate
//     client_auth_type: RequireAndVerifyClientCert   # or NoClientCert
//     min_version: TLS12          # or TLS13
//   basic_auth_users:
//     prometheus: $2y$10$...      # bcrypt, as htpasswd -nBC 10 makes it
//
// File names are taken from the config file's folder when relative, as the
// toolkit does. A web config always means https: without tls_server_config
// the passwords would cross the network in clear, so such a file is refused.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

#include <optional>

class QDir;

class BasicAuth {
public:
    BasicAuth() = default;
    // users: name -> bcrypt hash.
    explicit BasicAuth(QHash<QByteArray, QByteArray> users);

    bool isEmpty() const { return users_.isEmpty(); }

    enum class Verdict { Allowed, Refused, Busy };
    // authorization: the request's Authorization header ("Basic <base64>");
    // nowMs: a monotonic clock. bcrypt is slow on purpose (40 ms at cost 10,
    // on the thread that polls the bus) and Prometheus sends the same
    // header at every scrape: one that passed is remembered by its SHA-256,
    // so that only a new or wrong password costs a bcrypt. Those are
    // rationed, kBurst at once and one per kRefillMs after, so that a flood
    // of guesses cannot hold up the polls: beyond that the answer is Busy
    // without a check.
    Verdict check(const QByteArray& authorization, qint64 nowMs);
    static constexpr int kBurst = 4;
    static constexpr int kRefillMs = 500;

    // Whether hash is a bcrypt hash libcrypt can check against, of a cost
    // from 4 to kMaxBcryptCost (htpasswd -B makes 5, -C up to 17; 12 takes
    // about a quarter of a second a check, each step up twice as long).
    static bool isBcrypt(const QByteArray& hash);
    static constexpr int kMaxBcryptCost = 14;

private:
    QHash<QByteArray, QByteArray> users_;
    QSet<QByteArray> passed_;
    double checks_ = kBurst; // bcrypt checks that may be made now
    qint64 lastMs_ = 0;
};

struct WebConfig {
    QSslConfiguration tls;
    QHash<QByteArray, QByteArray> users; // name -> bcrypt hash

    // Nothing, with "FILE line N: why" in error, for a file that cannot be
    // read, is no such YAML, or names files that do not hold what it says.
    static std::optional<WebConfig> load(const QString& path, QString* error);
    // The same for a file's text: relative file names are taken from
    // folder, and error is "line N: why".
    static std::optional<WebConfig> parse(const QByteArray& yaml, const QDir& folder,
                                          QString* error);
};
