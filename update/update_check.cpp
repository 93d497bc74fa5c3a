#include "update/update_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "platform/ini.h"
#include "platform/log.h"
#include "platform/private_file.h"
#include "platform/system.h"
#include "update/openssl_ptr.h"
#include "update/update_answer.h"

namespace kestova {
namespace {

using std::chrono::milliseconds;

constexpr int kSilenceTimeoutMs = 5000;
// The answer is a few dozen bytes; the installer is held in memory until it is verified.
constexpr qint64 kMaxAnswerBytes = 1 << 20;
constexpr qint64 kMaxSignatureBytes = 4096;
constexpr qint64 kMaxInstallerBytes = qint64{512} << 20;
constexpr int kEd25519KeyBytes = 32;
constexpr int kEd25519SignatureBytes = 64;

const QString kCommunicationFailed =
    QStringLiteral("未能与KestovaWEB版本更新平台通信，但不影响本软件使用");
const QString kUpdatesByPackageManager =
    QStringLiteral("本软件由系统的软件包管理器（apt）更新，不检查更新");

// The folder of each saved installer: "<temporary folder>kestova-update.XXXXXX".
const char kInstallerFolderPrefix[] = "kestova-update.";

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

// What one transfer may take: bytes, and time as a whole.
struct Limits {
  qint64 maxBytes = 0;
  milliseconds base{0};
  qint64 slowestBytesPerSecond = 0;  // 0: the deadline is base, whatever the size
  milliseconds cap{0};

  // expected: the size the server announced, or -1 when it did not.
  milliseconds DeadlineFor(qint64 expected) const {
    if (slowestBytesPerSecond <= 0) return base;
    const qint64 bytes = expected >= 0 ? std::min(expected, maxBytes) : maxBytes;
    return std::min(cap, base + milliseconds(bytes * 1000 / slowestBytesPerSecond));
  }
};

Limits FixedLimits(qint64 maxBytes, milliseconds deadline) {
  return {maxBytes, deadline, 0, deadline};
}

QSslConfiguration TrustFor(const UpdateSettings& settings, UpdateUi& ui) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (settings.caCertPath.isEmpty()) return tls;
  QFile file(settings.caCertPath);
  QList<QSslCertificate> extra;
  if (file.open(QIODevice::ReadOnly)) extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
  if (extra.isEmpty()) {
    ui.ShowStatus(QStringLiteral("无法读取更新服务器的根证书文件 %1，只信任系统的根证书")
                      .arg(QDir::toNativeSeparators(settings.caCertPath)));
  } else {
    tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
  }
  return tls;
}

// The check's address, or the reason why the host cannot make one.
QUrl CheckUrl(const UpdateSettings& settings, QString& whyNot) {
  if (settings.host.isEmpty()) {
    whyNot = QStringLiteral("设置文件中 [Update] 没有 Host（更新服务器）");
    return {};
  }
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(settings.host, QUrl::StrictMode);
  url.setPort(settings.port);
  url.setPath(QStringLiteral("/web/CheckUpdate"));
  url.setQuery(QStringLiteral("SoftwareID=2"));
  if (!url.isValid() || url.host().isEmpty()) {
    whyNot = QStringLiteral("设置文件中的更新服务器地址 \"%1\" 无效").arg(settings.host);
    return {};
  }
  return url;
}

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
  s.packageManaged = KESTOVA_INSTALLED_LAYOUT != 0;
  return s;
}

QString OwnVersionText() {
  return QString::fromStdString(OwnVersion());
}

bool VerifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature) {
  if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes) {
    return false;
  }
  const ssl::PkeyPtr key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
      static_cast<size_t>(publicKey.size())));
  if (!key) return false;
  const ssl::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Ed25519 hashes internally: no digest is named, and the message goes in in one piece.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                          static_cast<size_t>(signature.size()),
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<size_t>(message.size())) == 1;
}

// Everything here belongs to the main thread; nothing is shared with other threads.
//
// Destroying the checker from an event that a transfer's wait serves destroys this
// object under the running check: every step therefore tests the transfer's end (or its
// own copy of `alive`) before it touches a member again.
struct UpdateChecker::Impl {
  enum class End { kDone, kFailed, kAborted };
  struct Transfer {
    End end = End::kFailed;
    QByteArray body;
    QString error;  // plain words, when end is kFailed
  };
  // A newer release that can be fetched and checked.
  struct Release {
    QString version;
    QUrl installer;
  };
  // The check request's outcome: a release to fetch, or the check's result.
  struct Decision {
    std::optional<Release> release;
    int result = 0;
  };
  struct Download {
    QByteArray installer;
    QByteArray signature;
  };

  Impl(UpdateUi& u, UpdateSettings s) : ui(u), settings(std::move(s)) {}

  UpdateUi& ui;
  const UpdateSettings settings;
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

  Decision AskForRelease(const QString& own);
  std::optional<Release> Installable(const UpdateAnswer& newer);
  std::optional<Download> Fetch(const Release& release);
  int VerifyAndStart(const Download& download);
  Transfer Get(const QUrl& url, const Limits& limits);

 private:
  class Watch;
  QNetworkRequest RequestFor(const QUrl& url) const;
  static QString FailureOf(const QNetworkReply& r, const QString& refused);
};

UpdateChecker::Impl::Decision UpdateChecker::Impl::AskForRelease(const QString& own) {
  const auto failed = [this](const QString& why) {
    ui.ShowStatus(kCommunicationFailed);
    ui.ShowStatus(QStringLiteral("原因：") + why);
    return Decision{std::nullopt, -2};
  };
  QString whyNot;
  const QUrl checkUrl = CheckUrl(settings, whyNot);
  if (checkUrl.isEmpty()) return failed(whyNot);
  tls = TrustFor(settings, ui);
  const Transfer answer = Get(checkUrl, FixedLimits(kMaxAnswerBytes, settings.deadlines.answer));
  if (answer.end == End::kAborted) return {};
  if (answer.end == End::kFailed) return failed(answer.error);

  const std::optional<UpdateAnswer> parsed = ParseUpdateAnswer(answer.body);
  if (!parsed) {
    ui.ShowStatus(
        QStringLiteral("更新服务器的回答无法使用（应为含有文本成员 \"version\" 和 \"url\" 的 JSON "
                       "对象），未检查更新"));
    return {};
  }
  const QString& remote = parsed->version;
  int order = 0;
  try {
    order = CompareVersion(own, remote);
  } catch (const std::exception& e) {
    // The comparison's own words are English; the teacher reads why in Chinese.
    log::Write("update", LogLevel::kWarning, e.what());
    ui.ShowStatus(QStringLiteral("无法比较当前版本 %1 与最新版本 %2（两者的段数不同），未检查更新")
                      .arg(own, remote));
    return {};
  }
  if (order >= 0) return {};

  return {Installable(*parsed), 0};
}

// A newer release, when its installer can be fetched and checked; otherwise says why not.
std::optional<UpdateChecker::Impl::Release> UpdateChecker::Impl::Installable(
    const UpdateAnswer& newer) {
  const QUrl installer(newer.url, QUrl::StrictMode);
  if (!installer.isValid() || installer.scheme() != QLatin1String("https") ||
      installer.host().isEmpty()) {
    ui.ShowStatus(QStringLiteral("新版本 %1 的安装程序地址 \"%2\" 不是有效的 https 地址，未更新")
                      .arg(newer.version, newer.url));
    return std::nullopt;
  }
  if (settings.publicKey.isEmpty()) {
    ui.ShowStatus(
        settings.publicKeyMalformed
            ? QStringLiteral("有新版本 %1，但设置文件中 [Update] 的 PublicKey 不是 64 位十六进制的 "
                             "Ed25519 公钥，无法校验安装程序，未更新")
                  .arg(newer.version)
            : QStringLiteral("有新版本 %1，但设置文件中 [Update] 没有 PublicKey（发布者公钥），"
                             "无法校验安装程序，未更新")
                  .arg(newer.version));
    return std::nullopt;
  }
  return Release{newer.version, installer};
}

std::optional<UpdateChecker::Impl::Download> UpdateChecker::Impl::Fetch(const Release& release) {
  const std::shared_ptr<bool> living = alive;
  ui.SetNotice(QStringLiteral("检测到有新版本上线，正在更新，请稍候..."));
  QCoreApplication::processEvents();
  if (!*living || aborted) return std::nullopt;
  const auto fail = [this](const QString& why) {
    ui.ShowStatus(why);
    ui.SetNotice(QString());  // the "please wait" notice no longer holds
    return std::nullopt;
  };

  const QUrl signatureUrl(release.installer.toString() + QStringLiteral(".sig"), QUrl::StrictMode);
  Transfer signature =
      Get(signatureUrl, FixedLimits(kMaxSignatureBytes, settings.deadlines.answer));
  if (signature.end == End::kAborted) return std::nullopt;
  if (signature.end == End::kFailed) {
    return fail(QStringLiteral("无法下载安装程序的签名 %1：%2，未更新")
                    .arg(signatureUrl.toDisplayString(), signature.error));
  }
  const UpdateDeadlines& d = settings.deadlines;
  Transfer installer = Get(release.installer, {kMaxInstallerBytes, d.installerBase,
                                               d.installerSlowestBytesPerSecond, d.installerCap});
  if (installer.end == End::kAborted) return std::nullopt;
  if (installer.end == End::kFailed) {
    return fail(QStringLiteral("无法下载安装程序 %1：%2，未更新")
                    .arg(release.installer.toDisplayString(), installer.error));
  }
  return Download{std::move(installer.body), std::move(signature.body)};
}

int UpdateChecker::Impl::VerifyAndStart(const Download& download) {
  const auto fail = [this](const QString& why) {
    ui.ShowStatus(why);
    ui.SetNotice(QString());
    return 0;
  };
  if (download.signature.size() != kEd25519SignatureBytes) {
    return fail(QStringLiteral("安装程序的签名文件不是 64 字节的 Ed25519 签名（收到 %1 字节），"
                               "未启动安装程序")
                    .arg(download.signature.size()));
  }
  if (!VerifyEd25519(settings.publicKey, download.installer, download.signature)) {
    return fail(QStringLiteral(
        "安装程序的签名校验失败：它不是由发布者签名的，或在传输中被改动，未启动安装程序"));
  }
  // Verified bytes go into a fresh owner-only folder, so nothing planted at a known path
  // can be followed or swapped in before the start.
  const PrivateFileResult saved = WritePrivateFile(
      TempDir(), kInstallerFolderPrefix, "Trelvanix" + ExecutableSuffix(),
      download.installer.constData(), static_cast<size_t>(download.installer.size()));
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

QNetworkRequest UpdateChecker::Impl::RequestFor(const QUrl& url) const {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setTransferTimeout(kSilenceTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setSslConfiguration(tls);
  return request;
}

// One transfer's handlers and what they have seen. It lives on the stack of Get and
// receives the reply's signals only while Get waits.
class UpdateChecker::Impl::Watch final : public QObject {
 public:
  Watch(Impl& impl, QNetworkReply& reply, const Limits& limits)
      : impl_(impl), reply_(reply), limits_(limits) {
    clock_.start();
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, [this] {
      Cut(QStringLiteral("服务器未能在 %1 秒内传完（已收到 %2 字节）")
              .arg((deadlineMs_ + 999) / 1000)
              .arg(body.size() + reply_.bytesAvailable()));
    });
    connect(&reply, &QNetworkReply::redirected, this, &Watch::OnRedirect);
    connect(&reply, &QNetworkReply::readyRead, this, [this] {
      body += reply_.readAll();
      if (body.size() > limits_.maxBytes) {
        Cut(QStringLiteral("数据超过 %1 字节").arg(limits_.maxBytes));
      }
    });
    connect(&reply, &QNetworkReply::downloadProgress, this, &Watch::OnProgress);
    StartDeadline(-1);
  }

  QByteArray body;
  QString refused;  // why a handler cut the transfer short; empty when none did
  bool begun = false;

 private:
  void Cut(const QString& why) {
    if (refused.isEmpty()) refused = why;
    reply_.abort();
  }
  void StartDeadline(qint64 expected) {
    deadlineMs_ = limits_.DeadlineFor(expected).count();
    deadline_.start(static_cast<int>(std::max<qint64>(deadlineMs_ - clock_.elapsed(), 0)));
  }
  void OnRedirect(const QUrl& target) {
    if (target.scheme() == QLatin1String("https")) {
      emit reply_.redirectAllowed();
    } else {
      Cut(QStringLiteral("服务器把请求转到了不安全的地址 %1，已拒绝")
              .arg(target.toDisplayString()));
    }
  }
  void OnProgress(qint64 received, qint64 total) {
    if (impl_.aborted) return;
    const qint64 expected = std::max<qint64>(total, 0);
    if (!begun || expected != shownTotal_) {
      begun = true;
      shownTotal_ = expected;
      StartDeadline(total);  // the size, once known, sets the deadline
      impl_.ui.BeginProgress(expected);
    }
    impl_.ui.SetProgress(received);
  }

  Impl& impl_;
  QNetworkReply& reply_;
  const Limits& limits_;
  QElapsedTimer clock_;
  QTimer deadline_;
  qint64 deadlineMs_ = 0;  // from the start of the transfer
  qint64 shownTotal_ = 0;
};

// Plain words for a transfer that did not end well; empty when it did.
QString UpdateChecker::Impl::FailureOf(const QNetworkReply& r, const QString& refused) {
  if (!refused.isEmpty()) return refused;
  // Nothing here aborted it, so the silence time-out did.
  if (r.error() == QNetworkReply::OperationCanceledError) {
    return QStringLiteral("服务器 %1 秒没有传来数据").arg(kSilenceTimeoutMs / 1000);
  }
  if (r.error() != QNetworkReply::NoError) return r.errorString();
  const int status = r.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status > 299) return QStringLiteral("服务器回答 HTTP %1").arg(status);
  return {};
}

// GETs url into memory within limits, following only https redirects, with progress
// reported to ui. Waits in a nested event loop, so the window keeps painting and
// answering meanwhile.
UpdateChecker::Impl::Transfer UpdateChecker::Impl::Get(const QUrl& url, const Limits& limits) {
  const std::shared_ptr<bool> living = alive;
  QEventLoop wait;
  QNetworkReply* r = manager.get(RequestFor(url));
  reply = r;
  loop = &wait;
  Watch watch(*this, *r, limits);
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
  // A bar begun without a size is a busy bar: it must stop however the transfer ended.
  if (watch.begun) ui.EndProgress();
  if (aborted) return {End::kAborted, {}, {}};
  if (QString error = FailureOf(*r, watch.refused); !error.isEmpty()) {
    return {End::kFailed, {}, std::move(error)};
  }
  return {End::kDone, watch.body + r->readAll(), {}};
}

UpdateChecker::UpdateChecker(UpdateUi& ui, UpdateSettings settings)
    : impl_(std::make_unique<Impl>(ui, std::move(settings))) {}

UpdateChecker::~UpdateChecker() {
  *impl_->alive = false;
  impl_->Stop();
}

void UpdateChecker::Abort() {
  impl_->Stop();
}

int UpdateChecker::CheckNewVersion() {
  if (impl_->aborted) return 0;
  // The program that started an installer ended; the folder it saved it in has done its job.
  RemovePrivateFolders(TempDir(), kInstallerFolderPrefix);
  const QString own = OwnVersionText();
  impl_->ui.ShowStatus(QStringLiteral("当前版本：") + own);
  if (impl_->settings.packageManaged && impl_->settings.host.isEmpty()) {
    impl_->ui.ShowStatus(kUpdatesByPackageManager);
    return 0;
  }
  impl_->ui.ShowStatus(QStringLiteral("尝试检查版本更新..."));
  // Each step reports its own failure; after a transfer it touches nothing of a checker
  // that was destroyed or aborted meanwhile.
  const Impl::Decision decision = impl_->AskForRelease(own);
  if (!decision.release) return decision.result;
  const std::optional<Impl::Download> download = impl_->Fetch(*decision.release);
  if (!download) return 0;
  return impl_->VerifyAndStart(*download);
}

}  // namespace kestova
