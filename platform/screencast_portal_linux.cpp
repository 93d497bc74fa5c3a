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

namespace kestova {

namespace {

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
  bool connected() const { return connected_; }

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
    return QStringLiteral(
               "The desktop has no screen-sharing portal (%1 is not running), so "
               "the screen cannot be captured on this Wayland session.")
        .arg(kService);
  if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
      name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
      name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs"))
    return QStringLiteral(
               "The desktop's portal offers no screen sharing (%1), so the screen "
               "cannot be captured on this Wayland session.")
        .arg(kScreenCast);
  if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
    return QStringLiteral("The desktop's screen-sharing portal did not answer.");
  return QStringLiteral("The desktop's screen-sharing portal failed: %1 (%2).")
      .arg(reply.errorMessage(), name);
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

}  // namespace

struct PortalScreenCast::Impl {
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
    if (!waiter.connected()) {
      error = QStringLiteral("Could not listen for the screen-sharing portal's answer (%1).")
                  .arg(bus.lastError().message());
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
        error = QStringLiteral("The screen-sharing question was withdrawn: the program is ending.");
        return std::nullopt;
      }
      error = QStringLiteral("The screen-sharing portal did not answer the %1 within %2 s.")
                  .arg(step)
                  .arg(timeout_ms / 1000);
      return std::nullopt;
    }
    switch (answer->first) {
      case 0:
        return answer->second;
      case 1:
        error = QStringLiteral(
            "Screen sharing was declined on this desktop, so the screen "
            "cannot be captured. Start the program again and allow it.");
        return std::nullopt;
      default:
        error = QStringLiteral("The desktop could not share the screen (the %1 failed).").arg(step);
        return std::nullopt;
    }
  }
};

std::unique_ptr<PortalScreenCast> PortalScreenCast::Open(const Options& options, QString& error,
                                                         QDBusConnection bus) {
  if (!bus.isConnected()) {
    error = QStringLiteral(
                "No desktop session bus, so the screen cannot be captured on this "
                "Wayland session (%1).")
                .arg(bus.lastError().message());
    return nullptr;
  }
  if (g_withdrawn) {
    error = QStringLiteral("The program is ending: screen sharing is not asked for.");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(bus);

  // The properties tell whether screen sharing exists at all, and whether the cursor can be
  // drawn into the pictures.
  const auto modes =
      CallPortal(bus, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {kScreenCast, QStringLiteral("AvailableCursorModes")}, error);
  if (!modes) return nullptr;
  const uint cursor_modes = modes->arguments().value(0).value<QDBusVariant>().variant().toUInt();

  const QString session_token = NewToken();
  auto created = impl->Request(
      QStringLiteral("creation of the session"), QStringLiteral("CreateSession"), {},
      {{QStringLiteral("session_handle_token"), session_token}}, kCallTimeoutMs, error);
  if (!created) return nullptr;
  // A string in this answer, an object path in older portals.
  const QVariant handle = created->value(QStringLiteral("session_handle"));
  impl->session_path = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                            : handle.toString();
  if (impl->session_path.isEmpty()) {
    error = QStringLiteral("The desktop's screen-sharing portal gave no session.");
    return nullptr;
  }
  const QVariant session = QVariant::fromValue(QDBusObjectPath(impl->session_path));

  QVariantMap select{{QStringLiteral("types"), kSourceMonitor},
                     {QStringLiteral("multiple"), false},
                     {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
  const bool embedded = (cursor_modes & kCursorEmbedded) != 0;
  if (embedded) select.insert(QStringLiteral("cursor_mode"), kCursorEmbedded);
  if (!options.restore_token.isEmpty())
    select.insert(QStringLiteral("restore_token"), options.restore_token);
  if (!impl->Request(QStringLiteral("choice of the monitor"), QStringLiteral("SelectSources"),
                     {session}, select, kCallTimeoutMs, error))
    return nullptr;

  auto started =
      impl->Request(QStringLiteral("start of the screen sharing"), QStringLiteral("Start"),
                    {session, QString()}, {}, options.answer_timeout_ms, error);
  if (!started) return nullptr;
  uint32_t node = 0;
  int width = 0;
  int height = 0;
  if (!ReadFirstStream(started->value(QStringLiteral("streams")), node, width, height)) {
    error = QStringLiteral("The desktop shared no monitor.");
    return nullptr;
  }

  const auto remote = CallPortal(bus, kScreenCast, QStringLiteral("OpenPipeWireRemote"),
                                 {session, QVariantMap()}, error);
  if (!remote) return nullptr;
  impl->fd = remote->arguments().value(0).value<QDBusUnixFileDescriptor>();
  if (!impl->fd.isValid()) {
    error = QStringLiteral("The desktop's screen-sharing portal gave no PipeWire connection.");
    return nullptr;
  }

  std::unique_ptr<PortalScreenCast> cast(new PortalScreenCast(std::move(impl)));
  cast->node_id_ = node;
  cast->width_ = width;
  cast->height_ = height;
  cast->restore_token_ = started->value(QStringLiteral("restore_token")).toString();
  return cast;
}

void PortalScreenCast::WithdrawQuestions() {
  g_withdrawn = true;
  for (QEventLoop* loop : g_waits) loop->quit();
}

PortalScreenCast::PortalScreenCast(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PortalScreenCast::~PortalScreenCast() = default;

int PortalScreenCast::pipewire_fd() const {
  return impl_->fd.fileDescriptor();
}

}  // namespace kestova

#include "screencast_portal_linux.moc"
