#include "Core/application_registry.h"
#include "common/Core/catalogue_fixture.h"

#include <QUrl>
#include <QtTest>

using namespace Core;

// Which applications are offered for a URI, and in which order.
class TestApplicationRegistryHandlers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void generalPatternsComeBeforeSpecificOnes();
    void eachHandlerHasItsReason();
    void keysOfAUri_data();
    void keysOfAUri();
    void filters_data();
    void filters();
    void localFileHasNoSchemeOrHost();
    void mimeTypeGoesByName_data();
    void mimeTypeGoesByName();
    void contentDoesNotCount();
    void wildcardCoversTheKnownTypes();
    void wildcardAloneCoversEverything();
    void starElsewhereRegistersNothing();
    void patternsAreStoredAsTheyStand();
    void ancestorsNeedTheFlag();
    void ancestorsComeInTheirOrder();
    void flagOfTheLastFileCounts();
    void duplicatesAreRemoved();
    void typesOfAnOverriddenFileStay();
    void lookupsFollowAReload();
    void hugePathIsNoTrouble();

private:
    /// An application "NAME" that handles the keys given.
    void install(const char *name, const QByteArray &keys, const QByteArray &more = QByteArray(),
                 const char *directory = "one") const
    {
        m_fixture.writeDesktopFile(QString::fromLatin1(directory), QString::fromLatin1(name),
                                   "MimeType=" + keys + "\n" + more);
    }
    /// Names of the applications that are offered.
    static QString offered(const QString &uri, const HandlerFilters &filters = HandlerFilters())
    {
        return offered(ApplicationRegistry(), uri, filters);
    }
    static QString offered(const ApplicationRegistry &registry, const QString &uri,
                           const HandlerFilters &filters = HandlerFilters())
    {
        QStringList names;
        const QStringList ids = registry.handlersForUri(QUrl(uri), filters);
        for (const QString &id : ids) {
            names.append(id.section(QLatin1Char('.'), 2));
        }
        return names.join(QLatin1Char(' '));
    }

    const CatalogueFixture m_fixture;
};

void TestApplicationRegistryHandlers::init()
{
    m_fixture.clear();
}

void TestApplicationRegistryHandlers::generalPatternsComeBeforeSpecificOnes()
{
    install("specific", "x-url-handler/host:8443/a/b.png");
    install("middle", "x-url-handler/host:8443/a/*");
    install("general", "x-url-handler/host:8443/*");
    install("scheme", "x-scheme-handler/web");
    install("type", "image/png");
    QCOMPARE(offered(QStringLiteral("web://host:8443/a/b.png")),
             QStringLiteral("scheme general middle specific type"));
}

void TestApplicationRegistryHandlers::eachHandlerHasItsReason()
{
    install("both", "x-scheme-handler/web;image/png"); // the first reason counts
    install("middle", "x-url-handler/host/a/*");
    install("wild", "image/*");
    install("parent", "application/octet-stream", "X-Solvane-Support-Mime-Parents=true\n");
    install("other", "application/octet-stream");
    const ApplicationRegistry registry;
    QStringList found;
    const auto matches =
        registry.handlerMatches(QUrl(QStringLiteral("web://host/a/b.png")), HandlerFilters());
    for (const HandlerMatch &match : matches) {
        found.append(
            QStringLiteral("%1 %2%3").arg(match.id.section(QLatin1Char('.'), 2), match.key,
                                          match.isAncestor ? QStringLiteral(" ancestor") : QString()));
    }
    QCOMPARE(found,
             (QStringList { QStringLiteral("both x-scheme-handler/web"),
                            QStringLiteral("middle x-url-handler/host/a/*"), QStringLiteral("wild image/png"),
                            QStringLiteral("parent application/octet-stream ancestor") }));
}

void TestApplicationRegistryHandlers::keysOfAUri_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("asked");

    const auto row = [](const char *key, const char *uri, bool asked) {
        QTest::addRow("%s for %s", key, uri) << QByteArray(key) << QString::fromLatin1(uri) << asked;
    };
    row("x-scheme-handler/web", "web://host/a", true);
    row("x-scheme-handler/geo", "geo:1,2", true);
    row("x-scheme-handler/web", "webs://host/a", false);
    row("x-scheme-handler/web", "WEB://host/a", true);
    row("x-url-handler/host", "web://host/", true);
    row("x-url-handler/host", "web://host", true);
    row("x-url-handler/host/*", "web://host/", false);
    row("x-url-handler/host/*", "web://host", false);
    row("x-url-handler/host", "web://host/a", false);
    row("x-url-handler/host/*", "web://host/a", true);
    row("x-url-handler/host/*", "web://host/a/b/c", true);
    row("x-url-handler/host/a", "web://host/a", true);
    row("x-url-handler/host/a", "web://host/a/", true);
    row("x-url-handler/host/a/*", "web://host/a/", false);
    row("x-url-handler/host/a", "web://host//a", true);
    row("x-url-handler/host/a", "web://host/a/b", false);
    row("x-url-handler/host/a/*", "web://host/a//b", true);
    row("x-url-handler/host/a/b", "web://host/a/b?query#part", true);
    row("x-url-handler/host", "web://host:80/", false);
    row("x-url-handler/host:80", "web://host:80/", true);
    row("x-url-handler/host", "web://user:password@host/", true);
    row("x-url-handler/host/a b", "web://host/a%20b", true);
    row("x-url-handler/host", "web://HOST/", true);
    row("x-url-handler/host/A", "web://host/a", false);
    row("x-url-handler/*", "web://host/a", false);
    row("x-url-handler/1,2", "geo:1,2", false);
}

void TestApplicationRegistryHandlers::keysOfAUri()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, uri);
    QFETCH(bool, asked);
    install("app", key);
    QCOMPARE(offered(uri), asked ? QStringLiteral("app") : QString());
}

void TestApplicationRegistryHandlers::filters_data()
{
    QTest::addColumn<QStringList>("ignoreSchemes");
    QTest::addColumn<QStringList>("ignoreHosts");
    QTest::addColumn<QString>("offer");

    const auto list = [](const char *words) {
        return QString::fromLatin1(words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    const auto row = [list](const char *title, const char *schemes, const char *hosts, const char *offer) {
        QTest::newRow(title) << list(schemes) << list(hosts) << QString::fromLatin1(offer);
    };
    row("none", "", "", "scheme host type");
    row("the scheme", "other web", "", "host type");
    row("other scheme", "other", "", "scheme host type");
    row("all schemes", "all", "", "host type");
    row("the host", "", "host", "scheme type");
    row("other host", "", "other", "scheme host type");
    row("all hosts", "", "all", "scheme type");
    row("both", "all", "all", "type");
    row("a host is no scheme", "host", "web", "scheme host type");
    row("a host goes without its port", "", "host:80", "scheme host type");
}

void TestApplicationRegistryHandlers::filters()
{
    QFETCH(QStringList, ignoreSchemes);
    QFETCH(QStringList, ignoreHosts);
    install("scheme", "x-scheme-handler/web");
    install("host", "x-url-handler/host:80/*");
    install("type", "image/png");
    HandlerFilters handlerFilters;
    handlerFilters.ignoreHosts = ignoreHosts;
    handlerFilters.ignoreSchemes = ignoreSchemes;
    QTEST(offered(QStringLiteral("web://host:80/a.png"), handlerFilters), "offer");
}

void TestApplicationRegistryHandlers::localFileHasNoSchemeOrHost()
{
    install("scheme", "x-scheme-handler/file");
    install("host", "x-url-handler/host/*");
    install("type", "image/png");
    QCOMPARE(offered(QStringLiteral("file:///tmp/a.png")), QStringLiteral("type"));
    QCOMPARE(offered(QStringLiteral("file://host/tmp/a.png")), QStringLiteral("type"));
    HandlerFilters all;
    all.ignoreSchemes = all.ignoreHosts = QStringList { QStringLiteral("all") };
    QCOMPARE(offered(QStringLiteral("file:///tmp/a.png"), all), QStringLiteral("type"));
}

void TestApplicationRegistryHandlers::mimeTypeGoesByName_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("offer");

    QTest::newRow("name") << QStringLiteral("file:///nowhere/a.png") << QStringLiteral("png");
    QTest::newRow("directory of the file system")
        << QStringLiteral("file:///nowhere/a.png/") << QStringLiteral("directory");
    QTest::newRow("scheme does not matter") << QStringLiteral("http://host/a.png") << QStringLiteral("png");
    QTest::newRow("encoded name") << QStringLiteral("web://host/%61%2e%70ng") << QStringLiteral("png");
    QTest::newRow("query is no name") << QStringLiteral("web://host/a?b.png") << QStringLiteral("unknown");
    QTest::newRow("no directory elsewhere")
        << QStringLiteral("web://host/a.png/") << QStringLiteral("unknown");
    QTest::newRow("no path") << QStringLiteral("web://host") << QStringLiteral("unknown");
    QTest::newRow("empty") << QString() << QStringLiteral("unknown");
}

void TestApplicationRegistryHandlers::mimeTypeGoesByName()
{
    QFETCH(QString, uri);
    install("png", "image/png");
    install("unknown", "application/octet-stream");
    install("directory", "inode/directory");
    QTEST(offered(uri), "offer");
}

void TestApplicationRegistryHandlers::contentDoesNotCount()
{
    install("png", "image/png");
    install("directory", "inode/directory");
    const QString picture = m_fixture.write(QStringLiteral("home/text.txt"), "\x89PNG\r\n\x1a\n");
    QCOMPARE(offered(QUrl::fromLocalFile(picture).toString()), QString());
    QCOMPARE(offered(QUrl::fromLocalFile(m_fixture.path(QStringLiteral("home"))).toString()), QString());
}

void TestApplicationRegistryHandlers::wildcardCoversTheKnownTypes()
{
    install("viewer", "image/*");
    install("jpeg", "image/jpeg");
    const ApplicationRegistry registry;
    QCOMPARE(offered(registry, QStringLiteral("file:///a.png")), QStringLiteral("viewer"));
    QCOMPARE(offered(registry, QStringLiteral("file:///a.txt")), QString());
    QStringList both = offered(registry, QStringLiteral("file:///a.jpg")).split(QLatin1Char(' '));
    both.sort();
    QCOMPARE(both, (QStringList { QStringLiteral("jpeg"), QStringLiteral("viewer") }));
}

void TestApplicationRegistryHandlers::wildcardAloneCoversEverything()
{
    install("all", "*");
    const ApplicationRegistry registry;
    QCOMPARE(offered(registry, QStringLiteral("file:///a.png")), QStringLiteral("all"));
    QCOMPARE(offered(registry, QStringLiteral("file:///a.txt")), QStringLiteral("all"));
}

void TestApplicationRegistryHandlers::starElsewhereRegistersNothing()
{
    install("a", "ima*ge/*");
    install("b", "image/**");
    install("c", "ima*ge/png");
    install("d", "*/png");
    install("e", "nowhere/*");
    QCOMPARE(offered(QStringLiteral("file:///a.png")), QString());
}

void TestApplicationRegistryHandlers::patternsAreStoredAsTheyStand()
{
    install("geo", "x-scheme-handler/geo;x-url-handler/host/*;x-scheme-handler/*");
    const ApplicationRegistry registry;
    QCOMPARE(offered(registry, QStringLiteral("geo:1,2")), QStringLiteral("geo"));
    QCOMPARE(offered(registry, QStringLiteral("web://host/a")), QStringLiteral("geo"));
    QCOMPARE(offered(registry, QStringLiteral("web://other/a")), QString());
}

void TestApplicationRegistryHandlers::ancestorsNeedTheFlag()
{
    install("without", "application/zip");
    install("with", "application/zip", "X-Solvane-Support-Mime-Parents=true\n");
    const ApplicationRegistry registry;
    QCOMPARE(offered(registry, QStringLiteral("file:///a.book")), QStringLiteral("with"));
    QCOMPARE(offered(registry, QStringLiteral("file:///a.png")), QString());
}

void TestApplicationRegistryHandlers::ancestorsComeInTheirOrder()
{
    const QByteArray flag("X-Solvane-Support-Mime-Parents=true\n");
    install("zip", "application/zip", flag);
    install("shelf", "application/x-shelf", flag);
    install("book", "application/x-book");
    install("any", "application/octet-stream", flag);
    QCOMPARE(offered(QStringLiteral("web://host/a.book")), QStringLiteral("book shelf zip any"));
}

void TestApplicationRegistryHandlers::flagOfTheLastFileCounts()
{
    const QByteArray flag("X-Solvane-Support-Mime-Parents=true\n");
    install("a", "application/zip", flag, "one");
    install("a", "application/zip", QByteArray(), "two");
    install("b", "application/zip", QByteArray(), "one");
    install("b", "application/zip", flag, "two");
    QCOMPARE(offered(QStringLiteral("file:///a.book")), QStringLiteral("b"));
}

void TestApplicationRegistryHandlers::duplicatesAreRemoved()
{
    const QByteArray flag("X-Solvane-Support-Mime-Parents=true\n");
    install("a",
            "x-scheme-handler/web;x-url-handler/host/*;application/x-book;application/x-book;application/*",
            flag);
    install("b", "application/x-shelf;application/zip", flag, "two");
    QCOMPARE(offered(QStringLiteral("web://host/a.book")), QStringLiteral("a b"));
}

void TestApplicationRegistryHandlers::typesOfAnOverriddenFileStay()
{
    install("a", "image/png;text/plain", QByteArray(), "one");
    install("b", "image/png", QByteArray(), "one");
    install("a", "image/png;image/jpeg", QByteArray(), "two");
    const ApplicationRegistry registry;
    QCOMPARE(
        offered(registry, QStringLiteral("file:///a.png")).split(QLatin1Char(' ')).count(QStringLiteral("a")),
        1);
    QCOMPARE(offered(registry, QStringLiteral("file:///a.jpg")), QStringLiteral("a"));
    QCOMPARE(offered(registry, QStringLiteral("file:///a.txt")), QStringLiteral("a"));
}

void TestApplicationRegistryHandlers::lookupsFollowAReload()
{
    install("a", "image/png;x-scheme-handler/geo;application/zip", "X-Solvane-Support-Mime-Parents=true\n");
    ApplicationRegistry registry;
    QCOMPARE(offered(registry, QStringLiteral("file:///a.book")), QStringLiteral("a"));
    install("a", "text/*;application/zip");
    registry.reload();
    QCOMPARE(offered(registry, QStringLiteral("file:///a.png")), QString());
    QCOMPARE(offered(registry, QStringLiteral("geo:1,2")), QString());
    QCOMPARE(offered(registry, QStringLiteral("file:///a.book")), QString());
    QCOMPARE(offered(registry, QStringLiteral("file:///a.txt")), QStringLiteral("a"));
}

void TestApplicationRegistryHandlers::hugePathIsNoTrouble()
{
    install("deep", "x-url-handler/host/a/a/*");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(offered(QStringLiteral("web://host") + QStringLiteral("/a").repeated(200000)),
             QStringLiteral("deep"));
    QVERIFY2(timer.elapsed() < 5000, "took quadratic time");
}

QTEST_GUILESS_MAIN(TestApplicationRegistryHandlers)
#include "tst_application_registry_handlers.moc"
