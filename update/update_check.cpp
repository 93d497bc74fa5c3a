#include "update/update_check.h"

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

#include "platform/ini.h"
#include "platform/private_file.h"
#include "platform/system.h"

namespace kestova {
namespace {

constexpr int kReadTimeoutMs = 5000;
// The answer is a few dozen bytes; the installer is held in memory until it is verified.
constexpr qint64 kMaxAnswerBytes = 1 << 20;
constexpr qint64 kMaxSignatureBytes = 4096;
constexpr qint64 kMaxInstallerBytes = qint64{512} << 20;
constexpr int kEd25519KeyBytes = 32;
constexpr int kEd25519SignatureBytes = 64;

const QString kCommunicationFailed =
    QStringLiteral("未能与KestovaWEB版本更新平台通信，但不影响本软件使用");

// Strict hex: QByteArray::fromHex would skip anything that is not a digit.
QByteArray DecodeHexKey(const std::string& text, bool& malformed) {
  malformed = false;
  if (text.empty()) return {};
  const bool hex = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hex || text.size() != 2 * kEd25519KeyBytes) {
    malformed = true;
    return {};
  }
  return QByteArray::fromHex(QByteArray::fromStdString(text));
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

UpdateSettings LoadUpdateSettings(const std::string& iniPath) {
  UpdateSettings s;
  s.host = QString::fromStdString(ini::ReadString(iniPath, "Update", "Host", "")).trimmed();
  s.publicKey =
      DecodeHexKey(ini::ReadString(iniPath, "Update", "PublicKey", ""), s.publicKeyMalformed);
  const QString ca = QString::fromStdString(ini::ReadString(iniPath, "Update", "CACert", ""));
  if (!ca.isEmpty()) {
    s.caCertPath = QDir(QFileInfo(QString::fromStdString(iniPath)).absolutePath()).filePath(ca);
  }
  return s;
}

int CompareVersion(const QString& a, const QString& b) {
  const QStringList pa = a.split(QLatin1Char('.'));
  const QStringList pb = b.split(QLatin1Char('.'));
  if (pa.size() != pb.size()) {
    throw std::runtime_error("Uncomparable versions: number of dots differ!");
  }
  const auto part = [](const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : -1;
  };
  for (qsizetype i = 0; i < pa.size(); ++i) {
    const int x = part(pa[i]);
    const int y = part(pb[i]);
    if (y < x) return 1;
    if (y > x) return -1;
  }
  return 0;
}

QString GetFileVersionStr() {
  return QString::fromStdString(OwnVersion());
}

QString GetTempDir() {
  return QString::fromStdString(TempDir());
}

bool VerifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature) {
  if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
      static_cast<size_t>(publicKey.size())));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Ed25519 hashes internally: no digest is named, and the message goes in in one piece.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                          static_cast<size_t>(signature.size()),
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<size_t>(message.size())) == 1;
}

// Everything here belongs to the main thread; nothing is shared with other threads.
struct UpdateChecker::Impl {
  enum class End { kDone, kFailed, kAborted };
  struct Transfer {
    End end = End::kFailed;
    QByteArray body;
    QString error;  // plain words, when end is kFailed
  };

  QNetworkAccessManager manager;
  QSslConfiguration tls;
  bool aborted = false;
  // The transfer running now and the loop that waits for it; both live on the stack of
  // Get, so they are only set while it waits.
  QPointer<QNetworkReply> reply;
  QEventLoop* loop = nullptr;
  // Shared with the stack of a running check, which reads it after each wait: false once
  // the checker has been destroyed.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void Stop() {
    aborted = true;
    if (reply) reply->abort();
    if (loop != nullptr) loop->quit();
  }

  // GETs url into memory (at most maxBytes), following only https redirects, with the
  // read time-out and progress reported to ui. Waits in a nested event loop, so the
  // window keeps painting and answering meanwhile.
  Transfer Get(UpdateUi& ui, const QUrl& url, qint64 maxBytes) {
    const std::shared_ptr<bool> living = alive;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kReadTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setSslConfiguration(tls);

    Transfer t;
    QUrl refusedRedirect;
    bool redirectRefused = false;
    bool tooLarge = false;
    bool begun = false;
    qint64 shownTotal = 0;
    QEventLoop wait;
    QObject guard;  // receiver of the handlers below: they go when Get returns
    QNetworkReply* r = manager.get(request);
    reply = r;
    loop = &wait;

    QObject::connect(r, &QNetworkReply::redirected, &guard, [&, r](const QUrl& target) {
      if (target.scheme() == QLatin1String("https")) {
        emit r->redirectAllowed();
      } else {
        refusedRedirect = target;
        redirectRefused = true;
        r->abort();
      }
    });
    QObject::connect(r, &QNetworkReply::readyRead, &guard, [&, r] {
      t.body += r->readAll();
      if (t.body.size() > maxBytes) {
        tooLarge = true;
        r->abort();
      }
    });
    QObject::connect(r, &QNetworkReply::downloadProgress, &guard,
                     [&](qint64 received, qint64 total) {
                       if (aborted) return;
                       const qint64 expected = std::max<qint64>(total, 0);
                       if (!begun || expected != shownTotal) {
                         begun = true;
                         shownTotal = expected;
                         ui.IdHTTP1WorkBegin(expected);
                       }
                       ui.IdHTTP1Work(received);
                     });
    QObject::connect(r, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    if (!r->isFinished() && !aborted) wait.exec();

    if (!*living) return {End::kAborted, {}, {}};
    loop = nullptr;
    reply = nullptr;
    r->deleteLater();
    // The loop also returns when the application quits; that ends the check too.
    if (!r->isFinished()) {
      aborted = true;
      r->abort();
    }
    if (aborted) return {End::kAborted, {}, {}};
    if (begun) ui.IdHTTP1WorkEnd();

    if (redirectRefused) {
      t.error = QStringLiteral("服务器把请求转到了不安全的地址 %1，已拒绝")
                    .arg(refusedRedirect.toDisplayString());
    } else if (tooLarge) {
      t.error = QStringLiteral("数据超过 %1 字节").arg(maxBytes);
    } else if (r->error() != QNetworkReply::NoError) {
      t.error = r->errorString();
    } else if (const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
               status < 200 || status > 299) {
      t.error = QStringLiteral("服务器回答 HTTP %1").arg(status);
    } else {
      t.body += r->readAll();
      t.end = End::kDone;
      return t;
    }
    t.body.clear();
    t.end = End::kFailed;
    return t;
  }
};

UpdateChecker::UpdateChecker(UpdateUi& ui, UpdateSettings settings)
    : ui_(ui), settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {}

UpdateChecker::~UpdateChecker() {
  *impl_->alive = false;
  impl_->Stop();
}

void UpdateChecker::Abort() {
  impl_->Stop();
}

int UpdateChecker::CheckNewVersion() {
  if (impl_->aborted) return 0;
  const std::shared_ptr<bool> living = impl_->alive;
  const auto gone = [&] { return !*living || impl_->aborted; };

  const QString own = GetFileVersionStr();
  ui_.showStatus(QStringLiteral("当前版本：") + own);
  ui_.showStatus(QStringLiteral("尝试检查版本更新..."));
  if (settings_.host.isEmpty()) {
    ui_.showStatus(kCommunicationFailed);
    return -2;
  }
  QUrl checkUrl;
  checkUrl.setScheme(QStringLiteral("https"));
  checkUrl.setHost(settings_.host, QUrl::StrictMode);
  checkUrl.setPort(settings_.port);
  checkUrl.setPath(QStringLiteral("/web/CheckUpdate"));
  checkUrl.setQuery(QStringLiteral("SoftwareID=2"));
  if (!checkUrl.isValid() || checkUrl.host().isEmpty()) {
    ui_.showStatus(QStringLiteral("设置文件中的更新服务器地址 \"%1\" 无效").arg(settings_.host));
    ui_.showStatus(kCommunicationFailed);
    return -2;
  }

  impl_->tls = QSslConfiguration::defaultConfiguration();
  impl_->tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!settings_.caCertPath.isEmpty()) {
    QFile file(settings_.caCertPath);
    QList<QSslCertificate> extra;
    if (file.open(QIODevice::ReadOnly))
      extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (extra.isEmpty()) {
      ui_.showStatus(QStringLiteral("无法读取更新服务器的根证书文件 %1，只信任系统的根证书")
                         .arg(QDir::toNativeSeparators(settings_.caCertPath)));
    } else {
      impl_->tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
  }

  const Impl::Transfer answer = impl_->Get(ui_, checkUrl, kMaxAnswerBytes);
  if (gone()) return 0;
  if (answer.end != Impl::End::kDone) {
    ui_.showStatus(kCommunicationFailed);
    return -2;
  }

  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &parseError);
  const QJsonValue version = doc.object().value(QLatin1String("version"));
  const QJsonValue url = doc.object().value(QLatin1String("url"));
  if (!doc.isObject() || !version.isString() || !url.isString()) {
    ui_.showStatus(
        QStringLiteral("更新服务器的回答无法使用（应为含有文本成员 \"version\" 和 \"url\" 的 JSON "
                       "对象），未检查更新"));
    return 0;
  }
  const QString remote = version.toString();
  const QString urlText = url.toString();
  int order = 0;
  try {
    order = CompareVersion(own, remote);
  } catch (const std::exception& e) {
    ui_.showStatus(QStringLiteral("无法比较当前版本 %1 与最新版本 %2：%3")
                       .arg(own, remote, QString::fromUtf8(e.what())));
    return 0;
  }
  if (order >= 0) return 0;

  const QUrl installerUrl(urlText, QUrl::StrictMode);
  if (!installerUrl.isValid() || installerUrl.scheme() != QLatin1String("https") ||
      installerUrl.host().isEmpty()) {
    ui_.showStatus(QStringLiteral("新版本 %1 的安装程序地址 \"%2\" 不是有效的 https 地址，未更新")
                       .arg(remote, urlText));
    return 0;
  }
  if (settings_.publicKey.isEmpty()) {
    ui_.showStatus(
        settings_.publicKeyMalformed
            ? QStringLiteral("有新版本 %1，但设置文件中 [Update] 的 PublicKey 不是 64 位十六进制的 "
                             "Ed25519 公钥，无法校验安装程序，未更新")
                  .arg(remote)
            : QStringLiteral("有新版本 %1，但设置文件中 [Update] 没有 PublicKey（发布者公钥），"
                             "无法校验安装程序，未更新")
                  .arg(remote));
    return 0;
  }

  ui_.setNotice(QStringLiteral("检测到有新版本上线，正在更新，请稍候..."));
  QCoreApplication::processEvents();
  if (gone()) return 0;
  const auto fail = [&](const QString& why) {
    ui_.showStatus(why);
    ui_.setNotice(QString());  // the "please wait" notice no longer holds
    return 0;
  };

  const QUrl signatureUrl(urlText + QStringLiteral(".sig"), QUrl::StrictMode);
  const Impl::Transfer signature = impl_->Get(ui_, signatureUrl, kMaxSignatureBytes);
  if (gone()) return 0;
  if (signature.end != Impl::End::kDone) {
    return fail(QStringLiteral("无法下载安装程序的签名 %1：%2，未更新")
                    .arg(signatureUrl.toDisplayString(), signature.error));
  }
  const Impl::Transfer installer = impl_->Get(ui_, installerUrl, kMaxInstallerBytes);
  if (gone()) return 0;
  if (installer.end != Impl::End::kDone) {
    return fail(QStringLiteral("无法下载安装程序 %1：%2，未更新")
                    .arg(installerUrl.toDisplayString(), installer.error));
  }
  if (signature.body.size() != kEd25519SignatureBytes) {
    return fail(QStringLiteral("安装程序的签名文件不是 64 字节的 Ed25519 签名（收到 %1 字节），"
                               "未启动安装程序")
                    .arg(signature.body.size()));
  }
  if (!VerifyEd25519(settings_.publicKey, installer.body, signature.body)) {
    return fail(QStringLiteral(
        "安装程序的签名校验失败：它不是由发布者签名的，或在传输中被改动，未启动安装程序"));
  }

  // Verified bytes go into a fresh owner-only folder, so nothing planted at a known path
  // can be followed or swapped in before the start.
  const PrivateFileResult saved =
      WritePrivateFile(TempDir(), "kestova-update.", "Trelvanix" + ExecutableSuffix(),
                       installer.body.constData(), static_cast<size_t>(installer.body.size()));
  if (saved.path.empty()) {
    return fail(
        QStringLiteral("无法保存安装程序：%1，未更新").arg(QString::fromStdString(saved.error)));
  }
  if (!StartDetached(saved.path)) {
    return fail(
        QStringLiteral("无法启动安装程序 %1，未更新").arg(QString::fromStdString(saved.path)));
  }
  return -1;
}

}  // namespace kestova
