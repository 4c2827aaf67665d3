// The desktop notice: without a session bus it says no at once; on a private
// bus of the real dbus-daemon, a small notification service of the test's
// own shows what the service received and how its answer is judged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/desktop_notice.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/search_path.hpp"
#include "support/temp_dir.hpp"

#if defined(CLIPMILL_HAVE_QTDBUS)
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>

#include <memory>
#include <thread>
#endif

namespace fs = std::filesystem;
using namespace clipmill;
using namespace std::chrono_literals;

namespace {

// An environment variable set (or removed, for no value) for a scope.
class ScopedEnv {
public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // not survive setenv. An empty saved_ means the variable was unset, which differs from being
    // set to an empty text. Only the pointer to the name is kept, so the name must outlive the
    // object; the callers pass literals.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

struct Timed {
    bool shown;
    std::chrono::steady_clock::duration took;
};
// Measures the call on the steady clock, so a change of the system time cannot upset the limits
// the tests set.
Timed timed_notice(const std::string& title, const std::string& body) {
    const auto start = std::chrono::steady_clock::now();
    const bool shown = app::show_desktop_notice(title, body);
    return {shown, std::chrono::steady_clock::now() - start};
}

struct NoBusCase {
    const char* name;
    // The session bus address given, and whether XDG_RUNTIME_DIR names a
    // folder of the test (with no bus in it) or is unset.
    std::optional<std::string> address;
    // True points XDG_RUNTIME_DIR at the empty test folder; false removes the variable.
    bool runtime_dir;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const NoBusCase& c, std::ostream* os) { *os << c.name; }

class NoSessionBus : public ::testing::TestWithParam<NoBusCase> {};

TEST_P(NoSessionBus, SaysNoWithinASecond) {
    const fs::path dir = testkit::make_temp_dir("notice-nobus");
    std::optional<std::string> address = GetParam().address;
    if (address) {
        // The folder is known only at run time, so the case carries a placeholder of 5 characters.
        // "unix:path={dir}/bus" becomes a path inside the new folder, where no socket exists.
        const auto at = address->find("{dir}");
        if (at != std::string::npos) address->replace(at, 5, u8string(dir));
    }
    // Both variables are controlled because the notice falls back to the bus of the runtime folder
    // when no address is set. Leaving either alone could let the test reach the real desktop of
    // whoever runs it.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    ScopedEnv runtime("XDG_RUNTIME_DIR", GetParam().runtime_dir ? std::optional(u8string(dir)) : std::nullopt);

    const Timed t = timed_notice("Clipmill", "Xong lô: 3 video, 0 lỗi.");
    EXPECT_FALSE(t.shown);
    EXPECT_LT(t.took, 1s);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoSessionBus,
    ::testing::Values(NoBusCase{"NothingSet", std::nullopt, false},
                      NoBusCase{"RuntimeFolderWithoutBus", std::nullopt, true},
                      NoBusCase{"AddressOfAMissingSocket", std::string("unix:path={dir}/bus"), true},
                      NoBusCase{"AddressThatIsNoAddress", std::string("nonsense"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#if defined(CLIPMILL_HAVE_QTDBUS)

namespace {

// The freedesktop notification service as far as the notice uses it, with
// the ways a real one can answer.
class FakeNotifier : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Id returns a usable number, Refusal a D-Bus error, ZeroId a normal reply holding 0, and
    // Nothing leaves the caller to its own timeout.
    enum class Answer { Id, Refusal, ZeroId, Nothing };

    struct Received {
        int calls = 0;
        QString app_name;
        QString summary;
        QString body;
        int expire_timeout = 0;
    };

    FakeNotifier(Answer answer, QStringList capabilities)
        : answer_(answer), capabilities_(std::move(capabilities)) {}

    // Notify writes on the service thread while the test reads from its own, so the lock is needed
    // and a copy is handed out.
    Received received() {
        QMutexLocker lock(&mutex_);
        return received_;
    }

public slots:
    // ExportAllSlots publishes the slots under their C++ names, so renaming one breaks the call.
    // The list is const and needs no lock.
    QStringList GetCapabilities() { return capabilities_; }

    // The parameter types form the D-Bus signature that the caller's message is matched against,
    // so even the unused ones must stay, in this order. The call is recorded before the answer is
    // chosen, so refused and unanswered calls are counted too.
    uint Notify(const QString& app_name, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int expire_timeout) {
        {
            QMutexLocker lock(&mutex_);
            ++received_.calls;
            received_.app_name = app_name;
            received_.summary = summary;
            received_.body = body;
            received_.expire_timeout = expire_timeout;
        }
        switch (answer_) {
        case Answer::Refusal:
            // Once an error reply is sent, Qt ignores the value the slot returns; the 0 below only
            // satisfies the signature.
            sendErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Refused"), QStringLiteral("no"));
            return 0;
        case Answer::Nothing:
            setDelayedReply(true);  // and never sent
            return 0;
        case Answer::ZeroId:
            return 0;
        case Answer::Id:
            break;
        }
        return 17;
    }

private:
    const Answer answer_;
    const QStringList capabilities_;
    QMutex mutex_;
    Received received_;
};

// A private session bus of the real dbus-daemon, with no service that it
// could start by itself, listening on "bus" in a temporary folder.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp early but TearDown still runs, so the cleanup has to cope with a
        // daemon and a service that were never started.
        const auto daemon = which("dbus-daemon");
        if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
        const fs::path config = dir / "session.conf";
        // The stream is a temporary that closes at the end of this statement, so the configuration
        // is complete on disk before the daemon starts.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:path=" << u8string(dir / "bus") << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        const fs::path printed = dir / "address.txt";
        // Without forking, the daemon stays the process that daemon_ controls, so stopping the
        // child really ends the bus. Its printed address lands in address.txt, which the loop
        // below polls.
        daemon_ = proc::Child::spawn(*daemon, {"--config-file=" + u8string(config), "--nofork", "--print-address"},
                                     printed);
        const auto until = std::chrono::steady_clock::now() + 20s;
        // Gives up after 20 seconds, or sooner if the daemon exits, for example over a bad
        // configuration.
        while (address_.empty() && std::chrono::steady_clock::now() < until && daemon_->running()) {
            std::ifstream in(printed);
            std::string line;
            // getline also succeeds on a line cut off at the end of the file, but then sets the
            // end-of-file flag and good() is false. A half-written address is thus dropped and
            // read again 20 ms later.
            if (std::getline(in, line) && in.good()) address_ = line;  // a whole line only
            if (address_.empty()) std::this_thread::sleep_for(20ms);
        }
        ASSERT_FALSE(address_.empty()) << "dbus-daemon printed no address";
        env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
    }

    void TearDown() override {
        // The service leaves while its bus still runs, then the environment is restored, and only
        // then is the daemon stopped. The folder goes last because it holds the socket; the error
        // code keeps a failed removal from throwing.
        stop_service();
        env_.reset();
        if (daemon_) daemon_->stop(2s);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs `notifier` on a thread of its own, as a separate program would:
    // the notice waits for the answer on this one.
    void start_service(FakeNotifier::Answer answer, QStringList capabilities) {
        notifier_ = std::make_unique<FakeNotifier>(answer, std::move(capabilities));
        thread_.start();
        // Slots called over the bus run on the thread the object belongs to. If it stayed on the
        // test thread, which is blocked inside the notice, the call could not be answered.
        notifier_->moveToThread(&thread_);
        bool registered = false;
        // The blocking call makes the captured references valid throughout and guarantees that the
        // service is registered before the test goes on. It needs the thread already running with
        // its event loop, and would deadlock if the object still lived on this thread.
        QMetaObject::invokeMethod(
            notifier_.get(),
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_), SERVICE_CONNECTION);
                // The object is registered before the name, so whoever sees the name on the bus
                // also finds the object behind it.
                registered = bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), notifier_.get(),
                                                QDBusConnection::ExportAllSlots) &&
                             bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(registered);
    }

    void stop_service() {
        // Makes the call harmless when no service was started or it was already stopped.
        if (!notifier_) return;
        // Cutting the connection first stops new calls from arriving. The notifier is destroyed
        // only after the thread has ended, so no slot can still be running in it.
        QDBusConnection::disconnectFromBus(SERVICE_CONNECTION);
        thread_.quit();
        thread_.wait();
        notifier_.reset();
    }

    FakeNotifier::Received received() { return notifier_ ? notifier_->received() : FakeNotifier::Received{}; }

    // Names the service's own connection to the bus, so it is separate from the one the notice
    // uses and can be closed by name.
    static inline const QString SERVICE_CONNECTION = QStringLiteral("fake-notifier");
    fs::path dir = testkit::make_temp_dir("notice-bus");
    std::unique_ptr<proc::Child> daemon_;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
    // Must have finished before the fixture is destroyed, since Qt aborts when a running QThread
    // is destroyed; stop_service sees to that.
    QThread thread_;
    std::unique_ptr<FakeNotifier> notifier_;
};

TEST_F(PrivateBus, NoNotificationServiceOnTheBusSaysNoAtOnce) {
    // The bus is reachable here but nobody owns the notification name, so the daemon itself
    // reports the failure and no answer timeout has to run out.
    const Timed t = timed_notice("Clipmill", "Xong lô: 3 video, 0 lỗi.");
    EXPECT_FALSE(t.shown);
    EXPECT_LT(t.took, 1s);
}

TEST_F(PrivateBus, WithoutAnAddressTheBusOfTheRuntimeFolderIsUsed) {
    start_service(FakeNotifier::Answer::Id, {"body"});
    // A folder name that must be escaped in a bus address.
    const fs::path runtime_dir = dir / u8path("chỗ chạy 100%");
    fs::create_directories(runtime_dir);
    // The link gives the running bus a second path under the awkward folder name, so no second
    // daemon is needed. A percent sign starts an escape in a D-Bus address, so using the name
    // unescaped would lead elsewhere.
    fs::create_symlink(dir / "bus", runtime_dir / "bus");
    // Hides the address that SetUp exported, which would otherwise be used directly and bypass the
    // fallback. Both values return at the end of the test, before TearDown.
    ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", u8string(runtime_dir));

    EXPECT_TRUE(app::show_desktop_notice("Clipmill", "Xong lô: 3 video, 0 lỗi."));
    EXPECT_EQ(received().calls, 1);
}

struct ServiceCase {
    const char* name;
    FakeNotifier::Answer answer;
    QStringList capabilities;
    bool shown;
    // Checked even when shown is false, because the service records the call before it refuses or
    // stays silent.
    const char* body_received;
};
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class NotificationService : public PrivateBus, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(NotificationService, TrueOnlyWhenItGaveAnId) {
    const ServiceCase& c = GetParam();
    start_service(c.answer, c.capabilities);

    const Timed t = timed_notice("Clipmill — xong lô", "Xong lô: 3 video, 1 lỗi. <Prompt4> & \"Phở\"");
    EXPECT_EQ(t.shown, c.shown);
    // A service that never answers holds the caller about a second, no more.
    EXPECT_LT(t.took, 5s);

    const FakeNotifier::Received got = received();
    // Exactly one call also shows that a refused or unanswered notice is not sent again.
    ASSERT_EQ(got.calls, 1);
    EXPECT_EQ(got.app_name.toStdString(), "Clipmill");
    EXPECT_EQ(got.summary.toStdString(), "Clipmill — xong lô");
    EXPECT_EQ(got.body.toStdString(), c.body_received);
    EXPECT_EQ(got.expire_timeout, -1);  // the service's own time on screen
}

// The first two cases differ in the body-markup capability: a service that reads markup must get
// the special characters escaped, so the name in angle brackets arrives as &lt;Prompt4&gt;, while
// a plain one gets the text unchanged. The other three keep the plain body and vary only the
// answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, NotificationService,
    ::testing::Values(
        ServiceCase{"PlainBody", FakeNotifier::Answer::Id, {"body", "actions"}, true,
                    "Xong lô: 3 video, 1 lỗi. <Prompt4> & \"Phở\""},
        ServiceCase{"MarkupBody", FakeNotifier::Answer::Id, {"body", "body-markup"}, true,
                    "Xong lô: 3 video, 1 lỗi. &lt;Prompt4&gt; &amp; &quot;Phở&quot;"},
        ServiceCase{"Refused", FakeNotifier::Answer::Refusal, {"body"}, false,
                    "Xong lô: 3 video, 1 lỗi. <Prompt4> & \"Phở\""},
        ServiceCase{"IdZero", FakeNotifier::Answer::ZeroId, {"body"}, false,
                    "Xong lô: 3 video, 1 lỗi. <Prompt4> & \"Phở\""},
        ServiceCase{"NoAnswer", FakeNotifier::Answer::Nothing, {"body"}, false,
                    "Xong lô: 3 video, 1 lỗi. <Prompt4> & \"Phở\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "desktop_notice_test.moc"

#endif
