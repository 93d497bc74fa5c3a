// The ScreenCast portal dialogue. Every portal call returns a request object at once and
// answers later with its Response signal; the object's path is known in advance from the
// caller's unique bus name and the handle_token it passes, so the signal is connected before
// the call and an early answer cannot be missed.
#include "platform/screencast.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "platform/log.h"

namespace kestova {

namespace {

constexpr const char* kLog = "screen portal";

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr int kCallTimeoutMs = 30000;

// Main thread only: set once the program is ending, and the waits it ends.
bool g_withdrawn = false;
std::vector<QEventLoop*> g_waits;

QString NewToken() {
  static std::atomic<unsigned> counter{0};
  return QStringLiteral("kestova%1").arg(++counter);
}

// Waits for one request's Response signal.
class ResponseWaiter : public QObject {
  Q_OBJECT
 public:
  ResponseWaiter(QDBusConnection bus, QString path) : bus_(std::move(bus)), path_(std::move(path)) {
    connected_ = bus_.connect(kService, path_, kRequest, QStringLiteral("Response"), this,
                              SLOT(OnResponse(uint, QVariantMap)));
  }
  ~ResponseWaiter() override {
    bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                    SLOT(OnResponse(uint, QVariantMap)));
  }
  bool Connected() const { return connected_; }

  // nullopt when no answer came within timeout_ms or the questions were withdrawn.
  std::optional<std::pair<uint, QVariantMap>> Wait(int timeout_ms) {
    if (!answer_ && !g_withdrawn) {
      QTimer::singleShot(timeout_ms, &loop_, &QEventLoop::quit);
      g_waits.push_back(&loop_);
      loop_.exec();
      g_waits.erase(std::find(g_waits.begin(), g_waits.end(), &loop_));
    }
    return answer_;
  }

 public slots:
  void OnResponse(uint code, const QVariantMap& results) {
    answer_ = std::make_pair(code, results);
    loop_.quit();
  }

 private:
  QDBusConnection bus_;
  QString path_;
  bool connected_ = false;
  QEventLoop loop_;
  std::optional<std::pair<uint, QVariantMap>> answer_;
};

// The first stream of Start's "streams" (a(ua{sv})): node id and size.
bool ReadFirstStream(const QVariant& value, uint32_t& node, int& width, int& height) {
  if (!value.canConvert<QDBusArgument>()) return false;
  const auto arg = value.value<QDBusArgument>();
  // Every begin needs its end: the reader of a nested value lives until then.
  bool any = false;
  arg.beginArray();
  while (!arg.atEnd()) {
    uint id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    arg.endStructure();
    if (any) continue;  // further monitors: not asked for, skipped
    any = true;
    node = id;
    const QVariant size = props.value(QStringLiteral("size"));
    if (size.canConvert<QDBusArgument>()) {
      const auto s = size.value<QDBusArgument>();
      s.beginStructure();
      s >> width >> height;
      s.endStructure();
    }
  }
  arg.endArray();
  return any;
}

QString PlainCallError(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
    return QStringLiteral("桌面没有屏幕共享门户（%1 未运行），在此 Wayland 会话中无法采集屏幕")
        .arg(kService);
  if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
      name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
      name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs"))
    return QStringLiteral("桌面的门户不提供屏幕共享（%1），在此 Wayland 会话中无法采集屏幕")
        .arg(kScreenCast);
  if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
    return QStringLiteral("桌面的屏幕共享门户没有应答");
  log::Write(kLog, LogLevel::kError,
             "the portal failed: " + (reply.errorMessage() + " (" + name + ")").toStdString());
  return QStringLiteral("桌面的屏幕共享门户出错");
}

// Calls method of the portal object and waits for its reply; nullopt with error set when the
// call failed.
std::optional<QDBusMessage> CallPortal(const QDBusConnection& bus, const QString& interface,
                                       const QString& method, const QVariantList& args,
                                       QString& error) {
  auto call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
  call.setArguments(args);
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    error = PlainCallError(reply);
    return std::nullopt;
  }
  return reply;
}

// Whether a question can be put to the desktop at all.
bool CanAsk(const QDBusConnection& bus, QString& error) {
  if (!bus.isConnected()) {
    log::Write(kLog, LogLevel::kError,
               "no desktop session bus: " + bus.lastError().message().toStdString());
    error = QStringLiteral("没有桌面会话总线，在此 Wayland 会话中无法采集屏幕");
    return false;
  }
  if (g_withdrawn) {
    error = QStringLiteral("本软件正在退出：不再询问屏幕共享");
    return false;
  }
  return true;
}

// The portal's cursor modes; the call fails where there is no screen sharing at all.
std::optional<uint> CursorModes(const QDBusConnection& bus, QString& error) {
  const auto modes =
      CallPortal(bus, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {kScreenCast, QStringLiteral("AvailableCursorModes")}, error);
  if (!modes) return std::nullopt;
  return modes->arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

}  // namespace

struct PortalScreenCast::Impl {
  // What Start shares.
  struct Shared {
    uint32_t node = 0;
    int width = 0;
    int height = 0;
    QString restore_token;
  };

  QDBusConnection bus{QString()};
  QString session_path;
  QDBusUnixFileDescriptor fd;

  explicit Impl(QDBusConnection connection) : bus(std::move(connection)) {}
  // Sent without waiting: a portal that hangs must not hold up the program's end.
  ~Impl() {
    if (!session_path.isEmpty() && bus.isConnected())
      bus.send(QDBusMessage::createMethodCall(kService, session_path, kSession,
                                              QStringLiteral("Close")));
  }

  QString RequestPath(const QString& token) const {
    QString sender = bus.baseService();
    sender.remove(0, 1);  // the leading ':'
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  }

  // Calls a request-returning method (options last) and waits for its Response. Returns the
  // results, or nullopt with error set.
  std::optional<QVariantMap> Request(const QString& step, const QString& method, QVariantList args,
                                     QVariantMap options, int timeout_ms, QString& error) {
    const QString token = NewToken();
    options.insert(QStringLiteral("handle_token"), token);
    ResponseWaiter waiter(bus, RequestPath(token));
    if (!waiter.Connected()) {
      log::Write(
          kLog, LogLevel::kError,
          "no listening for the portal's answer: " + bus.lastError().message().toStdString());
      error = QStringLiteral("无法接收屏幕共享门户的应答");
      return std::nullopt;
    }
    args.append(options);
    if (!CallPortal(bus, kScreenCast, method, args, error)) return std::nullopt;
    const auto answer = waiter.Wait(timeout_ms);
    if (!answer) {
      // Takes the unanswered question off the desktop.
      bus.send(QDBusMessage::createMethodCall(kService, RequestPath(token), kRequest,
                                              QStringLiteral("Close")));
      if (g_withdrawn) {
        error = QStringLiteral("屏幕共享的询问已撤回：本软件正在退出");
        return std::nullopt;
      }
      error = QStringLiteral("屏幕共享门户在 %1 秒内没有完成“%2”").arg(timeout_ms / 1000).arg(step);
      return std::nullopt;
    }
    switch (answer->first) {
      case 0:
        return answer->second;
      case 1:
        error = QStringLiteral("此桌面拒绝了屏幕共享，无法采集屏幕。请重新启动本软件并允许共享");
        return std::nullopt;
      default:
        error = QStringLiteral("桌面无法共享屏幕（“%1”失败）").arg(step);
        return std::nullopt;
    }
  }

  // CreateSession: the session's object.
  bool CreateSession(QString& error) {
    const QString session_token = NewToken();
    auto created =
        Request(QStringLiteral("创建会话"), QStringLiteral("CreateSession"), {},
                {{QStringLiteral("session_handle_token"), session_token}}, kCallTimeoutMs, error);
    if (!created) return false;
    // A string in this answer, an object path in older portals.
    const QVariant handle = created->value(QStringLiteral("session_handle"));
    session_path = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                        : handle.toString();
    if (session_path.isEmpty()) {
      error = QStringLiteral("桌面的屏幕共享门户没有给出会话");
      return false;
    }
    return true;
  }
  QVariant Session() const { return QVariant::fromValue(QDBusObjectPath(session_path)); }

  // SelectSources: one monitor, kept until revoked; the cursor drawn in where it can be.
  bool SelectSources(const QString& restore_token, bool cursor_embedded, QString& error) {
    QVariantMap select{{QStringLiteral("types"), kSourceMonitor},
                       {QStringLiteral("multiple"), false},
                       {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
    if (cursor_embedded) select.insert(QStringLiteral("cursor_mode"), kCursorEmbedded);
    if (!restore_token.isEmpty()) select.insert(QStringLiteral("restore_token"), restore_token);
    return Request(QStringLiteral("选择显示器"), QStringLiteral("SelectSources"), {Session()},
                   select, kCallTimeoutMs, error)
        .has_value();
  }

  // Start, which may wait for the user's answer: the monitor's stream and the new token.
  bool Start(int answer_timeout_ms, Shared& shared, QString& error) {
    auto started = Request(QStringLiteral("开始屏幕共享"), QStringLiteral("Start"),
                           {Session(), QString()}, {}, answer_timeout_ms, error);
    if (!started) return false;
    if (!ReadFirstStream(started->value(QStringLiteral("streams")), shared.node, shared.width,
                         shared.height)) {
      error = QStringLiteral("桌面没有共享任何显示器");
      return false;
    }
    shared.restore_token = started->value(QStringLiteral("restore_token")).toString();
    return true;
  }

  // OpenPipeWireRemote: the descriptor the stream connects on.
  bool OpenRemote(QString& error) {
    const auto remote = CallPortal(bus, kScreenCast, QStringLiteral("OpenPipeWireRemote"),
                                   {Session(), QVariantMap()}, error);
    if (!remote) return false;
    fd = remote->arguments().value(0).value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) {
      error = QStringLiteral("桌面的屏幕共享门户没有给出 PipeWire 连接");
      return false;
    }
    return true;
  }
};

std::unique_ptr<PortalScreenCast> PortalScreenCast::Open(const Options& options, QString& error,
                                                         QDBusConnection bus) {
  if (!CanAsk(bus, error)) return nullptr;
  auto impl = std::make_unique<Impl>(bus);
  const std::optional<uint> cursor_modes = CursorModes(bus, error);
  if (!cursor_modes) return nullptr;
  const bool embedded = (*cursor_modes & kCursorEmbedded) != 0;
  Impl::Shared shared;
  if (!impl->CreateSession(error) || !impl->SelectSources(options.restore_token, embedded, error) ||
      !impl->Start(options.answer_timeout_ms, shared, error) || !impl->OpenRemote(error)) {
    return nullptr;
  }
  std::unique_ptr<PortalScreenCast> cast(new PortalScreenCast(std::move(impl)));
  cast->node_id_ = shared.node;
  cast->width_ = shared.width;
  cast->height_ = shared.height;
  cast->restore_token_ = shared.restore_token;
  return cast;
}

void PortalScreenCast::WithdrawQuestions() {
  g_withdrawn = true;
  for (QEventLoop* loop : g_waits) loop->quit();
}

PortalScreenCast::PortalScreenCast(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PortalScreenCast::~PortalScreenCast() = default;

int PortalScreenCast::PipeWireFd() const {
  return impl_->fd.fileDescriptor();
}

}  // namespace kestova

#include "screencast_portal_linux.moc"
