#include "Core/application_launch_data.h"
#include "Core/intents_p.h"

#include "support/bus_stand_in.h"
#include "support/private_bus.h"

#include <QDBusError>
#include <QtTest>

using namespace Core;
using namespace TestSupport;

namespace {

const QString handlerName = QStringLiteral("org.example.Handler");
const QString service = QStringLiteral("org.example.legacy");
const QString path = QStringLiteral("/org/example/legacy");

/// What a callback got, and how often it ran.
struct Outcome
{
    int count = 0;
    QJsonObject data;
    Error error;

    Intents::IntentCallback callback()
    {
        return [this](const QJsonObject &answer, const Error &failure) {
            ++count;
            data = answer;
            error = failure;
        };
    }
};

const QJsonObject instanceAnswer { { QStringLiteral("instanceId"), handlerName } };

} // namespace

// The last steps of an intent: how the handler is reached once it runs.
class TestIntentDelivery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void legacyServiceGetsFixedArgumentsFirst_data();
    void legacyServiceGetsFixedArgumentsFirst();
    void legacyServiceThatRefuses();
    void legacyServiceThatIsSilent();
    void legacyServiceWithoutAMethod();

    void handlerIsCalledWhenItsNameAppears();
    void handlerThatIsThereIsCalledAtOnce();
    void nameOfAnotherEndsNoWait();
    void endDropsWhatIsUnderWay();
    void uriHasItsDefaultForm_data();
    void uriHasItsDefaultForm();

private:
    static ApplicationLaunchData legacy(const QString &fixedArguments = QString())
    {
        ApplicationLaunchData data;
        data.maemoService = service;
        data.maemoObjectPath = path;
        data.maemoMethod = QStringLiteral("org.example.legacy.Ui.open");
        data.maemoFixedArgs = fixedArguments;
        return data;
    }

    PrivateBus m_bus;
};

void TestIntentDelivery::initTestCase()
{
    m_bus.useAsSessionBus();
}

void TestIntentDelivery::legacyServiceGetsFixedArgumentsFirst_data()
{
    QTest::addColumn<QString>("fixedArguments");
    QTest::addColumn<QStringList>("arguments");

    const auto strings = [](std::initializer_list<const char *> texts) {
        QStringList list;
        for (const char *text : texts) {
            list.append(QString::fromLatin1(text));
        }
        return list;
    };
    QTest::newRow("none") << "" << strings({ "u" });
    QTest::newRow("one") << "a" << strings({ "a", "u" });
    QTest::newRow("two") << "a;b" << strings({ "a", "b", "u" });
    QTest::newRow("empty ones") << ";a;;" << strings({ "", "a", "", "", "u" });
}

void TestIntentDelivery::legacyServiceGetsFixedArgumentsFirst()
{
    QFETCH(QString, fixedArguments);
    QFETCH(QStringList, arguments);
    BusStandIn legacyService(m_bus, service, path);
    legacyService.answerWith({});

    Intents intents;
    IntentsPrivate delivery(&intents);
    Outcome outcome;
    delivery.activateMaemoService(legacy(fixedArguments), QStringLiteral("u"),
                                  ApplicationInstanceId(handlerName), outcome.callback());
    QTRY_COMPARE(outcome.count, 1);
    QVERIFY(!outcome.error);
    QCOMPARE(outcome.data, instanceAnswer);
    QCOMPARE(legacyService.calls().size(), 1);
    const QDBusMessage &call = legacyService.calls().first();
    QCOMPARE(call.interface() + QLatin1Char(' ') + call.member(),
             QStringLiteral("org.example.legacy.Ui open"));
    QCOMPARE(call.signature(), QStringLiteral("as"));
    QCOMPARE(call.arguments().first().toStringList(), arguments);
}

void TestIntentDelivery::legacyServiceThatRefuses()
{
    BusStandIn legacyService(m_bus, service, path);
    legacyService.setHandler([](const QDBusMessage &call, const QDBusConnection &connection) {
        connection.send(call.createErrorReply(QDBusError::Failed, QStringLiteral("no")));
    });
    Intents intents;
    IntentsPrivate delivery(&intents);
    Outcome outcome;
    delivery.activateMaemoService(legacy(), QStringLiteral("u"), ApplicationInstanceId(handlerName),
                                  outcome.callback());
    QTRY_COMPARE(outcome.count, 1);
    QCOMPARE(outcome.error.code(), Error::HandlerFailed);
    QCOMPARE(outcome.error.message(), QStringLiteral("Failed to invoke D-Bus method onorg.example.legacy"));
    QCOMPARE(outcome.data, QJsonObject());
}

void TestIntentDelivery::legacyServiceThatIsSilent()
{
    BusStandIn legacyService(m_bus, service, path);
    Intents intents;
    IntentsPrivate delivery(&intents);
    Outcome outcome;
    delivery.activateMaemoService(legacy(), QStringLiteral("u"), ApplicationInstanceId(handlerName),
                                  outcome.callback());
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count, 1, 30000);
    QCOMPARE(outcome.error.code(), Error::HandlerFailed);
    QCOMPARE(outcome.error.message(),
             QStringLiteral("Failed to invoke D-Bus method on org.example.legacy within 10 seconds"));

    // Its late answer reaches nobody.
    legacyService.send(legacyService.calls().first().createReply());
    BusStandIn other(m_bus, QStringLiteral("org.example.other"), path);
    other.answerWith({});
    ApplicationLaunchData otherData = legacy();
    otherData.maemoService = QStringLiteral("org.example.other");
    Outcome second;
    delivery.activateMaemoService(otherData, QStringLiteral("u"), ApplicationInstanceId(handlerName),
                                  second.callback());
    QTRY_COMPARE(second.count, 1);
    QCOMPARE(outcome.count, 1);
}

void TestIntentDelivery::legacyServiceWithoutAMethod()
{
    Intents intents;
    IntentsPrivate delivery(&intents);
    ApplicationLaunchData data = legacy();
    data.maemoMethod = QStringLiteral("open");
    Outcome outcome;
    QTest::ignoreMessage(QtWarningMsg, "Invalid interface.method name: \"open\"");
    delivery.activateMaemoService(data, QStringLiteral("u"), ApplicationInstanceId(handlerName),
                                  outcome.callback());
    QCOMPARE(outcome.count, 1);
    QCOMPARE(outcome.error.message(), QStringLiteral("Failed to invoke D-Bus method onorg.example.legacy"));
}

void TestIntentDelivery::handlerIsCalledWhenItsNameAppears()
{
    Intents intents;
    IntentsPrivate delivery(&intents);
    Outcome outcome;
    int ready = 0;
    delivery.waitForHandler(QStringLiteral("org.example.Late"), outcome.callback(), [&ready] { ++ready; });
    QCOMPARE(ready, 0);
    const BusStandIn handler(m_bus, QStringLiteral("org.example.Late"), path);
    QTRY_COMPARE(ready, 1);
    QCOMPARE(outcome.count, 0);
    // The limit went with the wait.
    QVERIFY(intents.children().isEmpty());
}

void TestIntentDelivery::handlerThatIsThereIsCalledAtOnce()
{
    Intents intents;
    IntentsPrivate delivery(&intents);
    Outcome outcome;
    int ready = 0;
    const BusStandIn handler(m_bus, QStringLiteral("org.example.There"), path);
    delivery.waitForHandler(QStringLiteral("org.example.There"), outcome.callback(), [&ready] { ++ready; });
    QTRY_COMPARE(ready, 1);
    delivery.waitForHandler(QStringLiteral("org.example.There"), outcome.callback(), [&ready] { ++ready; });
    QCOMPARE(ready, 2);
    QVERIFY(intents.children().isEmpty());
}

void TestIntentDelivery::nameOfAnotherEndsNoWait()
{
    Intents intents;
    IntentsPrivate delivery(&intents);
    Outcome outcome;
    int ready = 0;
    int other = 0;
    delivery.waitForHandler(QStringLiteral("org.example.Absent"), outcome.callback(), [&ready] { ++ready; });
    delivery.waitForHandler(QStringLiteral("org.example.Absent2"), outcome.callback(), [&other] { ++other; });
    const BusStandIn handler(m_bus, QStringLiteral("org.example.Absent2"), path);
    QTRY_COMPARE(other, 1);
    QCOMPARE(ready, 0);
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count, 1, 30000);
    QCOMPARE(outcome.error.code(), Error::HandlerFailed);
    QCOMPARE(outcome.error.message(), QStringLiteral("Application not ready within 10 seconds"));
    QCOMPARE(ready, 0);
}

void TestIntentDelivery::endDropsWhatIsUnderWay()
{
    Outcome outcome;
    int ready = 0;
    BusStandIn legacyService(m_bus, service, path);
    {
        Intents intents;
        IntentsPrivate delivery(&intents);
        delivery.waitForHandler(QStringLiteral("org.example.Gone"), outcome.callback(),
                                [&ready] { ++ready; });
        delivery.activateMaemoService(legacy(), QStringLiteral("u"), ApplicationInstanceId(handlerName),
                                      outcome.callback());
        QTRY_COMPARE(legacyService.calls().size(), 1);
    }
    legacyService.send(legacyService.calls().first().createReply());
    const BusStandIn handler(m_bus, QStringLiteral("org.example.Gone"), path);
    Intents intents;
    IntentsPrivate next(&intents);
    next.waitForHandler(QStringLiteral("org.example.Gone"), outcome.callback(), [&ready] { ready += 10; });
    QTRY_COMPARE(ready, 10);
    QCOMPARE(outcome.count, 0);
}

void TestIntentDelivery::uriHasItsDefaultForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");
    QTest::newRow("plain") << "http://host/a?b=c#d"
                           << "http://host/a?b=c#d";
    QTest::newRow("blank") << "file:///a%20b"
                           << "file:///a b";
    QTest::newRow("percent sign") << "file:///a%25b"
                                  << "file:///a%25b";
    QTest::newRow("password") << "http://me:secret@host/"
                              << "http://me:secret@host/";
}

void TestIntentDelivery::uriHasItsDefaultForm()
{
    QFETCH(QString, text);
    QFETCH(QString, sent);
    Intents intents;
    IntentsPrivate delivery(&intents);
    QStringList called;
    delivery.handlerCall = [&called](const QString &handler, const QString &name, const QJsonObject &data,
                                     const Intents::HandlerReply &reply) {
        called = QStringList { handler, name, data.value(QStringLiteral("uri")).toString() };
        QCOMPARE(data.size(), 1);
        reply({ { QStringLiteral("dropped"), 1 } }, { { QStringLiteral("dropped"), 1 } },
              Error(Error::HandlerFailed, QStringLiteral("passed on")));
    };
    Outcome outcome;
    delivery.invokeHandlerOpenURI(handlerName, QUrl(text), outcome.callback());
    QCOMPARE(called, QStringList({ handlerName, QStringLiteral("OpenURI"), sent }));
    QCOMPARE(outcome.count, 1);
    QCOMPARE(outcome.data, instanceAnswer);
    QCOMPARE(outcome.error.message(), QStringLiteral("passed on"));
}

QTEST_GUILESS_MAIN(TestIntentDelivery)
#include "tst_intent_delivery.moc"
