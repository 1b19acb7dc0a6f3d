#include "platform/atomic_file.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;
using testing_support::ScopedFileSizeLimit;

namespace {

const QByteArray kOld = "[Old]\r\nkept=every byte\r\n";

class AtomicFileTest : public testing_support::HostileSettingsTest {
protected:
    QTemporaryDir m_dir;
    QString m_path = m_dir.filePath("file.cfg");

    void Put(const QByteArray& bytes, const QString& path = {}) {
        QFile f(path.isEmpty() ? m_path : path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray Bytes(const QString& path = {}) const {
        QFile f(path.isEmpty() ? m_path : path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList Entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    // The names in one line, in byte order: what a failed comparison shows.
    std::string Listed(QStringList names = {}) const {
        if (names.isEmpty())
            names = Entries();
        names.sort();
        return names.join(QLatin1Char(' ')).toStdString();
    }
    static mode_t Mode(const QString& path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    }
};

} // namespace

TEST_P(AtomicFileTest, AFailureAtAnyStepKeepsTheOldFileAndLeavesNothingBehind) {
    const QByteArray big(200 * 1024, 'x'); // more than one buffer: the write step fails before Commit
    const struct {
        FileStep Step;
        int Error;
        QByteArray Content;
    } cases[] = {
        {FileStep::Open, EACCES, "new"},        {FileStep::Write, ENOSPC, "new"}, {FileStep::Write, ENOSPC, big},
        {FileStep::Sync, EIO, "new"},           {FileStep::Close, EIO, "new"},    {FileStep::Rename, EXDEV, "new"},
        {FileStep::Write, EFBIG, QByteArray()}, // nothing to write: the step never runs, the file is replaced
    };
    for (bool existed : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "step " << int(c.Step) << ", size " << c.Content.size()
                                            << (existed ? ", existing file" : ", new file"));
            QFile::remove(m_path);
            if (existed)
                Put(kOld);
            const WriteResult written = [&] {
                ScopedFileFault fault(c.Step, c.Error);
                return ReplaceFile(m_path, c.Content);
            }();
            if (c.Content.isEmpty()) {
                EXPECT_FALSE(written.Failed());
                EXPECT_EQ(Bytes(), QByteArray());
                continue;
            }
            ASSERT_TRUE(written.Failed());
            EXPECT_EQ(written.Reason(), QString::fromLocal8Bit(std::strerror(c.Error)));
            EXPECT_EQ(Bytes(), existed ? kOld : QByteArray("<missing>"));
            EXPECT_EQ(Entries(), existed ? QStringList{"file.cfg"} : QStringList{});
        }
    }
}

TEST_P(AtomicFileTest, AFullDiskKeepsTheOldFile) {
    Put(kOld);
    const WriteResult written = [&] {
        ScopedFileSizeLimit full(4096);
        return ReplaceFile(m_path, QByteArray(10000, 'y'));
    }();
    ASSERT_TRUE(written.Failed());
    EXPECT_EQ(written.Reason(), QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(Bytes(), kOld);
    EXPECT_EQ(Entries(), QStringList{"file.cfg"});

    // A caller that goes on after a failure gets the same answer, not a success.
    AtomicFile file(m_path);
    {
        ScopedFileFault fault(FileStep::Sync, EIO);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("abc"));
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_FALSE(file.Write("more"));
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(Bytes(), kOld);
}

TEST_P(AtomicFileTest, ReplacesTheContentKeepingModeAndLinks) {
    Put(kOld);
    ASSERT_EQ(::chmod(QFile::encodeName(m_path).constData(), 0640), 0);
    EXPECT_FALSE(ReplaceFile(m_path, "first").Failed());
    EXPECT_EQ(Bytes(), "first");
    EXPECT_EQ(Mode(m_path), 0640u);

    // A link (an installation pointing at a shared file) stays a link.
    const QString link = m_dir.filePath("link.cfg");
    ASSERT_TRUE(QFile::link(m_path, link));
    EXPECT_FALSE(ReplaceFile(link, "through the link").Failed());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Bytes(), "through the link");

    // Without following, the link itself is replaced by a file of the exact mode.
    AtomicFile::Options own;
    own.Mode = 0600;
    own.FollowLink = false;
    EXPECT_FALSE(ReplaceFile(link, "own file", own).Failed());
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Mode(link), 0600u);
    EXPECT_EQ(Bytes(), "through the link");
    EXPECT_EQ(Bytes(link), "own file");

    // A file written in many pieces arrives whole.
    AtomicFile file(m_path);
    ASSERT_TRUE(file.Open());
    QByteArray expected;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray line = QByteArray::number(i) + "\r\n";
        expected += line;
        ASSERT_TRUE(file.Write(line));
    }
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Bytes(), expected);
    EXPECT_EQ(Entries(), (QStringList{"file.cfg", "link.cfg"}));
}

TEST_P(AtomicFileTest, ARecordIsAppendedWholeOrNotAtAll) {
    const QByteArray before = "line 1\r\nline 2\r\n";
    Put(before);
    const QByteArray record = "  4006376514.00,0.102,abc\r\n";
    for (const FileStep step : {FileStep::Open, FileStep::Write, FileStep::Close}) {
        SCOPED_TRACE(int(step));
        ScopedFileFault fault(step, ENOSPC);
        const WriteResult written = AppendRecord(m_path, record);
        ASSERT_TRUE(written.Failed());
        EXPECT_EQ(written.Reason(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        EXPECT_EQ(Bytes(), before);
    }
    {
        // The limit falls inside the record: what got through is cut off again.
        ScopedFileSizeLimit full(before.size() + 5);
        const WriteResult written = AppendRecord(m_path, record);
        ASSERT_TRUE(written.Failed());
        EXPECT_EQ(written.Reason(), QString::fromLocal8Bit(std::strerror(EFBIG)));
        EXPECT_EQ(Bytes(), before);
    }
    // Room again: the next record is written, right after the last whole one.
    EXPECT_FALSE(AppendRecord(m_path, record).Failed());
    EXPECT_EQ(Bytes(), before + record);

    // A new file that gets no record is not left behind empty.
    const QString fresh = m_dir.filePath("new.log");
    {
        ScopedFileSizeLimit full(5);
        EXPECT_TRUE(AppendRecord(fresh, record).Failed());
    }
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_FALSE(AppendRecord(fresh, record).Failed());
    EXPECT_EQ(Bytes(fresh), record);
    EXPECT_TRUE(AppendRecord(m_dir.filePath("no/such/folder.log"), record).Failed());
}

TEST_P(AtomicFileTest, AnAppenderKeptOpenFollowsTheFileAndTakesBackOnlyItsOwnLastRecord) {
    RecordAppender log(m_path);
    ASSERT_FALSE(log.Append("one\r\n").Failed());
    EXPECT_TRUE(log.Created());
    ASSERT_FALSE(log.Append("two\r\n").Failed());
    EXPECT_EQ(Bytes(), "one\r\ntwo\r\n");

    // The log started anew under its name while the appender holds it open:
    // the next record goes to the file that has the name now.
    ASSERT_FALSE(ReplaceFile(m_path, "fresh\r\n").Failed());
    ASSERT_FALSE(log.Append("three\r\n").Failed());
    EXPECT_EQ(Bytes(), "fresh\r\nthree\r\n");
    ASSERT_TRUE(QFile::remove(m_path));
    ASSERT_FALSE(log.Append("four\r\n").Failed());
    EXPECT_TRUE(log.Created());
    EXPECT_EQ(Bytes(), "four\r\n");

    // A close that fails takes the last record back while it is still last...
    ASSERT_FALSE(log.Append("five\r\n").Failed());
    {
        ScopedFileFault fault(FileStep::Close, EIO);
        EXPECT_EQ(log.Close().Reason(), QString::fromLocal8Bit(std::strerror(EIO)));
    }
    EXPECT_EQ(Bytes(), "four\r\n");
    // ... and leaves it when another writer's record came after it.
    ASSERT_FALSE(log.Append("six\r\n").Failed());
    ASSERT_FALSE(AppendRecord(m_path, "other\r\n").Failed());
    {
        ScopedFileFault fault(FileStep::Close, EIO);
        EXPECT_TRUE(log.Close().Failed());
    }
    EXPECT_EQ(Bytes(), "four\r\nsix\r\nother\r\n");
}

TEST_P(AtomicFileTest, WritersInSeveralProcessesNeverCutBackAnothersRecord) {
    // One writer's disk is full once the file reaches 30000 bytes, so from
    // then on each of its records is cut back; the other's are all written.
    const QString child = testing_support::TestBinDir() + "/platform_test_child";
    const int count = 5000;
    QProcess full, free;
    full.start(child, {"append", m_path, "full", QString::number(count), "30000"});
    free.start(child, {"append", m_path, "free", QString::number(count)});
    for (QProcess* p : {&full, &free}) {
        ASSERT_TRUE(p->waitForReadyRead(30000)) << p->readAllStandardError().constData();
        ASSERT_EQ(p->readLine(), "ready\n");
    }
    for (QProcess* p : {&full, &free}) {
        p->write("go\n");
        ASSERT_TRUE(p->waitForBytesWritten(30000));
    }
    for (QProcess* p : {&full, &free}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
    }
    const int fullWritten = full.readAll().trimmed().toInt();
    EXPECT_EQ(free.readAll().trimmed().toInt(), count);
    EXPECT_LT(fullWritten, count);

    // Every line whole, every record written there once, in its order.
    QList<QByteArray> lines = Bytes().split('\n');
    ASSERT_EQ(lines.takeLast(), QByteArray());
    QMap<QByteArray, int> next;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        ASSERT_EQ(parts.size(), 3) << line.constData();
        ASSERT_EQ(parts[2], QByteArray(100, 'x') + '\r') << line.constData();
        ASSERT_EQ(parts[1].toInt(), next[parts[0]]++) << line.constData();
    }
    EXPECT_EQ(next.value("free"), count);
    EXPECT_EQ(next.value("full"), fullWritten);
}

TEST_P(AtomicFileTest, AReplaceRemovesOnlyTheTemporaryFilesOfWritersThatDied) {
    Put(kOld);
    auto makeOld = [this](const QString& name) {
        const struct timespec hourAgo { ::time(nullptr) - 3600, 0 };
        const struct timespec times[2] = {hourAgo, hourAgo};
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, QFile::encodeName(m_dir.filePath(name)).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
            << name.toStdString();
    };
    // Three writers stop half-way through a replace; two are killed there.
    const QString child = testing_support::TestBinDir() + "/platform_test_child";
    QProcess writers[3];
    QString temporary[3]; // each writer's temporary file
    for (int i = 0; i < 3; ++i) {
        const QStringList before = Entries();
        writers[i].start(child, {"replace-held", m_path, "writer " + QString::number(i)});
        ASSERT_TRUE(writers[i].waitForReadyRead(30000)) << writers[i].readAllStandardError().constData();
        ASSERT_EQ(writers[i].readLine(), "writing\n");
        for (const QString& name : Entries())
            if (!before.contains(name))
                temporary[i] = name;
        ASSERT_TRUE(temporary[i].startsWith("file.cfg.tmp~")) << temporary[i].toStdString();
    }
    for (int i : {0, 1}) {
        writers[i].kill();
        ASSERT_TRUE(writers[i].waitForFinished(30000));
    }
    // Names like a temporary file's that are not one, all of them old.
    const QStringList foreign = {"file.cfg.bak",           "file.cfg.tmp~abc",
                                 "file.cfg.tmp~ABCDEFGH",  "file.cfg.tmp~abcdefgh.x",
                                 "other.cfg.tmp~abcdefgh", "file.cfg.tmp~linklink"};
    for (const QString& name : foreign) {
        if (name.endsWith("linklink"))
            ASSERT_TRUE(QFile::link(m_dir.filePath("other.cfg.tmp~abcdefgh"), m_dir.filePath(name)));
        else
            Put("theirs", m_dir.filePath(name));
        makeOld(name);
    }
    makeOld(temporary[0]); // killed long ago
    makeOld(temporary[2]); // alive, however old its last write

    ASSERT_FALSE(ReplaceFile(m_path, "new").Failed());
    QStringList expected = foreign + QStringList{"file.cfg", temporary[1], temporary[2]};
    EXPECT_EQ(Listed(), Listed(expected));
    EXPECT_EQ(Bytes(m_dir.filePath("other.cfg.tmp~abcdefgh")), "theirs");

    // The one killed just now goes once its last write is old enough.
    makeOld(temporary[1]);
    ASSERT_FALSE(ReplaceFile(m_path, "newer").Failed());
    expected.removeOne(temporary[1]);
    EXPECT_EQ(Listed(), Listed(expected));

    // The live writer finishes its replace undisturbed.
    writers[2].write("commit\n");
    ASSERT_TRUE(writers[2].waitForFinished(30000));
    EXPECT_EQ(writers[2].exitCode(), 0);
    EXPECT_EQ(Bytes(), "writer 2");
    expected.removeOne(temporary[2]);
    EXPECT_EQ(Listed(), Listed(expected));
}

QUELVO_UNDER_BOTH_SETTINGS(AtomicFileTest);
