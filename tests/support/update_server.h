// A real HTTPS update server for the tests: tests/update/update_server.py on 127.0.0.1 with a
// certificate of a test CA, and an Ed25519 key that signs installers, all made with the
// openssl tool. The port is fixed by the program (8201), so it runs only inside a private
// network namespace.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace kestova::testing {

class TestUpdateServer {
 public:
  TestUpdateServer() = default;
  ~TestUpdateServer();
  TestUpdateServer(const TestUpdateServer&) = delete;
  TestUpdateServer& operator=(const TestUpdateServer&) = delete;

  // Makes the keys and starts the server; fails when either could not be done.
  ::testing::AssertionResult Start(uint16_t port = 8201);

  const QByteArray& PublicKey() const { return public_key_; }  // 32 raw bytes
  QString PublicKeyHex() const { return QString::fromLatin1(public_key_.toHex()); }
  std::string CaCertPath() const { return keys_.File("ca.pem"); }
  // A key file made at start: "sign.key" (matches PublicKey) or "other.key".
  std::string KeyFile(const std::string& name) const { return keys_.File(name); }

  // Removes everything served, so a case starts from an empty server.
  void Clear() const;
  // Where the file the server answers GET /name with lives.
  std::string Served(const std::string& name) const { return root_.File(name); }
  void Serve(const std::string& name, const std::string& content) const;
  // The check's answer: version and url, and a member the check does not know.
  void Answer(const QString& version, const QString& url) const;
  // name.sig: the detached signature of the served file name made with key.
  void Sign(const std::string& name, const std::string& key = "sign.key") const;
  QString Url(const std::string& name) const;
  // One line per request: path with query, a tab, the request's Content-Type.
  std::string RequestLog() const { return ReadFile(Served("requests.log")); }

 private:
  TempDir keys_;
  TempDir root_;
  std::unique_ptr<QProcess> server_;
  QByteArray public_key_;
  uint16_t port_ = 0;
};

// Runs command in a shell, its output dropped; fails on a non-zero exit.
::testing::AssertionResult Shell(const std::string& command);

// The program's own version with its last part one higher.
QString NewerVersion();

// An installer: a shell script that writes its own path into marker, padded with a comment
// to at least size bytes.
std::string MarkerInstaller(const std::string& marker, size_t size = 0);

}  // namespace kestova::testing
