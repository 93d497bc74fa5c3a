#include "tests/support/update_server.h"

#include <QStringList>

#include <cstdlib>
#include <filesystem>

#include "update/update_check.h"

namespace kestova::testing {

namespace fs = std::filesystem;

::testing::AssertionResult Shell(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    return ::testing::AssertionFailure() << "failed: " << command;
  }
  return ::testing::AssertionSuccess();
}

TestUpdateServer::~TestUpdateServer() {
  if (server_ != nullptr && server_->state() != QProcess::NotRunning) {
    server_->kill();
    server_->waitForFinished(5000);
  }
}

::testing::AssertionResult TestUpdateServer::Start(uint16_t port) {
  const std::string k = keys_.Path();
  ::testing::AssertionResult made =
      Shell("cd " + k +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kestova Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
            " && printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext.cnf"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -days 2 -extfile ext.cnf -out server.pem"
            " && openssl genpkey -algorithm ed25519 -out sign.key"
            " && openssl pkey -in sign.key -pubout -outform DER -out sign.pub"
            " && openssl genpkey -algorithm ed25519 -out other.key");
  if (!made) return made;
  // The DER form of an Ed25519 public key ends with the 32 raw key bytes.
  const std::string der = ReadFile(k + "sign.pub");
  if (der.size() < 32) return ::testing::AssertionFailure() << "no public key made";
  public_key_ = QByteArray::fromStdString(der.substr(der.size() - 32));

  port_ = port;
  server_ = std::make_unique<QProcess>();
  server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server_->start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KESTOVA_SOURCE_DIR "/tests/update/update_server.py"),
                  QString::fromStdString(root_.Path()), QString::fromStdString(k + "server.pem"),
                  QString::fromStdString(k + "server.key"), QString::number(port)});
  if (!server_->waitForReadyRead(10000) || !server_->readAll().startsWith("ready")) {
    return ::testing::AssertionFailure() << "the test update server did not start";
  }
  return ::testing::AssertionSuccess();
}

void TestUpdateServer::Clear() const {
  for (const auto& entry : fs::directory_iterator(root_.Path())) fs::remove_all(entry.path());
}

void TestUpdateServer::Serve(const std::string& name, const std::string& content) const {
  fs::create_directories(fs::path(Served(name)).parent_path());
  WriteFile(Served(name), content);
}

void TestUpdateServer::Answer(const QString& version, const QString& url) const {
  Serve("web/CheckUpdate", QStringLiteral("{\"version\": \"%1\", \"url\": \"%2\", \"note\": 1}")
                               .arg(version, url)
                               .toStdString());
}

void TestUpdateServer::Sign(const std::string& name, const std::string& key) const {
  EXPECT_TRUE(Shell("openssl pkeyutl -sign -rawin -inkey " + KeyFile(key) + " -in " + Served(name) +
                    " -out " + Served(name) + ".sig"));
}

QString TestUpdateServer::Url(const std::string& name) const {
  return QStringLiteral("https://127.0.0.1:%1/").arg(port_) + QString::fromStdString(name);
}

QString NewerVersion() {
  QStringList parts = OwnVersionText().split('.');
  parts.last() = QString::number(parts.last().toInt() + 1);
  return parts.join('.');
}

std::string MarkerInstaller(const std::string& marker, size_t size) {
  std::string s = "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker + "'\n";
  if (s.size() < size) s += "#" + std::string(size - s.size() - 2, 'k') + "\n";
  return s;
}

}  // namespace kestova::testing
