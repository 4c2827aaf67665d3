#include "app/desktop_notice.hpp"

#if defined(CLIPMILL_HAVE_QTDBUS) && !defined(_WIN32) && !defined(__APPLE__)
#define CLIPMILL_NOTICE_OVER_DBUS 1
#endif

#if defined(CLIPMILL_NOTICE_OVER_DBUS)
#include <QtCore/QAtomicInteger>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>

#include <filesystem>
#endif

namespace clipmill::app {

#if defined(CLIPMILL_NOTICE_OVER_DBUS)

namespace {

// Long enough for a busy desktop, short enough that a service that hangs
// does not hold the end of a batch.
constexpr int REPLY_TIMEOUT_MS = 1000;

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");

// A value in a D-Bus address: bytes outside a small safe set are written %XX.
QString address_value(const QByteArray& raw) {
    static const QByteArray SAFE = "-_/.\\*";
    QString out;
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || SAFE.contains(c)) {
            out += QLatin1Char(c);
        } else {
            out += QLatin1Char('%') + QString::number(u, 16).rightJustified(2, QLatin1Char('0'));
        }
    }
    return out;
}

// The session bus as libdbus finds it, read anew at every call (libdbus and
// Qt keep the first answer for the life of the process), without starting
// a bus of its own when there is none: a fresh bus has no notification
// service on it anyway.
QString session_bus_address() {
    const QString given = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty()) return given;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    const QByteArray socket = runtime + "/bus";
    std::error_code ec;
    if (!std::filesystem::is_socket(std::filesystem::path(socket.toStdString()), ec)) return {};
    return QStringLiteral("unix:path=") + address_value(socket);
}

QDBusMessage call(QDBusConnection& bus, const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, REPLY_TIMEOUT_MS);
}

bool send(QDBusConnection& bus, const std::string& title, const std::string& body) {
    // A service that reads the body as markup would swallow "<" and "&"
    // (a file name, a message of the page); one that does not would show
    // the escapes, so they are written only for the first kind.
    const QDBusMessage caps = call(bus, QStringLiteral("GetCapabilities"));
    if (caps.type() == QDBusMessage::ErrorMessage) {
        const QString error = caps.errorName();
        if (error != QDBusError::errorString(QDBusError::UnknownMethod)) return false;
    }
    const bool markup = caps.type() == QDBusMessage::ReplyMessage && !caps.arguments().isEmpty() &&
                        caps.arguments().front().toStringList().contains(QStringLiteral("body-markup"));
    QString text = QString::fromStdString(body);
    if (markup) text = text.toHtmlEscaped();

    const QDBusMessage reply = call(bus, QStringLiteral("Notify"),
                                    {QStringLiteral("Clipmill"), 0u, QString(), QString::fromStdString(title), text,
                                     QStringList(), QVariantMap(), -1});
    // The service answers with the message's id, never 0.
    return reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("u") &&
           reply.arguments().front().toUInt() != 0;
}

}  // namespace

bool show_desktop_notice(const std::string& title, const std::string& body) {
    const QString address = session_bus_address();
    if (address.isEmpty()) return false;
    static QAtomicInteger<unsigned> serial;
    const QString name = QStringLiteral("clipmill-notice-%1").arg(serial.fetchAndAddRelaxed(1));
    bool shown = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        shown = bus.isConnected() && send(bus, title, body);
    }
    QDBusConnection::disconnectFromBus(name);
    return shown;
}

#else

bool show_desktop_notice(const std::string&, const std::string&) { return false; }

#endif

}  // namespace clipmill::app
