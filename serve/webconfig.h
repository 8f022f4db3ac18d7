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
    // authorization: the request's Authorization header ("Basic <base64>").
    // bcrypt is slow on purpose (tens of ms at cost 10) and Prometheus
    // sends the same header at every scrape: one that passed is remembered
    // by its SHA-256, so that only a new or wrong password costs a bcrypt.
    bool allows(const QByteArray& authorization);

    // Whether hash is a bcrypt hash libcrypt can check against.
    static bool isBcrypt(const QByteArray& hash);

private:
    QHash<QByteArray, QByteArray> users_;
    QSet<QByteArray> passed_;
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
